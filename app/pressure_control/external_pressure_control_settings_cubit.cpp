/*
 * Holds the state of the pressure control settings and turns user actions into repository calls
 * and state changes. An edit goes through updateConfig, which publishes the new section, hands it
 * to the repository and starts a pause after which the section is written to disk. Actions that
 * need the devices wait their turn in a queue, and a periodic manometer poll shares the hardware
 * with them through two flags: a poll does not start while an action runs, and an action first
 * waits for a poll under way. Failures of these actions end as a message in the state. close()
 * ends the polling and the subscriptions and writes an edit still waiting, but it does not release
 * the valve, so that has to be done before it.
 */
#include "pressure_control/external_pressure_control_settings_cubit.h"

#include <algorithm>

#include "foundation/async.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"
#include "foundation/worker.h"
#include "pressure_control/pressure_log.h"

namespace quantorium {

namespace {

// Strips spaces, tabs and line ends from both ends: "  COM3\r\n" has first = 2 and last = 5, so
// four characters remain, "COM3". Text of nothing else gives an empty port; without that early
// return substr would throw on npos.
std::string trimmedPort(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// A reading counts as data only with a measured value in it. A snapshot in the reading phase
// without a value, or one in the disabled phase, shows as no data, not as a fault of the
// manometer.
ManometerDisplayStatus displayStatusOf(const ExternalPressureControlSnapshot& snapshot) {
  if (snapshot.phase == ExternalPressureControlPhase::readingManometer && snapshot.measuredPressureKpa) {
    return ManometerDisplayStatus::hasData;
  }
  if (snapshot.phase == ExternalPressureControlPhase::error) return ManometerDisplayStatus::notResponding;
  return ManometerDisplayStatus::noData;
}

}  // namespace

// Clears are applied before values, so one change can drop the old readings and bring new ones. An
// empty optional in the change means "leave as it is" and cannot erase a field; that takes one of
// the clear flags.
ExternalPressureControlSettingsState ExternalPressureControlSettingsState::copyWith(
    const ExternalPressureControlSettingsChange& c) const {
  auto next = *this;
  if (c.availablePorts) next.availablePorts = *c.availablePorts;
  if (c.config) next.config = *c.config;
  if (c.isBusy) next.isBusy = *c.isBusy;
  if (c.clearPressureReadings) {
    next.lastSetpointKpa.reset();
    next.lastManometerPressureKpa.reset();
    next.manometerMeasuredAt.reset();
  }
  if (c.clearManometerPressure) {
    next.lastManometerPressureKpa.reset();
    next.manometerMeasuredAt.reset();
  }
  // Comes before the explicit status for the same reason: a failed poll sends
  // clearManometerPressure together with notResponding, the status drops to noData here and ends
  // as notResponding on the next line.
  if (c.clearPressureReadings || c.clearManometerPressure) next.manometerStatus = ManometerDisplayStatus::noData;
  if (c.manometerStatus) next.manometerStatus = *c.manometerStatus;
  if (c.lastSetpointKpa) next.lastSetpointKpa = c.lastSetpointKpa;
  if (c.lastManometerPressureKpa) next.lastManometerPressureKpa = c.lastManometerPressureKpa;
  if (c.manometerMeasuredAt) next.manometerMeasuredAt = c.manometerMeasuredAt;
  if (c.valveDeviceStatus) next.valveDeviceStatus = c.valveDeviceStatus;
  if (c.manometerDeviceStatus) next.manometerDeviceStatus = c.manometerDeviceStatus;
  // The message works the other way round from the readings: with clearMessage set, a message in
  // the same change is ignored. Whoever wants to replace a message sends it without the flag.
  if (c.clearMessage) {
    next.message.reset();
  } else if (c.message) {
    next.message = c.message;
  }
  return next;
}

// A read-back error hides the set's message. Otherwise both messages are joined when both exist,
// or the one that exists is used; the answer is empty when neither step had anything to say.
std::optional<PressureText> testPressureMessage(const std::optional<ExternalPressureControlSnapshot>& readBack,
                                                const ExternalPressureControlSnapshot& set) {
  if (!readBack) return set.message;
  if (readBack->phase == ExternalPressureControlPhase::error) return readBack->message;
  if (set.message && readBack->message) return PressureText::naming(PressureTextKey::twoMessages, {*set.message, *readBack->message});
  return set.message ? set.message : readBack->message;
}

// The manometer's port is the first argument of the text and the valve's the second. With the
// manometer on COM4 and no valve found, the arguments are "COM4" and the not-found text.
PressureText autoDetectionMessage(const ExternalPressureDetectedPorts& ports) {
  const auto found = [](const std::optional<std::string>& port) {
    return port ? PressureText(*port) : PressureText(PressureTextKey::portNotFound);
  };
  return PressureText::naming(PressureTextKey::autoDetectionCompleted, {found(ports.manometerPort), found(ports.valvePort)});
}

// The methods call shared_from_this and weak_from_this, which work only on an object owned by a
// shared_ptr.
std::shared_ptr<ExternalPressureControlSettingsCubit> ExternalPressureControlSettingsCubit::create(
    ExternalPressureControlAppConfig section, std::shared_ptr<ExternalPressureControlRepository> repository,
    Clock& clock, Persist persist) {
  return std::shared_ptr<ExternalPressureControlSettingsCubit>(new ExternalPressureControlSettingsCubit(
      std::move(section), std::move(repository), clock, std::move(persist)));
}

// The listeners hold a bare this, because weak_from_this is still empty inside a constructor. That
// is sound only as long as close() cancels both subscriptions before the object goes. Either
// stream may be absent, and then its device status is not followed.
ExternalPressureControlSettingsCubit::ExternalPressureControlSettingsCubit(
    ExternalPressureControlAppConfig section, std::shared_ptr<ExternalPressureControlRepository> repository,
    Clock& clock, Persist persist)
    : Cubit(ExternalPressureControlSettingsState{.config = std::move(section)}),
      _repository(std::move(repository)),
      _clock(clock),
      _persist(std::move(persist)),
      _manualActions(clock) {
  if (auto valve = _repository->valveStatusEvents()) {
    _valveStatusSubscription = valve->listen([this](const PressureDeviceStatus& status) { onValveStatus(status); });
  }
  if (auto manometer = _repository->manometerStatusEvents()) {
    _manometerStatusSubscription =
        manometer->listen([this](const PressureDeviceStatus& status) { onManometerStatus(status); });
  }
}

// Cancels the listeners that hold this. close() must therefore do without shared_from_this, which
// throws once the last owner is gone.
ExternalPressureControlSettingsCubit::~ExternalPressureControlSettingsCubit() { close(); }

ExternalPressureControlSettingsCubit::Persist ExternalPressureControlSettingsCubit::configurationFileWriter(
    std::shared_ptr<AppConfigHolder> config, std::filesystem::path path) {
  // One write at a time, in the order they were asked for; shared by every call of the writer.
  auto writes = std::make_shared<AsyncQueue>();
  return [config = std::move(config), path = std::move(path),
          writes](ExternalPressureControlAppConfig section) -> QCoro::Task<Result<std::string>> {
    // Captures live in the closure, not in the coroutine's frame. The locals copied here keep the
    // queue, the holder and the path alive if the writer is destroyed while a write is under way,
    // as may happen after close().
    auto queue = writes;
    auto job = [config, path, section]() -> QCoro::Task<Result<std::string>> {
      // Read when the job's turn comes, not when the write was asked for, so it already contains
      // what the write before it put into the holder.
      const auto base = config->current().value_or(AppConfig::appConfigDefaults());
      const auto updated = base.withExternalPressureControl(section);
      // The worker writes the custom sets and saved storage section held as it starts.
      auto written = co_await runInWorker("pressure control config",
                                          [updated, path, extras = config->fileExtras()](const CancellationToken&) {
                                            return writeAppConfigToFilePath(updated, path, extras);
                                          });
      // The holder takes the section only after the file has it; a failed write leaves the
      // program's current configuration as it was.
      if (written.isSuccess()) {
        // Whatever else changed meanwhile stays; only this section is replaced.
        const auto now = config->current().value_or(AppConfig::appConfigDefaults());
        config->setCurrent(now.withExternalPressureControl(section));
      }
      co_return written;
    };
    auto queued = queue->add<Result<std::string>>(job);
    auto outcome = co_await std::move(queued);
    // No outcome means the queue gave up the job. It is reported as an ordinary failure, so the
    // caller has one way to handle both.
    if (!outcome) co_return Failure(std::string("the configuration write was cancelled"));
    co_return *outcome;
  };
}

// ---- the queue of user actions ------------------------------------------------------------------

template <class R>
QCoro::Task<R> ExternalPressureControlSettingsCubit::runManualAction(std::function<QCoro::Task<R>()> action) {
  // Held by the action too, so the cubit outlives a queued action even if its owner lets go
  // meanwhile.
  auto self = shared_from_this();
  auto run = [self, action = std::move(action)]() -> QCoro::Task<R> {
    // Raised before the wait below, so that no new poll can start while the one under way is
    // waited for. The wait looks every 25 ms: a poll that needs another 60 ms lets the action
    // start after about 75 ms.
    self->_manualActionRunning = true;
    std::exception_ptr failed;
    std::optional<R> result;
    try {
      while (self->_pollInFlight) co_await sleepFor(self->_clock, std::chrono::milliseconds(25));
      result = co_await action();
    } catch (...) {
      // Kept rather than thrown on at once, so that the flag is lowered on this path too; left
      // raised, it would silence the polling for good.
      failed = std::current_exception();
    }
    self->_manualActionRunning = false;
    if (failed) std::rethrow_exception(failed);
    co_return std::move(*result);
  };
  auto queued = _manualActions.add<R>(run);
  auto outcome = co_await std::move(queued);
  // An action the queue dropped is turned into an exception, so callers meet it in the same catch
  // as a hardware failure.
  if (!outcome) throw ExternalPressureControlException(PressureFailureKind::cancelled, PressureTextKey::actionCancelled);
  co_return std::move(*outcome);
}

// ---- configuration --------------------------------------------------------------------------------

void ExternalPressureControlSettingsCubit::setEnabled(bool enabled) {
  auto section = state().config;
  section.enabled = enabled;
  updateConfig(section);
}

void ExternalPressureControlSettingsCubit::setValveSerialPort(const std::string& port) {
  auto section = state().config;
  // Trimming first lets updateConfig see that "COM3 " is the port already configured and do
  // nothing.
  section.valveSerialPort = trimmedPort(port);
  updateConfig(section);
}

void ExternalPressureControlSettingsCubit::setManometerSerialPort(const std::string& port) {
  auto section = state().config;
  section.manometerSerialPort = trimmedPort(port);
  updateConfig(section);
}

bool ExternalPressureControlSettingsCubit::setValveMaxPressureBar(double bar) {
  // Zero is accepted without the range check; any other unsupported value is refused with false
  // and changes nothing. True is also the answer when the value was already set.
  if (bar != 0 && !isSupportedValveRangeBar(bar)) return false;
  auto section = state().config;
  section.valveMaxPressureBar = bar;
  updateConfig(section);
  return true;
}

void ExternalPressureControlSettingsCubit::updateConfig(ExternalPressureControlAppConfig section) {
  // An equal section must end here: going on would wipe the readings and schedule a write for
  // nothing.
  if (section == state().config) return;
  // The readings go with the old settings, since a hardware change makes the repository release
  // and disconnect the devices they came from.
  change({.clearMessage = true, .clearPressureReadings = true, .config = section});
  _repository->updateConfig(section);
  schedulePersist();
}

void ExternalPressureControlSettingsCubit::schedulePersist() {
  // The timer holds the cubit weakly and does not prolong its life; close() takes care of a write
  // still waiting. The section is read when the timer fires, so the write carries the latest edit.
  _writeTimer = _clock.singleShot(kWritePause, [weak = weak_from_this()] {
    if (auto self = weak.lock()) runDetached(self->persistNow());
  });
}

QCoro::Task<> ExternalPressureControlSettingsCubit::persistNow() {
  auto self = shared_from_this();
  // When flushConfiguration calls this ahead of the pause, the timer must not fire later and write
  // the same section again.
  _writeTimer.cancel();
  const auto written = co_await _persist(state().config);
  // A failed write only puts up a message; the state and the repository keep the new section.
  if (written.isFailure()) {
    const auto reason = written.failure();
    change({.message = PressureText::because(PressureTextKey::configWriteFailed, {},
                                              reason ? PressureText(*reason) : PressureText(PressureTextKey::configNotReplaced))});
  }
}

QCoro::Task<> ExternalPressureControlSettingsCubit::flushConfiguration() {
  auto self = shared_from_this();
  // An inactive timer means no edit is waiting for its pause. A write that has already begun is
  // not waited for here.
  if (!_writeTimer.isActive()) co_return;
  co_await persistNow();
}

// ---- hardware actions -----------------------------------------------------------------------------

QCoro::Task<> ExternalPressureControlSettingsCubit::refreshPorts() {
  auto self = shared_from_this();
  change({.clearMessage = true, .isBusy = true});
  std::exception_ptr failed;
  std::vector<std::string> ports;
  try {
    ports = co_await runManualAction<std::vector<std::string>>([self] { return self->_repository->listPorts(); });
  } catch (...) {
    // The failure is kept for after the catch, where both ways out lower isBusy.
    failed = std::current_exception();
  }
  if (failed) {
    change({.isBusy = false, .message = PressureText::because(PressureTextKey::portListFailed, {}, pressureTextOf(failed))});
    co_return;
  }
  ExternalPressureControlSettingsChange done{.availablePorts = ports, .isBusy = false};
  // An empty list is a valid answer with a message of its own, not a failure, and the configured
  // ports stay.
  if (ports.empty()) done.message = PressureTextKey::noPortsFound;
  change(done);
}

QCoro::Task<> ExternalPressureControlSettingsCubit::autoDetectPorts() {
  auto self = shared_from_this();
  change({.clearMessage = true, .isBusy = true});
  std::exception_ptr failed;
  ExternalPressureDetectedPorts found;
  try {
    // Both calls form one action, so no queued pressure test can come between the release and the
    // probe. If the valve does not answer its release, stopAndDisconnect throws and the probe does
    // not run.
    found = co_await runManualAction<ExternalPressureDetectedPorts>([self]() -> QCoro::Task<ExternalPressureDetectedPorts> {
      // The probe lets the devices go: a valve under pressure is zeroed and stopped first.
      co_await self->_repository->stopAndDisconnect();
      co_return co_await self->_repository->autoDetectPorts();
    });
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    change({.isBusy = false, .message = PressureText::because(PressureTextKey::autoDetectionFailed, {}, pressureTextOf(failed))});
    co_return;
  }
  // A port not found keeps the configured one.
  auto section = state().config;
  if (found.manometerPort) section.manometerSerialPort = *found.manometerPort;
  if (found.valvePort) section.valveSerialPort = *found.valvePort;
  // Must come before the change below, because updateConfig clears the message and would wipe the
  // result of the detection.
  updateConfig(section);
  change({.availablePorts = found.availablePorts, .isBusy = false, .message = autoDetectionMessage(found)});
}

QCoro::Task<> ExternalPressureControlSettingsCubit::testPressure(double pressureKpa) {
  auto self = shared_from_this();
  // Cleared up front because the final change cannot erase: after a failed test, or one without a
  // measured value, the fields stay empty instead of showing an older reading.
  change({.clearMessage = true, .clearPressureReadings = true, .isBusy = true});
  using Pair = std::pair<ExternalPressureControlSnapshot, std::optional<ExternalPressureControlSnapshot>>;
  std::exception_ptr failed;
  Pair result;
  try {
    result = co_await runManualAction<Pair>([self, pressureKpa]() -> QCoro::Task<Pair> {
      // Taken when the action's turn comes, so an edit made while it waited in the queue counts
      // for this test.
      const auto section = self->state().config;
      self->_repository->updateConfig(section);
      auto set = co_await self->_repository->setPressureForLevelKpa(pressureKpa);
      std::optional<ExternalPressureControlSnapshot> readBack;
      // The pressure is read back only after a set the repository reports as done, and only with a
      // manometer port configured; otherwise the set's snapshot stands alone.
      if (set.phase == ExternalPressureControlPhase::pressureSet && section.isValveConfigured() &&
          section.hasManometerSerialPort()) {
        readBack = co_await self->_repository->readAppliedPressureKpa(pressureKpa);
      }
      co_return Pair{set, readBack};
    });
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    change({.isBusy = false, .message = PressureText::because(PressureTextKey::valveTestFailed, {}, pressureTextOf(failed))});
  } else {
    const auto& [set, readBack] = result;
    // What the valve was given: a valve on a wire takes only its steps.
    const auto given = set.targetPressureKpa ? std::optional(_repository->valveTargetKpa(*set.targetPressureKpa))
                                             : std::nullopt;
    ExternalPressureControlSettingsChange done{.isBusy = false, .lastSetpointKpa = given,
                                               .manometerStatus = readBack ? displayStatusOf(*readBack)
                                                                           : ManometerDisplayStatus::noData};
    if (readBack) {
      done.lastManometerPressureKpa = readBack->measuredPressureKpa;
      done.manometerMeasuredAt = readBack->measuredAt;
    }
    done.message = testPressureMessage(readBack, set);
    change(done);
  }
  // Polling starts after a failed test as well; if the manometer does not answer, the first poll
  // switches it off again. The cubit may have been closed during the awaits, and then no timer may
  // start.
  if (!isClosed()) startManometerPolling();
}

QCoro::Task<> ExternalPressureControlSettingsCubit::readManometer() {
  auto self = shared_from_this();
  // The old value is dropped first, since a snapshot without a measured pressure would otherwise
  // leave it standing beside the new status.
  change({.clearManometerPressure = true, .clearMessage = true, .isBusy = true});
  std::exception_ptr failed;
  ExternalPressureControlSnapshot snapshot;
  try {
    snapshot = co_await runManualAction<ExternalPressureControlSnapshot>([self] { return self->readManometerSnapshot(); });
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    change({.isBusy = false, .manometerStatus = ManometerDisplayStatus::notResponding,
            .message = PressureText::because(PressureTextKey::manometerReadFailed, {}, pressureTextOf(failed))});
  } else {
    change({.isBusy = false, .lastManometerPressureKpa = snapshot.measuredPressureKpa,
            .manometerMeasuredAt = snapshot.measuredAt, .manometerStatus = displayStatusOf(snapshot),
            .message = snapshot.message});
  }
  if (!isClosed()) startManometerPolling();
}

// Used by the manual reading and by the poll, and does not queue itself: the caller must hold the
// hardware through runManualAction or _pollInFlight. Without a setpoint the target passed on is 0.
QCoro::Task<ExternalPressureControlSnapshot> ExternalPressureControlSettingsCubit::readManometerSnapshot() {
  auto self = shared_from_this();
  _repository->updateConfig(state().config);
  co_return co_await _repository->readManometerPressureKpa(state().lastSetpointKpa.value_or(0));
}

void ExternalPressureControlSettingsCubit::startManometerPolling() {
  _pollingEnabled = true;
  // The old timer goes first, so repeated starts leave one running.
  _pollTimer.cancel();
  _pollTimer = _clock.periodic(kPollPeriod, [weak = weak_from_this()] {
    if (auto self = weak.lock()) runDetached(self->pollManometer());
  });
}

// Does not interrupt a read under way; pollManometer sees the lowered flag when the read returns
// and drops the result.
void ExternalPressureControlSettingsCubit::stopManometerPolling() {
  _pollingEnabled = false;
  _pollTimer.cancel();
}

QCoro::Task<> ExternalPressureControlSettingsCubit::pollManometer() {
  auto self = shared_from_this();
  // A reference into the state, good only until the first co_await, after which a change may have
  // replaced it.
  const auto& section = state().config;
  // A tick that finds a poll or an action running is skipped, not queued, so reads slower than the
  // period do not pile up.
  if (!_pollingEnabled || _manualActionRunning || _pollInFlight || isClosed() || !section.enabled ||
      trimmedPort(section.manometerSerialPort).empty()) {
    co_return;
  }
  // Has to be lowered on each way out below, or the next manual action would wait forever.
  _pollInFlight = true;
  std::exception_ptr failed;
  ExternalPressureControlSnapshot snapshot;
  try {
    snapshot = co_await readManometerSnapshot();
  } catch (...) {
    failed = std::current_exception();
  }
  if (!_pollingEnabled || isClosed()) {
    _pollInFlight = false;
    co_return;
  }
  if (failed) {
    // One failed read ends the polling, so the same error is not raised at every tick. The next
    // pressure test or manual reading starts it again.
    stopManometerPolling();
    change({.clearManometerPressure = true, .manometerStatus = ManometerDisplayStatus::notResponding,
            .message = PressureText::because(PressureTextKey::manometerReadFailed, {}, pressureTextOf(failed))});
  } else if (snapshot.phase == ExternalPressureControlPhase::error ||
             snapshot.phase == ExternalPressureControlPhase::disabled) {
    // A disabled snapshot stops the polling like an error does, but shows as no data, because the
    // device did not fail.
    stopManometerPolling();
    change({.clearManometerPressure = true,
            .manometerStatus = snapshot.phase == ExternalPressureControlPhase::error ? ManometerDisplayStatus::notResponding
                                                                                     : ManometerDisplayStatus::noData,
            .message = snapshot.message});
  } else {
    change({.clearMessage = true, .lastManometerPressureKpa = snapshot.measuredPressureKpa,
            .manometerMeasuredAt = snapshot.measuredAt, .manometerStatus = ManometerDisplayStatus::hasData});
  }
  _pollInFlight = false;
}

QCoro::Task<> ExternalPressureControlSettingsCubit::stop() {
  auto self = shared_from_this();
  change({.clearMessage = true, .isBusy = true});
  std::exception_ptr failed;
  try {
    // The bool carries no meaning: runManualAction keeps its result in an optional, which cannot
    // hold void.
    co_await runManualAction<bool>([self]() -> QCoro::Task<bool> {
      co_await self->_repository->stopAndDisconnect();
      co_return true;
    });
  } catch (...) {
    failed = std::current_exception();
  }
  change({.isBusy = false,
          .message = failed ? PressureText::because(PressureTextKey::valveStopFailed, {}, pressureTextOf(failed))
                            : PressureText(PressureTextKey::valveStopped)});
}

// True only when stopAndDisconnect ended without an exception. On false the valve may still hold
// pressure; the reason is in the log and in the message, and the caller decides whether to stay or
// to go on with leaveUnreleased.
QCoro::Task<bool> ExternalPressureControlSettingsCubit::shutdownHardware() {
  auto self = shared_from_this();
  pressureLog().debug("[external-control-page] hardware shutdown requested");
  stopManometerPolling();
  std::exception_ptr failed;
  try {
    co_await runManualAction<bool>([self]() -> QCoro::Task<bool> {
      // Stopped a second time because a test or reading queued ahead of this action may have
      // started the polling again since the call above.
      self->stopManometerPolling();
      co_await self->_repository->stopAndDisconnect();
      co_return true;
    });
  } catch (...) {
    failed = std::current_exception();
  }
  if (!failed) {
    pressureLog().debug("[external-control-page] hardware shutdown completed");
    co_return true;
  }
  const auto text = failureTextOf(failed);
  pressureLog().error("[external-control-page] hardware shutdown failed: " + text + "\n" + StackTrace::current().toString());
  change({.message = PressureText::because(PressureTextKey::valveStopFailed, {}, pressureTextOf(failed))});
  co_return false;
}

// Goes straight to the repository instead of through the queue, so the release does not wait
// behind a running action. There is no catch, as emergencyRelease reports an unanswered release
// through the repository's alarm.
QCoro::Task<> ExternalPressureControlSettingsCubit::leaveUnreleased() {
  auto self = shared_from_this();
  stopManometerPolling();
  pressureLog().warning("[external-control-page] left with the valve not released");
  co_await self->_repository->emergencyRelease("pressure control settings left without a release");
}

void ExternalPressureControlSettingsCubit::onValveStatus(const PressureDeviceStatus& status) {
  if (isClosed()) return;
  ExternalPressureControlSettingsChange next{.valveDeviceStatus = status};
  // A status without an error leaves the current message alone, so a routine event does not remove
  // the text of an earlier failure.
  if (status.error) next.message = status.error;
  change(next);
}

void ExternalPressureControlSettingsCubit::onManometerStatus(const PressureDeviceStatus& status) {
  if (isClosed()) return;
  ExternalPressureControlSettingsChange next{.manometerDeviceStatus = status};
  // Other phases keep the display status: after an error, a reconnected manometer still shows as
  // not responding until a reading succeeds.
  if (status.phase == PressureDeviceConnectionPhase::error || status.phase == PressureDeviceConnectionPhase::unresponsive) {
    next.manometerStatus = ManometerDisplayStatus::notResponding;
  }
  if (status.error) next.message = status.error;
  change(next);
}

void ExternalPressureControlSettingsCubit::close() {
  // Makes a second call harmless, such as the destructor's after an explicit close.
  if (isClosed()) return;
  stopManometerPolling();
  _valveStatusSubscription.cancel();
  _manometerStatusSubscription.cancel();
  // A change still waiting for its pause is written now, not lost.
  if (_writeTimer.isActive()) {
    _writeTimer.cancel();
    // The callback captures nothing, because the cubit may be gone when the write ends; a failure
    // can therefore only go to the log, not into the state.
    runDetached(_persist(state().config).then([](const Result<std::string>& written) {
      if (written.isFailure()) zelvoLog()->error("Error writing config file: " + written.failure().value_or("the file could not be replaced"));
    }));
  }
  Cubit::close();
}

}  // namespace quantorium
