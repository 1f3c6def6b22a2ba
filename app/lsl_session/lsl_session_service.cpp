/*
 * Runs one LSL session that sends measurement sources and markers and receives external streams
 * over a single shared transport. The transport is started on first need, and sending, discovery
 * and receiving all get it from the same place. Stopping raises a session generation, so a
 * coroutine that resumes later finds its own number outdated and gives up; a second generation
 * does the same for a single send. Teardown is chained, and a new start waits for it. State is
 * changed between suspension points without locks, so these methods belong on one event loop, and
 * coroutines hold a shared pointer to the service while they run.
 */
#include "lsl_session/lsl_session_service.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "foundation/async.h"
#include "foundation/detached_task.h"
#include "lsl_session/lsl_error_text.h"

namespace quantorium::lsl {

namespace {

std::shared_ptr<SharedOutcome<void>> completedOutcome() { return SharedOutcome<void>::start(completedLslTask()); }

// Gives nothing for text and for NaN or infinite values, which is how onChunk recognises a sample
// it can't plot. Integers beyond 2^53 may be rounded by the conversion.
std::optional<double> numberOf(const LslFrameValue& value) {
  if (const auto* number = std::get_if<double>(&value)) return std::isfinite(*number) ? std::optional(*number) : std::nullopt;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return static_cast<double>(*integer);
  return std::nullopt;
}

// The last line relies on the value being a double once text and integer are ruled out; std::get
// throws on anything else.
std::string textOf(const LslFrameValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
  return shortestDecimal(std::get<double>(value));
}

}  // namespace

// Shares a budget of 50,000 values among the channels, with at most 2,000 points per stream: 1 to
// 25 channels give 2,000 points, 32 give 1,562. Zero channels count as one, which avoids a
// division by zero.
std::size_t lslPointCap(std::size_t selectedChannels) {
  return std::min<std::size_t>(50'000 / std::max<std::size_t>(selectedChannels, 1), 2'000);
}

// ---- LslPlatformBackgroundSession ----

LslPlatformBackgroundSession::LslPlatformBackgroundSession(MethodChannelRegistry& registry) {
  _registration = MethodChannel(kLslSessionChannel, registry).setMethodCallHandler(
      [this](MethodCall call) -> QCoro::Task<MethodResponse> {
        // Other method names are answered with success as well and have no effect. The closed
        // check keeps a late call from adding to a closed stream.
        if (call.method == "stop" && !_stopRequests.isClosed()) _stopRequests.add(true);
        co_return MethodResponse::success();
      });
}

LslPlatformBackgroundSession::~LslPlatformBackgroundSession() { dispose(); }

QCoro::Task<> LslPlatformBackgroundSession::begin() { co_return; }
QCoro::Task<> LslPlatformBackgroundSession::end() { co_return; }

// Runs from the service's disposal and again from the destructor, so it has to bear being called
// twice. The handler goes first, so that no call arrives while the stream closes.
void LslPlatformBackgroundSession::dispose() {
  _registration.release();
  _stopRequests.close();
}

// ---- LslSessionService ----

std::shared_ptr<LslSessionService> LslSessionService::create(Clock& clock,
                                                             std::shared_ptr<LslPlatformBackgroundSession> session,
                                                             TransportFactory factory) {
  auto service =
      std::shared_ptr<LslSessionService>(new LslSessionService(clock, std::move(session), std::move(factory)));
  // The service owns this subscription, so a strong pointer in the callback would keep the service
  // alive through itself. It is set up here and not in the constructor because a weak pointer
  // needs the finished shared pointer.
  std::weak_ptr<LslSessionService> weak = service;
  service->_stopRequest = service->_session->stopRequests().listen([weak](bool) {
    if (auto self = weak.lock()) runDetached(self->stopAll());
  });
  return service;
}

// Both chains begin with a finished outcome, so the first transport start and the first marker
// have a predecessor to wait for without a special case.
LslSessionService::LslSessionService(Clock& clock, std::shared_ptr<LslPlatformBackgroundSession> session,
                                     TransportFactory factory)
    : _clock(clock),
      _session(std::move(session)),
      _factory(std::move(factory)),
      _cleanup(completedOutcome()),
      _markerChain(completedOutcome()) {}

LslSessionService::~LslSessionService() = default;

void LslSessionService::setStatus(std::string status) { showStatus(std::move(status)); }

void LslSessionService::setFailureStatus(const std::string& prefix) { showFailure(prefix); }

void LslSessionService::showStatus(std::string status) {
  _status = std::move(status);
  _missingLibrary.reset();
}

// Works only inside a catch handler, because both calls read the exception being handled. The
// library places are set together with the text, and showStatus clears them again, so the two
// describe the same failure.
void LslSessionService::showFailure(const std::string& prefix) {
  _status = prefix + currentLslErrorText();
  _missingLibrary = lslMissingLibraryPlaces(std::current_exception());
}

void LslSessionService::notify() {
  if (!_disposed) _changes.add(LslChange{});
}

// Called after each suspension that a stop could have overtaken. stopAll raises the generation, so
// a number taken before it no longer matches.
void LslSessionService::check(std::int64_t generation) const {
  if (_disposed || _sessionGeneration != generation) throw LslSessionStopped();
}

// The session is checked first, so a full stop is reported as such and not as a canceled start.
void LslSessionService::checkSend(std::int64_t generation, std::int64_t send) const {
  check(generation);
  if (_sendGeneration != send) throw LslStateError("Measurement start canceled");
}

// Returns the running client or starts one, after any earlier teardown has ended. Callers that
// arrive during a start wait for the same outcome, so two of them don't create two clients.
QCoro::Task<std::shared_ptr<LslTransport>> LslSessionService::transport(std::int64_t generation) {
  auto self = shared_from_this();
  check(generation);
  auto cleanup = _cleanup;
  co_await cleanup->wait();
  // The wait above may have let a stop through, so the caller's generation is checked again before
  // a client is handed out or started.
  check(generation);
  // A copy: QCoro's co_return moves from a non-const lvalue.
  if (_client) co_return std::shared_ptr<LslTransport>(_client);
  if (!_starting) _starting = TransportOutcome::start(start(generation));
  auto starting = _starting;
  std::shared_ptr<LslTransport> client;
  try {
    client = co_await starting->wait();
  } catch (...) {
    // Cleared only if it is still this start: a stop and a new request may have put another one
    // here while this caller waited.
    if (_starting == starting) _starting.reset();
    throw;
  }
  if (_starting == starting) _starting.reset();
  check(generation);
  co_return client;
}

// Begins the platform session before creating the client, and undoes both on failure. The client
// is published in _client only after the last check, with no suspension in between, so a stop
// can't slip in unnoticed.
QCoro::Task<std::shared_ptr<LslTransport>> LslSessionService::start(std::int64_t generation) {
  auto self = shared_from_this();
  std::shared_ptr<LslTransport> client;
  std::exception_ptr failure;
  try {
    co_await _session->begin();
    check(generation);
    client = co_await _factory();
    check(generation);
  } catch (...) {
    // The error is carried out of the handler because co_await is not allowed inside a catch
    // block, and the undoing below has to wait.
    failure = std::current_exception();
  }
  if (failure) {
    if (client) co_await ignoringLslErrors(client->close());
    co_await ignoringLslErrors(_session->end());
    std::rethrow_exception(failure);
  }
  _client = client;
  std::weak_ptr<LslSessionService> weak = self;
  _chunkSubscription = client->chunks().listen([weak](const LslReceivedChunk& chunk) {
    if (auto service = weak.lock()) service->onChunk(chunk);
  });
  // Held weakly, since the client's own subscription would otherwise refer back to the client. The
  // pointer lets onConnection tell which client an event came from.
  std::weak_ptr<LslTransport> from = client;
  _connectionSubscription = client->connections().listen([weak, from](const LslConnectionEvent& event) {
    if (auto service = weak.lock()) service->onConnection(from.lock(), event);
  });
  showStatus("Ready");
  notify();
  co_return client;
}

void LslSessionService::onConnection(const std::shared_ptr<LslTransport>& from, const LslConnectionEvent& event) {
  // Events of a client that was replaced or is already gone must not touch the present session,
  // whose handles may have the same numbers.
  if (!from || from != _client) return;
  if (auto it = _liveStreams.find(event.handle); it != _liveStreams.end()) it->second.phase = event.phase;
  // This handle stands for the worker as a whole and not for one stream, so the entire session
  // ends, with the event's reason as the status.
  if (event.handle == -1) {
    runDetached(stopAll(event.reason.value_or("LSL worker stopped")));
    return;
  }
  if (event.phase == LslConnectionPhase::interrupted) showStatus(event.reason.value_or("Interrupted"));
  notify();
}

// Takes all session state out of the members before the first suspension, so callers see an empty
// session at once while the closing goes on behind it. Failures of the teardown end up in the
// status and are not thrown. With keepRecovery the stream snapshot survives, which recover depends
// on.
QCoro::Task<> LslSessionService::stopAll(std::string reason, bool keepRecovery) {
  auto self = shared_from_this();
  if (!keepRecovery) _recoveryStreams.reset();
  _discoveryRelease.cancel();
  // Raising both numbers makes suspended opens, starts, sends and markers fail at their next
  // check.
  ++_sessionGeneration;
  ++_sendGeneration;
  _sending = false;
  auto client = std::exchange(_client, nullptr);
  auto senders = std::exchange(_senders, {});
  // A start that has ended gave its client (closed below as `client`) or nothing.
  auto pendingStart = std::exchange(_starting, nullptr);
  if (pendingStart && pendingStart->isDone()) pendingStart.reset();
  _outletHandles.clear();
  _markerHandle.reset();
  _pendingOpens.clear();
  _liveStreams.clear();
  _discovered = {};
  _markers.clear();
  _receiveOrigin.reset();
  showStatus(std::move(reason));
  notify();
  auto chunks = std::move(_chunkSubscription);
  auto connections = std::move(_connectionSubscription);
  // The new teardown gets the previous one to wait for and then takes its place in _cleanup. Rapid
  // stops therefore close one after another, and transport needs to wait for the latest only.
  auto cleanup = SharedOutcome<void>::start(cleanupAfter(_cleanup, std::move(senders), std::move(chunks),
                                                         std::move(connections), std::move(client),
                                                         std::move(pendingStart)));
  _cleanup = cleanup;
  try {
    co_await cleanup->wait();
  } catch (...) {
    showFailure("LSL cleanup failed: ");
    notify();
  }
}

// Closes from the outside in: the senders while their client still exists, then the subscriptions,
// then the client, and the platform session last. An error of the previous teardown is dropped
// here, since the stopAll that began it reports it.
QCoro::Task<> LslSessionService::cleanupAfter(std::shared_ptr<SharedOutcome<void>> previous,
                                              std::vector<std::shared_ptr<LslSourceSender>> senders,
                                              Subscription chunks, Subscription connections,
                                              std::shared_ptr<LslTransport> client,
                                              std::shared_ptr<TransportOutcome> pendingStart) {
  auto self = shared_from_this();
  try {
    co_await previous->wait();
  } catch (...) {
  }
  std::vector<QCoro::Task<>> closing;
  for (auto& sender : senders) closing.push_back(sender->close());
  co_await waitForAll(std::move(closing));
  chunks.cancel();
  connections.cancel();
  if (client) {
    try {
      co_await client->close();
    } catch (...) {
      showFailure("LSL cleanup failed: ");
    }
  }
  // A start overtaken by the stop normally fails its own generation check and closes its client
  // itself. Should it still yield a client, that one is closed here, as no member holds it any
  // more.
  if (pendingStart) {
    try {
      auto started = co_await pendingStart->wait();
      if (started) co_await ignoringLslErrors(started->close());
    } catch (...) {
    }
  }
  co_await _session->end();
}

QCoro::Task<> LslSessionService::closeIfIdle() {
  if (!_sending && _liveStreams.empty()) co_await stopAll();
}

// ---- Sending ----

QCoro::Task<> LslSessionService::startSending(std::vector<LslMeasurementSource> sources, bool resumed,
                                              std::optional<SystemTime> startTime) {
  auto self = shared_from_this();
  const auto g = _sessionGeneration;
  check(g);
  if (sources.empty() || sources.size() > kLslMaxSources) throw LslArgumentError("Select native measurement sources");
  _discoveryRelease.cancel();
  co_await stopSending();
  check(g);
  // Taken after stopSending, which raises the number too: from 4, the stop makes it 5 and this
  // send gets 6.
  const auto s = ++_sendGeneration;
  std::exception_ptr failure;
  try {
    co_await sendSources(std::move(sources), resumed, startTime, g, s);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // If the number has moved on, someone else has already stopped this send or begun another, and
    // stopping here would end the newer one.
    if (_sendGeneration == s) co_await ignoringLslErrors(stopSending());
    std::rethrow_exception(failure);
  }
}

QCoro::Task<> LslSessionService::sendSources(std::vector<LslMeasurementSource> sources, bool resumed,
                                             std::optional<SystemTime> startTime, std::int64_t g, std::int64_t s) {
  auto self = shared_from_this();
  auto client = co_await transport(g);
  double base = co_await client->clock();
  if (startTime) {
    // Moves the base back by the time since the measurement began. With the LSL clock at 1000.0
    // and a start 2.5 seconds ago the base is 997.5, and a marker with offset 0.0 gets exactly
    // that time.
    base -= static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(_clock.now() - *startTime).count()) /
            1'000'000.0;
  }
  checkSend(g, s);
  _clockBase = base;
  auto markers = LslStreamDescription::create({{"event", "", "marker"}}, {{"origin", "native_measurement"}},
                                              "Zelvo measurement markers", "zelvo:markers:" + shortestDecimal(base), 0,
                                              {LslValueFormat::marker, {}, {}, false});
  const auto markerHandle = co_await client->createOutlet(std::move(markers));
  try {
    checkSend(g, s);
  } catch (...) {
    // This outlet is not yet in _outletHandles, so the stop that overtook it couldn't close it.
    // The closing runs detached because a catch block can't wait. The source outlets below follow
    // the same pattern.
    runDetached(ignoringLslErrors(client->closeHandle(markerHandle)));
    throw;
  }
  _markerHandle = markerHandle;
  _outletHandles.insert(markerHandle);
  _sending = true;
  // A new outlet reaches no inlet at once, and the library keeps nothing for one that connects
  // later: the first marker waits for a recorder that was started before (it resolves the outlet
  // within its next round), or for the next marker, keeping its time.
  if (auto first = queueMarker(resumed ? "stream_epoch" : "measurement_start",
                               resumed ? std::nullopt : std::optional<double>(0.0), true)) {
    // Nobody waits for this marker, and it may be held for long, so its failure is reported
    // through the status while the outlets below are created.
    runDetached(reportMarker(std::move(first), g));
  }
  std::weak_ptr<LslSessionService> weak = shared_from_this();
  for (auto& source : sources) {
    checkSend(g, s);
    const auto handle = co_await client->createOutlet(source.description);
    try {
      checkSend(g, s);
    } catch (...) {
      runDetached(ignoringLslErrors(client->closeHandle(handle)));
      throw;
    }
    _outletHandles.insert(handle);
    // Throws once the session or this send has ended, which gives the sender a way to notice that
    // it is outdated. The pointer is weak because the service owns the senders.
    auto active = [weak, g, s] {
      auto self = weak.lock();
      if (!self) throw LslSessionStopped();
      self->check(g);
      if (self->_sendGeneration != s) throw LslStateError("Measurement ended");
    };
    // Keeps the handle set current when a sender swaps its outlet; otherwise stopSending would
    // close the old handle and leave the new one open.
    auto replaced = [weak](std::int64_t old, std::int64_t next) {
      if (auto self = weak.lock()) {
        self->_outletHandles.erase(old);
        self->_outletHandles.insert(next);
      }
    };
    // Counts the loss and shows the text, but leaves the send running.
    auto report = [weak](const std::string& text) {
      if (auto self = weak.lock()) {
        ++self->_unsentChunks;
        self->showStatus(text);
        self->notify();
      }
    };
    _senders.push_back(LslSourceSender::create(_clock, std::move(active), client, std::move(replaced), handle,
                                               std::move(report), std::move(source)));
  }
  showStatus("Sending");
  notify();
}

// Empties the members before waiting, so an overlapping call finds nothing to close twice.
// Clearing the marker handle also ends a marker that is still held for a listener.
QCoro::Task<> LslSessionService::stopSending() {
  auto self = shared_from_this();
  ++_sendGeneration;
  _sending = false;
  auto senders = std::exchange(_senders, {});
  auto handles = std::exchange(_outletHandles, {});
  _markerHandle.reset();
  // What the status says of the ended send no longer holds: what goes on is the receiving, if any.
  if (_status == "Sending") showStatus(_liveStreams.empty() ? "Ready" : "Receiving");
  std::vector<QCoro::Task<>> closing;
  for (auto& sender : senders) closing.push_back(sender->close());
  co_await waitForAll(std::move(closing));
  // Read after the senders have closed: a stopAll in the meantime has taken the client and closes
  // it as a whole, which leaves no handles to close here.
  if (auto client = _client) {
    for (auto handle : handles) co_await ignoringLslErrors(client->closeHandle(handle));
  }
  notify();
}

// Does nothing when no send is running. Otherwise it waits for its own marker, so the caller
// receives that marker's error.
QCoro::Task<> LslSessionService::marker(std::string label, std::optional<double> offset) {
  auto self = shared_from_this();
  auto mine = queueMarker(std::move(label), offset, false);
  if (mine) co_await mine->wait();
}

// Adds a marker to the chain and returns its outcome, or null when nothing is being sent. Throws
// when the session has ended or too many markers are waiting.
std::shared_ptr<SharedOutcome<void>> LslSessionService::queueMarker(std::string label, std::optional<double> offset,
                                                                    bool holdForListener) {
  const auto g = _sessionGeneration;
  check(g);
  auto client = _client;
  const auto handle = _markerHandle;
  if (!_sending || !handle || !client) return nullptr;
  if (_markersInFlight >= kLslMaxMarkersInFlight) throw LslBackpressureException();
  // Counted before pushMarker starts, because that coroutine reads the count to see whether
  // another marker waits behind it, and takes its own share off at the end.
  ++_markersInFlight;
  auto mine = SharedOutcome<void>::start(
      pushMarker(_markerChain, g, *handle, client, std::move(label), offset, holdForListener));
  // The next marker waits for this one, which keeps markers in the order they were queued even
  // when one is held back.
  _markerChain = mine;
  return mine;
}

QCoro::Task<> LslSessionService::reportMarker(std::shared_ptr<SharedOutcome<void>> queued, std::int64_t generation) {
  auto self = shared_from_this();
  try {
    co_await queued->wait();
  } catch (...) {
    // A marker that fails because its session was stopped is expected, and must not overwrite the
    // status of what came after.
    if (!_disposed && _sessionGeneration == generation) {
      showFailure("LSL marker interrupted: ");
      notify();
    }
  }
}

QCoro::Task<> LslSessionService::pushMarker(std::shared_ptr<SharedOutcome<void>> previous, std::int64_t g,
                                            std::int64_t handle, std::shared_ptr<LslTransport> client,
                                            std::string label, std::optional<double> offset, bool holdForListener) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    // Only the order matters here: a failed predecessor must not take the later markers down with
    // it.
    co_await ignoringLslErrors(previous->wait());
    auto stillOurs = [&] {
      check(g);
      if (_markerHandle != handle) throw LslStateError("Marker session closed");
    };
    stillOurs();
    double timestamp = 0;
    // The time is fixed before any holding back, so a marker delivered late still carries the
    // moment it belongs to. With a base of 997.5, offset 0.0 gives 997.5 however long the wait
    // lasts.
    if (offset && _clockBase) {
      timestamp = *_clockBase + *offset;
    } else {
      timestamp = co_await client->clock();
      stillOurs();
    }
    bool ended = false;
    // A count of 1 means this marker is alone. A second one raises it to 2 and ends the hold,
    // since it would otherwise be stuck behind this one until a listener appeared.
    while (holdForListener && _markersInFlight == 1 && !(co_await client->hasConsumers(handle))) {
      co_await sleepFor(_clock, kLslListenerPoll);
      // A send that ended meanwhile has no outlet left to push to.
      ended = _disposed || _sessionGeneration != g || _markerHandle != handle;
      if (ended) break;
    }
    if (!ended) co_await client->pushMarker(handle, std::move(label), timestamp);
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached on success, failure and early end alike. stopAll doesn't reset the count, so a path
  // that skipped this line would use up a place for good.
  --_markersInFlight;
  if (failure) std::rethrow_exception(failure);
}

// The order matters: the senders finish first, so the stop marker follows the last data, and the
// outlets close only after that marker is through. A failure on the way is shown, but the closing
// still happens.
QCoro::Task<> LslSessionService::endMeasurement() {
  auto self = shared_from_this();
  if (!_disposed) {
    try {
      std::vector<QCoro::Task<>> finishing;
      for (auto& sender : _senders) finishing.push_back(sender->finish());
      co_await waitForAll(std::move(finishing));
      // Queuing this also releases a start marker still held for a listener, and the chain keeps
      // the start ahead of the stop.
      co_await marker("measurement_stop");
    } catch (...) {
      showFailure("LSL marker interrupted: ");
    }
  }
  co_await stopSending();
  co_await closeIfIdle();
}

// ---- Receiving ----

QCoro::Task<> LslSessionService::discover() {
  auto self = shared_from_this();
  const auto g = _sessionGeneration;
  check(g);
  auto client = co_await transport(g);
  std::vector<LslStreamDescription> found;
  try {
    found = co_await client->discover();
  } catch (...) {
    // The started worker said "Ready"; a discovery it cannot do (no LSL library) must not leave that
    // standing. Sending and receiving go on, so their status stays.
    if (!_disposed && _sessionGeneration == g && _status == "Ready") {
      showFailure("");
      notify();
    }
    throw;
  }
  check(g);
  std::vector<LslStreamDescription> others;
  for (auto& description : found) {
    // Streams marked as local are left out of the list; inspect and receive refuse them too.
    if (!description.isLocal()) others.push_back(std::move(description));
  }
  _discovered = std::move(others);
  // Begins the countdown after which an otherwise unused transport is closed. Starting a send or
  // opening a stream cancels it.
  scheduleDiscoveryRelease();
  notify();
}

void LslSessionService::scheduleDiscoveryRelease() {
  std::weak_ptr<LslSessionService> weak = shared_from_this();
  _discoveryRelease = _clock.singleShot(kLslDiscoveryRelease, [weak] {
    if (auto self = weak.lock()) runDetached(self->releaseDiscovery());
  });
}

QCoro::Task<> LslSessionService::releaseDiscovery() {
  auto self = shared_from_this();
  // Something began to use the transport since the timer was set, so it stays open.
  if (_sending || !_liveStreams.empty() || !_pendingOpens.empty()) co_return;
  auto kept = _discovered;
  // A QCoro task runs up to its first suspension when called, so stopAll has already raised the
  // generation by the next line. The number read there belongs to the stopped session.
  auto stopping = stopAll();
  const auto generation = _sessionGeneration;
  co_await std::move(stopping);
  // stopAll cleared the list, but it is still useful to choose from. It is put back unless another
  // stop has happened during the wait.
  if (generation == _sessionGeneration && !_disposed) {
    _discovered = std::move(kept);
    notify();
  }
}

// Takes the transport by reference, so the caller must hold a shared pointer to it until this
// ends, as inspect and receive do.
QCoro::Task<std::int64_t> LslSessionService::openInletOf(LslTransport& client, LslStreamDescription description,
                                                         std::int64_t g) {
  auto self = shared_from_this();
  // A fresh discovery first, so the worker knows the stream.
  (void)co_await client.discover();
  check(g);
  co_return co_await client.openInlet(std::move(description));
}

// Opens an inlet just long enough to read the stream's full description and puts that in place of
// the discovered entry. The inlet is closed again on success as well as on failure.
QCoro::Task<> LslSessionService::inspect(LslStreamDescription description) {
  auto self = shared_from_this();
  const auto g = _sessionGeneration;
  check(g);
  const auto uid = description.uid();
  if (description.isLocal() || _pendingOpens.contains(uid)) co_return;
  if (_pendingOpens.size() + _liveStreams.size() >= kLslMaxOpenStreams) {
    throw LslStateError("At most eight streams can be opened");
  }
  _discoveryRelease.cancel();
  // Reserved before the first suspension, so a parallel call for the same stream or beyond the
  // limit sees it.
  _pendingOpens[uid] = g;
  std::optional<std::int64_t> handle;
  std::shared_ptr<LslTransport> client;
  std::exception_ptr failure;
  try {
    client = co_await transport(g);
    handle = co_await openInletOf(*client, description, g);
    check(g);
    auto full = co_await client->inletDescription(*handle);
    check(g);
    for (auto& entry : _discovered) {
      if (entry.uid() == uid) entry = full;
    }
    notify();
  } catch (...) {
    failure = std::current_exception();
  }
  if (handle && client) co_await ignoringLslErrors(client->closeHandle(*handle));
  // After a stop, a new session may have reserved the same stream. The stored generation keeps
  // this older call from removing that entry.
  if (auto it = _pendingOpens.find(uid); it != _pendingOpens.end() && it->second == g) _pendingOpens.erase(it);
  if (!_disposed && _sessionGeneration == g) scheduleDiscoveryRelease();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> LslSessionService::receive(LslStreamDescription description, std::vector<std::size_t> channels) {
  auto self = shared_from_this();
  const auto g = _sessionGeneration;
  check(g);
  std::vector<std::size_t> selection;
  // Drops repeated channels and keeps the order of choice: 3, 1, 3 becomes 3, 1.
  for (auto index : channels) {
    if (std::find(selection.begin(), selection.end(), index) == selection.end()) selection.push_back(index);
  }
  const auto uid = description.uid();
  const bool alreadyLive = std::any_of(_liveStreams.begin(), _liveStreams.end(),
                                       [&](const auto& entry) { return entry.second.description.uid() == uid; });
  const bool badIndex = std::any_of(selection.begin(), selection.end(),
                                    [&](std::size_t index) { return index >= description.channels().size(); });
  if (description.isLocal() || uid.empty() || _liveStreams.size() + _pendingOpens.size() >= kLslMaxOpenStreams ||
      _pendingOpens.contains(uid) || alreadyLive || selection.empty() || selection.size() > kLslMaxSelectedChannels ||
      badIndex) {
    throw LslArgumentError("Select 1-32 channels from a distinct external stream (maximum eight streams)");
  }
  _discoveryRelease.cancel();
  _pendingOpens[uid] = g;
  std::optional<std::int64_t> handle;
  std::shared_ptr<LslTransport> client;
  std::exception_ptr failure;
  try {
    client = co_await transport(g);
    handle = co_await openInletOf(*client, description, g);
    check(g);
    // Registered before the full description is fetched, because onChunk discards data for unknown
    // handles and samples may arrive during that wait.
    _liveStreams.insert_or_assign(
        *handle, LslLiveStream{*handle, description, selection, {}, LslConnectionPhase::connected, {}, false});
    auto full = co_await client->inletDescription(*handle);
    check(g);
    for (auto index : selection) {
      // The selection was checked against the discovered description; the inlet may report fewer
      // channels, and onChunk would then find an index missing.
      if (index >= full.channels().size()) throw LslStateError("Stream channel structure changed");
    }
    // Looked up again, as the stream may have been removed while the description was on its way.
    if (auto it = _liveStreams.find(*handle); it != _liveStreams.end()) it->second.description = std::move(full);
    showStatus("Receiving");
    notify();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && handle) {
    _liveStreams.erase(*handle);
    // If the client is no longer the current one, stopAll has taken it and closes it whole.
    if (client && _client == client) co_await ignoringLslErrors(client->closeHandle(*handle));
  }
  if (auto it = _pendingOpens.find(uid); it != _pendingOpens.end() && it->second == g) _pendingOpens.erase(it);
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> LslSessionService::stopReceiving(std::int64_t handle) {
  auto self = shared_from_this();
  // Removed first, so chunks that still arrive while the inlet closes are ignored.
  _liveStreams.erase(handle);
  if (auto client = _client) co_await ignoringLslErrors(client->closeHandle(handle));
  notify();
  co_await closeIfIdle();
}

void LslSessionService::onChunk(const LslReceivedChunk& chunk) {
  auto it = _liveStreams.find(chunk.handle);
  if (it == _liveStreams.end()) return;
  auto& stream = it->second;
  stream.uncertainty = chunk.uncertainty;
  // Without one timestamp per sample the pairing is unknown, so the whole chunk is dropped and a
  // gap is remembered.
  if (chunk.samples.size() != chunk.timestamps.size()) {
    stream.gapPending = true;
    showStatus("Malformed external timestamp chunk");
    notify();
    return;
  }
  const bool marker = stream.description.format() == LslValueFormat::marker;
  for (std::size_t i = 0; i < chunk.samples.size(); ++i) {
    const double t = chunk.timestamps[i];
    const auto& sample = chunk.samples[i];
    bool valid = std::isfinite(t);
    // The size test comes before the access, so a short sample is rejected and not read past its
    // end. Marker streams may hold text, so their values needn't be numbers.
    for (auto index : stream.channels) valid = valid && index < sample.size() && (marker || numberOf(sample[index]));
    if (!valid) {
      stream.gapPending = true;
      continue;
    }
    // The first valid timestamp of any stream becomes the common origin, and it stays until a stop
    // clears it.
    if (!_receiveOrigin) _receiveOrigin = t;
    if (marker) {
      std::string text;
      // Several selected channels become one line, such as "A | 2".
      for (auto index : stream.channels) text += (text.empty() ? "" : " | ") + textOf(sample[index]);
      _markers.push_back({stream.description.name(), t, std::move(text)});
      if (_markers.size() > kLslMaxReceivedMarkers) _markers.erase(_markers.begin());
    } else {
      LslLivePoint point{t, {}, i == 0 && (stream.gapPending || chunk.discontinuity || chunk.clockReset)};
      // Can be dereferenced directly, because the validity check above has already found a finite
      // number in each selected channel.
      for (auto index : stream.channels) point.values.push_back(*numberOf(sample[index]));
      stream.points.push_back(std::move(point));
    }
  }
  if (!chunk.samples.empty() && !stream.points.empty() && stream.points.back().timestamp == chunk.timestamps.back()) {
    stream.gapPending = false;
  }
  const auto cap = lslPointCap(stream.channels.size());
  // Drops the oldest points: with 32 channels the cap is 1,562, so 1,600 points lose the first 38.
  if (stream.points.size() > cap) stream.points.erase(stream.points.begin(), stream.points.end() - static_cast<long>(cap));
  if (chunk.discontinuity || chunk.clockReset) showStatus("Data gap / clock change");
  notify();
}

// ---- Recovery and disposal ----

QCoro::Task<> LslSessionService::recover(std::string reason) {
  auto self = shared_from_this();
  if (!_recoveryStreams) {
    std::vector<LslLiveStream> snapshot;
    for (const auto& [handle, stream] : _liveStreams) snapshot.push_back(stream);
    _recoveryStreams = std::move(snapshot);
  }
  // Copied because stopAll clears both.
  auto keptMarkers = _markers;
  auto keptOrigin = _receiveOrigin;
  _lastInterruption = reason;
  // Called first and awaited later, so that the generation read in between is the new one. An old
  // number would make the check below fail each time.
  auto stopping = stopAll(reason, true);
  const auto g = _sessionGeneration;
  co_await std::move(stopping);
  check(g);
  if (_recoveryStreams->empty()) co_return;
  co_await discover();
  check(g);
  // Restored before any stream reopens, so that the first new sample doesn't set a new origin and
  // shift the time axis.
  _receiveOrigin = keptOrigin;
  _markers.insert(_markers.end(), keptMarkers.begin(), keptMarkers.end());
  // A copy, because reopen suspends and a stop during that time may discard the snapshot.
  const auto streams = *_recoveryStreams;
  for (const auto& old : streams) {
    std::exception_ptr failure;
    try {
      co_await reopen(old, g);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // One missing stream doesn't keep the others from being reopened, but a stopped session ends
      // the loop.
      check(g);  // a stale recovery ends with that error
      showStatus("Selected stream unavailable after interruption");
    }
  }
  notify();
}

// Finds the interrupted stream again, first by uid, then by source id, host and name, since an
// outlet that was restarted has a new uid. Unless exactly one candidate with the same format and
// channel count remains, it returns without opening anything, because old channel indices would
// not fit reliably.
QCoro::Task<> LslSessionService::reopen(const LslLiveStream& old, std::int64_t g) {
  auto self = shared_from_this();
  std::vector<const LslStreamDescription*> candidates;
  for (const auto& description : _discovered) {
    if (description.uid() == old.description.uid()) candidates.push_back(&description);
  }
  if (candidates.empty()) {
    for (const auto& description : _discovered) {
      if (description.sourceId() == old.description.sourceId() &&
          description.hostname() == old.description.hostname() && description.name() == old.description.name()) {
        candidates.push_back(&description);
      }
    }
  }
  if (candidates.size() != 1 || candidates.front()->format() != old.description.format() ||
      candidates.front()->channels().size() != old.description.channels().size()) {
    co_return;
  }
  // Copied, as the candidates point into _discovered, which may be replaced while receive is
  // waiting.
  const auto candidate = *candidates.front();
  co_await receive(candidate, old.channels);
  check(g);
  auto it = std::find_if(_liveStreams.begin(), _liveStreams.end(),
                         [&](const auto& entry) { return entry.second.description.uid() == candidate.uid(); });
  if (it == _liveStreams.end()) co_return;
  auto& stream = it->second;
  // Samples may have arrived while receive was still finishing. They go behind the old points and
  // start a new segment, so no line is drawn across the interruption; if there are none, the gap
  // stays pending.
  auto fresh = std::move(stream.points);
  stream.points = old.points;
  if (!fresh.empty()) fresh.front().startsSegment = true;
  stream.gapPending = fresh.empty();
  stream.points.insert(stream.points.end(), fresh.begin(), fresh.end());
  const auto cap = lslPointCap(stream.channels.size());
  // Old and new points together can exceed the cap: for 32 channels, 1,562 old and 10 new points
  // lose the 10 oldest.
  if (stream.points.size() > cap) stream.points.erase(stream.points.begin(), stream.points.end() - static_cast<long>(cap));
}

// Later and parallel calls wait for the same disposal. The flag is set first, so checks fail and
// no more changes are announced during the stop; the change stream closes last.
QCoro::Task<> LslSessionService::dispose() {
  auto self = shared_from_this();
  if (!_disposal) {
    // The service is passed as a parameter, which the coroutine frame keeps. A capture would live
    // in the temporary lambda and be gone after the first suspension.
    _disposal = SharedOutcome<void>::start([](std::shared_ptr<LslSessionService> service) -> QCoro::Task<> {
      service->_disposed = true;
      service->_stopRequest.cancel();
      co_await service->stopAll();
      service->_session->dispose();
      service->_changes.close();
    }(self));
  }
  auto disposal = _disposal;
  co_await disposal->wait();
}

}  // namespace quantorium::lsl
