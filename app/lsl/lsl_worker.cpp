/*
 * Runs client requests and inlet polling through one queue on the worker's event loop, so native
 * calls never overlap. Acks, cancels and the closing mark skip the queue and change state that the
 * next queued item looks at. A request passes through arrive(), enqueue(), drainOne(), command()
 * and execute(), and its result or failure goes back under the same id. Streams are named by
 * integer handles from one counter, and an inlet can be opened only on a stream the latest
 * discovery kept. Each inlet sends one chunk and then waits for its ack before it is polled again.
 */
#include "lsl/lsl_worker.h"

#include <cmath>
#include <thread>

namespace quantorium::lsl {

// Turns the failure into one line of text, with a prefix chosen by its kind; `other` passes the
// message through bare. A missing library reads the same as a failed lookup here, so callers that
// need the difference must look at kind.
std::string LslFailure::text() const {
  switch (kind) {
    case LslFailureKind::state: return "Bad state: " + message;
    case LslFailureKind::argument: return "Invalid argument(s): " + message;
    case LslFailureKind::lslException: return "LSLException: " + message;
    case LslFailureKind::lslTimeout: return "LSLTimeout: " + message;
    case LslFailureKind::nativeLookup:
    case LslFailureKind::libraryMissing: return "Native lookup failed: " + message;
    case LslFailureKind::other: return message;
  }
  return message;
}

// Call only from inside a catch block: the bare rethrow ends the program when no exception is
// being handled. Handlers are tried in order, so std::exception has to stay behind the types with
// a kind of their own, or those derived from it would be reported as `other`.
LslFailure currentFailure() {
  try {
    throw;
  } catch (const LSLTimeout& error) {
    return {LslFailureKind::lslTimeout, error.message(), {}};
  } catch (const LSLException& error) {
    return {LslFailureKind::lslException, error.message(), {}};
  } catch (const LslArgumentError& error) {
    return {LslFailureKind::argument, error.what(), {}};
  } catch (const LslStateError& error) {
    return {LslFailureKind::state, error.what(), {}};
  } catch (const NativeLookupError& error) {
    if (error.missing() == NativeLookupError::Missing::library) {
      return {LslFailureKind::libraryMissing, error.what(), error.places()};
    }
    return {LslFailureKind::nativeLookup, error.what(), {}};
  } catch (const std::exception& error) {
    return {LslFailureKind::other, error.what(), {}};
  } catch (...) {
    return {LslFailureKind::other, "Unknown failure", {}};
  }
}

namespace {

// The reference points into the request, so it must not outlive it. A payload of the wrong type
// becomes an argument failure in the reply.
template <class T>
const T& payloadAs(const LslRequest& request) {
  if (const T* value = std::get_if<T>(&request.payload)) return *value;
  throw LslArgumentError("Invalid payload for " + request.operation);
}

// Frames carry only doubles and texts, so integers are widened; beyond 2^53 a double can't hold
// each of them exactly.
LslFrameValue toFrameValue(LslValue value) {
  if (auto* real = std::get_if<double>(&value)) return *real;
  if (auto* integer = std::get_if<std::int64_t>(&value)) return static_cast<double>(*integer);
  return std::move(std::get<std::string>(value));
}

}  // namespace

// Only wires the timer up; nothing is polled or received until run(). Using _context as receiver
// ties the tick to that object's thread and lifetime.
LslWorker::LslWorker(std::shared_ptr<LslNatives> natives, ToClient toClient)
    : _binding(std::move(natives)), _toClient(std::move(toClient)) {
  _pollTimer.setInterval(kLslPollPeriod);
  QObject::connect(&_pollTimer, &QTimer::timeout, &_context, [this] { tick(); });
}

LslWorker::~LslWorker() {
  // Whatever a client left open is released here, on the worker's thread.
  _inbox.reset();
  _pollTimer.stop();
  // After a regular close() both maps are already empty. Here nothing is announced to the client,
  // and outlets go without the linger that closeHandle() grants.
  for (auto& [handle, entry] : _inlets) {
    entry.inlet->destroy();
    entry.fullInfo->destroy();
  }
  for (auto& [handle, entry] : _outlets) {
    entry.outlet->destroy();
    entry.fullInfo->destroy();
  }
  _inlets.clear();
  _outlets.clear();
  releaseResolved();
}

void LslWorker::run() {
  _inbox = std::make_unique<MessageReceiver<LslToWorker>>([this](LslToWorker message) { arrive(std::move(message)); });
  _pollTimer.start();
  // Sent last, because the client can reach the worker only through this port, and by then the
  // receiver is in place.
  send(LslWorkerPort{[sender = _inbox->sender()](LslToWorker message) { return sender.send(std::move(message)); }});
}

// Sorts messages by urgency: acks and cancels act at once, requests wait their turn in the queue.
void LslWorker::arrive(LslToWorker message) {
  if (auto* ack = std::get_if<LslAck>(&message)) {
    // An ack may arrive for an inlet closed in the meantime; it is ignored.
    if (auto it = _inlets.find(ack->handle); it != _inlets.end()) it->second.awaitingAck = false;
    return;
  }
  if (auto* cancel = std::get_if<LslCancel>(&message)) {
    // A cancel that comes after the reply finds no pending id and is dropped, so _cancelledIds
    // doesn't collect ids that nothing would ever remove.
    if (_pendingIds.contains(cancel->id)) _cancelledIds.insert(cancel->id);
    return;
  }
  auto request = std::get<LslRequest>(std::move(message));
  // The mark is set on arrival, not when the request's turn comes. Requests still waiting ahead of
  // it then fail with "LSL worker closed" instead of delaying the shutdown.
  if (request.operation == "close") {
    _closing = true;
    _pollTimer.stop();
  }
  _pendingIds.insert(request.id);
  enqueue([this, request = std::move(request)] { command(request); });
}

void LslWorker::tick() {
  // _polling covers the time in the queue as well as the run, so a slow request doesn't let ticks
  // pile up: at most one poll is queued or running.
  if (_polling || _closing || _inlets.empty()) return;
  _polling = true;
  enqueue([this] {
    try {
      // poll() reports inlet failures itself. Nothing may escape from here, because _polling has
      // to return to false or no later tick would queue a poll.
      poll();
    } catch (...) {
    }
    _polling = false;
  });
}

// One item per turn of the worker's loop, so acks, cancels and the closing mark that arrived
// meanwhile act before the next item starts.
void LslWorker::enqueue(std::function<void()> work) {
  _queue.push_back(std::move(work));
  if (_drainScheduled) return;
  _drainScheduled = true;
  // A queued call returns to the loop first, even on the same thread, so work never starts inside
  // enqueue().
  QMetaObject::invokeMethod(&_context, [this] { drainOne(); }, Qt::QueuedConnection);
}

void LslWorker::drainOne() {
  // Cleared before the work runs, so an item that enqueues another can schedule the next turn
  // itself. The test after work() then avoids scheduling it twice.
  _drainScheduled = false;
  if (_queue.empty()) return;
  auto work = std::move(_queue.front());
  _queue.pop_front();
  work();
  if (!_queue.empty() && !_drainScheduled) {
    _drainScheduled = true;
    QMetaObject::invokeMethod(&_context, [this] { drainOne(); }, Qt::QueuedConnection);
  }
}

// Answers every request exactly once, with a value or a failure. The id stays pending until the
// reply is out.
void LslWorker::command(const LslRequest& request) {
  LslReply reply;
  reply.id = request.id;
  try {
    reply.value = execute(request);
  } catch (...) {
    reply.failure = currentFailure();
  }
  send(std::move(reply));
  _pendingIds.erase(request.id);
  _cancelledIds.erase(request.id);
}

LslReplyValue LslWorker::execute(const LslRequest& request) {
  // Cancelling works only up to this point; an operation already under way runs to its end.
  if (_cancelledIds.erase(request.id)) throw LslStateError("LSL operation canceled");
  const std::string& operation = request.operation;
  if (_closing && operation != "close") throw LslStateError("LSL worker closed");
  if (operation == "clock") return _binding.natives().lslLocalClockFast();
  if (operation == "discover") return discover();
  if (operation == "outlet") return outlet(payloadAs<LslStreamDescription>(request));
  if (operation == "inlet") return inlet(payloadAs<LslStreamDescription>(request));
  if (operation == "inletDescription") {
    auto it = _inlets.find(payloadAs<std::int64_t>(request));
    if (it == _inlets.end()) throw LslStateError("Inlet closed");
    // Uses the full info fetched when the inlet was opened, so channel labels and metadata are
    // included, unlike in a discovery result.
    return describe(*it->second.fullInfo, true);
  }
  if (operation == "push") {
    push(payloadAs<LslPushPayload>(request));
    return {};
  }
  if (operation == "hasConsumers") {
    auto it = _outlets.find(payloadAs<std::int64_t>(request));
    if (it == _outlets.end()) throw LslStateError("Outlet closed");
    return std::int64_t{it->second.outlet->hasConsumers() ? 1 : 0};
  }
  if (operation == "closeHandle") {
    closeHandle(payloadAs<std::int64_t>(request));
    return {};
  }
  if (operation == "close") {
    close();
    return {};
  }
  throw LslArgumentError("Unknown LSL operation");
}

// Compares with the uids of the open outlets, so a stream stops counting as own once its outlet is
// closed.
bool LslWorker::isOwnUid(const std::string& uid) const {
  for (const auto& [handle, entry] : _outlets) {
    if (entry.fullInfo->uid() == uid) return true;
  }
  return false;
}

LslStreamDescription LslWorker::describe(const LSLStreamInfo& info, bool withXml) const {
  const auto uid = info.uid();
  return readStreamDescription(info, withXml, uid && isOwnUid(*uid));
}

void LslWorker::releaseResolved() {
  for (auto& [uid, info] : _resolved) info->destroy();
  _resolved.clear();
}

// Finds the streams on the network and keeps their native infos by uid for inlet(). The previous
// results are released first, so a uid known only from an earlier discovery can no longer be
// opened, even if this one fails.
std::vector<LslStreamDescription> LslWorker::discover() {
  releaseResolved();
  auto infos = resolveStreams(_binding);
  std::vector<LslStreamDescription> found;
  for (auto& info : infos) {
    const auto uid = info->uid();
    const int channels = info->channelCount();
    // The uid is the key inlet() looks up, so a stream without one can't be offered, and a second
    // info with the same uid is dropped.
    if (!uid || channels < 1 || static_cast<std::size_t>(channels) > kMaxLslChannels ||
        info->channelFormat() == LSLChannelFormat::undefined || _resolved.contains(*uid)) {
      info->destroy();
      continue;
    }
    // One badly described stream of another program (an empty name, say) is skipped rather than
    // hiding every other stream on the network.
    std::optional<LslStreamDescription> description;
    try {
      // These are short infos without XML, so the channels carry the generated names CH1, CH2 and
      // so on.
      description = describe(*info, false);
    } catch (const LslArgumentError&) {
      info->destroy();
      continue;
    }
    // Both lists grow together: each description returned has its native info in _resolved.
    found.push_back(std::move(*description));
    _resolved.emplace(*uid, std::move(info));
  }
  return found;
}

// Opens an outlet and returns its handle. The connected event goes out before the reply, so a
// client sees the event before it has learned the handle.
std::int64_t LslWorker::outlet(const LslStreamDescription& description) {
  if (_outlets.size() >= kMaxLslOutlets) throw LslStateError("Outlet limit reached");
  if (description.format() == LslValueFormat::marker && description.nominalRate() != 0) {
    throw LslArgumentError("Own marker outlets must have an irregular sample rate");
  }
  auto info = writeStreamInfo(_binding, description);
  std::unique_ptr<LSLOutlet> made;
  try {
    made = createOutlet(_binding, *info);
    const std::int64_t handle = _nextHandle++;
    // This info comes from the open outlet, and its uid is what isOwnUid() compares. The one made
    // by writeStreamInfo() is no longer needed after that.
    auto full = made->getInfo();
    info->destroy();
    _outlets.emplace(handle, OutletEntry{std::move(made), std::move(full), description});
    send(LslConnectionEvent{handle, LslConnectionPhase::connected, std::nullopt});
    return handle;
  } catch (...) {
    if (made) made->destroy();
    info->destroy();
    throw;
  }
}

// Opens an inlet on a stream from the latest discovery. The full info and a first time correction
// are fetched before it is registered, so a failure in either leaves no entry behind. Recovery is
// decided from the native source id, because the description's is never empty: it may hold the
// "anonymous:" substitute.
std::int64_t LslWorker::inlet(const LslStreamDescription& description) {
  if (_inlets.size() >= kMaxLslInlets) throw LslStateError("Inlet limit reached");
  auto it = _resolved.find(description.uid());
  if (it == _resolved.end()) throw LslStateError("Stream no longer resolved; discover again");
  if (isOwnUid(description.uid())) throw LslArgumentError("Cannot subscribe to own outlet");
  auto copy = it->second->copy();
  // LSL finds a lost stream again only by its source id.
  const bool recover = !copy->sourceId().empty();
  std::unique_ptr<LSLInlet> made;
  std::unique_ptr<LSLStreamInfoWithMetadata> full;
  try {
    made = createInlet(_binding, *copy, recover);
    // Zero switches off the library's own timestamp processing. pollInlet() adds the clock offset
    // itself, and doing both would correct twice.
    made->setPostProcessing(0);
    full = made->getFullInfo();
    const LSLTimeCorrection correction = made->getTimeCorrectionEx(kLslFirstCorrectionTimeout);
    const std::int64_t handle = _nextHandle++;
    const double now = _binding.natives().lslLocalClockFast();
    InletEntry entry;
    entry.inlet = std::move(made);
    entry.fullInfo = std::move(full);
    entry.correction = correction;
    entry.correctedAt = now;
    // Counts the opening as data, so the silence limit runs from now. lastTimestamp stays empty,
    // so the first chunk can't be mistaken for a gap.
    entry.lastDataAt = now;
    _inlets.emplace(handle, std::move(entry));
    copy->destroy();
    send(LslConnectionEvent{handle, LslConnectionPhase::connected, std::nullopt});
    return handle;
  } catch (...) {
    if (made) made->destroy();
    if (full) full->destroy();
    copy->destroy();
    throw;
  }
}

// Checks the whole payload before touching the outlet, so one bad value means that no frame of it
// is sent.
void LslWorker::push(const LslPushPayload& payload) {
  auto it = _outlets.find(payload.handle);
  if (it == _outlets.end()) throw LslStateError("Outlet closed");
  const auto& description = it->second.description;
  const bool marker = description.format() == LslValueFormat::marker;
  for (const auto& frame : payload.frames) {
    if (frame.size() != description.channels().size()) throw LslArgumentError("Values do not match outlet channels");
    for (const auto& value : frame) {
      // Marker outlets take texts without NUL characters, the others finite doubles only; an
      // integer is refused, not converted.
      const bool fits = marker ? std::holds_alternative<std::string>(value) &&
                                     std::get<std::string>(value).find('\0') == std::string::npos
                               : std::holds_alternative<double>(value) && std::isfinite(std::get<double>(value));
      if (!fits) throw LslArgumentError("Values do not match outlet channels");
    }
  }
  const std::int32_t code = it->second.outlet->pushChunk(payload.frames, payload.timestamps);
  if (code != 0) throw LslStateError("Native push failed (" + std::to_string(code) + ")");
  // Set only after a successful push; closeHandle() measures its wait from here.
  it->second.lastPush = std::chrono::steady_clock::now();
}

void LslWorker::poll() {
  std::vector<std::int64_t> handles;
  for (const auto& [handle, entry] : _inlets) handles.push_back(handle);
  for (std::int64_t handle : handles) {
    auto it = _inlets.find(handle);
    if (it == _inlets.end()) continue;
    InletEntry& entry = it->second;
    // An inlet whose last chunk is unacknowledged is left alone, so its samples wait in the
    // library instead of flooding the client.
    if (entry.awaitingAck || _closing) continue;
    try {
      pollInlet(handle, entry);
    } catch (...) {
      // One event per interruption: the flag silences repeats on later polls until data arrives
      // again.
      if (!entry.interrupted) {
        entry.interrupted = true;
        send(LslConnectionEvent{handle, LslConnectionPhase::interrupted, currentFailure().text()});
      }
    }
  }
}

// Refreshes the clock correction, pulls what is waiting and sends it as one chunk event. Failures
// are thrown to poll(), which reports the interruption.
void LslWorker::pollInlet(std::int64_t handle, InletEntry& entry) {
  const double now = _binding.natives().lslLocalClockFast();
  // The library reports a reset once per query, so it is remembered until a chunk has carried it
  // to the client. An empty pull or a failed correction in between doesn't lose it.
  const bool clockReset = entry.clockResetPending || entry.inlet->wasClockReset();
  entry.clockResetPending = clockReset;
  // A correction taken at 100.0 is renewed at the first poll after 105.0. If the refresh throws,
  // correctedAt is unchanged and the next poll tries again.
  if (clockReset || now - entry.correctedAt > kLslCorrectionRefreshSeconds) {
    entry.correction = entry.inlet->getTimeCorrectionEx(kLslPollCorrectionTimeout);
    entry.correctedAt = now;
  }
  LSLChunk chunk = entry.inlet->pullChunk();
  if (chunk.errorCode != 0) throw LslStateError("Native pull failed (" + std::to_string(chunk.errorCode) + ")");
  const double rate = entry.fullInfo->sampleRate();
  if (chunk.samples.empty()) {
    // Only streams with a regular rate can be called silent; a marker stream with rate 0 may pause
    // as long as it likes.
    if (rate > 0 && now - entry.lastDataAt > kLslSilenceSeconds && !entry.interrupted) {
      entry.interrupted = true;
      send(LslConnectionEvent{handle, LslConnectionPhase::interrupted, "No live data for three seconds"});
    }
    return;
  }
  bool discontinuity = entry.interrupted || clockReset;
  if (!discontinuity && entry.lastTimestamp && rate > 0) {
    // More than two sample periods apart counts as a gap. At 250 Hz the limit is 8 ms: after
    // 10.000, a chunk starting at 10.004 continues, one at 10.012 doesn't. Raw timestamps are
    // compared, so a new offset doesn't look like a gap.
    discontinuity = chunk.timestamps.front() - *entry.lastTimestamp > 2.0 / rate;
  }
  entry.lastTimestamp = chunk.timestamps.back();
  entry.lastDataAt = now;
  entry.awaitingAck = true;
  // The connected event precedes the chunk, so the client sees the stream restored before its
  // data. The discontinuity was worked out above, while the flag was still set.
  if (entry.interrupted) {
    entry.interrupted = false;
    send(LslConnectionEvent{handle, LslConnectionPhase::connected, std::nullopt});
  }
  LslReceivedChunk event;
  event.handle = handle;
  event.samples.reserve(chunk.samples.size());
  for (auto& sample : chunk.samples) {
    LslFrame frame;
    frame.reserve(sample.size());
    for (auto& value : sample) frame.push_back(toFrameValue(std::move(value)));
    event.samples.push_back(std::move(frame));
  }
  event.timestamps.reserve(chunk.timestamps.size());
  // One offset serves the whole chunk: 20.0 with an offset of -0.5 becomes 19.5 on the local
  // clock.
  for (double timestamp : chunk.timestamps) event.timestamps.push_back(timestamp + entry.correction.offset);
  event.uncertainty = entry.correction.uncertainty;
  event.clockReset = clockReset;
  event.discontinuity = discontinuity;
  send(std::move(event));
  entry.clockResetPending = false;
}

// Inlets and outlets share one handle counter, so a handle matches at most one of the maps. An
// unknown handle is no error and still gets its closed event.
void LslWorker::closeHandle(std::int64_t handle) {
  if (auto it = _inlets.find(handle); it != _inlets.end()) {
    InletEntry entry = std::move(it->second);
    _inlets.erase(it);
    entry.inlet->destroy();
    entry.fullInfo->destroy();
  }
  if (auto it = _outlets.find(handle); it != _outlets.end()) {
    OutletEntry entry = std::move(it->second);
    _outlets.erase(it);
    // The library sends pushed samples from threads of its own, and an outlet destroyed at once
    // takes what they have not sent yet with it (a last marker never reaching a recorder): an
    // outlet pushed to moments ago is kept that long first, on this thread only.
    if (entry.lastPush) {
      // Only the rest of the linger is slept. The worker does nothing else meanwhile.
      const auto since = std::chrono::steady_clock::now() - *entry.lastPush;
      if (since < kLslOutletLinger) std::this_thread::sleep_for(kLslOutletLinger - since);
    }
    entry.outlet->destroy();
    entry.fullInfo->destroy();
  }
  send(LslConnectionEvent{handle, LslConnectionPhase::closed, std::nullopt});
}

void LslWorker::close() {
  _closing = true;
  _pollTimer.stop();
  // Handles are gathered first, because closeHandle() erases from the maps being walked. Lingers
  // overlap, as each is measured from its outlet's own last push: time spent waiting for one
  // counts for the next.
  std::vector<std::int64_t> handles;
  for (const auto& [handle, entry] : _inlets) handles.push_back(handle);
  for (const auto& [handle, entry] : _outlets) handles.push_back(handle);
  for (std::int64_t handle : handles) closeHandle(handle);
  releaseResolved();
}

// The slot is created empty here and filled by the posted job, so the worker and its timer belong
// to the new thread. The constructor may return before the worker exists; the client has to wait
// for the port.
LslWorkerHost::LslWorkerHost(std::shared_ptr<LslNatives> natives, LslWorker::ToClient toClient)
    : _worker(std::make_shared<std::unique_ptr<LslWorker>>()), _thread(std::make_unique<WorkerThread>("lsl")) {
  _thread->post([slot = _worker, natives = std::move(natives), toClient = std::move(toClient)]() mutable {
    *slot = std::make_unique<LslWorker>(std::move(natives), std::move(toClient));
    (*slot)->run();
  });
}

LslWorkerHost::~LslWorkerHost() {
  // Posted before stop(), so the worker is destroyed where it lived. The job holds its own share
  // of the slot.
  _thread->post([slot = _worker] { slot->reset(); });
  _thread->stop();
}

}  // namespace quantorium::lsl
