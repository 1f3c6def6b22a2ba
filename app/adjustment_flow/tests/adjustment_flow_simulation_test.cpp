// A whole adjustment of two simulated mats over the simulated valve and manometer, on virtual time.

#include <gtest/gtest.h>

#include "adjustment_flow/adjustment_flow_bloc.h"
#include "adjustment_flow_fixture.h"
#include "hub/simulated_tesmar_device.h"
#include "mask_fixtures.h"
#include "pair_pressure_controllers.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

class SimulatedAdjustmentTest : public ::testing::Test {
 protected:
  SimulatedAdjustmentTest() { pair->attachValve(); }

  void send(AdjustmentFlowEvent event) {
    bloc->add(std::move(event));
    testing::drainEvents();
  }
  void advance(Duration by) {
    for (Duration gone{0}; gone < by; gone += Duration(10ms)) {
      clock.advance(std::min(Duration(10ms), by - gone));
      testing::drainEvents();
    }
  }

  VirtualClock clock;
  std::shared_ptr<SimulatedPressureHardwarePair> pair = std::make_shared<SimulatedPressureHardwarePair>(
      "SIM-COM-MANOMETER-A", [] { return ManometerNoise{}; }, clock, SimulationRandom(11));
  testing::TempDir dir;
  std::shared_ptr<AdjustmentFlowBloc> bloc;
  std::shared_ptr<PersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
};

TEST_F(SimulatedAdjustmentTest, ThreeLevelsGiveTablesThatFollowTheSimulatedResponse) {
  AdjustmentFlowDevices devices;
  for (const std::string side : {"left", "right"}) {
    auto mat = SimulatedTesmarDevice::make("sim-" + side, "127.0.0.1", "Sim " + side, {}, std::hash<std::string>{}(side),
                                           {.pressureHardware = pair, .clock = &clock});
    testing::Pending<Result<SensorControllerFailure, ConnectCommandSuccess>> connecting(mat->connect());
    testing::drainEvents();
    ASSERT_TRUE(connecting.done());
    devices.push_back(testing::connected(mat, "Sim " + side));
  }
  AdjustmentFlowDependencies deps;
  deps.devices = devices;
  deps.externalPressureControl = ExternalPressureControlRepository::create(
      std::make_shared<testing::PairValve>(pair), std::make_shared<testing::PairManometer>(pair), testing::configuredPressureControl(), clock);
  deps.reservations = std::make_shared<TesmarMeasurementReservations>();
  deps.fileStorage = std::make_shared<FileStorageRepository>(
      StorageAppConfig().withRoot(DirEntry{"/unused", (dir.path() / "storage").string(), false}), dir.path());
  deps.store = store;
  deps.clock = &clock;
  bloc = AdjustmentFlowBloc::create(deps);

  const auto geometry = testing::squareGridGeometry(SimulatedTesmarDevice::kSide, SimulatedTesmarDevice::kSide);
  for (std::size_t i = 0; i < 2; ++i) send(DeviceAdjustmentAddSensorGeometries{geometry, i});
  send(FinishAddingSensorGeometries{});
  send(SetSensorSettings{TesmarSettings{3, 0, 1}, 20, 2.5});
  // The warm-up is cut short: a minute of 400 Hz frames would only cost time here.
  advance(1s);
  for (std::size_t i = 0; i < 2; ++i) send(AbortWarmUp{i});
  for (std::size_t i = 0; i < 2; ++i) send(AdjustmentFlowZeroDevice{i});
  ASSERT_EQ(bloc->state().isZeroed(), (std::vector<bool>{true, true}));
  send(SetRequiredReferencePoints{{0, 50, 100}});
  send(FinishAddingRequiredReferencePoints{});
  for (const double kPa : {0.0, 50.0, 100.0}) {
    send(SetExternalPressureForReferencePoint{kPa});
    advance(1s);  // the chamber ramps at 180 kPa/s
    send(AddMeasuredReferencePoint{kPa});
    advance(2s + 10ms);
  }
  ASSERT_TRUE(testing::pumpUntil([this] {
    return bloc->state().externalPressureControlSnapshot().message == "External pressure released";
  }, 30s));
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_FALSE(bloc->state().errors()[i]) << englishFlowErrorText(*bloc->state().errors()[i]);
    ASSERT_TRUE(bloc->state().configurations()[i]);
    const auto& table = bloc->state().configurations()[i]->adjustmentTable();
    ASSERT_EQ(table.size(), static_cast<std::size_t>(SimulatedTesmarDevice::kCells));
    for (const auto& cell : table.adjustmentCells()) {
      const auto& levels = cell.levels();
      ASSERT_EQ(levels.size(), 3u);
      EXPECT_EQ(levels[0].appliedkPa, 0.0);
      EXPECT_NEAR(levels[2].appliedkPa, 100, 2) << "the manometer's mean";
      // 10 AD per kPa, a sensitivity spread of 3 % and the rising branch's 2.5 % hysteresis.
      const double slope = (levels[2].measuredAdc - levels[0].measuredAdc) / levels[2].appliedkPa;
      EXPECT_GT(slope, 9.6) << cell.cellId();
      EXPECT_LT(slope, 10.8) << cell.cellId();
      const double halfway = (levels[1].measuredAdc - levels[0].measuredAdc) / levels[1].appliedkPa;
      EXPECT_NEAR(halfway, slope, 0.3) << cell.cellId();
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_TRUE(bloc->adjustmentMeasurementFiles()[i]);
    EXPECT_TRUE(bloc->adjustmentReports()[i]);
  }
  EXPECT_EQ(pair->targetPressureKpa(), 0) << "released";
  testing::Pending<bool> closing([](std::shared_ptr<AdjustmentFlowBloc> flow) -> QCoro::Task<bool> {
    co_await flow->closeFlow();
    co_return true;
  }(bloc));
  testing::drainEvents();
  EXPECT_TRUE(closing.done());
}

}  // namespace
}  // namespace quantorium
