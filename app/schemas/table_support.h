#pragma once
// What every table read view and object builder shares: a reference to a verified buffer, the
// lazy vector views that read elements straight from the buffer, and the text form of field values.
//
// Read views never copy the buffer: the bytes handed to a root view's fromBytes must outlive the view
// and every view reached from it. Buffers are verified when the root view is made, so no accessor
// can read outside them.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "foundation/result.h"
#include "foundation/text_form.h"

namespace flatbuffers {
class FlatBufferBuilder;
}

namespace quantorium::zelvo_buffers {

static_assert(std::endian::native == std::endian::little, "the table views read little-endian buffers in place");

// A verified buffer. `owner` keeps an aligned copy alive when the caller's bytes were not aligned.
struct BufferRef {
  const std::uint8_t* data = nullptr;
  std::shared_ptr<const void> owner;
};

namespace detail {

template <class T>
inline T loadScalar(const std::uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

template <>
inline bool loadScalar<bool>(const std::uint8_t* at) {
  return *at != 0;
}

// Iterator over any of the vector views below, by index.
template <class Vector>
class IndexIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = typename Vector::value_type;
  using difference_type = std::ptrdiff_t;
  using reference = value_type;
  using pointer = void;

  IndexIterator() = default;
  IndexIterator(const Vector* vector, std::uint32_t index) : _vector(vector), _index(index) {}

  value_type operator*() const { return (*_vector)[_index]; }
  IndexIterator& operator++() {
    ++_index;
    return *this;
  }
  IndexIterator operator++(int) {
    auto copy = *this;
    ++_index;
    return copy;
  }
  difference_type operator-(const IndexIterator& other) const {
    return static_cast<difference_type>(_index) - static_cast<difference_type>(other._index);
  }
  bool operator==(const IndexIterator& other) const { return _index == other._index; }

 private:
  const Vector* _vector = nullptr;
  std::uint32_t _index = 0;
};

}  // namespace detail

// A vector of numbers or flags, read element by element from the buffer.
template <class T>
class ScalarVector {
 public:
  using value_type = T;
  static constexpr std::size_t kElementSize = std::is_same_v<T, bool> ? 1 : sizeof(T);

  ScalarVector(const std::uint8_t* elements, std::uint32_t count) : _elements(elements), _count(count) {}

  std::uint32_t size() const { return _count; }
  bool empty() const { return _count == 0; }
  T operator[](std::uint32_t index) const { return detail::loadScalar<T>(_elements + index * kElementSize); }
  detail::IndexIterator<ScalarVector> begin() const { return {this, 0}; }
  detail::IndexIterator<ScalarVector> end() const { return {this, _count}; }

  // All values at once; numbers are stored as they lie in memory, so this is one copy.
  std::vector<T> toVector() const {
    std::vector<T> values(_count);
    copyTo(values.data());
    return values;
  }
  // Writes the size() values to `out`.
  void copyTo(T* out) const {
    if constexpr (std::is_same_v<T, bool>) {
      for (std::uint32_t i = 0; i < _count; ++i) out[i] = (*this)[i];
    } else if (_count > 0) {
      std::memcpy(out, _elements, std::size_t{_count} * sizeof(T));
    }
  }

 private:
  const std::uint8_t* _elements;
  std::uint32_t _count;
};

// A vector of enum values; each element is checked when it is read, so one bad element fails alone.
template <class E, Result<std::string, E> (*FromValue)(std::int64_t), class Stored>
class EnumVector {
 public:
  using value_type = Result<std::string, E>;

  EnumVector(const std::uint8_t* elements, std::uint32_t count) : _elements(elements), _count(count) {}

  std::uint32_t size() const { return _count; }
  bool empty() const { return _count == 0; }
  value_type operator[](std::uint32_t index) const {
    return FromValue(detail::loadScalar<Stored>(_elements + index * sizeof(Stored)));
  }
  detail::IndexIterator<EnumVector> begin() const { return {this, 0}; }
  detail::IndexIterator<EnumVector> end() const { return {this, _count}; }

 private:
  const std::uint8_t* _elements;
  std::uint32_t _count;
};

// A vector of texts, each read in place.
class StringVector {
 public:
  using value_type = std::string_view;

  StringVector(const std::uint8_t* elements, std::uint32_t count) : _elements(elements), _count(count) {}

  std::uint32_t size() const { return _count; }
  bool empty() const { return _count == 0; }
  std::string_view operator[](std::uint32_t index) const {
    const std::uint8_t* slot = _elements + index * 4;
    const std::uint8_t* text = slot + detail::loadScalar<std::uint32_t>(slot);
    return {reinterpret_cast<const char*>(text + 4), detail::loadScalar<std::uint32_t>(text)};
  }
  detail::IndexIterator<StringVector> begin() const { return {this, 0}; }
  detail::IndexIterator<StringVector> end() const { return {this, _count}; }

 private:
  const std::uint8_t* _elements;
  std::uint32_t _count;
};

// A vector of tables; element i is the read view that Reader makes for the i-th table.
template <class View, class Reader>
class TableVector {
 public:
  using value_type = View;

  TableVector(BufferRef buffer, const std::uint8_t* elements, std::uint32_t count)
      : _buffer(std::move(buffer)), _elements(elements), _count(count) {}

  std::uint32_t size() const { return _count; }
  bool empty() const { return _count == 0; }
  View operator[](std::uint32_t index) const {
    const std::uint8_t* slot = _elements + index * 4;
    const std::uint8_t* table = slot + detail::loadScalar<std::uint32_t>(slot);
    return Reader::createObject(_buffer, static_cast<std::uint32_t>(table - _buffer.data));
  }
  detail::IndexIterator<TableVector> begin() const { return {this, 0}; }
  detail::IndexIterator<TableVector> end() const { return {this, _count}; }

 private:
  BufferRef _buffer;
  const std::uint8_t* _elements;
  std::uint32_t _count;
};

// ---------------------------------------------------------------------------------------------
// Text form of field values: numbers in decimal, texts as they are, absent values as "null",
// vectors in brackets, tables and enums by their own text form.

template <class T>
std::string textOfValue(const T& value);

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVariant : std::false_type {};
template <class... T>
struct IsVariant<std::variant<T...>> : std::true_type {};

template <class T>
concept VectorView = requires(const T& v) {
  typename T::value_type;
  { v.size() } -> std::convertible_to<std::uint32_t>;
  v[0u];
};

}  // namespace detail

template <class T>
std::string textOfValue(const T& value) {
  if constexpr (detail::IsOptional<T>::value) {
    return value ? textOfValue(*value) : std::string("null");
  } else if constexpr (IsResult<T>::value) {
    if (value.isSuccess()) return textOfValue(value.value());
    return value.failure().value_or("failure");
  } else if constexpr (detail::IsVariant<T>::value) {
    return std::visit([](const auto& alternative) { return textOfValue(alternative); }, value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (detail::VectorView<T>) {
    std::string text = "[";
    for (std::uint32_t i = 0; i < value.size(); ++i) {
      if (i > 0) text += ", ";
      text += textOfValue(value[i]);
    }
    return text + "]";
  } else {
    return textOf(value);
  }
}

// "Invalid value 11 for bit flag enum Area": the failure of reading a value an enum does not define.
std::string invalidEnumValueText(std::int64_t value, std::string_view ending);

namespace detail {

// Opens a root table: checks the length, makes an aligned copy when the bytes are not 8-byte aligned,
// runs `verify` over the bytes and returns the buffer and the root table's position. `owner`, when
// given, keeps the bytes alive.
struct OpenedRoot {
  BufferRef buffer;
  std::uint32_t rootPosition = 0;
};
using VerifyFunction = bool (*)(const std::uint8_t* data, std::size_t size);
using TextCheckFunction = bool (*)(const std::uint8_t* table);
Result<std::string, OpenedRoot> openRoot(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner,
                                         std::string_view tableName,
                                         VerifyFunction verify, TextCheckFunction textsAreValid);

bool isValidUtf8(std::string_view text);

// Text checks of the tables that carry texts, over a verified buffer.
bool stringIsValidUtf8(const std::uint8_t* table, std::uint16_t fieldOffset);
bool stringVectorIsValidUtf8(const std::uint8_t* table, std::uint16_t fieldOffset);
bool tableFieldTextsAreValid(const std::uint8_t* table, std::uint16_t fieldOffset, TextCheckFunction check);
bool tableVectorTextsAreValid(const std::uint8_t* table, std::uint16_t fieldOffset, TextCheckFunction check);

// Writes a text into the builder; an occurrence of the buffer separator is written with its two hyphens
// as U+2011 (non-breaking hyphen), so that no buffer ever contains the separator, and a byte that is
// not part of valid UTF-8 as U+FFFD, so that readers never reject what was written.
std::uint32_t writeText(flatbuffers::FlatBufferBuilder& builder, std::string_view text);
std::uint32_t writeTextVector(flatbuffers::FlatBufferBuilder& builder, const std::vector<std::string>& texts);

// A finished buffer with the given root table and no file identifier.
using FinishFunction = std::uint32_t (*)(const void* objectBuilder, flatbuffers::FlatBufferBuilder& builder);
std::vector<std::uint8_t> finishedBytes(const void* objectBuilder, FinishFunction finish);

}  // namespace detail

}  // namespace quantorium::zelvo_buffers
