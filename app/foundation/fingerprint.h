#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quantorium {

// FNV-1a over 64 bits: a quick fingerprint of values that tells changed inputs apart, not a
// cryptographic hash. Values are fed as their bytes; a text is fed with its length first, so
// that ("ab", "c") and ("a", "bc") differ.
struct Fingerprint {
  std::uint64_t value = 14695981039346656037ULL;

  void addBytes(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) value = (value ^ bytes[i]) * 1099511628211ULL;
  }
  void addInteger(std::int64_t number) { addBytes(&number, sizeof number); }
  void addReal(double number) { addBytes(&number, sizeof number); }
  void addText(std::string_view text) {
    addInteger(static_cast<std::int64_t>(text.size()));
    addBytes(text.data(), text.size());
  }
};

}  // namespace quantorium
