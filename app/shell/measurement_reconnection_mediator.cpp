#include "shell/measurement_reconnection_mediator.h"

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "hub/device_connection_bloc.h"
#include "hub/tesmar_connection_hub.h"
#include "measuring/tesmar_measuring_bloc.h"

namespace quantorium {

std::shared_ptr<MeasurementReconnector> MeasurementReconnector::create(Attempt attempt, Clock& clock) {
  return std::shared_ptr<MeasurementReconnector>(new MeasurementReconnector(std::move(attempt), clock));
}

MeasurementReconnector::MeasurementReconnector(Attempt attempt, Clock& clock) : _attempt(std::move(attempt)), _clock(clock) {}

void MeasurementReconnector::update(const std::set<std::string>& connectedIds, const std::set<std::string>& measuringIds) {
  if (_disposed) return;
  _missing.clear();
  for (const auto& id : measuringIds) {
    if (!connectedIds.contains(id)) _missing.insert(id);
  }
  if (_missing.empty()) {
    _timer.cancel();
    return;
  }
  if (!_timer.isActive()) {
    std::weak_ptr<MeasurementReconnector> weak = weak_from_this();
    _timer = _clock.periodic(kInterval, [weak] {
      if (const auto self = weak.lock()) self->tick();
    });
  }
  tick();
}

void MeasurementReconnector::dispose() {
  _disposed = true;
  _missing.clear();
  _timer.cancel();
}

void MeasurementReconnector::tick() {
  if (_disposed) return;
  const auto snapshot = _missing;
  for (const auto& id : snapshot) {
    // Not waited for: the attempt keeps the reconnector while it runs.
    if (_inFlight.insert(id).second) runDetached(attempt(id));
  }
}

QCoro::Task<> MeasurementReconnector::attempt(std::string deviceId) {
  auto self = shared_from_this();
  try {
    co_await _attempt(deviceId);
  } catch (const std::exception& error) {
    // A failed attempt only means another one at a later tick.
    zelvoLog()->debug("Reconnection attempt for " + deviceId + " failed: " + error.what());
  }
  _inFlight.erase(deviceId);
}

MeasurementReconnectionMediator::MeasurementReconnectionMediator(std::shared_ptr<TesmarMeasuringBloc> measuring,
                                                                 std::shared_ptr<DeviceConnectionBloc> devices,
                                                                 std::shared_ptr<TesmarConnectionHub> hub, Clock& clock)
    : _measuring(std::move(measuring)), _devices(std::move(devices)) {
  std::weak_ptr<TesmarConnectionHub> weakHub = hub;
  _reconnector = MeasurementReconnector::create(
      [weakHub](std::string deviceId) -> QCoro::Task<> {
        if (const auto held = weakHub.lock()) (void)co_await held->attemptDeviceReconnection(std::move(deviceId));
      },
      clock);
  _measuringStates = _measuring->stream().listen([this](const TesmarMeasuringState&) { update(); });
  _deviceStates = _devices->stream().listen([this](const DeviceConnectionState&) { update(); });
  update();
}

MeasurementReconnectionMediator::~MeasurementReconnectionMediator() {
  _measuringStates = {};
  _deviceStates = {};
  _reconnector->dispose();
}

void MeasurementReconnectionMediator::update() {
  std::set<std::string> connected;
  for (const auto& device : _devices->state().connectedDevices()) connected.insert(device->id());
  _reconnector->update(connected, _measuring->measuringDeviceIds());
}

}  // namespace quantorium
