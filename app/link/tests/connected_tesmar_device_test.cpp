/*
 * Checks the cached device properties as plain data (JSON form, range checks, equality) and then
 * the shared wrapper that keeps such a cache current while commands run. The data tests need no
 * process; most wrapper tests start an emulator through connectedDevice, which connects over
 * loopback and seeds the cache with given properties. Commands go through the wrapper to the
 * emulator, and the tests then compare the cache and a counter of published changes. Emulator
 * options such as late or refused replies create the timing and failures under test, so the option
 * and the awaited call belong together.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <vector>

#include "foundation/named_loggers.h"
#include "device_test_support.h"
#include "link/device/connected_tesmar_device.h"

namespace quantorium {
namespace {

using testing::await;
using testing::EmulatorProcess;

// Sets values that a lossy round trip would show: an SD card with 700 of 1000 used, an uneven
// mask, a plug id. Fields not set here, such as zeroingState, dateTime and wifiPower, keep their
// defaults, and several tests rely on that.
ConnectedDeviceProperties sampleProperties() {
  ConnectedDeviceProperties p;
  p.name = "Mat";
  p.uniqueId = "EMU-0001";
  p.firmwareVersion = VersionNumber(3, 1, 0, 0);
  p.hardwareVersion = VersionNumber(2, 0, 0, 0);
  p.sdCardInfo = {1000, 700};
  p.mask = {true, false, true, true, false, false, true, false};
  p.measurementSettings = TesmarMeasurementSettings(DataCollectionMode::hybrid, std::chrono::seconds(30), 100);
  p.averagingFactor = 4;
  p.sampleRateInHz = 0;
  p.samplingRateInfo = {1000, 100, 250};
  p.macAdress = "";
  p.unsupportedCommandCodes = {2113};
  p.plugId = "PLUG-42";
  return p;
}

// Owns what one wrapper test needs. Members are destroyed from last to first, so the subscription
// ends before the counter it writes to, the device goes before the connections, and the emulator
// process goes last. Keep that order when adding members.
struct Connected {
  std::unique_ptr<EmulatorProcess> emulator;
  std::unique_ptr<GlobalDeviceConnections> connections;
  std::shared_ptr<ConnectedTesmarDevice> device;
  int changes = 0;
  Subscription listening;
};

// Returns null if the emulator does not come up or the connect fails, so callers assert on the
// pointer before using it. The properties are passed in, not read from the emulator, which lets a
// test cache a firmware version of its own choosing.
std::unique_ptr<Connected> connectedDevice(std::vector<std::string> args, ConnectedDeviceProperties properties) {
  auto c = std::make_unique<Connected>();
  c->emulator = std::make_unique<EmulatorProcess>(args);
  if (!c->emulator->ready) return nullptr;
  c->connections = testing::loopbackConnections();
  auto wifi = testing::emulatedDevice(*c->emulator, *c->connections);
  if (!await(wifi->connect()).isSuccess()) return nullptr;
  c->device = std::make_shared<ConnectedTesmarDevice>(wifi, std::move(properties));
  // The listener holds a raw pointer to the heap object. Returning the unique_ptr moves only the
  // pointer, so the address stays valid; a Connected returned by value could leave the listener
  // counting into a dead object.
  c->listening = c->device->changes().listen([raw = c.get()](const PropertiesChanged&) { ++raw->changes; });
  return c;
}

TEST(ConnectedDevicePropertiesTest, JsonKeepsTheKeyOrderAndReadsBack) {
  const auto p = sampleProperties();
  const auto json = p.toJson();
  // Collected in iteration order, because comparing two JSON objects could hide a reordering. The
  // expected order is not alphabetical, so toJson has to return an insertion-ordered type; the
  // plain nlohmann::json used for parsing below sorts its keys.
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "uniqueId", "firmwareVersion", "hardwareVersion", "sdCardInfo",
                                            "batteryStatus", "wifiSignalStrength", "temperature", "systemStatus",
                                            "amplificationLevel", "matrixSpec", "mask", "measurementSettings",
                                            "averagingFactor", "framesPerPacket", "zeroingState", "sampleRateInHz",
                                            "samplingRateInfo", "macAdress", "unsupportedCommandCodes", "dateTime",
                                            "plugId", "wifiPower"}));
  EXPECT_EQ(json["macAdress"], "");
  EXPECT_EQ(json["zeroingState"], "unZeroed");
  EXPECT_TRUE(json["dateTime"].is_null());
  EXPECT_EQ(json["sdCardInfo"].dump(), R"({"totalSpace":1000,"usedSpace":700})");
  EXPECT_EQ(json["matrixSpec"].dump(), R"({"columns":16,"rows":16})");

  auto read = ConnectedDeviceProperties::fromJson(nlohmann::json::parse(json.dump()));
  ASSERT_TRUE(read.isSuccess()) << read.toString();
  EXPECT_EQ(read.value(), p);
  // Equality skips plugId, so it needs its own check. The dump comparison after it covers the
  // other fields equality leaves out.
  EXPECT_EQ(read.value().plugId, "PLUG-42");
  EXPECT_EQ(read.value().toJson().dump(), json.dump());

  // Absent keys must not fail the read: a missing list becomes empty and a missing plug id stays
  // unset. A whole number written as a double, 4.0, still reads as the integer 4.
  auto older = nlohmann::json::parse(json.dump());
  older.erase("unsupportedCommandCodes");
  older.erase("plugId");
  older["averagingFactor"] = 4.0;
  auto readOlder = ConnectedDeviceProperties::fromJson(older);
  ASSERT_TRUE(readOlder.isSuccess()) << readOlder.toString();
  EXPECT_TRUE(readOlder.value().unsupportedCommandCodes.empty());
  EXPECT_FALSE(readOlder.value().plugId.has_value());
  EXPECT_EQ(readOlder.value().averagingFactor, 4);

  // An unknown enum name fails the whole read; it is not replaced by a default state.
  auto broken = nlohmann::json::parse(json.dump());
  broken["zeroingState"] = "halfZeroed";
  EXPECT_TRUE(ConnectedDeviceProperties::fromJson(broken).isFailure());
}

// Remembered properties from a damaged or hand-edited file (found by fuzzing) are refused with a
// message instead of converting out of range.
TEST(ConnectedDevicePropertiesTest, ValuesOutsideTheirRangeAreRefused) {
  // Parsed once into a valid base, so a refusal can only come from the single key a case changes.
  const auto json = nlohmann::json::parse(sampleProperties().toJson().dump());
  const struct {
    const char* key;
    // nlohmann::json turns a braced list of string-value pairs into an object and other lists into
    // arrays, so the last case is an object with a null rate and {65535, 0} is an array.
    // 2147483648 is one more than a signed 32-bit integer holds. 2262-04-12 lies just past the
    // last moment that fits a signed 64-bit count of nanoseconds since 1970, while the end of 2261
    // still fits.
    nlohmann::json value;
    bool refused;
  } cases[] = {
      {"unsupportedCommandCodes", {1e300}, true},
      {"unsupportedCommandCodes", {-1}, true},
      {"unsupportedCommandCodes", {2147483648.0}, true},
      {"unsupportedCommandCodes", {65535, 0}, false},
      {"dateTime", "2262-04-12T00:00:00.000Z", true},
      {"dateTime", "9999-12-31T23:59:59.999999Z", true},
      {"dateTime", "2261-12-31T23:59:59.999Z", false},
      {"samplingRateInfo", {{"nativeSamplingRate", nullptr}, {"nativeFrameRate", 1}, {"effectiveSamplingRate", 1}}, true},
  };
  for (const auto& c : cases) {
    // A fresh copy per case, otherwise the first refused value would make the later accepted ones
    // fail too.
    auto changed = json;
    changed[c.key] = c.value;
    const auto read = ConnectedDeviceProperties::fromJson(changed);
    EXPECT_EQ(read.isFailure(), c.refused) << c.key << " = " << c.value.dump() << ": " << read.toString();
  }
}

// The fields left out are dateTime, plugId and wifiPower. Code that must notice a change in one of
// them cannot rely on operator==.
TEST(ConnectedDevicePropertiesTest, EqualityLeavesOutTheLastThreeFields) {
  const auto p = sampleProperties();
  auto q = p;
  q.plugId.reset();
  q.dateTime = DateTime::utc(5);
  EXPECT_EQ(p, q);
  EXPECT_NE(p, p.withAveragingFactor(8));
  // The with methods return a changed copy and leave p alone. Passing nullopt clears the power; it
  // does not mean "keep the old value".
  const auto withPower = p.withWifiPower(TesmarWifiPower{1, 2, 3});
  EXPECT_TRUE(withPower.wifiPower.has_value());
  EXPECT_FALSE(withPower.withWifiPower(std::nullopt).wifiPower.has_value());
  EXPECT_EQ(p.hardwareIdentifiersFromProperties().tesmarFirmwareVersion(), "3.1.0.0");
  EXPECT_EQ(p.hardwareIdentifiersFromProperties().tesmarId(), "EMU-0001");
}

// The device is written in the available state but comes back stale, so a remembered device is not
// taken for one that is reachable now.
TEST(ConnectedTesmarDeviceTest, WrapperJsonReadsBackAsAStaleDevice) {
  auto wifi = TesmarWifiDevice::available("127.0.0.1", "h", "EMU-0001", "127.0.0.1", "Mat", 4000);
  ConnectedTesmarDevice device(wifi, sampleProperties());
  const auto json = device.toJson();
  EXPECT_EQ(json.begin().key(), "device");
  auto read = ConnectedTesmarDevice::fromJson(nlohmann::json::parse(json.dump()));
  ASSERT_TRUE(read.isSuccess()) << read.toString();
  EXPECT_EQ(read.value()->state(), TesmarState::stale);
  EXPECT_EQ(read.value()->properties(), device.properties());
  EXPECT_EQ(read.value()->name(), "Mat");
  EXPECT_EQ(TesmarDeviceConverter::toJson(device)["deviceId"], "EMU-0001");
}

TEST(ConnectedTesmarDeviceTest, ASecondZeroWhileTheFirstRunsSendsNothing) {
  auto c = connectedDevice({"--late", "1:300"}, sampleProperties());
  ASSERT_TRUE(c);
  // Starts the zeroing without waiting for it. The cache already says zeroing before the late
  // reply arrives, and that is what the second call can go by.
  testing::Pending first(c->device->zero());
  EXPECT_EQ(c->device->properties().zeroingState, ZeroingState::zeroing);
  auto second = await(c->device->zero());
  EXPECT_TRUE(second.isSuccess());
  EXPECT_FALSE(first.done());
  ASSERT_TRUE(first.waitDone());
  EXPECT_TRUE(first.value().isSuccess());
  EXPECT_EQ(c->device->properties().zeroingState, ZeroingState::zeroed);
  // One change to zeroing and one to zeroed; the second call adds none.
  EXPECT_EQ(c->changes, 2);

  // Changing the amplification undoes the zeroing; a failed change keeps it.
  ASSERT_TRUE(await(c->device->setAmplificationLevel(7)).isSuccess());
  EXPECT_EQ(c->device->properties().zeroingState, ZeroingState::unZeroed);
  EXPECT_EQ(c->device->properties().amplificationLevel, 7);
}

// The single event is the switch to zeroing. The return to unZeroed is not published, so a
// listener learns of it only by reading the properties or from the result of the call.
TEST(ConnectedTesmarDeviceTest, AFailedZeroFallsBackWithoutAnEvent) {
  auto c = connectedDevice({"--refuse", "1:1"}, sampleProperties());
  ASSERT_TRUE(c);
  auto result = await(c->device->zero());
  EXPECT_TRUE(result.hasFailureValue());
  EXPECT_EQ(c->device->properties().zeroingState, ZeroingState::unZeroed);
  EXPECT_EQ(c->changes, 1);
}

// The cached version decides, not what the emulator would report. The emulator is set to close the
// link on the shutdown commands, so a link that is still up afterwards shows that none was sent.
TEST(ConnectedTesmarDeviceTest, OldCachedFirmwareRefusesShutdownsWithoutSending) {
  auto old = sampleProperties();
  old.firmwareVersion = VersionNumber(0, 9, 5, 0);
  auto c = connectedDevice({"--close-on", "93", "--close-on", "94", "--close-on", "95"}, old);
  ASSERT_TRUE(c);
  // The unary plus turns each captureless lambda into a plain function pointer. Without it the
  // three lambdas have different types and the braced list would not compile.
  for (auto* call : {+[](ConnectedTesmarDevice& d) { return d.restartIntoBootMode(); },
                     +[](ConnectedTesmarDevice& d) { return d.powerOff(); },
                     +[](ConnectedTesmarDevice& d) { return d.restart(); }}) {
    auto result = await(call(*c->device));
    ASSERT_TRUE(result.hasFailureValue());
    EXPECT_TRUE(result.failure()->is<SensorControllerUnsupportedFailure>());
  }
  // Gives a wrongly sent command time to reach the emulator and the closed link time to show in
  // the state.
  testing::pumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(c->device->state(), TesmarState::connected);
}

TEST(ConnectedTesmarDeviceTest, ReadsAndMeasurementsKeepTheCacheCurrent) {
  auto c = connectedDevice({}, sampleProperties());
  ASSERT_TRUE(c);
  auto started = await(c->device->startMeasurement(std::nullopt));
  ASSERT_TRUE(started.isSuccess());
  EXPECT_EQ(c->device->properties().systemStatus.measurementStatus, TesmarMeasurementStatus::inProgress);
  ASSERT_TRUE(await(c->device->stopMeasurement()).isSuccess());
  EXPECT_EQ(c->device->properties().systemStatus.measurementStatus, TesmarMeasurementStatus::ready);

  auto info = await(c->device->samplingRateInfo());
  ASSERT_TRUE(info.isSuccess());
  // Reading from the device also refreshes the cache, so the returned value and the cached one
  // must agree.
  EXPECT_EQ(c->device->properties().samplingRateInfo, info.value());

  ASSERT_TRUE(await(c->device->setAveragingFactor(8)).isSuccess());
  EXPECT_EQ(c->device->properties().averagingFactor, 8);
  // A fixed rate set after connect is the rate frames come at from then on, whatever the device
  // reported before (what the LSL streams count and declare by).
  ASSERT_TRUE(await(c->device->setSampleRateInHz(500)).isSuccess());
  EXPECT_EQ(c->device->properties().sampleRateInHz, 500);
  EXPECT_EQ(c->device->properties().samplingRateInfo.effectiveSamplingRate, 500);
  auto power = await(c->device->getWifiTxPower());
  ASSERT_TRUE(power.isSuccess());
  // The sample leaves wifiPower unset, so a value here can only come from the read above.
  EXPECT_EQ(c->device->properties().wifiPower->normalPowerInQdbm, 60);
}

// The hub may drop the wrapper while a command waits for its reply; the operation still ends
// and updates the wrapper it kept alive (run under ASan to see the use after free otherwise).
TEST(ConnectedTesmarDeviceTest, AnOperationKeepsTheWrapperAliveWhenItsOwnerDropsIt) {
  struct Case {
    const char* late;
    // Returns a bare bool so that calls with different result types fit one table. The lambda
    // coroutines hold only a reference to the device, which leaves the wrapper's own operation as
    // the one thing that can keep it alive.
    std::function<QCoro::Task<bool>(ConnectedTesmarDevice&)> call;
  };
  const std::vector<Case> cases = {
      {"1:300", [](ConnectedTesmarDevice& d) -> QCoro::Task<bool> { co_return (co_await d.zero()).isSuccess(); }},
      {"203:300",
       [](ConnectedTesmarDevice& d) -> QCoro::Task<bool> { co_return (co_await d.setName("Kept")).isSuccess(); }},
      {"2302:300",
       [](ConnectedTesmarDevice& d) -> QCoro::Task<bool> { co_return (co_await d.systemStatus()).isSuccess(); }},
  };
  for (const auto& c : cases) {
    auto connected = connectedDevice({"--late", c.late}, sampleProperties());
    ASSERT_TRUE(connected);
    connected->listening.cancel();
    // Watches the wrapper without owning it, so the test sees exactly when the last owner lets go.
    std::weak_ptr<ConnectedTesmarDevice> watch = connected->device;
    testing::Pending<bool> running(c.call(*connected->device));
    connected->device.reset();
    EXPECT_FALSE(watch.expired()) << c.late << ": the running operation holds the wrapper";
    ASSERT_TRUE(running.waitDone()) << c.late;
    EXPECT_TRUE(running.value()) << c.late;
    // The operation must also give up its hold at the end; a lasting reference would leak the
    // wrapper.
    EXPECT_TRUE(watch.expired()) << c.late << ": released once the operation has ended";
  }
}

}  // namespace
}  // namespace quantorium
