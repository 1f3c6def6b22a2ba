/*
 * These tests check the bytes a DataFile produces, without the Python reader. fileOf builds a
 * small file, save turns it into bytes, and little-endian helpers pick out fields at fixed
 * offsets. The compact frame format and the packed text and BCD encodings are tested on their own,
 * and the last test covers saveToFile when it fails.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "legacy_export/legacy_data_file.h"
#include "temp_dir.h"
#include "legacy_export_fixtures.h"

namespace quantorium {
namespace {

using testing::TempDir;

// The cast before the shift by 24 matters: a byte promotes to a signed int, and one of 0x80 or
// more would be shifted into the sign bit. The caller must make sure that four bytes exist at the
// offset.
std::uint32_t u32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
// The cast to 16 bits brings back the sign, so 0xFF 0xFF reads as -1, as the file without frames
// needs.
int i16At(const std::vector<std::uint8_t>& b, std::size_t at) { return static_cast<std::int16_t>(b[at] | (b[at + 1] << 8)); }
float f32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  const std::uint32_t bits = u32At(b, at);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

DataFile fileOf(std::size_t frames, double rateHz = 100) {
  DataFile file;
  file.columns = 16;
  file.rows = 16;
  file.frameRateHz = rateHz;
  file.header.headerCode = 258;
  for (std::size_t i = 0; i < frames; ++i) file.frames.push_back(LegacyFrame::defined(16, 16));
  return file;
}

TEST(LegacyDataFileTest, TheHeaderCarriesTheSavedFieldsAtTheirOffsets) {
  struct Case {
    std::size_t frames;
    double rate;
    int at205, at218, at220, at222, at191;
    float at229;
  };
  // 70,000 is 65,536 + 4,464: its low byte is 0x70, its low word 4464, its high word 1, and the
  // last frame's index ends in 4463. At 2 Hz a frame lasts 500 ms, which the float holds in full,
  // while the single byte keeps 500 - 256 = 244. Without frames the last index is -1.
  for (const Case c : {Case{70'000, 100, 0x70, 4463, 4464, 1, 10, 10.0f}, Case{3, 2, 3, 2, 3, 0, 244, 500.0f},
                       Case{0, 100, 0, -1, 0, 0, 10, 10.0f}}) {
    SCOPED_TRACE(c.frames);
    auto file = fileOf(c.frames, c.rate);
    const auto bytes = file.save();
    EXPECT_EQ(bytes[205], c.at205);
    EXPECT_EQ(i16At(bytes, 218), c.at218);
    EXPECT_EQ(i16At(bytes, 220), c.at220);
    EXPECT_EQ(i16At(bytes, 222), c.at222);
    EXPECT_EQ(bytes[191], c.at191);
    EXPECT_EQ(f32At(bytes, 229), c.at229);
    // The header code 258 is the bytes 0x02 0x01.
    EXPECT_EQ(bytes[193], 0x02);
    EXPECT_EQ(bytes[194], 0x01);
    // The length 6 is passed because a string made from the literal alone would stop before the
    // NUL.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 6), std::string("hulva\0", 6));
    EXPECT_EQ(bytes[199], 15);
    EXPECT_EQ(bytes[214], 78);
    EXPECT_EQ(f32At(bytes, 233), 1.0f);
    const std::vector<std::uint8_t> quantCols = {2, 7, 4, 0, 6, 6, 8, 4, 10, 5, 14, 1, 16, 3, 190, 2};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 238, bytes.begin() + 254), quantCols);
  }
}

TEST(LegacyDataFileTest, AFileWithoutFramesHasThreeIndexSlotsPointingAtTheGeometry) {
  auto bytes = fileOf(0).save();
  // 256 bytes of header, 256 of calibration table and three index slots of 4 bytes make 524, so
  // the first slot points at the end of the file.
  ASSERT_EQ(bytes.size(), 524u);
  EXPECT_EQ(u32At(bytes, 512), 524u);
  EXPECT_EQ(u32At(bytes, 516), 0u);
  EXPECT_EQ(u32At(bytes, 520), 0u);
  // The calibration table: 0 .. 254, then 75.
  for (int i = 0; i < 255; ++i) ASSERT_EQ(bytes[256 + static_cast<std::size_t>(i)], i);
  EXPECT_EQ(bytes[511], 75);
}

TEST(LegacyDataFileTest, CompactFramesHoldTheBoundsOfTheLoadedCellsAndTheirLowBytes) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> cells;  // index, value
    std::vector<std::uint8_t> bytes;
  };
  // Each frame starts with the last column, last row, first column and first row of the loaded
  // rectangle, counted from 1, then its cells row by row. In the last case the cells at column 0,
  // row 1 and column 2, row 2 give 3, 3, 1, 2 and six values.
  const std::vector<Case> cases = {
      {"one cell at column 3, row 2", {{3 + 2 * 16, 9}}, {4, 3, 4, 3, 9}},
      {"nothing loaded keeps the first cell", {{0, 0}}, {1, 1, 1, 1, 0}},
      {"a value of 300 keeps its low byte", {{1, 300}}, {2, 1, 2, 1, 44}},
      {"the rectangle's unloaded cells are written too", {{0 + 16, 5}, {2 + 2 * 16, 6}}, {3, 3, 1, 2, 5, 0, 0, 0, 0, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = LegacyFrame::defined(16, 16);
    for (const auto& [at, value] : c.cells) frame.values[static_cast<std::size_t>(at)] = value;
    ByteDataReaderWriter writer;
    const auto end = frame.saveCompressed(writer, 0);
    // saveCompressed returns the end of what it wrote, and the buffer may be longer, so the
    // comparison stops there.
    EXPECT_EQ(std::vector<std::uint8_t>(writer.buffer().begin(), writer.buffer().begin() + static_cast<std::ptrdiff_t>(end)), c.bytes);
  }
}

TEST(LegacyDataFileTest, PackedBcdAndFixedTexts) {
  EXPECT_EQ(b2cencode(25), 0x25);
  EXPECT_EQ(b2cencode(7), 0x07);
  EXPECT_EQ(b2cencode(59), 0x59);
  EXPECT_EQ(fromStringFixed("GEO:", 6), (std::vector<std::uint8_t>{'G', 'E', 'O', ':', 0, 0}));
  EXPECT_EQ(fromStringFixed("abcdef", 3), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  EXPECT_THROW(fromStringFixed("M\xC3\xBCller", 10), LegacyExportError);
}

TEST(LegacyDataFileTest, AZeroRateOrAreaFailsAndLeavesTheTargetAsItWas) {
  TempDir dir;
  const auto target = dir / "run.sol";
  testing::writeFileBytes(target, "abc");
  // One pair has a zero rate, the other a zero cell area, so each check is met on its own.
  for (auto broken : {std::pair{0.0, 1.0}, std::pair{100.0, 0.0}}) {
    auto file = fileOf(2, broken.first);
    file.cellAreaCm2 = broken.second;
    auto saved = file.saveToFile(target);
    ASSERT_TRUE(saved.isFailure());
    EXPECT_EQ(saved.failure()->kind, LegacyExportFailureKind::invalidArgument);
    EXPECT_EQ(testing::fileText(target), "abc");
  }
  // The old file is the sole entry, so the failed save left no temporary file beside it.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"run.sol"});
}

}  // namespace
}  // namespace quantorium
