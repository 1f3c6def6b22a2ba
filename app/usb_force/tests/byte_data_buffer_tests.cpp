/*
 * Checks how ByteDataBuffer turns a list of bytes into integers: little-endian order, signed
 * 16-bit reads, the checks that refuse a read, and ownership of the data. The tests also follow
 * position(), which moves by the bytes read and stays put when a read is refused.
 */
#include <gtest/gtest.h>

#include <vector>

#include "force_format/byte_data_buffer.h"

namespace quantorium {
namespace {

struct UIntCase {
  // Held as int, so that a case can pass a value above 255.
  std::vector<int> bytes;
  int count;
  std::int64_t expected;
};

TEST(ByteDataBufferTest, ReadsLittleEndianIntegersOfEveryWidth) {
  // The lowest byte comes first: 0x34, 0x12 gives 0x34 + 0x12 * 256 = 0x1234. In the last case bit
  // 63 is set, so the expected value is the smallest int64_t.
  const std::vector<UIntCase> cases = {
      {{0x34, 0x12}, 2, 0x1234},
      {{0x01, 0x02, 0x03}, 3, 0x030201},
      {{0xFF, 0xFF}, 2, 65535},
      {{0x78, 0x56, 0x34, 0x12}, 4, 0x12345678},
      {{300}, 1, 44},  // only the low 8 bits are kept
      {{0, 0, 0, 0, 0, 0, 0, 0x80}, 8, static_cast<std::int64_t>(0x8000000000000000ULL)},
  };
  for (const auto& c : cases) {
    ByteDataBuffer buffer(std::span<const int>(c.bytes));
    EXPECT_EQ(buffer.nextUInt(c.count), c.expected) << c.count;
    EXPECT_EQ(buffer.position(), static_cast<std::size_t>(c.count));
  }
}

TEST(ByteDataBufferTest, SignedSixteenBitReadsTwosComplementAndAdvancesByTwo) {
  // The pairs read 0xFFFF, 0x8000 and 0x7FFF; as a signed value 0x8000 is 32768 - 65536 = -32768.
  ByteDataBuffer buffer({0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F});
  EXPECT_EQ(buffer.nextInt(), -1);
  EXPECT_EQ(buffer.nextInt(), -32768);
  EXPECT_EQ(buffer.nextInt(), 32767);
  EXPECT_EQ(buffer.position(), 6u);
}

TEST(ByteDataBufferTest, RefusedReadsNameTheFirstFailedCheckAndLeaveThePosition) {
  struct Refusal {
    std::vector<int> bytes;
    int skip;
    int count;
    std::string message;
  };
  // The three cases with 16 bytes pass the end check (0 + 9 <= 16), so the width check is the one
  // that answers.
  const std::vector<Refusal> cases = {
      {{1, 2, 3}, 2, 2, "byteOffset (2) + numberOfBytes (2) > length (3)"},
      {std::vector<int>(16, 0), 0, 0, "Can not get 0 or less bytes from ByteData"},
      {std::vector<int>(16, 0), 0, -3, "Can not get 0 or less bytes from ByteData"},
      {std::vector<int>(16, 0), 0, 9, "Maximum number of bytes is 8 (64bit)"},
      // The end check comes first, even for a width that would be refused anyway.
      {{1, 2}, 0, 9, "byteOffset (0) + numberOfBytes (9) > length (2)"},
  };
  for (const auto& c : cases) {
    ByteDataBuffer buffer(std::span<const int>(c.bytes));
    for (int i = 0; i < c.skip; ++i) buffer.nextUInt(1);
    try {
      buffer.nextUInt(c.count);
      ADD_FAILURE() << "no error for " << c.count;
    } catch (const ByteDataBufferError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    EXPECT_EQ(buffer.position(), static_cast<std::size_t>(c.skip));
  }
  // After a refused read at position 2 the third byte can still be read.
  ByteDataBuffer usable({1, 2, 3});
  usable.nextUInt(2);
  EXPECT_THROW(usable.nextUInt(2), ByteDataBufferError);
  EXPECT_EQ(usable.nextUInt(1), 3);
}

TEST(ByteDataBufferTest, KeepsItsOwnCopyOfTheBytes) {
  std::vector<int> bytes{1, 2};
  ByteDataBuffer buffer{std::span<const int>(bytes)};
  // A buffer that only viewed the vector would now read 9.
  bytes[0] = 9;
  EXPECT_EQ(buffer.nextUInt(1), 1);
}

}  // namespace
}  // namespace quantorium
