#pragma once
// Brings back the devices a running measurement holds but that are not connected: a device that
// dropped out, or the saved devices of a measurement continued after a crash. Every 3 s each such
// device gets a reconnection attempt, never two at once for the same device, with no limit and no
// give-up; the attempts stop once the device is connected again or the measurement is no longer
// running. The measuring holder takes a device back by itself when the device list shows it.
// A device lost while connected outside a measurement, or remembered from an earlier run, is tried
// at its address on the same beat, until it answers again or the user forgets it.
//
//   auto mediator = std::make_shared<MeasurementReconnectionMediator>(measuring, devices, hub, clock);
//   ...
//   mediator.reset();   // no attempt starts after this; running ones finish on their own
//
// Thread contract: the UI event loop.

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "foundation/clock.h"
#include "foundation/stream.h"

namespace quantorium {

class DeviceConnectionBloc;
class DeviceConnectionState;
class TesmarConnectionHub;
class TesmarMeasuringBloc;

// The timing and the one-attempt-per-device rule. Made as a shared_ptr: a running attempt keeps it.
class MeasurementReconnector : public std::enable_shared_from_this<MeasurementReconnector> {
 public:
  using Attempt = std::function<QCoro::Task<>(std::string deviceId)>;
  static constexpr std::chrono::seconds kInterval{3};

  static std::shared_ptr<MeasurementReconnector> create(Attempt attempt, Clock& clock = Clock::system());

  // The missing devices become the measuring ones that are not connected; while there are any the
  // timer runs (a running one goes on), and each call tries the newly missing devices at once.
  void update(const std::set<std::string>& connectedIds, const std::set<std::string>& measuringIds);
  // Stops for good: no attempt starts afterwards.
  void dispose();

  const std::set<std::string>& missing() const { return _missing; }
  const std::set<std::string>& inFlight() const { return _inFlight; }
  bool isTimerRunning() const { return _timer.isActive(); }

 private:
  MeasurementReconnector(Attempt attempt, Clock& clock);
  void tick();
  QCoro::Task<> attempt(std::string deviceId);

  Attempt _attempt;
  Clock& _clock;
  std::set<std::string> _missing;
  std::set<std::string> _inFlight;
  Timer _timer;
  bool _disposed = false;
};

// The devices that stopped answering: connected in one state, stale (or trying to connect again)
// in a later one, and the devices remembered from an earlier run, stale when first listed. A
// device is no longer lost once it is connected again, or once it is neither stale nor connecting
// (forgotten, or found again by a scan).
class LostDeviceWatch {
 public:
  const std::set<std::string>& onState(const DeviceConnectionState& state);
  const std::set<std::string>& lost() const { return _lost; }

 private:
  std::set<std::string> _connected;
  std::set<std::string> _listed;
  std::set<std::string> _lost;
};

class MeasurementReconnectionMediator {
 public:
  MeasurementReconnectionMediator(std::shared_ptr<TesmarMeasuringBloc> measuring, std::shared_ptr<DeviceConnectionBloc> devices,
                                  std::shared_ptr<TesmarConnectionHub> hub, Clock& clock = Clock::system());
  ~MeasurementReconnectionMediator();
  MeasurementReconnectionMediator(const MeasurementReconnectionMediator&) = delete;
  MeasurementReconnectionMediator& operator=(const MeasurementReconnectionMediator&) = delete;

  const MeasurementReconnector& reconnector() const { return *_reconnector; }

 private:
  void update();

  std::shared_ptr<TesmarMeasuringBloc> _measuring;
  std::shared_ptr<DeviceConnectionBloc> _devices;
  std::shared_ptr<MeasurementReconnector> _reconnector;
  LostDeviceWatch _lost;
  Subscription _measuringStates;
  Subscription _deviceStates;
};

}  // namespace quantorium
