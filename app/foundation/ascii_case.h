#pragma once
// Case folding of ASCII letters only: for names, codes and file extensions, never for user text,
// so the result does not depend on the locale.

#include <string>
#include <string_view>

namespace quantorium {

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string asciiLower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = asciiLower(c);
  return lowered;
}

}  // namespace quantorium
