/*
 * Drives the adjustment flow's bloc through mask sessions on two simulated mats, from choosing the
 * mask to the finalized report, and checks the files left on disk. Tests send events, wait until
 * the session rests in an expected phase, then read state, errors and valve calls. A finished pass
 * goes from running through pressure release and part replacement back to review, where the next
 * one may start. The mats' values follow the chamber's target pressure, so a test that sets
 * pressure by hand changes the target before it captures or confirms.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "adjustment_flow/adjustment_flow_bloc.h"
#include "adjustment_flow/calibration_capture_files.h"
#include "adjustment_flow_fixture.h"
#include "mask_fixtures.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::AdjustmentFlowFixture;
using MaskOperation = AdjustmentMaskOperation;
using MaskPhase = AdjustmentMaskPhase;
using CellList = std::vector<int>;

// A 1 x 4 mat on the left, a 2 x 2 mat on the right (layouts a mask cannot confuse). Area A:
// cells 0 and 1 of the left mat; area B: its cells 2 and 3 and the whole right mat. The mats answer the chamber: 100 counts at rest, 5 more per kPa.
class MaskPassTest : public AdjustmentFlowFixture {
 protected:
  // Brings the flow to the point where a pass can start. With maskFirst the mask arrives before
  // both geometries and has to wait for them; without it no mask is sent and the test chooses one
  // itself. The reference points 0 and 100 kPa and the single cycle fix the levels that the tests
  // below count on.
  void begin(bool maskFirst = true) {
    open();
    // New values are written every 10 ms of virtual time, so a change of the target shows in the
    // mats within one tick: 0 kPa gives 100 counts, 100 kPa gives 100 + 5 * 100 = 600.
    _response = clock.periodic(10ms, [this] {
      // Both layouts have four cells, so one frame size fits both mats.
      for (auto& m : mats) m->values = TesmarFrame::RawValues(4, static_cast<std::int16_t>(100 + 5 * chamber.target));
    });
    if (maskFirst) send(SetAdjustmentMask{mask()});
    send(DeviceAdjustmentAddSensorGeometries{leftGeometry(), 0});
    if (maskFirst) EXPECT_FALSE(state().maskSession()) << "the right geometry is still missing";
    send(DeviceAdjustmentAddSensorGeometries{rightGeometry(), 1});
    send(FinishAddingSensorGeometries{});
    send(SetSensorSettings{TesmarSettings{3, 0, 1}, 20, 2.5});
    advance(60s);
    send(SetRequiredReferencePoints{{0, 100}});
    send(SetAutomatedRunSettleSeconds{0});
    send(SetForceManualManometerTara{false});
    send(SetAutomaticCalibrationCycleCount{1});
  }
  static TesmarSensorGeometry leftGeometry() { return testing::squareGridGeometry(1, 4); }
  static TesmarSensorGeometry rightGeometry() { return testing::squareGridGeometry(2, 2); }
  static std::shared_ptr<const TesmarMask> mask() {
    const auto left = testing::configurationOn("left-mat", leftGeometry());
    const auto right = testing::configurationOn("right-mat", rightGeometry());
    // The ids A and B are what the tests pass to StartAdjustmentMaskPass; the session matches them
    // against the areas' uuids.
    return testing::maskOf({TesmarArea({testing::partOn(left, {0, 1})}, "A"),
                            TesmarArea({testing::partOn(left, {2, 3}), testing::partOn(right, {0, 1, 2, 3})}, "B")});
  }
  // Needs an existing session, since the optional is read unchecked; idleIn therefore tests for
  // the session before it calls this.
  MaskPhase phase() const { return state().maskSession()->phase(); }
  // The phase alone does not prove that work has ended: a save, the automated run or the
  // calibration may still be going on in it. Waiting for all of them keeps a test from reading
  // files or sending the next event too early.
  bool idleIn(MaskPhase wanted) const {
    return state().maskSession() && phase() == wanted && !state().isBusy() && !state().isAutomatedRunActive() &&
           !state().isAutomaticCalibrationInProgress();
  }
  // The adjustment stage of the running pass through the automated run.
  void adjustAutomatically() {
    send(FinishAddingRequiredReferencePoints{});
    send(StartAutomatedAdjustmentRun{});
  }
  std::filesystem::path sessionsFolder() const { return storage->tesmarConfigDirPath() / "adjustment_sessions"; }
  // Returns the first entry, which is the session's folder as long as the test has saved a single
  // session. The iterator throws when the parent folder does not exist, so call this after a
  // checkpoint was written.
  std::filesystem::path sessionFolder() const {
    for (const auto& entry : std::filesystem::directory_iterator(sessionsFolder())) return entry.path();
    return {};
  }
  // A file where the sessions' folder belongs: every save fails until it is removed.
  void blockSaves() {
    // An output stream does not create parent folders, so they have to exist before the blocking
    // file can be written.
    std::filesystem::create_directories(storage->tesmarConfigDirPath());
    std::ofstream(sessionsFolder()) << "not a folder";
  }
  // Removes the plain file left by blockSaves. A folder that already holds a saved session is not
  // empty, and remove would refuse it.
  void unblockSaves() { std::filesystem::remove(sessionsFolder()); }
  // Saves run on a worker.
  bool settled() {
    // A test that ends in a save has to wait here before it looks at the phase or the disk.
    return testing::pumpUntil([this] { return !state().isBusy(); });
  }

 private:
  // Holds the periodic answer of the mats for the length of the test. Its callback reads mats and
  // chamber of the base fixture, and as a member of the derived class it is destroyed before them.
  Timer _response;
};

// Pass 1 adjusts all eight cells, pass 2 calibrates the two cells of area A. Working on different
// mats in the two passes shows that reports, recordings and exports are counted per device and not
// per pass.
TEST_F(MaskPassTest, TwoPassesAdjustThenCalibrateWithTheReleaseBeforeEachReplacementAndFinalize) {
  begin();
  ASSERT_TRUE(state().maskSession()) << "the mask chosen first gets its session once both geometries are known";
  EXPECT_EQ(phase(), MaskPhase::selection);
  EXPECT_EQ(state().maskSession()->operation(), MaskOperation::adjustment);
  EXPECT_FALSE(bloc->combinedMaskReportFile());

  // Pass 1 adjusts both areas.
  send(StartAdjustmentMaskPass{MaskOperation::adjustment, {"A", "B"}, false});
  ASSERT_EQ(phase(), MaskPhase::running);
  // Areas A and B together cover the left mat: {0, 1} from A and {2, 3} from B. The right mat gets
  // all its cells from B alone.
  EXPECT_EQ(state().selectedCells()[0], (CellList{0, 1, 2, 3}));
  EXPECT_EQ(state().selectedCells()[1], (CellList{0, 1, 2, 3}));
  // An adjusting pass starts without finished configurations; they appear when the run has built
  // its tables, as checked after the run.
  EXPECT_FALSE(state().configurations()[0]);
  EXPECT_FALSE(state().runAutomaticCalibrationAfterAdjustment());
  adjustAutomatically();
  // Forgets the valve calls made so far, so that the stop found below belongs to the running pass.
  chamber.valveCalls.clear();
  ASSERT_TRUE(runUntil([this] { return idleIn(MaskPhase::replacingSensorParts); })) << "released for the replacement";
  EXPECT_FALSE(error(0).has_value()) << error(0).value_or("");
  // Must be an ASSERT, because back() on an empty list is undefined.
  ASSERT_FALSE(chamber.valveCalls.empty());
  EXPECT_EQ(chamber.valveCalls.back(), "stop") << "the valve is stopped before the parts are replaced";
  const auto folder = sessionFolder();
  EXPECT_TRUE(std::filesystem::is_directory(folder / "stage_1")) << "checkpoint of pass 1";
  ASSERT_TRUE(state().configurations()[1]);
  // One table entry for each of the right mat's four cells, which belong to area B.
  EXPECT_EQ(state().configurations()[1]->adjustmentTable().adjustmentCells().size(), 4u);

  // Selection is accepted in the selection and review phases alone, so this event has to leave the
  // phase as it is.
  send(StartAdjustmentMaskPass{MaskOperation::calibration, {"A"}, false});
  EXPECT_EQ(phase(), MaskPhase::replacingSensorParts) << "no pass before the replacement is confirmed";
  send(ConfirmAdjustmentSensorPartsReplaced{});
  ASSERT_EQ(phase(), MaskPhase::review);

  // Pass 2 calibrates area A: the right mat has nothing to do in it.
  send(StartAdjustmentMaskPass{MaskOperation::calibration, {"A"}, false});
  ASSERT_EQ(phase(), MaskPhase::running);
  EXPECT_EQ(state().selectedCells()[0], (CellList{0, 1}));
  EXPECT_EQ(state().selectedCells()[1], CellList{});
  // A mat without cells in the pass counts as zeroed from the start, otherwise the pass would wait
  // for a zeroing that has no cells to work on.
  EXPECT_EQ(state().isZeroed()[1], true);
  // Unlike the adjusting pass, a calibrating pass has its configurations at once, taken from the
  // results of pass 1.
  ASSERT_TRUE(state().configurations()[0] && state().configurations()[1]);
  send(StartAutomaticCalibrationOnly{});
  ASSERT_TRUE(runUntil([this] { return idleIn(MaskPhase::replacingSensorParts); }));
  EXPECT_FALSE(error(0).has_value()) << error(0).value_or("");
  const auto& passes = state().maskSession()->passes();
  // Each pass had one stage, so there is one record per pass; a combined pass leaves two, as the
  // manual test below shows.
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_TRUE(passes[1].successful);
  EXPECT_EQ(passes[1].reports.size(), 1u) << "only the left mat worked in pass 2";
  EXPECT_EQ(passes[1].measurementFiles.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(folder / "stage_2"));

  send(ConfirmAdjustmentSensorPartsReplaced{});
  send(FinalizeAdjustmentMaskSession{});
  ASSERT_TRUE(settled());
  ASSERT_EQ(phase(), MaskPhase::finalized);
  EXPECT_TRUE(std::filesystem::exists(folder / "final" / "session.json"));
  EXPECT_EQ(bloc->combinedMaskReportFile(), folder / "final" / "session_report.html");
  EXPECT_TRUE(std::filesystem::exists(*bloc->combinedMaskReportFile()));
  ASSERT_TRUE(state().automaticCalibrationReports()[0]);
  EXPECT_FALSE(state().automaticCalibrationReports()[1]) << "the right mat was never calibrated";
  ASSERT_TRUE(bloc->adjustmentReports()[0] && bloc->adjustmentReports()[1]);

  send(SetAdjustmentMask{nullptr});
  EXPECT_EQ(phase(), MaskPhase::finalized) << "the mask is fixed after the first pass";

  const auto target = dir.path() / "export";
  std::filesystem::create_directories(target);
  // The left mat took part in both passes and so has two recordings to export; the right mat would
  // have one.
  testing::Pending<Result<std::string, MeasurementFileLinks>> exported(
      bloc->exportMaskMeasurementFiles("left-mat", target, "left.tesmarconfig"));
  ASSERT_TRUE(exported.waitDone());
  ASSERT_TRUE(exported.value().isSuccess()) << exported.value().toString();
  EXPECT_EQ(exported.value().value().size(), 2u) << "one file per pass of the left mat";
  for (const auto& [text, path] : exported.value().value()) EXPECT_TRUE(std::filesystem::exists(target / path)) << text;

  // The flow ends: each pass's recording is kept in the session's folder, none in the temporary one.
  std::vector<std::filesystem::path> recorded;
  // The paths are collected while the flow is still open, because the session that lists them
  // belongs to its state.
  for (const auto& pass : state().maskSession()->passes()) {
    for (const auto& [device, source] : pass.measurementFiles) recorded.emplace_back(source);
  }
  ASSERT_EQ(recorded.size(), 3u) << "two mats in pass 1, the left one in pass 2";
  // Existence is checked before closing too, so that their absence afterwards is proven to come
  // from the close.
  for (const auto& source : recorded) ASSERT_TRUE(std::filesystem::exists(source)) << source;
  testing::Pending<bool> closing(closeQuietly(bloc));
  ASSERT_TRUE(closing.waitDone());
  for (const auto& source : recorded) EXPECT_FALSE(std::filesystem::exists(source)) << source;
  EXPECT_TRUE(findCalibrationCaptureLeftovers(storage->tempDirPath()).empty());
  EXPECT_TRUE(std::filesystem::exists(folder / "stage_2")) << "the session's copies stay";
}

// One started pass of the combined operation runs two stages, and the second must begin without
// another start event once the adjustment tables are complete. Adjusting by hand makes the
// calibration ask for its pressures by hand as well.
TEST_F(MaskPassTest, AnAdjustmentAndCalibrationPassAdjustedByHandGoesOnIntoTheManualCalibration) {
  begin();
  send(StartAdjustmentMaskPass{MaskOperation::adjustmentAndCalibration, {"A"}, false});
  ASSERT_EQ(phase(), MaskPhase::running);
  EXPECT_TRUE(state().isZeroed()[1]) << "the right mat has no cell in area A";
  // Device 0 alone is zeroed, since device 1 has no cells in the pass and is already marked as
  // zeroed.
  send(AdjustmentFlowZeroDevice{0});
  ASSERT_TRUE(runUntil([this] { return state().isZeroed()[0]; }));
  send(FinishAddingRequiredReferencePoints{});
  for (const double kPa : {0.0, 100.0}) {
    // No automated run moves the chamber here, so the test sets both the target that the mats
    // answer and the reading.
    chamber.target = kPa;
    chamber.reading = kPa;
    capture(kPa);
  }
  // The last level finished the tables by itself; a second finish records nothing more.
  send(FinishAdjustmentTables{});
  // The calibration stage asks for each pressure by hand: the zero before zeroing, then the cycle.
  for (const double kPa : {0.0, 0.0, 100.0, 0.0}) {
    // The first 0 is the request before zeroing. The remaining 0, 100, 0 are the cycle over the
    // points {0, 100}: up to 0, up to 100, then down to 0 without repeating the top.
    ASSERT_TRUE(runUntil([this] { return state().manualCalibrationPressureKpa().has_value(); }))
        << kPa << " " << error(0).value_or("");
    EXPECT_EQ(state().manualCalibrationPressureKpa(), kPa);
    // The target has to change before the confirmation, so that the mats already answer the
    // confirmed pressure when the measurement begins.
    chamber.target = kPa;
    send(ConfirmManualCalibrationPressure{});
  }
  ASSERT_TRUE(runUntil([this] { return idleIn(MaskPhase::replacingSensorParts); })) << error(0).value_or("");
  EXPECT_FALSE(error(0)) << error(0).value_or("");
  const auto& passes = state().maskSession()->passes();
  // The two stages are recorded as passes 1 and 2, which is why the second checkpoint is stage_2
  // although the pass was started once.
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_EQ(passes[0].stage, MaskOperation::adjustment);
  EXPECT_EQ(passes[1].stage, MaskOperation::calibration);
  EXPECT_TRUE(passes[0].successful && passes[1].successful);
  EXPECT_EQ(passes[1].reports.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(sessionFolder() / "stage_2")) << "a checkpoint after each stage";
}

// The adjustment succeeds but its checkpoint cannot be written. The result has to stay in the
// session, the calibration stage must not follow, and the held checkpoint must reach the disk
// before another pass runs.
TEST_F(MaskPassTest, AFailedCheckpointEndsThePassAndIsSavedBeforeTheNextOne) {
  begin();
  blockSaves();
  send(StartAdjustmentMaskPass{MaskOperation::adjustmentAndCalibration, {"A"}, false});
  ASSERT_EQ(phase(), MaskPhase::running);
  // The combined operation plans the calibration at the start, so its absence below is due to the
  // failed save.
  EXPECT_TRUE(state().runAutomaticCalibrationAfterAdjustment());
  adjustAutomatically();
  ASSERT_TRUE(runUntil([this] { return idleIn(MaskPhase::replacingSensorParts); }));
  EXPECT_TRUE(error(0).value_or("").starts_with("Could not save mask session results: ")) << error(0).value_or("");
  EXPECT_EQ(state().automaticCalibrationStatusMessage(), std::nullopt) << "no calibration after a lost checkpoint";
  // The adjustment stage stays recorded although its save failed; no calibration stage was added
  // to it.
  ASSERT_EQ(state().maskSession()->passes().size(), 1u);
  send(ConfirmAdjustmentSensorPartsReplaced{});

  // While the store still fails no pass starts.
  send(StartAdjustmentMaskPass{MaskOperation::adjustment, {"B"}, false});
  // The start first tries the held save again, so the outcome is known after the worker has
  // answered.
  ASSERT_TRUE(settled());
  EXPECT_EQ(phase(), MaskPhase::review);
  EXPECT_FALSE(state().isBusy());
  EXPECT_TRUE(error(0).value_or("").starts_with("Could not save mask session results: "));

  unblockSaves();
  send(StartAdjustmentMaskPass{MaskOperation::adjustment, {"B"}, false});
  ASSERT_TRUE(settled());
  EXPECT_EQ(phase(), MaskPhase::running);
  EXPECT_TRUE(std::filesystem::is_directory(sessionFolder() / "stage_1")) << "the held checkpoint went first";
  EXPECT_FALSE(error(0));
}

// Three kinds of refusal: a mask for unknown devices, a pass without areas and a finalize without
// any finished stage. The prefix tells them apart, as a wrong argument reads "Invalid argument(s)"
// and a wrong moment "Bad state".
TEST_F(MaskPassTest, RefusalsShowTheirTextAndLeaveTheSessionAsItWas) {
  begin(false);
  EXPECT_FALSE(state().maskSession());
  // A mask over devices the flow does not have.
  const auto stranger = testing::configurationOn("Elsewhere", testing::squareGridGeometry(3, 3));
  send(SetAdjustmentMask{testing::maskOf({TesmarArea({testing::partOn(stranger, {0})}, "X")})});
  EXPECT_EQ(error(0), "Invalid argument(s): Mask is empty, invalid, or incompatible with the configurations.");
  EXPECT_FALSE(state().maskSession());
  EXPECT_FALSE(state().adjustmentMask());

  send(SetAdjustmentMask{mask()});
  ASSERT_TRUE(state().maskSession());
  EXPECT_FALSE(error(0)) << "a new mask clears the errors";
  // A copy, not a reference, so that the later comparisons set the present session against the one
  // first created, field by field.
  const auto created = *state().maskSession();

  // An empty set of areas is valid only together with the whole-object flag, which is false here.
  send(StartAdjustmentMaskPass{MaskOperation::adjustment, {}, false});
  EXPECT_EQ(error(0), "Invalid argument(s): Choose at least one available mask area.");
  EXPECT_EQ(*state().maskSession(), created);
  EXPECT_FALSE(state().isBusy());

  send(FinalizeAdjustmentMaskSession{});
  ASSERT_TRUE(settled());
  EXPECT_EQ(error(0), "Bad state: Finish at least one stage before finalizing.");
  EXPECT_EQ(*state().maskSession(), created);
  EXPECT_FALSE(bloc->combinedMaskReportFile());
}

TEST_F(MaskPassTest, AFailedReleaseWaitsForTheRetryWhichClearsItsError) {
  begin();
  send(StartAdjustmentMaskPass{MaskOperation::adjustment, {"A", "B"}, false});
  adjustAutomatically();
  // Set after the run was started, so the valve refuses the stop that should end the pass.
  chamber.stopFailure = "Valve does not answer";
  ASSERT_TRUE(runUntil([this] { return idleIn(MaskPhase::releasingPressure); }));
  // rfind with position 0 tests for the prefix and nothing further on; the rest of the text comes
  // from the valve.
  EXPECT_EQ(error(0).value_or("").rfind("Could not release external pressure: ", 0), 0u) << error(0).value_or("");
  EXPECT_TRUE(state().externalPressureControlDisabledForFlow());
  // Confirming is accepted in the replacing phase alone, which a failed release never reaches.
  send(ConfirmAdjustmentSensorPartsReplaced{});
  EXPECT_EQ(phase(), MaskPhase::releasingPressure) << "no replacement under pressure";

  chamber.stopFailure.reset();
  send(RetryAdjustmentPressureRelease{});
  ASSERT_TRUE(runUntil([this] { return idleIn(MaskPhase::replacingSensorParts); }));
  EXPECT_FALSE(error(0)) << error(0).value_or("");
}

TEST_F(MaskPassTest, AStageTheSessionRefusesBecomesTheErrorAndReleasesThePressure) {
  begin();
  send(StartAdjustmentMaskPass{MaskOperation::adjustment, {"A"}, false});
  ASSERT_EQ(phase(), MaskPhase::running);
  // A calibration in a pass that only adjusts: the session refuses the stage.
  PerDevice<std::optional<TesmarConfiguration>> configurations;
  // The entries are pushed in device order, because the list is indexed by device.
  for (std::size_t i = 0; i < 2; ++i) {
    configurations.push_back(state().maskSession()->passConfiguration(state().devices()[i]->id(), MaskOperation::adjustment));
  }
  // The adjusting pass has no configurations of its own yet, so they are placed by hand to let the
  // calibration begin and reach the session.
  testing::StatePlacer::place(*bloc, state().withConfigurations(configurations));
  send(StartAutomaticCalibrationOnly{});
  // Both conditions are needed: before the calibration begins it is not in progress either, so the
  // error has to be there as well.
  ASSERT_TRUE(runUntil([this] { return !state().isAutomaticCalibrationInProgress() && error(0).has_value(); }));
  EXPECT_EQ(error(0).value_or("").rfind("Bad state: ", 0), 0u) << error(0).value_or("");
  // A refused stage leaves the session untouched, so the pass is still running and no pass record
  // was added.
  EXPECT_EQ(phase(), MaskPhase::running);
  EXPECT_TRUE(testing::pumpUntil([this] { return !chamber.valveCalls.empty() && chamber.valveCalls.back() == "stop"; }))
      << "the pressure is released";
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

TEST_F(MaskPassTest, APassReportsTheCalibrationCurveOfItsOwnCellsOnly) {
  begin();
  // Area A is cells 0 and 1 of the left mat, B its cells 2 and 3: after the second pass its table
  // holds all four.
  struct Case {
    // Used in order. A must be adjusted before it can be calibrated, and B is adjusted in between
    // so that the table holds four cells by the time A is calibrated. A curve taken from the whole
    // table would then show {0, 1, 2, 3} instead of {0, 1}.
    MaskOperation operation;
    const char* area;
    CellList cells;
  };
  for (const auto& c : {Case{MaskOperation::adjustment, "A", {0, 1}}, Case{MaskOperation::adjustment, "B", {2, 3}},
                        Case{MaskOperation::calibration, "A", {0, 1}}}) {
    const std::string pass = std::string(c.operation == MaskOperation::adjustment ? "adjusting " : "calibrating ") + c.area;
    send(StartAdjustmentMaskPass{c.operation, {c.area}, false});
    ASSERT_EQ(phase(), MaskPhase::running) << pass;
    if (c.operation == MaskOperation::calibration) {
      send(StartAutomaticCalibrationOnly{});
    } else {
      adjustAutomatically();
    }
    ASSERT_TRUE(runUntil([this] { return idleIn(MaskPhase::replacingSensorParts); })) << pass;
    ASSERT_FALSE(error(0)) << pass << ": " << error(0).value_or("");
    const auto& reports = state().maskSession()->passes().back().reports;
    // Stops the test here, because the first entry is read next.
    ASSERT_FALSE(reports.empty()) << pass;
    EXPECT_EQ(reports[0].first, "left-mat") << pass;
    const auto& curve = reports[0].second->calibrationCurve;
    ASSERT_FALSE(curve.empty()) << pass;
    for (const auto& point : curve) EXPECT_EQ(point.cellIds, c.cells) << pass << " at " << point.pressureKpa << " kPa";
    // Returns the session to review; without it the next round's start would be refused.
    send(ConfirmAdjustmentSensorPartsReplaced{});
  }
}

}  // namespace
}  // namespace quantorium
