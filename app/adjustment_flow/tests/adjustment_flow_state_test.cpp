/*
 * Checks the flow's state as a plain value: how it is built from start data, how the with... calls
 * give changed copies, when two states compare equal, and what the getters derive from several
 * fields at once. The helpers supply fake devices and a start with fixed pressures, so a test sets
 * just the fields it is about. No event, stream or clock takes part; states come from initial()
 * and from copies of it. The last test hands a state to the calibration curve, first without and
 * then with a mask session.
 */
#include "adjustment_flow/adjustment_flow_state.h"

#include <gtest/gtest.h>

#include <vector>

#include "adjustment_flow/calibration_curve_cells.h"
#include "fake_tesmar_device.h"
#include "mask_fixtures.h"

namespace quantorium {
namespace {

// The id goes to the fake and the name to the connection's properties, so two devices can share a
// name and still differ, as the equality test needs.
std::shared_ptr<ConnectedTesmarDevice> device(const std::string& id, const std::string& name) {
  auto inner = std::make_shared<testing::FakeTesmarDevice>(id, "10.0.0.1", 4000, TesmarState::connected);
  ConnectedDeviceProperties properties;
  properties.name = name;
  return std::make_shared<ConnectedTesmarDevice>(std::shared_ptr<TesmarDevice>(inner), properties);
}

// Leaves requiredReferencePoints unset on purpose: the initial state then falls back to {0}, and a
// test that wants another list sets it itself.
AdjustmentFlowStart startWith(AdjustmentFlowDevices devices) {
  AdjustmentFlowStart start;
  start.devices = std::move(devices);
  start.predefinedReferencePoints = {0, 40, 70, 100};
  start.pressureCutOff = 20;
  start.pressureResolution = 2.5;
  return start;
}

// Keeps the state's device order, because the first test checks the sorting through these names.
std::vector<std::string> namesOf(const AdjustmentFlowState& state) {
  std::vector<std::string> names;
  for (const auto& d : state.devices()) names.push_back(d->name());
  return names;
}

// Gives a fixed answer, so warming up can be tested without letting time pass.
class RunningCountDown final : public WarmupCountDown {
 public:
  explicit RunningCountDown(bool running) : _running(running) {}
  bool isRunning() const override { return _running; }

 private:
  bool _running;
};

// Devices go in as right, plain, left and must come out as left, plain, right. Alphabetical order
// would put "plain" last, so the order follows the side in the name.
TEST(AdjustmentFlowStateTest, InitialStateOrdersDevicesAndSizesEveryPerDeviceList) {
  auto start = startWith({device("a", "Mat right"), device("b", "plain"), device("c", "Mat left")});
  // More than the state accepts: the check below expects 100, not 250.
  start.automaticCalibrationCycleCount = 250;
  const auto state = AdjustmentFlowState::initial(start);
  EXPECT_EQ(namesOf(state), (std::vector<std::string>{"Mat left", "plain", "Mat right"}));
  // These lists are read by device index, so with three devices each needs three slots from the
  // start, even where a slot is still empty.
  for (const std::size_t size :
       {state.files().size(), state.geometries().size(), state.isZeroing().size(), state.isZeroed().size(),
        state.frameStreams().size(), state.adjustmentTableBuilders().size(), state.configurations().size(),
        state.userSelectedConfigurations().size(), state.errors().size(), state.warmupTimers().size(),
        state.selectedCells().size(), state.abortWarmUp().size(), state.automaticCalibrationReports().size(),
        state.automaticCalibrationMeasurementFiles().size()}) {
    EXPECT_EQ(size, 3u);
  }
  EXPECT_EQ(state.isZeroed(), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(state.requiredReferencePoints(), (std::vector<double>{0.0}));
  EXPECT_FALSE(state.settings());
  EXPECT_FALSE(state.finishedReferencePoints());
  EXPECT_FALSE(state.maskSession());
  EXPECT_EQ(state.pressureCutOff(), 20);
  EXPECT_EQ(state.automatedRunSettleSeconds(), 5);
  EXPECT_TRUE(state.forceManualManometerTara());
  EXPECT_EQ(state.automaticCalibrationCycleCount(), 100);
  EXPECT_EQ(state.externalPressureControlSnapshot(),
            (ExternalPressureControlSnapshot{ExternalPressureControlPhase::disabled,
                                             "External pressure control is disabled"}));

  // The configured flag turns the starting phase from disabled to idle, and a given list of points
  // replaces the fallback {0}.
  auto configured = startWith({device("a", "one")});
  configured.isExternalPressureControlConfigured = true;
  configured.requiredReferencePoints = std::vector<double>{0, 50};
  const auto ready = AdjustmentFlowState::initial(configured);
  EXPECT_EQ(ready.externalPressureControlSnapshot(),
            (ExternalPressureControlSnapshot{ExternalPressureControlPhase::idle, "External pressure control ready"}));
  EXPECT_EQ(ready.requiredReferencePoints(), (std::vector<double>{0, 50}));
  EXPECT_EQ(ready.errors().size(), 1u);
}

TEST(AdjustmentFlowStateTest, CopiesClearOnlyOptionalFieldsAndOnlyWhenAsked) {
  const auto state = AdjustmentFlowState::initial(startWith({device("a", "left")}))
                         .withSettings(TesmarSettings{2, 1, 1})
                         .withGeometryDone(true)
                         .withAutomatedRunStatusMessage("Settling")
                         .withIsBusy(true);
  EXPECT_EQ(state.settings(), (TesmarSettings{2, 1, 1}));
  EXPECT_TRUE(state.geometryDone());

  // The marker needs its namespace here: the constant being declared has the same name and already
  // hides it inside its own initializer.
  const auto cleared = state.withSettings(quantorium::cleared).withAutomatedRunStatusMessage(quantorium::cleared);
  EXPECT_FALSE(cleared.settings());
  EXPECT_FALSE(cleared.automatedRunStatusMessage());
  EXPECT_TRUE(cleared.geometryDone());
  EXPECT_TRUE(cleared.isBusy());
  // The original is untouched, and the fixed fields travel with every copy.
  EXPECT_TRUE(state.settings());
  EXPECT_EQ(cleared.predefinedReferencePoints(), (std::vector<double>{0, 40, 70, 100}));
  // Compared on its own because the equality of two states leaves the devices out.
  EXPECT_EQ(cleared.devices(), state.devices());
}

TEST(AdjustmentFlowStateTest, EqualityIgnoresDevicesAndComparesReportsByValue) {
  const auto one = AdjustmentFlowState::initial(startWith({device("a", "left")}));
  const auto other = AdjustmentFlowState::initial(startWith({device("b", "left")}));
  EXPECT_EQ(one, other);

  const auto withError = one.withErrors({FlowError::reason("Could not zero")});
  EXPECT_NE(withError, one);
  EXPECT_EQ(withError.withErrors({FlowError::reason("Could not zero")}), withError);

  // Each call makes a new report object, so the first check below passes only if the contents
  // behind the pointers are compared.
  const auto report = [] {
    return std::make_shared<const AutomaticCalibrationReport>(AutomaticCalibrationReport{.geometryName = "Mat"});
  };
  EXPECT_EQ(one.withAutomaticCalibrationReports({report()}), one.withAutomaticCalibrationReports({report()}));
  EXPECT_NE(one.withAutomaticCalibrationReports({report()}), one);
  // Builders are shared objects: two different ones differ.
  EXPECT_NE(one.withAdjustmentTableBuilders({std::make_shared<AdjustmentTableBuilder>()}),
            one.withAdjustmentTableBuilders({std::make_shared<AdjustmentTableBuilder>()}));
  EXPECT_NE(one.withIsBusy(true), one);
}

TEST(AdjustmentFlowStateTest, DerivedGetters) {
  const auto state = AdjustmentFlowState::initial(startWith({device("a", "left")}));
  // The fallback {0} alone is not enough to start. With the predefined points switched on the same
  // state may start, as the getter then looks at those instead of the typed list.
  EXPECT_FALSE(state.canStartAdjustment());
  EXPECT_TRUE(state.withRequiredReferencePoints({0, 50, 100}).canStartAdjustment());
  EXPECT_FALSE(state.withRequiredReferencePoints(cleared).canStartAdjustment());
  EXPECT_TRUE(state.withIsUsingPredefinedReferencePoints(true).canStartAdjustment());
  EXPECT_EQ(state.withIsUsingPredefinedReferencePoints(true).currentRequiredReferencePoints(),
            (std::vector<double>{0, 40, 70, 100}));
  EXPECT_EQ(state.currentRequiredReferencePoints(), (std::vector<double>{0}));

  EXPECT_FALSE(state.isCalibrationPass());
  EXPECT_TRUE(state.withCalibrationOnly(true).isCalibrationPass());

  EXPECT_FALSE(state.isWarmingUp(0));
  // A missing entry, a failed one and a count-down that has ended all mean "not warming up"; a
  // successful entry that is still running is what counts.
  EXPECT_FALSE(state.withWarmupTimers({WarmupEntry(Failure())}).isWarmingUp(0));
  EXPECT_FALSE(state.withWarmupTimers({WarmupEntry(Success(std::shared_ptr<WarmupCountDown>(
                                           std::make_shared<RunningCountDown>(false))))})
                   .isWarmingUp(0));
  const auto warming = state.withWarmupTimers(
      {WarmupEntry(Success(std::shared_ptr<WarmupCountDown>(std::make_shared<RunningCountDown>(true))))});
  EXPECT_TRUE(warming.isWarmingUp(0));
  // Index 7 is past the single device, and the getter answers false instead of reading beyond the
  // list.
  EXPECT_FALSE(warming.isWarmingUp(7));

  EXPECT_EQ(toString(ManualManometerTaraContext::automaticCalibration),
            "_ManualManometerTaraContext.automaticCalibration");
}

TEST(AdjustmentFlowStateTest, CalibrationCurveCellsFollowTheMaskSession) {
  auto geometry = testing::squareGridGeometry(1, 3);
  auto cells = geometry.allCells();
  // Cell 1 is inactive and still takes part in the curve without a mask, so its absence later on
  // is due to the mask alone.
  cells[1] = cells[1].withStatus(TesmarSensorCellStatus::inactive);
  const auto configuration =
      testing::configurationOn("TM-1", geometry.withAllCells(cells))
          .withAdjustmentTable(AdjustmentTable({AdjustmentCell(0, {{50, 500}}, 100), AdjustmentCell(1, {{50, 900}}, 100),
                                                AdjustmentCell(2, {{50, 700}}, 100)}));
  const auto state = AdjustmentFlowState::initial(startWith({device("TM-1", "left")}));
  EXPECT_EQ(automaticCalibrationCurveFor(state, configuration)[1].cellIds, (std::vector<int>{0, 1, 2}));

  // The key has to match the id used for the device and the configuration, "TM-1" in all three
  // places.
  const DeviceConfigurations devices = {{"TM-1", configuration}};
  const auto mask = testing::maskOf({TesmarArea({testing::partOn(configuration, {0, 2})}, "A")});
  const auto session = AdjustmentMaskSession::create(devices, mask, AdjustmentMaskOperation::adjustment).value();
  const auto curve = automaticCalibrationCurveFor(state.withMaskSession(session), configuration);
  // The table has one level per cell, at 50 kPa, but the curve has two entries; entry 1 is the one
  // with the 50 kPa average.
  ASSERT_EQ(curve.size(), 2u);
  EXPECT_EQ(curve[1].cellIds, (std::vector<int>{0, 2}));
  // Cells 0 and 2 read 500 and 700, so the mean is 600. With the 900 of cell 1 included it would
  // be 700.
  EXPECT_DOUBLE_EQ(curve[1].averageAd, 600);
}

}  // namespace
}  // namespace quantorium
