#include "pressure_control/serial_pressure_worker.h"

#include "foundation/stack_trace.h"
#include "pressure_control/pressure_log.h"
#include "pressure_control/pressure_manometer.h"
#include "pressure_control/pressure_valve.h"
#include "pressure_control/serial_port_claims.h"

namespace quantorium {

struct SerialPressureWorker::State {
  PressureWorkerKind kind;
  std::shared_ptr<const SerialPortConnectionFactory> factory;
  Sender answers;
  std::chrono::milliseconds portClaimWait;
  CancellationToken token;
  // Worker thread only.
  std::unique_ptr<SerialPortConnection> connection;
  std::optional<SerialPortClaims::Claim> claim;
  std::optional<std::string> portName;
  std::optional<double> maxPressureBar;
  // Valve only: a set point was accepted and no stop followed, so the valve still regulates.
  bool setPointHeld = false;

  std::string kindName() const { return std::string(nameOf(kind)); }

  void send(PressureWorkerMessage message) const { answers.send(std::move(message)); }

  void disposePort() {
    auto open = std::exchange(connection, nullptr);
    portName.reset();
    maxPressureBar.reset();
    setPointHeld = false;
    if (open) {
      try {
        open->close();
      } catch (...) {
        open.reset();
        claim.reset();
        throw;
      }
    }
    open.reset();
    claim.reset();
  }

  void connect(const PressureWorkerRequest& request) {
    disposePort();
    if (!request.port) throw ExternalPressureControlException(PressureFailureKind::invalidRequest,
                                                              PressureTextKey::connectNeedsPort);
    const auto& port = *request.port;
    portName = port;
    send({.phase = PressureDeviceConnectionPhase::connecting, .port = port});
    const auto failOpen = [&](const std::optional<PressureText>& reason) {
      const bool valve = kind == PressureWorkerKind::valve;
      throw ExternalPressureControlException(
          PressureFailureKind::openFailed,
          reason ? PressureText::because(valve ? PressureTextKey::valveWorkerOpenFailedBecause : PressureTextKey::manometerOpenFailedBecause,
                                         {port}, *reason)
                 : PressureText(valve ? PressureTextKey::valveWorkerOpenFailed : PressureTextKey::manometerOpenFailed, {port}));
    };
    auto held = SerialPortClaims::process().claim(port, portClaimWait);
    if (!held) failOpen(PressureText(PressureTextKey::portStillHeld));
    auto opened = factory->create(port);
    if (!opened->openReadWrite()) {
      const auto reason = opened->lastErrorMessage();
      failOpen(reason ? std::optional<PressureText>(*reason) : std::nullopt);
    }
    opened->configure(kind == PressureWorkerKind::valve ? pressure_valve::kLineSettings
                                                        : pressure_manometer::kLineSettings);
    opened->flush(SerialBuffers::both);
    connection = std::move(opened);
    claim = std::move(held);
    maxPressureBar = request.maxPressureBar;
  }

  void valveCommand(std::span<const std::uint8_t> frame) {
    pressure_valve::writeCommandExpectAck(*connection, frame, pressure_valve::ExchangeLogging::quiet, &token);
  }

  void probeValve() {
    for (const auto& frame : pressure_valve::neutralProbeCommands()) {
      pressureLog().debug("[pressure-worker][valve] neutral probe sending command " + hexBytes(frame));
      valveCommand(frame);
    }
    pressureLog().debug("[pressure-worker][valve] neutral probe accepted zero pressure and stop");
  }

  PressureWorkerMessage run(const PressureWorkerRequest& request) {
    PressureWorkerMessage answer{.id = request.id, .operation = request.operation,
                                 .phase = PressureDeviceConnectionPhase::connected};
    const auto requireValve = [&] {
      if (!connection) throw ExternalPressureControlException(PressureFailureKind::notConnected,
                                                              PressureTextKey::valveNotConnected);
    };
    switch (request.operation) {
      case PressureWorkerOperation::listPorts:
        answer.phase.reset();
        answer.ports = factory->listPorts();
        break;
      case PressureWorkerOperation::connect:
        connect(request);
        break;
      case PressureWorkerOperation::setPressure: {
        if (!connection || !maxPressureBar) {
          throw ExternalPressureControlException(PressureFailureKind::notConnected, PressureTextKey::valveNotConnected);
        }
        const int step = pressure_valve::pressureKpaToStep(*maxPressureBar, request.pressureKpa.value_or(0));
        valveCommand(pressure_valve::setPressureCommand(step));
        setPointHeld = true;
        break;
      }
      case PressureWorkerOperation::stop:
        requireValve();
        valveCommand(pressure_valve::kStopCommand);
        setPointHeld = false;
        break;
      case PressureWorkerOperation::probeValve:
        requireValve();
        probeValve();
        break;
      case PressureWorkerOperation::readPressure:
        if (!connection) throw ExternalPressureControlException(PressureFailureKind::notConnected,
                                                                PressureTextKey::manometerNotConnected);
        send({.phase = PressureDeviceConnectionPhase::reading, .port = portName});
        answer.pressureKpa = pressure_manometer::readPressureKpa(*connection, pressure_manometer::ReadingForm::worker);
        answer.measuredAtMicros =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        break;
      case PressureWorkerOperation::disconnect:
        disposePort();
        answer.phase = PressureDeviceConnectionPhase::disconnected;
        break;
    }
    answer.port = portName;
    return answer;
  }

  // A worker let go of while its valve holds a set point drives it to zero and stops it before the
  // port closes: closing alone leaves the valve regulating at the last pressure. Not cancellable
  // (the worker's own token is cancelled by then); bounded by the exchange's own time limits.
  void releaseHeldSetPoint() {
    if (kind != PressureWorkerKind::valve || !connection || !setPointHeld) return;
    pressureLog().warning("[pressure-worker][valve] released while holding a set point: sending zero, then stop");
    try {
      pressure_valve::writeCommandExpectAck(*connection, pressure_valve::setPressureCommand(0),
                                            pressure_valve::ExchangeLogging::quiet, nullptr);
    } catch (const std::exception& failure) {
      pressureLog().error(std::string("[pressure-worker][valve] zero on release failed: ") + failure.what());
    }
    try {
      pressure_valve::writeCommandExpectAck(*connection, pressure_valve::kStopCommand,
                                            pressure_valve::ExchangeLogging::quiet, nullptr);
      setPointHeld = false;
    } catch (const std::exception& failure) {
      pressureLog().error(std::string("[pressure-worker][valve] stop on release failed: ") + failure.what());
    }
  }

  void closeAfterKill() {
    try {
      disposePort();
    } catch (const std::exception& failure) {
      pressureLog().warning("[pressure-worker][" + kindName() + "] closing the port of a killed worker failed: " +
                            failure.what());
    }
  }

  void handle(const PressureWorkerRequest& request) {
    if (token.isCancelled()) return;  // given up on: nobody waits for the answer
    try {
      send(run(request));
    } catch (const WorkCancelled&) {
      // Killed in the middle: the port is closed by the kill's last step.
    } catch (const std::exception& failure) {
      const auto heldPort = portName;
      const std::string text = failure.what();
      const auto kind = failureKindOf(std::current_exception());
      auto words = pressureTextOf(std::current_exception());
      try {
        disposePort();
      } catch (const std::exception& closing) {
        pressureLog().warning("[pressure-worker][" + kindName() + "] closing the port after a failure failed: " +
                              closing.what());
      }
      if (token.isCancelled()) return;
      send({.id = request.id, .operation = request.operation, .phase = PressureDeviceConnectionPhase::error,
            .port = heldPort, .error = text, .errorText = std::move(words), .errorKind = kind, .stackTrace = StackTrace::current().toString()});
    }
  }
};

SerialPressureWorker::SerialPressureWorker(PressureWorkerKind kind,
                                           std::shared_ptr<const SerialPortConnectionFactory> factory,
                                           Sender answers, std::chrono::milliseconds portClaimWait)
    : _state(std::make_shared<State>(State{kind, std::move(factory), std::move(answers), portClaimWait, {}, {}, {}, {}, {}, false})),
      _thread(std::make_unique<WorkerThread>("pressure-" + _state->kindName() + "-worker")) {}

SerialPressureWorker::~SerialPressureWorker() {
  if (!_thread) return;
  // The running request ends at its next serial call; the release then runs behind it.
  _state->token.cancel();
  _thread->post([state = _state] {
    state->releaseHeldSetPoint();
    state->closeAfterKill();
  });
  _thread->finishInBackground();
  _thread.reset();
}

void SerialPressureWorker::send(PressureWorkerRequest request) {
  if (!_thread) return;
  _thread->post([state = _state, request = std::move(request)] { state->handle(request); });
}

void SerialPressureWorker::kill() {
  if (!_thread) return;
  _state->token.cancel();
  _thread->post([state = _state] { state->closeAfterKill(); });
  _thread->finishInBackground();
  _thread.reset();
}

}  // namespace quantorium
