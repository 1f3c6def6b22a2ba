/*
 * Runs the operations of a wifi device against an emulator and checks which ones its state or
 * firmware refuses, which reach the emulator, and what a shutdown releases. The refusal tests list
 * operations in a table; closeOn turns their codes into emulator switches, and
 * expectRefusedWithoutSending runs them and then checks that the link survived. To fit one table,
 * op and plain reduce results of different types to a common one. The connections object is
 * created before the device that is built on it, and most operations need a completed connect()
 * first.
 */
#include <gtest/gtest.h>

#include "foundation/named_loggers.h"
#include "device_test_support.h"
#include "link/device/tesmar_wifi_device.h"

namespace quantorium {
namespace {

using testing::await;
using testing::EmulatorProcess;
using testing::pumpFor;
using testing::pumpUntil;

using Operation = std::function<QCoro::Task<Result<SensorControllerFailure>>(TesmarWifiDevice&)>;

// Discards the value but keeps three outcomes apart: success, failure with a value, and empty
// failure. The test for states without a connection relies on seeing the last one unchanged.
template <class T>
Result<SensorControllerFailure> plain(const Result<SensorControllerFailure, T>& r) {
  if (r.isSuccess()) return Success<>::empty();
  return r.hasFailureValue() ? Result<SensorControllerFailure>(Failure(*r.failure())) : Failure();
}

// Wraps a device call of whatever result type as an Operation. The coroutine reads call from the
// lambda object, which therefore has to outlive it; the callers keep each Operation in a container
// while they await it.
template <class Call>
Operation op(Call call) {
  return [call](TesmarWifiDevice& d) -> QCoro::Task<Result<SensorControllerFailure>> {
    auto running = call(d);
    auto result = co_await std::move(running);
    co_return plain(result);
  };
}

struct Refusal {
  const char* name;
  int code;  // the command the emulator would answer by dropping the connection
  Operation run;
  SensorControllerFailure::Kind kind;
  // Compared exactly. Refusals caused by the measuring state are expected with an empty text,
  // those caused by the firmware with a sentence.
  std::string message;
};

// Takes args by value and extends the copy, so a test can add its own switches: code 93 appends
// "--close-on" and "93".
std::vector<std::string> closeOn(const std::vector<Refusal>& refusals, std::vector<std::string> args) {
  for (const auto& r : refusals) {
    args.push_back("--close-on");
    args.push_back(std::to_string(r.code));
  }
  return args;
}

// Each refusal answers at once; had a byte gone out, the emulator would have dropped the link.
void expectRefusedWithoutSending(TesmarWifiDevice& device, const std::vector<Refusal>& refusals) {
  for (const auto& r : refusals) {
    auto result = await(r.run(device));
    // A failed ASSERT leaves only this helper, not the test that called it; the remaining refusals
    // are then skipped.
    ASSERT_TRUE(result.hasFailureValue()) << r.name;
    EXPECT_EQ(result.failure()->kind(), r.kind) << r.name;
    EXPECT_EQ(result.failure()->message(), r.message) << r.name;
  }
  // A dropped link is noticed only when the event loop runs, so it gets 100 ms before the state is
  // read. Without this pause the check could pass too early.
  pumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(device.state(), TesmarState::connected);
  // Ends with a real exchange, using an operation that is in neither table, to show that the link
  // still carries traffic.
  EXPECT_TRUE(await(device.systemStatus()).isSuccess());
}

TEST(ConnectedOperationsTest, MeasuringRefusesItsOperationsWithoutSending) {
  using K = SensorControllerFailure::Kind;
  // Each code has to be the one its operation would send. With a wrong code the emulator would not
  // drop the link, and a request that slipped out would go unnoticed.
  const std::vector<Refusal> refusals = {
      {"startMeasurement", 11, op([](auto& d) { return d.startMeasurement(std::nullopt); }), K::state, ""},
      {"setSaveSettingsToSdCard", 642, op([](auto& d) { return d.setSaveSettingsToSdCard(std::nullopt); }), K::state, ""},
      {"setTimeSync", 2203, op([](auto& d) { return d.setTimeSync(); }), K::state, ""},
      {"setGainAndOffset", 410, op([](auto& d) { return d.setGainAndOffset(1.5, 0.5); }), K::state, ""},
      {"setMeasurementSettings", 441,
       op([](auto& d) { return d.setMeasurementSettings({DataCollectionMode::online, std::nullopt, 100}); }), K::state,
       ""},
      {"setSampleRateInHz", 473, op([](auto& d) { return d.setSampleRateInHz(100); }), K::state, ""},
      {"getFolders", 2601, op([](auto& d) { return d.getFolders("/"); }), K::state, ""},
      {"restart", 93, op([](auto& d) { return d.restart(); }), K::state, ""},
  };
  // Binding to port 0 lets the system choose a free port, and the open socket keeps it reserved as
  // the target of the measurement.
  QUdpSocket target;
  ASSERT_TRUE(target.bind(QHostAddress::LocalHost, 0));
  EmulatorProcess emulator(closeOn(refusals, {"--measuring-to", std::to_string(target.localPort()) + ":1"}));
  ASSERT_TRUE(emulator.ready);
  auto connections = testing::loopbackConnections();
  auto device = testing::emulatedDevice(emulator, *connections);
  ASSERT_TRUE(await(device->connect()).isSuccess());
  // The cast gives null for any other state. Without this check the refusals below could come from
  // a state the test is not about.
  ASSERT_NE(dynamic_cast<InternalTesmarDeviceStateMeasuring*>(device->internalState().get()), nullptr);
  expectRefusedWithoutSending(*device, refusals);
  // What measuring allows still goes through.
  EXPECT_TRUE(await(device->deleteFile("old.bin")).isSuccess());
  EXPECT_TRUE(await(device->zero()).isSuccess());
}

TEST(ConnectedOperationsTest, OldFirmwareRefusesWhatItLacksWithoutSending) {
  using K = SensorControllerFailure::Kind;
  // restart is in both tables: while measuring it is refused by state with no text, here by
  // firmware with a message, so kind and message show which check answered.
  const std::vector<Refusal> refusals = {
      {"setConfigFileName", 481, op([](auto& d) { return d.setConfigFileName("a.cfg"); }), K::notSupported,
       "Firmware version doesnt support this command"},
      {"restartIntoBootMode", 95, op([](auto& d) { return d.restartIntoBootMode(); }), K::notSupported,
       "Boot mode not supported"},
      {"powerOff", 94, op([](auto& d) { return d.powerOff(); }), K::notSupported, "Power off not supported"},
      {"restart", 93, op([](auto& d) { return d.restart(); }), K::notSupported, "Restart not supported"},
      {"getSampleRateInHz", 2473, op([](auto& d) { return d.getSampleRateInHz(); }), K::notSupported,
       "Firmware version does not support sampling rate commands"},
      {"setSampleRateInHz", 473, op([](auto& d) { return d.setSampleRateInHz(50); }), K::notSupported,
       "Firmware version does not support sampling rate commands"},
      {"getWifiTxPower", 2113, op([](auto& d) { return d.getWifiTxPower(); }), K::notSupported,
       "Firmware version does not support getting wifi tx power"},
      {"setWifiTxPower", 113, op([](auto& d) { return d.setWifiTxPower(TesmarWifiPower{0, 40, 60}); }), K::notSupported,
       "Firmware version does not support setting wifi tx power"},
  };
  // This emulator is not told to measure, so version 0.9.4 is what causes the refusals.
  EmulatorProcess emulator(closeOn(refusals, {"--firmware", "0.9.4"}));
  ASSERT_TRUE(emulator.ready);
  auto connections = testing::loopbackConnections();
  auto device = testing::emulatedDevice(emulator, *connections);
  ASSERT_TRUE(await(device->connect()).isSuccess());
  expectRefusedWithoutSending(*device, refusals);
}

TEST(ConnectedOperationsTest, StatesWithoutAConnectionRefuseWithAnEmptyFailure) {
  auto connections = testing::loopbackConnections();
  // The device stays in the state it is created in, as connect() is not called, so no emulator is
  // needed.
  auto device = TesmarWifiDevice::available("127.0.0.1", "h", "X", "127.0.0.1", "n", 1, {connections.get(), nullptr});
  for (const auto& run : std::vector<Operation>{op([](auto& d) { return d.battery(); }),
                                                op([](auto& d) { return d.startMeasurement(std::nullopt); }),
                                                op([](auto& d) { return d.disconnect(); }),
                                                op([](auto& d) { return d.getTimeSync(); })}) {
    auto result = await(run(*device));
    EXPECT_TRUE(result.isFailure());
    // Without a connection the failure is empty, whereas a connected device that refuses an
    // operation gives a kind with it.
    EXPECT_FALSE(result.hasFailureValue());
  }
  int batteries = 0;
  // Listening is allowed in this state but delivers nothing, not even the seed value that a
  // connected device hands to a new listener.
  Subscription none = device->batteryStream().listen([&](const Battery&) { ++batteries; });
  EXPECT_EQ(batteries, 0);
}

TEST(ConnectedOperationsTest, ReadsAndWritesReachTheDevice) {
  EmulatorProcess emulator;
  ASSERT_TRUE(emulator.ready);
  auto connections = testing::loopbackConnections();
  auto device = testing::emulatedDevice(emulator, *connections);
  ASSERT_TRUE(await(device->connect()).isSuccess());

  std::vector<Battery> batteries;
  Subscription listening = device->batteryStream().listen([&](const Battery& b) { batteries.push_back(b); });
  ASSERT_EQ(batteries.size(), 1u) << "a new listener gets the seed value";
  EXPECT_EQ(batteries[0].levelPercent, 0);
  auto battery = await(device->battery());
  ASSERT_TRUE(battery.isSuccess());
  // Reading the battery returns the value and also publishes it: the seed and this reading make
  // two entries, and the last equals the returned one.
  EXPECT_EQ(batteries.size(), 2u);
  EXPECT_EQ(batteries.back(), battery.value());

  auto space = await(device->sdCardInfo());
  ASSERT_TRUE(space.isSuccess());
  // The emulator reports 32,000,000 and 30,000,000; the second number here is their difference,
  // 2,000,000.
  EXPECT_EQ(space.value(), (SdCardSpace{32'000'000, 2'000'000}));

  auto noConfig = await(device->getConfigFileName());
  ASSERT_TRUE(noConfig.isSuccess());
  // Having no configuration file set is a success with an empty optional, not a failure.
  EXPECT_FALSE(noConfig.value().has_value());
  ASSERT_TRUE(await(device->setConfigFileName("mat.cfg")).isSuccess());

  auto name = await(device->getName());
  ASSERT_TRUE(name.isSuccess());
  EXPECT_EQ(name.value(), "Emulator");
  ASSERT_TRUE(await(device->setName("Left mat")).isSuccess());
  EXPECT_EQ(await(device->getName()).value(), "Left mat");

  auto folders = await(device->getFolders("/"));
  ASSERT_TRUE(folders.isSuccess());
  EXPECT_EQ(folders.value().folders, (std::vector<std::string>{"meas", "cfg"}));

  EXPECT_TRUE(await(device->setAmplificationLevel(5)).isSuccess());
  EXPECT_EQ(await(device->amplificationLevel()).value(), 5);
  EXPECT_EQ(await(device->getMacAddress()).value(), "0a:1b:2c:3d:4e:5f");
  EXPECT_TRUE(await(device->datetime()).isSuccess());
  EXPECT_TRUE(await(device->setDatetime(DateTime::fromSystemTime(std::chrono::system_clock::now(), false))).isSuccess());
  auto sync = await(device->setTimeSync());
  ASSERT_TRUE(sync.isSuccess()) << sync.toString();
  // One time sync gathers ten offsets, so a run cut short would show up in this count.
  EXPECT_EQ(sync.value().offsets.size(), 10u);
  EXPECT_EQ(await(device->getFirmwareVersion()).value(), VersionNumber(3, 1, 0, 0));

  // A second heartbeat start keeps the first.
  ASSERT_TRUE(await(device->startHeartbeat()).isSuccess());
  // Kept for comparing identity: the second start also reports success, so only the pointer tells
  // whether the running heartbeat was replaced.
  auto heartBeat = device->internalState()->connection()->heartBeat;
  ASSERT_TRUE(await(device->startHeartbeat()).isSuccess());
  EXPECT_EQ(device->internalState()->connection()->heartBeat, heartBeat);
}

TEST(ConnectedOperationsTest, SampleRateIsRoundedFromMillihertz) {
  // The values sit on both sides of the rounding limit: 99,500 mHz is 99.5 Hz and becomes 100,
  // while 99,499 becomes 99. Cutting off the fraction would give 99 for both.
  for (const auto& [milliHz, hz] : std::vector<std::pair<int, int>>{{99'500, 100}, {99'499, 99}, {0, 0}}) {
    EmulatorProcess emulator({"--sampling-milli-hz", std::to_string(milliHz)});
    ASSERT_TRUE(emulator.ready);
    auto connections = testing::loopbackConnections();
    auto device = testing::emulatedDevice(emulator, *connections);
    ASSERT_TRUE(await(device->connect()).isSuccess());
    auto rate = await(device->getSampleRateInHz());
    ASSERT_TRUE(rate.isSuccess()) << milliHz;
    EXPECT_EQ(rate.value(), hz) << milliHz;
  }
}

TEST(ConnectedOperationsTest, SetConfigFileNameReportsEveryRefusal) {
  struct Case {
    int code;
    bool withValue;
  };
  // All three codes must end in a failure, but 1002 gives an empty one while 1 and 20 carry a
  // value, so a caller must not read the value unchecked.
  for (const Case c : {Case{1002, false}, Case{1, true}, Case{20, true}}) {
    EmulatorProcess emulator({"--refuse", "481:" + std::to_string(c.code)});
    ASSERT_TRUE(emulator.ready);
    auto connections = testing::loopbackConnections();
    auto device = testing::emulatedDevice(emulator, *connections);
    ASSERT_TRUE(await(device->connect()).isSuccess());
    auto result = await(device->setConfigFileName("missing.cfg"));
    EXPECT_TRUE(result.isFailure()) << c.code;
    EXPECT_EQ(result.hasFailureValue(), c.withValue) << c.code;
  }
}

TEST(ConnectedOperationsTest, ShutdownsMoveToPoweredOff) {
  for (const bool bootMode : {true, false}) {
    EmulatorProcess emulator;
    ASSERT_TRUE(emulator.ready);
    auto connections = testing::loopbackConnections();
    auto device = testing::emulatedDevice(emulator, *connections);
    ASSERT_TRUE(await(device->connect()).isSuccess());
    ASSERT_TRUE(await(device->startHeartbeat()).isSuccess());
    // Fetched before the shutdown, since the device then changes state and the test still needs
    // this connection's heartbeat and dispatcher.
    auto connection = device->internalState()->connection();
    auto result = bootMode ? await(device->restartIntoBootMode()) : await(device->powerOff());
    ASSERT_TRUE(result.isSuccess()) << result.toString();
    EXPECT_EQ(device->state(), TesmarState::poweredOff);
    // Ports and heartbeat are released as soon as the shutdown succeeds, while the dispatcher
    // stays alive until the link itself goes.
    EXPECT_TRUE(connections->reservedPorts().empty());
    EXPECT_EQ(connection->heartBeat, nullptr);
    EXPECT_FALSE(connection->dispatcher->isDisposed());
    EXPECT_FALSE(await(device->connect()).isSuccess());
    // When the device drops the link at last, the device goes stale.
    connection->dispatcher->dispose("test");
    // No event loop runs between the two lines, so the change to stale has to happen within the
    // dispose call.
    EXPECT_EQ(device->state(), TesmarState::stale);
  }
}

TEST(ConnectedOperationsTest, RestartReleasesNothingUntilTheLinkDrops) {
  EmulatorProcess emulator;
  ASSERT_TRUE(emulator.ready);
  auto connections = testing::loopbackConnections();
  auto device = testing::emulatedDevice(emulator, *connections);
  ASSERT_TRUE(await(device->connect()).isSuccess());
  ASSERT_TRUE(await(device->startHeartbeat()).isSuccess());
  auto connection = device->internalState()->connection();
  // Ends in the same poweredOff state as a power-off, but the port reservation, heartbeat and data
  // receiver all stay in place.
  ASSERT_TRUE(await(device->restart()).isSuccess());
  EXPECT_EQ(device->state(), TesmarState::poweredOff);
  EXPECT_TRUE(connections->reservedPorts().contains("EMU-0001"));
  EXPECT_NE(connection->heartBeat, nullptr);
  EXPECT_NE(device->internalState()->sharedState()->dataReceiver(), nullptr);
  // Stands for the device dropping the link. This step, not the restart, frees the reserved ports
  // and stops the heartbeat, and both must be done by the time the call returns.
  connection->dispatcher->dispose("test");
  EXPECT_EQ(device->state(), TesmarState::stale);
  EXPECT_FALSE(connections->reservedPorts().contains("EMU-0001"));
  EXPECT_EQ(connection->heartBeat, nullptr);
}

}  // namespace
}  // namespace quantorium
