/*
 * Checks the way from adjustment cells to a calibration curve: cells are merged into one point per
 * pressure, and those points are averaged into a mean curve. The mean curve test feeds the output
 * of the merging function into the averaging one, so a change in how cells are grouped shows up in
 * both. The choice of pressure ticks is tested apart from these, as a table of level sets and
 * highest values.
 */
#include "adjustment_records/calibration_curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quantorium {
namespace {

TEST(CalibrationCurveTest, OnePointPerPressureWithEveryCellThatHasALevelThere) {
  // The last constructor argument is the cell's value at 0 kPa, which the level list lacks, so 0,
  // 50 and 100 give three points. Cell 8 is given first to show that the output is ordered by cell
  // id.
  const std::vector<AdjustmentCell> twoCells = {AdjustmentCell(8, {{50, 880}, {100, 1720}}, 120),
                                                AdjustmentCell(2, {{50, 900}, {100, 1700}}, 100)};
  const auto curve = buildAutomaticCalibrationCurve(twoCells);
  ASSERT_EQ(curve.size(), 3u);
  // The average is (900 + 880) / 2 = 890; each value has the same index as its cell id.
  EXPECT_EQ(curve[1], (AutomaticCalibrationCurvePoint{50, 890, {900, 880}, {2, 8}}));
  EXPECT_EQ(curve[0].pressureKpa, 0);
  EXPECT_EQ(curve[0].adValues, (std::vector<double>{100, 120}));

  // The cells share no level but 0: 40 and 80 belong to cell 1 alone, 50 and 100 to cell 2.
  // Nothing is interpolated at this stage.
  const std::vector<AdjustmentCell> spread = {AdjustmentCell(1, {{40, 500}, {80, 900}}, 100),
                                              AdjustmentCell(2, {{50, 600}, {100, 1100}}, 100)};
  const auto sparse = buildAutomaticCalibrationCurve(spread);
  std::vector<double> pressures;
  for (const auto& point : sparse) pressures.push_back(point.pressureKpa);
  EXPECT_EQ(pressures, (std::vector<double>{0, 40, 50, 80, 100}));
  EXPECT_EQ(sparse[1].cellIds, (std::vector<int>{1}));
  EXPECT_EQ(sparse[2].cellIds, (std::vector<int>{2}));

  EXPECT_TRUE(buildAutomaticCalibrationCurve(std::vector<AdjustmentCell>{}).empty());
}

TEST(CalibrationCurveTest, MeanCurveStaysInTheCommonRangeAndInterpolatesMissingLevels) {
  const std::vector<AdjustmentCell> spread = {AdjustmentCell(1, {{40, 500}, {80, 900}}, 100),
                                              AdjustmentCell(2, {{50, 600}, {100, 1100}}, 100)};
  const auto mean = buildMeanCalibrationCurve(buildAutomaticCalibrationCurve(spread));
  ASSERT_EQ(mean.size(), 4u);
  EXPECT_EQ(mean[0], (std::pair<double, double>{0, 100}));
  // Cell 1 exactly 500 at 40; cell 2 between its 0 (100) and 50 (600) kPa levels: 500.
  EXPECT_DOUBLE_EQ(mean[1].first, 40);
  EXPECT_DOUBLE_EQ(mean[1].second, (500 + 500) / 2.0);
  // Cell 1 between 40 (500) and 80 (900) at 50: 600; cell 2 exactly 600.
  EXPECT_DOUBLE_EQ(mean[2].second, 600);
  // Cell 1 exactly 900 at 80; cell 2 between 50 (600) and 100 (1100): 900. 100 kPa is beyond cell 1.
  EXPECT_DOUBLE_EQ(mean[3].first, 80);
  EXPECT_DOUBLE_EQ(mean[3].second, 900);

  // Points without per-cell values give their own averages, sorted by pressure.
  const std::vector<AutomaticCalibrationCurvePoint> bare = {{100, 1500, {}, {}}, {0, 90, {}, {}}, {50, 800, {}, {}}};
  EXPECT_EQ(buildMeanCalibrationCurve(bare),
            (std::vector<std::pair<double, double>>{{0, 90}, {50, 800}, {100, 1500}}));
}

TEST(CalibrationPressureTicksTest, LevelSetsOrEvenSteps) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<std::vector<double>> sets;
    // Counts only when no set has levels: the first case passes 500 and still ends at 30.
    double highest;
    std::vector<double> ticks;
  };
  // The last full step goes if it crowds the maximum: with steps of 20, 80 stays beside 97 (17
  // apart) but not beside 89 (9 apart).
  const std::vector<Case> cases = {
      {"one set is its own ticks, with 0", {{10, 20, 30}}, 500, {0, 10, 20, 30}},
      {"the same set twice", {{10, 20, 30}, {30, 20, 10}}, 0, {0, 10, 20, 30}},
      {"two sets within 1e-6", {{10, 20, 30}, {10, 20 + 1e-7, 30}}, 0, {0, 10, 20, 30}},
      {"differing sets: steps of 10 to 60", {{0, 25, 50}, {0, 30, 60}}, 0, {0, 10, 20, 30, 40, 50, 60}},
      {"no sets: steps of 20 to the highest", {}, 97, {0, 20, 40, 60, 80, 97}},
      {"a step too close to the maximum is left out", {}, 89, {0, 20, 40, 60, 89}},
      {"no sets and nothing positive", {}, 0, {0}},
      {"no sets and a negative highest", {}, -5, {0}},
      {"empty sets are dropped", {{}, {}}, 97, {0, 20, 40, 60, 80, 97}},
      {"negative and non-finite values dropped", {{-5, 10, kInf, kNaN, 20}}, 0, {0, 10, 20}},
      {"a fraction of a kPa", {}, 0.8, {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}},
      // Its step would round to 0, and the tick loop never end.
      {"a maximum near the smallest double", {}, 2e-323, {0, 2e-323}},
      {"differing sets near the smallest double", {{1e-323}, {2e-323}}, 0, {0, 2e-323}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto ticks = buildCalibrationPressureTicks(c.sets, c.highest);
    // Fatal, because the loop below indexes both lists. It also decides the cases near the
    // smallest double, whose values all lie within 1e-9 of 0.
    ASSERT_EQ(ticks.size(), c.ticks.size());
    for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], c.ticks[i], 1e-9) << i;
  }
}

}  // namespace
}  // namespace quantorium
