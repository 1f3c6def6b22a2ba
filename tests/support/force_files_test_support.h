#pragma once
// Shared pieces of the force-file tests: the drevix key pair, bytes of files, outside tools.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "schemas/encryption.h"
#include "schemas/util.h"

namespace quantorium::testing {

using ForceBytes = std::vector<std::uint8_t>;

inline constexpr const char* kForceTestKeyHex = "2b7e151628aed2a6abf7158809cf4f3c";
inline constexpr const char* kForceTestIvHex = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

inline zelvo_buffers::BufferEncryptionSettings forceTestKey() {
  return zelvo_buffers::BufferEncryptionSettings::fromHex(kForceTestKeyHex, kForceTestIvHex).value();
}

inline ForceBytes withSeparator(ForceBytes bytes) {
  const auto& separator = zelvo_buffers::zelvoBufferSeparator();
  bytes.insert(bytes.end(), separator.begin(), separator.end());
  return bytes;
}

inline ForceBytes readAllBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeAllBytes(const std::filesystem::path& path, const ForceBytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readAllText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a shell command in `folder`; its output goes to tool.log there.
inline int runIn(const std::filesystem::path& folder, const std::string& command) {
  return std::system(("cd '" + folder.string() + "' && " + command + " > tool.log 2>&1").c_str());
}

}  // namespace quantorium::testing
