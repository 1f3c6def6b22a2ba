/*
 * Runs a calibration without the adjustment before it: the bloc is bootstrapped with finished
 * configurations and measures the reference levels either through the valve or by asking the user
 * for each pressure. A run is started by an event and watched through the state, whose status text
 * and requested pressure tell the test what to do next. The mats are loaded by hand or made to
 * follow the valve's target, and virtual time is advanced until the run ends. Each bootstrap opens
 * a new flow, so tests that need several close and drop the earlier one first.
 */
#include <gtest/gtest.h>

#include "adjustment_flow/adjustment_flow_bloc.h"
#include "adjustment_flow_fixture.h"
#include "mask_fixtures.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::AdjustmentFlowFixture;

using Points = std::vector<double>;
using Files = std::vector<std::optional<std::filesystem::path>>;

// Mats that already carry an adjusted configuration: 100 counts at rest, 10 more per kPa.
class CalibrationOnlyTest : public AdjustmentFlowFixture {
 protected:
  static TesmarConfiguration configuration(const std::string& device) {
    const auto geometry = testing::squareGridGeometry(1, 4);
    std::vector<AdjustmentCell> cells;
    // Agrees with the counts that load sends, so a mat loaded with a pressure reads back as that
    // same pressure.
    for (int id = 0; id < 4; ++id) cells.emplace_back(id, std::vector<TesmarAdjustmentLevel>{{0, 100}, {100, 1100}}, 100);
    return testing::configurationOn(device, geometry).withAdjustmentTable(AdjustmentTable(cells));
  }
  // The bootstrap event comes after open, since it is matched against the devices found there. The
  // levels are 0 and 100 kPa without settle time, and one file is given for two configurations on
  // purpose.
  void bootstrap(ExternalPressureControlAppConfig pressure = testing::configuredPressureControl()) {
    open(pressure);
    send(BootstrapAutoCalibrationOnlyFlow{{configuration("left-mat"), configuration("right-mat")}, {dir.path() / "left.tesmarconfig"}});
    send(SetRequiredReferencePoints{{0, 100}});
    send(SetAutomatedRunSettleSeconds{0});
    send(SetForceManualManometerTara{false});
  }
  void load(double kPa) {
    // Loads every cell of every mat alike: 0 kPa gives 100 counts and 100 kPa gives 1100.
    for (auto& m : mats) m->values = TesmarFrame::RawValues(4, static_cast<std::int16_t>(100 + 10 * kPa));
  }
  // Needs both the cleared progress flag and a final status. A run stopped before its first
  // capture never gets such a status, so waiting for this would not end there; the test of the
  // stop waits for the flag alone.
  bool ended() const {
    const auto status = state().automaticCalibrationStatusMessage().value_or("");
    return !state().isAutomaticCalibrationInProgress() &&
           (status == "Automatic calibration finished" || status.starts_with("Automatic calibration stopped;"));
  }
  // The close is started and drained while the mats still exist; then the bloc goes, and the mats
  // after it. The next bootstrap can then open a new flow.
  void closeAndForget() {
    testing::Pending<bool> closing(closeQuietly(bloc));
    drain();
    bloc.reset();
    mats.clear();
  }
  // Waits for the run to ask for a pressure, loads the mats with it and confirms.
  void confirm(double kPa) {
    // A failed ASSERT leaves only this helper, not the test that called it, so later confirmations
    // may fail as well.
    ASSERT_TRUE(runUntil([this] { return state().manualCalibrationPressureKpa().has_value(); })) << kPa;
    ASSERT_EQ(state().manualCalibrationPressureKpa(), kPa);
    // The mats carry the pressure before the confirmation goes out, so the measurement that
    // follows can't begin on the previous load.
    load(kPa);
    send(ConfirmManualCalibrationPressure{});
    EXPECT_FALSE(state().manualCalibrationPressureKpa());
  }
};

TEST_F(CalibrationOnlyTest, TheBootstrapStandsTheFlowAtTheCalibrationWithTheDevicesOwnConfigurations) {
  bootstrap();
  const auto& s = state();
  EXPECT_TRUE(s.calibrationOnly());
  EXPECT_TRUE(s.isCalibrationPass());
  EXPECT_TRUE(s.geometryDone() && s.cellSelectionDone() && s.settingsDone());
  EXPECT_FALSE(s.isGeometryBeenShown());
  EXPECT_EQ(s.files(), (Files{dir.path() / "left.tesmarconfig", std::nullopt})) << "one file for two devices";
  // All four cells take part, although nobody selected any.
  EXPECT_EQ(s.selectedCells()[1], (std::vector<int>{0, 1, 2, 3}));
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(s.configurations()[i]);
    EXPECT_EQ(s.configurations()[i]->hardwareIdentifiers(),
              s.devices()[i]->properties().hardwareIdentifiersFromProperties())
        << "the configuration is made the device's own";
    // Only the hardware identifiers are replaced; the adjustment table stays as it was handed in.
    EXPECT_EQ(s.configurations()[i]->adjustmentTable(), s.userSelectedConfigurations()[i]->adjustmentTable());
  }
  EXPECT_EQ(s.isZeroed(), (std::vector<bool>{false, false}));
  for (const auto& m : mats) EXPECT_TRUE(m->calls.empty() || m->calls.back() != "upload") << "nothing sent yet";
}

TEST_F(CalibrationOnlyTest, ABootstrapThatDoesNotFitTheDevicesIsRefusedWithItsText) {
  open();
  // Three configurations for two devices. The text is put on the first device only, and the flow
  // doesn't move on.
  send(BootstrapAutoCalibrationOnlyFlow{{configuration("a"), configuration("b"), configuration("c")}, {}});
  EXPECT_EQ(error(0), "Auto calibration bootstrap does not match device count");
  EXPECT_FALSE(error(1));
  EXPECT_FALSE(state().geometryDone());

  closeAndForget();
  // Builds a bloc by hand with storage, pressure control and clock but no devices, which open
  // would have supplied.
  AdjustmentFlowDependencies none;
  none.externalPressureControl = repository;
  none.fileStorage = storage;
  none.store = store;
  none.clock = &clock;
  bloc = AdjustmentFlowBloc::create(std::move(none));
  send(BootstrapAutoCalibrationOnlyFlow{});
  EXPECT_EQ(error(0), "Auto calibration bootstrap has no devices");
  EXPECT_FALSE(state().calibrationOnly());
}

TEST_F(CalibrationOnlyTest, TheStartChecksThePressureControlAndTheConfigurations) {
  // The empty pressure settings leave the control off, so the start is refused before any status
  // text appears.
  bootstrap({});
  send(StartAutomaticCalibrationOnly{});
  EXPECT_EQ(error(0), "External pressure control must be enabled for automatic calibration");
  EXPECT_FALSE(state().automaticCalibrationStatusMessage());

  closeAndForget();
  bootstrap();
  // Takes away the second device's configuration only; one gap is enough to refuse the start for
  // both.
  testing::StatePlacer::place(*bloc, state().withConfigurations({state().configurations()[0], std::nullopt}));
  send(StartAutomaticCalibrationOnly{});
  EXPECT_EQ(error(0), "Missing configuration for automatic calibration");
  send(StartManualCalibration{});
  EXPECT_FALSE(state().manualCalibrationPressureKpa()) << "the manual start does not run, without a text";

  // A level beyond the valve's range is named before any level goes out.
  closeAndForget();
  chamber.valveCalls.clear();
  auto small = testing::configuredPressureControl();
  // One bar is 100 kPa, so the level of 100 still fits and 150 is the one named in the error.
  small.valveMaxPressureBar = 1;
  bootstrap(small);
  send(SetRequiredReferencePoints{{0, 100, 150}});
  send(StartAutomaticCalibrationOnly{});
  EXPECT_EQ(error(0), "Pressure 150.00 kPa exceeds selected valve range 1 bar");
  EXPECT_FALSE(state().isAutomaticCalibrationInProgress());
  // Zeroing or stopping the valve is allowed here, but no call may set one of the reference
  // pressures.
  for (const auto& call : chamber.valveCalls) EXPECT_TRUE(call == "set 0.0" || call == "stop") << call;
}

TEST_F(CalibrationOnlyTest, TheValveDrivenCalibrationChecksTheCarriedConfigurationsAndIgnoresASecondStart) {
  bootstrap();
  // Every 10 ms the mats take on the valve's target, so they follow each level the run sets
  // without the test stepping in.
  auto response = clock.periodic(10ms, [this] { load(chamber.target); });
  send(StartAutomaticCalibrationOnly{});
  ASSERT_TRUE(state().isAutomaticCalibrationInProgress());
  // Counted once the first start has taken effect, so a second run begun by either event would
  // show as extra valve calls.
  const auto sets = chamber.valveCalls.size();
  send(StartAutomaticCalibrationOnly{});
  send(StartManualCalibration{});
  EXPECT_EQ(chamber.valveCalls.size(), sets) << "a start while running is ignored";
  ASSERT_TRUE(runUntil([this] { return ended(); }));
  EXPECT_EQ(state().automaticCalibrationStatusMessage(), "Automatic calibration finished");
  for (std::size_t d = 0; d < 2; ++d) {
    const auto& report = state().automaticCalibrationReports()[d];
    ASSERT_TRUE(report);
    ASSERT_EQ(report->cycles.size(), 1u);
    // The two reference points make three rows, since a cycle goes up and back down: 0, 100, 0.
    // Row 1 is the 100 kPa level.
    ASSERT_EQ(report->cycles[0].rows.size(), 3u);
    EXPECT_NEAR(report->cycles[0].rows[1].averageKpa, 100, 5) << "the carried table reads the level back";
  }
  // A check of what the devices carry sends them nothing: each keeps its own configuration file.
  for (const auto& m : mats) {
    EXPECT_TRUE(std::none_of(m->calls.begin(), m->calls.end(), [](const std::string& call) { return call.starts_with("upload"); }));
  }
}

TEST_F(CalibrationOnlyTest, AManualCalibrationAsksForEachPressureAndTakesTheConfirmedOneAsReference) {
  bootstrap();
  send(ConfirmManualCalibrationPressure{});
  EXPECT_FALSE(state().manualCalibrationPressureKpa()) << "nothing pending: nothing happens";
  send(StartManualCalibration{});
  // The zeroing asks for an unloaded mat on its own, so four confirmations are needed for three
  // measured levels.
  confirm(0);  // before zeroing
  for (const double kPa : {0.0, 100.0, 0.0}) confirm(kPa);
  ASSERT_TRUE(runUntil([this] { return ended(); }));
  EXPECT_EQ(state().automaticCalibrationStatusMessage(), "Automatic calibration finished");
  EXPECT_TRUE(std::none_of(chamber.valveCalls.begin(), chamber.valveCalls.end(),
                           [](const std::string& call) { return call.starts_with("set 100"); }))
      << "the valve is never set";
  const auto& rows = state().automaticCalibrationReports()[0]->cycles.at(0).rows;
  ASSERT_EQ(rows.size(), 3u);
  // The confirmed pressure stands in for the manometer reading. As one fixed value it has an
  // average of exactly 100 and no spread.
  EXPECT_EQ(rows[1].manometerAverageKpa, 100);
  EXPECT_EQ(rows[1].manometerStdDevKpa, 0);
  EXPECT_NEAR(rows[1].averageKpa, 100, 1);
}

// The level's window opens only once the settle time has passed since the pressure was there:
// set by the valve, or confirmed by the user.
TEST_F(CalibrationOnlyTest, EachLevelIsMeasuredOnlyOnceItsSettleTimeHasPassed) {
  struct Case {
    bool byHand;
    int settleSeconds;
  };
  for (const auto c : {Case{false, 0}, Case{false, 1}, Case{false, 2}, Case{true, 0}, Case{true, 1}, Case{true, 2}}) {
    SCOPED_TRACE((c.byHand ? "by hand, settle " : "valve, settle ") + std::to_string(c.settleSeconds));
    bootstrap();
    send(SetAutomatedRunSettleSeconds{c.settleSeconds});
    // Holds the moment the current level's pressure was in place. The listener sets it for the
    // valve and the loop below sets it for the manual run; it is empty while no level waits to be
    // measured.
    std::optional<MonotonicTime> there;
    std::vector<Duration> waits;
    std::string previous;
    auto watching = bloc->stream().listen([&](const AdjustmentFlowState& s) {
      const std::string status = s.automaticCalibrationStatusMessage().value_or("");
      // The stream can deliver several states with the same status, and only the first of them
      // marks the moment; later ones would make the wait look shorter.
      const bool changed = status != previous;
      previous = status;
      // The level's status comes as the valve is asked for it, which answers at once here.
      if (!c.byHand && changed && status.starts_with("Automatic calibration cycle")) there = clock.monotonicNow();
      if (status.starts_with("Measuring automatic calibration level") && there) {
        waits.push_back(std::chrono::duration_cast<Duration>(clock.monotonicNow() - *there));
        // Cleared after the first measuring state, so each level adds one wait however many states
        // follow.
        there.reset();
      }
    });
    if (c.byHand) {
      send(StartManualCalibration{});
      // The moment isn't recorded for this confirmation, so the zeroing adds no wait to the list.
      confirm(0);  // before zeroing
      for (const double kPa : {0.0, 100.0, 0.0}) {
        // Does the work of confirm step by step, because the moment has to be taken between
        // loading the mats and sending the confirmation.
        ASSERT_TRUE(runUntil([this] { return state().manualCalibrationPressureKpa().has_value(); })) << kPa;
        load(kPa);
        there = clock.monotonicNow();
        send(ConfirmManualCalibrationPressure{});
      }
    } else {
      send(StartAutomaticCalibrationOnly{});
    }
    ASSERT_TRUE(runUntil([this] { return ended(); }));
    EXPECT_EQ(state().automaticCalibrationStatusMessage(), "Automatic calibration finished");
    ASSERT_EQ(waits.size(), 3u);
    for (const Duration wait : waits) {
      EXPECT_GE(wait, Duration(std::chrono::seconds(c.settleSeconds)));
      // With a settle time of 1 s the wait must be at least 1 s and below 1.2 s, so a window that
      // opens too late fails as well.
      EXPECT_LT(wait, Duration(std::chrono::seconds(c.settleSeconds) + 200ms));
    }
    // The listener refers to variables of this pass of the loop, so it is cancelled before the
    // flow closes and they go out of scope.
    watching.cancel();
    closeAndForget();
  }
}

TEST_F(CalibrationOnlyTest, AStopWhileAPressureIsAskedForEndsTheRequestAndKeepsTheCompleteCycles) {
  bootstrap();
  send(SetAutomaticCalibrationCycleCount{2});
  send(StartManualCalibration{});
  confirm(0);
  // After the zeroing, 0, 100, 0 complete the first cycle and the fourth value opens the second.
  // The stop then comes while its 100 kPa is being asked for.
  for (const double kPa : {0.0, 100.0, 0.0, 0.0}) confirm(kPa);
  ASSERT_TRUE(runUntil([this] { return state().manualCalibrationPressureKpa() == 100.0; }));
  bloc->requestAutomationStop();
  drain();
  EXPECT_FALSE(state().manualCalibrationPressureKpa());
  ASSERT_TRUE(runUntil([this] { return ended(); }));
  EXPECT_EQ(state().automaticCalibrationStatusMessage(), "Automatic calibration stopped; 1/2 cycles completed");
  // The level already measured in the second cycle is dropped with it; only the whole cycle is
  // reported.
  EXPECT_EQ(state().automaticCalibrationReports()[1]->cycles.size(), 1u);

  // Stopped at the first zero level: the run ends before any capture, and the next start works.
  send(StartManualCalibration{});
  ASSERT_TRUE(runUntil([this] { return state().manualCalibrationPressureKpa().has_value(); }));
  bloc->requestAutomationStop();
  drain();
  // Waits for the progress flag because the status keeps the text of the request, as the next
  // check shows, and ended would never hold.
  ASSERT_TRUE(runUntil([this] { return !state().isAutomaticCalibrationInProgress(); }));
  EXPECT_EQ(state().automaticCalibrationStatusMessage(), "Apply the indicated pressure and confirm to measure this level.");
  send(StartManualCalibration{});
  EXPECT_EQ(state().manualCalibrationPressureKpa(), 0.0) << "the manual mode ended with its run and starts again";
}

}  // namespace
}  // namespace quantorium
