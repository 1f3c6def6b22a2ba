/*
 * Pins the parts of the container format that files on disk depend on: the exact header bytes, the
 * space reserved at the front, the number of frames in a chunk and the names of the files written
 * beside a target. Expected bytes and lengths are written out by hand, so a change to the format
 * shows up here even if writing and reading still agree with each other. The random parts are
 * checked by their range and spread, not by single values.
 */
#include "tesmar_files/tesmar_container_format.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "tesmar_files/measurement_file_failure.h"

namespace quantorium {
namespace {

using namespace tesmar_format;

std::vector<std::uint8_t> bytesOf(const MagicNumberAndVersion& header) {
  const auto bytes = header.toBytes();
  return {bytes.begin(), bytes.end()};
}

TEST(MagicNumberAndVersionTest, HeadersHaveTheirExactBytes) {
  struct Case {
    MagicNumberAndVersion header;
    std::vector<std::uint8_t> bytes;
  };
  // In the last case every byte differs, which shows the order: 0x01020304 is stored as 1, 2, 3,
  // 4, but the version halves 0x0102 and 0x0304 as 02 01 and 04 03.
  const std::vector<Case> cases{
      {kContainerHeader, {0x09, 0x8D, 0xD0, 0x14, 0x00, 0x00, 0x03, 0x00}},
      {kSectionHeader, {0x09, 0x8D, 0xD0, 0x13, 0x00, 0x00, 0x01, 0x00}},
      {kMaskHeader, {0x09, 0x8D, 0xD0, 0x15, 0x00, 0x00, 0x04, 0x00}},
      {kConfigurationHeader, {0x3A, 0xDF, 0x1E, 0x29, 0x00, 0x00, 0x01, 0x00}},
      {MagicNumberAndVersion(0x01020304, ConfigVersionNumber(0x0102, 0x0304)), {1, 2, 3, 4, 0x02, 0x01, 0x04, 0x03}},
  };
  for (const auto& c : cases) EXPECT_EQ(bytesOf(c.header), c.bytes);
  EXPECT_EQ(MagicNumberAndVersion::length(), 8u);
}

TEST(MagicNumberAndVersionTest, ReadingAcceptsAnyVersionButOnlyTheRightMagicNumber) {
  testing::LogCapture log(measurementIoLog());
  auto seven = bytesOf(MagicNumberAndVersion(kContainerHeader.magicNumber(), ConfigVersionNumber(7, 9)));
  auto read = kContainerHeader.readFromBuffer(seven);
  ASSERT_TRUE(read.isSuccess());
  EXPECT_EQ(read.value(), ConfigVersionNumber(7, 9));

  auto wrong = bytesOf(kContainerHeader);
  // Clearing the first byte gives 0x008DD014; the log prints it without leading zeros, as 8dd014.
  wrong[0] = 0x00;
  EXPECT_TRUE(kContainerHeader.readFromBuffer(wrong).isFailure());
  EXPECT_TRUE(log.contains("Invalid magic number: 8dd014"));

  // A section file is not a container.
  EXPECT_TRUE(kContainerHeader.readFromBuffer(bytesOf(kSectionHeader)).isFailure());
  // Three bytes are a correct start but too short for a header, which must be a failure and not a
  // read past the end.
  const std::vector<std::uint8_t> shortHeader{0x09, 0x8D, 0xD0};
  EXPECT_TRUE(kContainerHeader.readFromBuffer(shortHeader).isFailure());
}

TEST(MagicNumberAndVersionTest, ReadFromAStreamMovesEightBytesOn) {
  auto bytes = bytesOf(kMaskHeader);
  // A ninth byte behind the header: getting 42 next shows that the read took exactly eight.
  bytes.push_back(42);
  std::istringstream stream(std::string(bytes.begin(), bytes.end()));
  ASSERT_TRUE(kMaskHeader.read(stream).isSuccess());
  EXPECT_EQ(stream.get(), 42);
}

// Traced for the reserve: 64 * 3 = 192, plus 200 for the blocks, plus 4 * 22 = 88, makes 480. The
// device area then starts at 8 + 480 + 22 = 510.
TEST(TesmarFormatTest, ReserveAndDeviceAreaStart) {
  // Three devices, blocks of 100, 40 and 60 bytes.
  EXPECT_EQ(reserveLength(3, 100, 40, 60), 64 * 3 + 100 + 40 + 60 + 4 * 22);
  EXPECT_EQ(deviceAreaStart(reserveLength(3, 100, 40, 60)), 8 + 480 + 22);
}

TEST(TesmarFormatTest, FramesPerChunkStaysWithinItsSpread) {
  struct Case {
    std::size_t devices;
    std::chrono::microseconds period;
    std::int64_t lowest;
    std::int64_t highest;
  };
  // The middle is 60 seconds of frames, and the spread stays below frame rate times devices. At
  // 100 Hz one device gives 6000 ± 99 and two give 6000 ± 199; three at 1000 Hz give 60000 ± 2999.
  // At 1 Hz with one device no room is left, so the count is 60 each time.
  const std::vector<Case> cases{
      {1, std::chrono::microseconds(10'000), 5901, 6099},
      {2, std::chrono::microseconds(10'000), 5801, 6199},
      {3, std::chrono::microseconds(1'000), 57001, 62999},
      {1, std::chrono::microseconds(1'000'000), 60, 60},
      // More than 60 devices: a count below 1 takes the other sign, so every chunk stays bounded.
      {100, std::chrono::microseconds(10'000), 1, 6000 + 100 * 100 - 1},
  };
  for (const auto& c : cases) {
    // A fixed seed, set anew for each case, makes the draws the same on every run.
    std::mt19937_64 random(7);
    std::set<std::int64_t> seen;
    for (int i = 0; i < 2000; ++i) {
      const auto count = framesPerChunk(c.devices, random, c.period);
      ASSERT_TRUE(count.isSuccess());
      EXPECT_GE(count.value(), c.lowest);
      EXPECT_LE(count.value(), c.highest);
      seen.insert(count.value());
    }
    // Staying in range would also hold for a constant, so more than 50 different counts are asked
    // for, except where only one is possible.
    if (c.lowest != c.highest) EXPECT_GT(seen.size(), 50u) << c.devices;
  }
}

TEST(TesmarFormatTest, FramesPerChunkFailsAtZeroHertz) {
  std::mt19937_64 random(1);
  // 1'000'001 µs is just under one frame a second, which leaves no whole hertz; exactly 1'000'000
  // µs is still accepted above.
  for (const auto period : {std::chrono::microseconds(0), std::chrono::microseconds(-5),
                            std::chrono::microseconds(1'000'001)}) {
    EXPECT_TRUE(framesPerChunk(1, random, period).isFailure()) << period.count();
  }
}

TEST(TesmarFormatTest, TemporaryNamesBesideTheTarget) {
  const std::filesystem::path target = "/data/m/run.tesmar";
  const auto section = sectionPathFor(target).string();
  // One underscore and then 36 characters, the length of a UUID in text form.
  ASSERT_EQ(section.size(), target.string().size() + 1 + 36);
  EXPECT_EQ(section.substr(0, target.string().size() + 1), "/data/m/run.tesmar_");
  // Character 14 of a UUID's text is its version digit, and 4 marks a random one.
  EXPECT_EQ(section[target.string().size() + 1 + 14], '4');
  // Each call draws a new name, so a caller has to keep the path it got. The side file and notes
  // names below are only a suffix on the path given.
  EXPECT_NE(sectionPathFor(target), sectionPathFor(target));
  EXPECT_EQ(sectionSideFilePathFor(section).string(), section + "_header");
  EXPECT_EQ(notesPathFor(target).string(), "/data/m/run.tesmar_notes");
}

TEST(TesmarFormatTest, HeaderPartOffsetIsBigEndian) {
  const auto bytes = uint64BigEndian(0x0102030405060708ull);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(readUint64BigEndian(bytes), 0x0102030405060708ull);
}

TEST(MeasurementIoMagicianFailureTest, TextAndAutoRecovery) {
  EXPECT_EQ(toString(MeasurementIoMagicianFailure::emptyFile), "MeasurementIoMagicianFailure.emptyFile");
  // Walks the enum through its list of names, which needs the values to run from 0 without gaps. A
  // kind added later is expected to be unrecoverable unless it is named here.
  for (std::size_t i = 0; i < EnumNames<MeasurementIoMagicianFailure>::names.size(); ++i) {
    const auto failure = static_cast<MeasurementIoMagicianFailure>(i);
    const bool recoverable = failure == MeasurementIoMagicianFailure::chunkSizeAndFrameCountDesync ||
                             failure == MeasurementIoMagicianFailure::chunkStartEndFrameNumberOutOfSync;
    EXPECT_EQ(canBeAutoRecovered(failure), recoverable) << toString(failure);
  }
}

}  // namespace
}  // namespace quantorium
