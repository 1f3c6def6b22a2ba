/*
 * Checks how a battery reading is ranked into one issue, and how the cubit keeps one such entry
 * per connected device. The first test runs a table through the plain ranking function. The
 * fixture tests publish a connected list, build the cubit on it, then push readings through the
 * fake device behind each wrapper and look at the entry. Waiting time passes only when a test
 * advances the virtual clock, so a wait's exact end can be checked.
 */
#include "hub/battery_issue_cubit.h"

#include <gtest/gtest.h>

#include <memory>

#include "fake_tesmar_device.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using CE = ChargerError;
using LS = BatteryLevelState;
using CS = BatteryChargingState;

// Builds a reading whose fields agree with each other: a percentage (80) exists only at level
// available, and the mask gets one bit per listed error. A mask of zero or more replaces the
// computed one, so a row can give a mask that differs from its error set; -1 means "compute it".
Battery reading(LS level, CS charging = CS::notCharging, std::set<CE> errors = {}, std::int64_t mask = -1) {
  std::int64_t bits = 0;
  for (const auto e : errors) bits |= 1 << bitOf(e);
  return Battery{level == LS::available ? std::optional<int>(80) : std::nullopt, level, charging, errors,
                 mask >= 0 ? mask : bits};
}

// The rows with two candidates fix the ranking: low voltage, the general error and a hot battery
// together give batteryTempHot, so a specific charger error outranks both others. The row with
// mask 19 lists only inputFault yet expects the general error, which shows that the mask counts
// apart from the set.
TEST(BatteryIssueTest, TheIssueOfAReadingIsItsHighestRankedCandidate) {
  struct Case {
    const char* title;
    Battery battery;
    std::optional<BatteryIssue> issue;
  };
  const std::vector<Case> cases = {
      {"nothing wrong", reading(LS::available), std::nullopt},
      {"not ready yet", reading(LS::dataNotReady, CS::dataNotReady), std::nullopt},
      {"low voltage and a hot battery", reading(LS::voltageTooLow, CS::notCharging, {CE::general, CE::batteryTempHot}),
       BatteryIssue::batteryTempHot},
      {"low voltage alone", reading(LS::voltageTooLow), BatteryIssue::possibleBatteryProblem},
      {"only the general charger error", reading(LS::available, CS::charging, {CE::general}),
       BatteryIssue::chargerGeneralError},
      {"charging error without charger errors", reading(LS::available, CS::chargingError),
       BatteryIssue::chargerGeneralError},
      {"the general mask value stands for itself", reading(LS::available, CS::charging, {CE::inputFault}, 19),
       BatteryIssue::chargerGeneralError},
      {"general next to another error gives the other", reading(LS::available, CS::charging, {CE::general, CE::inputFault}),
       BatteryIssue::inputFault},
      {"thermal shutdown beats the warm battery", reading(LS::available, CS::notCharging, {CE::batteryTempWarm, CE::thermalShutdown}),
       BatteryIssue::thermalShutdown},
      {"no level support", reading(LS::notSupported), BatteryIssue::batteryDataUnavailable},
      {"over-voltage beats unknown data", reading(LS::unknown, CS::charging, {CE::batteryOverVoltage}),
       BatteryIssue::batteryOverVoltage},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the rest; the title tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(resolveBatteryIssue(c.battery), c.issue) << c.title;
  EXPECT_EQ(severity(BatteryIssue::batteryTempHot), BatteryIssueSeverity::error);
  EXPECT_EQ(severity(BatteryIssue::possibleBatteryProblem), BatteryIssueSeverity::warning);
  EXPECT_EQ(textOf(BatteryIssue::chargerGeneralError), "BatteryIssue.chargerGeneralError");
}

// The device state as the device list would publish it.
class DeviceStates : public Cubit<DeviceConnectionState> {
 public:
  DeviceStates() : Cubit(DeviceConnectionState()) {}
  // Passing a shorter list is how a test disconnects a device. The range constructor is needed
  // because a vector of derived pointers does not convert to a vector of base pointers.
  void connected(const std::vector<std::shared_ptr<ConnectedTesmarDevice>>& devices) {
    std::vector<std::shared_ptr<TesmarDevice>> list(devices.begin(), devices.end());
    emit(state().withTesmarDevices({{TesmarState::connected, list}}));
  }
};

class BatteryIssueCubitTest : public ::testing::Test {
 protected:
  // The cached battery is what the cubit starts from before any report. A second call with the
  // same id replaces the entry in inners, so later reports through that id come from the newest
  // fake.
  std::shared_ptr<ConnectedTesmarDevice> device(const std::string& id, const std::string& name, Battery cached) {
    auto inner = std::make_shared<testing::FakeTesmarDevice>(id, "10.0.0.1", 4000, TesmarState::connected);
    inners[id] = inner;
    ConnectedDeviceProperties p;
    p.name = name;
    p.batteryStatus = cached;
    return std::make_shared<ConnectedTesmarDevice>(std::shared_ptr<TesmarDevice>(inner), p);
  }
  // An unknown id throws from at() and fails the test. The tests fetch the entry anew after each
  // change instead of keeping the reference.
  const DeviceBatteryIssueState& entry(const BatteryIssueCubit& cubit, const std::string& id) {
    return cubit.state().devices.at(id);
  }

  VirtualClock clock;
  DeviceStates devices;
  std::map<std::string, std::shared_ptr<testing::FakeTesmarDevice>> inners;
};

TEST_F(BatteryIssueCubitTest, DataThatStaysNotReadyFor30SecondsIsFlaggedUntilAReadyReading) {
  const auto notReady = reading(LS::dataNotReady, CS::dataNotReady);
  auto left = device("TSM-L", "Left", notReady);
  devices.connected({left});
  // The device is connected before the cubit exists, so the wait must start from the list found at
  // construction.
  BatteryIssueCubit cubit(devices, clock);
  EXPECT_TRUE(entry(cubit, "TSM-L").awaitingData);
  EXPECT_EQ(entry(cubit, "TSM-L").name, std::optional<std::string>("Left"));
  EXPECT_FALSE(entry(cubit, "TSM-L").issue.has_value());

  clock.advance(20s);
  inners["TSM-L"]->reportBattery(notReady);  // a pending wait is not restarted
  // 20 s + 10 s reaches 30 s counted from construction. Had the second not-ready report restarted
  // the wait, it would end only at 50 s.
  clock.advance(10s);
  EXPECT_TRUE(entry(cubit, "TSM-L").dataTimedOut);
  EXPECT_FALSE(entry(cubit, "TSM-L").awaitingData);
  EXPECT_EQ(entry(cubit, "TSM-L").issue, BatteryIssue::batteryDataUnavailable);

  // Still not ready: still timed out, and no new wait starts.
  inners["TSM-L"]->reportBattery(notReady);
  EXPECT_TRUE(entry(cubit, "TSM-L").dataTimedOut);
  EXPECT_EQ(clock.pendingTimers(), 0u);

  // One ready reading takes back both the time-out and the issue that came from it.
  inners["TSM-L"]->reportBattery(reading(LS::available, CS::charging));
  EXPECT_FALSE(entry(cubit, "TSM-L").dataTimedOut);
  EXPECT_FALSE(entry(cubit, "TSM-L").awaitingData);
  EXPECT_FALSE(entry(cubit, "TSM-L").issue.has_value());
  EXPECT_EQ(entry(cubit, "TSM-L").battery.levelPercent, std::optional<int>(80));

  // A ready reading within the wait cancels it.
  inners["TSM-L"]->reportBattery(notReady);
  clock.advance(29s);
  inners["TSM-L"]->reportBattery(reading(LS::available));
  // 29 s + 5 s passes the 30 s mark, so a timer left running would have set the flag by now.
  clock.advance(5s);
  EXPECT_FALSE(entry(cubit, "TSM-L").dataTimedOut);
  cubit.close();
}

TEST_F(BatteryIssueCubitTest, DevicesComeAndGoWithTheConnectedListAndANewNameIsTakenOver) {
  auto left = device("TSM-L", "Left", reading(LS::available));
  // Right starts without data so that a timer is pending when it is disconnected below.
  auto right = device("TSM-R", "Right", reading(LS::dataNotReady));
  devices.connected({left, right});
  BatteryIssueCubit cubit(devices, clock);
  // ASSERT, because the lookups that follow need both entries.
  ASSERT_EQ(cubit.state().devices.size(), 2u);
  inners["TSM-L"]->reportBattery(reading(LS::voltageTooLow));
  EXPECT_EQ(entry(cubit, "TSM-L").issue, BatteryIssue::possibleBatteryProblem);

  // The same object with a new cached name: only the name changes.
  left->setProperties(left->properties().withName("Left insole"));
  devices.connected({left, right});
  EXPECT_EQ(entry(cubit, "TSM-L").name, std::optional<std::string>("Left insole"));
  // The reported issue must survive the new name: the entry is updated, not started afresh.
  EXPECT_EQ(entry(cubit, "TSM-L").issue, BatteryIssue::possibleBatteryProblem);

  // Disconnected while its wait runs: entry, subscription and timer go.
  devices.connected({left});
  EXPECT_FALSE(cubit.state().devices.contains("TSM-R"));
  EXPECT_EQ(clock.pendingTimers(), 0u);
  // A late report from the device that left; a subscription still alive could bring its entry
  // back.
  inners["TSM-R"]->reportBattery(reading(LS::voltageTooLow));
  EXPECT_FALSE(cubit.state().devices.contains("TSM-R"));

  // A new object for a known id (a reconnection) starts from its cached battery.
  auto again = device("TSM-L", "Left", reading(LS::available));
  devices.connected({again});
  EXPECT_FALSE(entry(cubit, "TSM-L").issue.has_value());
  // This report comes from the new fake, so it arrives only if the cubit now listens to the new
  // object.
  inners["TSM-L"]->reportBattery(reading(LS::available, CS::chargingError));
  EXPECT_EQ(entry(cubit, "TSM-L").issue, BatteryIssue::chargerGeneralError);
  cubit.close();
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace quantorium
