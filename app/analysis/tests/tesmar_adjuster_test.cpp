#include "analysis/tesmar_adjuster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "foundation/named_loggers.h"
#include "log_capture.h"

namespace quantorium {
namespace {

using testing::LogCapture;

constexpr auto kNaN = std::numeric_limits<double>::quiet_NaN();

TesmarSensorCell cell(int id, TesmarSensorCellStatus status = TesmarSensorCellStatus::ok) {
  return TesmarSensorCell("0", id, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, id, status);
}

TesmarSensorGeometry geometryOf(std::vector<TesmarSensorCell> cells) {
  return TesmarSensorGeometry(TesmarSensorGeometryIdentifiers(), "left", ElectricalInformation(), std::move(cells));
}

TesmarConfiguration configurationOf(std::vector<TesmarSensorCell> cells, std::vector<AdjustmentCell> table,
                                    double cutOff = 0, double resolution = 0) {
  return TesmarConfiguration()
      .withSensorGeometry(geometryOf(std::move(cells)))
      .withAdjustmentTable(AdjustmentTable(std::move(table)))
      .withPressureCutOffkPa(cutOff)
      .withPressureResolutionkPa(resolution);
}

TesmarFrame frameOf(std::vector<std::int16_t> values, std::int64_t number = 1) {
  return TesmarFrame(DateTime::utc(1'000'000), std::move(values), number);
}

// 100 kPa at a reading of 10000 over a zero reading of 0: the reading / 100 in kPa.
AdjustmentCell linear(int id) { return AdjustmentCell(id, {{100, 10000}}, 0); }

TEST(TesmarAdjusterTest, OneCalibratedCellThroughLevelsZeroReadingResolutionAndCutOff) {
  struct Case {
    const char* what;
    std::vector<TesmarAdjustmentLevel> levels;
    int zeroReading;
    double resolution;
    double cutOff;
    std::int16_t raw;
    double kPa;
  };
  const std::vector<TesmarAdjustmentLevel> twoLevels = {{10, 200}, {20, 300}};
  const std::vector<Case> cases = {
      {"between two levels", twoLevels, 100, 0, 0, 250, 15.0},
      {"on a level", twoLevels, 100, 0, 0, 300, 20.0},
      {"at the zero reading", twoLevels, 100, 0, 0, 100, 0.0},
      {"below the zero reading", twoLevels, 100, 0, 0, 60, 0.0},
      {"above the top level, extrapolated", twoLevels, 100, 0, 0, 400, 30.0},
      {"raw 0 of a calibrated cell", twoLevels, 100, 0, 0, 0, 0.0},
      {"negative raw of a calibrated cell", twoLevels, 100, 0, 0, -5, 0.0},
      {"resolution rounds 12.74 down", {{100, 10000}}, 0, 0.5, 0, 1274, 12.5},
      {"resolution rounds 12.75 half away from zero", {{100, 10000}}, 0, 0.5, 0, 1275, 13.0},
      {"no rounding with resolution 0", {{100, 10000}}, 0, 0, 0, 1274, 12.74},
      {"below the cut-off", {{100, 10000}}, 0, 0, 2.0, 199, 0.0},
      {"at the cut-off", {{100, 10000}}, 0, 0, 2.0, 200, 2.0},
      {"rounded up onto the cut-off", {{100, 10000}}, 0, 0.5, 2.0, 180, 2.0},
      {"a NaN cut-off keeps the value", {{100, 10000}}, 0, 0, kNaN, 150, 1.5},
  };
  for (const auto& c : cases) {
    const auto configuration =
        configurationOf({cell(0)}, {AdjustmentCell(0, c.levels, c.zeroReading)}, c.cutOff, c.resolution);
    TesmarAdjuster adjuster;
    const auto adjusted = adjuster.adjustSingleFrame(frameOf({c.raw}), configuration);
    ASSERT_EQ(adjusted.pressures().size(), 1u) << c.what;
    EXPECT_NEAR(adjusted.pressures()[0], c.kPa, 1e-12) << c.what;
  }
}

TEST(TesmarAdjusterTest, FrameOfManyCellsKeepsIndicesAndPassesUncalibratedValues) {
  // Cells 0..3 active (3 without calibration), 4 inactive though calibrated, 5 named by nobody.
  const auto configuration = configurationOf(
      {cell(0), cell(1), cell(2), cell(3), cell(4, TesmarSensorCellStatus::inactive)},
      {linear(0), linear(1), AdjustmentCell(2, {{100, 1000}}, 0), AdjustmentCell(2, {{100, 10000}}, 0), linear(4)});
  TesmarAdjuster adjuster;
  const auto frame = frameOf({500, 0, 500, -5, 800, 900}, 42);
  const auto adjusted = adjuster.adjustSingleFrame(frame, configuration);

  const std::vector<double> expected = {5.0, 0.0, 50.0, -5.0, 0.0, 0.0};  // cell 2: the first entry wins
  ASSERT_EQ(adjusted.pressures().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(adjusted.pressures()[i], expected[i]) << i;
  EXPECT_EQ(adjusted.frameNumber(), 42);
  EXPECT_EQ(adjusted.dateTime(), frame.dateTime());
  EXPECT_EQ(std::vector<std::int16_t>(adjusted.rawData().begin(), adjusted.rawData().end()),
            std::vector<std::int16_t>(frame.rawData().begin(), frame.rawData().end()));
}

TEST(TesmarAdjusterTest, EmptyTablePassesEveryActiveCellsRawValue) {
  const auto configuration = configurationOf({cell(0), cell(1)}, {});
  TesmarAdjuster adjuster;
  const auto adjusted = adjuster.adjustSingleFrame(frameOf({-3, 700}), configuration);
  EXPECT_DOUBLE_EQ(adjusted.pressures()[0], -3.0);
  EXPECT_DOUBLE_EQ(adjusted.pressures()[1], 700.0);
}

TEST(TesmarAdjusterTest, CellBeyondTheFrameIsWarnedOnceAndTheRestIsAdjusted) {
  LogCapture log(syncLog());
  const auto configuration = configurationOf({cell(0), cell(2), cell(-1)}, {linear(0), linear(2)});
  TesmarAdjuster adjuster;
  for (int i = 0; i < 3; ++i) {
    const auto adjusted = adjuster.adjustSingleFrame(frameOf({1000, 2000}), configuration);
    EXPECT_DOUBLE_EQ(adjusted.pressures()[0], 10.0);
    EXPECT_DOUBLE_EQ(adjusted.pressures()[1], 0.0);
  }
  EXPECT_EQ(log.count("Cell ID 2 is out of bounds for frame data."), 1);
  EXPECT_EQ(log.count("Cell ID -1 is out of bounds for frame data."), 1);
}

TEST(TesmarAdjusterTest, AnotherConfigurationIsNeverAnsweredFromTheIndexOfThePreviousOne) {
  const auto first = configurationOf({cell(0)}, {linear(0)});
  const auto recalibrated = first.withAdjustmentTable(AdjustmentTable({AdjustmentCell(0, {{100, 1000}}, 0)}));
  const auto coarser = first.withPressureResolutionkPa(4);
  TesmarAdjuster adjuster;
  const auto frame = frameOf({500});
  for (int round = 0; round < 2; ++round) {
    EXPECT_DOUBLE_EQ(adjuster.adjustSingleFrame(frame, first).pressures()[0], 5.0);
    EXPECT_DOUBLE_EQ(adjuster.adjustSingleFrame(frame, recalibrated).pressures()[0], 50.0);
    EXPECT_DOUBLE_EQ(adjuster.adjustSingleFrame(frame, coarser).pressures()[0], 4.0);
  }
  // More configurations than the cache holds still adjust correctly.
  for (int i = 1; i <= 20; ++i) {
    const auto table = AdjustmentTable({AdjustmentCell(0, {{double(i), 500}}, 0)});
    EXPECT_DOUBLE_EQ(adjuster.adjustSingleFrame(frame, first.withAdjustmentTable(table)).pressures()[0], i);
  }
  std::vector<double> out;
  adjuster.adjustInto(frameOf({500, 1}), first, out);
  EXPECT_EQ(out, (std::vector<double>{5.0, 0.0}));
}

TEST(TesmarAdjusterTest, StreamAdjustsInOrderLogsEveryFiveHundredthFrameAndEndsWithItsInput) {
  LogCapture log(syncLog());
  StreamController<TesmarFrame> input;
  TesmarAdjuster adjuster;
  auto output = adjuster.adjustMeasurementStream(configurationOf({cell(0)}, {linear(0)}), input.stream());
  std::vector<std::pair<std::int64_t, double>> seen;
  bool done = false;
  auto listening = output.listen(
      [&](const AdjustedTesmarFrame& f) {
        seen.emplace_back(f.frameNumber(), f.pressures().empty() ? -1.0 : f.pressures()[0]);
      },
      [&] { done = true; });
  for (std::int64_t number : {0, 250, 500, 1000, -500}) input.add(frameOf({static_cast<std::int16_t>(100 + number)}, number));
  input.add(frameOf({}, 1500));  // no values: no debug lines

  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[1], std::make_pair(std::int64_t{250}, 3.5));
  EXPECT_EQ(seen[3].first, 1000);
  EXPECT_EQ(log.count("Frame cells length is: 1"), 4);  // 0, 500, 1000, -500
  EXPECT_EQ(log.count("First adjusted cell value is: "), 4);
  EXPECT_TRUE(log.contains("First adjusted cell value is: 6.0"));
  input.close();
  EXPECT_TRUE(done);
}

TEST(TesmarAdjusterTest, CancelledStreamsGetNoFurtherFramesAndAreReleased) {
  StreamController<TesmarFrame> first;
  StreamController<TesmarFrame> second;
  TesmarAdjuster adjuster;
  const auto configuration = configurationOf({cell(0)}, {linear(0)});
  int frames = 0;
  int ended = 0;
  auto a = adjuster.adjustMeasurementStream(configuration, first.stream())
               .listen([&](const auto&) { ++frames; }, [&] { ++ended; });
  auto b = adjuster.adjustMeasurementStream(configuration, second.stream())
               .listen([&](const auto&) { ++frames; }, [&] { ++ended; });
  first.add(frameOf({1}));
  second.add(frameOf({1}));
  EXPECT_EQ(frames, 2);

  adjuster.cancelSubscriptions();
  EXPECT_EQ(ended, 2);
  EXPECT_FALSE(first.hasListener());
  EXPECT_FALSE(second.hasListener());
  first.add(frameOf({1}));
  second.add(frameOf({1}));
  EXPECT_EQ(frames, 2);
  adjuster.cancelSubscriptions();  // nothing left to cancel
  EXPECT_EQ(ended, 2);

  // A stream taken after the cancellation works on its own.
  StreamController<TesmarFrame> third;
  auto c = adjuster.adjustMeasurementStream(configuration, third.stream()).listen([&](const auto&) { ++frames; });
  third.add(frameOf({1}));
  EXPECT_EQ(frames, 3);
}

}  // namespace
}  // namespace quantorium
