/*
 * Sends numbered requests from coroutines to a device's worker and hands each answer back to the
 * caller that waits for it; a valve and a manometer controller stand on top. command() leaves a
 * completer in _pending, handleMessage() finds it by the id in the answer, and a time-out ends the
 * worker through terminate(). At connect a controller chooses between its in-place driver and the
 * client, and its later commands follow that choice through _drivenInPlace. The client and the
 * controllers must be owned by a shared_ptr, as their coroutines keep themselves alive with
 * shared_from_this().
 */
#include "pressure_control/pressure_worker_client.h"

#include <algorithm>

#include "foundation/async.h"
#include "foundation/formatting.h"
#include "pressure_control/pressure_log.h"

namespace quantorium {

namespace {

DateTime localNow(const Clock& clock) { return DateTime::fromSystemTime(clock.now(), false); }

// std::unique drops only neighbouring duplicates, so the sort has to come first: {B, A, B} becomes
// {A, B, B} and then {A, B}. A port named by both the worker and the in-process list thus appears
// once.
std::vector<std::string> sortedUnique(std::vector<std::string> ports) {
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

}  // namespace

// ---- client -----------------------------------------------------------------------------------

std::shared_ptr<PressureWorkerClient> PressureWorkerClient::create(PressureWorkerKind kind, PressureWorkerSetup setup) {
  // The constructor is private, so std::make_shared cannot call it.
  return std::shared_ptr<PressureWorkerClient>(new PressureWorkerClient(kind, std::move(setup)));
}

PressureWorkerClient::PressureWorkerClient(PressureWorkerKind kind, PressureWorkerSetup setup)
    : _kind(kind), _setup(std::move(setup)), _deliveries(std::make_unique<QObject>()) {
  // A setup may leave the factory null and then gets the system's ports. The clock has no such
  // fallback: it must not be null, as it is read right after this.
  if (!_setup.factory) _setup.factory = std::make_shared<SystemSerialPortConnectionFactory>();
  _currentStatus.updatedAt = localNow(*_setup.clock);
}

// The worker's own destruction releases a valve that still holds a set point.
PressureWorkerClient::~PressureWorkerClient() { _worker.reset(); }

// The receiver is made before the worker, which takes its sender. Its callback holds the client
// weakly: the client owns the receiver, so a strong pointer there would keep both alive for good.
void PressureWorkerClient::ensureStarted() {
  if (_worker) return;
  std::weak_ptr<PressureWorkerClient> weak = weak_from_this();
  _answers = std::make_unique<MessageReceiver<PressureWorkerMessage>>([weak](PressureWorkerMessage message) {
    if (auto self = weak.lock()) self->handleMessage(std::move(message));
  });
  _worker = std::make_unique<SerialPressureWorker>(_kind, _setup.factory, _answers->sender(), _setup.claims,
                                                   _setup.portClaimWait);
  ++_workersStarted;
}

QCoro::Task<PressureWorkerMessage> PressureWorkerClient::command(PressureWorkerRequest request,
                                                                 std::chrono::milliseconds timeout) {
  // Keeps the client alive while the coroutine is suspended, even if the caller has let go of it
  // meanwhile.
  auto self = shared_from_this();
  ensureStarted();
  const int id = ++_lastRequestId;
  request.id = id;
  const std::string operation(nameOf(request.operation));
  Completer<PressureWorkerMessage> done;
  // Registered before the send, so that an answer finds its entry however soon it comes.
  _pending.emplace(id, done);
  pressureLog().debug("[pressure-worker][" + name() + "] request=" + std::to_string(id) + " operation=" + operation +
                      " started");
  _worker->send(std::move(request));

  // Three outcomes are told apart below: a value, a failure kept in `failed`, and neither of them,
  // which means the time-out has passed. The failure is raised only after the entry has left
  // _pending, so no outcome leaves the id behind.
  std::optional<PressureWorkerMessage> answer;
  std::exception_ptr failed;
  try {
    answer = co_await withTimeout(*_setup.clock, timeout, done);
  } catch (...) {
    failed = std::current_exception();
  }
  self->_pending.erase(id);
  if (failed) std::rethrow_exception(failed);
  // This request's own entry is already gone, so terminate() fails only the others. With 4 and 5
  // pending and 4 timing out, the caller of 4 gets `timeout` and the caller of 5 gets
  // `workerEnded`.
  if (!answer) {
    const PressureText words(_kind == PressureWorkerKind::valve ? PressureTextKey::valveWorkerTimedOut : PressureTextKey::manometerWorkerTimedOut,
                             {operation, std::to_string(timeout.count())});
    publishStatus(PressureDeviceConnectionPhase::unresponsive, words, std::nullopt, std::nullopt);
    terminate(ExternalPressureControlException(PressureFailureKind::workerEnded, words));
    throw ExternalPressureControlException(PressureFailureKind::timeout, words);
  }
  co_return std::move(*answer);
}

QCoro::Task<std::vector<std::string>> PressureWorkerClient::listPorts() {
  auto answer = co_await command({.operation = PressureWorkerOperation::listPorts}, _setup.timeouts.listPorts);
  co_return std::move(answer.ports);
}

void PressureWorkerClient::handleMessage(PressureWorkerMessage message) {
  // A worker's failure comes with its text; the English words alone stand in for one without.
  std::optional<PressureText> error = message.errorText;
  if (!error && message.error) error = PressureText(*message.error);
  // The status goes first, so currentStatus() is already up to date when the request is answered
  // below. A message without an id carries nothing more than a status.
  if (message.phase) publishStatus(*message.phase, error, message.measuredAtMicros, message.port);
  if (!message.id) return;
  auto found = _pending.find(*message.id);
  // An answer whose request has already ended, for example by its time-out, is dropped here.
  if (found == _pending.end() || found->second.isDone()) return;
  // A copy, because command() erases the map entry once it goes on.
  auto done = found->second;
  const std::string operation = message.operation ? std::string(nameOf(*message.operation)) : "null";
  const std::string prefix = "[pressure-worker][" + name() + "] request=" + std::to_string(*message.id) + " operation=" + operation;
  if (!message.error) {
    pressureLog().debug(prefix + " completed");
    done.complete(std::move(message));
    return;
  }
  pressureLog().error(prefix + " failed: " + *message.error + (message.stackTrace ? "\n" + *message.stackTrace : ""));
  // message.error is set at this point, so `error` holds at least the English words and may be
  // dereferenced.
  done.fail(std::make_exception_ptr(ExternalPressureControlException(message.errorKind, *error)));
}

// Port name and measuring time carry over from the last status when they are not given; the error
// does not, so a status without one clears it. A time-out passes neither port nor time, and its
// status still names the port in use and the last reading.
void PressureWorkerClient::publishStatus(PressureDeviceConnectionPhase phase, std::optional<PressureText> error,
                                         std::optional<std::int64_t> measuredAtMicros,
                                         std::optional<std::string> portName) {
  PressureDeviceStatus status{
      .phase = phase,
      .updatedAt = localNow(*_setup.clock),
      .portName = portName ? portName : _currentStatus.portName,
      .measuredAt = measuredAtMicros ? std::optional(DateTime::local(*measuredAtMicros)) : _currentStatus.measuredAt,
      .error = std::move(error),
  };
  // The current status changes at once, while listeners hear of it only when the event loop runs
  // the queued call. That call has its own copy, so a later publish does not alter it, and Qt
  // drops it if _deliveries is destroyed first.
  _currentStatus = status;
  std::weak_ptr<PressureWorkerClient> weak = weak_from_this();
  QMetaObject::invokeMethod(
      _deliveries.get(),
      [weak, status] {
        if (auto self = weak.lock()) self->_status.add(status);
      },
      Qt::QueuedConnection);
}

// Each member is emptied before its old content is used, so code that runs in answer to a failure
// finds a client without a worker, and its next request can start a new one. The loop walks the
// map that was taken out, so an erase from _pending cannot disturb it.
void PressureWorkerClient::terminate(const ExternalPressureControlException& reason) {
  if (auto worker = std::exchange(_worker, nullptr)) worker->kill();
  if (auto answers = std::exchange(_answers, nullptr)) answers->close();
  for (auto& [id, done] : std::exchange(_pending, {})) {
    if (!done.isDone()) done.fail(std::make_exception_ptr(reason));
  }
}

// ---- valve ------------------------------------------------------------------------------------

IsolatedSerialPressureValveController::IsolatedSerialPressureValveController(
    std::shared_ptr<const InProcessSerialPorts> inProcessPorts, PressureWorkerSetup setup)
    : _inProcessPorts(std::move(inProcessPorts)),
      _client(PressureWorkerClient::create(PressureWorkerKind::valve, std::move(setup))),
      _inPlace(_inProcessPorts) {}

IsolatedSerialPressureValveController::IsolatedSerialPressureValveController(SimulatedPressureHardwareRegistry& registry,
                                                                             SimulatedDevicesEnabled simulated,
                                                                             PressureWorkerSetup setup)
    : IsolatedSerialPressureValveController(
          std::make_shared<SimulatedPressurePorts>(registry, SimulatedPressureDevice::valve, std::move(simulated)),
          std::move(setup)) {}

QCoro::Task<> IsolatedSerialPressureValveController::connect(std::string port, double maxPressureBar) {
  auto self = shared_from_this();
  _drivenInPlace = _inProcessPorts->serves(port);
  if (_drivenInPlace) {
    co_await _inPlace.connect(port, maxPressureBar);
    co_return;
  }
  co_await _client->command({.operation = PressureWorkerOperation::connect, .port = port, .maxPressureBar = maxPressureBar},
                            _client->setup().timeouts.connect);
  // Remembered only after the worker has connected, so that commandWithRecovery() goes back to a
  // port that did open.
  _lastPort = port;
  _lastMaxPressureBar = maxPressureBar;
}

QCoro::Task<> IsolatedSerialPressureValveController::setPressureKpa(double pressureKpa) {
  auto self = shared_from_this();
  if (_drivenInPlace) {
    co_await _inPlace.setPressureKpa(pressureKpa);
    co_return;
  }
  co_await commandWithRecovery({.operation = PressureWorkerOperation::setPressure, .pressureKpa = pressureKpa});
}

QCoro::Task<> IsolatedSerialPressureValveController::stop() {
  auto self = shared_from_this();
  if (_drivenInPlace) {
    co_await _inPlace.stop();
    co_return;
  }
  co_await commandWithRecovery({.operation = PressureWorkerOperation::stop});
}

// With the default time-outs the three commands are bounded by 6000 + 8000 + 6000 ms, 20 s in all.
// The request is sent as a copy the first time, as the second attempt needs it again.
QCoro::Task<> IsolatedSerialPressureValveController::commandWithRecovery(PressureWorkerRequest request) {
  auto self = shared_from_this();
  const auto timeout = _client->setup().timeouts.valveCommand;
  // C++ allows no co_await inside a catch block, so the text is kept here and the retry follows
  // after the block.
  std::string firstFailure;
  try {
    co_await _client->command(request, timeout);
    co_return;
  } catch (const ExternalPressureControlException& failure) {
    // Without a remembered connection there is nothing to go back to, and the first failure is the
    // caller's.
    if (!isTransientPressureFailure(failure.kind()) || !_lastPort || !_lastMaxPressureBar) throw;
    firstFailure = failure.what();
  }
  pressureLog().warning("[pressure-worker][valve] transient " + std::string(nameOf(request.operation)) +
                        " failure; reconnecting and retrying once: " + firstFailure);
  // A worker started after a time-out has no port open, so the connect must come before the second
  // send. A failure from here on reaches the caller.
  co_await _client->command(
      {.operation = PressureWorkerOperation::connect, .port = _lastPort, .maxPressureBar = _lastMaxPressureBar},
      _client->setup().timeouts.connect);
  co_await _client->command(request, timeout);
}

QCoro::Task<> IsolatedSerialPressureValveController::disconnect() {
  auto self = shared_from_this();
  if (_drivenInPlace) {
    co_await _inPlace.disconnect();
    _drivenInPlace = false;
    _lastPort.reset();
    _lastMaxPressureBar.reset();
    co_return;
  }
  std::exception_ptr failed;
  try {
    co_await _client->command({.operation = PressureWorkerOperation::disconnect}, _client->setup().timeouts.standard);
  } catch (...) {
    failed = std::current_exception();
  }
  // Forgotten even when the worker failed to disconnect; otherwise a later set or stop could
  // reopen the port through the recovery.
  _lastPort.reset();
  _lastMaxPressureBar.reset();
  if (failed) std::rethrow_exception(failed);
}

QCoro::Task<std::vector<std::string>> IsolatedSerialPressureValveController::listPorts() {
  auto self = shared_from_this();
  // The worker is asked even while a device is driven in place, and if its listing fails, the
  // whole call fails.
  auto ports = co_await _client->listPorts();
  for (auto& port : _inProcessPorts->listPorts()) ports.push_back(port);
  co_return sortedUnique(std::move(ports));
}

// The probe goes through the controller's own connect and disconnect, so it does not keep an
// earlier connection: connect again before the next set.
QCoro::Task<bool> IsolatedSerialPressureValveController::probePort(std::string port) {
  auto self = shared_from_this();
  bool answered = true;
  try {
    // A connect needs some range, but the neutral probe frames, step 0 and stop, are the same for
    // every range.
    co_await connect(port, 30.0);
    // In place, a port that opens already counts as answering. On a wire an open port says nothing
    // about a device, so the valve has to acknowledge too.
    if (!_drivenInPlace) {
      co_await _client->command({.operation = PressureWorkerOperation::probeValve}, _client->setup().timeouts.probe);
    }
  } catch (const std::exception& failure) {
    pressureLog().debug("[pressure-worker][valve] probe port=" + port + " failed: " + failure.what());
    answered = false;
  }
  // Runs after a failed connect or probe as well, since the port may be open by then. A failure
  // here is logged and leaves the result as it is.
  try {
    co_await disconnect();
  } catch (const std::exception& failure) {
    pressureLog().warning(std::string("[pressure-worker][valve] probe disconnect failed: ") + failure.what());
  }
  co_return answered;
}

// ---- manometer --------------------------------------------------------------------------------

IsolatedSerialPressureManometerController::IsolatedSerialPressureManometerController(
    std::shared_ptr<const InProcessSerialPorts> inProcessPorts, PressureWorkerSetup setup)
    : _inProcessPorts(std::move(inProcessPorts)),
      _client(PressureWorkerClient::create(PressureWorkerKind::manometer, std::move(setup))),
      _inPlace(_inProcessPorts) {}

IsolatedSerialPressureManometerController::IsolatedSerialPressureManometerController(
    SimulatedPressureHardwareRegistry& registry, SimulatedDevicesEnabled simulated, PressureWorkerSetup setup)
    : IsolatedSerialPressureManometerController(
          std::make_shared<SimulatedPressurePorts>(registry, SimulatedPressureDevice::manometer, std::move(simulated)),
          std::move(setup)) {}

// No port is remembered here: the manometer has no recovery, and a failed reading goes straight to
// the caller.
QCoro::Task<> IsolatedSerialPressureManometerController::connect(std::string port) {
  auto self = shared_from_this();
  _drivenInPlace = _inProcessPorts->serves(port);
  if (_drivenInPlace) {
    co_await _inPlace.connect(port);
    co_return;
  }
  co_await _client->command({.operation = PressureWorkerOperation::connect, .port = port},
                            _client->setup().timeouts.connect);
}

QCoro::Task<double> IsolatedSerialPressureManometerController::readPressureKpa() {
  auto self = shared_from_this();
  if (_drivenInPlace) co_return co_await _inPlace.readPressureKpa();
  auto answer = co_await _client->command({.operation = PressureWorkerOperation::readPressure},
                                          _client->setup().timeouts.standard);
  // An answer without a reading is a failure, not 0 kPa, which a caller would take for a
  // measurement.
  if (!answer.pressureKpa) throw ExternalPressureControlException(PressureFailureKind::badAnswer,
                                                                  PressureTextKey::manometerNoPressure);
  co_return *answer.pressureKpa;
}

QCoro::Task<> IsolatedSerialPressureManometerController::disconnect() {
  auto self = shared_from_this();
  if (_drivenInPlace) {
    co_await _inPlace.disconnect();
    // Until the next connect, calls go to the worker again.
    _drivenInPlace = false;
    co_return;
  }
  co_await _client->command({.operation = PressureWorkerOperation::disconnect}, _client->setup().timeouts.standard);
}

QCoro::Task<std::vector<std::string>> IsolatedSerialPressureManometerController::listPorts() {
  auto self = shared_from_this();
  auto ports = co_await _client->listPorts();
  for (auto& port : _inProcessPorts->listPorts()) ports.push_back(port);
  co_return sortedUnique(std::move(ports));
}

// Only a completed reading counts as an answer, in place as well as through the worker; the value
// itself is not used. As with the valve, an earlier connection is not kept.
QCoro::Task<bool> IsolatedSerialPressureManometerController::probePort(std::string port) {
  auto self = shared_from_this();
  bool answered = true;
  try {
    co_await connect(port);
    (void)co_await readPressureKpa();
  } catch (const std::exception& failure) {
    pressureLog().debug("[pressure-worker][manometer] probe port=" + port + " failed: " + failure.what());
    answered = false;
  }
  try {
    co_await disconnect();
  } catch (const std::exception& failure) {
    pressureLog().warning(std::string("[pressure-worker][manometer] probe disconnect failed: ") + failure.what());
  }
  co_return answered;
}

}  // namespace quantorium
