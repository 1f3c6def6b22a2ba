/*
 * Exercises the helpers around the TesmarDevice interface: a decorator that forwards to the device
 * it wraps, the conversion of a device to JSON, and the mapping of a task's success or failure.
 * FakeDevice stands at the end of each forwarded call, counting operations and keeping the
 * optional arguments, so a test can see what reached the wrapped device. Results come back as
 * coroutine tasks, which await() turns into plain values by running the Qt event loop.
 */
#include "domain/tesmar_device.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/future_result.h"
#include "test_support.h"

namespace quantorium {
namespace {

// Answers getName, startMeasurement and setSaveSettingsToSdCard; everything else is refused.
class FakeDevice : public TesmarDevice {
 public:
  // Plain getters and streams leave calls untouched; it counts the operations that return a
  // DeviceTask.
  std::string id() const override { return "id"; }
  std::string ip() const override { return "ip"; }
  int port() const override { return 5000; }
  std::optional<std::string> hostname() const override { return std::nullopt; }
  int commandPort() const override { return 5000; }
  TesmarState state() const override { return TesmarState::connected; }
  Stream<TesmarFrame> measurementStream() const override { return frames.stream(); }
  Stream<Battery> batteryStream() const override { return batteries.stream(); }
  Stream<ConnectionHealth> connectionHealthStream() const override { return health.stream(); }
  // A refusal is an ordinary result: the task completes with a StateFailure and throws nothing, so
  // a caller sees it when it inspects the result.
  DeviceTask<ConnectCommandSuccess> connect() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<> disconnect() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<> startHeartbeat() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<std::string> getName() override { ++calls; co_return Success(std::string("fake")); }
  DeviceTask<> setName(std::string) override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<std::string> getDeviceId() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<std::string> getPlugId() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<VersionNumber> getFirmwareVersion() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<VersionNumber> getHardwareVersion() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<std::string> getMacAddress() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<Battery> battery() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<TesmarSystemStatus> systemStatus() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<SamplingRateInfo> samplingRateInfo() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<int> getSampleRateInHz() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<> setSampleRateInHz(int) override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<TesmarMeasurementSettings> measurementSettings() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<> setMeasurementSettings(TesmarMeasurementSettings) override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<std::vector<bool>> mask() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<> setMask(std::vector<bool>) override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<int> amplificationLevel() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<> setAmplificationLevel(int) override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<int> averagingFactor() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<> setAveragingFactor(int) override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<> setGainAndOffset(double, double) override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<std::optional<ConfigFileNameResponse>> getConfigFileName() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<> setConfigFileName(std::string) override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<TesmarWifiPower> getWifiTxPower() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<> setWifiTxPower(SetTesmarWifiPower) override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<DateTime> datetime() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<> setDatetime(DateTime) override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<TimeSync> setTimeSync() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<TimeSync> getTimeSync() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<Stream<TesmarFrame>> startMeasurement(std::optional<std::string> obmFilename) override { ++calls; lastObmFilename = obmFilename; co_return Success(frames.stream()); }
  DeviceTask<> stopMeasurement() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<> zero() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<SdCardSpace> sdCardInfo() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<TesmarDirectory> getFolders(std::string) override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<> setNewFolder(std::string) override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<> deleteFile(std::string) override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<std::string> uploadFile(std::filesystem::path, std::string, TransferCancellationToken) override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<std::string> uploadBytes(std::vector<std::uint8_t>, std::string, TransferCancellationToken) override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<std::filesystem::path> downloadFile(std::string, std::filesystem::path, DownloadProgress, TransferCancellationToken) override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<> setSaveSettingsToSdCard(std::optional<std::string> path) override { ++calls; lastSavePath = path; co_return Success<>::empty(); }
  DeviceTask<> restart() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<> restartIntoBootMode() override { ++calls; co_return Failure(StateFailure()); }
  DeviceTask<> powerOff() override { ++calls; co_return Failure(StateFailure()); }


  int calls = 0;
  // Starts with a text so that a passed std::nullopt can be told from no call at all. If it
  // started empty, the forwarding test would pass even if the argument never arrived.
  std::optional<std::string> lastObmFilename = "unset";
  std::optional<std::string> lastSavePath = "unset";
  StreamController<TesmarFrame> frames;
  StreamController<Battery> batteries;
  StreamController<ConnectionHealth> health;
};

// Writing JSON is an interface of its own beside TesmarDevice. A device kind takes part by
// inheriting both; a bare FakeDevice does not, and the converter refuses it.
class JsonFakeDevice : public FakeDevice, public JsonWritableTesmarDevice {
 public:
  nlohmann::json toJson() const override { return {{"deviceId", "wifi-1"}}; }
};

// One operation is overridden and the others are left to the decorator base, so the forwarding the
// tests observe is the base's own.
class Wrapper : public TesmarDeviceDecorator {
 public:
  using TesmarDeviceDecorator::TesmarDeviceDecorator;
  DeviceTask<int> getSampleRateInHz() override { co_return Success(0); }
};

// Drives a task to its end from a test that is not a coroutine. A task that never completes makes
// the test hang here rather than fail, since the loop has no time limit.
template <class T>
T await(QCoro::Task<T> task) {
  // Filled when the task has finished, so it serves as both result and end signal, and T needs no
  // default constructor.
  std::optional<T> out;
  // The lambda takes its inputs as parameters because those are kept in the coroutine frame.
  // Captures would live in the lambda object, which is gone at the end of this statement while the
  // coroutine may still be suspended. The reference to out stays valid, as the function does not
  // return before out is filled.
  auto runner = [](QCoro::Task<T> t, std::optional<T>& o) -> QCoro::Task<> { o = co_await std::move(t); }(std::move(task), out);
  while (!out) QCoreApplication::processEvents();
  return std::move(*out);
}

TEST(TesmarDeviceTest, DecoratorEqualsTheDeviceItWraps) {
  auto device = std::make_shared<FakeDevice>();
  auto other = std::make_shared<FakeDevice>();
  Wrapper wrapper(device);
  Wrapper sameDevice(device);
  Wrapper otherDevice(other);
  EXPECT_TRUE(wrapper.equals(device.get()));
  EXPECT_TRUE(wrapper.equals(&wrapper));
  EXPECT_TRUE(wrapper.equals(&sameDevice));
  // Both fakes report the same id, so a comparison by id would return true here; what counts is
  // the device object behind the decorator.
  EXPECT_FALSE(wrapper.equals(&otherDevice));
  EXPECT_FALSE(wrapper.equals(other.get()));
  EXPECT_FALSE(wrapper.equals(nullptr));
}

TEST(TesmarDeviceTest, DecoratorForwardsOperationsUnchanged) {
  auto device = std::make_shared<FakeDevice>();
  Wrapper wrapper(device);
  EXPECT_EQ(await(wrapper.getName()), Success(std::string("fake")));
  auto started = await(wrapper.startMeasurement(std::nullopt));
  EXPECT_TRUE(started.isSuccess());
  EXPECT_EQ(device->lastObmFilename, std::nullopt);
  EXPECT_TRUE(await(wrapper.setSaveSettingsToSdCard(std::nullopt)).isSuccess());
  EXPECT_EQ(device->lastSavePath, std::nullopt);
  auto refused = await(wrapper.zero());
  ASSERT_TRUE(refused.hasFailureValue());
  EXPECT_TRUE(refused.failure()->is<StateFailure>());
  // These are getName, startMeasurement, setSaveSettingsToSdCard and zero, each passed on once; a
  // decorator that retried or asked twice would give more.
  EXPECT_EQ(device->calls, 4);
  EXPECT_EQ(wrapper.id(), "id");
  EXPECT_EQ(wrapper.commandPort(), 5000);
}

TEST(TesmarDeviceTest, ConverterUnwrapsDecoratorsAndRefusesOtherKinds) {
  auto wifi = std::make_shared<JsonFakeDevice>();
  Wrapper wrapper(wifi);
  // A decorated device must give the same JSON as the device itself, so wrapping leaves no trace
  // in the output.
  EXPECT_EQ(TesmarDeviceConverter::toJson(wrapper), TesmarDeviceConverter::toJson(*wifi));
  EXPECT_EQ(TesmarDeviceConverter::toJson(*wifi)["deviceId"], "wifi-1");
  FakeDevice simulated;
  // Asking for the JSON of a kind that has none counts as a programming error: it throws instead
  // of giving back an empty object.
  EXPECT_THROW(TesmarDeviceConverter::toJson(simulated), std::logic_error);
}

TEST(TesmarDeviceTest, MapSuccessAndMapFailureCallOnlyTheirSide) {
  int calls = 0;
  auto success = []() -> DeviceTask<int> { co_return Success(20); };
  auto failure = []() -> DeviceTask<int> { co_return Failure(NotSupportedFailure("Power off not supported")); };

  // The mapper returns a plain int, so 20 becomes Success(40).
  auto doubled = await(mapSuccess(success(), [&](const int& v) { ++calls; return v * 2; }));
  EXPECT_EQ(doubled, (Result<SensorControllerFailure, int>(Success(40))));
  // This mapper is itself a coroutine. Its task is awaited and the result holds the string, not a
  // task.
  auto asText = await(mapSuccess(success(), [&](const int& v) -> QCoro::Task<std::string> {
    ++calls;
    co_return std::to_string(v);
  }));
  EXPECT_EQ(asText.value(), "20");
  // A failure passes by the mapper untouched, so calls stays at 2 from the two mappings above.
  auto untouched = await(mapSuccess(failure(), [&](const int& v) { ++calls; return v; }));
  EXPECT_EQ(untouched.failure()->message(), "Power off not supported");
  EXPECT_EQ(calls, 2);

  // mapFailure can change the failure type, here from SensorControllerFailure to a string. It runs
  // its function for this one and skips it for the success below, which brings calls from 2 to 3.
  auto message = await(mapFailure(failure(), [&](const SensorControllerFailure& f) { ++calls; return f.message(); }));
  EXPECT_EQ(message.failure(), std::optional<std::string>("Power off not supported"));
  auto kept = await(mapFailure(success(), [&](const SensorControllerFailure& f) { ++calls; return f.message(); }));
  EXPECT_EQ(kept.value(), 20);
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace quantorium
