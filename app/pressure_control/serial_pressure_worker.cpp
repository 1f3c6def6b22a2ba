/*
 * Runs one device's requests on a separate thread and turns their outcomes into messages. send()
 * posts a request, handle() passes it through run() to the driver, and the answer or an error
 * message leaves through `answers`. Posted tasks hold the state by shared pointer, so it outlives
 * the worker object until the last task is done. The cancellation token links the two threads:
 * once it is cancelled, waiting requests return unanswered and the task posted last closes the
 * port.
 */
#include "pressure_control/serial_pressure_worker.h"

#include "foundation/stack_trace.h"
#include "pressure_control/pressure_log.h"
#include "pressure_control/pressure_manometer.h"
#include "pressure_control/pressure_valve.h"
#include "pressure_control/serial_port_claims.h"

namespace quantorium {

struct SerialPressureWorker::State {
  State(PressureWorkerKind kind, std::shared_ptr<const SerialPortConnectionFactory> factory, Sender answers,
        std::shared_ptr<SerialPortClaims> claims, std::chrono::milliseconds portClaimWait)
      : kind(kind),
        factory(std::move(factory)),
        answers(std::move(answers)),
        claims(std::move(claims)),
        portClaimWait(portClaimWait) {
    // The parameter `factory` was moved from in the initialiser list, so the drivers are given the
    // member through this->. Only the driver of this kind is made; the other pointer stays null.
    if (kind == PressureWorkerKind::valve) {
      valve = std::make_unique<SerialPressureValveController>(this->factory, PressureDriverForm::worker, token);
    } else {
      manometer = std::make_unique<SerialPressureManometerController>(this->factory, PressureDriverForm::worker);
    }
  }

  PressureWorkerKind kind;
  std::shared_ptr<const SerialPortConnectionFactory> factory;
  Sender answers;
  std::shared_ptr<SerialPortClaims> claims;  // before the claim, which points into it
  std::chrono::milliseconds portClaimWait;
  CancellationToken token;
  // Worker thread only. The claim is declared first so that it outlives the drivers' ports.
  std::optional<SerialPortClaims::Claim> claim;
  // The driver of the worker's kind; a request for the other kind finds no port of its device.
  std::unique_ptr<SerialPressureValveController> valve;
  std::unique_ptr<SerialPressureManometerController> manometer;
  // Set as soon as connect() has a name, before the port is open, so that the error message of a
  // failed connect can still name the port.
  std::optional<std::string> portName;

  std::string kindName() const { return std::string(nameOf(kind)); }

  void send(PressureWorkerMessage message) const { answers.send(std::move(message)); }

  SerialPressureValveController& valveDriver() const {
    if (!valve) throw ExternalPressureControlException(PressureFailureKind::notConnected, PressureTextKey::valveNotConnected);
    return *valve;
  }
  SerialPressureManometerController& manometerDriver() const {
    if (!manometer) {
      throw ExternalPressureControlException(PressureFailureKind::notConnected, PressureTextKey::manometerNotConnected);
    }
    return *manometer;
  }

  // The claim goes only after the port closed, also when the close fails.
  void disposePort() {
    portName.reset();
    // The local holds the claim until the function is left, normally or through an exception from
    // disconnectNow(), while `claim` itself is empty at once.
    auto held = std::exchange(claim, std::nullopt);
    if (valve) valve->disconnectNow();
    if (manometer) manometer->disconnectNow();
  }

  void connect(const PressureWorkerRequest& request) {
    // Comes before the request is checked, so even a connect without a port name closes the port
    // held until then.
    disposePort();
    if (!request.port) throw ExternalPressureControlException(PressureFailureKind::invalidRequest,
                                                              PressureTextKey::connectNeedsPort);
    const auto& port = *request.port;
    portName = port;
    send({.phase = PressureDeviceConnectionPhase::connecting, .port = port});
    auto held = claims->claim(port, portClaimWait);
    if (!held) {
      const PressureText stillHeld(PressureTextKey::portStillHeld);
      throw valve ? valve->openFailure(port, stillHeld) : manometer->openFailure(port, stillHeld);
    }
    if (valve) valve->connectNow(port, request.maxPressureBar);
    if (manometer) manometer->connectNow(port);
    // The claim becomes the state's own only once the driver has connected; from then on
    // disposePort() gives it up.
    claim = std::move(held);
  }

  // Starts from the phase connected, which a listing clears and a disconnect replaces. Failures
  // leave as exceptions, so only successful answers are built here. The port is filled in last,
  // after connect() or disposePort() has changed it.
  PressureWorkerMessage run(const PressureWorkerRequest& request) {
    PressureWorkerMessage answer{.id = request.id, .operation = request.operation,
                                 .phase = PressureDeviceConnectionPhase::connected};
    switch (request.operation) {
      case PressureWorkerOperation::listPorts:
        answer.phase.reset();
        answer.ports = factory->listPorts();
        break;
      case PressureWorkerOperation::connect:
        connect(request);
        break;
      case PressureWorkerOperation::setPressure:
        // A request without a pressure is carried out as a set point of 0 kPa.
        valveDriver().setPressureKpaNow(request.pressureKpa.value_or(0));
        break;
      case PressureWorkerOperation::stop:
        valveDriver().stopNow();
        break;
      case PressureWorkerOperation::probeValve:
        valveDriver().probeNeutralStateNow();
        break;
      case PressureWorkerOperation::readPressure: {
        auto& gauge = manometerDriver();
        // Checked before the status goes out, so a manometer that is not connected is never
        // announced as reading.
        gauge.requireConnected();
        send({.phase = PressureDeviceConnectionPhase::reading, .port = portName});
        answer.pressureKpa = gauge.readPressureKpaNow();
        answer.measuredAtMicros =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        break;
      }
      case PressureWorkerOperation::disconnect:
        disposePort();
        answer.phase = PressureDeviceConnectionPhase::disconnected;
        break;
    }
    answer.port = portName;
    return answer;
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
      // Copied first because disposePort() clears portName, and the error message has to name the
      // port that failed.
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
      // A kill may arrive while the port is being closed; the client no longer waits for this
      // answer then.
      if (token.isCancelled()) return;
      send({.id = request.id, .operation = request.operation, .phase = PressureDeviceConnectionPhase::error,
            .port = heldPort, .error = text, .errorText = std::move(words), .errorKind = kind, .stackTrace = StackTrace::current().toString()});
    }
  }
};

SerialPressureWorker::SerialPressureWorker(PressureWorkerKind kind,
                                           std::shared_ptr<const SerialPortConnectionFactory> factory,
                                           Sender answers, std::shared_ptr<SerialPortClaims> claims,
                                           std::chrono::milliseconds portClaimWait)
    : _state(std::make_shared<State>(kind, std::move(factory), std::move(answers), std::move(claims), portClaimWait)),
      _thread(std::make_unique<WorkerThread>("pressure-" + _state->kindName() + "-worker")) {}

SerialPressureWorker::~SerialPressureWorker() {
  if (!_thread) return;
  // The running request ends at its next serial call; the release then runs behind it.
  _state->token.cancel();
  // Requests queued earlier see the cancelled token and return at once, so this task follows
  // directly on the running one. It captures the state and not `this`, because the worker object
  // is gone by the time it may run.
  _thread->post([state = _state] {
    if (state->valve) state->valve->releaseHeldSetPoint();
    state->closeAfterKill();
  });
  _thread->finishInBackground();
  _thread.reset();
}

void SerialPressureWorker::send(PressureWorkerRequest request) {
  if (!_thread) return;
  _thread->post([state = _state, request = std::move(request)] { state->handle(request); });
}

// Leaves _thread null, so a second kill(), a later send() and the destructor do nothing; the
// destructor's release of the set point is skipped as well.
void SerialPressureWorker::kill() {
  if (!_thread) return;
  _state->token.cancel();
  _thread->post([state = _state] { state->closeAfterKill(); });
  _thread->finishInBackground();
  _thread.reset();
}

}  // namespace quantorium
