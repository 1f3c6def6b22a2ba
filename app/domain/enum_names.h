#pragma once
// Names of the domain's enumerations. An enumeration registers its members in declaration order by
// specialising EnumNames; it then prints as "Enum.member" (textOf finds toString by ADL), writes its
// bare member name into JSON, and reads back from a name or a stored index. Anything that names no
// member reads as nothing, so values from files and devices never reach a switch unchecked.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace quantorium {

// Specialise with: static constexpr std::string_view typeName; static constexpr std::array names;
template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires {
  { EnumNames<E>::typeName } -> std::convertible_to<std::string_view>;
  EnumNames<E>::names.size();
};

// The member's bare name; "invalid" for a value outside the declared members.
template <NamedEnum E>
constexpr std::string_view nameOf(E value) {
  const auto index = static_cast<std::int64_t>(value);
  const auto& names = EnumNames<E>::names;
  if (index < 0 || index >= static_cast<std::int64_t>(names.size())) return "invalid";
  return names[static_cast<std::size_t>(index)];
}

// "TesmarSgmType.regular"
template <NamedEnum E>
std::string toString(E value) {
  return std::string(EnumNames<E>::typeName) + "." + std::string(nameOf(value));
}

template <NamedEnum E>
constexpr std::optional<E> enumFromName(std::string_view name) {
  const auto& names = EnumNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The member at a position of the declaration (which is also its stored value for these enums).
template <NamedEnum E>
constexpr std::optional<E> enumFromIndex(std::int64_t index) {
  if (index < 0 || index >= static_cast<std::int64_t>(EnumNames<E>::names.size())) return std::nullopt;
  return static_cast<E>(index);
}

}  // namespace quantorium
