// A whole adjustment of two simulated mats over the simulated valve and manometer, on virtual time.

#include <gtest/gtest.h>

#include "adjustment_flow/adjustment_flow_bloc.h"
#include "adjustment_flow_fixture.h"
#include "hub/simulated_tesmar_device.h"
#include "mask_fixtures.h"
#include "pair_pressure_controllers.h"
#include "recording/tesmar_measurement_serializer.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// State shared by both tests. Members are destroyed in reverse order of declaration, so the flow's
// handle goes before the folder it writes to, and the clock goes last because the pair, the mats
// and the flow all work on it. Keep the clock first when adding members.
class SimulatedAdjustmentTest : public ::testing::Test {
 protected:
  SimulatedAdjustmentTest() { pair->attachValve(); }

  // Handles one event to the end of what can run without time passing: the queue is drained but
  // the clock stands still. Anything waiting on a timer needs advance() afterwards.
  void send(AdjustmentFlowEvent event) {
    bloc->add(std::move(event));
    testing::drainEvents();
  }
  // Moves virtual time in slices of at most 10 ms and drains the queue after each, so work that a
  // timer starts runs near its own time instead of after one big jump. The last slice is cut to
  // fit: 25 ms runs as 10, 10 and 5.
  void advance(Duration by) {
    for (Duration gone{0}; gone < by; gone += Duration(10ms)) {
      clock.advance(std::min(Duration(10ms), by - gone));
      testing::drainEvents();
    }
  }

  VirtualClock clock;
  // One pair serves as valve, manometer and the pressure on every mat, which is what lets the
  // tables be compared with the applied pressure. The fixed seed keeps the pair's random numbers
  // the same from run to run.
  std::shared_ptr<SimulatedPressureHardwarePair> pair = std::make_shared<SimulatedPressureHardwarePair>(
      "SIM-COM-MANOMETER-A", [] { return ManometerNoise{}; }, clock, SimulationRandom(11));
  testing::TempDir dir;
  std::shared_ptr<AdjustmentFlowBloc> bloc;
  std::shared_ptr<PersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
};

TEST_F(SimulatedAdjustmentTest, ThreeLevelsGiveTablesThatFollowTheSimulatedResponse) {
  AdjustmentFlowDevices devices;
  // The hash of the side gives each mat its own seed, so the two do not share one set of random
  // values.
  for (const std::string side : {"left", "right"}) {
    auto mat = SimulatedTesmarDevice::make("sim-" + side, "127.0.0.1", "Sim " + side, {}, std::hash<std::string>{}(side),
                                           {.pressureHardware = pair, .clock = &clock});
    testing::Pending<Result<SensorControllerFailure, ConnectCommandSuccess>> connecting(mat->connect());
    testing::drainEvents();
    ASSERT_TRUE(connecting.done());
    // What the program caches at connect: the rate of the mode the mat is in then.
    const double atConnect = mat->currentSamplingRateInfo().effectiveSamplingRate;
    // The check of the sample period at the end proves something only if this rate differs from
    // the streaming rate; were they equal, a header with the stale rate would pass too.
    ASSERT_NE(atConnect, kAdjustmentStreamingRateHz);
    devices.push_back(testing::connected(mat, "Sim " + side, atConnect));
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
  // The index is the mat's position in the devices list, and the state's vectors further down are
  // read by the same index.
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
  // The same levels as required above, in rising order, so levels[0], [1] and [2] below are 0, 50
  // and 100 kPa.
  for (const double kPa : {0.0, 50.0, 100.0}) {
    send(SetExternalPressureForReferencePoint{kPa});
    // A step of 50 kPa takes about 0.28 s, which leaves some 0.7 s of steady pressure before the
    // point is measured.
    advance(1s);  // the chamber ramps at 180 kPa/s
    send(AddMeasuredReferencePoint{kPa});
    // The measuring window lasts 2 s; the extra 10 ms is one more slice, so that time goes past
    // the window's end before the next level is set.
    advance(2s + 10ms);
  }
  // The state's message text is the signal that the run is over, so rewording it makes this wait
  // fail.
  ASSERT_TRUE(testing::pumpUntil([this] {
    return bloc->state().externalPressureControlSnapshot().message == "External pressure released";
  }, 30s));
  for (std::size_t i = 0; i < 2; ++i) {
    // The error is dereferenced only when the assertion fails, and then it holds a value.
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
      // Checks that the response is straight: at 50 kPa a difference of 0.3 allows about 15 AD.
      EXPECT_NEAR(halfway, slope, 0.3) << cell.cellId();
      // Stops at the first bad cell, as the EXPECT checks would otherwise report the same fault
      // for cell after cell.
      if (::testing::Test::HasFailure()) return;
    }
    ASSERT_TRUE(bloc->adjustmentMeasurementFiles()[i]);
    EXPECT_TRUE(bloc->adjustmentReports()[i]);
    // The adjustment's file declares the rate its frames came at online, not the one of connect.
    auto read = testing::runTask(TesmarMeasurementDeserializer().partialMeasurementByFrameNumber(
        1'000'000, *bloc->adjustmentMeasurementFiles()[i]));
    ASSERT_TRUE(read.isSuccess());
    ASSERT_EQ(read.value().sensorData().size(), 1u);
    const auto& [header, frames] = *read.value().sensorData().begin();
    // Nominally 3 x 800 = 2400 frames; the bound of 2100 leaves room at the edges of the windows.
    EXPECT_GT(frames.size(), 3u * 700u) << "three windows of 2 s at 400 Hz";
    // 1 s / 400 = 2500 µs.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(header.samplePeriod()).count(), 2500);
  }
  EXPECT_EQ(pair->targetPressureKpa(), 0) << "released";
  // The flow is passed as a parameter, not captured: a coroutine keeps its parameters in its own
  // frame, while captures would die with the temporary lambda. The returned true only gives
  // Pending a value to hold.
  testing::Pending<bool> closing([](std::shared_ptr<AdjustmentFlowBloc> flow) -> QCoro::Task<bool> {
    co_await flow->closeFlow();
    co_return true;
  }(bloc));
  EXPECT_TRUE(closing.waitDone());
}

// At connect the mat reports the rate of the mode it is in; the calibration then streams it online
// at 400 Hz. Its capture declares the rate its frames come at: frames x period is their length.
// When the flow ends, the capture leaves the temporary folder once a copy keeps it.
TEST_F(SimulatedAdjustmentTest, ACalibrationCaptureDeclaresTheRateItsFramesCameAtAndGoesOnceKept) {
  auto mat = SimulatedTesmarDevice::make("sim-left", "127.0.0.1", "Sim left", {}, 7, {.pressureHardware = pair, .clock = &clock});
  testing::Pending<Result<SensorControllerFailure, ConnectCommandSuccess>> connecting(mat->connect());
  testing::drainEvents();
  ASSERT_TRUE(connecting.done());
  // What the program caches at connect.
  const double atConnect = mat->currentSamplingRateInfo().effectiveSamplingRate;
  ASSERT_NE(atConnect, kAdjustmentStreamingRateHz);
  const auto device = testing::connected(mat, "Sim left", atConnect);
  AdjustmentFlowDependencies deps;
  deps.devices = {device};
  deps.externalPressureControl = ExternalPressureControlRepository::create(
      std::make_shared<testing::PairValve>(pair), std::make_shared<testing::PairManometer>(pair),
      testing::configuredPressureControl(), clock);
  deps.fileStorage = std::make_shared<FileStorageRepository>(
      StorageAppConfig().withRoot(DirEntry{"/unused", (dir.path() / "storage").string(), false}), dir.path());
  deps.store = store;
  deps.clock = &clock;
  bloc = AdjustmentFlowBloc::create(deps);

  // The mat has to be switched to the adjustment's settings before its stream is started, as the
  // capture is to declare that rate.
  testing::Pending<Result<DeviceRefusal>> online(setupMeasurementSettingsForAdjustment(device));
  testing::drainEvents();
  ASSERT_TRUE(online.done());
  ASSERT_TRUE(online.value().isSuccess());
  testing::Pending<std::optional<Result<std::monostate, Stream<TesmarFrame>>>> starting(
      bloc->startMeasurementForAutomaticCalibration(device));
  advance(300ms);
  ASSERT_TRUE(starting.done());
  // The result can be empty as well as failed, so presence is tested before success.
  ASSERT_TRUE(starting.value() && starting.value()->isSuccess());
  const auto configuration =
      testing::configurationOn("sim-left", testing::squareGridGeometry(SimulatedTesmarDevice::kSide, SimulatedTesmarDevice::kSide));
  auto capture = bloc->startAutomaticCalibrationMeasurementCapture(configuration, 0, starting.value()->value());
  advance(2s);
  testing::Pending<AutomaticCalibrationMeasurementCapture::WriteResult> finishing(
      bloc->finishAutomaticCalibrationCapture(capture));
  ASSERT_TRUE(finishing.waitDone());
  ASSERT_TRUE(finishing.value().isSuccess());
  auto read = testing::runTask(
      TesmarMeasurementDeserializer().partialMeasurementByFrameNumber(1'000'000, finishing.value().value()));
  ASSERT_TRUE(read.isSuccess());
  ASSERT_EQ(read.value().sensorData().size(), 1u);
  const auto& [header, frames] = *read.value().sensorData().begin();
  ASSERT_GT(frames.size(), 700u) << "2 s at 400 Hz";
  // The span counts the gaps between frames, one fewer than the frames: 800 frames span 799 x 2500
  // = 1,997,500 µs.
  const auto spanUs = frames.back().dateTime().microsecondsSinceEpoch() - frames.front().dateTime().microsecondsSinceEpoch();
  const auto periodUs = std::chrono::duration_cast<std::chrono::microseconds>(header.samplePeriod()).count();
  EXPECT_EQ(periodUs, 2500) << "declared " << 1e6 / static_cast<double>(periodUs) << " Hz";
  // Each frame stands for one period: the declared length is the frames' span and one period more.
  EXPECT_EQ(static_cast<std::int64_t>(frames.size()) * periodUs, spanUs + periodUs);

  // Once the flow has ended, the capture leaves the temporary folder: a whole copy keeps it.
  const auto captured = finishing.value().value();
  const auto copy = dir.path() / "kept" / "capture.tesmar";
  // copy_file does not create missing folders.
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file(captured, copy);
  // Reported only after the copy is complete and before the flow is closed, since closing is what
  // removes the captured file.
  bloc->calibrationCaptureKept(captured, copy);
  testing::Pending<bool> closing([](std::shared_ptr<AdjustmentFlowBloc> flow) -> QCoro::Task<bool> {
    co_await flow->closeFlow();
    co_return true;
  }(bloc));
  ASSERT_TRUE(closing.waitDone());
  EXPECT_FALSE(std::filesystem::exists(captured));
  EXPECT_TRUE(std::filesystem::exists(copy));
}

}  // namespace
}  // namespace quantorium
