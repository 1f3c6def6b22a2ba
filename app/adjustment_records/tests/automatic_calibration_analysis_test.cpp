/*
 * Pins the numbers an automatic calibration report is made of, from single statistics up to a
 * whole cycle. Frames of raw values and pressures are reduced to one row per level;
 * analyzeAutomaticCalibrationRows then adds verdicts and hysteresis, while histograms and cell
 * maps are built from the frames and the geometry. A cell's number is its index into a frame's
 * vectors, so several tests use cells that lie past the end of a frame. The accumulator does the
 * same work while frames arrive, through beginLevel, addFrame and endLevel for a level and report
 * at the end, and is held against the batch functions.
 */
#include "adjustment_records/automatic_calibration_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace quantorium {
namespace {

// A 10 x 10 mm square cell (100 mm²) at column x.
TesmarSensorCell squareCell(int number, double x, TesmarSensorCellStatus status = TesmarSensorCellStatus::ok) {
  // At this size 1 kPa on one cell is 0.1 N and a cell covers 1 cm², which keeps the expected
  // forces and areas easy to work out by hand.
  return TesmarSensorCell("", number, {{x, 0, 0}, {x + 10, 0, 0}, {x + 10, 10, 0}, {x, 10, 0}}, number, status);
}

TesmarSensorGeometry geometryOf(std::vector<TesmarSensorCell> cells) {
  return TesmarSensorGeometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::regular, "analysis", "1"), "",
                              ElectricalInformation(), std::move(cells));
}

// Raw values and pressures are separate vectors and may differ in length; the tests for short
// frames depend on that.
AdjustedTesmarFrame frameOf(std::vector<std::int16_t> raw, std::vector<double> pressures, std::int64_t number = 1) {
  return AdjustedTesmarFrame(TesmarFrame(DateTime::local(0), std::move(raw), number), std::move(pressures));
}

AutomaticCalibrationReportRow rowWith(const char* direction, double target, double reference, double minimum,
                                      double maximum, double average, double variation, double force) {
  AutomaticCalibrationReportRow row;
  row.directionLabel = direction;
  row.targetPressureKpa = target;
  row.manometerAverageKpa = reference;
  row.minimumKpa = minimum;
  row.maximumKpa = maximum;
  row.averageKpa = average;
  // Derived from the average and the reference rather than passed in, so a case cannot contradict
  // itself. Fields not set here, such as the hysteresis and the result, keep their defaults.
  row.errorPercent = relativePercentDifference(average, reference);
  row.variationPercent = variation;
  row.averageForceN = force;
  return row;
}

TEST(AutomaticCalibrationStatisticsTest, MeansPopulationDeviationAndRelativeDifference) {
  EXPECT_EQ(averageOf({}), 0);
  EXPECT_DOUBLE_EQ(averageOf({1, 2, 6}), 3);
  EXPECT_EQ(populationStandardDeviation({5}, 5), 0);
  // Divisor n, around the mean handed in (not recomputed).
  EXPECT_DOUBLE_EQ(populationStandardDeviation({2, 4, 4, 4, 5, 5, 7, 9}, 5), 2);
  // Around 0 instead of the true mean 2, the squares are 1 and 9, and their mean is 5. A
  // recomputed mean would give a deviation of 1.
  EXPECT_DOUBLE_EQ(populationStandardDeviation({1, 3}, 0), std::sqrt(5.0));
  EXPECT_DOUBLE_EQ(relativePercentDifference(90, 100), -10);
  EXPECT_EQ(relativePercentDifference(5, 0), 0);
  // A reference this close to zero is treated like 0: the result is 0 rather than a percentage in
  // the hundreds of millions.
  EXPECT_EQ(relativePercentDifference(5, 5e-7), 0);
}

TEST(AutomaticCalibrationRowTest, StatisticsOverFramesActiveCellsAndPeaks) {
  // Cell 2 is inactive: its raw value stays out of the AD samples; its pressure still counts in force.
  const auto geometry = geometryOf({squareCell(0, 0), squareCell(1, 10), squareCell(2, 20, TesmarSensorCellStatus::inactive)});
  const std::vector<AdjustedTesmarFrame> frames = {frameOf({100, 200, 999}, {10, 20, 5}),
                                                   frameOf({300, 400, 999}, {30, 40, 5})};
  const auto row = buildAutomaticCalibrationRow("Up", frames, geometry, 25, 0.3, 30);
  EXPECT_EQ(row.directionLabel, "Up");
  EXPECT_EQ(row.targetPressureKpa, 30);
  EXPECT_EQ(row.manometerAverageKpa, 25);
  EXPECT_EQ(row.manometerStdDevKpa, 0.3);
  EXPECT_EQ(row.frameCount, 2);
  // The samples are 100, 200, 300 and 400. Their squared distances from 250 add up to 50000, and
  // divided by 4 that is 12500. The two values of 999 would show at once if the inactive cell were
  // counted.
  EXPECT_DOUBLE_EQ(row.averageAd, 250);
  EXPECT_DOUBLE_EQ(row.stdDevAd, std::sqrt(12500.0));
  // The kPa statistics run over the peak of each frame, here 20 and 40, not over single cells.
  // That is why the minimum is 20 although an active cell reads 10, and why the mean is 30 and the
  // deviation 10. The error is 5 kPa on the reference of 25, and the variation is the deviation
  // over the mean, 10 / 30.
  EXPECT_DOUBLE_EQ(row.minimumKpa, 20);
  EXPECT_DOUBLE_EQ(row.maximumKpa, 40);
  EXPECT_DOUBLE_EQ(row.averageKpa, 30);
  EXPECT_DOUBLE_EQ(row.stdDevKpa, 10);
  EXPECT_DOUBLE_EQ(row.errorPercent, 20);
  EXPECT_DOUBLE_EQ(row.variationPercent, 100.0 / 3);
  // The pressures of a frame add up to 35 and 75 kPa, which gives 3.5 N and 7.5 N, so 5.5 N on
  // average. The inactive cell counts in this force and also in the area of 3 cm².
  EXPECT_DOUBLE_EQ(row.averageForceN, ((10 + 20 + 5) + (30 + 40 + 5)) * 100 / 1000.0 / 2);
  EXPECT_DOUBLE_EQ(row.averageAreaCm2, 3);
  EXPECT_FALSE(row.hysteresisPercent);
  // The average is 20 % off and the row still says Ok, because building a row passes no verdict;
  // that is left to analyzeAutomaticCalibrationRows.
  EXPECT_EQ(row.result, "Ok");

  const auto single = buildAutomaticCalibrationRow("Up", {frames[0]}, geometry, 20, 0, 20);
  EXPECT_EQ(single.stdDevKpa, 0);
  EXPECT_EQ(single.variationPercent, 0);

  const auto none = buildAutomaticCalibrationRow("Up", {}, geometry, 20, 0, 20);
  // With no frames the average stays 0, which is -100 % against the reference of 20. The other
  // statistics are 0 and there is no division by the frame count.
  EXPECT_EQ(none, (AutomaticCalibrationReportRow{"Up", 20, 20, 0, 0, 0, 0, 0, 0, 0, 0, -100, 0, 0, 0}));
}

TEST(AutomaticCalibrationRowTest, VerdictsOfOneCycle) {
  struct Case {
    const char* what;
    AutomaticCalibrationReportRow row;
    const char* result;
  };
  // Minimum and maximum are flagged when they are off by more than 0.5 kPa and more than 10 %: 1.6
  // against 2 is 20 % off but only 0.4 kPa, so it passes, while 15 against 20 fails on both. The
  // average has the tighter 5 % limit, so 106 against 100 is an average error but no maximum
  // error. Without a usable reference these checks are skipped and only the variation can fail.
  const std::vector<Case> cases = {
      {"no frames against 20 kPa", rowWith("Up", 20, 20, 0, 0, 0, 0, 0), "Err:Average Err:Minimum Err:Maximum"},
      {"reference below 1e-6", rowWith("Up", 0, 5e-7, 0, 90, 40, 0, 1), "Ok"},
      {"reference of exactly 0", rowWith("Up", 0, 0, 0, 90, 40, 0, 1), "Ok"},
      {"-20 % at 2 kPa is within 0.5 kPa", rowWith("Up", 2, 2, 1.6, 2.4, 2, 0, 1), "Ok"},
      {"more than 0.5 kPa and 10 % off", rowWith("Up", 20, 20, 15, 25, 20, 0, 1), "Err:Minimum Err:Maximum"},
      {"average 5 % off is allowed", rowWith("Up", 100, 100, 100, 105, 105, 0, 1), "Ok"},
      {"average beyond 5 %", rowWith("Up", 100, 100, 100, 106, 106, 0, 1), "Err:Average"},
      {"variation beyond 5 % needs no reference", rowWith("Up", 0, 0, 0, 0, 0, 5.5, 1), "Err:Variation"},
      {"variation of exactly 5 % is allowed", rowWith("Up", 0, 0, 0, 0, 0, 5, 1), "Ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto analysed = analyzeAutomaticCalibrationRows({c.row});
    ASSERT_EQ(analysed.size(), 1u);
    EXPECT_EQ(analysed[0].result, c.result);
  }
}

TEST(AutomaticCalibrationRowTest, HysteresisAgainstTheLastUpRowOfTheSameTarget) {
  // Rows are read in order, and the latest Up row of a target is what later rows of that target
  // are compared with. The final Down row has 106 N against 100 N, which is 6 %; against the
  // replaced row of 90 N it would be about 17.8 %.
  const auto analysed = analyzeAutomaticCalibrationRows({
      rowWith("Down", 50, 50, 50, 50, 50, 0, 80),   // no Up row yet
      rowWith("Up", 50, 50, 50, 50, 50, 0, 90),     // replaced by the next Up row of 50
      rowWith("Up", 50, 50, 50, 50, 50, 0, 100),
      rowWith("Up", 100, 100, 100, 100, 100, 0, 0),  // no force to compare with
      rowWith("Down", 100, 100, 100, 100, 100, 0, 7),
      rowWith("Down", 50, 50, 50, 50, 50, 0, 106),
      rowWith("Adjustment", 50, 50, 50, 50, 50, 0, 94),
  });
  ASSERT_EQ(analysed.size(), 7u);
  EXPECT_FALSE(analysed[0].hysteresisPercent);
  EXPECT_FALSE(analysed[2].hysteresisPercent);
  EXPECT_FALSE(analysed[2].hysteresisError);
  EXPECT_FALSE(analysed[4].hysteresisPercent);
  ASSERT_TRUE(analysed[5].hysteresisPercent);
  EXPECT_NEAR(*analysed[5].hysteresisPercent, 6, 1e-12);
  EXPECT_TRUE(analysed[5].hysteresisError);
  EXPECT_EQ(analysed[5].result, "Err:Hysteresis");
  ASSERT_TRUE(analysed[6].hysteresisPercent);
  EXPECT_NEAR(*analysed[6].hysteresisPercent, -6, 1e-12);
  // The value of -6 % is reported, but the row is not flagged and its verdict stays Ok.
  EXPECT_FALSE(analysed[6].hysteresisError);
  EXPECT_EQ(analysed[6].result, "Ok");
  // Everything else is copied unchanged.
  EXPECT_EQ(analysed[5].averageForceN, 106);
  EXPECT_EQ(analysed[5].directionLabel, "Down");
}

TEST(AutomaticCalibrationHistogramTest, FixedWidthAndEvenBins) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<double> values;
    double width;
    std::vector<AutomaticCalibrationHistogramBin> bins;
  };
  // Expected result for 0.3 and 99.7 in 20 even bins: the span of 99.4 gives bins 4.97 wide, with
  // one value in the first and one in the last.
  std::vector<AutomaticCalibrationHistogramBin> even;
  for (int i = 0; i < 20; ++i) even.push_back({0.3 + i * 99.4 / 20, 0.3 + (i + 1) * 99.4 / 20, i == 0 || i == 19 ? 1 : 0});
  // The last edge is the largest value itself, not the sum, which may round to a slightly
  // different number.
  even.back().upper = 99.7;
  // With a fixed width the edges are multiples of it around the values: 1 to 4.9 at 2.5 needs 0 to
  // 5, so two bins. The span from 0 to 100 would need 40, and then the even bins take over. Where
  // the highest value lies on the outer edge, like the 5 in the NaN case, it goes into the last
  // bin instead of opening another. A span of 2e308 overflows to infinity, so it is not divided
  // and one bin takes both values.
  const std::vector<Case> cases = {
      {"no values", {}, 2.5, {}},
      {"all equal", {50, 50, 50}, 2.5, {{50, 52.5, 3}}},
      {"fixed width from the multiples around the values", {1, 2.5, 4.9}, 2.5, {{0, 2.5, 1}, {2.5, 5, 2}}},
      {"40 bins needed gives 20 even ones", {0.3, 99.7}, 2.5, even},
      {"width 0 gives even bins", {0.3, 99.7}, 0, even},
      {"width 0 and equal values give one bin", {7, 7}, 0, {{7, 7, 2}}},
      {"NaN width gives even bins", {0.3, 99.7}, std::numeric_limits<double>::quiet_NaN(), even},
      // Bounds from the finite values; NaN and -inf into the first bin, as values below it.
      {"NaN among the values", {5, kNaN, kNaN, 0}, 2.5, {{0, 2.5, 3}, {2.5, 5, 1}}},
      {"NaN and an infinity among the values", {0, kNaN, kNaN, -kInf}, 2.5, {{0, 2.5, 4}}},
      {"no finite value", {kNaN, kInf}, 2.5, {{0, 0, 2}}},
      {"a span past the largest double", {-1e308, 1e308}, 0, {{-1e308, 1e308, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bins = buildAutomaticCalibrationHistogramBins(c.values, c.width);
    // Has to be an ASSERT, since the loop below indexes both lists by the size of one.
    ASSERT_EQ(bins.size(), c.bins.size());
    for (std::size_t i = 0; i < bins.size(); ++i) {
      EXPECT_NEAR(bins[i].lower, c.bins[i].lower, 1e-9) << i;
      EXPECT_NEAR(bins[i].upper, c.bins[i].upper, 1e-9) << i;
      EXPECT_EQ(bins[i].count, c.bins[i].count) << i;
    }
  }

  // Even bins of 0..20 are 1 wide: a value on an inner edge goes up, the largest into the last bin.
  const auto edges = buildAutomaticCalibrationHistogramBins({0, 5, 20}, 0);
  ASSERT_EQ(edges.size(), 20u);
  EXPECT_EQ(edges[5].count, 1);
  EXPECT_EQ(edges[4].count, 0);
  EXPECT_EQ(edges[19].count, 1);
  EXPECT_EQ(edges[19].upper, 20);
}

TEST(AutomaticCalibrationHistogramTest, PositivePressuresOfActiveCellsInTheTopFrames) {
  const auto geometry = geometryOf({squareCell(0, 0), squareCell(1, 10, TesmarSensorCellStatus::inactive),
                                    squareCell(2, 20), squareCell(7, 30)});
  // Cell 1 is inactive, cell 7 lies beyond the frames, cell 0 carries no load in the second frame.
  const std::vector<AdjustedTesmarFrame> top = {frameOf({0, 0, 0}, {50, 80, 51}), frameOf({0, 0, 0}, {0, 80, 52})};
  // The readings left are 50, 51 and 52, which all fall into the bin from 50 to 52.5. The 80 kPa
  // of the inactive cell and the 0 of cell 0 would each have added to other bins.
  const auto bins = buildAutomaticCalibrationHistogram(top, geometry, 2.5);
  EXPECT_EQ(bins, (std::vector<AutomaticCalibrationHistogramBin>{{50, 52.5, 3}}));
  EXPECT_TRUE(buildAutomaticCalibrationHistogram({}, geometry, 2.5).empty());
}

TEST(AutomaticCalibrationCellMapsTest, PerCellMeansAndDeviationsBoundedByEachFrame) {
  // Cell 4 is listed after cell 5, so its place in the geometry is not its index in the frames.
  // Only a lookup by cell number finds its 50 and 70 kPa.
  const auto geometry = geometryOf({
      squareCell(0, 0),
      TesmarSensorCell("", 1, {{10, 0, 0}, {20, 0, 0}}, 1, TesmarSensorCellStatus::ok),  // two vectors: no map
      squareCell(2, 20),
      squareCell(3, 30, TesmarSensorCellStatus::inactive),
      squareCell(5, 40),  // beyond every frame's pressures
      squareCell(4, 50),  // has pressures but, in the second frame, no raw value
  });
  const std::vector<AdjustedTesmarFrame> frames = {frameOf({100, 0, 300, 0, 500}, {10, 1, 30, 3, 50}),
                                                   frameOf({200, 0, 400}, {20, 1, 50, 3, 70})};
  const auto maps = buildAutomaticCalibrationCellMaps(frames, 40, geometry);

  std::vector<int> ids;
  for (const auto& point : maps.pressureMap.points) ids.push_back(point.cellId);
  EXPECT_EQ(ids, (std::vector<int>{0, 2, 4}));
  // Cell 0 reads 10 and 20 kPa: mean 15, population deviation 5. Index 2 further down is cell 4,
  // because cells 1 and 3 have no point.
  EXPECT_DOUBLE_EQ(maps.pressureMap.points[0].value, 15);
  EXPECT_DOUBLE_EQ(maps.deviationMap.points[0].value, 5);
  EXPECT_DOUBLE_EQ(maps.pressureMap.points[2].value, 60);
  EXPECT_EQ(maps.pressureMap.points[0].polygon.size(), 4u);
  // The outline keeps x and y of the cell's corners and drops z.
  EXPECT_EQ(maps.pressureMap.points[0].polygon[2], (AutomaticCalibrationGeometryPoint{10, 10}));
  // Cell 4's AD point takes only the frame that has its raw value.
  ASSERT_EQ(maps.adMap.points.size(), 3u);
  EXPECT_DOUBLE_EQ(maps.adMap.points[2].value, 500);
  // The AD map has no outside reference, so it uses the mean of its own points: 150, 350 and 500
  // give about 333.3, with a tolerance of 5 % of that. The pressure map takes 5 % of the reference
  // handed in, so 2 kPa at 40.
  EXPECT_DOUBLE_EQ(*maps.adMap.referenceValue, (150 + 350 + 500) / 3.0);
  EXPECT_DOUBLE_EQ(*maps.adMap.tolerance, *maps.adMap.referenceValue * 0.05);
  EXPECT_EQ(maps.adMap.unit, "AD");
  EXPECT_EQ(maps.pressureMap.referenceValue, 40);
  EXPECT_DOUBLE_EQ(*maps.pressureMap.tolerance, 2);
  EXPECT_EQ(maps.pressureMap.unit, "kPa");
  EXPECT_FALSE(maps.deviationMap.referenceValue);
  EXPECT_DOUBLE_EQ(*maps.deviationMap.tolerance, 2);
  EXPECT_TRUE(maps.pressureMap.isDrawable());

  const auto unreferenced = buildAutomaticCalibrationCellMaps(frames, std::nullopt, geometry);
  EXPECT_FALSE(unreferenced.pressureMap.referenceValue);
  EXPECT_FALSE(unreferenced.pressureMap.tolerance);
  // A reference of 1e-7 counts as zero, so no tolerance is derived from it.
  EXPECT_FALSE(buildAutomaticCalibrationCellMaps(frames, 1e-7, geometry).pressureMap.tolerance);

  const auto empty = buildAutomaticCalibrationCellMaps({}, 40, geometry);
  EXPECT_TRUE(empty.adMap.points.empty());
  EXPECT_FALSE(empty.adMap.referenceValue);
  EXPECT_FALSE(empty.pressureMap.isDrawable());
}

TEST(AutomaticCalibrationCycleReportTest, TopRowMapsHistogramAndLevelMaps) {
  const auto geometry = geometryOf({squareCell(0, 0), squareCell(1, 10)});
  const std::vector<std::vector<AdjustedTesmarFrame>> levels = {
      {frameOf({10, 10}, {0, 0})},
      {frameOf({500, 520}, {99, 101})},
      {frameOf({520, 540}, {100, 102})},
  };
  // Rows and levels are parallel lists: rows[i] describes the frames in levels[i], and the level
  // maps take their label and reference from the row at the same index.
  const std::vector<AutomaticCalibrationReportRow> rows = {
      buildAutomaticCalibrationRow("Up", levels[0], geometry, 0, 0, 0),
      buildAutomaticCalibrationRow("Up", levels[1], geometry, 99.5, 0.2, 100),
      buildAutomaticCalibrationRow("Down", levels[2], geometry, 100.5, 0.2, 100),
  };
  const auto report = buildAutomaticCalibrationCycleReport(2, levels, rows, geometry, levels[1], 2.5);
  EXPECT_EQ(report.cycleNumber, 2);
  EXPECT_EQ(report.rows, analyzeAutomaticCalibrationRows(rows));
  // The first of the rows at the highest target gives the reference of the top maps.
  EXPECT_EQ(report.pressureMap.referenceValue, 99.5);
  EXPECT_EQ(report.pressureMap.points.size(), 2u);
  // The top frames read 99 and 101 kPa, one on each side of the edge at 100.
  EXPECT_EQ(report.histogram, (std::vector<AutomaticCalibrationHistogramBin>{{97.5, 100, 1}, {100, 102.5, 1}}));
  ASSERT_EQ(report.levelCellMaps.size(), 3u);
  EXPECT_EQ(report.levelCellMaps[2].directionLabel, "Down");
  EXPECT_EQ(report.levelCellMaps[2].pressureMap.referenceValue, 100.5);
  EXPECT_FALSE(report.scopeLabel);

  // Level maps only as far as both lists go.
  EXPECT_EQ(buildAutomaticCalibrationLevelCellMaps(levels, {rows[0]}, geometry).size(), 1u);
  // Top frames are given but there is no row to take a reference from, so the map goes without
  // one.
  const auto noRows = buildAutomaticCalibrationCycleReport(1, {}, {}, geometry, levels[1], 2.5);
  EXPECT_FALSE(noRows.pressureMap.referenceValue);
  EXPECT_TRUE(noRows.rows.empty());
}

TEST(AutomaticCalibrationCycleReportTest, BoundedLookupOfTopFrames) {
  // Plain ints stand for frames here. Device 0 has two cycles and device 1 has none, so the
  // lookups below miss once through an empty device, once past the last device and once past the
  // last cycle.
  const std::vector<std::vector<std::vector<int>>> byDeviceAndCycle = {{{1, 2}, {3}}, {}};
  EXPECT_EQ(topPressureFramesAt(byDeviceAndCycle, 0, 1), std::vector<int>{3});
  EXPECT_TRUE(topPressureFramesAt(byDeviceAndCycle, 1, 0).empty());
  EXPECT_TRUE(topPressureFramesAt(byDeviceAndCycle, 5, 0).empty());
  EXPECT_TRUE(topPressureFramesAt(byDeviceAndCycle, 0, 2).empty());
}

// The capture-time accumulator and the batch functions over the same cycle: a mat with an inactive
// cell, a cell beyond the frames, an outline too small to map, noisy readings, one short frame.
TEST(AutomaticCalibrationAccumulatorTest, AgreesWithTheBatchFormToTwoDecimals) {
  std::vector<TesmarSensorCell> cells;
  for (int i = 0; i < 40; ++i) {
    cells.push_back(squareCell(i, i * 10.0, i % 9 == 4 ? TesmarSensorCellStatus::inactive : TesmarSensorCellStatus::ok));
  }
  cells.push_back(squareCell(60, 500));
  cells.push_back(TesmarSensorCell("", 39, {{0, 0, 0}, {1, 1, 0}}, 39, TesmarSensorCellStatus::ok));
  const auto geometry = geometryOf(cells);

  // The fixed seed repeats the same noise on every run with one standard library. The normal
  // distribution's algorithm is left to the library, so the exact values may differ on another,
  // and the test compares the two forms with each other instead of with fixed numbers.
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0, 1.5);
  struct Step {
    const char* direction;
    double target;
  };
  const std::vector<Step> steps = {{"Up", 0}, {"Up", 50}, {"Up", 100}, {"Down", 100}, {"Down", 50}, {"Down", 0}};
  std::vector<std::vector<AdjustedTesmarFrame>> levelFrames;
  std::vector<AutomaticCalibrationReportRow> rows;
  AutomaticCalibrationCycleAccumulator accumulator(geometry, 2.5);
  for (const auto& step : steps) {
    std::vector<AdjustedTesmarFrame> frames;
    accumulator.beginLevel(step.direction, step.target);
    for (int f = 0; f < 25; ++f) {
      // Frame 3 is short; frame 5 has fewer raw values than pressures.
      const std::size_t count = f == 3 ? 30 : 40;
      std::vector<std::int16_t> raw(f == 5 ? 35 : count);
      std::vector<double> pressures(count);
      for (std::size_t c = 0; c < count; ++c) {
        // Pressure rises by up to 4 % across each group of five cells, so the cells differ by more
        // than noise. The clamp at 0 leaves many cells without load at target 0, which exercises
        // the handling of unloaded cells.
        const double kPa = std::max(0.0, step.target * (1 + 0.01 * static_cast<double>(c % 5)) + noise(random));
        pressures[c] = kPa;
        if (c < raw.size()) raw[c] = static_cast<std::int16_t>(100 + kPa * 20 + noise(random));
      }
      frames.push_back(frameOf(raw, pressures, f));
      // The accumulator gets the very frame stored for the batch form, so any difference comes
      // from the calculation and not from the input.
      accumulator.addFrame(frames.back());
    }
    // At target 0 the reference is 0.25 kPa, which is small but usable. The error in percent then
    // magnifies any difference in the average 400 times, which makes that row the strictest
    // comparison.
    const double reference = step.target + 0.25;
    accumulator.endLevel(reference, 0.1);
    rows.push_back(buildAutomaticCalibrationRow(step.direction, frames, geometry, reference, 0.1, step.target));
    levelFrames.push_back(std::move(frames));
  }

  // Index 2 is the Up step at 100 kPa, the first one at the highest target and so the level the
  // accumulator should choose by itself.
  const auto batch = buildAutomaticCalibrationCycleReport(1, levelFrames, rows, geometry, levelFrames[2], 2.5);
  const auto captured = accumulator.report(1);

  const auto near = [](double a, double b) { return std::abs(a - b) < 0.005; };
  ASSERT_EQ(captured.rows.size(), batch.rows.size());
  for (std::size_t i = 0; i < batch.rows.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& a = captured.rows[i];
    const auto& b = batch.rows[i];
    EXPECT_EQ(a.frameCount, b.frameCount);
    // Only the first entry names std::pair; the list's type is deduced from it and the remaining
    // braces convert to that type.
    for (const auto& [x, y] : {std::pair{a.averageAd, b.averageAd}, {a.stdDevAd, b.stdDevAd}, {a.minimumKpa, b.minimumKpa},
                              {a.maximumKpa, b.maximumKpa}, {a.averageKpa, b.averageKpa}, {a.stdDevKpa, b.stdDevKpa},
                              {a.errorPercent, b.errorPercent}, {a.variationPercent, b.variationPercent},
                              {a.averageForceN, b.averageForceN}, {a.averageAreaCm2, b.averageAreaCm2}}) {
      EXPECT_TRUE(near(x, y)) << x << " vs " << y;
    }
    EXPECT_EQ(a.hysteresisPercent.has_value(), b.hysteresisPercent.has_value());
    if (a.hysteresisPercent) EXPECT_TRUE(near(*a.hysteresisPercent, *b.hysteresisPercent));
    EXPECT_EQ(a.result, b.result);
  }
  // Compared exactly, unlike the rows: a pressure that slips over a bin edge in one form changes
  // two counts and fails the test.
  EXPECT_EQ(captured.histogram, batch.histogram);

  // An ASSERT in here leaves only the lambda, not the test. That is enough to keep the loop from
  // indexing past the shorter list.
  const auto sameMap = [&](const AutomaticCalibrationCellMap& a, const AutomaticCalibrationCellMap& b) {
    ASSERT_EQ(a.points.size(), b.points.size());
    for (std::size_t i = 0; i < a.points.size(); ++i) {
      EXPECT_EQ(a.points[i].cellId, b.points[i].cellId);
      EXPECT_EQ(a.points[i].polygon, b.points[i].polygon);
      EXPECT_TRUE(near(a.points[i].value, b.points[i].value)) << a.points[i].value << " vs " << b.points[i].value;
    }
    EXPECT_EQ(a.referenceValue.has_value(), b.referenceValue.has_value());
    if (a.referenceValue) EXPECT_TRUE(near(*a.referenceValue, *b.referenceValue));
    EXPECT_EQ(a.unit, b.unit);
  };
  sameMap(captured.pressureMap, batch.pressureMap);
  sameMap(captured.deviationMap, batch.deviationMap);
  ASSERT_EQ(captured.levelCellMaps.size(), batch.levelCellMaps.size());
  for (std::size_t i = 0; i < batch.levelCellMaps.size(); ++i) {
    SCOPED_TRACE(i);
    sameMap(captured.levelCellMaps[i].adMap, batch.levelCellMaps[i].adMap);
    sameMap(captured.levelCellMaps[i].pressureMap, batch.levelCellMaps[i].pressureMap);
    sameMap(captured.levelCellMaps[i].deviationMap, batch.levelCellMaps[i].deviationMap);
  }
  // The mapped cells: the inactive ones, the one beyond the frames and the flat outline are left out.
  EXPECT_EQ(batch.pressureMap.points.size(), 36u);
}

TEST(AutomaticCalibrationAccumulatorTest, KeepsOnlyTheHighestLevelsPressuresAndIgnoresFramesOutsideALevel) {
  const auto geometry = geometryOf({squareCell(0, 0)});
  AutomaticCalibrationCycleAccumulator accumulator(geometry, 2.5);
  // Had this frame or the one after the last level been counted, its 999 kPa would show up in the
  // histogram or the frame counts.
  accumulator.addFrame(frameOf({1}, {999}));  // before any level
  accumulator.beginLevel("Up", 50);
  accumulator.addFrame(frameOf({500}, {50}));
  accumulator.endLevel(50, 0);
  accumulator.beginLevel("Up", 100);
  accumulator.addFrame(frameOf({900}, {100}));
  accumulator.endLevel(100, 0);
  accumulator.beginLevel("Down", 100);  // a tie: the earlier level stays the top one
  accumulator.addFrame(frameOf({950}, {104}));
  accumulator.endLevel(101, 0);
  accumulator.addFrame(frameOf({1}, {999}));  // after the last level

  const auto report = accumulator.report(3);
  EXPECT_EQ(report.cycleNumber, 3);
  ASSERT_EQ(report.rows.size(), 3u);
  EXPECT_EQ(report.rows[0].frameCount, 1);
  // The single value is the 100 kPa of the second level. The 50 of the first level was dropped
  // when a higher one came, and the 104 of the tied Down level would have landed in the bin from
  // 102.5 to 105.
  EXPECT_EQ(report.histogram, (std::vector<AutomaticCalibrationHistogramBin>{{100, 102.5, 1}}));
  EXPECT_EQ(report.pressureMap.referenceValue, 100);
  EXPECT_EQ(report.pressureMap.points[0].value, 100);
}

TEST(AutomaticCalibrationReportTest, DefaultsRowsAndDrawableMaps) {
  const AutomaticCalibrationReport bare{.geometryName = "Mat", .cycles = {}};
  EXPECT_TRUE(bare.calibrationCurve.empty());
  EXPECT_TRUE(bare.passCurves.empty());
  EXPECT_TRUE(bare.pressureLevelSets.empty());
  EXPECT_TRUE(bare.combinedLevelCellMaps.empty());
  EXPECT_FALSE(bare.requestedCycleCount);
  EXPECT_FALSE(bare.interruptionReason);
  EXPECT_FALSE(bare.hasRows());

  AutomaticCalibrationReport emptyCycles{.geometryName = "Mat", .cycles = {{}, {}}};
  EXPECT_FALSE(emptyCycles.hasRows());
  // The row goes into the second cycle while the first stays empty, so hasRows has to look beyond
  // the first cycle.
  emptyCycles.cycles[1].rows.push_back({});
  EXPECT_TRUE(emptyCycles.hasRows());

  // Two corners enclose no area, so the map is not drawable even though it has a point with a
  // value.
  const AutomaticCalibrationCellMap flat{{{1, {{0, 0}, {1, 1}}, 5}}, std::nullopt, std::nullopt, "kPa"};
  EXPECT_FALSE(flat.isDrawable());

  AutomaticCalibrationReportRow row;
  EXPECT_EQ(row.result, "Ok");
  // Each copy differs from the default row in one field, which shows that equality takes in the
  // hysteresis flag and the result text. The row comparisons in the tests above rely on that.
  auto flagged = row;
  flagged.hysteresisError = true;
  EXPECT_NE(row, flagged);
  auto relabelled = row;
  relabelled.result = "Err:Average";
  EXPECT_NE(row, relabelled);
}

}  // namespace
}  // namespace quantorium
