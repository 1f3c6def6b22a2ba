#include <gtest/gtest.h>

#include <deque>
#include <set>

#include <filesystem>
#include <fstream>
#include <future>

#include "core/encrypted_persisted_state_store.h"
#include "pressure_control/external_pressure_control_repository.h"
#include "pressure_responder_process.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {

void PrintTo(const ExternalPressureDetectedPorts& ports, std::ostream* out) {
  *out << "manometer=" << ports.manometerPort.value_or("none") << " valve=" << ports.valvePort.value_or("none")
       << " ports=" << ports.availablePorts.size();
}

namespace {

using namespace std::chrono_literals;
using testing::Pending;
using testing::runTask;
using SnapshotPhase = ExternalPressureControlPhase;
using Calls = std::vector<std::string>;

// Every call lands in one shared log; sets can be held until the test lets them go.
struct Hardware {
  Calls calls;
  bool holdSets = false;
  std::deque<Completer<bool>> heldSets;
  std::optional<Completer<bool>> heldDisconnect;
  std::optional<Completer<bool>> heldConnect;
  std::set<std::string> valveAnswersOn;
  std::set<std::string> manometerAnswersOn;
  std::vector<std::string> valvePorts;
  std::vector<std::string> manometerPorts;
  std::optional<std::string> readFailure;
  bool valveQuiet = false;  // every set and stop times out
  double reading = 12.345;
  std::function<void(double)> onSet;  // called as a set reaches the valve

  void releaseNextSet() {
    ASSERT_FALSE(heldSets.empty());
    auto gate = heldSets.front();
    heldSets.pop_front();
    gate.complete(true);
    testing::drainEvents();
  }
};

class FakeValve : public PressureValveController, public PressurePortProbe {
 public:
  explicit FakeValve(Hardware& hw) : _hw(hw) {}
  QCoro::Task<> connect(std::string port, double maxPressureBar) override {
    auto& hw = _hw;
    hw.calls.push_back("connect " + port + " " + formatDouble(maxPressureBar));
    _range = maxPressureBar;
    if (hw.heldConnect) co_await hw.heldConnect->future();
  }
  QCoro::Task<> setPressureKpa(double kPa) override {
    auto& hw = _hw;
    hw.calls.push_back("set " + formatDouble(kPa));
    if (hw.onSet) hw.onSet(kPa);
    if (hw.holdSets) {
      Completer<bool> gate;
      hw.heldSets.push_back(gate);
      co_await gate.future();
    }
    if (hw.valveQuiet) throw ExternalPressureControlException(PressureFailureKind::timeout, PressureTextKey::valveNoAnswer);
    (void)pressure_valve::pressureKpaToStep(_range, kPa);  // the driver's own refusals
  }
  QCoro::Task<> stop() override {
    _hw.calls.push_back("stop");
    if (_hw.valveQuiet) throw ExternalPressureControlException(PressureFailureKind::timeout, PressureTextKey::valveNoAnswer);
    co_return;
  }
  QCoro::Task<> disconnect() override {
    auto& hw = _hw;
    hw.calls.push_back("disconnect valve");
    if (hw.heldDisconnect) co_await hw.heldDisconnect->future();
  }
  // A copy: co_return of the member itself would move it away.
  QCoro::Task<std::vector<std::string>> listPorts() override { co_return std::vector<std::string>(_hw.valvePorts); }
  QCoro::Task<bool> probePort(std::string port) override {
    _hw.calls.push_back("probe valve " + port);
    co_return _hw.valveAnswersOn.contains(port);
  }

 private:
  Hardware& _hw;
  double _range = 30;
};

class FakeManometer : public PressureManometerController, public PressurePortProbe {
 public:
  explicit FakeManometer(Hardware& hw) : _hw(hw) {}
  QCoro::Task<> connect(std::string port) override {
    _hw.calls.push_back("connect manometer " + port);
    co_return;
  }
  QCoro::Task<double> readPressureKpa() override {
    _hw.calls.push_back("read");
    if (_hw.readFailure) throw ExternalPressureControlException(*_hw.readFailure);
    co_return _hw.reading;
  }
  QCoro::Task<> disconnect() override {
    _hw.calls.push_back("disconnect manometer");
    co_return;
  }
  QCoro::Task<std::vector<std::string>> listPorts() override { co_return std::vector<std::string>(_hw.manometerPorts); }
  QCoro::Task<bool> probePort(std::string port) override {
    _hw.calls.push_back("probe manometer " + port);
    co_return _hw.manometerAnswersOn.contains(port);
  }

 private:
  Hardware& _hw;
};

ExternalPressureControlAppConfig fullConfig() {
  return {.enabled = true, .valveSerialPort = "COM5", .valveMaxPressureBar = 3, .manometerSerialPort = "COM6"};
}

class ExternalPressureControlRepositoryTest : public ::testing::Test {
 protected:
  std::shared_ptr<ExternalPressureControlRepository> make(ExternalPressureControlAppConfig config = fullConfig()) {
    return ExternalPressureControlRepository::create(std::make_shared<FakeValve>(hw), std::make_shared<FakeManometer>(hw),
                                                     std::move(config));
  }
  // One that keeps the bench's record in `store` and its alarms in `alarms`; each alarm is on
  // screen, as the window shows it, until the test acknowledges it.
  std::shared_ptr<ExternalPressureControlRepository> makeKeeping() {
    auto made = ExternalPressureControlRepository::create(
        std::make_shared<FakeValve>(hw), std::make_shared<FakeManometer>(hw), fullConfig(), Clock::system(),
        {.store = store, .alarm = [this](const PressureAlarm& alarm) {
           alarms.push_back(alarm);
           if (auto shown = screen.lock(); shown && windowShows) shown->alarmOnScreen();
         }});
    screen = made;
    return made;
  }
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  std::vector<PressureAlarm> alarms;
  std::weak_ptr<ExternalPressureControlRepository> screen;
  bool windowShows = true;  // false: no window to show an alarm on
  Calls takeCalls() {
    testing::drainEvents();
    return std::exchange(hw.calls, {});
  }

  Hardware hw;
};

TEST_F(ExternalPressureControlRepositoryTest, SetRequestsForOnePressureJoinAndOthersWaitTheirTurn) {
  auto repo = make();
  hw.holdSets = true;
  Pending first(repo->setPressureForLevelKpa(50));
  Pending joined(repo->setPressureForLevelKpa(50));
  Pending next(repo->setPressureForLevelKpa(20));
  EXPECT_EQ(takeCalls(), (Calls{"connect COM5 3.0", "set 50.0"}));
  hw.releaseNextSet();
  ASSERT_TRUE(first.waitDone() && joined.waitDone());
  EXPECT_EQ(first.value(), joined.value());
  EXPECT_EQ(first.value(), (ExternalPressureControlSnapshot{.phase = SnapshotPhase::pressureSet,
                                                            .message = "External pressure set to 50.00 kPa",
                                                            .targetPressureKpa = 50}));
  EXPECT_EQ(takeCalls(), (Calls{"set 20.0"}));  // only after the 50 was done
  hw.releaseNextSet();
  ASSERT_TRUE(next.waitDone());
  EXPECT_EQ(next.value().targetPressureKpa, 20);
}

TEST_F(ExternalPressureControlRepositoryTest, ZeroIsSentOnceUntilAnotherPressureIsSet) {
  auto repo = make();
  runTask(repo->setPressureForLevelKpa(0));
  EXPECT_EQ(takeCalls(), (Calls{"connect COM5 3.0", "set 0.0", "stop"}));
  runTask(repo->setPressureForLevelKpa(0.0000005));  // below 1e-6 kPa: the zero level
  EXPECT_EQ(takeCalls(), Calls{});
  runTask(repo->setPressureForLevelKpa(10));
  runTask(repo->setPressureForLevelKpa(0));
  EXPECT_EQ(takeCalls(), (Calls{"set 10.0", "set 0.0", "stop"}));

  // A pressure the valve refuses is passed on unchanged; the failure zeroes, stops and disconnects.
  const auto refused = runTask(repo->setPressureForLevelKpa(-5));
  EXPECT_EQ(refused, (ExternalPressureControlSnapshot{
                         .phase = SnapshotPhase::error,
                         .message = "External pressure control disabled: Pressure must not be negative",
                         .targetPressureKpa = -5}));
  EXPECT_EQ(takeCalls(), (Calls{"set -5.0", "set 0.0", "stop", "disconnect valve"}));
  EXPECT_FALSE(repo->isValveConnected());
}

TEST_F(ExternalPressureControlRepositoryTest, MissingConfigurationIsReportedAsDisabled) {
  const ExternalPressureControlSnapshot disabled{.phase = SnapshotPhase::disabled, .message = "External pressure control is disabled"};
  auto off = make(fullConfig().copyWith(false));
  EXPECT_EQ(runTask(off->setPressureForLevelKpa(50)), disabled);
  auto withTarget = disabled;
  withTarget.targetPressureKpa = 12.5;
  EXPECT_EQ(runTask(off->readManometerPressureKpa(12.5)), withTarget);
  EXPECT_EQ(runTask(off->readAppliedPressureKpa(12.5)), withTarget);

  auto valveOnly = make(fullConfig().copyWith(std::nullopt, std::nullopt, std::nullopt, std::string("  ")));
  EXPECT_EQ(runTask(valveOnly->readAppliedPressureKpa(12.5)), withTarget);
  EXPECT_EQ(runTask(valveOnly->setPressureForLevelKpa(50)).phase, SnapshotPhase::pressureSet);
  auto badRange = make(fullConfig().copyWith(std::nullopt, std::nullopt, 5.0));
  EXPECT_EQ(runTask(badRange->setPressureForLevelKpa(50)), disabled);
}

TEST_F(ExternalPressureControlRepositoryTest, ReadingsReportTheirValueOrWhatFailed) {
  auto repo = make();
  const auto reading = runTask(repo->readManometerPressureKpa(12));
  EXPECT_EQ(reading.phase, SnapshotPhase::readingManometer);
  EXPECT_EQ(reading.message, "Manometer measured 12.35 kPa");
  EXPECT_EQ(reading.measuredPressureKpa, 12.345);
  EXPECT_EQ(reading.targetPressureKpa, 12);
  EXPECT_TRUE(reading.measuredAt.has_value());
  EXPECT_EQ(takeCalls(), (Calls{"connect manometer COM6", "read"}));

  runTask(repo->setPressureForLevelKpa(40));
  hw.readFailure = "Pressure manometer is not connected";
  takeCalls();
  // A manometer-only reading lets only the manometer go; the valve keeps its pressure.
  EXPECT_EQ(runTask(repo->readManometerPressureKpa(40)).message,
            "Pressure manometer read failed: Pressure manometer is not connected");
  EXPECT_EQ(takeCalls(), (Calls{"read", "disconnect manometer"}));
  EXPECT_TRUE(repo->isValveConnected());
  // Within a full set-up the failure stops everything.
  const auto applied = runTask(repo->readAppliedPressureKpa(40));
  EXPECT_EQ(applied.phase, SnapshotPhase::error);
  EXPECT_EQ(applied.message, "External pressure control disabled: Pressure manometer is not connected");
  EXPECT_EQ(takeCalls(),
            (Calls{"connect manometer COM6", "read", "set 0.0", "stop", "disconnect valve", "disconnect manometer"}));
}

TEST_F(ExternalPressureControlRepositoryTest, EmergencyReleasesZeroStopAndDisconnectOnceAndHoldOffReadings) {
  auto repo = make();
  hw.holdSets = true;
  Pending first(repo->emergencyRelease("adjustment flow aborted").then([] { return true; }));
  Pending second(repo->emergencyRelease("application window closing").then([] { return true; }));
  Pending reading(repo->readAppliedPressureKpa(30));
  EXPECT_EQ(takeCalls(), (Calls{"connect COM5 3.0", "set 0.0"}));  // a valve never connected is connected
  EXPECT_FALSE(reading.done());
  hw.releaseNextSet();
  ASSERT_TRUE(first.waitDone() && second.waitDone() && reading.waitDone());
  EXPECT_EQ(takeCalls(), (Calls{"stop", "disconnect valve"}));
  EXPECT_EQ(reading.value(), (ExternalPressureControlSnapshot{.phase = SnapshotPhase::disabledForFlow,
                                                              .message = "Pressure reading stopped for emergency valve release",
                                                              .targetPressureKpa = 30}));
  // Already released and stopped: only a disconnect, which has nothing left to do.
  runTask(repo->emergencyRelease("adjustment flow closed"));
  EXPECT_EQ(takeCalls(), Calls{});
}

TEST_F(ExternalPressureControlRepositoryTest, AnEmergencyReleaseCancelsTheSetsQueuedBehindIt) {
  auto repo = make();
  hw.holdSets = true;
  Pending running(repo->setPressureForLevelKpa(50));
  Pending queued(repo->setPressureForLevelKpa(80));
  Pending release(repo->emergencyRelease("adjustment or calibration error").then([] { return true; }));
  Pending during(repo->setPressureForLevelKpa(90));
  hw.releaseNextSet();  // the running 50 ends; the release's zero follows it
  hw.releaseNextSet();
  ASSERT_TRUE(running.waitDone() && queued.waitDone() && release.waitDone() && during.waitDone());
  EXPECT_EQ(running.value().phase, SnapshotPhase::pressureSet);
  for (const auto* cancelled : {&queued, &during}) {
    EXPECT_EQ(cancelled->value().phase, SnapshotPhase::error);
    EXPECT_EQ(cancelled->value().message,
              "External pressure control disabled: Set pressure request cancelled by emergency release");
  }
  EXPECT_EQ(takeCalls(), (Calls{"connect COM5 3.0", "set 50.0", "set 0.0", "stop", "disconnect valve"}));

  hw.holdSets = false;
  EXPECT_EQ(runTask(repo->setPressureForLevelKpa(30)).phase, SnapshotPhase::pressureSet);  // a new flow may set again
}

// A release that finds the pressure already released sends nothing, but it still ends the sets
// queued before it: a set(0) held while the valve connects, and a set behind it.
TEST_F(ExternalPressureControlRepositoryTest, AReleaseOnAnAlreadyReleasedValveStillCancelsTheQueuedSets) {
  auto repo = make();
  runTask(repo->setPressureForLevelKpa(0));
  runTask(repo->stopAndDisconnect());
  EXPECT_EQ(takeCalls(), (Calls{"connect COM5 3.0", "set 0.0", "stop", "disconnect valve"}));

  hw.heldConnect = Completer<bool>();
  Pending zero(repo->setPressureForLevelKpa(0));
  Pending behind(repo->setPressureForLevelKpa(80));
  EXPECT_EQ(takeCalls(), (Calls{"connect COM5 3.0"}));
  runTask(repo->emergencyRelease("application window closing"));
  hw.heldConnect->complete(true);
  ASSERT_TRUE(zero.waitDone() && behind.waitDone());
  EXPECT_EQ(behind.value().phase, SnapshotPhase::error);
  EXPECT_EQ(behind.value().message,
            "External pressure control disabled: Set pressure request cancelled by emergency release");
  const auto calls = takeCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "set 80.0"), 0) << "the valve was pressurised after the release";
}

TEST_F(ExternalPressureControlRepositoryTest, ChangedHardwareSettingsReleaseAPressurisedValveFirst) {
  auto repo = make();
  runTask(repo->setPressureForLevelKpa(50));
  (void)runTask(repo->readManometerPressureKpa(50));
  takeCalls();
  repo->updateConfig(fullConfig());
  EXPECT_EQ(takeCalls(), Calls{});
  EXPECT_TRUE(repo->isValveConnected());

  struct Case {
    const char* what;
    ExternalPressureControlAppConfig config;
  };
  for (const auto& c : {Case{"range", fullConfig().copyWith(std::nullopt, std::nullopt, 10.0)},
                        Case{"port", fullConfig().copyWith(std::nullopt, std::string("COM9"))},
                        Case{"switched off", fullConfig().copyWith(false)}}) {
    SCOPED_TRACE(c.what);
    repo->updateConfig(fullConfig());
    runTask(repo->setPressureForLevelKpa(60));
    takeCalls();
    repo->updateConfig(c.config);
    ASSERT_TRUE(testing::pumpUntil([&] { return !repo->isValveConnected() && !repo->isManometerConnected(); }));
    const auto calls = takeCalls();
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3), (Calls{"set 0.0", "stop", "disconnect valve"}));
  }
}

TEST_F(ExternalPressureControlRepositoryTest, StopAndDisconnectAndSensorReplacement) {
  auto repo = make();
  runTask(repo->stopAndDisconnect());
  EXPECT_EQ(takeCalls(), Calls{});  // nothing was connected: no valve command

  runTask(repo->setPressureForLevelKpa(70));
  takeCalls();
  runTask(repo->releaseForSensorReplacement());
  EXPECT_EQ(takeCalls(), (Calls{"stop", "disconnect valve"}));  // no zero first
  // The pressure counts as released: a zero request sends nothing.
  runTask(repo->emergencyRelease("adjustment flow closed"));
  EXPECT_EQ(takeCalls(), Calls{});
}

// A release the valve does not answer leaves the bench on record and alarms it, once per spell
// under pressure; a stop-and-disconnect after a failed set connects the valve again rather than
// take the bench as released.
TEST_F(ExternalPressureControlRepositoryTest, AnUnansweredReleaseAlarmsOncePerSpellUnderPressure) {
  auto repo = makeKeeping();
  runTask(repo->setPressureForLevelKpa(50));
  (void)runTask(repo->readAppliedPressureKpa(50));
  ASSERT_TRUE(store->read(kBenchUnderPressureKey));
  EXPECT_EQ((*store->read(kBenchUnderPressureKey))["lastSetKpa"], 50.0);
  EXPECT_EQ(repo->pressureLeft(), (PressureAlarm{50.0, 12.345, 50.0, std::nullopt}));

  hw.valveQuiet = true;
  runTask(repo->emergencyRelease("adjustment flow aborted"));
  runTask(repo->emergencyRelease("adjustment flow closed"));
  EXPECT_EQ(alarms, (std::vector<PressureAlarm>{{50.0, 12.345, 50.0, std::nullopt}})) << "one alarm until it is acknowledged";
  repo->alarmAcknowledged();
  EXPECT_THROW(runTask(repo->stopAndDisconnect()), ExternalPressureControlException);
  EXPECT_TRUE(store->read(kBenchUnderPressureKey));

  // The valve answers again: a release after the failed set reaches it, and the record goes.
  hw.valveQuiet = false;
  ASSERT_FALSE(repo->isValveConnected());
  takeCalls();
  runTask(repo->stopAndDisconnect());
  EXPECT_EQ(takeCalls(), (Calls{"connect COM5 3.0", "set 0.0", "stop", "disconnect valve"}));
  EXPECT_FALSE(repo->pressureLeft());
  EXPECT_FALSE(store->read(kBenchUnderPressureKey));

  // A new spell is alarmed anew; one its caller shows itself is not.
  runTask(repo->setPressureForLevelKpa(60));
  hw.valveQuiet = true;
  runTask(repo->emergencyRelease("adjustment or calibration error"));
  EXPECT_EQ(alarms.size(), 2u);
  EXPECT_EQ(alarms.back().lastSetKpa, 60.0);
  repo->alarmAcknowledged();
  hw.valveQuiet = false;
  runTask(repo->emergencyRelease("adjustment flow closed"));
  runTask(repo->setPressureForLevelKpa(70));
  {
    const auto hold = repo->holdAlarms("application window closing");
    hw.valveQuiet = true;
    runTask(repo->emergencyRelease("application window closing"));
    EXPECT_EQ(alarms.size(), 2u) << "the holder shows it";
    EXPECT_TRUE(repo->alarmDue());
    repo->alarmOnScreen();
  }
  EXPECT_EQ(alarms.size(), 2u);
  EXPECT_EQ(repo->pressureLeft()->lastSetKpa, 70.0);
  repo->alarmAcknowledged();
  // A holder that could not show it leaves it due: the hold's end raises it.
  hw.valveQuiet = false;
  runTask(repo->emergencyRelease("adjustment flow closed"));
  runTask(repo->setPressureForLevelKpa(80));
  hw.valveQuiet = true;
  {
    const auto hold = repo->holdAlarms("application window closing");
    runTask(repo->emergencyRelease("application window closing"));
  }
  ASSERT_EQ(alarms.size(), 3u);
  EXPECT_EQ(alarms.back().lastSetKpa, 80.0);
}

// An alarm the user acknowledged is over: after the start's check found the valve silent (the
// start shows that alarm itself), a run on the valve plugged in holds 60 kPa, the valve stops
// answering and the run is aborted: that release is alarmed, and again after each acknowledgement.
// An acknowledgement while a release runs leaves that release without an alarm of its own.
TEST_F(ExternalPressureControlRepositoryTest, AnAcknowledgedAlarmIsOverAndTheNextUnansweredReleaseRaisesItAgain) {
  store->write(kBenchUnderPressureKey, nlohmann::ordered_json{{"lastSetKpa", 80.0}, {"setAtMicros", 1}});
  hw.valveQuiet = true;
  auto repo = makeKeeping();
  const auto left = runTask(repo->releaseWhatAnEarlierRunLeft());
  ASSERT_TRUE(left);
  EXPECT_FALSE(left->released);
  EXPECT_TRUE(alarms.empty()) << "the start tells the user itself";
  repo->alarmOnScreen();  // the start's own alarm
  repo->alarmAcknowledged();

  hw.valveQuiet = false;
  ASSERT_EQ(runTask(repo->setPressureForLevelKpa(60)).phase, SnapshotPhase::pressureSet);
  hw.valveQuiet = true;
  runTask(repo->emergencyRelease("adjustment flow aborted"));
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms[0].confirmedKpa, 60.0);
  runTask(repo->emergencyRelease("adjustment flow closed"));
  EXPECT_EQ(alarms.size(), 1u) << "not acknowledged yet";
  repo->alarmAcknowledged();
  runTask(repo->emergencyRelease("application window closing"));
  EXPECT_EQ(alarms.size(), 2u);

  repo->alarmAcknowledged();
  hw.holdSets = true;
  Pending running(repo->emergencyRelease("adjustment or calibration error").then([] { return true; }));
  ASSERT_EQ(hw.heldSets.size(), 1u);
  repo->alarmAcknowledged();  // the user acknowledges the alarm shown while this release runs
  hw.holdSets = false;
  hw.releaseNextSet();
  ASSERT_TRUE(running.waitDone());
  EXPECT_EQ(alarms.size(), 2u);
  runTask(repo->emergencyRelease("adjustment flow closed"));
  EXPECT_EQ(alarms.size(), 3u) << "the next release raises it again";
}

// An alarm is standing only while a window shows it: the start's check that had no window for
// its alarm, and an alarm no window showed, leave every later failed release to alarm until one
// is shown.
TEST_F(ExternalPressureControlRepositoryTest, AnAlarmNoWindowShowedIsRaisedAgain) {
  store->write(kBenchUnderPressureKey, nlohmann::ordered_json{{"lastSetKpa", 50.0}, {"setAtMicros", 1}});
  hw.valveQuiet = true;
  windowShows = false;
  auto repo = makeKeeping();
  const auto left = runTask(repo->releaseWhatAnEarlierRunLeft());
  ASSERT_TRUE(left);
  ASSERT_FALSE(left->released);
  EXPECT_TRUE(alarms.empty()) << "the start tells the user itself";
  runTask(repo->emergencyRelease("adjustment flow aborted"));
  runTask(repo->emergencyRelease("adjustment flow closed"));
  EXPECT_EQ(alarms.size(), 2u);
  windowShows = true;
  runTask(repo->emergencyRelease("application window closing"));
  runTask(repo->emergencyRelease("application window closing"));
  EXPECT_EQ(alarms.size(), 3u);
}

// The alarm, the record and the next start name the last set the valve answered (50 kPa) and the
// 100 kPa sent after it that it never answered, each as what it is.
TEST_F(ExternalPressureControlRepositoryTest, TheConfirmedSetAndALaterUnansweredOneAreNamedApart) {
  auto repo = makeKeeping();
  ASSERT_EQ(runTask(repo->setPressureForLevelKpa(50)).phase, SnapshotPhase::pressureSet);
  EXPECT_EQ(*store->read(kBenchUnderPressureKey),
            (nlohmann::ordered_json{{"lastSetKpa", 50.0}, {"setAtMicros", (*store->read(kBenchUnderPressureKey))["setAtMicros"]},
                                    {"confirmedKpa", 50.0}}));
  hw.valveQuiet = true;
  EXPECT_THROW(runTask(repo->setPressureForLevelKpa(100)), ExternalPressureControlException);
  runTask(repo->emergencyRelease("adjustment flow aborted"));
  const PressureAlarm expected{.lastSetKpa = 100.0, .confirmedKpa = 50.0, .unansweredKpa = 100.0};
  EXPECT_EQ(repo->pressureLeft(), expected);
  EXPECT_EQ(alarms, std::vector<PressureAlarm>{expected});
  const auto record = *store->read(kBenchUnderPressureKey);
  EXPECT_EQ(record["confirmedKpa"], 50.0);
  EXPECT_EQ(record["unansweredKpa"], 100.0);

  repo->noteReleaseFailedAtQuit();
  const auto next = runTask(makeKeeping()->releaseWhatAnEarlierRunLeft());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->confirmedKpa, 50.0);
  EXPECT_EQ(next->unansweredKpa, 100.0);
  EXPECT_TRUE(next->releaseFailedAtQuit);
  EXPECT_FALSE(next->released);
}

// A zero the valve answers ends the bench's record; a zero it does not answer keeps it.
TEST_F(ExternalPressureControlRepositoryTest, AnAnsweredZeroRemovesTheBenchsRecord) {
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "answered" : "not answered");
    store = std::make_shared<InMemoryPersistedStateStore>();
    hw.valveQuiet = false;
    auto repo = makeKeeping();
    ASSERT_EQ(runTask(repo->setPressureForLevelKpa(40)).phase, SnapshotPhase::pressureSet);
    ASSERT_TRUE(store->read(kBenchUnderPressureKey));
    hw.valveQuiet = !answers;
    try {
      (void)runTask(repo->setPressureForLevelKpa(0));
    } catch (const ExternalPressureControlException&) {
      // The release after the failed zero is not answered either.
    }
    EXPECT_EQ(store->read(kBenchUnderPressureKey).has_value(), !answers);
    EXPECT_EQ(repo->pressureLeft().has_value(), !answers);
  }
}

// The bench's record is on disk before a pressure above zero goes to the valve; when it cannot be
// written, nothing is sent and the set says why.
TEST_F(ExternalPressureControlRepositoryTest, TheBenchsRecordIsOnDiskBeforeThePressureIsSent) {
  testing::TempDir dir("quantorium-bench-record-");
  const auto folder = dir.path() / "state";
  const std::string key(EncryptedPersistedStateStore::kKeyBytes, 'k');
  auto encrypted = EncryptedPersistedStateStore::open(folder, key).value();
  std::optional<nlohmann::ordered_json> onDiskAtTheSet;
  hw.onSet = [&](double kPa) {
    if (kPa == 0) return;
    auto reopened = EncryptedPersistedStateStore::open(folder, key);
    ASSERT_TRUE(reopened.isSuccess());
    onDiskAtTheSet = reopened.value()->read(kBenchUnderPressureKey);
    reopened.value()->close();
  };
  auto repo = ExternalPressureControlRepository::create(std::make_shared<FakeValve>(hw), std::make_shared<FakeManometer>(hw),
                                                        fullConfig(), Clock::system(), {.store = encrypted});
  ASSERT_EQ(runTask(repo->setPressureForLevelKpa(50)).phase, SnapshotPhase::pressureSet);
  ASSERT_TRUE(onDiskAtTheSet);
  EXPECT_EQ((*onDiskAtTheSet)["lastSetKpa"], 50.0);
  runTask(repo->setPressureForLevelKpa(0));

  // The folder gives way to a file: no write can reach it, also not as root.
  encrypted->flush();
  std::filesystem::remove_all(folder);
  std::ofstream(folder) << "not a folder";
  takeCalls();
  const auto refused = runTask(repo->setPressureForLevelKpa(60));
  EXPECT_EQ(refused.phase, SnapshotPhase::error);
  const std::string message = englishPressureText(refused.message.value_or(PressureText()));
  EXPECT_TRUE(message.starts_with(
      "External pressure control disabled: The bench's record could not be saved, so 60.00 kPa was not sent to the valve: "))
      << message;
  const auto calls = takeCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "set 60.0"), 0) << ::testing::PrintToString(calls);
  EXPECT_FALSE(repo->pressureLeft());
  encrypted->close();
}

// An emergency release that begins while a set's record is being written comes first: the set is
// not sent after it, whether the valve answers the release or not, and an alarm raised meanwhile
// names only what was sent (50 kPa answered), never the level still waiting for its record.
TEST_F(ExternalPressureControlRepositoryTest, ASetOvertakenByAReleaseWhileItsRecordIsWrittenIsNeverSent) {
  struct Case {
    const char* name;
    bool valveAnswers;
    std::optional<PressureAlarm> left;
  };
  const Case cases[] = {
      {"released", true, std::nullopt},
      {"release unanswered", false, PressureAlarm{.lastSetKpa = 50.0, .confirmedKpa = 50.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store = std::make_shared<InMemoryPersistedStateStore>();
    alarms.clear();
    hw.valveQuiet = false;
    auto repo = makeKeeping();
    ASSERT_EQ(runTask(repo->setPressureForLevelKpa(50)).phase, SnapshotPhase::pressureSet);
    takeCalls();
    // Started, not drained: the set waits for its record's answer from the worker. A set whose
    // release after it fails throws; its phase is then that of an error too.
    Pending set([](std::shared_ptr<ExternalPressureControlRepository> r) -> QCoro::Task<SnapshotPhase> {
      try {
        co_return (co_await r->setPressureForLevelKpa(100)).phase;
      } catch (const ExternalPressureControlException&) {
        co_return SnapshotPhase::error;
      }
    }(repo));
    hw.valveQuiet = !c.valveAnswers;
    Pending release(repo->emergencyRelease("adjustment flow aborted").then([] { return true; }));
    ASSERT_TRUE(release.waitDone());
    ASSERT_TRUE(set.waitDone());
    const auto calls = takeCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "set 100.0"), 0) << ::testing::PrintToString(calls);
    EXPECT_EQ(set.value(), SnapshotPhase::error);
    auto expectedLeft = c.left;
    if (expectedLeft) expectedLeft->manometerKpa = repo->pressureLeft() ? repo->pressureLeft()->manometerKpa : std::nullopt;
    EXPECT_EQ(repo->pressureLeft(), expectedLeft);
    EXPECT_EQ(alarms, c.left ? std::vector<PressureAlarm>{*expectedLeft} : std::vector<PressureAlarm>{});
    const auto record = store->read(kBenchUnderPressureKey);
    EXPECT_EQ(record.has_value(), c.left.has_value());
    if (record) {
      EXPECT_EQ((*record)["lastSetKpa"], 50.0);
      EXPECT_FALSE(record->contains("unansweredKpa")) << record->dump();
    }
  }
}

// A disk that does not take the record within the bound holds no set: the set fails unsent,
// saying why, and the sets behind it are not held either.
TEST_F(ExternalPressureControlRepositoryTest, ASetWaitsForTheBenchsRecordOnlyWithinItsBound) {
  testing::TempDir dir("quantorium-bench-stall-");
  const auto folder = dir.path() / "state";
  auto encrypted = EncryptedPersistedStateStore::open(folder, std::string(EncryptedPersistedStateStore::kKeyBytes, 'k')).value();
  // The writer stalls in its report of a failed write until the test lets it go.
  std::promise<void> disk;
  std::shared_future<void> diskBack = disk.get_future().share();
  encrypted->reportFailuresTo([diskBack](const std::string&) { diskBack.wait(); });
  std::filesystem::remove_all(folder);
  std::ofstream(folder) << "not a folder";
  encrypted->write("stalls the writer", nlohmann::ordered_json(1));
  auto repo = ExternalPressureControlRepository::create(std::make_shared<FakeValve>(hw), std::make_shared<FakeManometer>(hw),
                                                        fullConfig(), Clock::system(),
                                                        {.store = encrypted, .recordWithin = 200ms});
  const auto started = std::chrono::steady_clock::now();
  const auto refused = runTask(repo->setPressureForLevelKpa(60));
  const auto second = runTask(repo->setPressureForLevelKpa(70));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(refused.phase, SnapshotPhase::error);
  EXPECT_EQ(englishPressureText(refused.message.value_or(PressureText())),
            "External pressure control disabled: The bench's record could not be saved, so 60.00 kPa was not sent to the "
            "valve: the disk did not take it within 0.2 s");
  EXPECT_EQ(second.phase, SnapshotPhase::error);
  EXPECT_LT(waited, 10s);
  const auto calls = takeCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "set 60.0") + std::count(calls.begin(), calls.end(), "set 70.0"), 0)
      << ::testing::PrintToString(calls);
  EXPECT_FALSE(repo->pressureLeft());
  disk.set_value();
  encrypted->close();
}

// The record a program left that ended without a release: the next start finds it, releases the
// valve if it answers and removes the record, or keeps it (and raises no alarm: the start tells).
TEST_F(ExternalPressureControlRepositoryTest, ABenchLeftUnderPressureIsReleasedAtTheNextStartWhenTheValveAnswers) {
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "the valve answers" : "the valve is quiet");
    store = std::make_shared<InMemoryPersistedStateStore>();
    hw.valveQuiet = false;
    const auto before = Clock::system().now();
    runTask(makeKeeping()->setPressureForLevelKpa(50));  // and the program ends without a release
    const auto recorded = store->read(kBenchUnderPressureKey);
    ASSERT_TRUE(recorded);
    hw.valveQuiet = !answers;
    takeCalls();
    auto next = makeKeeping();
    EXPECT_FALSE(next->pressureLeft()) << "nothing is known before the check";
    const auto left = runTask(next->releaseWhatAnEarlierRunLeft());
    ASSERT_TRUE(left);
    EXPECT_EQ(left->lastSetKpa, 50.0);
    EXPECT_GE(left->setAt.microsecondsSinceEpoch(), DateTime::fromSystemTime(before, true).microsecondsSinceEpoch());
    EXPECT_EQ(left->released, answers);
    const auto calls = takeCalls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(Calls(calls.begin(), calls.begin() + 3), (Calls{"connect COM5 3.0", "set 0.0", "stop"}));
    EXPECT_EQ(store->read(kBenchUnderPressureKey).has_value(), !answers);
    EXPECT_EQ(next->pressureLeft().has_value(), !answers);
    EXPECT_TRUE(alarms.empty());
    EXPECT_EQ(runTask(makeKeeping()->releaseWhatAnEarlierRunLeft()).has_value(), !answers) << "a further start";
  }
}

TEST_F(ExternalPressureControlRepositoryTest, ReadingsWaitOutADisconnectAndDisconnectsJoin) {
  auto repo = make();
  runTask(repo->setPressureForLevelKpa(40));
  hw.heldDisconnect = Completer<bool>();
  Pending first(repo->disconnect().then([] { return true; }));
  Pending joined(repo->disconnect().then([] { return true; }));
  Pending reading(repo->readManometerPressureKpa(40));
  testing::drainEvents();
  EXPECT_FALSE(reading.done());
  hw.heldDisconnect->complete(true);
  ASSERT_TRUE(first.waitDone() && joined.waitDone() && reading.waitDone());
  EXPECT_EQ(reading.value(), (ExternalPressureControlSnapshot{.phase = SnapshotPhase::disabledForFlow,
                                                              .message = "Pressure reading skipped while devices are disconnecting",
                                                              .targetPressureKpa = 40}));
  const auto calls = takeCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "disconnect valve"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "read"), 0);
}

TEST_F(ExternalPressureControlRepositoryTest, PortsAreJoinedSortedAndProbed) {
  auto repo = make();
  hw.valvePorts = {"COM3", "COM1", "COM10"};
  hw.manometerPorts = {"COM1", "COM2"};
  EXPECT_EQ(runTask(repo->listPorts()), (Calls{"COM1", "COM10", "COM2", "COM3"}));

  hw.valvePorts = {"COM1", "COM2"};
  hw.manometerPorts = {};
  hw.manometerAnswersOn = {"COM2"};
  takeCalls();
  auto found = runTask(repo->autoDetectPorts());
  EXPECT_EQ(found, (ExternalPressureDetectedPorts{.manometerPort = "COM2", .availablePorts = {"COM1", "COM2"}}));
  EXPECT_EQ(takeCalls(), (Calls{"probe manometer COM1", "probe manometer COM2", "probe valve COM1"}));

  hw.manometerAnswersOn.clear();
  const auto none = runTask(repo->autoDetectPorts());
  EXPECT_EQ(none, (ExternalPressureDetectedPorts{.availablePorts = {"COM1", "COM2"}}));
  EXPECT_EQ(takeCalls(), (Calls{"probe manometer COM1", "probe manometer COM2", "probe valve COM1", "probe valve COM2"}));
}

// ---- over real workers and socat pairs --------------------------------------------------------

class ExternalPressureControlOverSerialTest : public ::testing::Test {
 protected:
  std::shared_ptr<ExternalPressureControlRepository> make(std::vector<std::string> ports,
                                                          ExternalPressureControlAppConfig config) {
    auto factory = std::make_shared<SystemSerialPortConnectionFactory>(std::move(ports));
    PressureWorkerSetup setup{.factory = factory};
    return ExternalPressureControlRepository::create(
        std::make_shared<IsolatedSerialPressureValveController>(registry, [] { return false; }, setup),
        std::make_shared<IsolatedSerialPressureManometerController>(registry, [] { return false; }, setup),
        std::move(config));
  }
  std::shared_ptr<testing::TempDir> folder = std::make_shared<testing::TempDir>("quantorium-pty-");
  SimulatedPressureHardwareRegistry registry{[] { return ManometerNoise{}; }};
};

TEST_F(ExternalPressureControlOverSerialTest, AutoDetectionFindsTheManometerAndTheValveAmongSeveralPorts) {
  testing::SocatPair silent(folder, "a"), valve(folder, "b"), manometer(folder, "c");
  ASSERT_TRUE(silent.ready && valve.ready && manometer.ready);
  testing::PressureResponderProcess valveEnd(valve.far, "valve"), manometerEnd(manometer.far, "manometer");
  ASSERT_TRUE(valveEnd.ready && manometerEnd.ready);
  auto repo = make({silent.near, valve.near, manometer.near}, {});
  const auto found = runTask(repo->autoDetectPorts());
  EXPECT_EQ(found.manometerPort, manometer.near);
  EXPECT_EQ(found.valvePort, valve.near);
  // The manometer's port was not probed as a valve; the valve heard only its neutral probe.
  EXPECT_EQ(valveEnd.received(), (std::vector<std::string>{"02 25 00 25", "02 26 00 26"}));
  EXPECT_EQ(manometerEnd.received().size(), 2u);
}

TEST_F(ExternalPressureControlOverSerialTest, AnEmergencyReleaseReachesTheValveAsZeroAndStop) {
  testing::SocatPair valve(folder, "v"), manometer(folder, "m");
  ASSERT_TRUE(valve.ready && manometer.ready);
  testing::PressureResponderProcess valveEnd(valve.far, "valve"), manometerEnd(manometer.far, "manometer");
  ASSERT_TRUE(valveEnd.ready && manometerEnd.ready);
  auto repo = make({}, {.enabled = true, .valveSerialPort = valve.near, .valveMaxPressureBar = 3,
                        .manometerSerialPort = manometer.near});
  EXPECT_EQ(runTask(repo->setPressureForLevelKpa(150)).phase, SnapshotPhase::pressureSet);
  const auto applied = runTask(repo->readAppliedPressureKpa(150));
  EXPECT_EQ(applied.measuredPressureKpa, 123.4);
  runTask(repo->emergencyRelease("application window closing"));
  ASSERT_TRUE(valveEnd.waitForReceived(3));
  EXPECT_EQ(valveEnd.received(), (std::vector<std::string>{"02 25 64 89", "02 25 00 25", "02 26 00 26"}));
  EXPECT_FALSE(repo->isValveConnected());
  EXPECT_FALSE(repo->isManometerConnected());
}

// A valve that answers every command 460 ms late, near the first read's deadline (run on 2 busy
// cores): every set and the release are taken as answered, each frame the valve got was one the
// program meant, in its order.
TEST_F(ExternalPressureControlOverSerialTest, AValveThatAnswersLateNearTheDeadlineIsNeverCalledSilent) {
  testing::SocatPair valve(folder, "v"), manometer(folder, "m");
  ASSERT_TRUE(valve.ready && manometer.ready);
  std::string script;
  for (int i = 0; i < 40; ++i) script += (i ? "," : "") + std::string("late:460");
  testing::PressureResponderProcess valveEnd(valve.far, "valve", script), manometerEnd(manometer.far, "manometer");
  ASSERT_TRUE(valveEnd.ready && manometerEnd.ready);
  auto repo = make({}, {.enabled = true, .valveSerialPort = valve.near, .valveMaxPressureBar = 3,
                        .manometerSerialPort = manometer.near});
  std::vector<std::string> meant;
  for (const double kPa : {40.0, 70.0, 100.0, 130.0, 160.0, 40.0, 0.0}) {
    SCOPED_TRACE(kPa);
    const auto set = runTask(repo->setPressureForLevelKpa(kPa));
    EXPECT_EQ(set.phase, SnapshotPhase::pressureSet) << set.message.value_or(PressureText());
    meant.push_back(hexBytes(pressure_valve::setPressureCommand(pressure_valve::pressureKpaToStep(3, kPa))));
  }
  meant.push_back("02 26 00 26");
  ASSERT_TRUE(valveEnd.waitForReceived(meant.size()));
  std::vector<std::string> got = valveEnd.received();
  got.erase(std::unique(got.begin(), got.end()), got.end());  // a frame sent twice is one command
  EXPECT_EQ(got, meant);
  EXPECT_FALSE(repo->pressureLeft());
}

}  // namespace
}  // namespace quantorium
