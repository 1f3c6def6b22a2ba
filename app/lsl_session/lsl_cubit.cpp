/*
 * Decides when the session service sends, from the stored switch, the running measurement and
 * recoveries. Every start goes through queueStart, which chains it behind the one before, so two
 * starts never overlap. _generation ties a start to its moment: a changed or ended measurement and
 * switching off raise it, and a queued start with an older number gives up. Service changes come
 * back through relay as a higher revision. Errors of a start or a recovery end as the service's
 * status.
 */
#include "lsl_session/lsl_cubit.h"

#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/detached_task.h"
#include "foundation/persisted_cubit.h"
#include "lsl_session/lsl_error_text.h"

namespace quantorium::lsl {

namespace {

// A missing or non-boolean entry leaves sending off: {"sendEnabled": 1} restores as false. Text
// returned from the callback tells why the stored value was not usable.
LslViewState restored(const PersistedStateStore& store) {
  LslViewState state;
  restorePersistedJson(store, kLslSettingsPrefix, [&](const nlohmann::ordered_json& json) -> std::optional<std::string> {
    if (!json.is_object()) return std::string("not an object");
    const auto it = json.find("sendEnabled");
    // Only an exact true switches sending on.
    state.sendEnabled = it != json.end() && it->is_boolean() && it->get<bool>();
    return std::nullopt;
  });
  return state;
}

}  // namespace

std::string lslSourceKey(const std::vector<LslMeasurementSource>& sources) {
  std::string key;
  for (const auto& source : sources) {
    // Sources "a" at 250 and "b" at 62.5 give "a:250|b:62.5". Order counts: the same sources
    // listed the other way round give another key.
    key += (key.empty() ? "" : "|") + source.description.sourceId() + ":" + shortestDecimal(source.description.nominalRate());
  }
  return key;
}

std::shared_ptr<LslCubit> LslCubit::create(std::shared_ptr<LslSessionService> service, Links links) {
  if (!links.store) throw std::invalid_argument("the stream settings need the persisted-state store");
  const auto initial = restored(*links.store);
  auto cubit = std::shared_ptr<LslCubit>(new LslCubit(std::move(service), std::move(links), initial));
  // Writes the restored choice straight back, so the store holds a well-formed entry even if there
  // was none.
  cubit->persist();
  // The cubit owns the subscription and the monitor, so their callbacks hold it weakly and do
  // nothing once it is gone.
  std::weak_ptr<LslCubit> weak = cubit;
  cubit->_changes = cubit->_service->changes().listen([weak](const LslChange&) {
    if (auto self = weak.lock()) self->relay();
  });
  std::weak_ptr<LslSessionService> service_ = cubit->_service;
  // Done here and not in the constructor, because checkLibrary needs shared_from_this, which works
  // only once a shared_ptr owns the cubit.
  if (cubit->state().sendEnabled) runDetached(cubit->checkLibrary());
  cubit->_monitor = LslLifecycleMonitor::create(
      cubit->_clock, cubit->_links.wallClock, cubit->_links.interfaces,
      [weak](std::string reason) -> QCoro::Task<> {
        if (auto self = weak.lock()) co_await self->recover(std::move(reason));
      },
      [service_] {
        // True while the service has a client, is starting or still has a recovery list; a service
        // already gone counts as no.
        auto held = service_.lock();
        return held && (held->hasClient() || held->isStarting() || held->hasRecoveryList());
      },
      [service_] {
        auto held = service_.lock();
        return held && held->hasRecoveryList();
      });
  return cubit;
}

LslCubit::LslCubit(std::shared_ptr<LslSessionService> service, Links links, LslViewState initial)
    : Cubit<LslViewState>(initial),
      _service(std::move(service)),
      _links(std::move(links)),
      _clock(_links.clock ? *_links.clock : Clock::system()),
      _startChain(SharedOutcome<void>::start(completedLslTask())) {}

LslCubit::~LslCubit() {
  if (_monitor) _monitor->dispose();
}

void LslCubit::persist() {
  nlohmann::ordered_json json;
  json["sendEnabled"] = state().sendEnabled;
  _links.store->write(kLslSettingsPrefix, json);
}

void LslCubit::relay() {
  // The raised revision makes the new state differ from the old one even when sendEnabled is the
  // same.
  if (!isClosed()) emit({state().sendEnabled, state().revision + 1});
}

QCoro::Task<> LslCubit::checkLibrary() {
  auto self = shared_from_this();
  if (!_links.libraryCheck) co_return;
  std::exception_ptr failure;
  try {
    co_await _links.libraryCheck();
  } catch (...) {
    failure = std::current_exception();
  }
  // What LSL work began meanwhile says for itself whether the library loaded.
  if (!failure || isClosed() || !state().sendEnabled || _service->hasClient() || _service->isStarting()) co_return;
  try {
    // Thrown again so that setFailureStatus runs inside a handler, with the library's error as the
    // current exception.
    std::rethrow_exception(failure);
  } catch (...) {
    _service->setFailureStatus("LSL unavailable: ");
  }
  relay();
}

std::shared_ptr<SharedOutcome<void>> LslCubit::queueStart(std::vector<LslMeasurementSource> sources,
                                                          std::int64_t generation, bool resumed) {
  // The old chain is passed in as predecessor before the assignment replaces it; each start
  // therefore waits for the one queued before it.
  _startChain = SharedOutcome<void>::start(runStart(_startChain, std::move(sources), generation, resumed));
  return _startChain;
}

QCoro::Task<> LslCubit::runStart(std::shared_ptr<SharedOutcome<void>> previous,
                                 std::vector<LslMeasurementSource> sources, std::int64_t generation, bool resumed) {
  auto self = shared_from_this();
  // A failed predecessor must not stop this start, so its error is dropped here.
  co_await ignoringLslErrors(previous->wait());
  // The world may have changed during the wait. Example: a start queued with generation 4 finds 5
  // after measurementEnded and returns without sending.
  if (isClosed() || _generation != generation || !state().sendEnabled) co_return;
  if (sources.empty()) {
    // No stream to send is no LSL failure: the status says why nothing is sent.
    if (_service->isSending()) co_await ignoringLslErrors(_service->endMeasurement());
    if (isClosed() || _generation != generation) co_return;
    _service->setStatus(kLslNoStreamStatus);
    relay();
    co_return;
  }
  try {
    co_await _service->startSending(std::move(sources), resumed, _startTime);
    // The measurement ended or changed while the service was starting, so what was just started is
    // ended again.
    if (_generation != generation) co_await _service->endMeasurement();
  } catch (...) {
    _service->setFailureStatus("LSL unavailable: ");
    relay();
  }
}

void LslCubit::measurementStarted(std::vector<LslMeasurementSource> sources, std::string measurementId,
                                  std::optional<SystemTime> startTime) {
  auto key = lslSourceKey(sources);
  // Repeated reports of the same measurement with the same sources stop here and do not restart
  // the send.
  if (_measurementId == measurementId && _sourceKey == key) return;
  // Must be worked out before _measurementId is overwritten. Same id with other sources, such as a
  // changed rate, restarts the send as resumed.
  const bool same = _measurementId == measurementId;
  _measurementId = std::move(measurementId);
  _sourceKey = std::move(key);
  // A given start time wins. Without one, the same measurement keeps its earlier time and a new
  // one gets the present.
  if (startTime) {
    _startTime = startTime;
  } else if (!same || !_startTime) {
    _startTime = _clock.now();
  }
  // Kept even while sending is off, so that setSendEnabled can start in the middle of a
  // measurement.
  _sources = sources;
  ++_generation;
  if (state().sendEnabled) (void)queueStart(std::move(sources), _generation, same);
}

void LslCubit::measurementEnded() {
  // Raised first, so that starts still queued or under way see that they are outdated.
  ++_generation;
  _sources.reset();
  _measurementId.reset();
  _sourceKey.reset();
  _startTime.reset();
  runDetached(ignoringLslErrors(_service->endMeasurement()));
}

QCoro::Task<> LslCubit::setSendEnabled(bool enabled) {
  auto self = shared_from_this();
  if (isClosed()) co_return;
  const bool changed = state().sendEnabled != enabled;
  emit({enabled, state().revision + 1});
  // Comes after emit, because persist writes what state() holds.
  if (changed) persist();
  if (enabled) {
    // With a measurement running, the start itself shows whether the library loads, so the
    // separate check is left out.
    if (!_sources && !_service->hasClient()) co_await checkLibrary();
    if (_sources) {
      auto start = queueStart(*_sources, _generation, true);
      co_await start->wait();
    }
  } else {
    // Queued starts are made void, and a later recovery must not bring the send back.
    ++_generation;
    _resumeSending = false;
    co_await ignoringLslErrors(_service->endMeasurement());
  }
}

void LslCubit::note(const std::string& text) {
  if (_service->isSending()) runDetached(ignoringLslErrors(_service->marker("note:" + text)));
}

QCoro::Task<> LslCubit::recover(std::string reason) {
  auto self = shared_from_this();
  // One recovery at a time: a request that arrives during another is dropped, not queued.
  if (_recovering || isClosed()) co_return;
  if (!_service->hasClient() && !_service->isStarting() && !_service->hasRecoveryList()) co_return;
  _recovering = true;
  const auto g = _generation;
  // If the service is sending, it must send again afterwards. If it is not but a recovery list is
  // left from an earlier try, the remembered wish counts; otherwise there is nothing to resume.
  const bool mustSend = _service->isSending() ? true : (_service->hasRecoveryList() ? _resumeSending : false);
  _resumeSending = mustSend;
  try {
    co_await _service->recover(std::move(reason));
    // The generation is compared again because the measurement may have ended or sending been
    // switched off during the recovery.
    if (mustSend && _sources && state().sendEnabled && _generation == g) {
      auto start = queueStart(*_sources, g, true);
      co_await start->wait();
      if (_service->isSending()) _resumeSending = false;
    }
    // Finished only if no send was due or it runs again. Otherwise the recovery list and
    // _resumeSending stay, so the next call can retry.
    if (!mustSend || _service->isSending()) _service->finishRecovery();
  } catch (...) {
    _service->setFailureStatus("LSL resume interrupted: ");
  }
  // Reached after a failure too, since the handler swallows it; otherwise no later recovery could
  // begin.
  _recovering = false;
}

void LslCubit::applicationResumed() {
  if (_monitor) _monitor->applicationResumed();
}

// A second call does nothing. Monitor and subscription stop before the service is disposed of, so
// its last changes start no recovery and no relay.
void LslCubit::close() {
  if (_closing) return;
  _followers.reset();
  if (_monitor) _monitor->dispose();
  _changes.cancel();
  Cubit<LslViewState>::close();
  _closing = SharedOutcome<void>::start(ignoringLslErrors(_service->dispose()));
}

QCoro::Task<> LslCubit::closeAndWait() {
  auto self = shared_from_this();
  close();
  // Set by close, now or in an earlier call, so every caller waits for the same disposal.
  auto closing = _closing;
  co_await closing->wait();
}

}  // namespace quantorium::lsl
