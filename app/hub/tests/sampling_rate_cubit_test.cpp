/*
 * Checks how a requested sampling rate turns into device commands and a stored setting. The first
 * tests take the arithmetic and the value type alone: factors computed from rates, and values
 * translated between averaging factors and Hz. The next drive the cubit with fake devices, whose
 * scripted rates or held answers reach the correction loop and the busy state. The last connect
 * emulator processes through the loopback hub, then compare the cubit's state, the devices' own
 * answers, the emulators' command logs and the written TOML. Logs are read after the commands have
 * run, the file after its writes have ended.
 */
#include "hub/sampling_rate_cubit.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake_tesmar_device.h"
#include "foundation/named_loggers.h"
#include "hub_test_support.h"
#include "log_capture.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::await;
using testing::EmulatorProcess;
using testing::LogCapture;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// With a usable observed rate the factor is current times observed over target: 20 * 90 / 100 =
// 18. Without one it is native over target: 2050 / 100 = 20.5, rounded to 21. An unusable native
// rate or a target of 0 bypasses both and gives back the requested factor.
TEST(EffectiveSamplingRateTest, FactorsFollowTheObservedOrNativeRateAndStayInRange) {
  struct Case {
    const char* title;
    int current, requested, target;
    double effective, native;
    int expected;
  };
  // The last rows pin rounding and limits: 1 * 250 / 100 = 2.5 becomes 3, 60000 * 1e9 / 60 is cut
  // to 65535, and 2 * 1 / 500 and 20 / 100 would round to 0 but are lifted to 1. In the second row
  // 90 Hz was observed, yet the native rate of 0 decides for the requested 10.
  const std::vector<Case> cases = {
      {"observed 90 Hz at factor 20", 20, 20, 100, 90, 2000, 18},
      {"no native rate: the requested factor", 20, 10, 200, 90, 0, 10},
      {"native rate NaN", 20, 10, 200, 90, kNaN, 10},
      {"native rate infinite", 20, 10, 200, 90, kInf, 10},
      {"target below 1 Hz", 20, 10, 0, 90, 2000, 10},
      {"no observed rate: from the native rate", 20, 20, 100, 0, 2000, 20},
      {"observed rate NaN: from the native rate", 20, 5, 400, kNaN, 2000, 5},
      {"no current factor: from the native rate", 0, 20, 100, 150, 2050, 21},
      {"half away from zero", 1, 20, 100, 250, 2000, 3},
      {"never above 65535", 60000, 20, 60, 1e9, 2000, 65535},
      {"never below 1", 2, 20, 500, 1, 2000, 1},
      {"native rate below the target", 20, 20, 100, 0, 20, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(averagingFactorForTargetRate(c.current, c.requested, c.target, c.effective, c.native), c.expected)
        << c.title;
  // Called directly there is no native rate to fall back on, so NaN has to end in the smallest
  // factor. Converting a NaN to an integer would be undefined behaviour.
  EXPECT_EQ(averagingFactorFromObservedRate(20, 100, kNaN), 1);
}

TEST(EffectiveSamplingRateTest, ConfigurationValuesOutsideTheirTableFallBackTo100HzWithAWarning) {
  LogCapture log(zelvoLog());
  using Mode = SamplingRateMode;
  struct Case {
    Mode mode;
    std::int64_t value;
    EffectiveSamplingRate expected;
    bool warns;
  };
  // 4294967316 is 2^32 + 20. Narrowed to 32 bits it would become the valid factor 20 and pass
  // without a warning, so the value has to be checked at its full width.
  const std::vector<Case> cases = {
      {Mode::withoutAveraging, 240, EffectiveSamplingRate::withoutAveraging(240), false},
      {Mode::averaging, 5, EffectiveSamplingRate::averagingValue(5), false},
      {Mode::withoutAveraging, 150, EffectiveSamplingRate::withoutAveraging(100), true},
      {Mode::averaging, 7, EffectiveSamplingRate::averagingValue(20), true},
      {Mode::averaging, 4294967316, EffectiveSamplingRate::averagingValue(20), true},
  };
  for (const auto& c : cases) {
    // The capture spans all cases, so each one compares the count before and after its own call.
    const auto warnings = log.count("is not valid for mode");
    EXPECT_EQ(EffectiveSamplingRate::fromAppConfig({c.mode, c.value}), c.expected) << c.value;
    EXPECT_EQ(log.count("is not valid for mode") - warnings, c.warns ? 1 : 0) << c.value;
  }
  EXPECT_TRUE(log.contains(
      "sampling rate config value 150 is not valid for mode SamplingRateMode.withoutAveraging. Using 100 Hz default."));

  // The pairs that translate multiply to 2000: factor 10 with 200 Hz, factor 5 with 400 Hz. Factor
  // 3 has no partner and falls back to 100 Hz with a log line.
  EXPECT_EQ(EffectiveSamplingRate::averagingValue(10).toSamplingRateWithoutAveraging(),
            EffectiveSamplingRate::withoutAveraging(200));
  EXPECT_EQ(EffectiveSamplingRate::averagingValue(3).toSamplingRateWithoutAveraging(),
            EffectiveSamplingRate::withoutAveraging(100));
  EXPECT_TRUE(log.contains("averaging value 3 can't be translated to sampling rate. returning 100 Hz"));
  EXPECT_EQ(EffectiveSamplingRate::withoutAveraging(400).toAveragingValue(), EffectiveSamplingRate::averagingValue(5));
  // In this direction a missing partner is reported as nullopt instead of being replaced, which
  // leaves the fallback to the caller.
  EXPECT_EQ(EffectiveSamplingRate::withoutAveraging(120).toAveragingValue(), std::nullopt);
  EXPECT_EQ(EffectiveSamplingRate::withoutAveraging(500).activeIndex(), 6);
  // The factory keeps a 7 as it is, and -1 tells that it has no place in the table. It is
  // fromAppConfig that swaps such a value for a default.
  EXPECT_EQ(EffectiveSamplingRate::averagingValue(7).activeIndex(), -1);
  EXPECT_EQ(EffectiveSamplingRate::withoutAveraging(60).toString(), "SamplingRateWithoutAveraging(value: 60)");
}

// An older device whose reported rate after each factor the test scripts.
class ScriptedRateDevice final : public testing::FakeTesmarDevice {
 public:
  ScriptedRateDevice(std::string id, std::function<double(int)> rateAt, double native)
      : FakeTesmarDevice(std::move(id), "10.0.0.5", 4000, TesmarState::connected),
        _rateAt(std::move(rateAt)),
        _native(native) {}
  // The refusal as not supported is what an older device gives here, so its rate can be learned
  // only from samplingRateInfo.
  DeviceTask<int> getSampleRateInHz() override { co_return Failure(SensorControllerFailure(NotSupportedFailure("old"))); }
  // The factor is recorded before the refusal, so factorsSet counts attempts, not successes. A
  // refused factor leaves _factor, and with it the reported rate, unchanged.
  DeviceTask<> setAveragingFactor(int factor) override {
    factorsSet.push_back(factor);
    if (refuse) co_return Failure(SensorControllerFailure(StateFailure()));
    _factor = factor;
    co_return Success<>::empty();
  }
  DeviceTask<SamplingRateInfo> samplingRateInfo() override {
    co_return Success(SamplingRateInfo{_native, _native, _rateAt(_factor)});
  }

  std::vector<int> factorsSet;
  bool refuse = false;

 private:
  std::function<double(int)> _rateAt;
  double _native;
  // Stays 0 until a factor is accepted; a script that divides by the factor would report infinity
  // if asked before that.
  int _factor = 0;
};

// Wraps a device with the properties the hub would have cached on connecting, so a test chooses
// the starting factor and rate without any exchange. Older devices leave rateInHz at 0 and are
// described by factor and info instead.
std::shared_ptr<ConnectedTesmarDevice> wrapped(std::shared_ptr<TesmarDevice> device, VersionNumber firmware,
                                               int factor, SamplingRateInfo info, int rateInHz = 0) {
  ConnectedDeviceProperties p;
  p.firmwareVersion = firmware;
  p.averagingFactor = factor;
  p.samplingRateInfo = info;
  p.sampleRateInHz = rateInHz;
  return std::make_shared<ConnectedTesmarDevice>(std::move(device), p);
}

TEST(SamplingRateCubitCorrectionTest, AnOlderDeviceIsCorrectedByItsReportedRateWithin5PercentAndAtMostThreeTimes) {
  struct Case {
    const char* title;
    int currentFactor;
    SamplingRateInfo cached;
    std::function<double(int)> rateAt;
    bool refuses;
    std::vector<int> factorsSet;
  };
  // Ignores the factor, so a device built with it never gets closer to the target and only the
  // tolerance or the limit on attempts can end the correction.
  const auto fixed = [](double hz) { return [hz](int) { return hz; }; };
  // The target is 100 Hz, the partner of factor 20. In the second row 10 * 200 / 100 sets 20; the
  // reported 106 Hz then gives 20 * 1.06 = 21.2, so 21, and 21 * 1.06 = 22.26, so 22, where the
  // third attempt ends it. In the third row the cached 220 Hz gives 22 at once, and 2000 / 22 *
  // 1.1 is exactly the target.
  const std::vector<Case> cases = {
      {"4 % off is close enough", 10, {2000, 2000, 200}, fixed(104), false, {20}},
      {"6 % off is corrected, three attempts at most", 10, {2000, 2000, 200}, fixed(106), false, {20, 21, 22}},
      {"a device that follows its factor needs one", 10, {2000, 2000, 220},
       [](int f) { return 2000.0 / f * 1.1; }, false, {22}},
      {"90 Hz observed at factor 20", 20, {2000, 2000, 90}, [](int f) { return 1800.0 / f; }, false, {18}},
      {"already at its factor", 20, {2000, 2000, 100}, fixed(100), false, {}},
      {"no native rate: the requested factor, no correction", 10, {0, 0, 0}, fixed(150), false, {20}},
      {"a reported rate that is no number ends it", 10, {2000, 2000, 200}, fixed(kNaN), false, {20}},
      {"a refused factor gets no correction", 10, {2000, 2000, 200}, fixed(150), true, {20}},
  };
  for (const auto& c : cases) {
    auto device = std::make_shared<ScriptedRateDevice>("OLD", c.rateAt, c.cached.nativeFrameRate);
    device->refuse = c.refuses;
    std::vector<EffectiveSamplingRate> applied;
    // Starts at a rate other than the requested one, so that a refused request can be told from an
    // applied one by the state alone.
    auto cubit = SamplingRateCubit::fromAppConfig({SamplingRateMode::withoutAveraging, 200},
                                                  [&](const EffectiveSamplingRate& rate) { applied.push_back(rate); });
    testing::runTask(cubit->setSamplingRate(
        0, {wrapped(device, VersionNumber(2, 1, 0), c.currentFactor, c.cached)}, EffectiveSamplingRate::averagingValue(20)));
    EXPECT_EQ(device->factorsSet, c.factorsSet) << c.title;
    EXPECT_FALSE(cubit->state().isApplying) << c.title;
    if (c.refuses) {
      // The callback is what leads to storing the rate, so a refusal must not reach it.
      EXPECT_TRUE(applied.empty()) << c.title;
      EXPECT_EQ(cubit->state().rate, EffectiveSamplingRate::withoutAveraging(200)) << "the old rate stays";
    } else {
      // The requested value is announced, not the factor the device ended with: the rows that set
      // 18 or 22 still report 20.
      EXPECT_EQ(applied, std::vector<EffectiveSamplingRate>{EffectiveSamplingRate::averagingValue(20)}) << c.title;
    }
  }
}

TEST(SamplingRateCubitCorrectionTest, RequestsWithoutDevicesOrWhileBusyAreDropped) {
  LogCapture log(zelvoLog());
  int applied = 0;
  auto cubit = SamplingRateCubit::fromAppConfig({}, [&](const EffectiveSamplingRate&) { ++applied; });
  std::vector<SamplingRateState> states;
  Subscription recording = cubit->stream().listen([&](const SamplingRateState& s) { states.push_back(s); });
  testing::runTask(cubit->setSamplingRate(3, {}, EffectiveSamplingRate::withoutAveraging(200)));
  // Neither subscribing nor the dropped request may publish a state; a listener would otherwise
  // see a change that never happened.
  EXPECT_TRUE(states.empty());
  EXPECT_TRUE(log.contains("samplingratecubit: tried to set sampling rate to SamplingRateWithoutAveraging(value: 200) "
                           "with no devices connected. Ignoring."));

  // A device whose command waits: a second request meanwhile is dropped.
  class HeldDevice final : public testing::FakeTesmarDevice {
   public:
    HeldDevice() : FakeTesmarDevice("NEW", "10.0.0.6", 4000, TesmarState::connected) {}
    // Suspends until the test completes the gate, which keeps the cubit in the middle of applying
    // for as long as the test needs.
    DeviceTask<> setSampleRateInHz(int) override {
      auto waiting = gate.future();
      co_await std::move(waiting);
      co_return Success<>::empty();
    }
    Completer<bool> gate;
  };
  auto held = std::make_shared<HeldDevice>();
  // The cached 100 Hz differs from the requested 400 Hz, so a command is really sent and gets
  // held.
  const ConnectedDeviceList devices = {wrapped(held, VersionNumber(3, 1, 0), 0, {}, 100)};
  // Cubit and devices are parameters, not captures: parameters are kept in the coroutine's frame,
  // while captures would vanish with the temporary lambda at the first suspension.
  testing::Pending<bool> first([](auto cubit, auto devices) -> QCoro::Task<bool> {
    co_await cubit->setSamplingRate(1, devices, EffectiveSamplingRate::withoutAveraging(400));
    co_return true;
  }(cubit, devices));
  // Holds without pumping events, so the busy flag is up before the first suspension and a second
  // request cannot slip in between.
  EXPECT_TRUE(cubit->state().isApplying);
  testing::runTask(cubit->setSamplingRate(1, devices, EffectiveSamplingRate::withoutAveraging(60)));
  EXPECT_TRUE(log.contains("while already busy. Ignoring."));
  held->gate.complete(true);
  ASSERT_TRUE(first.waitDone());
  // The 60 Hz request was dropped and not queued: after the gate opens the state is 400 Hz and the
  // callback ran once.
  EXPECT_EQ(cubit->state(), (SamplingRateState{EffectiveSamplingRate::withoutAveraging(400), false}));
  EXPECT_EQ(applied, 1);
}

// ---- Against emulated devices ------------------------------------------------------------------

class SamplingRateCubitEmulatorTest : public ::testing::Test {
 protected:
  // The file lies below the hub's folder, which the hub removes on destruction. The path is set in
  // the body because hub is declared after config and is ready only once all members are built.
  SamplingRateCubitEmulatorTest() { configFile = hub.root / "zelvo_quantorium_config.toml"; }
  std::shared_ptr<AppConfigHolder> config = std::make_shared<AppConfigHolder>(AppConfig::appConfigDefaults());

  // The callback keeps references to the list and the fixture, so both must outlive the cubit. It
  // cannot wait for the store, hence each write is parked in writes and awaited later.
  std::shared_ptr<SamplingRateCubit> cubitStoringInto(std::vector<EffectiveSamplingRate>& applied) {
    auto writer = std::make_shared<SamplingRateConfigWriter>(config, configFile);
    return SamplingRateCubit::fromAppConfig({SamplingRateMode::withoutAveraging, 100},
                                            [&applied, writer, this](const EffectiveSamplingRate& rate) {
                                              applied.push_back(rate);
                                              writes.push_back(std::make_unique<testing::Pending<Result<std::string>>>(
                                                  writer->store(rate)));
                                            });
  }

  // [measurement] of the written file as Python's tomllib reads it: "mode value".
  std::string measurementAsTomllibReadsIt() {
    // The file may be read only after every write has ended. Failures come back as text, so the
    // caller's comparison prints the reason.
    for (const auto& write : writes) {
      if (!write->waitDone(10s)) return "write did not end";
      if (write->value().isFailure()) return "write failed: " + write->value().toString();
    }
    QProcess python;
    python.start("python3", {"-c",
                             "import sys, tomllib\n"
                             "with open(sys.argv[1], 'rb') as f: m = tomllib.load(f)['measurement']\n"
                             "print(m['sampling_rate_mode'], m['sampling_rate_value'])",
                             QString::fromStdString(configFile.string())});
    if (!python.waitForFinished(10000)) return "python3 did not finish";
    // Standard error is appended, so a parse error or missing key shows up in the failed
    // comparison.
    return (QString::fromUtf8(python.readAllStandardOutput()).trimmed() +
            QString::fromUtf8(python.readAllStandardError()).trimmed())
        .toStdString();
  }

  // Pumps events first so that output still under way can arrive. Callers collect or discard it
  // piece by piece, which is how a test separates connecting from what follows.
  QString outputOf(EmulatorProcess& emulator) {
    testing::pumpFor(50ms);
    return emulator.readOutput();
  }

  testing::LoopbackHub hub{"sampling"};
  fs::path configFile;
  // Declared after hub and therefore destroyed before it, while the folder still exists.
  std::vector<std::unique_ptr<testing::Pending<Result<std::string>>>> writes;
};

TEST_F(SamplingRateCubitEmulatorTest, NewerFirmwareSetsTheRateInMillihertzAndTheFileTakesIt) {
  EmulatorProcess slow({"--device-id", "EMU-A", "--sampling-milli-hz", "100000", "--log-commands"});
  EmulatorProcess there({"--device-id", "EMU-B", "--sampling-milli-hz", "200000", "--log-commands"});
  ASSERT_TRUE(slow.ready && there.ready);
  auto a = hub.connect(slow, "EMU-A");
  auto b = hub.connect(there, "EMU-B");
  ASSERT_TRUE(a && b);
  // Confirms the starting point: 100000 mHz reads as 100 Hz, so this device has to change while
  // the other is at 200 Hz already.
  EXPECT_EQ(a->properties().sampleRateInHz, 100);
  QString aOutput = outputOf(slow), bOutput = outputOf(there);

  LogCapture log(zelvoLog());
  std::vector<EffectiveSamplingRate> applied;
  auto cubit = cubitStoringInto(applied);
  // The user picks the averaging factor 10; both devices set rates themselves: 200 Hz.
  testing::runTask(cubit->setSamplingRate(1, {a, b}, EffectiveSamplingRate::averagingValue(10)));
  // Factor 10 is translated to 200 Hz because no device in the list needs averaging.
  EXPECT_TRUE(log.contains("UI requested averaging, but all devices support sampling rate without averaging"));
  EXPECT_EQ(applied, std::vector<EffectiveSamplingRate>{EffectiveSamplingRate::withoutAveraging(200)});
  EXPECT_EQ(cubit->state(), (SamplingRateState{EffectiveSamplingRate::withoutAveraging(200), false}));

  for (const auto& device : {a, b}) {
    // Asks the device itself, so a rate changed only in the cached properties would not pass.
    const auto rate = await(device->getSampleRateInHz());
    ASSERT_TRUE(rate.isSuccess());
    EXPECT_EQ(rate.value(), 200) << device->id();
  }
  aOutput += outputOf(slow);
  bOutput += outputOf(there);
  const auto aCodes = testing::codesOf(testing::loggedCommands(aOutput));
  const auto bCodes = testing::codesOf(testing::loggedCommands(bOutput));
  EXPECT_EQ(std::count(aCodes.begin(), aCodes.end(), 473), 1);
  EXPECT_EQ(std::count(bCodes.begin(), bCodes.end(), 473), 0) << "a device at the rate already is left alone";
  EXPECT_EQ(std::count(aCodes.begin(), aCodes.end(), 471), 0);
  // The file holds the translated rate, not the factor the user picked.
  EXPECT_EQ(measurementAsTomllibReadsIt(), "sampling_rate_without_averaging 200");
  (void)await(a->disconnect());
  (void)await(b->disconnect());
}

TEST_F(SamplingRateCubitEmulatorTest, MixedFirmwareAveragesOlderDevicesNewerFirstOneAfterAnother) {
  // Only the first older device gets the late option for command 471, so the second would overtake
  // it if both were handled at once.
  EmulatorProcess olderA({"--device-id", "EMU-OLD-A", "--firmware", "2.1.0", "--native-frame-hz", "2000",
                          "--late", "471:200", "--log-commands"});
  EmulatorProcess newer({"--device-id", "EMU-NEW", "--sampling-milli-hz", "200000", "--log-commands"});
  EmulatorProcess olderB({"--device-id", "EMU-OLD-B", "--firmware", "2.1.0", "--native-frame-hz", "2000",
                          "--log-commands"});
  ASSERT_TRUE(olderA.ready && newer.ready && olderB.ready);
  auto a = hub.connect(olderA, "EMU-OLD-A");
  auto n = hub.connect(newer, "EMU-NEW");
  auto b = hub.connect(olderB, "EMU-OLD-B");
  ASSERT_TRUE(a && n && b);
  // Native 2000 Hz over factor 4 gives the 500 Hz below. From there 4 * 500 / 100 leads to factor
  // 20.
  EXPECT_EQ(a->properties().averagingFactor, 4);
  EXPECT_EQ(a->properties().samplingRateInfo.effectiveSamplingRate, 500);
  const auto connectedAt = [&] {
    (void)outputOf(olderA), (void)outputOf(newer), (void)outputOf(olderB);
  };
  // Drops what was logged while connecting, so the times compared below belong to the rate change
  // alone.
  connectedAt();

  LogCapture log(zelvoLog());
  std::vector<EffectiveSamplingRate> applied;
  auto cubit = cubitStoringInto(applied);
  // 120 Hz has no averaging equivalent: the factor 20 (100 Hz) is used.
  testing::runTask(cubit->setSamplingRate(2, {a, n, b}, EffectiveSamplingRate::withoutAveraging(120)));
  EXPECT_TRUE(log.contains("samplingratecubit: sampling rate SamplingRateWithoutAveraging(value: 120) cannot be "
                           "translated to an averaging value. Falling back to 20."));
  EXPECT_EQ(applied, std::vector<EffectiveSamplingRate>{EffectiveSamplingRate::averagingValue(20)});

  // What each device was told, read back through its Get answers.
  const auto newRate = await(n->getSampleRateInHz());
  ASSERT_TRUE(newRate.isSuccess());
  // The newer device started at 200 Hz and follows the fallback to 100 Hz, so that all three run
  // at one rate.
  EXPECT_EQ(newRate.value(), 100);
  for (const auto& device : {a, b}) {
    const auto factor = await(device->averagingFactor());
    ASSERT_TRUE(factor.isSuccess());
    EXPECT_EQ(factor.value(), 20) << device->id();
    // The cached properties must have moved from 500 to 100 Hz as well, not only the device.
    EXPECT_EQ(device->properties().samplingRateInfo.effectiveSamplingRate, 100) << device->id();
  }

  const auto aCommands = testing::loggedCommands(outputOf(olderA));
  const auto nCommands = testing::loggedCommands(outputOf(newer));
  const auto bCommands = testing::loggedCommands(outputOf(olderB));
  // Gives the time of the earliest match, or -1 if the command never came.
  const auto first = [](const std::vector<testing::LoggedCommand>& commands, int code) {
    for (const auto& c : commands)
      if (c.code == code) return c.micros;
    return -1LL;
  };
  const auto last = [](const std::vector<testing::LoggedCommand>& commands, int code) {
    long long at = -1;
    for (const auto& c : commands)
      if (c.code == code) at = c.micros;
    return at;
  };
  // These must stop the test: a missing command yields -1, which would satisfy a less-than check.
  ASSERT_GT(first(nCommands, 473), 0);
  ASSERT_GT(first(aCommands, 471), 0);
  ASSERT_GT(first(bCommands, 471), 0);
  // The newer device stands second in the list, so its lead cannot come from list order. Comparing
  // times across processes needs them to share one clock.
  EXPECT_LT(first(nCommands, 473), first(aCommands, 471)) << "newer devices first";
  EXPECT_LT(last(aCommands, 2461), first(bCommands, 471)) << "one device after another";
  EXPECT_EQ(measurementAsTomllibReadsIt(), "averaging 20");
  for (const auto& device : {a, n, b}) (void)await(device->disconnect());
}

}  // namespace
}  // namespace quantorium
