// The measuring state holder against device emulators reached through the connection hub: a
// measurement that outlives a lost device, a device found measuring, clock records on disk.

#include <gtest/gtest.h>

#include <QTcpServer>

#include <nlohmann/json.hpp>

#include "camera/measurement_video_timing_store.h"
#include "device_test_support.h"
#include "emulator_process.h"
#include "quiet_scan.h"
#include "hub/stale_device_repository.h"
#include "hub/tesmar_connection_hub.h"
#include "measuring_fixture.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::EmulatorProcess;
using testing::pumpUntil;

using testing::QuietScan;

struct HubMeasuring : testing::MeasuringFixture {
  HubMeasuring() : connections(testing::loopbackConnections()) {
    auto staleList = std::make_shared<StaleDeviceRepository>(dir.path() / "stale.json",
                                                             TesmarConnectionHub::staleDeviceCodec({connections.get(), nullptr}));
    hub = TesmarConnectionHub::init(staleList, {connections.get(), &hubClock, &Clock::system(), std::make_shared<QuietScan>()});
    testing::drainEvents();
  }
  ~HubMeasuring() {
    for (const auto& [id, entry] : hub->registry().entries()) (void)testing::await(entry->disconnect());
  }

  ConnectedDevicePtr connected(const std::string& id) const {
    return std::dynamic_pointer_cast<ConnectedTesmarDevice>(hub->registry().find(id));
  }
  // The emulator connected through the hub under its id, once the hub has wrapped it.
  ConnectedDevicePtr connect(std::uint16_t port, const std::string& id) {
    auto result = testing::await(hub->connectToDeviceByIpWithKnownId("127.0.0.1", port, id));
    if (result.isFailure()) return nullptr;
    pumpUntil([&] { return connected(id) && connected(id)->state() == TesmarState::connected; }, 20s);
    auto device = connected(id);
    if (device) hubConnected = {device};
    return device;
  }
  // The measuring frames of one device object, counted from now.
  std::shared_ptr<int> countFrames(const ConnectedDevicePtr& device) {
    auto count = std::make_shared<int>(0);
    frameCounters.push_back(device->measurementStream().listen([count](const TesmarFrame&) { ++*count; }));
    return count;
  }

  std::unique_ptr<GlobalDeviceConnections> connections;
  VirtualClock hubClock;
  std::shared_ptr<TesmarConnectionHub> hub;
  std::vector<Subscription> frameCounters;
};

TesmarConfiguration emulatorConfigured() { return TesmarConfiguration::empty().withPressureCutOffkPa(1.0); }

TEST(MeasuringEmulatorTest, ALostDeviceGoesStaleRejoinsWithItsZeroingAndTheLastLossEndsInError) {
  HubMeasuring f;
  const std::int64_t offsetUs = 3'600'000'000;  // the device clock runs an hour ahead until synchronised
  auto emulator = std::make_unique<EmulatorProcess>(std::vector<std::string>{"--clock-offset-us", std::to_string(offsetUs)});
  ASSERT_TRUE(emulator->ready);
  // It comes back on the port it was given.
  const auto port = emulator->tcpPort;
  auto device = f.connect(port, "EMU-0001");
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(testing::await(device->zero()).isSuccess());
  ASSERT_EQ(device->properties().zeroingState, ZeroingState::zeroed);

  auto camera = std::make_shared<testing::ScriptedCamera>("Cam", "cam");
  const auto& state = f.start({{device, emulatorConfigured()}}, {camera});
  ASSERT_TRUE(state.is<TesmarMeasuringStateMeasuring>()) << state.toString();
  const auto measurementId = state.measuring()->measurementId;
  ASSERT_TRUE(state.measuring()->startingTimestamp.has_value());
  // The device clock starts far off (its own offset, then the hub's virtual time set at the
  // connect); after the synchronisation the two clocks of the start sample agree.
  auto timing = testing::runTask(MeasurementVideoTimingStore(f.storage).read(measurementId));
  ASSERT_TRUE(timing.isSuccess() && timing.value().has_value()) << timing.toString();
  const auto sample = timing.value()->startClocks.at("EMU-0001");
  EXPECT_LT(std::abs(sample.deviceTimeUs - sample.hostTimeUs), 1'000'000) << sample.toString();

  // The context of the running measurement is in the store, device and clock sync included.
  const auto stored = nlohmann::json::parse(*f.store->storedText(PersistedMeasurementCubit::kStorageKey));
  EXPECT_EQ(stored["measurementId"], measurementId);
  EXPECT_EQ(stored["deviceIdToConnectedDeviceJson"]["EMU-0001"]["device"]["deviceId"], "EMU-0001");
  EXPECT_TRUE(stored["deviceIdToConnectedDeviceJson"]["EMU-0001"].contains("properties"));
  EXPECT_EQ(stored["timeSyncsStart"]["EMU-0001"]["sendTimes"].size(), 10u);
  EXPECT_TRUE(stored["startingTimestamp"].is_string());

  auto before = f.countFrames(device);
  ASSERT_TRUE(pumpUntil([&] { return *before >= 3; }, 20s));

  // The device process dies: the hub marks it stale, the measurement goes on without it.
  emulator.reset();
  ASSERT_TRUE(pumpUntil([&] { return f.hub->registry().find("EMU-0001")->state() == TesmarState::stale; }, 20s));
  EXPECT_TRUE(f.bloc->state().is<TesmarMeasuringStateMeasuring>());
  EXPECT_EQ(f.bloc->measuringDeviceIds(), std::set<std::string>{"EMU-0001"});

  // It comes back still measuring; the configuration mediator's report is played by the test.
  emulator = std::make_unique<EmulatorProcess>(std::vector<std::string>{"--tcp-port", std::to_string(port), "--measuring-to", "1:2"});
  ASSERT_TRUE(emulator->ready);
  ASSERT_TRUE(testing::await(f.hub->attemptDeviceReconnection("EMU-0001")).isSuccess());
  ASSERT_TRUE(pumpUntil([&] { return f.connected("EMU-0001") && f.connected("EMU-0001") != device; }, 20s));
  auto rejoined = f.connected("EMU-0001");
  EXPECT_EQ(rejoined->properties().systemStatus.measurementStatus, TesmarMeasurementStatus::inProgress);
  EXPECT_EQ(rejoined->properties().zeroingState, ZeroingState::zeroed) << "a confirmed zeroing survives the rejoin";
  f.bloc->add(StaleDevicesReconnected{{{rejoined, emulatorConfigured()}}});
  testing::drainEvents();
  const auto* measuring = f.bloc->state().measuring();
  ASSERT_NE(measuring, nullptr);
  EXPECT_EQ(measuring->deviceToMeasuringInfo.at(0).first, rejoined);
  EXPECT_EQ(measuring->measurementId, measurementId);
  auto after = std::make_shared<int>(0);
  auto adjusted = measuring->deviceToMeasuringInfo.at(0).second.adjustedStream.listen([after](const AdjustedTesmarFrame&) { ++*after; });
  ASSERT_TRUE(pumpUntil([&] { return *after >= 3; }, 20s)) << "the rejoined device's frames reach the measurement";

  // Lost again, and back no longer measuring: the last device has left.
  emulator.reset();
  ASSERT_TRUE(pumpUntil([&] { return f.hub->registry().find("EMU-0001")->state() == TesmarState::stale; }, 20s));
  emulator = std::make_unique<EmulatorProcess>(std::vector<std::string>{"--tcp-port", std::to_string(port)});
  ASSERT_TRUE(emulator->ready);
  ASSERT_TRUE(testing::await(f.hub->attemptDeviceReconnection("EMU-0001")).isSuccess());
  ASSERT_TRUE(pumpUntil([&] { return f.connected("EMU-0001") && f.connected("EMU-0001") != rejoined; }, 20s));
  EXPECT_EQ(f.connected("EMU-0001")->properties().systemStatus.measurementStatus, TesmarMeasurementStatus::ready);
  f.bloc->add(MeasuringDeviceStoppedMeasurement{"EMU-0001"});
  f.settle();
  ASSERT_TRUE(f.bloc->state().is<TesmarMeasuringStateError>()) << f.bloc->state().toString();
  EXPECT_EQ(f.bloc->state().as<TesmarMeasuringStateError>()->problematicDeviceId, "EMU-0001");
  EXPECT_FALSE(camera->recording);
  adjusted.cancel();

  f.bloc->add(ResetMeasuringState{});
  f.settle();
  EXPECT_TRUE(f.bloc->state().is<TesmarMeasuringStateIdle>());
  EXPECT_FALSE(f.persisted->state().hasPendingMeasurement());
}

TEST(MeasuringEmulatorTest, ADeviceFoundMeasuringIsAttachedAndStoppedWithTheMeasurement) {
  HubMeasuring f;
  EmulatorProcess emulator({"--measuring-to", "1:2", "--device-id", "EMU-0002"});
  ASSERT_TRUE(emulator.ready);
  auto device = f.connect(emulator.tcpPort, "EMU-0002");
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device->properties().systemStatus.measurementStatus, TesmarMeasurementStatus::inProgress);

  f.bloc->add(AttachRunningDevices{{{device, emulatorConfigured()}}});
  testing::drainEvents();
  const auto* measuring = f.bloc->state().measuring();
  ASSERT_NE(measuring, nullptr) << f.bloc->state().toString();
  EXPECT_TRUE(measuring->continuedWithoutStart);
  const auto measurementId = measuring->measurementId;
  auto frames = f.countFrames(device);
  ASSERT_TRUE(pumpUntil([&] { return *frames >= 3; }, 20s));
  EXPECT_TRUE(f.persisted->state().hasPendingMeasurement());
  EXPECT_EQ(f.persisted->state().measurementId(), measurementId);

  const auto& done = f.stop();
  ASSERT_TRUE(done.is<TesmarMeasuringStateDone>()) << done.toString();
  EXPECT_TRUE(done.as<TesmarMeasuringStateDone>()->continuedWithoutStart);
  EXPECT_EQ(device->properties().systemStatus.measurementStatus, TesmarMeasurementStatus::ready);
  EXPECT_FALSE(f.persisted->state().hasPendingMeasurement());
}

TEST(MeasuringEmulatorTest, AStartedMeasurementStopsAndLeavesItsClockRecords) {
  HubMeasuring f;
  EmulatorProcess emulator({"--device-id", "EMU-0003"});
  ASSERT_TRUE(emulator.ready);
  auto device = f.connect(emulator.tcpPort, "EMU-0003");
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(f.start({{device, emulatorConfigured()}}).is<TesmarMeasuringStateMeasuring>());
  const auto& done = f.stop();
  ASSERT_TRUE(done.is<TesmarMeasuringStateDone>()) << done.toString();
  for (const char* file : {"EMU-0003_start.json", "EMU-0003_end.json"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(testing::jqKeys(f.tempFile(file)), R"(["sendTimes","deviceTimes","recvTimes","roundTripDelays","offsets"])");
  }
  const auto end = TimeSync::fromJson(nlohmann::json::parse(testing::readAll(f.tempFile("EMU-0003_end.json"))));
  ASSERT_TRUE(end.isSuccess());
  EXPECT_EQ(end.value().sendTimes.size(), 10u);
}

// A device whose clock is 30 s behind and stays so when the start sets it: the measurement's start
// is the device's reading (kept as such) and, on the computer's clock, the moment Start ran, which
// the timer and the file's name show. Without a sync that holds, the device's reading is all
// there is.
TEST(MeasuringEmulatorTest, TheStartOfADeviceWhoseClockIsBehindAndIgnoresTheSetIsOnTheComputersClock) {
  HubMeasuring f;
  EmulatorProcess emulator({"--device-id", "EMU-0004", "--clock-offset-us", "-30000000", "--ignore-date-time"});
  ASSERT_TRUE(emulator.ready);
  auto device = f.connect(emulator.tcpPort, "EMU-0004");
  ASSERT_NE(device, nullptr);
  const auto before = std::chrono::system_clock::now();
  const auto& state = f.start({{device, emulatorConfigured()}});
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(state.is<TesmarMeasuringStateMeasuring>()) << state.toString();
  const auto* measuring = state.measuring();
  ASSERT_TRUE(measuring->startingTimestamp && measuring->startedAt);
  const auto read = measuring->startingTimestamp->toSystemTime();
  EXPECT_GT(read, before - 31s) << "the device's own reading, 30 s behind";
  EXPECT_LT(read, after - 29s);
  const auto started = measuring->startedAt->toSystemTime();
  EXPECT_GE(started, before - 500ms);
  EXPECT_LE(started, after + 500ms);
  ASSERT_TRUE(f.stop().is<TesmarMeasuringStateDone>());
}

}  // namespace
}  // namespace quantorium
