/*
 * Checks the search for the byte sequence that separates buffers, first in memory and then through
 * a stream, along with the MD5 and zip helpers. The stream search is tried at chosen positions and
 * then held against the in-memory search over one file. Its results count from the start offset,
 * whereas in-memory positions count from the first byte. Digests are compared with those of the
 * system's md5sum, so that tool must be installed where the tests run.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "schemas/util.h"
#include "test_support.h"

namespace quantorium::zelvo_buffers {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Needs position + 22 <= length, because std::copy overwrites bytes that are already there and
// does not grow the vector. withSeparatorAt(1978, 2000) just fits, filling bytes 1978 to 1999.
Bytes withSeparatorAt(std::size_t position, std::size_t length) {
  Bytes bytes(length, 0x2D);  // hyphens: a near miss of the separator at every position
  const auto& separator = zelvoBufferSeparator();
  std::copy(separator.begin(), separator.end(), bytes.begin() + static_cast<std::ptrdiff_t>(position));
  return bytes;
}

std::istringstream streamOf(const Bytes& bytes) {
  return std::istringstream(std::string(bytes.begin(), bytes.end()), std::ios::binary);
}

TEST(KmpTest, PrefixTables) {
  // Each entry is the length of the longest proper prefix that also ends there. For the last A of
  // AABAAA, length 2 cannot grow because B comes next in the pattern, so it falls back to 1 and
  // grows to 2.
  EXPECT_EQ(Kmp::determinePrefixPattern(bytesOf("ABAB")), (std::vector<std::size_t>{0, 0, 1, 2}));
  EXPECT_EQ(Kmp::determinePrefixPattern(bytesOf("AABAAA")), (std::vector<std::size_t>{0, 1, 0, 1, 2, 2}));
  // An empty pattern still gives one entry, not an empty table.
  EXPECT_EQ(Kmp::determinePrefixPattern({}), (std::vector<std::size_t>{0}));
  // All zeros means that no beginning of the 22-byte separator is also an ending of it, so two
  // separators cannot overlap.
  EXPECT_EQ(Kmp::determinePrefixPattern(zelvoBufferSeparator()), std::vector<std::size_t>(22, 0));
}

TEST(KmpTest, FindsEveryOccurrenceOverlappingOnesIncluded) {
  struct Case {
    std::string pattern;
    std::string text;
    std::vector<std::size_t> found;
  };
  // AABA is found at 1 and at 4, which share byte 4, so a search that skipped past each match
  // would miss the second. An empty pattern matches nowhere rather than at every position.
  const std::vector<Case> cases{
      {"AA", "AAAA", {0, 1, 2}},
      {"ABAB", "ABABABAB", {0, 2, 4}},
      {"AABA", "AAABAABAAABA", {1, 4, 8}},
      {"XY", "AAAA", {}},
      {"AAAAA", "AAAA", {}},
      {"", "AAAA", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Kmp::findAllIndices(bytesOf(c.pattern), bytesOf(c.text)), c.found) << c.pattern;
}

TEST(KmpTest, FirstIndexRespectsStartAndEnd) {
  const auto pattern = bytesOf("AB");
  const auto table = Kmp::determinePrefixPattern(pattern);
  const auto text = bytesOf("xxABxxAB");
  EXPECT_EQ(Kmp::findFirstIndex(pattern, table, text), 2);
  // The result counts from the beginning of the text, not from the start argument: 6, not 3.
  EXPECT_EQ(Kmp::findFirstIndex(pattern, table, text, 3), 6);
  EXPECT_EQ(Kmp::findFirstIndex(pattern, table, text, 3, 7), -1);  // would end after `end`
  EXPECT_EQ(Kmp::findFirstIndex(pattern, table, text, 9), -1);
}

TEST(BufferSeparatorSearchTest, FindsTheNextSeparatorInAFile) {
  struct Case {
    const char* name;
    Bytes file;
    std::int64_t start;
    std::optional<std::int64_t> distance;
  };
  // A separator at 990 covers bytes 990 to 1011 and so straddles byte 1000; 978 is 1000 less the
  // separator's 22 bytes. With start 500 the mark moves to byte 1500, which 1490 to 1511
  // straddles. A row without a distance expects a failure.
  const std::vector<Case> cases{
      {"start on its first byte", withSeparatorAt(100, 200), 100, 0},
      {"within the first block", withSeparatorAt(100, 200), 10, 90},
      {"across the boundary at byte 1000", withSeparatorAt(990, 2000), 0, 990},
      {"across a later boundary", withSeparatorAt(978 * 2 + 990, 4000), 0, 978 * 2 + 990},
      {"across the boundary of a later start", withSeparatorAt(1490, 2000), 500, 990},
      {"ending the file, 23 bytes before", withSeparatorAt(1978, 2000), 1977, 1},
      {"filling the last 22 bytes", withSeparatorAt(1978, 2000), 1978, 0},
      {"after the start only", withSeparatorAt(5, 3000), 6, std::nullopt},
      {"start at the end", withSeparatorAt(0, 100), 100, std::nullopt},
      {"start beyond the end", withSeparatorAt(0, 100), 500, std::nullopt},
      {"empty file", {}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh stream keeps the position and end-of-file state left by one search away from the
    // next.
    auto stream = streamOf(c.file);
    const auto found = nextIndexOfBufferSeparator(stream, c.start);
    if (c.distance) {
      ASSERT_TRUE(found.isSuccess()) << c.name;
      EXPECT_EQ(found.value(), *c.distance) << c.name;
    } else {
      EXPECT_TRUE(found.isFailure()) << c.name;
    }
  }
}

TEST(BufferSeparatorSearchTest, AgreesWithTheInMemorySearchAtEveryStart) {
  // Two separators and near misses around the block boundaries.
  Bytes file = withSeparatorAt(1500, 2600);
  const auto& separator = zelvoBufferSeparator();
  // 2578 + 22 = 2600, so this separator ends with the file.
  std::copy(separator.begin(), separator.end(), file.begin() + 2578);
  // Only 21 of the 22 bytes are copied, a beginning that must not be reported as a match.
  std::copy(separator.begin(), separator.end() - 1, file.begin() + 970);
  // Start 1480 finds the first separator 20 bytes on, 1517 the second one 1061 bytes on, and 2590
  // lies behind both, where the two searches must agree on finding nothing.
  for (std::int64_t start = 0; start < static_cast<std::int64_t>(file.size()); start += 37) {
    auto stream = streamOf(file);
    const auto expected = findBufferSeparator(file, static_cast<std::size_t>(start));
    const auto found = nextIndexOfBufferSeparator(stream, start);
    ASSERT_EQ(found.isSuccess(), expected.has_value()) << start;
    if (expected) EXPECT_EQ(found.value(), static_cast<std::int64_t>(*expected) - start) << start;
  }
}

class Md5Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
    char pattern[] = "/tmp/quantorium-md5-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    _dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(_dir); }

  std::filesystem::path write(const std::string& name, const Bytes& bytes) {
    // The temporary stream is flushed and closed at the end of this statement, before a caller can
    // read the file.
    std::ofstream(_dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
    return _dir / name;
  }

  // The digest the system's md5sum tool gives for the file.
  static std::string md5sumOf(const std::filesystem::path& file) {
    const std::string command = "md5sum '" + file.string() + "'";
    // With pclose as its deleter, an open pipe is closed on either return.
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
    std::array<char, 64> digest{};
    // fgets takes at most 32 characters here, the hexadecimal digest, and leaves the file name
    // that md5sum prints after it. The error text equals no digest, so a missing tool fails the
    // comparison.
    if (!pipe || !fgets(digest.data(), 33, pipe.get())) return "md5sum failed";
    return digest.data();
  }

  std::filesystem::path _dir;
};

TEST_F(Md5Test, EqualsMd5sum) {
  Bytes large(3 * 1024 * 1024 + 17);
  // i * 31 alone repeats every 256 bytes; the shifted term changes the pattern every 2048 bytes,
  // so neighbouring stretches differ. The 17 extra bytes leave an incomplete block at the end.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 31 + (i >> 11));
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, Bytes>>{
           {"empty", {}}, {"abc", bytesOf("abc")}, {"large", large}}) {
    const auto file = write(name, bytes);
    const auto digest = quantorium::testing::runTask(getMd5ChecksumFor(file));
    ASSERT_TRUE(digest.isSuccess()) << name;
    EXPECT_EQ(digest.value(), md5sumOf(file)) << name;
  }
  // This fixed digest needs no md5sum, and the direct call is covered beside the task used above.
  EXPECT_EQ(md5ChecksumOfFile(write("empty2", {})).value(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(Md5Test, AMissingFileIsAFailureNamingIt) {
  const auto digest = md5ChecksumOfFile(_dir / "missing");
  ASSERT_TRUE(digest.isFailure());
  EXPECT_NE(digest.failure()->find("missing"), std::string::npos);
}

TEST(ZipTest, AsLongAsTheShorter) {
  const std::vector<int> a{1, 2, 3};
  const std::vector<std::string> b{"x", "y"};
  EXPECT_EQ(zip(a, b), (std::vector<std::pair<int, std::string>>{{1, "x"}, {2, "y"}}));
  // Swapping the arguments shows that either side may be the shorter one.
  EXPECT_EQ(zip(b, a).size(), 2u);
}

}  // namespace
}  // namespace quantorium::zelvo_buffers
