/*
 * Checks the text summary of a pressure recording that is put into the AI prompt. Small helpers
 * build a sensor row, frames with chosen times and numbers, and a measurement in memory, so most
 * tests need no file. The tests then cover the exact lines, the choice between recorded time,
 * estimated time and sample index, the sharing of timeline rows among sensors, and recordings
 * without usable frames. The last test goes through a real file and the asynchronous reader. Table
 * rows are recognised by their ten commas, so a new column means changing those counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "ai_account/tesmar_ai_summary.h"
#include "domain/tesmar_configuration.h"
#include "temp_dir.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"

namespace quantorium {
namespace {

// 1 x `cells` squares of 10 mm, each calibrated linearly (0 counts 0 kPa, 1000 counts 1000 kPa)
// unless listed as uncalibrated; cut-off 5 kPa.
TesmarConfiguration summaryConfiguration(const std::string& side, int cells = 2, std::vector<int> uncalibrated = {}) {
  std::vector<TesmarSensorCell> geometryCells;
  std::vector<AdjustmentCell> calibration;
  for (int n = 0; n < cells; ++n) {
    // Cell n covers x from n x 10 to n x 10 + 10 mm and y from 0 to 10 mm, an area of 100 mm² that
    // the force and contact figures build on.
    const double x = n * 10.0;
    geometryCells.emplace_back("0", n + 1, std::vector<Point3>{{x, 0, 0}, {x + 10, 0, 0}, {x + 10, 10, 0}, {x, 10, 0}}, n,
                               TesmarSensorCellStatus::ok);
    // An uncalibrated cell is left out of the adjustment table only. It stays in the geometry and
    // in the scanning mask, so it still counts as an active cell.
    if (std::find(uncalibrated.begin(), uncalibrated.end(), n) == uncalibrated.end()) {
      calibration.emplace_back(n, std::vector<TesmarAdjustmentLevel>{{0.0, 0}, {1000.0, 1000}}, 0);
    }
  }
  std::vector<std::vector<bool>> scanned(1, std::vector<bool>(static_cast<std::size_t>(cells), true));
  TesmarSensorGeometry geometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::custom2d, "ROW", "1.0"), side,
                                ElectricalInformation({1, cells}, TesmarScanningMask(scanned)), std::move(geometryCells));
  return TesmarConfiguration(TesmarHardwareIdentifiers("system", "T-" + side, "hw", "fw", "plug", "plug hw", "plug fw"),
                             TesmarSettings{0, 0, 0}, CellGroupPalettes{}, AdjustmentTable(std::move(calibration)),
                             std::move(geometry), 5.0, 1.0);
}

// One sensor stream before it becomes part of a measurement. The period is the configured sample
// interval of 10 ms, which the estimated clock multiplies with the frame numbers; it does not have
// to agree with the times of the frames.
struct SensorFrames {
  TesmarConfiguration configuration;
  std::vector<TesmarFrame> frames;
  std::chrono::microseconds period = std::chrono::microseconds(10'000);
};

TesmarMeasurement measurementOf(std::vector<SensorFrames> sensors) {
  TesmarMeasurement::SensorData data;
  for (auto& sensor : sensors) {
    // The count has to be taken before the frames are moved into the measurement. The sensors come
    // in by value, so moving from them leaves the caller's frames untouched.
    const auto count = static_cast<std::int64_t>(sensor.frames.size());
    data.emplace_back(TesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(sensor.configuration), {}, sensor.period,
                                                    count, std::nullopt),
                      std::move(sensor.frames));
  }
  return TesmarMeasurement("ai", TesmarMeasurementMainHeader::atRecordingStop(DateTime::local(0), DateTime::local(1)),
                           TesmarMeasurementAnalysisInfo::empty(), Transformation::identity(), std::move(data),
                           TesmarMetadata());
}

// Times are offsets from a fixed moment, so a test can also pass a negative one to make the clock
// run backwards. The frame number is given separately, because the two may disagree.
TesmarFrame frameAt(std::int64_t micros, std::vector<std::int16_t> raw, std::int64_t number) {
  return TesmarFrame(DateTime::local(1'700'000'000'000'000 + micros), TesmarFrame::RawValues(raw.begin(), raw.end()), number);
}

// Blank lines are kept, so the indexes used below match the summary's layout, and a final newline
// adds no extra line.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(TesmarAiSummaryTest, TheRecordedClockTextWithItsTimelineRows) {
  // Sensor 1: three frames 0.5 s apart; the middle frame presses both cells (force and COP).
  // Sensor 2 has no frames.
  const auto summary = summarizeTesmarForAi(measurementOf({
      {summaryConfiguration("left"),
       {frameAt(0, {0, 0}, 0), frameAt(500'000, {20, 60}, 1), frameAt(1'000'000, {5, 4}, 2)}},
      {summaryConfiguration("middle"), {}},
  }));
  ASSERT_TRUE(summary);
  // The sensor without frames adds nothing to the count or the span; it is only mentioned in its
  // own line further down.
  EXPECT_EQ(summary->observedFrames, 3);
  EXPECT_DOUBLE_EQ(summary->spanSeconds, 1.0);
  EXPECT_TRUE(summary->hasTime);
  EXPECT_FALSE(summary->estimatedTime);
  const auto lines = linesOf(summary->text);
  // Ends the test before a line is read by index that a shorter text would not have.
  ASSERT_GE(lines.size(), 12u) << summary->text;
  EXPECT_EQ(lines[0], "TESMAR full-recording summary (3 observed frames).");
  EXPECT_EQ(lines[1], "Recorded time relative to the earliest observed sample. Observed span: 1.000000 s.");
  EXPECT_EQ(lines[3], "1 configured sensor streams had no frames.");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "Sensor 1 (left): 3 observed frames, 3 usable, range 0.000000 to 1.000000 s.");
  EXPECT_EQ(lines[6], "Configured pressure cutoff 5.000 kPa, resolution 1.000 kPa.");
  EXPECT_EQ(lines[7], "Maximum adjusted pressure across usable frames: 60.000 kPa at 0.500000 s.");
  // 20 + 60 kPa on 100 mm² each; the last frame's 5 kPa equals the cut-off and stays, 4 is zeroed.
  EXPECT_EQ(lines[8].rfind("Maximum force ", 0), 0u) << lines[8];
  // Two of three frames have contact: the one with 20 and 60 kPa and the last one, where 5 kPa
  // just reaches the cut-off. For the force only the start of the line is compared.
  EXPECT_NE(lines[8].find(" mm\u00b2, 2/3 usable frames with contact."), std::string::npos) << lines[8];
  EXPECT_EQ(lines[9],
            "first_s,last_s,observed,usable,peak_kPa,mean_force_N,max_force_N,contact_frames,max_contact_mm2,"
            "weighted_COP_x_mm,weighted_COP_y_mm");
  // Three frames, three bins: one row each; the untouched first frame has no contact and no COP.
  ASSERT_EQ(lines.size(), 13u) << summary->text;
  // Eleven columns give ten commas. The last two fields are empty instead of zero, because without
  // pressure there is no centre, and 0 would read as a real position.
  EXPECT_EQ(lines[10], "0.000000,0.000000,1,1,0.000,0.000,0.000,0,0.000,,");
  EXPECT_EQ(lines[11].rfind("0.500000,0.500000,1,1,60.000,", 0), 0u) << lines[11];
  EXPECT_EQ(lines[12].rfind("1.000000,1.000000,1,1,5.000,", 0), 0u) << lines[12];
}

TEST(TesmarAiSummaryTest, TheClockFollowsTheFramesTimesAndNumbers) {
  const auto config = summaryConfiguration("right");
  struct Case {
    const char* name;
    std::vector<TesmarFrame> frames;
    const char* secondLine;
    std::optional<const char*> skipLine;
  };
  // Recorded times are used if they do not run backwards, next the frame numbers if they rise, and
  // otherwise the plain index. In the first case the numbers 5 to 9 span 4 intervals of 10 ms,
  // hence 0.040000 s. In the second the number 5 occurs twice, so the numbers are no help either.
  // A single frame keeps its recorded time with a span of zero.
  const std::vector<Case> cases = {
      // Times go back once, numbers skip 7 and 8: estimated from the numbers.
      {"nominal",
       {frameAt(0, {10, 10}, 5), frameAt(-5, {10, 10}, 6), frameAt(30'000, {10, 10}, 9)},
       "Estimated time from frame numbers and configured sample intervals. Estimated span: 0.040000 s. Treat "
       "comparisons of event timing across sensors as approximate.",
       "Sensor frame numbers skip 2 values."},
      {"sample index",
       {frameAt(0, {10, 10}, 5), frameAt(-5, {10, 10}, 5), frameAt(30'000, {10, 10}, 6)},
       "Reliable timing unavailable. Rows use each sensor\u2019s observed sample index. Do not infer cadence or compare "
       "sensor event timing.",
       std::nullopt},
      {"one frame", {frameAt(0, {10, 10}, 3)}, "Recorded time relative to the earliest observed sample. Observed span: 0.000000 s.",
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto summary = summarizeTesmarForAi(measurementOf({{config, c.frames}}));
    ASSERT_TRUE(summary) << c.name;
    const auto lines = linesOf(summary->text);
    EXPECT_EQ(lines[1], c.secondLine) << c.name;
    // The skip line is checked both ways: it must appear with the right count, and it must be
    // missing where no number was skipped.
    const bool skips = summary->text.find("Sensor frame numbers skip") != std::string::npos;
    EXPECT_EQ(skips, c.skipLine.has_value()) << c.name;
    if (c.skipLine) EXPECT_NE(summary->text.find(*c.skipLine), std::string::npos) << c.name;
  }
  const auto indexed = summarizeTesmarForAi(
      measurementOf({{config, {frameAt(0, {10, 10}, 5), frameAt(-5, {10, 10}, 5), frameAt(30'000, {10, 10}, 6)}}}));
  // Without a clock the span is zero and the columns are named after sample indexes, so three
  // frames give a range of 0 to 2.
  EXPECT_FALSE(indexed->hasTime);
  EXPECT_EQ(indexed->spanSeconds, 0.0);
  EXPECT_NE(indexed->text.find("range 0 to 2 sample index."), std::string::npos) << indexed->text;
  EXPECT_NE(indexed->text.find("first_sample_index,last_sample_index,"), std::string::npos);
}

TEST(TesmarAiSummaryTest, BinsShareTheBudgetAndUncalibratedOrUnusableSensorsAreReported) {
  // Three sensors of 300 frames: 85 bins each.
  std::vector<SensorFrames> three;
  for (const char* side : {"left", "right", "other"}) {
    SensorFrames sensor{summaryConfiguration(side), {}};
    for (int n = 0; n < 300; ++n) sensor.frames.push_back(frameAt(n * 10'000, {10, 10}, n));
    three.push_back(std::move(sensor));
  }
  const auto binned = summarizeTesmarForAi(measurementOf(three));
  ASSERT_TRUE(binned);
  std::size_t rows = 0;
  // A line with ten commas is a table header or a data row. Counting commas avoids depending on
  // the values.
  for (const auto& line : linesOf(binned->text)) rows += std::count(line.begin(), line.end(), ',') == 10 ? 1 : 0;
  // 3 x 85 is 255 and, further down, 2 x 128 is 256, so the number of bins per sensor falls as
  // sensors are added while the total stays about the same.
  EXPECT_EQ(rows, 3u * (85 + 1));  // the header and 85 rows per sensor
  // The side "other" is neither left nor right, so the heading must say that it is unspecified.
  EXPECT_NE(binned->text.find("Sensor 3 (side unspecified)"), std::string::npos);

  // Two sensors of 10 and 1,000 frames over the same 9.99 s: 128 bins each, the short one fills 10.
  SensorFrames shortOne{summaryConfiguration("left"), {}}, longOne{summaryConfiguration("right"), {}};
  // Nine steps of 1.11 s and 999 steps of 10 ms both give 9.99 s. A bin is then about 0.078 s
  // wide, so each of the ten frames falls into a bin of its own, and the bins without frames
  // produce no rows.
  for (int n = 0; n < 10; ++n) shortOne.frames.push_back(frameAt(n * 1'110'000, {10, 10}, n));
  for (int n = 0; n < 1000; ++n) longOne.frames.push_back(frameAt(n * 10'000, {10, 10}, n));
  const auto two = summarizeTesmarForAi(measurementOf({shortOne, longOne}));
  ASSERT_TRUE(two);
  const auto lines = linesOf(two->text);
  // The heading of the second sensor splits the text, so the rows can be counted per sensor.
  const auto second = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Sensor 2", 0) == 0; });
  const auto rowsIn = [](auto from, auto to) {
    return std::count_if(from, to, [](const std::string& l) { return std::count(l.begin(), l.end(), ',') == 10; });
  };
  EXPECT_EQ(rowsIn(lines.begin(), second), 1 + 10);
  EXPECT_EQ(rowsIn(second, lines.end()), 1 + 128);

  // An uncalibrated active cell: the count, pressure lines, no force line.
  const auto partly = summarizeTesmarForAi(
      measurementOf({{summaryConfiguration("left", 2, {1}), {frameAt(0, {30, 40}, 0), frameAt(10'000, {10, 10}, 1)}}}));
  ASSERT_TRUE(partly);
  // The second cell has the higher raw value, 40, but no calibration, so the peak must be the 30
  // kPa of the first cell. The force line is dropped altogether, since a sum without that cell
  // would be too low.
  EXPECT_NE(partly->text.find("1 active cells lacked calibration and were excluded from the pressure statistics."),
            std::string::npos);
  EXPECT_NE(partly->text.find("Maximum adjusted pressure across usable frames: 30.000 kPa at 0.000000 s."),
            std::string::npos)
      << partly->text;
  EXPECT_EQ(partly->text.find("Maximum force"), std::string::npos);

  // Frames too short for the calibrated cells count as observed, never usable: no summary at all.
  EXPECT_FALSE(summarizeTesmarForAi(measurementOf({{summaryConfiguration("left"), {frameAt(0, {10}, 0)}}})));
  EXPECT_FALSE(summarizeTesmarForAi(measurementOf({{summaryConfiguration("left"), {}}})));
}

TEST(TesmarAiSummaryTest, AFileIsReadAndSummarisedAndAnUnreadableOneGivesNothing) {
  testing::TempDir dir;
  const auto path = dir.path() / "walk.tesmar";
  // Raw values rise from 10 to 10 + 19 = 29 over the 20 frames, and the calibration maps counts to
  // kPa one to one, which gives the 29.000 kPa expected below.
  auto written = testing::runTask(testing::writeRecordedMeasurement(
      path, {{summaryConfiguration("left"), 20, [](std::int64_t n, int) { return static_cast<std::int16_t>(10 + n); }}}));
  ASSERT_TRUE(written.isSuccess());
  const auto summary = testing::runTask(prepareTesmarForAi(path));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->observedFrames, 20);
  EXPECT_NE(summary->text.find("Maximum adjusted pressure across usable frames: 29.000 kPa"), std::string::npos)
      << summary->text;
  // A file that is not there yields an empty result in the same way, so a caller has a single case
  // to handle.
  EXPECT_FALSE(testing::runTask(prepareTesmarForAi(dir.path() / "missing.tesmar")));
}

}  // namespace
}  // namespace quantorium
