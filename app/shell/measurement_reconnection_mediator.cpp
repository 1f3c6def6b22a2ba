/*
 * Keeps trying to bring back devices that a measurement uses or that dropped out, for as long as
 * they are missing. Each new measuring or connection state runs the mediator's update, which joins
 * the measuring ids with those the watch holds as lost and passes them on with the connected ids.
 * The reconnector tries a newly missing device at once and repeats at each timer tick, with at
 * most one attempt per device running.
 */
#include "shell/measurement_reconnection_mediator.h"

#include "foundation/async.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "hub/device_connection_bloc.h"
#include "hub/tesmar_connection_hub.h"
#include "measuring/tesmar_measuring_bloc.h"

namespace quantorium {

// Shared ownership is required: the timer callback uses weak_from_this and a running attempt
// shared_from_this.
std::shared_ptr<MeasurementReconnector> MeasurementReconnector::create(Attempt attempt, Clock& clock) {
  return std::shared_ptr<MeasurementReconnector>(new MeasurementReconnector(std::move(attempt), clock));
}

MeasurementReconnector::MeasurementReconnector(Attempt attempt, Clock& clock) : _attempt(std::move(attempt)), _clock(clock) {}

// With A and B wanted and only A connected, B is missing and fresh, so it is tried now. The same
// call again finds B in _missing and leaves it to the timer.
void MeasurementReconnector::update(const std::set<std::string>& connectedIds, const std::set<std::string>& measuringIds) {
  if (_disposed) return;
  std::set<std::string> missing;
  std::set<std::string> fresh;
  for (const auto& id : measuringIds) {
    if (connectedIds.contains(id)) continue;
    missing.insert(id);
    if (!_missing.contains(id)) fresh.insert(id);
  }
  _missing = std::move(missing);
  if (_missing.empty()) {
    _timer.cancel();
    return;
  }
  // A running timer is left alone; restarting it at every state change could put the tick off
  // again and again.
  if (!_timer.isActive()) {
    std::weak_ptr<MeasurementReconnector> weak = weak_from_this();
    _timer = _clock.periodic(kInterval, [weak] {
      if (const auto self = weak.lock()) self->tick();
    });
  }
  // Only a device missing since this call is tried at once: an attempt's own state changes
  // (connecting, refused) come here too, and must not start the next one before its tick.
  for (const auto& id : fresh) {
    // The insert fails while an attempt for this id still runs.
    if (_inFlight.insert(id).second) runDetached(attempt(id));
  }
}

// Stops new attempts only; one already running finishes by itself.
void MeasurementReconnector::dispose() {
  _disposed = true;
  _missing.clear();
  _timer.cancel();
}

void MeasurementReconnector::tick() {
  if (_disposed) return;
  // A copy, since an attempt may change the connection state at once and so re-enter update, which
  // replaces _missing.
  const auto snapshot = _missing;
  for (const auto& id : snapshot) {
    // Not waited for: the attempt keeps the reconnector while it runs.
    if (_inFlight.insert(id).second) runDetached(attempt(id));
  }
}

// The id is taken by value because the caller's set can be gone before the coroutine resumes.
QCoro::Task<> MeasurementReconnector::attempt(std::string deviceId) {
  auto self = shared_from_this();
  try {
    co_await _attempt(deviceId);
  } catch (const std::exception& error) {
    // A failed attempt only means another one at a later tick.
    zelvoLog()->debug("Reconnection attempt for " + deviceId + " failed: " + error.what());
  }
  // Reached after a caught failure too, or the device would never be tried again.
  _inFlight.erase(deviceId);
}

// A device that was connected and is now stale or connecting counts as lost until it connects or
// leaves both groups. The result refers to a member, so the next call changes it.
const std::set<std::string>& LostDeviceWatch::onState(const DeviceConnectionState& state) {
  std::set<std::string> connected;
  for (const auto& device : state.connectedDevices()) {
    if (device) connected.insert(device->id());
  }
  std::set<std::string> returning;
  std::set<std::string> stale;
  for (const auto group : {TesmarState::stale, TesmarState::connecting}) {
    const auto found = state.tesmarDevices().find(group);
    if (found == state.tesmarDevices().end()) continue;
    for (const auto& device : found->second) {
      if (!device) continue;
      returning.insert(device->id());
      if (group == TesmarState::stale) stale.insert(device->id());
    }
  }
  for (const auto& id : _connected) {
    if (!connected.contains(id) && returning.contains(id)) _lost.insert(id);
  }
  // Stale at its first listing: restored from the list of an earlier run, not connected since.
  for (const auto& id : stale) {
    if (!_listed.contains(id)) _lost.insert(id);
  }
  // Recorded after the check above, which would otherwise find every stale device already listed.
  for (const auto& [group, devices] : state.tesmarDevices()) {
    for (const auto& device : devices) {
      if (device) _listed.insert(device->id());
    }
  }
  // Connecting still counts as returning, so an attempt under way does not end the loss.
  std::erase_if(_lost, [&](const std::string& id) { return connected.contains(id) || !returning.contains(id); });
  _connected = std::move(connected);
  return _lost;
}

MeasurementReconnectionMediator::MeasurementReconnectionMediator(std::shared_ptr<TesmarMeasuringBloc> measuring,
                                                                 std::shared_ptr<DeviceConnectionBloc> devices,
                                                                 std::shared_ptr<TesmarConnectionHub> hub, Clock& clock)
    : _measuring(std::move(measuring)), _devices(std::move(devices)) {
  std::weak_ptr<TesmarConnectionHub> weakHub = hub;
  std::weak_ptr<TesmarMeasuringBloc> weakMeasuring = _measuring;
  _reconnector = MeasurementReconnector::create(
      [weakHub, weakMeasuring](std::string deviceId) -> QCoro::Task<> {
        const auto held = weakHub.lock();
        if (!held) co_return;
        const auto measuring = weakMeasuring.lock();
        if (measuring && measuring->measuringDeviceIds().contains(deviceId)) {
          (void)co_await held->attemptDeviceReconnection(std::move(deviceId));
          co_return;
        }
        // Outside a measurement a lost device is only asked at its address: a search every few
        // seconds would drop the devices the user sees while nothing waits for this one.
        const auto device = held->registry().find(deviceId);
        // A device already connecting is left to finish.
        if (!device || device->state() != TesmarState::stale) co_return;
        (void)co_await device->connect();
      },
      clock);
  _measuringStates = _measuring->stream().listen([this](const TesmarMeasuringState&) { update(); });
  _deviceStates = _devices->stream().listen([this](const DeviceConnectionState&) { update(); });
  // Handles the states that exist already, without waiting for a change.
  update();
}

// The subscriptions go first so that no state reaches update during teardown. The reconnector
// needs dispose because a running attempt may keep it alive longer than the mediator.
MeasurementReconnectionMediator::~MeasurementReconnectionMediator() {
  _measuringStates = {};
  _deviceStates = {};
  _reconnector->dispose();
}

void MeasurementReconnectionMediator::update() {
  std::set<std::string> connected;
  for (const auto& device : _devices->state().connectedDevices()) connected.insert(device->id());
  auto wanted = _measuring->measuringDeviceIds();
  const auto& lost = _lost.onState(_devices->state());
  wanted.insert(lost.begin(), lost.end());
  _reconnector->update(connected, wanted);
}

}  // namespace quantorium
