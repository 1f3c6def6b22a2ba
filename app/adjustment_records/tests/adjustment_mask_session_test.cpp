/*
 * Drives a mask session through creation, selection, adjustment and calibration stages, sensor
 * replacement and finalizing, and checks phases, area and cell sets, tables and refusal texts. The
 * session's operations return a new session or a refusal and leave the one they are called on as
 * it was, so a test has to carry the latest value forward itself. mat, maskOn and created build
 * the starting point. adjusted and calibrated stand in for what a device returns, with readings
 * derived from the cell id, so that a test can tell which pass a cell's table came from.
 */
#include "adjustment_records/adjustment_mask_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "mask_fixtures.h"

namespace quantorium {
namespace {

using testing::configurationOn;
using testing::maskOf;
using testing::partOn;
using Operation = AdjustmentMaskOperation;
using Phase = AdjustmentMaskPhase;

constexpr const char* kDevice = "TM-1";

// A 2 x 3 mat, cell 5 inactive, every cell calibrated only at its zero level.
TesmarConfiguration mat() {
  auto geometry = testing::squareGridGeometry(2, 3);
  auto cells = geometry.allCells();
  // The inactive cell lets the tests see that areas and whole-object passes leave such cells out.
  cells[5] = cells[5].withStatus(TesmarSensorCellStatus::inactive);
  std::vector<AdjustmentCell> table;
  // The cells get no pressure level, only a zero reading of 100 plus the id, such as 104 for cell
  // 4. A cell that later shows a higher level must therefore have it from an adjustment stage.
  for (int id = 0; id < 6; ++id) table.emplace_back(id, std::vector<TesmarAdjustmentLevel>{}, 100 + id);
  return configurationOn(kDevice, geometry.withAllCells(std::move(cells)))
      .withAdjustmentTable(AdjustmentTable(std::move(table)));
}

TesmarArea area(const TesmarConfiguration& configuration, const std::string& id, const std::vector<int>& cells,
                std::optional<std::string> name = std::nullopt) {
  return TesmarArea({partOn(configuration, cells)}, id).withName(std::move(name));
}

// Areas A {0, 1}, B {2, 3}, C {1, 4} (overlapping A) and E {5}, whose only cell is inactive.
std::shared_ptr<const TesmarMask> maskOn(const TesmarConfiguration& configuration) {
  // The parts are built from the configuration passed in, so the mask fits that mat. Creation
  // refuses the same mask for a mat of another shape.
  return maskOf({area(configuration, "A", {0, 1}, "Heel"), area(configuration, "B", {2, 3}, "Toes"),
                 area(configuration, "C", {1, 4}), area(configuration, "E", {5})});
}

DeviceConfigurations devices() { return {{kDevice, mat()}}; }

AdjustmentMaskSession created(Operation operation = Operation::adjustmentAndCalibration) {
  const auto configurations = devices();
  return AdjustmentMaskSession::create(configurations, maskOn(configurations[0].second), operation).value();
}

// The device's result of an adjustment stage: the cells calibrated at 50 kPa with readings from base.
DeviceConfigurations adjusted(const std::vector<int>& cells, int base) {
  std::vector<AdjustmentCell> table;
  // The 50 kPa reading is base plus the cell id: adjusted({2, 3}, 700) gives 702 and 703. With a
  // different base for each pass, the hundreds tell later which pass a reading belongs to. The
  // result holds only the listed cells, so leaving one out makes an incomplete adjustment.
  for (const int id : cells) table.emplace_back(id, std::vector<TesmarAdjustmentLevel>{{50, base + id}}, base);
  // The cut-off of 7 is set on the result alone, which lets a test see that the session takes it
  // over.
  return {{kDevice, mat().withAdjustmentTable(AdjustmentTable(std::move(table))).withPressureCutOffkPa(7)}};
}

// The defaults describe a complete calibration: one cycle with one row, no requested number and no
// interruption. Asking for 2 cycles leaves the report one short, and a reason for interruption
// marks it unfinished even when the single requested cycle is there.
DeviceCalibrationReports calibrated(std::optional<int> requested = std::nullopt,
                                    std::optional<std::string> interruption = std::nullopt) {
  AutomaticCalibrationCycleReport cycle;
  cycle.rows.push_back({});
  auto report = std::make_shared<const AutomaticCalibrationReport>(AutomaticCalibrationReport{
      .geometryName = "Mat", .cycles = {cycle}, .requestedCycleCount = requested, .interruptionReason = interruption});
  return {{kDevice, report}};
}

const DeviceMeasurementFiles kFiles = {{kDevice, "/tmp/pass.tesmar"}};

std::vector<int> cellsOf(const DeviceCellSets& sets) {
  // A device without an entry gives an empty list, just as one with an empty set does, so a check
  // for no cells accepts both.
  for (const auto& [id, cells] : sets) {
    if (id == kDevice) return cells.values();
  }
  return {};
}

// As a plain list the ids are compared in their order too, not just for presence.
std::vector<std::string> idsOf(const AreaIdSet& ids) { return ids.values(); }

TEST(AdjustmentMaskSessionTest, CreateFiltersAreasAndRefusesUnusableMasks) {
  const auto configurations = devices();
  const auto& configuration = configurations[0].second;
  const auto session = created();
  std::vector<std::string> kept;
  for (const auto& a : session.mask()->areas()) kept.push_back(a.uuid());
  // E has no active cell, so creation drops the area and keeps the rest. The mask is refused only
  // when no area remains, as the case with E alone shows below.
  EXPECT_EQ(kept, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(session.phase(), Phase::selection);
  EXPECT_FALSE(session.wholeObject());
  // The current and the initial configurations start out equal. They part with the first
  // successful adjustment, and the initial ones stay as the base for later adjustment stages.
  EXPECT_EQ(session.configurations(), configurations);
  EXPECT_EQ(session.initialConfigurations(), configurations);
  EXPECT_TRUE(session.passes().empty());

  struct Case {
    const char* what;
    std::shared_ptr<const TesmarMask> mask;
    DeviceConfigurations configurations;
  };
  // In the case of the repeated id the second A holds only the inactive cell 5. Filtering first
  // would leave a single A and hide the repetition, so the ids must be checked before the filter.
  // The last case puts areas made for a 2 x 3 mat on a 4 x 4 one.
  const std::vector<Case> refused = {
      {"no mask", nullptr, configurations},
      {"no areas", maskOf({}), configurations},
      {"only inactive cells", maskOf({area(configuration, "E", {5})}), configurations},
      {"a repeated area id, though the filter would drop one",
       maskOf({area(configuration, "A", {0}), area(configuration, "A", {5})}), configurations},
      {"a mask that does not fit the mat", maskOn(configuration),
       {{kDevice, configurationOn(kDevice, testing::squareGridGeometry(4, 4))}}},
  };
  for (const auto& c : refused) {
    // The refusals share one message, so the trace is what names the case that failed.
    SCOPED_TRACE(c.what);
    const auto result = AdjustmentMaskSession::create(c.configurations, c.mask, Operation::adjustment);
    ASSERT_TRUE(result.isFailure());
    EXPECT_EQ(result.failure()->toString(),
              "Invalid argument(s): Mask is empty, invalid, or incompatible with the configurations.");
  }
}

// One session driven through a whole run: every step either refuses with its text and leaves the
// session as it was, or moves it on to the expected phase and sets.
TEST(AdjustmentMaskSessionTest, ASessionThroughPassesRefusalsAndTheInterlock) {
  // A null refusal means that the step must succeed. The fields after it describe the session once
  // the step is done, whether it moved or was refused, so a refused step repeats the values of the
  // step before it. Sets that are left out are expected to be empty.
  struct Step {
    const char* what;
    std::function<AdjustmentMaskResult(const AdjustmentMaskSession&)> apply;
    const char* refusal = nullptr;
    Phase phase = Phase::selection;
    std::vector<std::string> adjustedAreas = {};
    std::vector<std::string> calibratedAreas = {};
    bool needsCalibration = false;
  };
  const auto select = [](AreaIdSet ids, Operation operation, bool whole = false) {
    // The returned function sits in the table and runs after this call has ended, so it must hold
    // copies of the parameters; references would dangle.
    return [=](const AdjustmentMaskSession& s) { return s.select(ids, operation, whole); };
  };
  const auto complete = [](Operation stage, bool successful, DeviceConfigurations results = {},
                           DeviceCalibrationReports reports = {}) {
    // Results and reports default to empty, which suits stages that are expected to be refused
    // before these are looked at, or that end unsuccessfully.
    return [=](const AdjustmentMaskSession& s) { return s.completeStage(kFiles, reports, results, stage, successful); };
  };
  const auto ok = [](std::function<AdjustmentMaskSession(const AdjustmentMaskSession&)> f) {
    // beginSensorReplacement hands back a plain session and not a result that may be a refusal.
    // Wrapping it in Success gives it the signature the table needs, and the written return type
    // makes the conversion happen.
    return [=](const AdjustmentMaskSession& s) -> AdjustmentMaskResult { return Success(f(s)); };
  };
  const auto finalize = [](const AdjustmentMaskSession& s) { return s.finalize(); };
  const char* kNotOfPass = "Bad state: This stage does not belong to the active pass.";
  const char* kPassRunning = "Bad state: The current pass must finish before choosing another scope.";
  // The same text also answers finalizing while a pass runs and finalizing a second time.
  const char* kNothingDone = "Bad state: Finish at least one stage before finalizing.";

  // The order matters, as each step starts from the session the last successful one left. A takes
  // the combined operation, so its adjustment keeps the pass running and only its calibration
  // leads to review. The results are chosen around A's cells {0, 1}: adjusted({0}) lacks cell 1
  // and is refused, while adjusted({0, 1, 2}) is accepted and its extra cell 2 does not make B
  // count as adjusted. B then goes through separate passes, with a failed attempt and a sensor
  // replacement in between.
  const std::vector<Step> steps = {
      // Nothing selected yet: an adjustment-and-calibration session with no areas chosen has none
      // left to adjust.
      {"a stage before any pass", complete(Operation::adjustment, true), kNotOfPass, Phase::selection, {}, {}, true},
      {"finalize before any stage", finalize, kNothingDone, Phase::selection, {}, {}, true},
      {"no area", select({}, Operation::adjustment), "Invalid argument(s): Choose at least one available mask area.",
       Phase::selection, {}, {}, true},
      {"an unknown area, whole object", select({"Z"}, Operation::adjustment, true),
       "Invalid argument(s): Choose at least one available mask area.", Phase::selection, {}, {}, true},
      {"area A for adjustment and calibration", select({"A"}, Operation::adjustmentAndCalibration), nullptr,
       Phase::running},
      {"another scope while it runs", select({"B"}, Operation::adjustment), kPassRunning, Phase::running},
      {"a successful stage without the device's result", complete(Operation::adjustment, true), "Bad state: Missing device result.",
       Phase::running},
      {"a result that misses cell 1", complete(Operation::adjustment, true, adjusted({0}, 500)),
       "Bad state: The adjustment does not cover every selected cell.", Phase::running},
      {"the adjustment of A", complete(Operation::adjustment, true, adjusted({0, 1, 2}, 500)), nullptr, Phase::running,
       {"A"}, {}, true},
      {"a calibration stopped early", complete(Operation::calibration, true, devices(), calibrated(1, "stopped")),
       "Bad state: Calibration did not finish every requested cycle.", Phase::running, {"A"}, {}, true},
      {"fewer cycles than requested", complete(Operation::calibration, true, devices(), calibrated(2)),
       "Bad state: Calibration did not finish every requested cycle.", Phase::running, {"A"}, {}, true},
      {"the calibration of A", complete(Operation::calibration, true, devices(), calibrated()), nullptr, Phase::review, {"A"},
       {"A"}, true},
      {"A again", select({"A"}, Operation::adjustment), "Invalid argument(s): Completed areas cannot be selected again.",
       Phase::review, {"A"}, {"A"}, true},
      {"the whole object after a successful pass", select({}, Operation::adjustment, true),
       "Invalid argument(s): Select remaining areas after the first completed pass.", Phase::review, {"A"}, {"A"}, true},
      {"calibrating B before its adjustment", select({"B"}, Operation::calibration),
       "Invalid argument(s): Adjust the selected cells before calibration.", Phase::review, {"A"}, {"A"}, true},
      {"area B for adjustment", select({"B"}, Operation::adjustment), nullptr, Phase::running, {"A"}, {"A"}},
      {"a calibration stage in an adjustment pass", complete(Operation::calibration, true, devices(), calibrated()), kNotOfPass,
       Phase::running, {"A"}, {"A"}},
      {"an unsuccessful adjustment of B", complete(Operation::adjustment, false), nullptr, Phase::review, {"A"}, {"A"}},
      {"pressure released out of turn", [](const auto& s) { return s.pressureReleased(); },
       "Bad state: Stop valve regulation before replacing sensor parts.", Phase::review, {"A"}, {"A"}},
      {"begin the sensor replacement", ok([](const auto& s) { return s.beginSensorReplacement(); }), nullptr,
       Phase::releasingPressure, {"A"}, {"A"}},
      {"parts confirmed before the release", [](const auto& s) { return s.confirmSensorPartsReplaced(); },
       "Bad state: Release pressure before confirming sensor replacement.", Phase::releasingPressure, {"A"}, {"A"}},
      {"pressure released", [](const auto& s) { return s.pressureReleased(); }, nullptr, Phase::replacingSensorParts,
       {"A"}, {"A"}},
      {"a scope while parts are replaced", select({"B"}, Operation::adjustment), kPassRunning,
       Phase::replacingSensorParts, {"A"}, {"A"}},
      {"parts replaced", [](const auto& s) { return s.confirmSensorPartsReplaced(); }, nullptr, Phase::review, {"A"},
       {"A"}},
      {"B for adjustment again", select({"B"}, Operation::adjustment), nullptr, Phase::running, {"A"}, {"A"}},
      {"the adjustment of B", complete(Operation::adjustment, true, adjusted({2, 3}, 700)), nullptr, Phase::review,
       {"A", "B"}, {"A"}},
      {"B for calibration now that it is adjusted", select({"B"}, Operation::calibration), nullptr, Phase::running,
       {"A", "B"}, {"A"}, true},
      {"finalize while a pass runs", finalize, kNothingDone, Phase::running, {"A", "B"}, {"A"}, true},
      {"the calibration of B", complete(Operation::calibration, true, devices(), calibrated()), nullptr, Phase::review,
       {"A", "B"}, {"A", "B"}, true},
      {"finalize", finalize, nullptr, Phase::finalized, {"A", "B"}, {"A", "B"}, true},
      {"a scope after finalizing", select({"C"}, Operation::adjustment), kPassRunning, Phase::finalized, {"A", "B"},
       {"A", "B"}, true},
      {"finalize twice", finalize, kNothingDone, Phase::finalized, {"A", "B"}, {"A", "B"}, true},
  };

  auto session = created();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const auto result = step.apply(session);
    if (step.refusal) {
      // ASSERT ends the test here because the refusal is read on the next line and later steps
      // build on this one.
      ASSERT_TRUE(result.isFailure());
      EXPECT_EQ(result.failure()->toString(), step.refusal);
    } else {
      ASSERT_TRUE(result.isSuccess()) << result.failure()->toString();
      // Only a success moves the session on. After a refusal the checks below run against the
      // value from before the step.
      session = result.value();
    }
    EXPECT_EQ(session.phase(), step.phase);
    EXPECT_EQ(idsOf(session.adjustedAreaIds()), step.adjustedAreas);
    EXPECT_EQ(idsOf(session.calibratedAreaIds()), step.calibratedAreas);
    // The answer depends on the chosen scope and operation, not on the session as a whole: it is
    // true once A is adjusted in its combined pass, false when B is chosen for adjustment, and
    // true again when B is chosen for calibration.
    EXPECT_EQ(session.needsCalibration(), step.needsCalibration);
  }

  // Five stages ran; the failed one counted nothing.
  ASSERT_EQ(session.passes().size(), 5u);
  // One entry stands for one stage, not for one selection. The adjustment and the calibration of A
  // take numbers 1 and 2, so index 2 is the unsuccessful adjustment of B, which still keeps its
  // cells and its recording.
  EXPECT_EQ(session.passes()[2].number, 3);
  EXPECT_FALSE(session.passes()[2].successful);
  EXPECT_EQ(cellsOf(session.passes()[2].cells), (std::vector<int>{2, 3}));
  EXPECT_EQ(session.passes()[2].measurementFiles, kFiles);
  // Cell 4 is missing from both sets because it belongs only to C, which never got a pass.
  EXPECT_EQ(cellsOf(session.adjustedCells()), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(cellsOf(session.calibratedCells()), (std::vector<int>{0, 1, 2, 3}));
  // The adjusted cells carry their passes' tables; cell 2 the later pass's, the others their zero.
  const auto& table = session.configurations()[0].second.adjustmentTable();
  ASSERT_EQ(table.size(), 6u);
  // The calibration stages returned devices(), whose cells have nothing but a zero level, yet the
  // reading of 500 is still here: a calibration's result does not replace the adjusted table.
  EXPECT_EQ(table[0].levels().back().measuredAdc, 500);
  // The adjustment of A also reported cell 2, with 502. The value 702 is from B's own pass, to
  // which the cell belongs.
  EXPECT_EQ(table[2].levels().back().measuredAdc, 702);
  EXPECT_EQ(table[3].levels().back().measuredAdc, 703);
  // Cell 4 was in no completed adjustment, so its zero level is the only one.
  EXPECT_EQ(table[4].levels().size(), 1u);
  // The result's settings and limits are taken, the session's geometry is kept.
  EXPECT_EQ(session.configurations()[0].second.pressureCutOffkPa(), 7);
  EXPECT_EQ(session.configurations()[0].second.sensorGeometry(), mat().sensorGeometry());
  EXPECT_EQ(session.passes()[0].label(*session.mask()), "Heel");
}

TEST(AdjustmentMaskSessionTest, StagesThatFailOrWrongStagesChangeNothingButThePasses) {
  auto session = created(Operation::adjustment).select({"A", "B"}, Operation::adjustment, false).value();
  const auto before = session;
  // An unsuccessful stage is accepted without any device result and moves the session to review.
  // The step table shows the same empty result refused when the stage claims success.
  const auto failed = session.completeStage(kFiles, {}, {}, Operation::adjustment, false).value();
  EXPECT_EQ(failed.phase(), Phase::review);
  EXPECT_EQ(failed.configurations(), before.configurations());
  EXPECT_EQ(cellsOf(failed.adjustedCells()), std::vector<int>{});
  EXPECT_TRUE(failed.adjustedAreaIds().empty());
  ASSERT_EQ(failed.passes().size(), 1u);
  EXPECT_EQ(failed.passes()[0].label(*failed.mask()), "Heel, Toes");

  // A recorded pass is not enough for finalizing; at least one has to have succeeded.
  EXPECT_EQ(failed.finalize().failure()->toString(), "Bad state: Finish at least one stage before finalizing.");
  // These calls go to session, whose adjustment pass is still running, because failed has already
  // moved to review. message is the bare text, without the kind of error that toString puts in
  // front.
  EXPECT_EQ(session.completeStage(kFiles, calibrated(), {}, Operation::calibration, true).failure()->message,
            "This stage does not belong to the active pass.");
  EXPECT_EQ(session.completeStage(kFiles, {}, {}, Operation::adjustmentAndCalibration, true).failure()->message,
            "This stage does not belong to the active pass.");
  // Neither the completed stage nor the refusals changed the value they were called on.
  EXPECT_EQ(session, before);
}

TEST(AdjustmentMaskSessionTest, WholeObjectPassesAndAnAlreadyAdjustedScope) {
  auto whole = created().select({}, Operation::adjustmentAndCalibration, true).value();
  // With the whole object chosen the id set may be empty, and the scope is the mat's active cells.
  // Cell 5 is inactive and so stays out.
  EXPECT_EQ(cellsOf(whole.passCells()), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(whole.remainingCells(kDevice, Operation::adjustment).values(), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(whole.needsCalibration());
  // The result has to carry all five cells, or the stage would be refused for not covering the
  // scope. Since the pass combines both operations, it goes on to its calibration without another
  // selection.
  whole = whole.completeStage(kFiles, {}, adjusted({0, 1, 2, 3, 4}, 400), Operation::adjustment, true).value();
  EXPECT_TRUE(whole.needsCalibration());
  EXPECT_EQ(whole.phase(), Phase::running);
  // Every area with a cell on the device counts as adjusted.
  EXPECT_EQ(idsOf(whole.adjustedAreaIds()), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(whole.passes()[0].label(*whole.mask()), "Whole object");

  // A pass of adjustment and calibration over a scope already adjusted starts with its calibration;
  // a cell of the scope calibrated only at zero refuses it.
  auto session = created().select({"A"}, Operation::adjustment, false).value();
  session = session.completeStage(kFiles, {}, adjusted({0, 1}, 500), Operation::adjustment, true).value();
  EXPECT_EQ(session.phase(), Phase::review);
  // A is already adjusted, yet it may be chosen again because its calibration is still open. In
  // the step table it is refused once both are done.
  const auto both = session.select({"A"}, Operation::adjustmentAndCalibration, false);
  ASSERT_TRUE(both.isSuccess());
  EXPECT_TRUE(both.value().needsCalibration());
  EXPECT_TRUE(session.select({"A"}, Operation::calibration, false).isSuccess());
  // C shares cell 1 with A but is not adjusted itself: its pass starts with the adjustment.
  const auto overlapping = session.select({"C"}, Operation::adjustmentAndCalibration, false);
  ASSERT_TRUE(overlapping.isSuccess());
  EXPECT_FALSE(overlapping.value().needsCalibration());
  // Cell 1 was adjusted together with A but is listed again: what counts is whether the area is
  // complete, not the single cell, so C's pass covers both of its cells.
  EXPECT_EQ(overlapping.value().remainingCells(kDevice, Operation::adjustment).values(), (std::vector<int>{1, 4}));
}

TEST(AdjustmentMaskSessionTest, PassConfigurationsMarkOnlyTheRemainingCellsActive) {
  auto session = created().select({"C"}, Operation::adjustment, false).value();
  const auto configuration = session.passConfiguration(kDevice, Operation::adjustment);
  // Unlike the check for the unknown device below, this must stop the test, because the optional
  // is dereferenced next.
  ASSERT_TRUE(configuration);
  std::vector<TesmarSensorCellStatus> statuses;
  for (const auto& cell : configuration->sensorGeometry().allCells()) statuses.push_back(cell.status());
  using S = TesmarSensorCellStatus;
  // Cells 1 and 4 are C's and stay active. Cells 0, 2 and 3 work as well, but are marked inactive
  // in this copy so that the stage deals with the chosen scope alone. Cell 5 was inactive from the
  // start.
  EXPECT_EQ(statuses, (std::vector<S>{S::inactive, S::ok, S::inactive, S::inactive, S::ok, S::inactive}));
  EXPECT_FALSE(session.passConfiguration("TM-unknown", Operation::adjustment));

  // Adjustment stages start from the initial table with the current settings; calibrations from the
  // current configuration.
  session = session.completeStage(kFiles, {}, adjusted({1, 4}, 800), Operation::adjustment, true).value();
  // The new values differ from the result's cut-off of 7, so the checks below can tell current
  // settings from those the last stage brought in.
  session = session.withAdjustmentSettings(TesmarSettings{3, 1.5, 2.5}, 12, 2.5);
  const auto forAdjustment = session.adjustmentConfiguration(kDevice);
  ASSERT_TRUE(forAdjustment);
  // The reading of 804 that cell 4 just received is not in this table: an adjustment stage begins
  // from the untouched table and does not build on an earlier adjustment.
  EXPECT_EQ(forAdjustment->adjustmentTable(), mat().adjustmentTable());
  EXPECT_EQ(forAdjustment->settings(), (TesmarSettings{3, 1.5, 2.5}));
  EXPECT_EQ(forAdjustment->pressureCutOffkPa(), 12);
  // Changed settings must not reach the initial configurations, from which the table of the next
  // adjustment stage is taken.
  EXPECT_EQ(session.initialConfigurations(), devices());
  // A selection for calibration alone is accepted because C has been adjusted by now.
  const auto forCalibration = session.select({"C"}, Operation::calibration, false).value().passConfiguration(
      kDevice, Operation::calibration);
  ASSERT_TRUE(forCalibration);
  // Base 800 plus id 4 gives 804. A calibration has to see the adjusted readings, since it checks
  // the configuration as it stands now.
  EXPECT_EQ(forCalibration->adjustmentTable().getCellById(4)->levels().back().measuredAdc, 804);
}

}  // namespace
}  // namespace quantorium
