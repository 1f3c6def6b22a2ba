/*
 * Checks how the mask passes of a session are joined into one report for a device. A test starts
 * from calibrationSession, runs passes over chosen areas with handmade reports, and asks the
 * resulting session for its combined report. Sessions are handed on by value, so the result of one
 * pass is the input of the next. What matters is which cycle, curve point, cell and reference
 * value survives the joining, so the cells carry no outlines. The last test calls
 * mergeLevelCellMaps directly for shared cells, missing references and a zero target.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "adjustment_records/adjustment_mask_session.h"
#include "mask_fixtures.h"

namespace quantorium::combined_report {
namespace {

using testing::configurationOn;
using testing::maskOf;
using testing::partOn;
using Operation = AdjustmentMaskOperation;

constexpr const char* kDevice = "TM-1";

// The same mat serves as the starting configuration and as the result of each pass, so the table
// behind the combined curve does not change from pass to pass.
TesmarConfiguration mat() { return testing::singleLevelAdjustedMat(kDevice, 2, 3); }

// Areas A {0, 1} "Heel", B {2, 3} "Toes", C {4, 5} without a name.
AdjustmentMaskSession calibrationSession() {
  const DeviceConfigurations configurations = {{kDevice, mat()}};
  const auto& configuration = configurations[0].second;
  // The name is optional: area C gets none, so its label has to fall back on the id.
  const auto area = [&](const char* id, std::vector<int> cells, std::optional<std::string> name) {
    return TesmarArea({partOn(configuration, cells)}, id).withName(std::move(name));
  };
  return AdjustmentMaskSession::create(configurations,
                                       maskOf({area("A", {0, 1}, "Heel"), area("B", {2, 3}, "Toes"),
                                               area("C", {4, 5}, std::nullopt)}),
                                       Operation::calibration)
      .value();
}

AutomaticCalibrationCellMap mapOf(const std::vector<std::pair<int, double>>& values, std::optional<double> reference) {
  AutomaticCalibrationCellMap map{.referenceValue = reference, .unit = "kPa"};
  for (const auto& [id, value] : values) map.points.push_back({.cellId = id, .polygon = {}, .value = value});
  return map;
}

// The same values go into all three maps, but just the pressure map gets the reference. The cycle
// number and scope label are not set here, so those found in a combined report were put there by
// the joining.
AutomaticCalibrationCycleReport cycleAt(double target, const std::vector<std::pair<int, double>>& values,
                                        std::optional<double> reference) {
  AutomaticCalibrationReportRow row;
  row.directionLabel = "Up";
  row.targetPressureKpa = target;
  AutomaticCalibrationCycleReport cycle;
  cycle.rows = {row};
  cycle.levelCellMaps = {{.directionLabel = "Up",
                          .targetPressureKpa = target,
                          .adMap = mapOf(values, std::nullopt),
                          .pressureMap = mapOf(values, reference),
                          .deviationMap = mapOf(values, std::nullopt)}};
  return cycle;
}

// The requested cycle count is left out, so the combined report has to fall back on counting the
// cycles it holds.
DeviceCalibrationReports reportOf(std::vector<AutomaticCalibrationCycleReport> cycles,
                                  std::vector<AutomaticCalibrationCurvePoint> curve = {},
                                  std::optional<std::string> interruption = std::nullopt) {
  return {{kDevice, std::make_shared<const AutomaticCalibrationReport>(
                        AutomaticCalibrationReport{.geometryName = "Mat",
                                                   .cycles = std::move(cycles),
                                                   .calibrationCurve = std::move(curve),
                                                   .interruptionReason = std::move(interruption)})}};
}

// Runs one pass from start to end: select the areas, complete the stage with its report and
// results, then review it. The session passed in stays as it was, so a caller has to keep the
// returned one or the pass is lost. With successful set to false the stage still completes, but
// counts as interrupted.
AdjustmentMaskSession pass(const AdjustmentMaskSession& session, AreaIdSet areas, DeviceCalibrationReports reports,
                           bool successful = true) {
  const auto selected = session.select(areas, Operation::calibration, false).value();
  const DeviceConfigurations results = {{kDevice, mat()}};
  return selected.completeStage({{kDevice, "/tmp/pass.tesmar"}}, reports, results, Operation::calibration, successful)
      .value()
      .review();
}

std::vector<int> cycleNumbers(const AutomaticCalibrationReport& report) {
  std::vector<int> numbers;
  for (const auto& cycle : report.cycles) numbers.push_back(cycle.cycleNumber);
  return numbers;
}

std::vector<std::string> scopes(const AutomaticCalibrationReport& report) {
  std::vector<std::string> labels;
  // A dash stands for a cycle without a scope label, so a missing label shows in the comparison.
  for (const auto& cycle : report.cycles) labels.push_back(cycle.scopeLabel.value_or("-"));
  return labels;
}

// No pass, a pass without a report and passes of the other operation each give an empty result,
// whereas a device that is not in the session's configurations throws.
TEST(CombinedReportTest, AbsentWithoutAPassOfTheOperationHoldingTheDevicesReport) {
  auto session = calibrationSession();
  EXPECT_FALSE(session.combinedReport(kDevice, Operation::calibration));
  session = pass(session, {"A"}, {}, false);
  EXPECT_FALSE(session.combinedReport(kDevice, Operation::calibration)) << "a pass without the device's report";
  session = pass(session, {"B"}, reportOf({cycleAt(50, {{2, 50}}, 50)}));
  EXPECT_FALSE(session.combinedReport(kDevice, Operation::adjustment)) << "passes of the other operation only";
  EXPECT_TRUE(session.combinedReport(kDevice, Operation::calibration));
  EXPECT_THROW((void)session.combinedReport("TM-9", Operation::calibration), std::invalid_argument);
}

TEST(CombinedReportTest, CyclesCountOnAcrossPassesWithTheirPassLabels) {
  auto session = calibrationSession();
  // This pass supplies cycles 1 and 2, and the single cycle of the next pass follows as 3 instead
  // of starting at 1 again.
  session = pass(session, {"A"}, reportOf({cycleAt(50, {{0, 50}}, 50), cycleAt(50, {{0, 51}}, 50)}));
  session = pass(session, {"C"}, reportOf({cycleAt(50, {{4, 50}}, 50)}));
  const auto report = session.combinedReport(kDevice, Operation::calibration).value();
  EXPECT_EQ(report.geometryName, "Mat");
  EXPECT_EQ(cycleNumbers(report), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(scopes(report), (std::vector<std::string>{"Heel", "Heel", "C"})) << "an unnamed area shows its id";
  EXPECT_EQ(report.requestedCycleCount, 3) << "cycle counts stand in for absent requested counts";
  EXPECT_FALSE(report.interruptionReason);
  // There is one level set per cycle, and equal sets are not folded into one.
  EXPECT_EQ(report.pressureLevelSets, (std::vector<std::vector<double>>{{50}, {50}, {50}}));
  // The combined curve reads the configuration's table over the calibrated cells 0, 1, 4, 5.
  ASSERT_FALSE(report.calibrationCurve.empty());
  EXPECT_EQ(report.calibrationCurve.back().pressureKpa, 50);
  // Cells 2 and 3 are missing because they belong to B, which no pass covered.
  EXPECT_EQ(report.calibrationCurve.back().cellIds, (std::vector<int>{0, 1, 4, 5}));
}

TEST(CombinedReportTest, AnInterruptedPassKeepsItsCyclesButDrawsNoCurveOrMaps) {
  // Pass 1 brings this curve but is interrupted, and pass 2 succeeds without a curve. Empty pass
  // curves therefore show that the curve of the interrupted pass was dropped.
  const std::vector<AutomaticCalibrationCurvePoint> curve = {{.pressureKpa = 50, .adValues = {500}, .cellIds = {0}}};
  auto session = calibrationSession();
  session = pass(session, {"A"}, reportOf({cycleAt(50, {{0, 50}}, 50)}, curve), false);
  session = pass(session, {"B"}, reportOf({cycleAt(50, {{2, 50}}, 50)}));
  const auto report = session.combinedReport(kDevice, Operation::calibration).value();
  EXPECT_EQ(cycleNumbers(report), (std::vector<int>{1, 2}));
  EXPECT_EQ(report.interruptionReason, "Includes interrupted passes; see mask pass coverage.");
  EXPECT_TRUE(report.passCurves.empty());
  ASSERT_EQ(report.combinedLevelCellMaps.size(), 1u);
  ASSERT_EQ(report.combinedLevelCellMaps[0].pressureMap.points.size(), 1u);
  EXPECT_EQ(report.combinedLevelCellMaps[0].pressureMap.points[0].cellId, 2) << "only pass 2's cell";
}

TEST(CombinedReportTest, PassCurvesKeepOnlyThePassesOwnCells) {
  // The points cover the cases of the filter: one without cells, one that lists cell 0 twice and
  // one with a cell of B alone. The points with cells carry an average of 0, so a correct mean
  // must have been worked out anew from the kept values.
  const std::vector<AutomaticCalibrationCurvePoint> curve = {
      {.pressureKpa = 0, .averageAd = 100, .adValues = {}, .cellIds = {}},
      {.pressureKpa = 50, .averageAd = 0, .adValues = {500, 501, 502, 503}, .cellIds = {0, 1, 2, 0}},
      {.pressureKpa = 80, .averageAd = 0, .adValues = {800}, .cellIds = {3}}};
  auto session = calibrationSession();
  session = pass(session, {"A", "B"}, reportOf({cycleAt(50, {{0, 50}}, 50)}, curve));
  const auto report = session.combinedReport(kDevice, Operation::calibration).value();
  ASSERT_EQ(report.passCurves.size(), 1u);
  const auto& passCurve = report.passCurves[0];
  EXPECT_EQ(passCurve.passNumber, 1);
  EXPECT_EQ(passCurve.areaLabel, "Heel, Toes");
  // The label joins the area names, the key their ids.
  EXPECT_EQ(passCurve.areaKey, "A,B");
  // Cell 0 keeps its first place and its last value; the point without cells stays as it was.
  ASSERT_EQ(passCurve.points.size(), 3u);
  EXPECT_EQ(passCurve.points[0], curve[0]);
  EXPECT_EQ(passCurve.points[1].cellIds, (std::vector<int>{0, 1, 2}));
  // Cell 0 comes with 500 and again with 503. The later value takes the earlier one's place, so
  // the mean is (503 + 501 + 502) / 3 = 502; with 500 kept it would be 501.
  EXPECT_EQ(passCurve.points[1].adValues, (std::vector<double>{503, 501, 502}));
  EXPECT_DOUBLE_EQ(passCurve.points[1].averageAd, 502);

  auto narrower = calibrationSession();
  narrower = pass(narrower, {"A"}, reportOf({cycleAt(50, {{0, 50}}, 50)}, curve));
  const auto narrow = narrower.combinedReport(kDevice, Operation::calibration).value();
  // The 80 kPa point is dropped because filtering took its one cell, while the point at 0 kPa
  // stays because it had no cells to begin with.
  ASSERT_EQ(narrow.passCurves[0].points.size(), 2u) << "the 80 kPa point covers none of A's cells";
  EXPECT_EQ(narrow.passCurves[0].points[1].cellIds, (std::vector<int>{0, 1}));

  // The whole object is selected by an empty area set with the flag set to true. No review
  // follows, so the combined report already takes in a stage that is complete but not yet
  // reviewed.
  const auto whole = calibrationSession()
                         .select({}, Operation::calibration, true)
                         .value()
                         .completeStage({{kDevice, "/tmp/pass.tesmar"}}, reportOf({cycleAt(50, {{0, 50}}, 50)}, curve),
                                        {{kDevice, mat()}}, Operation::calibration, true)
                         .value();
  const auto wholeReport = whole.combinedReport(kDevice, Operation::calibration).value();
  ASSERT_EQ(wholeReport.passCurves.size(), 1u);
  EXPECT_EQ(wholeReport.passCurves[0].areaLabel, "Whole object");
  EXPECT_EQ(wholeReport.passCurves[0].areaKey, "whole-object");
  EXPECT_EQ(wholeReport.cycles[0].scopeLabel, "Whole object");
}

TEST(CombinedReportTest, LevelMapsJoinTheLastCycleOfEverySuccessfulPass) {
  auto session = calibrationSession();
  // Pass 1's first cycle is superseded by its last; its points outside A are not its cells.
  session = pass(session, {"A"},
                 reportOf({cycleAt(50, {{0, 10}, {1, 10}}, 10), cycleAt(50, {{0, 49}, {1, 50}, {2, 99}}, 49.8)}));
  session = pass(session, {"B"}, reportOf({cycleAt(50, {{2, 51}}, 50.4)}));
  const auto report = session.combinedReport(kDevice, Operation::calibration).value();
  ASSERT_EQ(report.combinedLevelCellMaps.size(), 1u);
  const auto& level = report.combinedLevelCellMaps[0];
  EXPECT_EQ(level.directionLabel, "Up");
  EXPECT_EQ(level.targetPressureKpa, 50);
  ASSERT_EQ(level.pressureMap.points.size(), 3u);
  // Cell 2 has 99 in pass 1, where it lies outside area A, and 51 in pass 2, to which it belongs.
  EXPECT_EQ(level.pressureMap.points[2].value, 51);
  // Cells 0 and 1 bring 49.8 each and cell 2 brings 50.4, so 150 / 3 = 50. A plain mean over the
  // two passes would give 50.1, and the reference 10 of the superseded cycle plays no part.
  EXPECT_NEAR(*level.pressureMap.referenceValue, 50.0, 1e-9) << "(49.8 + 49.8 + 50.4) / 3, weighted by cells";
  EXPECT_NEAR(*level.pressureMap.tolerance, 2.5, 1e-9);
  // The deviation map gets the same width of 5% of 50, but no reference.
  EXPECT_NEAR(*level.deviationMap.tolerance, 2.5, 1e-9);
  EXPECT_FALSE(level.deviationMap.referenceValue);
}

TEST(CombinedReportTest, MergedMapsLetTheLaterPassWinASharedCell) {
  // Cell 7 is in both sets, so the two passes compete for it, while cell 8 belongs to the first
  // alone. The maps below list 8 before 7, so that an ordered result must come from the merge.
  const CellIdSet first{7, 8};
  const CellIdSet second{7};
  const AutomaticCalibrationLevelCellMaps one{.directionLabel = "Up",
                                              .targetPressureKpa = 50,
                                              .adMap = mapOf({{8, 800}, {7, 700}}, std::nullopt),
                                              .pressureMap = mapOf({{8, 48}, {7, 49}}, 48),
                                              .deviationMap = mapOf({{8, 1}, {7, 2}}, std::nullopt)};
  const AutomaticCalibrationLevelCellMaps two{.directionLabel = "Up",
                                              .targetPressureKpa = 50,
                                              .adMap = mapOf({{7, 900}, {9, 1}}, std::nullopt),
                                              .pressureMap = mapOf({{7, 52}}, std::nullopt),
                                              .deviationMap = mapOf({{7, 3}}, std::nullopt)};
  // The order of this list decides which pass is the later one. It holds plain pointers, so the
  // maps and sets have to live through the call.
  const auto merged = mergeLevelCellMaps("Up", 50, {{&one, &first}, {&two, &second}});
  const auto values = [](const AutomaticCalibrationCellMap& map) {
    std::vector<std::pair<int, double>> out;
    for (const auto& point : map.points) out.emplace_back(point.cellId, point.value);
    return out;
  };
  // Sorted by cell; cell 9 lies outside the second pass's cells.
  EXPECT_EQ(values(merged.adMap), (std::vector<std::pair<int, double>>{{7, 900}, {8, 800}}));
  EXPECT_EQ(values(merged.pressureMap), (std::vector<std::pair<int, double>>{{7, 52}, {8, 48}}));
  EXPECT_EQ(values(merged.deviationMap), (std::vector<std::pair<int, double>>{{7, 3}, {8, 1}}));
  // The A/D maps come without a reference, so the mean of the merged values is used, (900 + 800) /
  // 2 = 850, and the tolerance is 5% of it.
  EXPECT_DOUBLE_EQ(*merged.adMap.referenceValue, 850);
  EXPECT_DOUBLE_EQ(*merged.adMap.tolerance, 42.5);
  // mapOf labels its A/D maps kPa as well, so this unit is set by the merge and not copied.
  EXPECT_EQ(merged.adMap.unit, "AD");
  // Cell 7 takes the second pass's missing reference as the target 50, cell 8 the first's 48.
  EXPECT_DOUBLE_EQ(*merged.pressureMap.referenceValue, 49);

  // The target comes from the argument and not from the maps: these were made for 50, and still
  // the missing reference becomes 0. 5% of 0 would leave no width to scale colours by, so the
  // tolerance stays unset.
  const auto atZero = mergeLevelCellMaps("Down", 0, {{&two, &second}});
  EXPECT_EQ(*atZero.pressureMap.referenceValue, 0) << "the target stands in for the missing reference";
  EXPECT_FALSE(atZero.pressureMap.tolerance) << "no tolerance around a zero reference";
  // A pass without cells of its own adds no points, which leaves nothing to average. The target
  // replaces the missing reference of a cell, not missing cells, so the pressure map has no
  // reference either.
  const CellIdSet nothing;
  const auto empty = mergeLevelCellMaps("Down", 0, {{&one, &nothing}});
  EXPECT_TRUE(empty.adMap.points.empty());
  EXPECT_FALSE(empty.adMap.referenceValue);
  EXPECT_FALSE(empty.pressureMap.referenceValue);
}

}  // namespace
}  // namespace quantorium::combined_report
