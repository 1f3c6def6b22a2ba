#pragma once
// The client side of a device's worker and the two controllers built on it. The client starts
// the worker on the first request, numbers the requests (ids are never reused, also not across
// workers), bounds each with a time-out, turns answers into values or failures, and publishes the
// device's connection status. A request that times out kills the worker (its successor starts
// with the next request) and fails every request still pending.
//
// The controllers drive a port whose device lives in this process in place, with the same driver
// that the worker runs (decided at each connect, see InProcessSerialPorts); the valve's set and
// stop survive one transient failure by reconnecting to the last port and sending once more
// (isTransientPressureFailure).
//
// Thread contract: the event loop that made them; blocking serial work happens only in the
// workers (the ports driven in place answer at once).

#include <QCoro/QCoroTask>

#include <QObject>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/completer.h"
#include "foundation/stream.h"
#include "pressure_control/external_pressure_control_types.h"
#include "pressure_control/pressure_manometer.h"
#include "pressure_control/pressure_valve.h"
#include "pressure_control/serial_pressure_worker.h"
#include "pressure_control/simulated_pressure_ports.h"

namespace quantorium {

class PressureDeviceStatusSource {
 public:
  virtual ~PressureDeviceStatusSource() = default;
  // Each status reaches every listener after the publishing call has returned, in order.
  virtual Stream<PressureDeviceStatus> statusEvents() const = 0;
};

class PressurePortProbe {
 public:
  virtual ~PressurePortProbe() = default;
  // True when a device of this kind answers on the port; the port is released again afterwards.
  virtual QCoro::Task<bool> probePort(std::string port) = 0;
};

struct PressureWorkerTimeouts {
  std::chrono::milliseconds connect{8000};
  std::chrono::milliseconds probe{8000};
  std::chrono::milliseconds valveCommand{6000};  // setPressure and stop, per attempt
  std::chrono::milliseconds listPorts{4000};
  std::chrono::milliseconds standard{3000};       // readPressure and disconnect
};

// What the worker-backed controllers are made of; the tests shorten the time-outs.
struct PressureWorkerSetup {
  std::shared_ptr<const SerialPortConnectionFactory> factory;
  Clock* clock = &Clock::system();
  PressureWorkerTimeouts timeouts;
  std::chrono::milliseconds portClaimWait = SerialPressureWorker::kPortClaimWait;
  // Shared by every worker that may open the same ports: the program's valve and manometer.
  std::shared_ptr<SerialPortClaims> claims = std::make_shared<SerialPortClaims>();
};

class PressureWorkerClient : public std::enable_shared_from_this<PressureWorkerClient> {
 public:
  static std::shared_ptr<PressureWorkerClient> create(PressureWorkerKind kind, PressureWorkerSetup setup);
  ~PressureWorkerClient();

  // The answer of the request (its id is given here), or the failure with the worker's kind and text.
  QCoro::Task<PressureWorkerMessage> command(PressureWorkerRequest request, std::chrono::milliseconds timeout);
  QCoro::Task<std::vector<std::string>> listPorts();
  Stream<PressureDeviceStatus> statusEvents() const { return _status.stream(); }

  const PressureWorkerSetup& setup() const { return _setup; }
  const PressureDeviceStatus& currentStatus() const { return _currentStatus; }
  int lastRequestId() const { return _lastRequestId; }
  // How many workers were started so far.
  int workersStarted() const { return _workersStarted; }
  bool isRunning() const { return static_cast<bool>(_worker); }

 private:
  PressureWorkerClient(PressureWorkerKind kind, PressureWorkerSetup setup);
  std::string name() const { return std::string(nameOf(_kind)); }
  void ensureStarted();
  void handleMessage(PressureWorkerMessage message);
  void publishStatus(PressureDeviceConnectionPhase phase, std::optional<PressureText> error,
                     std::optional<std::int64_t> measuredAtMicros, std::optional<std::string> portName);
  void terminate(const ExternalPressureControlException& reason);

  PressureWorkerKind _kind;
  PressureWorkerSetup _setup;
  StreamController<PressureDeviceStatus> _status;
  std::unique_ptr<QObject> _deliveries;  // queues the status deliveries behind the publishing call
  std::map<int, Completer<PressureWorkerMessage>> _pending;
  std::unique_ptr<MessageReceiver<PressureWorkerMessage>> _answers;
  std::unique_ptr<SerialPressureWorker> _worker;
  int _lastRequestId = 0;
  int _workersStarted = 0;
  PressureDeviceStatus _currentStatus;
};

class IsolatedSerialPressureValveController : public PressureValveController,
                                              public PressurePortProbe,
                                              public PressureDeviceStatusSource,
                                              public std::enable_shared_from_this<IsolatedSerialPressureValveController> {
 public:
  IsolatedSerialPressureValveController(std::shared_ptr<const InProcessSerialPorts> inProcessPorts,
                                        PressureWorkerSetup setup);
  // The simulated valve ports of the registry, while `simulated` answers true, are driven in place.
  IsolatedSerialPressureValveController(SimulatedPressureHardwareRegistry& registry, SimulatedDevicesEnabled simulated,
                                        PressureWorkerSetup setup);

  QCoro::Task<> connect(std::string port, double maxPressureBar) override;
  QCoro::Task<> setPressureKpa(double pressureKpa) override;
  QCoro::Task<> stop() override;
  QCoro::Task<> disconnect() override;
  QCoro::Task<std::vector<std::string>> listPorts() override;
  QCoro::Task<bool> probePort(std::string port) override;
  Stream<PressureDeviceStatus> statusEvents() const override { return _client->statusEvents(); }
  // A device inside this process takes the pressure as it was asked for (see announceValue).
  double givenPressureKpa(double maxPressureBar, double pressureKpa) const override {
    return _drivenInPlace ? pressureKpa : PressureValveController::givenPressureKpa(maxPressureBar, pressureKpa);
  }

  const PressureWorkerClient& client() const { return *_client; }

 private:
  QCoro::Task<> commandWithRecovery(PressureWorkerRequest request);

  std::shared_ptr<const InProcessSerialPorts> _inProcessPorts;
  std::shared_ptr<PressureWorkerClient> _client;
  SerialPressureValveController _inPlace;
  bool _drivenInPlace = false;  // chosen by the last connect
  std::optional<std::string> _lastPort;
  std::optional<double> _lastMaxPressureBar;
};

class IsolatedSerialPressureManometerController
    : public PressureManometerController,
      public PressurePortProbe,
      public PressureDeviceStatusSource,
      public std::enable_shared_from_this<IsolatedSerialPressureManometerController> {
 public:
  IsolatedSerialPressureManometerController(std::shared_ptr<const InProcessSerialPorts> inProcessPorts,
                                            PressureWorkerSetup setup);
  // The simulated manometer ports of the registry, while `simulated` answers true, are read in place.
  IsolatedSerialPressureManometerController(SimulatedPressureHardwareRegistry& registry,
                                            SimulatedDevicesEnabled simulated, PressureWorkerSetup setup);

  QCoro::Task<> connect(std::string port) override;
  QCoro::Task<double> readPressureKpa() override;
  QCoro::Task<> disconnect() override;
  QCoro::Task<std::vector<std::string>> listPorts() override;
  QCoro::Task<bool> probePort(std::string port) override;
  Stream<PressureDeviceStatus> statusEvents() const override { return _client->statusEvents(); }

  const PressureWorkerClient& client() const { return *_client; }

 private:
  std::shared_ptr<const InProcessSerialPorts> _inProcessPorts;
  std::shared_ptr<PressureWorkerClient> _client;
  SerialPressureManometerController _inPlace;
  bool _drivenInPlace = false;  // chosen by the last connect
};

}  // namespace quantorium
