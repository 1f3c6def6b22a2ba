#include <gtest/gtest.h>

#include <ostream>

#include "tesmar_files/direct_file_output.h"
#include "tesmar_files_test_support.h"
#include "test_support.h"

namespace quantorium {
namespace {

using testing::Bytes;

Bytes pattern(std::size_t length, int seed) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + static_cast<std::size_t>(seed)) >> 3);
  return bytes;
}

void put(std::ostream& out, const Bytes& bytes) {
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes that end inside a block, fill one exactly or span several, then the headers written over
// the start after a seek back: the file holds exactly these bytes, with no padding left at its end,
// past the cache and through it alike.
TEST(DirectFileOutputTest, GivesTheBytesWrittenWhateverTheirBlocks) {
  struct Case {
    const char* name;
    bool direct;
    std::vector<std::size_t> writes;
  };
  const std::vector<Case> cases{
      {"one short write", true, {10}},
      {"exactly one block", true, {4096}},
      {"block and a byte", true, {4096, 1}},
      {"many pieces across blocks", true, {100, 4000, 9000, 1, 3, 20000}},
      {"through the cache", false, {100, 4000, 9000, 1, 3, 20000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto file = dir / "out.bin";
    DirectFileOutput output(4096);
    ASSERT_TRUE(output.open(file, c.direct).isSuccess());
    std::ostream out(&output);
    Bytes expected;
    int seed = 0;
    for (const auto length : c.writes) {
      const auto bytes = pattern(length, ++seed);
      put(out, bytes);
      expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    out.flush();
    EXPECT_EQ(static_cast<std::size_t>(out.tellp()), expected.size());
    const Bytes header{0xAA, 0xBB, 0xCC};
    out.seekp(2);
    put(out, header);
    ASSERT_TRUE(out.good());
    std::copy(header.begin(), header.end(), expected.begin() + 2);
    ASSERT_TRUE(output.close().isSuccess());
    EXPECT_EQ(testing::readBytes(file), expected);
  }
}

TEST(DirectFileOutputTest, WritesIntoAMissingFolderFail) {
  testing::TempDir dir;
  DirectFileOutput output;
  const auto opened = output.open(dir / "missing" / "out.bin");
  ASSERT_TRUE(opened.isFailure());
  EXPECT_NE(opened.failure().value_or("").find("Cannot create"), std::string::npos);
  std::ostream out(&output);
  out.write("x", 1);
  EXPECT_FALSE(out.good());
}

}  // namespace
}  // namespace quantorium
