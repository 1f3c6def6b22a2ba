/*
 * Turns EncodableValue trees into a tagged little-endian byte form and back. Writer appends a type
 * byte and then the content, recursing for lists and maps; Reader mirrors it step by step and
 * reports damaged input as a failure with a byte position. Both count alignment from the start of
 * the whole message, so their padding must stay in step. The method codec strings several values
 * together in one message, and readWhole makes sure that nothing follows the last one. The
 * EncodableMap and EncodableValue functions between them give callers typed access to decoded
 * values.
 */
#include "core/standard_message_codec.h"

#include "core/custom_value_codec.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "foundation/formatting.h"
#include "foundation/text_form.h"

namespace quantorium {

// Numbers are copied to and from the message exactly as they lie in memory, with no byte swapping
// anywhere.
static_assert(std::endian::native == std::endian::little, "the wire form is little-endian");

namespace {

// These numbers are the wire form itself, so changing one makes existing messages unreadable. They
// do not follow the order of the variant's alternatives. kLargeInt is listed but not supported:
// the writer does not produce it and the reader refuses it.
enum WireType : std::uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kLargeInt = 5,
  kFloat64 = 6,
  kString = 7,
  kUint8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

// Builds one message in a single growing buffer. Its current length serves as the position for
// alignment, so nested values have to be written into the same Writer and not into one of their
// own.
class Writer {
 public:
  std::vector<std::uint8_t> bytes;

  void byte(std::uint8_t b) { bytes.push_back(b); }
  template <class T>
  void scalar(T value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof(T));
  }
  // Sizes below 254 take one byte; 254 and 255 announce a 16-bit or 32-bit size. 253 is the byte
  // 253, 254 becomes 254, 254, 0, and 300 becomes 254, 44, 1.
  void size(std::size_t n) {
    if (n < 254) {
      byte(static_cast<std::uint8_t>(n));
    } else if (n <= 0xffff) {
      byte(254);
      scalar(static_cast<std::uint16_t>(n));
    } else {
      byte(255);
      scalar(static_cast<std::uint32_t>(n));
    }
  }
  // Pads with zero bytes up to the next multiple. A length that already is a multiple gets none.
  void align(std::size_t alignment) {
    while (bytes.size() % alignment != 0) byte(0);
  }
  // The padding comes after the size and is written for an empty list too, as the reader expects
  // it. An int32 list holding one number has type and size at bytes 0 and 1, padding at 2 and 3,
  // and the number at 4 to 7.
  template <class T>
  void typedList(std::uint8_t type, const std::vector<T>& values) {
    byte(type);
    size(values.size());
    if (sizeof(T) > 1) align(sizeof(T));
    for (const T& v : values) scalar(v);
  }

  void write(const EncodableValue& value) {
    std::visit(
        [this](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::monostate>) {
            byte(kNull);
          } else if constexpr (std::is_same_v<V, bool>) {
            byte(v ? kTrue : kFalse);
          } else if constexpr (std::is_same_v<V, std::int32_t>) {
            byte(kInt32);
            scalar(v);
          } else if constexpr (std::is_same_v<V, std::int64_t>) {
            byte(kInt64);
            scalar(v);
          } else if constexpr (std::is_same_v<V, double>) {
            byte(kFloat64);
            // A lone double has its type at byte 0, seven bytes of padding and the number at 8 to
            // 15. Inside a success envelope the type is at byte 1, so six bytes of padding are
            // enough.
            align(8);
            scalar(v);
          } else if constexpr (std::is_same_v<V, std::string>) {
            byte(kString);
            // The size counts bytes, not characters.
            size(v.size());
            bytes.insert(bytes.end(), v.begin(), v.end());
          } else if constexpr (std::is_same_v<V, std::vector<std::uint8_t>>) {
            typedList(kUint8List, v);
          } else if constexpr (std::is_same_v<V, std::vector<std::int32_t>>) {
            typedList(kInt32List, v);
          } else if constexpr (std::is_same_v<V, std::vector<std::int64_t>>) {
            typedList(kInt64List, v);
          } else if constexpr (std::is_same_v<V, std::vector<double>>) {
            typedList(kFloat64List, v);
          } else if constexpr (std::is_same_v<V, std::vector<float>>) {
            typedList(kFloat32List, v);
          } else if constexpr (std::is_same_v<V, EncodableList>) {
            byte(kList);
            // The size of a list is its number of elements, each of which carries its own type
            // byte.
            size(v.size());
            for (const auto& element : v) write(element);
          } else if constexpr (std::is_same_v<V, EncodableMap>) {
            byte(kMap);
            size(v.size());
            // Keys are full values with a type byte, so they need not be texts. Pairs go out in
            // the order in which the map holds them.
            for (const auto& [key, entry] : v.entries()) {
              write(key);
              write(entry);
            }
          }
        },
        value.variant());
  }
};

// Reads from a message; every read is checked against the bytes that remain.
class Reader {
 public:
  // Borrows both the bytes and the custom reader; they must outlive this object.
  explicit Reader(std::span<const std::uint8_t> bytes, const CustomValueReader* custom = nullptr)
      : _bytes(bytes), _custom(custom) {}

  bool atEnd() const { return _position == _bytes.size(); }
  std::size_t position() const { return _position; }
  std::size_t remaining() const { return _bytes.size() - _position; }
  // Stops at the end instead of running past it, which keeps remaining() from wrapping around.
  void skip(std::size_t n) { _position += std::min(n, remaining()); }

  // Reads one value and leaves the position just behind it, so successive calls read successive
  // values. After a failure the position is wherever reading stopped, and the reader should not be
  // used further.
  Result<std::string, EncodableValue> value(int depth = 0) {
    // The outermost value has depth 0 and each list, map or custom value adds one. The limit
    // bounds the recursion, which a short message of nested lists could otherwise drive until the
    // stack is exhausted.
    if (depth > StandardMessageCodec::kMaxDepth) return fail("values nested deeper than " + std::to_string(StandardMessageCodec::kMaxDepth));
    if (remaining() < 1) return fail("message ends before a value");
    const std::uint8_t type = _bytes[_position++];
    switch (type) {
      case kNull: return Success(EncodableValue());
      case kTrue: return Success(EncodableValue(true));
      case kFalse: return Success(EncodableValue(false));
      case kInt32: return scalarValue<std::int32_t>();
      case kInt64: return scalarValue<std::int64_t>();
      case kFloat64: {
        if (auto aligned = align(8); aligned.isFailure()) return Failure(*aligned.failure());
        return scalarValue<double>();
      }
      case kString: {
        auto n = size();
        if (n.isFailure()) return Failure(*n.failure());
        if (n.value() > remaining()) return fail("text of " + std::to_string(n.value()) + " bytes runs past the end");
        std::string text(reinterpret_cast<const char*>(_bytes.data() + _position), n.value());
        // Checked before the position moves on, so the failure names the byte where the text
        // begins.
        if (!isValidUtf8(text)) return fail("text is not valid UTF-8");
        _position += n.value();
        return Success(EncodableValue(std::move(text)));
      }
      case kUint8List: return typedList<std::uint8_t>();
      case kInt32List: return typedList<std::int32_t>();
      case kInt64List: return typedList<std::int64_t>();
      case kFloat64List: return typedList<double>();
      case kFloat32List: return typedList<float>();
      case kList: {
        auto n = size();
        if (n.isFailure()) return Failure(*n.failure());
        // Every element takes at least one byte, so a count beyond the rest is a lie.
        if (n.value() > remaining()) return fail("list of " + std::to_string(n.value()) + " elements runs past the end");
        EncodableList list;
        // Reserving is bounded by now: the count is no larger than the number of bytes left.
        list.reserve(n.value());
        for (std::size_t i = 0; i < n.value(); ++i) {
          auto element = value(depth + 1);
          if (element.isFailure()) return element;
          list.push_back(std::move(element).value());
        }
        return Success(EncodableValue(std::move(list)));
      }
      case kMap: {
        auto n = size();
        if (n.isFailure()) return Failure(*n.failure());
        // A pair takes at least two bytes, one for the key and one for the value: with 5 bytes
        // left, at most 2 entries can be real.
        if (n.value() > remaining() / 2) return fail("map of " + std::to_string(n.value()) + " entries runs past the end");
        EncodableMap map;
        for (std::size_t i = 0; i < n.value(); ++i) {
          auto key = value(depth + 1);
          if (key.isFailure()) return key;
          auto entry = value(depth + 1);
          if (entry.isFailure()) return entry;
          // A key that occurs twice keeps its first place and takes the later value.
          map.set(std::move(key).value(), std::move(entry).value());
        }
        return Success(EncodableValue(std::move(map)));
      }
      case kLargeInt:
      default:
        // Types from 128 up belong to the custom reader, if there is one. Such a type byte is
        // followed by one ordinary value, which is decoded first and handed over together with the
        // type. kLargeInt lies below 128 and so is refused either way.
        if (_custom && type >= 128) {
          auto inner = value(depth + 1);
          if (inner.isFailure()) return inner;
          return (*_custom)(type, std::move(inner).value());
        }
        // The type byte has already been consumed, hence the step back by one to name its place.
        return Failure("Message corrupted: unsupported value type " + std::to_string(type) + " at byte " +
                       std::to_string(_position - 1));
    }
  }

 private:
  Failure<std::string> fail(const std::string& what) const {
    return Failure("Message corrupted: " + what + " (byte " + std::to_string(_position) + ")");
  }

  // The counterpart of Writer::size. The longer forms are accepted for small numbers as well: 254,
  // 5, 0 reads as 5.
  Result<std::string, std::size_t> size() {
    if (remaining() < 1) return fail("message ends before a size");
    const std::uint8_t first = _bytes[_position++];
    if (first < 254) return Success(static_cast<std::size_t>(first));
    if (first == 254) {
      auto v = scalar<std::uint16_t>();
      if (!v) return fail("message ends inside a size");
      return Success(static_cast<std::size_t>(*v));
    }
    auto v = scalar<std::uint32_t>();
    if (!v) return fail("message ends inside a size");
    return Success(static_cast<std::size_t>(*v));
  }

  // At position 2 with alignment 8 the misalignment is 2 and 6 bytes are skipped. Their content is
  // not looked at.
  Result<std::string, bool> align(std::size_t alignment) {
    const std::size_t misalignment = _position % alignment;
    if (misalignment == 0) return Success(true);
    const std::size_t padding = alignment - misalignment;
    if (padding > remaining()) return fail("message ends inside padding");
    _position += padding;
    return Success(true);
  }

  template <class T>
  std::optional<T> scalar() {
    // Nothing is consumed when too few bytes remain; the caller turns the empty result into a
    // failure that fits what it was reading.
    if (remaining() < sizeof(T)) return std::nullopt;
    T value;
    // memcpy, because alignment within the message says nothing about the address at which the
    // message itself starts.
    std::memcpy(&value, _bytes.data() + _position, sizeof(T));
    _position += sizeof(T);
    return value;
  }

  template <class T>
  Result<std::string, EncodableValue> scalarValue() {
    auto v = scalar<T>();
    if (!v) return fail("message ends inside a number");
    return Success(EncodableValue(*v));
  }

  template <class T>
  Result<std::string, EncodableValue> typedList() {
    auto n = size();
    if (n.isFailure()) return Failure(*n.failure());
    if (sizeof(T) > 1) {
      if (auto aligned = align(sizeof(T)); aligned.isFailure()) return Failure(*aligned.failure());
    }
    // Dividing the rest avoids the overflow that multiplying a large count by the element size
    // could cause. The check comes before the vector is allocated, so a false count cannot request
    // memory beyond the message's own length.
    if (n.value() > remaining() / sizeof(T)) return fail("typed list of " + std::to_string(n.value()) + " elements runs past the end");
    std::vector<T> values(n.value());
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!values.empty()) std::memcpy(values.data(), _bytes.data() + _position, n.value() * sizeof(T));
    _position += n.value() * sizeof(T);
    return Success(EncodableValue(std::move(values)));
  }

  // Decodes each sequence to its code point and then checks the range. The bytes E2 82 AC start
  // with 2 from the lead byte, become 0x82 after the second and 0x20AC after the third, which is
  // at least 0x800 and so valid for three bytes.
  static bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
      const auto c = static_cast<unsigned char>(text[i]);
      std::size_t length;
      std::uint32_t codePoint;
      if (c < 0x80) {
        ++i;
        continue;
      } else if ((c & 0xe0) == 0xc0) {
        length = 2;
        codePoint = c & 0x1f;
      } else if ((c & 0xf0) == 0xe0) {
        length = 3;
        codePoint = c & 0x0f;
      } else if ((c & 0xf8) == 0xf0) {
        length = 4;
        codePoint = c & 0x07;
      } else {
        return false;
      }
      // A sequence cut off by the end of the text is refused before its missing bytes are touched.
      if (i + length > text.size()) return false;
      for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        // Every byte after the first must have the form 10xxxxxx; its lower six bits are appended
        // to the code point.
        if ((next & 0xc0) != 0x80) return false;
        codePoint = (codePoint << 6) | (next & 0x3f);
      }
      // Indexed by sequence length: the smallest code point that needs that many bytes. C0 80
      // decodes to 0, below 0x80, and is refused as an overlong form. Surrogates and values above
      // 0x10FFFF are refused as well.
      static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
      if (codePoint < kSmallest[length] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
        return false;
      }
      i += length;
    }
    return true;
  }

  std::span<const std::uint8_t> _bytes;
  const CustomValueReader* _custom = nullptr;
  std::size_t _position = 0;
};

// For the last value of a message: bytes left over mean that the sender and this reader disagree
// about the form, so the value is not passed on.
Result<std::string, EncodableValue> readWhole(Reader& reader) {
  auto value = reader.value();
  if (value.isSuccess() && !reader.atEnd()) {
    return Failure("Message corrupted: " + std::to_string(reader.remaining()) + " bytes after the value");
  }
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void EncodableMap::set(EncodableValue key, EncodableValue value) {
  for (auto& entry : _entries) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  _entries.emplace_back(std::move(key), std::move(value));
}

// Only text keys can match; entries under other key types are passed over. The pointer leads into
// the map and must not be used after the map changes or is gone.
const EncodableValue* EncodableMap::find(std::string_view key) const {
  for (const auto& [k, v] : _entries) {
    if (const auto* text = k.asString(); text && *text == key) return &v;
  }
  return nullptr;
}

// The order of entries counts: the same pairs set in another order compare as different.
bool EncodableMap::operator==(const EncodableMap& other) const { return _entries == other._entries; }

// Chooses the narrower wire type where it fits: 2147483647 becomes an int32, 2147483648 an int64.
EncodableValue EncodableValue::integer(std::int64_t v) {
  if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) {
    return EncodableValue(static_cast<std::int32_t>(v));
  }
  return EncodableValue(v);
}

std::optional<bool> EncodableValue::asBool() const {
  if (const auto* b = std::get_if<bool>(&_value)) return *b;
  return std::nullopt;
}

// Accepts both integer widths, so callers need not know which one the sender chose. A double gives
// nothing, even 3.0; asWholeNumber is the lenient variant.
std::optional<std::int64_t> EncodableValue::asInt() const {
  if (const auto* i = std::get_if<std::int32_t>(&_value)) return *i;
  if (const auto* i = std::get_if<std::int64_t>(&_value)) return *i;
  return std::nullopt;
}

// Integers beyond 2^53 in magnitude may be rounded on the way to double.
std::optional<double> EncodableValue::asNumber() const {
  if (auto i = asInt()) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&_value)) return *d;
  return std::nullopt;
}

// A double is cut towards zero: 3.9 gives 3 and -3.9 gives -3. NaN, the infinities and values
// outside the int64 range give nothing, because casting them would be undefined behaviour.
std::optional<std::int64_t> EncodableValue::asWholeNumber() const {
  if (auto i = asInt()) return i;
  const auto* d = std::get_if<double>(&_value);
  if (!d) return std::nullopt;
  const double whole = std::trunc(*d);
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (!std::isfinite(whole) || whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

std::string EncodableValue::typeName() const {
  // Indexed by the variant's alternative, so the names must stay in the order of the variant's
  // types. Both integer widths are called "int".
  static constexpr const char* kNames[] = {"null",      "bool",       "int",        "int",         "double",
                                           "String",    "Uint8List",  "Int32List",  "Int64List",   "Float64List",
                                           "List",      "Map",        "Float32List"};
  return kNames[_value.index()];
}

// Text for people, not for parsing back: strings appear without quotes, so the text "1" and the
// number 1 look the same. A map from "a" to a list of 1 and true gives {a: [1, true]}.
std::string EncodableValue::toString() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return "null";
        } else if constexpr (std::is_same_v<V, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<V, std::int32_t> || std::is_same_v<V, std::int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<V, double>) {
          return formatDouble(v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<V, EncodableList>) {
          std::string text = "[";
          for (std::size_t i = 0; i < v.size(); ++i) text += (i > 0 ? ", " : "") + v[i].toString();
          return text + "]";
        } else if constexpr (std::is_same_v<V, EncodableMap>) {
          std::string text = "{";
          bool first = true;
          for (const auto& [key, value] : v.entries()) {
            text += (first ? "" : ", ") + key.toString() + ": " + value.toString();
            first = false;
          }
          return text + "}";
        } else {
          return listTextOf(v);
        }
      },
      _value);
}

// One message covers both failures, an absent key and a wrong type: "rate" is missing, not an int,
// or "rate" is double, not an int.
Result<std::string, std::int64_t> requireInt(const EncodableMap& map, std::string_view key) {
  const auto* value = map.find(key);
  if (value) {
    if (auto i = value->asInt()) return Success(*i);
  }
  return Failure("\"" + std::string(key) + "\" is " + (value ? value->typeName() : std::string("missing")) +
                 ", not an int");
}

// Integers pass too, since a sender may write a whole number as an int.
Result<std::string, double> requireNumber(const EncodableMap& map, std::string_view key) {
  const auto* value = map.find(key);
  if (value) {
    if (auto d = value->asNumber()) return Success(*d);
  }
  return Failure("\"" + std::string(key) + "\" is " + (value ? value->typeName() : std::string("missing")) +
                 ", not a number");
}

Result<std::string, std::string> requireString(const EncodableMap& map, std::string_view key) {
  const auto* value = map.find(key);
  if (value) {
    if (const auto* s = value->asString()) return Success(*s);
  }
  return Failure("\"" + std::string(key) + "\" is " + (value ? value->typeName() : std::string("missing")) +
                 ", not a String");
}

// ---------------------------------------------------------------------------------------------

std::vector<std::uint8_t> StandardMessageCodec::encode(const EncodableValue& value) {
  Writer writer;
  writer.write(value);
  // The move is needed: a member of a local object is not moved implicitly on return, so the
  // buffer would be copied.
  return std::move(writer.bytes);
}

Result<std::string, EncodableValue> StandardMessageCodec::decode(std::span<const std::uint8_t> message) {
  Reader reader(message);
  return readWhole(reader);
}

Result<std::string, EncodableValue> decodeWithCustomTypes(std::span<const std::uint8_t> message,
                                                          const CustomValueReader& custom) {
  Reader reader(message, &custom);
  return readWhole(reader);
}

// The name and the arguments simply follow each other, with no count around them. Sharing one
// Writer keeps the padding of the arguments right.
std::vector<std::uint8_t> StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
  Writer writer;
  writer.write(EncodableValue(call.method));
  writer.write(call.arguments);
  return std::move(writer.bytes);
}

Result<std::string, MethodCall> StandardMethodCodec::decodeMethodCall(std::span<const std::uint8_t> message) {
  Reader reader(message);
  auto method = reader.value();
  if (method.isFailure()) return Failure(*method.failure());
  const auto* name = method.value().asString();
  if (!name) return Failure("Invalid method call: the method name is " + method.value().typeName() + ", not a String");
  // Continues behind the name with the same reader, so alignment still counts from the start of
  // the message and leftover bytes are caught.
  auto arguments = readWhole(reader);
  if (arguments.isFailure()) return Failure(*arguments.failure());
  return Success(MethodCall{*name, std::move(arguments).value()});
}

std::vector<std::uint8_t> StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& result) {
  Writer writer;
  writer.byte(0);
  writer.write(result);
  return std::move(writer.bytes);
}

std::vector<std::uint8_t> StandardMethodCodec::encodeErrorEnvelope(const MethodError& error) {
  Writer writer;
  writer.byte(1);
  writer.write(EncodableValue(error.code));
  // An absent message is written as null, not left out, because the reader tells the three values
  // apart by position alone.
  writer.write(error.message ? EncodableValue(*error.message) : EncodableValue());
  writer.write(error.details);
  return std::move(writer.bytes);
}

Result<std::string, StandardMethodCodec::Envelope> StandardMethodCodec::decodeEnvelope(
    std::span<const std::uint8_t> envelope) {
  // Must come before the kind byte is read, as an empty span has no first element.
  if (envelope.empty()) return Failure("Invalid envelope: empty");
  const std::uint8_t kind = envelope[0];
  // The values start after the kind byte, but alignment still counts from the envelope's start.
  Reader reader(envelope);
  reader.skip(1);
  // Kind 0 is a success with exactly one value; kind 1 is an error with code, message and details,
  // and possibly a stack trace.
  if (kind == 0) {
    auto result = readWhole(reader);
    if (result.isFailure()) return Failure(*result.failure());
    return Success(Envelope(std::move(result).value()));
  }
  if (kind != 1) return Failure("Invalid envelope: kind byte " + std::to_string(kind));
  auto code = reader.value();
  if (code.isFailure()) return Failure(*code.failure());
  auto message = reader.value();
  if (message.isFailure()) return Failure(*message.failure());
  auto details = reader.value();
  if (details.isFailure()) return Failure(*details.failure());
  // The fourth value is optional. It has to be null or a text, and it is checked but not passed on
  // in the MethodError.
  if (!reader.atEnd()) {
    auto stackTrace = reader.value();
    if (stackTrace.isFailure()) return Failure(*stackTrace.failure());
    if (!stackTrace.value().isNull() && !stackTrace.value().asString()) {
      return Failure("Invalid envelope: the stack trace is " + stackTrace.value().typeName());
    }
    if (!reader.atEnd()) return Failure("Message corrupted: " + std::to_string(reader.remaining()) + " bytes after the error");
  }
  // The text pointers lead into code and message, which stay alive until the MethodError has
  // copied from them.
  const auto* codeText = code.value().asString();
  if (!codeText) return Failure("Invalid envelope: the error code is " + code.value().typeName() + ", not a String");
  const auto* messageText = message.value().asString();
  // Null is a valid message and becomes an empty optional; any other type that is not a text is a
  // failure.
  if (!messageText && !message.value().isNull()) {
    return Failure("Invalid envelope: the error message is " + message.value().typeName());
  }
  return Success(Envelope(MethodError{*codeText, messageText ? std::optional<std::string>(*messageText) : std::nullopt,
                                      std::move(details).value()}));
}

}  // namespace quantorium
