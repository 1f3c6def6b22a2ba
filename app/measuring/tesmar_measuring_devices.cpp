// Devices leaving, rejoining and joining a running measurement. None of these handlers sends a
// command to a device: they take the frames the devices already send.

#include <QUuid>

#include "foundation/async.h"
#include "measuring/tesmar_measuring_bloc.h"

namespace quantorium {

namespace {

// For log texts: "a" and "b" give "a, b", and an empty list gives an empty text.
std::string joined(const std::vector<std::string>& ids) {
  std::string text;
  for (const auto& id : ids) text += (text.empty() ? "" : ", ") + id;
  return text;
}

bool containsId(const DeviceToMeasuringInfo& devices, const std::string& id) {
  for (const auto& entry : devices)
    if (entry.first->id() == id) return true;
  return false;
}

// Every status except these two counts as measuring, so a status added to the enum later would
// count too.
bool reportsMeasuring(const ConnectedTesmarDevice& device) {
  const auto status = device.properties().systemStatus.measurementStatus;
  return status != TesmarMeasurementStatus::ready && status != TesmarMeasurementStatus::zeroInProgress;
}

}  // namespace

QCoro::Task<> TesmarMeasuringBloc::handleDeviceStoppedMeasuring(MeasuringDeviceStoppedMeasurement event) {
  const auto* running = state().measuring();
  if (!running) {
    logWrongState(*_log, "_handleDeviceStoppedMeasuring", state());
    co_return;
  }
  auto self = shared_from_this();
  // A copy is edited and then published; the state itself is left alone until emitKind replaces
  // it, after which running must not be used.
  TesmarMeasuringStateMeasuring measuring = *running;
  auto& devices = measuring.deviceToMeasuringInfo;
  auto it = std::find_if(devices.begin(), devices.end(), [&](const auto& entry) { return entry.first->id() == event.deviceId; });
  if (it == devices.end()) co_return;
  devices.erase(it);
  _log->debug("Removed device from measurement: " + event.deviceId);

  if (devices.empty()) {
    _log->warning("No more measuring devices left, stopping measurement");
    // The measurement is over: nothing else would end the cameras' recordings.
    const auto cameras = measuring.cameraToVideoPath;
    // The error state goes out before the wait for the cameras, so listeners learn of the end at
    // once. It lists no devices and names the one that left last.
    emitKind(TesmarMeasuringStateError{DeviceToConfig{}, event.deviceId});
    co_await stopRecordings(cameras);
    co_return;
  }
  // Other devices remain, so the measurement goes on with a shorter list and only reports which
  // device left.
  measuring.problematicDeviceId = event.deviceId;
  emitKind(std::move(measuring));
}

// Swaps the entry of each rejoined device for one with its current streams. Devices are matched by
// id, since the rejoined device may be a new object, and one that is not in the list is logged and
// not added.
void TesmarMeasuringBloc::updateMeasuringDevices(const StaleDevicesReconnected& event) {
  const auto* running = state().measuring();
  if (!running) {
    _log->warning("_updateMeasuringDevices called while not measuring. Current state: " + state().toString());
    return;
  }
  TesmarMeasuringStateMeasuring measuring = *running;
  auto& devices = measuring.deviceToMeasuringInfo;
  bool rejoined = false;
  for (const auto& [device, configuration] : event.devices) {
    auto info = measuringInfoFor(device, configuration);
    auto it = std::find_if(devices.begin(), devices.end(), [&](const auto& entry) { return entry.first->id() == device->id(); });
    if (it == devices.end()) {
      _log->warning("Reconnected device " + device->id() + " not found in current measuring devices");
      continue;
    }
    // The entry moves to the end: with A, B, C running and B rejoining, the order becomes A, C, B.
    devices.erase(it);
    devices.emplace_back(device, std::move(info));
    rejoined = true;
  }
  // When no device matched, no state is published.
  if (!rejoined) return;
  _log->debug("Reconnected devices joining measurement: " + joined(deviceIdsOf(event.devices)));
  emitKind(std::move(measuring));
}

// Filters the offered devices first, then either opens a measurement from idle or adds to one that
// was itself continued without a start. In any other state the devices are ignored.
void TesmarMeasuringBloc::attachRunningDevices(const AttachRunningDevices& event) {
  DeviceToConfig kept;
  for (const auto& entry : event.devices) {
    const auto& device = entry.first;
    if (device->state() != TesmarState::connected || _reservations.isReserved(device->id()) || !reportsMeasuring(*device)) {
      continue;
    }
    // Only a device this program connected to may be adopted, never one merely named to it.
    if (!isHubConnected(device)) {
      _log->warning("Not attaching device " + device->id() + ": it is not connected through the hub");
      continue;
    }
    kept.push_back(entry);
  }
  if (kept.empty()) return;

  if (state().is<TesmarMeasuringStateIdle>()) {
    // A measurement found running has no known start, so it gets a fresh id, no start syncs and no
    // starting timestamp.
    handleContinueMeasurementWithStaleDevices(ContinueMeasuringWithStaleDevices{
        kept, QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(), {}, std::nullopt});
    // The lines after this branch dereference state().measuring(), so they may run only once a
    // running measurement has been published.
    if (!state().isRunning()) return;
  } else if (const auto* running = state().measuring(); running && running->continuedWithoutStart) {
    TesmarMeasuringStateMeasuring measuring = *running;
    for (const auto& [device, configuration] : kept) {
      // A device already listed keeps its entry, and with it the streams that listeners already
      // follow.
      if (containsId(measuring.deviceToMeasuringInfo, device->id())) continue;
      measuring.deviceToMeasuringInfo.emplace_back(device, measuringInfoFor(device, configuration));
    }
    emitKind(std::move(measuring));
  } else {
    return;
  }
  for (const auto& entry : kept) _log->info("Adopted device " + entry.first->id() + ", found measuring");
  // Read again because the states published above replaced the earlier one. The saved context then
  // covers the whole device list, not just the devices adopted now.
  const auto* measuring = state().measuring();
  _persisted->saveMeasurementContext(measuring->deviceToConfig(), measuring->measurementId, measuring->startingTimestamp);
  _log->debug("Attached to running devices without START: " + joined(deviceIdsOf(kept)));
}

// Opens a measurement around devices without commanding them, passing through starting to
// measuring in one call with no suspension between. Used for its own event and by
// attachRunningDevices from idle.
void TesmarMeasuringBloc::handleContinueMeasurementWithStaleDevices(const ContinueMeasuringWithStaleDevices& event) {
  if (state().isRunning()) {
    _log->debug("Continue measuring called while already measuring");
    return;
  }
  DeviceToConfig kept;
  for (const auto& entry : event.devices)
    if (!_reservations.isReserved(entry.first->id())) kept.push_back(entry);
  if (kept.empty()) return;
  _log->debug("Continuing measurement with stale devices: " + joined(deviceIdsOf(kept)) + ",Starting timestamp: " +
              (event.startingTimestamp ? event.startingTimestamp->toString() : std::string("null")));

  // The syncs are replaced before any state is published, so a listener that reads them on the
  // starting state finds this measurement's and not the previous one's.
  _timeSyncsStart = event.timeSyncsStart;
  _timeSyncsEnd.clear();
  emitKind(TesmarMeasuringStateStarting{kept});

  DeviceToMeasuringInfo infos;
  for (const auto& [device, configuration] : kept) {
    // An unconnected device must be listed too, because updateMeasuringDevices looks up a
    // rejoining device by id and skips one it does not find.
    if (device->state() == TesmarState::connected) {
      infos.emplace_back(device, measuringInfoFor(device, configuration));
    } else {
      // Listed, but silent until it rejoins.
      infos.emplace_back(device, MeasuringInfo{configuration, endedStream<TesmarFrame>(), endedStream<AdjustedTesmarFrame>()});
    }
  }
  // The start was read from the measurement's first device, whose sync comes first.
  std::optional<TimeSync> firstSync;
  if (!event.timeSyncsStart.empty()) firstSync = event.timeSyncsStart.begin()->second;
  // continuedWithoutStart is what later lets attachRunningDevices add further devices. No cameras
  // are carried over, so this measurement has no recordings to stop when its last device leaves.
  emitKind(TesmarMeasuringStateMeasuring{.deviceToMeasuringInfo = std::move(infos),
                                         .continuedWithoutStart = true,
                                         .problematicDeviceId = std::nullopt,
                                         .cameraToVideoPath = {},
                                         .measurementId = event.measurementId,
                                         .startingTimestamp = event.startingTimestamp,
                                         .startedAt = measurementStartOnComputerClock(event.startingTimestamp, firstSync)});
}

}  // namespace quantorium
