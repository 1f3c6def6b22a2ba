#pragma once
// Small text helpers of the archive's paths: ASCII lower case (file names compare without regard
// to ASCII case; other characters stay as they are), the base name and the lower-cased extension.
#include <filesystem>
#include <string>
#include <string_view>

namespace quantorium::archive {

inline std::string asciiLowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

inline std::string baseNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// With its dot: ".tesmar"; "" without one.
inline std::string lowerExtensionOf(const std::filesystem::path& path) { return asciiLowered(path.extension().string()); }

}  // namespace quantorium::archive
