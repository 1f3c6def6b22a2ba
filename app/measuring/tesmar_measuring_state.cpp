/*
 * Works out when a measurement began by the computer's clock, and answers queries on the measuring
 * state. The start time comes from the device's reading, corrected by the sync exchange with the
 * shortest round trip and checked against the time of the sync. The queries build fresh lists from
 * the device and camera maps, except the lookups, which return pointers into the state itself.
 */
#include "measuring/tesmar_measuring_state.h"

namespace quantorium {

std::optional<std::size_t> fastestSyncExchange(const std::optional<TimeSync>& sync) {
  // The index found in roundTripDelays is used on offsets, so lists of unequal length are refused.
  if (!sync || sync->offsets.size() != sync->roundTripDelays.size() || sync->offsets.empty()) return std::nullopt;
  std::size_t best = 0;
  for (std::size_t i = 1; i < sync->roundTripDelays.size(); ++i) {
    // The strict comparison keeps the earlier of two equals: delays of 900, 400 and 400 give index
    // 1.
    if (sync->roundTripDelays[i] < sync->roundTripDelays[best]) best = i;
  }
  return best;
}

std::optional<DateTime> measurementStartOnComputerClock(const std::optional<DateTime>& deviceStart,
                                                        const std::optional<TimeSync>& firstSync) {
  const auto best = fastestSyncExchange(firstSync);
  if (!deviceStart || !best) return deviceStart;
  // The offset is device clock minus computer clock, in microseconds. A device reading of 12:00:05
  // with an offset of 5,000,000 becomes 12:00:00.
  auto start = deviceStart->toSystemTime() - std::chrono::microseconds(firstSync->offsets[*best]);
  if (!firstSync->sendTimes.empty()) {
    const auto synced = SystemTime(std::chrono::microseconds(firstSync->sendTimes.front()));
    // A start is believed from 10 seconds before the first send time up to that time itself. With
    // a send time of 12:00:20, a start of 12:00:12 stays, while 12:00:08 or 12:00:21 becomes
    // 12:00:20. Without send times the start is not checked.
    if (start > synced || start < synced - kStartReadBeforeSync) start = synced;
  }
  return DateTime::fromSystemTime(start, true);
}

MeasuringDevicesById TesmarMeasuringStateMeasuring::measuringDevicesById() const {
  return measuringDevicesByIdOf(deviceToMeasuringInfo);
}

DeviceToConfig TesmarMeasuringStateMeasuring::deviceToConfig() const {
  DeviceToConfig configs;
  for (const auto& [device, info] : deviceToMeasuringInfo) configs.emplace_back(device, info.configuration);
  return configs;
}

std::vector<std::string> TesmarMeasuringStateMeasuring::videoPaths() const {
  std::vector<std::string> paths;
  for (const auto& entry : cameraToVideoPath) paths.push_back(entry.second);
  return paths;
}

std::vector<std::string> TesmarMeasuringStateMeasuring::deviceIds() const {
  std::vector<std::string> ids;
  for (const auto& entry : deviceToMeasuringInfo) ids.push_back(entry.first->id());
  return ids;
}

const std::pair<ConnectedDevicePtr, MeasuringInfo>* TesmarMeasuringStateMeasuring::find(const std::string& deviceId) const {
  // The pointer leads into this state's own list, so it must not outlive the state or a change to
  // it.
  for (const auto& entry : deviceToMeasuringInfo)
    if (entry.first->id() == deviceId) return &entry;
  return nullptr;
}

const TesmarMeasuringStateMeasuring* TesmarMeasuringState::measuring() const {
  if (const auto* running = as<TesmarMeasuringStateMeasuring>()) return running;
  // as() matches the exact alternative, so WithError needs its own test although it derives from
  // Measuring.
  return as<TesmarMeasuringWithError>();
}

namespace {

std::string joinIds(const std::vector<std::string>& ids) {
  std::string text = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) text += (i ? ", " : "") + ids[i];
  return text + "]";
}

// The visitor has one overload per kind. The one for WithError must stay: without it the call
// would still compile and pick the base type's overload, giving the wrong name.
struct KindText {
  std::string operator()(const TesmarMeasuringStateIdle&) const { return "TesmarMeasuringStateIdle"; }
  std::string operator()(const TesmarMeasuringStateStarting& s) const {
    return "TesmarMeasuringStateStarting(" + joinIds(deviceIdsOf(s.deviceToConfig)) + ")";
  }
  std::string operator()(const TesmarMeasuringStateMeasuring& s) const {
    return "TesmarMeasuringStateMeasuring(" + joinIds(s.deviceIds()) + ", " + s.measurementId + ")";
  }
  std::string operator()(const TesmarMeasuringWithError& s) const {
    return "TesmarMeasuringWithError(" + joinIds(s.deviceIds()) + ", " + s.measurementId + ")";
  }
  std::string operator()(const TesmarMeasuringStateStopping& s) const {
    return "TesmarMeasuringStateStopping(" + joinIds(deviceIdsOf(s.deviceToConfig)) + ")";
  }
  std::string operator()(const TesmarMeasuringStateDone& s) const {
    return "TesmarMeasuringStateDone(" + joinIds(deviceIdsOf(s.deviceToConfig)) + ", " + s.measurementId + ")";
  }
  std::string operator()(const TesmarMeasuringStateError& s) const {
    return "TesmarMeasuringStateError(" + joinIds(deviceIdsOf(s.deviceToConfig)) + ")";
  }
};

}  // namespace

std::string TesmarMeasuringState::toString() const { return std::visit(KindText{}, _kind); }

}  // namespace quantorium
