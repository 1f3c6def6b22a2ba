/*
 * Writes load files into a temporary directory, converts them with OmbrilexAsciiGenerator and
 * checks the resulting text: its exact bytes, its character set, its progress reports and what
 * remains after a failure. The first two tests share one small two-frame measurement and vary only
 * its comment; the long one uses a generated fixture, and the last feeds in bytes that are no load
 * file.
 */
#include <gtest/gtest.h>

#include "force_files/ombrilex_io_magician.h"
#include "legacy_export/force_ascii.h"
#include "legacy_export_fixtures.h"
#include "load_file_fixture.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using testing::TempDir;

// Each area gets a single value, so an area's force in the text is the number passed here.
OmbrilexFrame forceFrame(std::int64_t n, double heel, double mid, double front, Option<InertialDataPoint> accel,
                         Option<InertialDataPoint> gyro) {
  return OmbrilexFrame({{OmbrilexSensorArea::heel, {heel}}, {OmbrilexSensorArea::mid, {mid}}, {OmbrilexSensorArea::front, {front}}},
                       std::move(accel), std::move(gyro), n);
}

// The file of the format's worked example: one left sensor with IMU, three areas, two frames and a
// note at 10 ms.
void writeWorkedExample(const std::filesystem::path& target, const std::string& comment = "trial A") {
  // The ASSERT at the end leaves only this helper when it fails; the calling test runs on and then
  // meets the missing or incomplete input itself.
  testing::useForceTestKey();
  testing::LoadFixtureDevice device{"S1-0042", Chirality::left, 10, 2, 100, true};
  LoadWriteInput input;
  input.mainHeader.comment = comment;
  input.mainHeader.startTimeMsSinceEpoch = 1'700'000'000'000;
  input.mainHeader.endTimeMsSinceEpoch = 1'700'000'001'000;
  auto header = testing::fixtureHeader(device);
  // The values are multiples of 1/8, exact in binary and in three decimals, so the expected text
  // does not hang on rounding.
  std::vector<OmbrilexFrame> frames = {
      forceFrame(0, 12.5, 3.25, 0, Some(InertialDataPoint(AccelerationDataPoint(std::chrono::milliseconds(0), 0.25, -1, 0.5))),
                 Some(InertialDataPoint(GyroscopeDataPoint(std::chrono::milliseconds(0), 0.125, 0, -0.5)))),
      forceFrame(1, 13, 3.5, 0.125, Some(InertialDataPoint(AccelerationDataPoint(std::chrono::milliseconds(10), 0.25, -1, 0.5))),
                 Some(InertialDataPoint(GyroscopeDataPoint(std::chrono::milliseconds(10), 0, 0, 0)))),
  };
  input.devices.push_back({PartialOmbrilexMeasurementSensorHeader::fromSensorHeader(header, 0).value(), {OmbrilexPacket{0, frames}}, 100});
  // The time matches the second frame, so the note has to appear in the row of 0.010 s and the
  // first row's note stays empty.
  input.notes = {{10, "jump"}};
  auto written = writeLoadFile(target, input, {.encryption = testing::forceTestKey()});
  ASSERT_TRUE(written.isSuccess()) << written.failure().value_or("");
}

TEST(ForceAsciiTest, TheWorkedExampleComesOutByteForByte) {
  TempDir dir;
  const auto input = dir / "run1.load";
  writeWorkedExample(input);
  OmbrilexAsciiGenerator generator(OmbrilexIoMagician::create(), AsciiConfiguration{});
  auto done = testing::runTask(generator.convertMeasurementFileToAscii(dir / "run1.txt", input));
  // The streamed message is evaluated only on failure, so failure() is not dereferenced after a
  // success.
  ASSERT_TRUE(done.isSuccess()) << done.failure()->message;
  // The fourth force column is the sum of the three areas: 12.5 + 3.25 + 0 gives 15.750, and 13 +
  // 3.5 + 0.125 gives 16.625.
  testing::writeFileBytes(dir / "expected.txt",
                          "run1.load\n"
                          "Comment trial A\n"
                          "\tS1-L::heel\tS1-L::mid\tS1-L::front\tS1-L\t\tS1-L::xAcc\tS1-L::yAcc\tS1-L::zAcc\tS1-L::xGyro\tS1-L::yGyro\t"
                          "S1-L::zGyro\t\tNotes\t\n"
                          "Time[secs]\tForce[N]\tForce[N]\tForce[N]\tForce[N]\tTime[secs]\t[g]\t[g]\t[g]\t[rad/s]\t[rad/s]\t[rad/s]\t"
                          "Time[secs]\t\n"
                          "0.000\t12.500\t3.250\t0.000\t15.750\t0.000\t0.250\t-1.000\t0.500\t0.125\t0.000\t-0.500\t0.000\t\t\n"
                          "0.010\t13.000\t3.500\t0.125\t16.625\t0.010\t0.250\t-1.000\t0.500\t0.000\t0.000\t0.000\t0.010\tjump\t\n");
  int status = 0;
  // cmp exits with 0 only for identical files; 2>&1 brings its error text, such as for a missing
  // file, into diff as well.
  const auto diff = testing::commandOutput("cmp '" + (dir / "expected.txt").string() + "' '" + (dir / "run1.txt").string() + "' 2>&1", status);
  EXPECT_EQ(status, 0) << diff << "\n" << testing::fileText(dir / "run1.txt");
}

TEST(ForceAsciiTest, CharactersAboveLatin1BecomeQuestionMarks) {
  TempDir dir;
  const auto input = dir / "euro.load";
  writeWorkedExample(input, "\xE2\x82\xAC 5 caf\xC3\xA9");  // "€ 5 café"
  OmbrilexAsciiGenerator generator(OmbrilexIoMagician::create(), AsciiConfiguration{});
  ASSERT_TRUE(testing::runTask(generator.convertMeasurementFileToAscii(dir / "euro.txt", input)).isSuccess());
  const auto text = testing::fileText(dir / "euro.txt");
  // The search skips the first line, which holds the file name. The three UTF-8 bytes of the euro
  // sign become one question mark and the two of é become the single byte E9, which makes 17 bytes
  // with the line feed.
  EXPECT_EQ(text.substr(text.find('\n') + 1, 17), "Comment ? 5 caf\xE9\n");
  // U+00FF is the last Latin-1 character and is kept; U+0100 is the first one beyond and is
  // replaced.
  EXPECT_EQ(latin1WithQuestionMarks("a\xC3\xBF\xC4\x80"), "a\xFF?");
}

TEST(ForceAsciiTest, LongMeasurementsGoInChunksWithTheirProgress) {
  TempDir dir;
  const auto input = dir / "long.load";
  testing::writeFixture(input, {{"S1-0042", Chirality::left, 10, 250'000, 50'000, false}});
  OmbrilexAsciiGenerator generator(OmbrilexIoMagician::create(), AsciiConfiguration{});
  std::vector<double> progress;
  auto done = testing::runTask(
      generator.convertMeasurementFileToAscii(dir / "long.txt", input, [&progress](double p) { progress.push_back(p); }));
  ASSERT_TRUE(done.isSuccess()) << done.failure()->message;
  // 48 and 96 are the percentages of 120,000 and 240,000 out of 250,000 frames; no report of 100
  // follows for the remaining 10,000.
  EXPECT_EQ(progress, (std::vector<double>{0, 0, 48, 96}));
  // Four lines before the rows, one row per frame; the last row is frame 249999.
  const auto text = testing::fileText(dir / "long.txt");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + 250'000);
  // Frame 249999 at 10 ms per frame begins at 2499.990 s, and its areas 249999, 0 and 249999 add
  // up to 499998. The leading line feed ties the time to the start of a row.
  EXPECT_NE(text.find("\n2499.990\t249999.000\t0.000\t249999.000\t499998.000\t"), std::string::npos);
}

TEST(ForceAsciiTest, AnUnreadableInputLeavesNoTextBehind) {
  TempDir dir;
  testing::writeFileBytes(dir / "broken.load", "not a load file");
  OmbrilexAsciiGenerator generator(OmbrilexIoMagician::create(), AsciiConfiguration{});
  auto done = testing::runTask(generator.convertMeasurementFileToAscii(dir / "broken.txt", dir / "broken.load"));
  ASSERT_TRUE(done.isFailure());
  EXPECT_EQ(done.failure()->kind, LegacyExportFailureKind::unreadableMeasurement);
  // The directory holds just the input, so neither the target nor a temporary file beside it
  // remains.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"broken.load"});
}

}  // namespace
}  // namespace quantorium
