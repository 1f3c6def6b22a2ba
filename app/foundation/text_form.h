#pragma once
// textOf(value): the text form of any value, as Result, Option, logs and records print it.
// A type gives its own form with a toString() member or a toString(const T&) found by ADL;
// a record without one prints as its type name.

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "foundation/formatting.h"

namespace quantorium {

// Demangled name of a type without its namespaces: "VersionNumber".
std::string shortTypeName(const std::type_info& type);

template <class T>
concept HasToStringMember = requires(const T& v) {
  { v.toString() } -> std::convertible_to<std::string>;
};

template <class T>
concept HasToStringFree = requires(const T& v) {
  { toString(v) } -> std::convertible_to<std::string>;
};

template <class T>
std::string textOf(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return formatDouble(static_cast<double>(value));
  } else if constexpr (HasToStringMember<T>) {
    return value.toString();
  } else if constexpr (HasToStringFree<T>) {
    return toString(value);
  } else {
    return shortTypeName(typeid(T));
  }
}

template <class T>
std::string textOf(const std::optional<T>& value) {
  return value ? textOf(*value) : std::string("null");
}

// "[a, b, c]" with each element's text form.
template <class T>
std::string listTextOf(const std::vector<T>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    text += textOf(values[i]);
  }
  return text + "]";
}

}  // namespace quantorium
