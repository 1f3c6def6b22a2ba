/*
 * Keeps one battery entry per connected device and picks the issue to show for it.
 * synchronizeDevices brings the tracked devices in line with the device list; each tracked device
 * then feeds its readings to onBattery, and a not-ready reading arms a timer that ends in
 * onDataNotReadyTimeout. _tracked holds the device objects, subscriptions and timers, the emitted
 * state holds the entries, and both are keyed by device id. Entries change by copying the state,
 * editing the copy and emitting it.
 */
#include "hub/battery_issue_cubit.h"

#include <vector>

namespace quantorium {

namespace {

struct IssueFacts {
  BatteryIssueSeverity severity;
  int priority;
};

// Both error issues rank above every warning (100 and 110 against 90 at most), so a warning never
// hides an error. The listed priorities are all different, so the order of the candidates doesn't
// decide between two issues.
constexpr IssueFacts factsOf(BatteryIssue issue) {
  switch (issue) {
    case BatteryIssue::batteryDataUnavailable: return {BatteryIssueSeverity::warning, 10};
    case BatteryIssue::possibleBatteryProblem: return {BatteryIssueSeverity::warning, 90};
    case BatteryIssue::chargerGeneralError: return {BatteryIssueSeverity::warning, 20};
    case BatteryIssue::batteryOverVoltage: return {BatteryIssueSeverity::error, 100};
    case BatteryIssue::inputFault: return {BatteryIssueSeverity::warning, 40};
    case BatteryIssue::thermalShutdown: return {BatteryIssueSeverity::warning, 80};
    case BatteryIssue::safetyTimerExpiration: return {BatteryIssueSeverity::warning, 30};
    case BatteryIssue::batteryTempWarm: return {BatteryIssueSeverity::warning, 60};
    case BatteryIssue::batteryTempCool: return {BatteryIssueSeverity::warning, 50};
    case BatteryIssue::batteryTempCold: return {BatteryIssueSeverity::warning, 70};
    case BatteryIssue::batteryTempHot: return {BatteryIssueSeverity::error, 110};
  }
  return {BatteryIssueSeverity::warning, 0};
}

// The issue named like the charger error; general has none of its own.
std::optional<BatteryIssue> issueOf(ChargerError error) {
  switch (error) {
    // resolveBatteryIssue deals with the general error itself, as a fallback when no specific
    // error is reported.
    case ChargerError::general: return std::nullopt;
    case ChargerError::batteryOverVoltage: return BatteryIssue::batteryOverVoltage;
    case ChargerError::inputFault: return BatteryIssue::inputFault;
    case ChargerError::thermalShutdown: return BatteryIssue::thermalShutdown;
    case ChargerError::safetyTimerExpiration: return BatteryIssue::safetyTimerExpiration;
    case ChargerError::batteryTempWarm: return BatteryIssue::batteryTempWarm;
    case ChargerError::batteryTempCool: return BatteryIssue::batteryTempCool;
    case ChargerError::batteryTempCold: return BatteryIssue::batteryTempCold;
    case ChargerError::batteryTempHot: return BatteryIssue::batteryTempHot;
  }
  return std::nullopt;
}

// The charger's own "general error" mask value: it stands for itself, whatever other bits say.
constexpr std::int64_t kGeneralChargerErrorMask = 19;

}  // namespace

BatteryIssueSeverity severity(BatteryIssue issue) { return factsOf(issue).severity; }
int priority(BatteryIssue issue) { return factsOf(issue).priority; }

bool isBatteryDataNotReady(const Battery& battery) {
  return battery.levelState == BatteryLevelState::dataNotReady ||
         battery.chargingState == BatteryChargingState::dataNotReady;
}

// Collects candidates from the level state and the charger, then takes the one with the highest
// priority. With voltageTooLow and a decoded batteryTempWarm error the result is
// possibleBatteryProblem, 90 against 60; with batteryTempHot instead, the temperature wins at 110.
std::optional<BatteryIssue> resolveBatteryIssue(const Battery& battery) {
  std::vector<BatteryIssue> candidates;
  switch (battery.levelState) {
    case BatteryLevelState::voltageTooLow: candidates.push_back(BatteryIssue::possibleBatteryProblem); break;
    case BatteryLevelState::notSupported:
    case BatteryLevelState::unknown: candidates.push_back(BatteryIssue::batteryDataUnavailable); break;
    case BatteryLevelState::available:
    // Data that isn't ready yet is no issue by itself; only the timeout in updatedDeviceState
    // makes it one.
    case BatteryLevelState::dataNotReady: break;
  }
  // The whole mask is compared, not single bits, and on a match the decoded chargerErrors are left
  // aside.
  if (battery.rawChargerErrorMask == kGeneralChargerErrorMask) {
    candidates.push_back(BatteryIssue::chargerGeneralError);
  } else {
    std::vector<BatteryIssue> others;
    for (const auto error : battery.chargerErrors)
      if (auto issue = issueOf(error)) others.push_back(*issue);
    // The general error counts only when nothing specific is known: general together with
    // inputFault yields inputFault alone, while a bare chargingError state yields
    // chargerGeneralError.
    if (others.empty() && (battery.chargerErrors.contains(ChargerError::general) ||
                           battery.chargingState == BatteryChargingState::chargingError)) {
      candidates.push_back(BatteryIssue::chargerGeneralError);
    }
    candidates.insert(candidates.end(), others.begin(), others.end());
  }
  if (candidates.empty()) return std::nullopt;
  auto best = candidates.front();
  for (const auto issue : candidates)
    if (priority(issue) > priority(best)) best = issue;
  return best;
}

BatteryIssueCubit::BatteryIssueCubit(StateHolder<DeviceConnectionState>& devices, Clock& clock)
    : Cubit(BatteryIssueState{}), _clock(clock) {
  synchronizeDevices(devices.state().connectedDevices());
  _deviceStates = devices.stream().listen(
      [this](const DeviceConnectionState& state) { synchronizeDevices(state.connectedDevices()); });
}

BatteryIssueCubit::~BatteryIssueCubit() = default;

void BatteryIssueCubit::close() {
  // The device list is cut off first, so that no new device gets tracked while the others are shut
  // down.
  _deviceStates.cancel();
  for (auto& [id, tracked] : _tracked) tracked.battery.cancel();
  for (auto& [id, tracked] : _tracked) tracked.dataNotReady.cancel();
  Cubit::close();
}

DeviceBatteryIssueState BatteryIssueCubit::updatedDeviceState(const Battery& battery, bool timedOut,
                                                              const std::string& id, std::optional<std::string> name) {
  auto issue = resolveBatteryIssue(battery);
  // The timeout fills in an issue only where the reading gave none, so a possibleBatteryProblem is
  // kept when just the charging state isn't ready.
  if (!issue && timedOut) issue = BatteryIssue::batteryDataUnavailable;
  return {id, std::move(name), battery, isBatteryDataNotReady(battery) && !timedOut, timedOut, issue};
}

void BatteryIssueCubit::synchronizeDevices(const std::vector<std::shared_ptr<ConnectedTesmarDevice>>& devices) {
  std::map<std::string, std::shared_ptr<ConnectedTesmarDevice>> listed;
  std::vector<std::string> order;
  for (const auto& device : devices) {
    const auto id = device->decorated()->id();
    if (!listed.contains(id)) order.push_back(id);
    listed[id] = device;  // a later device with the same id wins
  }
  // Erasing an entry also lets go of its device, subscription and timer.
  std::erase_if(_tracked, [&](const auto& entry) { return !listed.contains(entry.first); });

  auto next = state();
  std::erase_if(next.devices, [&](const auto& entry) { return !listed.contains(entry.first); });
  for (const auto& id : order) {
    const auto& device = listed[id];
    const auto tracked = _tracked.find(id);
    // The same object as before keeps its subscription and any running wait; only its name is
    // refreshed.
    if (tracked != _tracked.end() && tracked->second.device == device) {
      auto entry = next.devices.find(id);
      if (entry != next.devices.end() && entry->second.name != std::optional<std::string>(device->name())) {
        entry->second.name = device->name();
      }
      continue;
    }
    // A new device, or a new object for a known id (a reconnection): start afresh.
    _tracked.erase(id);
    auto& fresh = _tracked[id];
    fresh.device = device;
    // The device's properties supply the first reading, so the entry is filled before the stream
    // delivers one.
    const auto battery = device->properties().batteryStatus;
    next.devices.insert_or_assign(id, DeviceBatteryIssueState{id, device->name(), battery,
                                                              isBatteryDataNotReady(battery), false,
                                                              resolveBatteryIssue(battery)});
    updateDataNotReadyTimer(id, battery);
    fresh.battery =
        device->decorated()->batteryStream().listen([this, id](const Battery& reading) { onBattery(id, reading); });
  }
  emit(std::move(next));
}

void BatteryIssueCubit::onBattery(const std::string& id, const Battery& battery) {
  const auto entry = state().devices.find(id);
  const auto tracked = _tracked.find(id);
  // A reading is dropped unless the device is both tracked and present in the emitted state.
  if (entry == state().devices.end() || tracked == _tracked.end()) return;
  const bool notReady = isBatteryDataNotReady(battery);
  // Once timed out, further not-ready readings start no new wait and keep the flag, until a ready
  // one clears it. Not ready at 0 s and again at 20 s times out at 30 s; not ready at 40 s leaves
  // the flag set, and a ready reading at 50 s clears it.
  if (!(notReady && entry->second.dataTimedOut)) updateDataNotReadyTimer(id, battery);
  const bool timedOut = notReady && entry->second.dataTimedOut;
  auto next = state();
  next.devices.insert_or_assign(id, updatedDeviceState(battery, timedOut, id, tracked->second.device->name()));
  emit(std::move(next));
}

void BatteryIssueCubit::updateDataNotReadyTimer(const std::string& id, const Battery& battery) {
  auto tracked = _tracked.find(id);
  if (tracked == _tracked.end()) return;
  auto& timer = tracked->second.dataNotReady;
  if (!isBatteryDataNotReady(battery)) {
    timer.cancel();
    return;
  }
  if (timer.isActive()) return;  // a pending wait is not restarted
  // The callback captures the id, not the entry, so the device is looked up again when the wait
  // ends and may be gone by then.
  timer = _clock.singleShot(kDataNotReadyWait, [this, id] { onDataNotReadyTimeout(id); });
}

void BatteryIssueCubit::onDataNotReadyTimeout(const std::string& id) {
  // The fired timer is no longer active, so the next not-ready reading may start another.
  const auto entry = state().devices.find(id);
  if (entry == state().devices.end() || !isBatteryDataNotReady(entry->second.battery)) return;
  auto next = state();
  next.devices.insert_or_assign(id, updatedDeviceState(entry->second.battery, true, id, entry->second.name));
  emit(std::move(next));
}

}  // namespace quantorium
