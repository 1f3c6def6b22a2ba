/*
 * Checks the repository that offers two simulated mats, on a virtual clock and with settings kept
 * in memory. The fixture listens to the device stream from its constructor on, so _lists gains one
 * entry per emission and its last entry is what a page would show at that moment. The debug switch
 * decides whether the stream carries the mats or an empty list, while devices() answers with them
 * either way. Mat time moves when a test advances the clock, so commands are awaited first and
 * frames are then produced by advancing it.
 */
#include "hub/simulated_tesmar_repository.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "simulation_test_support.h"
#include "test_support.h"

namespace quantorium {
namespace {

using testing::await;

class SimulatedTesmarRepositoryTest : public ::testing::Test {
 protected:
  SimulatedTesmarRepositoryTest() {
    // Listening delivers the current list at once, so _lists already holds one entry when a test
    // body starts.
    _listening = _repository.devicesStream().listen([this](const SimulatedDeviceList& list) { _lists.push_back(list); });
  }

  // The order of these members matters: the registry and the repository hold the clock's address
  // and the repository holds the registry's. Members are destroyed in reverse, so the clock goes
  // last.
  VirtualClock _clock;
  // A noiseless manometer: the pair's pressure is the same for both mats' frames.
  SimulatedPressureHardwareRegistry _registry{[] { return ManometerNoise{0, 0}; }, _clock};
  std::shared_ptr<SimulatedDebugSettings> _settings =
      std::make_shared<SimulatedDebugSettings>(std::make_shared<InMemoryPersistedStateStore>());
  SimulatedTesmarRepository _repository{_settings, {.registry = &_registry, .clock = &_clock}};
  std::vector<SimulatedDeviceList> _lists;
  Subscription _listening;
};

TEST_F(SimulatedTesmarRepositoryTest, SwitchedOffANewListenerGetsNoDevicesButTheIdsAreKnown) {
  ASSERT_EQ(_lists.size(), 1u);
  EXPECT_TRUE(_lists.back().empty());
  // The ids are known while the stream is empty, so a caller can tell a simulated id without
  // switching the mats on.
  EXPECT_EQ(_repository.simulatedDeviceIds(), (std::set<std::string>{"sim-tesmar-left", "sim-tesmar-right"}));
}

TEST_F(SimulatedTesmarRepositoryTest, SwitchedOnBothMatsAreOfferedWithTheirCachedProperties) {
  _settings->setSimulatedDevicesEnabled(true);
  // Flipping the switch emits one list; the other entry is the empty one from the constructor.
  ASSERT_EQ(_lists.size(), 2u);
  const auto& list = _lists.back();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->id(), "sim-tesmar-left");
  EXPECT_EQ(list[0]->ip(), "sim://tesmar-left");
  EXPECT_EQ(list[1]->id(), "sim-tesmar-right");
  EXPECT_EQ(list[1]->name(), "SIM-TESMAR-R");
  EXPECT_EQ(list[0]->state(), TesmarState::available);
  // There is no Wi-Fi device behind a simulated mat, so code that takes any mat has to accept null
  // here.
  EXPECT_EQ(list[0]->wifiDevice(), nullptr);

  const auto& p = list[0]->properties();
  EXPECT_EQ(p.name, "SIM-TESMAR-L");
  EXPECT_EQ(p.uniqueId, "sim-tesmar-left");
  EXPECT_EQ(p.firmwareVersion, VersionNumber(1, 0, 0, 0));
  EXPECT_EQ(p.hardwareVersion, VersionNumber(1, 0, 0, 0));
  EXPECT_EQ(p.matrixSpec, (MatrixSpec{64, 64}));
  // One entry per cell of the 64 by 64 matrix: 64 * 64 = 4096.
  EXPECT_EQ(p.mask.size(), 4096u);
  EXPECT_EQ(p.wifiSignalStrength, 100);
  EXPECT_EQ(p.temperature, 24);
  EXPECT_EQ(p.framesPerPacket, 1);
  EXPECT_EQ(p.averagingFactor, 1);
  // This is separate from the effective sampling rate, which is 100 for the same freshly offered
  // mat in the rate test below.
  EXPECT_EQ(p.sampleRateInHz, 30);
  EXPECT_EQ(p.measurementSettings.dataCollectionMode(), DataCollectionMode::hybrid);
  EXPECT_EQ(p.batteryStatus.levelState, BatteryLevelState::available);
  EXPECT_EQ(p.batteryStatus.levelPercent, std::optional<int>(0));
  EXPECT_EQ(p.plugId, std::optional<std::string>("SIM-PLUG-sim-tesmar-left"));
  EXPECT_EQ(p.macAdress, "00:00:00:00:00:00");
  ASSERT_TRUE(p.wifiPower.has_value());
  EXPECT_EQ(p.wifiPower->normalPowerInQdbm, 80);

  // The second mat is serialized here, so an id taken from the first mat by mistake would show.
  const auto json = list[1]->toJson();
  EXPECT_EQ(json["device"]["kind"], "simulated_tesmar");
  EXPECT_EQ(json["device"]["id"], "sim-tesmar-right");
  EXPECT_EQ(json["properties"]["uniqueId"], "sim-tesmar-right");
}

TEST_F(SimulatedTesmarRepositoryTest, DeviceChangesEmitNewWrappersAndSwitchingOffHidesEvenConnectedMats) {
  _settings->setSimulatedDevicesEnabled(true);
  // A copy, not a reference: later emissions push to _lists, which may move its elements.
  const auto before = _lists.back();
  ASSERT_TRUE(await(before[0]->connect()).isSuccess());
  ASSERT_EQ(_lists.size(), 3u);
  const auto after = _lists.back();
  EXPECT_EQ(after[0]->state(), TesmarState::connected);
  EXPECT_EQ(after[1]->state(), TesmarState::available);
  // A change gives a new wrapper around the same decorated device. Pointers to wrappers therefore
  // differ between lists, and equals() is the way to ask whether two of them mean the same mat.
  EXPECT_NE(after[0].get(), before[0].get());
  EXPECT_EQ(after[0]->decorated(), before[0]->decorated());
  EXPECT_TRUE(after[0]->equals(before[0].get()));

  // The command goes through a wrapper from an earlier list and reaches the shared device; the
  // outcome is read from the newest list.
  ASSERT_TRUE(await(after[1]->setSampleRateInHz(250)).isSuccess());
  EXPECT_EQ(_lists.back()[1]->properties().sampleRateInHz, 250);
  ASSERT_TRUE(await(after[0]->startMeasurement(std::nullopt)).isSuccess());
  EXPECT_EQ(_lists.back()[0]->properties().systemStatus.measurementStatus, TesmarMeasurementStatus::inProgress);
  ASSERT_TRUE(await(after[0]->stopMeasurement()).isSuccess());

  // The active cells a configuration sets stay with the mat: every later wrapper counts them
  // alike, so the devices page and the measure page show the same number.
  std::vector<bool> mask(4096, false);
  // 300 active cells of 4096 give a mask with both values in it, so one that was refilled as a
  // whole would not compare equal.
  std::fill(mask.begin(), mask.begin() + 300, true);
  ASSERT_TRUE(await(_lists.back()[0]->setMask(mask)).isSuccess());
  EXPECT_EQ(_lists.back()[0]->properties().mask, mask);
  // A change of the other mat emits a new list, and the first mat's wrapper in it must still carry
  // the mask.
  ASSERT_TRUE(await(_lists.back()[1]->setSampleRateInHz(100)).isSuccess());
  EXPECT_EQ(_lists.back()[0]->properties().mask, mask);
  EXPECT_EQ(await(_repository.devices()[0]->mask()).value(), mask);

  _settings->setSimulatedDevicesEnabled(false);
  EXPECT_TRUE(_lists.back().empty());
  // Switching off empties the stream but does not disconnect: the mat behind it keeps its state.
  EXPECT_EQ(_repository.devices()[0]->state(), TesmarState::connected);

  std::vector<SimulatedDeviceList> late;
  auto lateListening = _repository.devicesStream().listen([&](const SimulatedDeviceList& list) { late.push_back(list); });
  ASSERT_EQ(late.size(), 1u);
  EXPECT_TRUE(late[0].empty());
}

// The rate a mat states is the rate its frames are numbered at, which the live views and the LSL
// frame clock count on; 0 stated no rate at all.
TEST_F(SimulatedTesmarRepositoryTest, EachMatStatesTheRateItsFramesAreNumberedAt) {
  // The streaming rate is what the test sets, and rate is what the mat must then state. Hybrid
  // turns 30 into 100 and 500 into 400, while online at 30 stays at 30.
  struct Case {
    DataCollectionMode mode;
    int streamingRateInHz;
    double rate;
  };
  const std::vector<Case> cases = {
      {DataCollectionMode::hybrid, 30, 100},   {DataCollectionMode::hybrid, 100, 100},
      {DataCollectionMode::localStorage, 200, 200}, {DataCollectionMode::hybrid, 500, 400},
      {DataCollectionMode::online, 30, 30},     {DataCollectionMode::online, 100, 100},
  };
  _settings->setSimulatedDevicesEnabled(true);
  EXPECT_EQ(_lists.back()[0]->properties().samplingRateInfo.effectiveSamplingRate, 100) << "as it is offered";
  for (const auto& c : cases) {
    const std::string what = std::string(nameOf(c.mode)) + " at " +
                             std::to_string(c.streamingRateInHz) + " Hz";
    auto device = _repository.devices()[0];
    // The settings are applied before connecting, and the wrapper is fetched afterwards so that it
    // comes from the list emitted last.
    ASSERT_TRUE(await(device->setMeasurementSettings(TesmarMeasurementSettings(c.mode, std::nullopt, c.streamingRateInHz))).isSuccess());
    ASSERT_TRUE(await(device->connect()).isSuccess());
    auto wrapper = _lists.back()[0];
    EXPECT_EQ(wrapper->properties().samplingRateInfo, (SamplingRateInfo{c.rate, c.rate, c.rate})) << what;
    EXPECT_EQ(await(wrapper->samplingRateInfo()).value().effectiveSamplingRate, c.rate) << what;

    auto started = await(wrapper->startMeasurement(std::nullopt));
    ASSERT_TRUE(started.isSuccess()) << what;
    std::vector<std::int64_t> numbers;
    auto listening = started.value().listen([&](const TesmarFrame& frame) { numbers.push_back(frame.frameNumber()); });
    // 100 steps of 10 ms make one second of mat time.
    for (int i = 0; i < 100; ++i) _clock.advance(std::chrono::milliseconds(10));
    // A difference needs at least two frames. The tolerance below is a tenth of the rate plus one:
    // 4 at 30 Hz, 41 at 400 Hz.
    ASSERT_GE(numbers.size(), 2u) << what;
    // One second later the numbers have advanced by the stated rate, give or take one step.
    EXPECT_NEAR(static_cast<double>(numbers.back() - numbers.front()), c.rate, c.rate / 10 + 1) << what;
    // The callback writes to numbers, which ends with this turn of the loop, so listening stops
    // first. Stopping and disconnecting then bring the mat back for the next case.
    listening.cancel();
    ASSERT_TRUE(await(device->stopMeasurement()).isSuccess());
    ASSERT_TRUE(await(device->disconnect()).isSuccess());
  }
}

TEST_F(SimulatedTesmarRepositoryTest, BothMatsFollowThePressurePairOfTheRegistry) {
  auto pair = _registry.pairForValvePort("SIM-COM-VALVE-A");
  pair->attachValve();
  pair->setTargetPressureKpa(100);
  // The target is set before this second passes, which gives the pressure time to arrive at 100
  // kPa before the mats measure.
  _clock.advance(std::chrono::seconds(1));
  std::vector<double> means;
  // The subscriptions are kept beyond the loop because the frames come later, when the clock
  // advances.
  std::vector<Subscription> listening;
  for (const auto& device : _repository.devices()) {
    ASSERT_TRUE(await(device->connect()).isSuccess());
    auto started = await(device->startMeasurement(std::nullopt));
    ASSERT_TRUE(started.isSuccess());
    listening.push_back(started.value().listen([&](const TesmarFrame& frame) { means.push_back(testing::meanOf(frame.rawData())); }));
  }
  _clock.advance(std::chrono::milliseconds(1));  // the first live frame of each
  ASSERT_EQ(means.size(), 2u);
  // The expected mean is 1000 + 1025 = 2025, so both mats must land between 2015 and 2035.
  for (double mean : means) EXPECT_NEAR(mean, 1000 + 100 * 10 * 1.025, 10);
}

// Built without the fixture, whose repository lives as long as the test; here it has to go first.
TEST(SimulatedTesmarRepositoryBuildTest, WrappersThatOutliveTheRepositoryStayUsable) {
  VirtualClock clock;
  SimulatedPressureHardwareRegistry registry([] { return ManometerNoise{}; }, clock);
  auto settings = std::make_shared<SimulatedDebugSettings>(std::make_shared<InMemoryPersistedStateStore>());
  // Switched on before the repository exists, so the first list a listener gets already holds both
  // mats.
  settings->setSimulatedDevicesEnabled(true);
  SimulatedDeviceList kept;
  {
    SimulatedTesmarRepository repository(settings, {.registry = &registry, .clock = &clock});
    auto listening = repository.devicesStream().listen([&](const SimulatedDeviceList& list) { kept = list; });
  }
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(await(kept[0]->connect()).isSuccess());  // its change callback finds no repository and does nothing
  EXPECT_EQ(kept[0]->state(), TesmarState::connected);
}

}  // namespace
}  // namespace quantorium
