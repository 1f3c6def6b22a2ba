#pragma once
// The buffer separator: the 22 bytes written after every table buffer of the measurement, mask,
// configuration, note and force files. Readers that do not know a buffer's length search for it.

#include <QCoro/QCoroTask>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/result.h"

namespace quantorium::zelvo_buffers {

inline constexpr std::size_t kZelvoBufferSeparatorLength = 22;

// "ZELVO-BUFFER-SEPARATOR" in ASCII, without a terminator.
const std::array<std::uint8_t, kZelvoBufferSeparatorLength>& zelvoBufferSeparator();

// Knuth-Morris-Pratt search of a byte pattern. Stateless; linear in the text.
struct Kmp {
  // Entry i: the length of the longest proper prefix of pattern[0..i] that is also its suffix.
  // [0] for an empty pattern.
  static std::vector<std::size_t> determinePrefixPattern(std::span<const std::uint8_t> pattern);
  // Start of the first occurrence that begins at or after `start` and ends at or before `end`
  // (the text's length when absent), or -1. An empty pattern occurs at `start`.
  static std::int64_t findFirstIndex(std::span<const std::uint8_t> pattern, std::span<const std::size_t> prefixTable,
                                     std::span<const std::uint8_t> text, std::size_t start = 0,
                                     std::optional<std::size_t> end = std::nullopt);
  // Starts of all occurrences in increasing order, overlapping ones included; none for an empty pattern.
  static std::vector<std::size_t> findAllIndices(std::span<const std::uint8_t> pattern,
                                                 std::span<const std::uint8_t> text);
};

// Position of the first separator at or after `from`, or none.
std::optional<std::size_t> findBufferSeparator(std::span<const std::uint8_t> bytes, std::size_t from = 0);

// Bytes a file search holds at a time; consecutive reads overlap by one separator length.
inline constexpr std::size_t kSeparatorSearchBlockLength = 1000;

// The distance from `start` to the first byte of the next separator in an open file, read in
// blocks of 1000 bytes so the file is never held whole. A separator that fills the file's last 22
// bytes is found. No separator (also a start at or beyond the end) is a Failure with a message that
// names the start; a read error of the stream throws std::ios_base::failure. The stream's position
// is left where the last read ended (its error state is cleared first).
Result<std::string, std::int64_t> nextIndexOfBufferSeparator(std::istream& file, std::int64_t start = 0);

// The MD5 digest of a file's whole content as 32 lowercase hexadecimal characters, read in blocks.
// A file that cannot be opened or read is a Failure naming the path.
Result<std::string, std::string> md5ChecksumOfFile(const std::filesystem::path& file);
// The same in a worker, off the caller's loop.
QCoro::Task<Result<std::string, std::string>> getMd5ChecksumFor(std::filesystem::path file);

// Pairs a[i] with the i-th element of b, as long as the shorter of the two.
template <class A, class B>
auto zip(const A& a, const B& b) {
  std::vector<std::pair<typename A::value_type, typename B::value_type>> pairs;
  auto other = b.begin();
  for (std::size_t i = 0; i < a.size() && other != b.end(); ++i, ++other) pairs.emplace_back(a[i], *other);
  return pairs;
}

// The text as writers store it: every occurrence of the separator has its two hyphens replaced by
// U+2011 (non-breaking hyphen), which looks the same, so a stored text can never cut its buffer.
std::string textWithoutBufferSeparator(std::string_view text);

}  // namespace quantorium::zelvo_buffers
