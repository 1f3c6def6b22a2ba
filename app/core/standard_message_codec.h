#pragma once
// The engine's standard message codec: the byte form in which the application, the runner and the
// plug-ins exchange values over method channels. A value is one type byte followed by its body:
//
//   0 null   1 true   2 false   3 int32   4 int64   6 float64 (aligned to 8)   7 UTF-8 text
//   8 uint8 list   9 int32 list (aligned to 4)   10 int64 list (8)   11 float64 list (8)
//   12 list   13 map   14 float32 list (4)
//
// Numbers are little-endian. A size (text bytes, list or map entries) is one byte below 254, 254
// followed by 16 bits, or 255 followed by 32 bits. Alignment counts from the start of the message.
//
// Typing rules of the application side: a whole number is written as int32 when it fits and as
// int64 otherwise (EncodableValue::integer); a reader takes int32 and int64 alike as an integer
// (asInt) and, where a Part says "number", integers and doubles alike (asNumber). Maps keep the
// order in which their entries were added, which is the order on the wire.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/result.h"

namespace quantorium {

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;

// Entries in insertion order; keys are usually texts.
class EncodableMap {
 public:
  using Entry = std::pair<EncodableValue, EncodableValue>;

  EncodableMap() = default;
  EncodableMap(std::initializer_list<std::pair<std::string, EncodableValue>> entries);

  // Replaces the value of an existing key in place, or appends the entry.
  void set(EncodableValue key, EncodableValue value);
  // The value under a text key, or nullptr.
  const EncodableValue* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  const std::vector<Entry>& entries() const { return _entries; }
  std::size_t size() const;
  bool empty() const;

  bool operator==(const EncodableMap& other) const;

 private:
  std::vector<Entry> _entries;
};

class EncodableValue {
 public:
  using Variant = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string,
                               std::vector<std::uint8_t>, std::vector<std::int32_t>, std::vector<std::int64_t>,
                               std::vector<double>, EncodableList, EncodableMap, std::vector<float>>;

  EncodableValue() = default;
  EncodableValue(std::nullptr_t) {}
  EncodableValue(bool v) : _value(v) {}
  EncodableValue(std::int32_t v) : _value(v) {}
  EncodableValue(std::int64_t v) : _value(v) {}
  EncodableValue(double v) : _value(v) {}
  EncodableValue(std::string v) : _value(std::move(v)) {}
  EncodableValue(const char* v) : _value(std::string(v)) {}
  EncodableValue(std::vector<std::uint8_t> v) : _value(std::move(v)) {}
  EncodableValue(std::vector<std::int32_t> v) : _value(std::move(v)) {}
  EncodableValue(std::vector<std::int64_t> v) : _value(std::move(v)) {}
  EncodableValue(std::vector<double> v) : _value(std::move(v)) {}
  EncodableValue(std::vector<float> v) : _value(std::move(v)) {}
  EncodableValue(EncodableList v) : _value(std::move(v)) {}
  EncodableValue(EncodableMap v) : _value(std::move(v)) {}

  // A whole number in its smallest wire form: int32 when it fits, else int64.
  static EncodableValue integer(std::int64_t v);

  const Variant& variant() const { return _value; }

  bool isNull() const { return std::holds_alternative<std::monostate>(_value); }
  std::optional<bool> asBool() const;
  // int32 or int64.
  std::optional<std::int64_t> asInt() const;
  // An integer, or a double.
  std::optional<double> asNumber() const;
  // An integer, or a finite double within the 64-bit range with its fraction cut off. NaN, the
  // infinities and doubles outside the range give nothing rather than an undefined conversion.
  std::optional<std::int64_t> asWholeNumber() const;
  const std::string* asString() const { return std::get_if<std::string>(&_value); }
  const EncodableList* asList() const { return std::get_if<EncodableList>(&_value); }
  const EncodableMap* asMap() const { return std::get_if<EncodableMap>(&_value); }

  // "null", "bool", "int", "double", "String", "List", "Map", "Uint8List", ...
  std::string typeName() const;
  // The text form in logs: null, true, 12, 1.5, text unquoted, [a, b], {k: v}.
  std::string toString() const;

  bool operator==(const EncodableValue& other) const { return _value == other._value; }

 private:
  Variant _value;
};

// A checked read of a typed map entry; the failure text names the key and what it held.
Result<std::string, std::int64_t> requireInt(const EncodableMap& map, std::string_view key);
Result<std::string, double> requireNumber(const EncodableMap& map, std::string_view key);
Result<std::string, std::string> requireString(const EncodableMap& map, std::string_view key);

class StandardMessageCodec {
 public:
  // Nesting deeper than this is refused when reading, so outside bytes cannot exhaust the stack.
  static constexpr int kMaxDepth = 128;

  static std::vector<std::uint8_t> encode(const EncodableValue& value);
  // Exactly one value that fills the message; a Failure says what is wrong and where.
  static Result<std::string, EncodableValue> decode(std::span<const std::uint8_t> message);
};

struct MethodCall {
  std::string method;
  EncodableValue arguments;
  bool operator==(const MethodCall&) const = default;
};

// An error reply: a code, an optional message and optional details.
struct MethodError {
  std::string code;
  std::optional<std::string> message;
  EncodableValue details;
  bool operator==(const MethodError&) const = default;
};

// The standard method codec: a call is the method name (text) and the arguments; a reply is an
// envelope, 0 and the result, or 1 and the error's code, message and details (and, from newer
// senders, a text stack trace that is read and dropped).
class StandardMethodCodec {
 public:
  using Envelope = std::variant<EncodableValue, MethodError>;

  static std::vector<std::uint8_t> encodeMethodCall(const MethodCall& call);
  static Result<std::string, MethodCall> decodeMethodCall(std::span<const std::uint8_t> message);
  static std::vector<std::uint8_t> encodeSuccessEnvelope(const EncodableValue& result);
  static std::vector<std::uint8_t> encodeErrorEnvelope(const MethodError& error);
  static Result<std::string, Envelope> decodeEnvelope(std::span<const std::uint8_t> envelope);
};

// ---------------------------------------------------------------------------------------------

inline std::size_t EncodableMap::size() const { return _entries.size(); }
inline bool EncodableMap::empty() const { return _entries.empty(); }

inline EncodableMap::EncodableMap(std::initializer_list<std::pair<std::string, EncodableValue>> entries) {
  for (const auto& [key, value] : entries) set(EncodableValue(key), value);
}

}  // namespace quantorium
