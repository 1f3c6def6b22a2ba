/*
 * Locates the separator between table buffers in memory and in streams, keeps it out of stored
 * text, and computes MD5 checksums of files. The stream search reads overlapping blocks and hands
 * each to the in-memory search, so both match the same bytes. Text passes through the replacement
 * before storage, which is what lets a reader treat a match as a real boundary. The
 * Knuth-Morris-Pratt functions stand apart from this path: their prefix table is built first and
 * then passed to each search.
 */
#include "schemas/util.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

#include "foundation/worker.h"

namespace quantorium::zelvo_buffers {

namespace {
constexpr std::string_view kSeparatorText = "ZELVO-BUFFER-SEPARATOR";
// The copy below fills an array of the declared length, so a longer text would overrun it and a
// shorter one would leave zero bytes in the separator.
static_assert(kSeparatorText.size() == kZelvoBufferSeparatorLength);
constexpr std::string_view kNonBreakingHyphen = "\xE2\x80\x91";
}  // namespace

const std::array<std::uint8_t, kZelvoBufferSeparatorLength>& zelvoBufferSeparator() {
  static constexpr std::array<std::uint8_t, kZelvoBufferSeparatorLength> separator = [] {
    std::array<std::uint8_t, kZelvoBufferSeparatorLength> bytes{};
    std::copy(kSeparatorText.begin(), kSeparatorText.end(), bytes.begin());
    return bytes;
  }();
  return separator;
}

// `j` is the length of the prefix matched so far. On a mismatch it falls back to the next shorter
// candidate while `i` stays put. For "aabaaa" the table is 0, 1, 0, 1, 2, 2: at the last byte `j`
// drops from 2 to table[1] = 1, then matches again and gives 2.
std::vector<std::size_t> Kmp::determinePrefixPattern(std::span<const std::uint8_t> pattern) {
  std::vector<std::size_t> table(std::max<std::size_t>(pattern.size(), 1), 0);
  std::size_t i = 1;
  std::size_t j = 0;
  while (i < pattern.size()) {
    if (pattern[i] == pattern[j]) {
      table[i++] = ++j;
    } else if (j > 0) {
      j = table[j - 1];
    } else {
      table[i++] = 0;
    }
  }
  return table;
}

// `prefixTable` must be the one built from this same `pattern`. `i` never moves back: after a
// mismatch the table tells how much of the matched part still counts.
std::int64_t Kmp::findFirstIndex(std::span<const std::uint8_t> pattern, std::span<const std::size_t> prefixTable,
                                 std::span<const std::uint8_t> text, std::size_t start, std::optional<std::size_t> end) {
  const std::size_t stop = std::min(end.value_or(text.size()), text.size());
  if (pattern.empty()) return start <= stop ? static_cast<std::int64_t>(start) : -1;
  std::size_t i = start;
  std::size_t j = 0;
  while (i < stop) {
    if (pattern[j] == text[i]) {
      // `i` is on the last matched byte here: a 3-byte pattern completed at 6 began at 4.
      if (j + 1 == pattern.size()) return static_cast<std::int64_t>(i + 1 - pattern.size());
      ++i;
      ++j;
    } else if (j > 0) {
      j = prefixTable[j - 1];
    } else {
      ++i;
    }
  }
  return -1;
}

std::vector<std::size_t> Kmp::findAllIndices(std::span<const std::uint8_t> pattern, std::span<const std::uint8_t> text) {
  std::vector<std::size_t> found;
  // An empty pattern would otherwise be found at each position up to the text's length.
  if (pattern.empty()) return found;
  const auto table = determinePrefixPattern(pattern);
  // Restarting one byte after a hit keeps overlapping ones: "aa" in "aaaa" gives 0, 1, 2.
  for (auto at = findFirstIndex(pattern, table, text, 0); at >= 0;
       at = findFirstIndex(pattern, table, text, static_cast<std::size_t>(at) + 1)) {
    found.push_back(static_cast<std::size_t>(at));
  }
  return found;
}

std::optional<std::size_t> findBufferSeparator(std::span<const std::uint8_t> bytes, std::size_t from) {
  // Also keeps the unsigned subtraction below from wrapping around.
  if (from >= bytes.size()) return std::nullopt;
  // The C library's search skips ahead by the pattern's length where a byte pair cannot begin it:
  // a chunk is searched some tens of times faster than byte by byte.
  const auto& separator = zelvoBufferSeparator();
  const void* found = ::memmem(bytes.data() + from, bytes.size() - from, separator.data(), separator.size());
  if (!found) return std::nullopt;
  // Counted from the start of `bytes`, not from `from`.
  return static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes.data());
}

Result<std::string, std::int64_t> nextIndexOfBufferSeparator(std::istream& file, std::int64_t start) {
  const auto throwIfBroken = [&file](std::int64_t at) {
    // Only the bad bit counts as an error; a short read at the end of the file sets the eof and
    // fail bits in normal use.
    if (file.bad()) throw std::ios_base::failure("Failed to read at byte " + std::to_string(at));
  };
  file.clear();
  file.seekg(0, std::ios::end);
  const std::int64_t length = file.tellg();
  throwIfBroken(0);
  constexpr auto separatorLength = static_cast<std::int64_t>(kZelvoBufferSeparatorLength);
  std::array<std::uint8_t, kSeparatorSearchBlockLength> block{};
  std::int64_t current = std::max<std::int64_t>(start, 0);
  // Fewer than 22 bytes cannot hold a separator, while exactly 22 still can. A start beyond the
  // end skips the loop.
  while (length - current >= separatorLength) {
    // A seek fails while the fail bit is set.
    file.clear();
    file.seekg(current);
    file.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
    throwIfBroken(current);
    const auto read = static_cast<std::size_t>(file.gcount());
    const auto at = findBufferSeparator(std::span<const std::uint8_t>(block.data(), read));
    // With start 0 and a separator at 990, the first block holds only its first 10 bytes; the
    // second begins at 978 and finds it at 12, giving 978 + 12 - 0 = 990.
    if (at) return Success(current + static_cast<std::int64_t>(*at) - start);
    // A short block reached the end of the file, so nothing is left to search.
    if (read < block.size()) break;
    // The next block repeats the last 22 bytes, so a separator across the boundary lies whole in it.
    current += static_cast<std::int64_t>(read) - separatorLength;
  }
  file.clear();
  return Failure("No buffer separator at or after byte " + std::to_string(start));
}

Result<std::string, std::string> md5ChecksumOfFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Failure("Cannot open " + file.string() + " for its checksum");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return Failure("MD5 is not available");
  std::vector<char> block(1 << 20);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    if (in.bad()) return Failure("Failed to read " + file.string() + " for its checksum");
    // The last read is usually short, so only the bytes it delivered are hashed. An empty file
    // adds none and gets the digest of empty input.
    EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(in.gcount()));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digestLength = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &digestLength);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < digestLength; ++i) {
    // High half first, so 0x3F becomes "3f".
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0xF]);
  }
  return Success(std::move(text));
}

// The path is moved into the worker's closure, which therefore does not depend on the caller's
// copy. The cancellation token is ignored: a started checksum reads to the end of the file.
QCoro::Task<Result<std::string, std::string>> getMd5ChecksumFor(std::filesystem::path file) {
  co_return co_await runInWorker("md5 checksum", [file = std::move(file)](const CancellationToken&) {
    return md5ChecksumOfFile(file);
  });
}

std::string textWithoutBufferSeparator(std::string_view text) {
  std::string result;
  std::size_t start = 0;
  for (auto found = text.find(kSeparatorText); found != std::string_view::npos;
       found = text.find(kSeparatorText, start)) {
    // The replacement bytes are not ASCII, so they cannot form a new occurrence with their neighbours.
    result.append(text.substr(start, found - start));
    result.append("ZELVO").append(kNonBreakingHyphen).append("BUFFER").append(kNonBreakingHyphen).append("SEPARATOR");
    start = found + kSeparatorText.size();
  }
  // Any replacement moves `start` to at least 22, so 0 means that none was found.
  if (start == 0) return std::string(text);
  result.append(text.substr(start));
  return result;
}

}  // namespace quantorium::zelvo_buffers
