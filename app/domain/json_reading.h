/*
 * Looks up a member of a JSON object and converts it, or gives a failure text built from the
 * caller's record name. The typed reads start at find and test the JSON type before they convert,
 * so a wrong type becomes a failure and not an exception of the JSON library. whole builds on
 * optionalWhole inside bailOnFail, where ~ takes the value out of a Result or ends the read with
 * its failure.
 */
#pragma once
// Checked reads of JSON that comes from outside (persisted state, device replies). Included only by
// .cpp files of the domain: it pulls in the full JSON header.

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "foundation/result.h"
#include "domain/enum_names.h"

namespace quantorium::json_reading {

// A value that is not an object gives nullptr too, while a member holding null gives a pointer to
// that null. The pointer refers into json, so it holds only while json lives unchanged.
template <class J>
const J* find(const J& json, const char* key) {
  auto it = json.find(key);
  return it == json.end() ? nullptr : &*it;
}

// A number made whole (fraction cut off), within the range of T. Null or missing give nullopt.
template <class T = std::int64_t, class J>
Result<std::string, std::optional<T>> optionalWhole(const J& json, const char* key, const std::string& what) {
  const J* value = find(json, key);
  if (!value || value->is_null()) return Success(std::optional<T>());
  if (!value->is_number()) return Failure(what + " field \"" + key + "\" is not a number");
  // This must come before the signed test: is_number_integer is also true for unsigned numbers,
  // and 2^63 read as int64 would turn negative and pass for an int64 target.
  if (value->is_number_unsigned()) {
    const auto n = value->template get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return Failure(what + " field \"" + key + "\" is out of range");
    }
    return Success(std::optional<T>(static_cast<T>(n)));
  }
  if (value->is_number_integer()) {
    const auto n = value->template get<std::int64_t>();
    // Without n > 0, the cast would make -1 a huge unsigned number and refuse it.
    if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (n > 0 && static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
      return Failure(what + " field \"" + key + "\" is out of range");
    }
    return Success(std::optional<T>(static_cast<T>(n)));
  }
  // 2.9 becomes 2 and -2.9 becomes -2.
  const double d = std::trunc(value->template get<double>());
  // The upper test is >= because the int64 maximum rounds up to 2^63 as a double, and casting 2^63
  // to int64 is undefined.
  if (!std::isfinite(d) || d < static_cast<double>(std::numeric_limits<T>::min()) ||
      d >= static_cast<double>(std::numeric_limits<T>::max())) {
    return Failure(what + " field \"" + key + "\" is out of range");
  }
  return Success(std::optional<T>(static_cast<T>(d)));
}

template <class T = std::int64_t, class J>
Result<std::string, T> whole(const J& json, const char* key, const std::string& what) {
  return bailOnFail([&]() -> Result<std::string, T> {
    auto value = ~optionalWhole<T>(json, key, what);
    // A null member ends here as well, with the same text.
    if (!value) return Failure(what + " field \"" + key + "\" is missing");
    return Success(*value);
  });
}

template <class J>
Result<std::string, double> number(const J& json, const char* key, const std::string& what) {
  const J* value = find(json, key);
  if (!value || !value->is_number()) return Failure(what + " field \"" + key + "\" is not a number");
  return Success(value->template get<double>());
}

template <class J>
Result<std::string, bool> boolean(const J& json, const char* key, const std::string& what) {
  const J* value = find(json, key);
  if (!value || !value->is_boolean()) return Failure(what + " field \"" + key + "\" is not a boolean");
  return Success(value->template get<bool>());
}

// The member named by a text; a missing key, another type or an unknown name is an argument error.
template <NamedEnum E, class J>
Result<std::string, E> member(const J& json, const char* key, const std::string& what) {
  const J* value = find(json, key);
  if (!value || !value->is_string()) return Failure(what + " field \"" + key + "\" is not a text");
  const auto name = value->template get<std::string>();
  if (auto e = enumFromName<E>(name)) return Success(*e);
  return Failure("Invalid argument: \"" + name + "\" is not a member of " + std::string(EnumNames<E>::typeName));
}

template <class J>
Result<std::string, bool> requireObject(const J& json, const std::string& what) {
  if (!json.is_object()) return Failure(what + " is not a JSON object");
  return Success(true);
}

}  // namespace quantorium::json_reading
