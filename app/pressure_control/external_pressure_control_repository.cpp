/*
 * Sets, reads and releases the pressure of a bench through a valve and a manometer on serial
 * ports, and keeps an account of what the bench may still hold. Sets run one behind another; with
 * a store, a level is on disk before it is sent, and the valve's answer settles the account. An
 * emergency release cancels queued sets, sends zero, stops regulation, disconnects and raises an
 * alarm if the account still shows pressure. A record left by an earlier run is released by the
 * same path.
 */
#include "pressure_control/external_pressure_control_repository.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "foundation/detached_task.h"
#include "foundation/formatting.h"
#include "foundation/worker.h"
#include "pressure_control/pressure_log.h"

namespace quantorium {

namespace {

using Phase = ExternalPressureControlPhase;

constexpr double kZeroLevelKpa = 1e-6;

std::string flag(bool value) { return value ? "true" : "false"; }

// A missing key and a value that is not a number both give nullopt, so a damaged optional field
// does not throw.
std::optional<double> numberIn(const nlohmann::ordered_json& stored, const char* key) {
  const auto found = stored.find(key);
  if (found == stored.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

// Reads back what benchRecord writes. The level and an integer time are required, and without them
// the whole record is refused; the other fields may be absent. A releaseFailedAtQuit that is not a
// boolean counts as false.
std::optional<BenchLeftUnderPressure> benchRecordOf(const nlohmann::ordered_json& stored) {
  if (!stored.is_object()) return std::nullopt;
  const auto kPa = stored.find("lastSetKpa");
  const auto at = stored.find("setAtMicros");
  if (kPa == stored.end() || !kPa->is_number() || at == stored.end() || !at->is_number_integer()) return std::nullopt;
  const auto quit = stored.find("releaseFailedAtQuit");
  BenchLeftUnderPressure left{.lastSetKpa = kPa->get<double>(),
                              .setAt = DateTime::utc(at->get<std::int64_t>()),
                              .confirmedKpa = numberIn(stored, "confirmedKpa"),
                              .unansweredKpa = numberIn(stored, "unansweredKpa"),
                              .releaseFailedAtQuit = quit != stored.end() && quit->is_boolean() && quit->get<bool>()};
  // A record of an earlier version names only the level sent last.
  if (!left.confirmedKpa && !left.unansweredKpa) left.confirmedKpa = left.lastSetKpa;
  return left;
}

// Used by the log lines only. With 20 confirmed and 30 unanswered, the text names 20 as last
// confirmed and then 30 as sent without an answer; with neither, it says "last confirmed nothing".
std::string setsText(std::optional<double> confirmed, std::optional<double> unanswered) {
  std::string text = "last confirmed " + (confirmed ? formatDouble(*confirmed) + " kPa" : std::string("nothing"));
  if (unanswered) text += ", then " + formatDouble(*unanswered) + " kPa sent without an answer";
  return text;
}

std::string joined(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + items[i];
  return text + "]";
}

}  // namespace

// The repository has to live in a shared_ptr: its coroutines call shared_from_this, and its
// callbacks and alarm tokens hold weak pointers to it.
std::shared_ptr<ExternalPressureControlRepository> ExternalPressureControlRepository::create(
    std::shared_ptr<PressureValveController> valve, std::shared_ptr<PressureManometerController> manometer,
    ExternalPressureControlAppConfig config, Clock& clock, Links links) {
  return std::shared_ptr<ExternalPressureControlRepository>(new ExternalPressureControlRepository(
      std::move(valve), std::move(manometer), std::move(config), clock, std::move(links)));
}

ExternalPressureControlRepository::ExternalPressureControlRepository(std::shared_ptr<PressureValveController> valve,
                                                                     std::shared_ptr<PressureManometerController> manometer,
                                                                     ExternalPressureControlAppConfig config, Clock& clock,
                                                                     Links links)
    : _valveController(std::move(valve)),
      _manometerController(std::move(manometer)),
      _config(std::move(config)),
      _clock(clock),
      _links(std::move(links)) {}

void ExternalPressureControlRepository::updateConfig(ExternalPressureControlAppConfig config) {
  // Compared before the new settings are moved in, since afterwards there is nothing left to
  // compare with. Only these four settings cost the connection; a change to anything else is taken
  // over while the devices stay connected.
  const bool changed = config.enabled != _config.enabled || config.valveSerialPort != _config.valveSerialPort ||
                       config.manometerSerialPort != _config.manometerSerialPort ||
                       !(config.valveMaxPressureBar == _config.valveMaxPressureBar);
  _config = std::move(config);
  pressureLog().debug("[pressure-control] config updated enabled=" + flag(_config.enabled) + " valvePort=" +
                      _config.valveSerialPort + " manometerPort=" + _config.manometerSerialPort +
                      " hardwareChanged=" + flag(changed));
  if (!changed) return;
  pressureLog().debug("[pressure-control] scheduling disconnect after config change");
  // The valve connected on the old settings is zeroed and stopped first: once the settings no
  // longer name it, no later release would reach it.
  runDetached(stopAndDisconnect());
}

// ---- connecting -------------------------------------------------------------------------------

QCoro::Task<> ExternalPressureControlRepository::ensureValveConnected() {
  // A coroutine's frame holds just the bare this pointer. The local shared_ptr keeps the
  // repository alive across every co_await, even if the caller lets go of it meanwhile; the other
  // coroutines here do the same.
  auto self = shared_from_this();
  if (!_config.isValveConfigured()) throw ExternalPressureControlException(PressureFailureKind::notConfigured,
                                                                           PressureTextKey::valveNotConfigured);
  if (_valveConnected) {
    pressureLog().debug("[pressure-control] valve already connected");
    co_return;
  }
  pressureLog().debug("[pressure-control] connecting valve port=" + _config.valveSerialPort);
  co_await _valveController->connect(_config.valveSerialPort, _config.valveMaxPressureBar);
  // Set only after connect has returned, so a failed attempt leaves the flag down and the next
  // call tries again. A new connection also clears _valveRegulationStopped, so a later zero is
  // really sent rather than skipped on the strength of an earlier stop.
  _valveConnected = true;
  _valveRegulationStopped = false;
  pressureLog().debug("[pressure-control] valve connected");
}

QCoro::Task<> ExternalPressureControlRepository::ensureManometerConnected(bool requireFullConfig) {
  auto self = shared_from_this();
  // The manometer alone is enough for a plain reading. With requireFullConfig the valve must be
  // configured too, and the error then speaks of both devices.
  const bool manometer = _config.enabled && _config.hasManometerSerialPort();
  if (requireFullConfig && !(_config.isValveConfigured() && manometer)) {
    throw ExternalPressureControlException(PressureFailureKind::notConfigured, PressureTextKey::devicesNotConfigured);
  }
  if (!requireFullConfig && !manometer) {
    throw ExternalPressureControlException(PressureFailureKind::notConfigured, PressureTextKey::manometerNotConfigured);
  }
  if (_manometerConnected) {
    pressureLog().debug("[pressure-control] manometer already connected");
    co_return;
  }
  pressureLog().debug("[pressure-control] connecting manometer port=" + _config.manometerSerialPort);
  co_await _manometerController->connect(_config.manometerSerialPort);
  _manometerConnected = true;
  pressureLog().debug("[pressure-control] manometer connected");
}

QCoro::Task<> ExternalPressureControlRepository::disconnectManometer() {
  auto self = shared_from_this();
  if (!_manometerConnected) co_return;
  pressureLog().debug("[pressure-control] disconnecting manometer");
  // The flag goes whatever the answer: a failed disconnect leaves no port open in the worker.
  _manometerConnected = false;
  co_await _manometerController->disconnect();
  pressureLog().debug("[pressure-control] manometer disconnected");
}

// ---- setting ----------------------------------------------------------------------------------

QCoro::Task<ExternalPressureControlSnapshot> ExternalPressureControlRepository::setPressureForLevelKpa(double pressureKpa) {
  auto self = shared_from_this();
  // Joins only the request queued last, and only for exactly the same level. With 10 running and
  // 20 queued, another 20 shares the queued one's result, while another 10 is queued as a third
  // request.
  if (_pendingSetPressure && _pendingSetPressureKpa == pressureKpa) {
    pressureLog().debug("[pressure-control] joining in-flight setPressure pressureKpa=" + formatDouble(pressureKpa));
    auto joined = _pendingSetPressure;
    co_return co_await joined->wait();
  }
  // The request queued before is handed over as the one to wait for, which makes the queue a
  // chain. The release generation is copied now, so a release that begins before this request's
  // turn shows up as a difference.
  auto request = SharedOutcome<ExternalPressureControlSnapshot>::start(
      queuedSet(_pendingSetPressure, pressureKpa, _releaseGeneration));
  _pendingSetPressure = request;
  _pendingSetPressureKpa = pressureKpa;
  std::weak_ptr<ExternalPressureControlRepository> weak = self;
  request->onDone([weak, raw = request.get()] {
    auto owner = weak.lock();
    // A newer request may have taken the slot meanwhile, so it is emptied only if it still holds
    // this one. The weak owner and the raw pointer keep neither the repository nor the request
    // alive through the callback.
    if (owner && owner->_pendingSetPressure.get() == raw) {
      owner->_pendingSetPressure.reset();
      owner->_pendingSetPressureKpa.reset();
    }
  });
  co_return co_await request->wait();
}

QCoro::Task<ExternalPressureControlSnapshot> ExternalPressureControlRepository::queuedSet(
    std::shared_ptr<SharedOutcome<ExternalPressureControlSnapshot>> before, double pressureKpa, int releaseGeneration) {
  auto self = shared_from_this();
  if (before) {
    try {
      (void)co_await before->wait();
    } catch (...) {
      // The earlier request's own caller sees its failure.
    }
  }
  // Checked after the wait, because a release may have begun during it. Example: a set queued at
  // generation 3 finds 4 and ends with an error snapshot, without touching the valve.
  if (releaseGeneration != _releaseGeneration || _pendingEmergencyRelease) {
    pressureLog().warning("[pressure-control] setPressure cancelled by emergency release pressureKpa=" +
                          formatDouble(pressureKpa));
    co_return ExternalPressureControlSnapshot{.phase = Phase::error,
                                              .message = PressureText::because(PressureTextKey::controlDisabledBecause, {}, PressureTextKey::setCancelledByRelease),
                                              .targetPressureKpa = pressureKpa};
  }
  co_return co_await executeSet(pressureKpa);
}

QCoro::Task<ExternalPressureControlSnapshot> ExternalPressureControlRepository::executeSet(double pressureKpa) {
  auto self = shared_from_this();
  const auto started = PressureStopwatch::now();
  pressureLog().debug("[pressure-control] setPressure started pressureKpa=" + formatDouble(pressureKpa));
  if (!_config.isValveConfigured()) {
    pressureLog().debug("[pressure-control] setPressure skipped: valve disabled");
    co_return ExternalPressureControlSnapshot{.phase = Phase::disabled, .message = PressureTextKey::controlDisabled};
  }
  // C++ does not allow co_await inside a catch block. The exception is therefore kept here and the
  // asynchronous clean-up runs after the handler; the same pattern returns throughout this code.
  std::exception_ptr failed;
  try {
    co_await ensureValveConnected();
    const bool zero = std::abs(pressureKpa) < kZeroLevelKpa;
    // Repeating a zero costs no commands while the connection is the one that was released. Both
    // flags are needed, and ensureValveConnected has just cleared the second if it had to connect
    // anew.
    if (zero && _pressureReleased && _valveRegulationStopped) {
      pressureLog().debug("[pressure-control] zero already released; commands skipped");
    } else {
      // Cleared before anything is sent: if the set fails halfway, stopAndDisconnect must not take
      // the bench as released.
      _pressureReleased = false;
      _valveRegulationStopped = false;
      // A zero does not go through setSent. The account keeps naming the old level until both zero
      // and stop have been answered, so a zero that fails leaves that level on record.
      if (!zero) co_await setSent(pressureKpa);
      co_await _valveController->setPressureKpa(pressureKpa);
      if (zero) {
        co_await stopValveRegulation();
        _pressureReleased = true;
        releaseAnswered();
      } else {
        setAnswered(pressureKpa);
      }
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    pressureLog().error("[pressure-control] setPressure failed after " + elapsedMsSince(started) + " ms: " + failureTextOf(failed));
    // Any failure, a cancelled or unsaved set included, ends with a release attempt and both
    // devices disconnected. The error snapshot is returned only if that succeeds; otherwise its
    // exception goes on to whoever waits for this request.
    co_await stopAndDisconnect();
    co_return ExternalPressureControlSnapshot{
        .phase = Phase::error,
        .message = PressureText::because(PressureTextKey::controlDisabledBecause, {}, pressureTextOf(failed)),
        .targetPressureKpa = pressureKpa};
  }
  pressureLog().debug("[pressure-control] setPressure completed in " + elapsedMsSince(started) + " ms");
  co_return ExternalPressureControlSnapshot{.phase = Phase::pressureSet,
                                            .message = PressureText(PressureTextKey::setTo, {formatFixed(pressureKpa, 2)}),
                                            .targetPressureKpa = pressureKpa};
}

// ---- reading ----------------------------------------------------------------------------------

QCoro::Task<ExternalPressureControlSnapshot> ExternalPressureControlRepository::readAppliedPressureKpa(double targetKpa) {
  // The reading that accompanies a set pressure: it needs both devices configured, and a failed
  // reading also releases the valve, since the pressure can no longer be watched.
  return readManometer(targetKpa, true, true);
}

QCoro::Task<ExternalPressureControlSnapshot> ExternalPressureControlRepository::readManometerPressureKpa(double targetKpa) {
  // A reading on its own: the valve need not be configured, and a failure disconnects the
  // manometer without touching the valve.
  return readManometer(targetKpa, false, false);
}

QCoro::Task<ExternalPressureControlSnapshot> ExternalPressureControlRepository::readManometer(double targetKpa,
                                                                                              bool requireFullConfig,
                                                                                              bool stopValveOnError) {
  auto self = shared_from_this();
  // Asked before the disconnect below, because a release contains a disconnect and both can be
  // pending at once; the snapshot then names the release as the reason. Waiting here also keeps
  // the reading from reconnecting a manometer that is about to be disconnected.
  if (auto release = _pendingEmergencyRelease) {
    pressureLog().debug("[pressure-control] readManometer skipped during emergency release");
    co_await release->wait();
    co_return ExternalPressureControlSnapshot{.phase = Phase::disabledForFlow,
                                              .message = PressureTextKey::readingStoppedForRelease,
                                              .targetPressureKpa = targetKpa};
  }
  if (auto disconnecting = _pendingDisconnect) {
    pressureLog().debug("[pressure-control] readManometer skipped during disconnect");
    try {
      co_await disconnecting->wait();
    } catch (...) {
      // The disconnect's caller sees its failure.
    }
    co_return ExternalPressureControlSnapshot{.phase = Phase::disabledForFlow,
                                              .message = PressureTextKey::readingSkippedWhileDisconnecting,
                                              .targetPressureKpa = targetKpa};
  }
  const auto started = PressureStopwatch::now();
  pressureLog().debug("[pressure-control] readManometer started targetKpa=" + formatDouble(targetKpa) +
                      " requireFullConfig=" + flag(requireFullConfig) + " stopValveOnError=" + flag(stopValveOnError));
  if (!(requireFullConfig ? isEnabledAndConfigured() : isManometerEnabledAndConfigured())) {
    pressureLog().debug("[pressure-control] readManometer skipped: disabled");
    co_return ExternalPressureControlSnapshot{
        .phase = Phase::disabled, .message = PressureTextKey::controlDisabled, .targetPressureKpa = targetKpa};
  }
  std::exception_ptr failed;
  double reading = 0;
  try {
    co_await ensureManometerConnected(requireFullConfig);
    reading = co_await _manometerController->readPressureKpa();
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    pressureLog().error("[pressure-control] readManometer failed after " + elapsedMsSince(started) + " ms: " +
                        failureTextOf(failed));
    // The failure path follows the kind of reading: one tied to a set pressure zeroes and stops
    // the valve, the other drops just the manometer so that the next reading connects it afresh.
    if (stopValveOnError) {
      co_await stopAndDisconnect();
    } else {
      co_await disconnectManometer();
    }
    co_return ExternalPressureControlSnapshot{
        .phase = Phase::error,
        .message = PressureText::because(stopValveOnError ? PressureTextKey::controlDisabledBecause : PressureTextKey::manometerReadFailed, {},
                                         pressureTextOf(failed)),
        .targetPressureKpa = targetKpa};
  }
  // Kept for the alarm, which shows the last successful reading. A failed reading leaves the
  // earlier value in place, so it can be older than the pressure the alarm is about.
  _lastManometerKpa = reading;
  pressureLog().debug("[pressure-control] readManometer completed pressureKpa=" + formatDouble(reading) + " in " +
                      elapsedMsSince(started) + " ms");
  co_return ExternalPressureControlSnapshot{.phase = Phase::readingManometer,
                                            .message = PressureText(PressureTextKey::manometerMeasured, {formatFixed(reading, 2)}),
                                            .targetPressureKpa = targetKpa,
                                            .measuredPressureKpa = reading,
                                            .measuredAt = DateTime::fromSystemTime(_clock.now(), false)};
}

// ---- releasing --------------------------------------------------------------------------------

QCoro::Task<ExternalPressureControlRepository::ZeroAnswer> ExternalPressureControlRepository::setValvePressureToZero() {
  auto self = shared_from_this();
  pressureLog().debug("[pressure-control] setValvePressureToZero started");
  // Neither flag may stay up while the command is under way, or a release asked for in the
  // meantime could be skipped as already done.
  _pressureReleased = false;
  _valveRegulationStopped = false;
  std::exception_ptr failed;
  try {
    co_await _valveController->setPressureKpa(0);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    pressureLog().warning("[pressure-control] setValvePressureToZero failed: " + failureTextOf(failed));
    // The failure is returned, not thrown, so that callers can still send the stop command before
    // they report it.
    co_return ZeroAnswer{failed};
  }
  pressureLog().debug("[pressure-control] setValvePressureToZero completed");
  co_return ZeroAnswer{};
}

QCoro::Task<> ExternalPressureControlRepository::stopValveRegulation() {
  auto self = shared_from_this();
  pressureLog().debug("[pressure-control] stopValveRegulation started");
  co_await _valveController->stop();
  // Reached only when the valve has answered the stop; a throw above leaves the flag down and the
  // release unfinished.
  _valveRegulationStopped = true;
  pressureLog().debug("[pressure-control] stopValveRegulation completed");
}

// The release used after a failed set, a failed applied reading or a change of hardware settings.
// It throws if the release or the disconnect failed. It raises no alarm of its own but counts as a
// release begun, so a later check can find the alarm due.
QCoro::Task<> ExternalPressureControlRepository::stopAndDisconnect() {
  auto self = shared_from_this();
  const auto started = PressureStopwatch::now();
  pressureLog().debug("[pressure-control] stopAndDisconnect started");
  std::exception_ptr failed;
  // A failed set leaves the valve disconnected with the bench perhaps under pressure: it is
  // connected again for the release rather than taken as released.
  if (_mayHoldKpa || (_valveConnected && !(_pressureReleased && _valveRegulationStopped))) {
    ++_releaseStarts;
    try {
      // A valve still connected is released on the settings it was connected with.
      if (!_valveConnected) co_await ensureValveConnected();
      // Stop is sent even if the zero failed, as the second chance to end regulation. The zero's
      // failure is thrown only afterwards, so the account is not cleared unless both commands were
      // answered.
      const auto zeroFailed = co_await setValvePressureToZero();
      co_await stopValveRegulation();
      if (zeroFailed.failure) std::rethrow_exception(zeroFailed.failure);
      _pressureReleased = true;
      releaseAnswered();
    } catch (...) {
      failed = std::current_exception();
    }
  }
  try {
    // The disconnect follows whether or not the release worked. If both fail, the release's error
    // is the one reported, being the first.
    co_await disconnect();
  } catch (...) {
    if (!failed) failed = std::current_exception();
  }
  pressureLog().debug("[pressure-control] stopAndDisconnect completed in " + elapsedMsSince(started) + " ms");
  if (failed) std::rethrow_exception(failed);
}

QCoro::Task<> ExternalPressureControlRepository::disconnect() {
  auto self = shared_from_this();
  // Callers that arrive while a disconnect runs share its outcome, failure included, so the
  // devices are not asked to disconnect twice.
  if (auto pending = _pendingDisconnect) {
    pressureLog().debug("[pressure-control] joining in-flight disconnect");
    co_await pending->wait();
    co_return;
  }
  auto running = SharedOutcome<void>::start(executeDisconnect());
  _pendingDisconnect = running;
  std::weak_ptr<ExternalPressureControlRepository> weak = self;
  running->onDone([weak, raw = running.get()] {
    auto owner = weak.lock();
    if (owner && owner->_pendingDisconnect.get() == raw) owner->_pendingDisconnect.reset();
  });
  co_await running->wait();
}

QCoro::Task<> ExternalPressureControlRepository::executeDisconnect() {
  auto self = shared_from_this();
  pressureLog().debug("[pressure-control] disconnect started valveConnected=" + flag(_valveConnected) +
                      " manometerConnected=" + flag(_manometerConnected));
  // Both devices are disconnected even if the first one fails; the first failure is thrown at the
  // end.
  std::exception_ptr failed;
  if (_valveConnected) {
    // Cleared whatever the answer: the worker closes its port on every failure.
    _valveConnected = false;
    try {
      co_await _valveController->disconnect();
    } catch (...) {
      failed = std::current_exception();
    }
  }
  try {
    co_await disconnectManometer();
  } catch (...) {
    if (!failed) failed = std::current_exception();
  }
  pressureLog().debug("[pressure-control] disconnect completed");
  if (failed) std::rethrow_exception(failed);
}

// Gets the bench to zero by one of three ways: joining a release already running, just
// disconnecting when there is nothing to release, or starting a new one. Device failures in the
// release itself are logged and lead to the alarm, not to an exception.
QCoro::Task<> ExternalPressureControlRepository::emergencyRelease(std::string reason) {
  auto self = shared_from_this();
  ++_releaseGeneration;  // whatever path is taken, no set request queued before this one runs
  if (auto pending = _pendingEmergencyRelease) {
    pressureLog().debug("[pressure-control] joining emergency release reason=" + reason);
    // A way out of its own: acknowledged meanwhile, the alarm does not cover it.
    ++_releaseStarts;
    co_await pending->wait();
    co_return;
  }
  // The commands are skipped only if both were answered and the account is empty. Pressure on
  // record, for example from an earlier run, is enough to send them again.
  if (_pressureReleased && _valveRegulationStopped && !_mayHoldKpa) {
    pressureLog().debug(
        "[pressure-control] emergency release commands skipped; pressure is already released and valve regulation is "
        "stopped reason=" +
        reason);
    co_await disconnect();
    co_return;
  }
  auto running = SharedOutcome<void>::start(executeEmergencyRelease(reason));
  _pendingEmergencyRelease = running;
  std::weak_ptr<ExternalPressureControlRepository> weak = self;
  running->onDone([weak, raw = running.get()] {
    auto owner = weak.lock();
    if (owner && owner->_pendingEmergencyRelease.get() == raw) owner->_pendingEmergencyRelease.reset();
  });
  co_await running->wait();
}

QCoro::Task<> ExternalPressureControlRepository::executeEmergencyRelease(std::string reason) {
  auto self = shared_from_this();
  pressureLog().warning("[pressure-control] emergency release started reason=" + reason);
  // Counted before the valve is even looked at: with pressure on record and no valve configured,
  // the release still counts and the alarm comes due.
  ++_releaseStarts;
  if (isValveEnabledAndConfigured()) {
    std::exception_ptr failed;
    try {
      // The valve may have been disconnected by an earlier failure, so it is connected again here;
      // zero, stop and the late rethrow follow the same order as in stopAndDisconnect.
      co_await ensureValveConnected();
      const auto zeroFailed = co_await setValvePressureToZero();
      co_await stopValveRegulation();
      if (zeroFailed.failure) std::rethrow_exception(zeroFailed.failure);
      _pressureReleased = true;
      releaseAnswered();
    } catch (...) {
      failed = std::current_exception();
    }
    if (failed) pressureLog().error("[pressure-control] emergency valve release failed: " + failureTextOf(failed));
  }
  std::exception_ptr disconnectFailed;
  try {
    co_await disconnect();
  } catch (...) {
    disconnectFailed = std::current_exception();
  }
  if (disconnectFailed) pressureLog().error("[pressure-control] emergency disconnect failed: " + failureTextOf(disconnectFailed));
  // Has to come last: a successful release has emptied the account by now, which is what keeps the
  // alarm silent.
  raiseAlarmIfDue(reason);
  pressureLog().warning("[pressure-control] emergency release completed reason=" + reason);
}

QCoro::Task<> ExternalPressureControlRepository::releaseForSensorReplacement() {
  auto self = shared_from_this();
  if (!isValveEnabledAndConfigured()) co_return;
  // Waits for a running set, then a release, then a disconnect, so that the stop below does not
  // fall between their commands. The order follows the way one leads to the next: a failing set
  // can itself start a disconnect.
  if (auto pending = _pendingSetPressure) (void)co_await pending->wait();
  if (auto pending = _pendingEmergencyRelease) co_await pending->wait();
  if (auto pending = _pendingDisconnect) co_await pending->wait();
  std::exception_ptr failed;
  ++_releaseStarts;
  try {
    co_await ensureValveConnected();
    // This path sends the stop command alone, without a zero before it, and treats its answer as
    // the release.
    co_await stopValveRegulation();
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    // The account stays as it was, so whatever level it names is still known after the error
    // reaches the caller.
    co_await disconnect();
    std::rethrow_exception(failed);
  }
  _pressureReleased = true;
  releaseAnswered();
  co_await disconnect();
}

// ---- the bench's account ----------------------------------------------------------------------

nlohmann::ordered_json ExternalPressureControlRepository::benchRecord(std::optional<double> sending) const {
  // A level about to go out: the valve may hold it from the moment it is sent.
  const auto mayHold = sending ? (_answeredKpa ? std::max(*_answeredKpa, *sending) : *sending) : _mayHoldKpa.value_or(0);
  // With 20 kPa confirmed and 10 about to go out, lastSetKpa is 20, because the valve may not have
  // followed yet; with 30 about to go out it is 30. Without a level to send, the account is
  // written as it stands.
  nlohmann::ordered_json record{{"lastSetKpa", mayHold}, {"setAtMicros", _lastSentAt.microsecondsSinceEpoch()}};
  if (_answeredKpa) record["confirmedKpa"] = *_answeredKpa;
  if (const auto unanswered = sending ? sending : _unansweredKpa) record["unansweredKpa"] = *unanswered;
  if (_releaseFailedAtQuit) record["releaseFailedAtQuit"] = true;
  return record;
}

// Gets the level on record before executeSet sends it, and throws if it must not be sent. Without
// a store there is nothing to wait for and only the account in memory changes.
QCoro::Task<> ExternalPressureControlRepository::setSent(double pressureKpa) {
  auto self = shared_from_this();
  const auto sentAt = DateTime::fromSystemTime(_clock.now(), true);
  if (auto store = _links.store) {
    // The record names the level before it goes out; the account takes it only once it is sent,
    // so that an alarm raised meanwhile names what the valve was given, nothing more.
    const auto sentAtBefore = std::exchange(_lastSentAt, sentAt);
    // benchRecord takes its time from _lastSentAt, which is why the new time is swapped in for
    // this one call and put back straight after.
    store->write(kBenchUnderPressureKey, benchRecord(pressureKpa));
    _lastSentAt = sentAtBefore;
    // Raised before the wait, so that a release finishing meanwhile removes the record in
    // releaseAnswered.
    _recordKept = true;
    const int generation = _releaseGeneration;
    // A program killed once the valve took the pressure must find the record at its next start:
    // no pressure goes out before it is on disk.
    const auto within = _links.recordWithin.value_or(kBenchRecordWithin);
    // Waiting for the disk happens in a worker, so the calling thread stays free. The job works on
    // the store and the time limit alone and does not touch the repository.
    auto failure = co_await runInWorker("bench record", [store, within](const CancellationToken&) {
      return store->waitUntilStored(kBenchUnderPressureKey, within);
    });
    // An emergency release that began meanwhile may have sent its zero already: this set must not follow it.
    const bool overtaken = generation != _releaseGeneration || _pendingEmergencyRelease;
    // Two reasons not to send: the record did not reach the disk, or a release overtook this set.
    // The generation also catches a release that has already finished, when nothing is pending any
    // more.
    if (failure || overtaken) {
      if (failure) {
        pressureLog().error("[pressure-control] the bench's record was not saved; " + formatDouble(pressureKpa) +
                            " kPa is not sent: " + *failure);
      } else {
        pressureLog().warning("[pressure-control] setPressure cancelled by emergency release pressureKpa=" +
                              formatDouble(pressureKpa));
      }
      // Nothing was sent: the record goes back to the account as it stands now (a release that
      // ran meanwhile may have changed it).
      _recordKept = _mayHoldKpa.has_value();
      // Example: 20 kPa was confirmed and 30 could not be saved, so the record is written back as
      // 20. If a release emptied the account meanwhile, the record is removed, or the next start
      // would report pressure that was never sent.
      if (_recordKept) {
        store->write(kBenchUnderPressureKey, benchRecord());
      } else {
        store->remove(kBenchUnderPressureKey);
      }
      // An unsaved record takes precedence over the cancellation when both apply. executeSet
      // catches either exception and turns it into an error snapshot once its clean-up has
      // succeeded.
      if (!failure) throw ExternalPressureControlException(PressureFailureKind::cancelled, PressureTextKey::setCancelledByRelease);
      throw ExternalPressureControlException(PressureFailureKind::recordNotSaved,
                                             PressureText::because(PressureTextKey::benchRecordNotSaved,
                                                                   {formatFixed(pressureKpa, 2)}, PressureText(*failure)));
    }
  }
  // Until the valve answers, the higher of the confirmed and the new level is assumed. Going from
  // 20 down to 10 keeps 20 here; setAnswered then lowers it to 10.
  _mayHoldKpa = _answeredKpa ? std::max(*_answeredKpa, pressureKpa) : pressureKpa;
  _unansweredKpa = pressureKpa;
  _lastSentAt = sentAt;
}

// The valve's answer ends the doubt: the confirmed level is now also the most the bench may hold,
// and nothing is left unanswered.
void ExternalPressureControlRepository::setAnswered(double pressureKpa) {
  _answeredKpa = pressureKpa;
  _mayHoldKpa = pressureKpa;
  _unansweredKpa.reset();
  // Queued only: should the program end before it is written, the record names this level as sent without an answer.
  if (_links.store && _recordKept) _links.store->write(kBenchUnderPressureKey, benchRecord());
}

// Called only after the valve has answered the commands of a release. It empties the account,
// which silences alarmDue and makes pressureLeft return nothing, and removes the stored record so
// that the next start finds none.
void ExternalPressureControlRepository::releaseAnswered() {
  _mayHoldKpa.reset();
  _answeredKpa.reset();
  _unansweredKpa.reset();
  _releaseFailedAtQuit = false;
  if (_links.store && _recordKept) _links.store->remove(kBenchUnderPressureKey);
  _recordKept = false;
}

// Nothing is returned when the account is empty, whatever the manometer last showed: a reading
// alone does not count as pressure left behind.
std::optional<PressureAlarm> ExternalPressureControlRepository::pressureLeft() const {
  if (!_mayHoldKpa) return std::nullopt;
  return PressureAlarm{.lastSetKpa = _mayHoldKpa,
                       .manometerKpa = _lastManometerKpa,
                       .confirmedKpa = _answeredKpa,
                       .unansweredKpa = _unansweredKpa};
}

bool ExternalPressureControlRepository::alarmDue() const {
  // An alarm needs pressure on the account, no alarm on screen, and a release begun since the last
  // acknowledgement. Example: releases 1 and 2 were acknowledged, so _toldThrough is 2 and only a
  // third one makes the alarm due again.
  return _mayHoldKpa && _alarmsOnScreen == 0 && _releaseStarts > _toldThrough;
}

void ExternalPressureControlRepository::alarmOnScreen() { ++_alarmsOnScreen; }

// No alarm is raised while the returned token lives. Letting go of it raises nothing either, so
// the holder has to tell the user about pressure left behind. The token may outlive the
// repository, as it holds only a weak pointer.
std::shared_ptr<const void> ExternalPressureControlRepository::quietAlarms() {
  struct Quiet {
    std::weak_ptr<ExternalPressureControlRepository> owner;
    ~Quiet() {
      if (const auto repository = owner.lock()) --repository->_quietReleases;
    }
  };
  auto quiet = std::make_shared<Quiet>();
  quiet->owner = weak_from_this();
  ++_quietReleases;
  return quiet;
}

void ExternalPressureControlRepository::alarmAcknowledged() {
  // Several alarms can be on screen at once, and only the last acknowledgement moves _toldThrough.
  // An acknowledgement without an alarm does not take the count below zero.
  if (_alarmsOnScreen > 0) --_alarmsOnScreen;
  // Every release begun so far, a running one too, was covered by what the user acknowledged.
  if (_alarmsOnScreen == 0) _toldThrough = _releaseStarts;
}

// Postpones alarms while the returned token lives. Unlike quietAlarms, its end checks again and
// raises an alarm that came due meanwhile, with the given text as the occasion.
std::shared_ptr<const void> ExternalPressureControlRepository::holdAlarms(std::string after) {
  struct Hold {
    std::weak_ptr<ExternalPressureControlRepository> owner;
    std::string after;
    ~Hold() {
      const auto repository = owner.lock();
      if (!repository) return;
      // The count goes down first, because raiseAlarmIfDue refuses while any hold is left. With
      // two tokens alive, the first to go therefore raises nothing and the second one decides.
      --repository->_alarmHolds;
      repository->raiseAlarmIfDue(after);
    }
  };
  auto hold = std::make_shared<Hold>();
  hold->owner = weak_from_this();
  hold->after = std::move(after);
  ++_alarmHolds;
  return hold;
}

void ExternalPressureControlRepository::noteReleaseFailedAtQuit() {
  // With an empty account there is no failed release to note, and writing a record would make the
  // next start report pressure that is not there.
  if (!_mayHoldKpa) return;
  _releaseFailedAtQuit = true;
  if (_links.store) {
    // Written even if no record was kept so far, so that the next start learns of the pressure.
    // The write is only handed to the store here; this call does not wait for the disk.
    _links.store->write(kBenchUnderPressureKey, benchRecord());
    _recordKept = true;
  }
}

void ExternalPressureControlRepository::raiseAlarmIfDue(const std::string& after) {
  // Past this line the account holds a level, so pressureLeft has a value and may be dereferenced
  // below.
  if (!alarmDue() || _alarmHolds > 0 || _quietReleases > 0) return;
  const auto left = pressureLeft();
  pressureLog().error("[pressure-control] pressure not released after " + after + "; " +
                      setsText(left->confirmedKpa, left->unansweredKpa) + ", manometer " +
                      (left->manometerKpa ? formatDouble(*left->manometerKpa) + " kPa" : std::string("not read")));
  // Raising does not mark the alarm as shown. Until alarmOnScreen is called, a further check can
  // raise it again.
  if (_links.alarm) _links.alarm(*left);
}

// Meant for the start of the program: takes the stored record into the account, runs an emergency
// release and returns what was found. Nothing is returned when there is no store, no record or an
// unreadable one.
QCoro::Task<std::optional<BenchLeftUnderPressure>> ExternalPressureControlRepository::releaseWhatAnEarlierRunLeft() {
  auto self = shared_from_this();
  if (!_links.store) co_return std::nullopt;
  const auto stored = _links.store->read(kBenchUnderPressureKey);
  if (!stored) co_return std::nullopt;
  auto left = benchRecordOf(*stored);
  if (!left) {
    pressureLog().warning("[pressure-control] the bench's record cannot be read; removed");
    // Removed so that the same unreadable record is not met again at every start.
    _links.store->remove(kBenchUnderPressureKey);
    co_return std::nullopt;
  }
  pressureLog().warning("[pressure-control] the bench was left under pressure: " +
                        setsText(left->confirmedKpa, left->unansweredKpa) + " at " + left->setAt.toIso8601String() +
                        (left->releaseFailedAtQuit ? "; the release at the end of that run failed" : ""));
  // The record is merged, not copied over: the higher level wins, and confirmed or unanswered
  // levels already known in this run stay. With 20 on the account and 30 in the record, 30 is
  // assumed.
  if (!_mayHoldKpa || *_mayHoldKpa < left->lastSetKpa) _mayHoldKpa = left->lastSetKpa;
  if (!_answeredKpa) _answeredKpa = left->confirmedKpa;
  if (!_unansweredKpa) _unansweredKpa = left->unansweredKpa;
  _lastSentAt = left->setAt;
  _recordKept = true;
  // With these two flags down and a level on the account, emergencyRelease cannot take its
  // shortcut and really addresses the valve.
  _pressureReleased = false;
  _valveRegulationStopped = false;
  // The caller tells the user, released or not.
  {
    // The extra scope ends the silence as soon as the release is over, before the result is
    // returned.
    const auto quiet = quietAlarms();
    co_await emergencyRelease("bench left under pressure by an earlier run");
  }
  // The account is empty only if the valve answered the release. It is not when the commands
  // failed or no valve is configured, and the caller then gets released as false.
  left->released = !_mayHoldKpa;
  co_return left;
}

// ---- ports ------------------------------------------------------------------------------------

QCoro::Task<std::vector<std::string>> ExternalPressureControlRepository::listPorts() {
  auto self = shared_from_this();
  pressureLog().debug("[pressure-control] listPorts started");
  auto ports = co_await _valveController->listPorts();
  auto manometerPorts = co_await _manometerController->listPorts();
  ports.insert(ports.end(), manometerPorts.begin(), manometerPorts.end());
  std::sort(ports.begin(), ports.end());  // by character codes: COM10 before COM2
  // std::unique drops only neighbouring duplicates, so it needs the sort before it. A port named
  // by both controllers is thus listed, and later probed, once.
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  pressureLog().debug("[pressure-control] listPorts completed ports=" + joined(ports));
  co_return ports;
}

QCoro::Task<ExternalPressureDetectedPorts> ExternalPressureControlRepository::autoDetectPorts() {
  auto self = shared_from_this();
  pressureLog().debug("[pressure-control] autoDetectPorts started");
  // Both devices are disconnected before probing, so that the probes do not meet a port this
  // repository still has open.
  co_await disconnect();
  pressureLog().debug("[pressure-control] forcing serial port refresh before probe");
  const auto ports = co_await listPorts();
  ExternalPressureDetectedPorts found{.availablePorts = ports};
  // Probing is an optional ability of a controller. One without it leaves its port empty in the
  // result, which is not an error.
  if (auto* probe = dynamic_cast<PressurePortProbe*>(_manometerController.get())) {
    for (const auto& port : ports) {
      pressureLog().debug("[pressure-control] probing manometer port=" + port);
      if (co_await probe->probePort(port)) {
        pressureLog().debug("[pressure-control] manometer detected port=" + port);
        found.manometerPort = port;
        break;
      }
    }
  }
  if (auto* probe = dynamic_cast<PressurePortProbe*>(_valveController.get())) {
    for (const auto& port : ports) {
      // The port where the manometer answered is not offered to the valve. If none was found the
      // optional is empty, equals no port, and every port is tried.
      if (port == found.manometerPort) continue;
      pressureLog().debug("[pressure-control] probing valve port=" + port);
      if (co_await probe->probePort(port)) {
        pressureLog().debug("[pressure-control] valve detected port=" + port);
        found.valvePort = port;
        break;
      }
    }
  }
  pressureLog().debug("[pressure-control] autoDetectPorts completed manometer=" + found.manometerPort.value_or("null") +
                      " valve=" + found.valvePort.value_or("null"));
  co_return found;
}

std::optional<Stream<PressureDeviceStatus>> ExternalPressureControlRepository::valveStatusEvents() const {
  // Status events are optional in the same way: nullopt means that this controller reports none,
  // which differs from a stream that stays silent.
  if (auto* source = dynamic_cast<const PressureDeviceStatusSource*>(_valveController.get())) return source->statusEvents();
  return std::nullopt;
}

std::optional<Stream<PressureDeviceStatus>> ExternalPressureControlRepository::manometerStatusEvents() const {
  if (auto* source = dynamic_cast<const PressureDeviceStatusSource*>(_manometerController.get())) {
    return source->statusEvents();
  }
  return std::nullopt;
}

}  // namespace quantorium
