// The sampling-rate mediator over a scripted device list: what it sends, with which index, what
// blocks it, and the pass that follows a state that came while a rate was being applied.
#include "device_config/sampling_rate_mediator.h"

#include <gtest/gtest.h>

#include "foundation/completer.h"
#include "foundation/named_loggers.h"
#include "hub/simulated_tesmar_device.h"
#include "log_capture.h"
#include "test_support.h"

namespace quantorium {
namespace {

using testing::LogCapture;

// Records the rate commands of all devices in one list; a gate holds the next one.
struct RateLog {
  // Shared by the devices of a test, so the order across devices can be checked as well as the
  // commands themselves.
  std::vector<std::string> commands;
  std::shared_ptr<Completer<bool>> gate;
};

// Stands between the mediator and a simulated device. The two rate setters are logged and answered
// with success without reaching the inner device, so the simulated device's own rate handling
// cannot affect a test.
class RateRecordingDevice final : public TesmarDeviceDecorator {
 public:
  RateRecordingDevice(std::shared_ptr<TesmarDevice> inner, std::string id, std::shared_ptr<RateLog> log)
      : TesmarDeviceDecorator(std::move(inner)), _id(std::move(id)), _log(std::move(log)) {}
  DeviceTask<> setSampleRateInHz(int rateInHz) override {
    co_await held();
    // Logged after the wait, so a command held at the gate is not in the list until the gate
    // opens.
    _log->commands.push_back(_id + " rate " + std::to_string(rateInHz));
    co_return Success<>::empty();
  }
  DeviceTask<> setAveragingFactor(int factor) override {
    co_await held();
    _log->commands.push_back(_id + " factor " + std::to_string(factor));
    co_return Success<>::empty();
  }

 private:
  QCoro::Task<> held() {
    // The gate is taken out of the log before waiting, so it holds one command and later ones
    // pass. The local pointer keeps the completer alive while the coroutine is suspended.
    if (auto gate = std::exchange(_log->gate, nullptr)) co_await gate->future();
  }
  std::string _id;
  std::shared_ptr<RateLog> _log;
};

class RateDeviceList final : public Cubit<DeviceConnectionState> {
 public:
  RateDeviceList() : Cubit(DeviceConnectionState()) {}
  // Publishes the given devices as connected; an empty list stands for no device.
  void show(const ConnectedDeviceList& connected) {
    emit(state().withTesmarDevices({{TesmarState::connected, {connected.begin(), connected.end()}}}));
  }
};

class SamplingRateMediatorTest : public ::testing::Test {
 protected:
  // The reported 100 Hz and factor 20 differ from the 200 Hz and factor 10 the tests ask for, so
  // there is a change to send. Firmware 3.1.0 falls on the sampling-rate side, and the tests pass
  // 2.9.9 to get the averaging side.
  std::shared_ptr<ConnectedTesmarDevice> device(const std::string& id, VersionNumber firmware = VersionNumber(3, 1, 0),
                                                TesmarMeasurementStatus status = TesmarMeasurementStatus::ready) {
    auto simulated = SimulatedTesmarDevice::make(id, "sim://" + id, "Mat " + id, nullptr, 7, {});
    ConnectedDeviceProperties properties;
    properties.name = "Mat " + id;
    properties.uniqueId = id;
    properties.firmwareVersion = firmware;
    properties.sampleRateInHz = 100;
    properties.averagingFactor = 20;
    properties.systemStatus = TesmarSystemStatus{}.withMeasurementStatus(status);
    return std::make_shared<ConnectedTesmarDevice>(std::make_shared<RateRecordingDevice>(simulated, id, log), properties);
  }
  // Mode and value go in through the app configuration, since the cubit takes its first state from
  // there. The measurement check reads the fixture's flag when it is called, so a test can flip it
  // after start.
  void start(EffectiveSamplingRate rate) {
    MeasurementAppConfig config;
    config.samplingRateMode = rate.isAveraging() ? SamplingRateMode::averaging : SamplingRateMode::withoutAveraging;
    config.samplingRateValue = rate.value();
    rates = SamplingRateCubit::fromAppConfig(config, [](const EffectiveSamplingRate&) {});
    mediator = SamplingRateMediator::create({.devices = devices, .rates = rates, .isMeasurementRunning = [this] {
                                               return measuring;
                                             }});
  }
  // Waits for the mediator and the cubit together, because work may be pending in either. False
  // means that ten seconds passed without both coming to rest.
  bool settled() {
    return testing::pumpUntil([&] { return mediator->isIdle() && !rates->state().isApplying; }, std::chrono::seconds(10));
  }
  // The mediator is closed before the two cubits it works with. The null checks cover a test that
  // ends before start has run.
  void TearDown() override {
    if (mediator) mediator->close();
    if (rates) rates->close();
    devices->close();
  }

  std::shared_ptr<RateLog> log = std::make_shared<RateLog>();
  std::shared_ptr<RateDeviceList> devices = std::make_shared<RateDeviceList>();
  std::shared_ptr<SamplingRateCubit> rates;
  std::shared_ptr<SamplingRateMediator> mediator;
  bool measuring = false;
};

TEST_F(SamplingRateMediatorTest, TwoHundredHertzGoesToThreeNewDevicesWithIndexThree) {
  LogCapture lines(zelvoLog());
  start(EffectiveSamplingRate::withoutAveraging(200));
  devices->show({device("A"), device("B"), device("C")});
  ASSERT_TRUE(settled());
  // The commands follow the order of the published list, one for each device.
  EXPECT_EQ(log->commands, (std::vector<std::string>{"A rate 200", "B rate 200", "C rate 200"}));
  EXPECT_TRUE(lines.contains("Samplingrate mediator: applying effective sampling rate with activeIndex=3"));
  EXPECT_TRUE(lines.contains("Samplingrate mediator: device A supports sampling-rate feature, reading samplingRateInHz=100"));
  EXPECT_TRUE(lines.contains("Samplingrate mediator: sampling rate sync finished"));
}

TEST_F(SamplingRateMediatorTest, AveragingTenHasIndexOneAndOldFirmwareIsReadAsAFactor) {
  LogCapture lines(zelvoLog());
  start(EffectiveSamplingRate::averagingValue(10));
  devices->show({device("OLD", VersionNumber(2, 9, 9))});
  ASSERT_TRUE(settled());
  EXPECT_TRUE(lines.contains("applying effective sampling rate with activeIndex=1"));
  EXPECT_TRUE(lines.contains("device OLD requires averaging, reading averagingFactor=20"));
  // Looks for the factor command among the others instead of comparing the whole list, so this
  // test does not fix how often or what else is sent.
  EXPECT_NE(std::find(log->commands.begin(), log->commands.end(), "OLD factor 10"), log->commands.end());
}

TEST_F(SamplingRateMediatorTest, ARunningMeasurementOrAMeasuringDeviceBlocksEveryDevice) {
  start(EffectiveSamplingRate::withoutAveraging(200));
  measuring = true;
  devices->show({device("A")});
  EXPECT_TRUE(settled());
  measuring = false;
  struct Case {
    TesmarMeasurementStatus status;
    bool blocks;
  };
  // Device A is ready in each case and just B carries the status. An empty log therefore means
  // that B held back A as well. Warming up, measuring and the third status block; zeroing does
  // not.
  for (const auto& c : {Case{TesmarMeasurementStatus::warmingUp, true}, Case{TesmarMeasurementStatus::inProgress, true},
                        Case{TesmarMeasurementStatus::obmInProgress, true},
                        Case{TesmarMeasurementStatus::zeroInProgress, false}}) {
    // Commands of the round before would make a blocking case look as if it had sent something.
    log->commands.clear();
    devices->show({device("A"), device("B", VersionNumber(3, 1, 0), c.status)});
    ASSERT_TRUE(settled());
    EXPECT_EQ(log->commands.empty(), c.blocks) << textOf(c.status);
    // Empties the list so that the next case sees its devices connect anew.
    devices->show({});
  }
}

TEST_F(SamplingRateMediatorTest, WithoutDevicesOnlyItsLineIsWritten) {
  LogCapture lines(zelvoLog());
  start(EffectiveSamplingRate::withoutAveraging(200));
  devices->show({});
  ASSERT_TRUE(settled());
  EXPECT_TRUE(lines.contains("Samplingrate mediator: no connected devices, skipping sampling rate sync"));
  // The mediator leaves before it evaluates anything, so no pass is counted either.
  EXPECT_FALSE(lines.contains("evaluating sync"));
  EXPECT_EQ(mediator->passes(), 0);
}

TEST_F(SamplingRateMediatorTest, ADeviceConnectingWhileARateIsAppliedGetsItInOneMorePass) {
  start(EffectiveSamplingRate::withoutAveraging(200));
  auto a = device("A");
  log->gate = std::make_shared<Completer<bool>>();
  // A copy is needed because the held command moves the gate out of the log, and the test has to
  // complete it later.
  auto gate = log->gate;
  devices->show({a});
  // Runs the event loop until A's command waits at the gate, which is what keeps the cubit
  // applying below.
  testing::drainEvents();
  EXPECT_TRUE(rates->state().isApplying);
  devices->show({a, device("B")});  // the cubit is busy: this request would be dropped
  devices->show({a, device("B"), device("C")});
  gate->complete(true);
  ASSERT_TRUE(settled());
  // Two states came during the first pass, but they are covered by one further pass: 1 + 1 = 2.
  EXPECT_EQ(mediator->passes(), 2);
  // A is not sent the rate a second time, and B gets it once although it was published twice as
  // separate objects.
  EXPECT_EQ(log->commands, (std::vector<std::string>{"A rate 200", "B rate 200", "C rate 200"}));
}

}  // namespace
}  // namespace quantorium
