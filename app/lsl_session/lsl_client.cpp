/*
 * Turns each public call into a numbered request to the worker and resumes the caller when its
 * answer arrives. A call passes the checks in call, then submit stores a Pending entry under a
 * fresh id, arms its timer, sends the request and waits on the entry's completer. The answer comes
 * back through onMessage to onReply, which removes the entry and completes it. timeOut,
 * workerFailed and release are the other ways a waiting call ends. _closed and _failed stop new
 * calls, and start hands out a client once the worker's port has arrived.
 */
#include "lsl_session/lsl_client.h"

#include <cmath>
#include <utility>

#include "foundation/async.h"

namespace quantorium::lsl {

namespace {

template <class T>
T replyAs(LslReplyValue value, const char* operation) {
  // The caller names the type its operation should give; a reply holding another alternative
  // becomes an LslStateError naming the operation.
  if (auto* typed = std::get_if<T>(&value)) return std::move(*typed);
  throw LslStateError(std::string("Unexpected reply to LSL ") + operation);
}

}  // namespace

LslWorkerSpawner lslWorkerThreadSpawner(std::shared_ptr<LslNatives> natives) {
  // The host is returned as shared_ptr<void>: dropping the last reference still runs
  // LslWorkerHost's destructor, because the pointer remembers its deleter.
  return [natives = std::move(natives)](LslWorker::ToClient toClient, LslWorkerEnds) -> std::shared_ptr<void> {
    return std::make_shared<LslWorkerHost>(natives, std::move(toClient));
  };
}

LslClient::LslClient(Clock& clock) : _clock(clock) {}

LslClient::~LslClient() { release(); }

QCoro::Task<std::shared_ptr<LslClient>> LslClient::start(Clock& clock, LslWorkerSpawner spawner) {
  auto client = std::shared_ptr<LslClient>(new LslClient(clock));
  // The client owns both receivers, so their callbacks hold it weakly. A shared pointer here would
  // form a cycle and the destructor would never run.
  std::weak_ptr<LslClient> weak = client;
  client->_main = std::make_unique<MessageReceiver<LslFromWorker>>([weak](LslFromWorker message) {
    if (auto self = weak.lock()) self->onMessage(std::move(message));
  });
  client->_ends = std::make_unique<MessageReceiver<End>>([weak](End end) {
    // An End with text is a failure, an empty one a plain exit. Both fail the handshake and every
    // waiting call.
    if (auto self = weak.lock()) self->workerFailed(end ? "LSL worker failed: " + *end : std::string("LSL worker exited"));
  });
  std::exception_ptr failure;
  try {
    auto toClient = [sender = client->_main->sender()](LslFromWorker message) { return sender.send(std::move(message)); };
    LslWorkerEnds ends{[sender = client->_ends->sender()](std::string error) { sender.send(End(std::move(error))); },
                       [sender = client->_ends->sender()] { sender.send(End()); }};
    client->_workerOwner = spawner(std::move(toClient), std::move(ends));
    // onMessage completes the handshake when the port arrives, and workerFailed fails it. An empty
    // result means that neither happened within the time-out.
    auto shaken = co_await withTimeout(clock, kLslHandshakeTimeout, client->_handshake);
    if (!shaken) throw LslRequestTimeout("worker handshake");
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A throwing spawner, a failed handshake and a time-out all end here, so the worker's owner
    // and both receivers are let go before the caller sees the error.
    client->_closed = true;
    client->release();
    std::rethrow_exception(failure);
  }
  co_return client;
}

QCoro::Task<LslReplyValue> LslClient::call(std::string operation, LslPayload payload) {
  if (_closed || _failed) throw LslStateError("LSL client is closed");
  // Entries that timed out but were never answered count too: with 32 of them the next call is
  // refused, although nobody waits for them any more.
  if (_pending.size() >= kLslMaxRequestsInFlight) throw LslBackpressureException();
  co_return co_await submit(std::move(operation), std::move(payload));
}

QCoro::Task<LslReplyValue> LslClient::submit(std::string operation, LslPayload payload) {
  // Keeps the client alive while this coroutine is suspended, even if the caller drops its own
  // pointer.
  auto self = shared_from_this();
  const std::int64_t id = _nextId++;
  Completer<LslReplyValue> done;
  // Stored before the request is sent, so that the reply finds its entry. The operation is copied
  // because the original is moved into the request below.
  Pending& entry = _pending[id];
  entry.operation = operation;
  entry.done = done;
  // The timer sits in the client's own map, so its callback must not own the client.
  std::weak_ptr<LslClient> weak = self;
  entry.timer = _clock.singleShot(kLslRequestTimeout, [weak, id] {
    if (auto client = weak.lock()) client->timeOut(id);
  });
  if (_worker) _worker->send(LslRequest{id, std::move(operation), std::move(payload)});
  co_return co_await done.future();
}

void LslClient::timeOut(std::int64_t id) {
  auto it = _pending.find(id);
  if (it == _pending.end() || it->second.timedOut) return;
  // The entry stays until the worker answers, so requests that never come back still count.
  it->second.timedOut = true;
  // Completer and name are copied out, so that failing the request no longer depends on the map
  // entry.
  auto done = it->second.done;
  const auto operation = it->second.operation;
  if (_worker) _worker->send(LslCancel{id});
  done.fail(std::make_exception_ptr(LslRequestTimeout(operation)));
}

void LslClient::onMessage(LslFromWorker message) {
  if (auto* port = std::get_if<LslWorkerPort>(&message)) {
    // The first port wins; a later one is ignored and the handshake is not completed twice.
    if (_worker) return;
    _worker = std::move(*port);
    _handshake.complete(true);
  } else if (auto* chunk = std::get_if<LslReceivedChunk>(&message)) {
    // Read before the chunk is handed on, because the acknowledgement below needs it.
    const auto handle = chunk->handle;
    if (!_closed) _chunks.add(*chunk);
    // Acknowledged even after close: the worker holds that inlet's next chunk until then.
    if (_worker) _worker->send(LslAck{handle});
  } else if (auto* event = std::get_if<LslConnectionEvent>(&message)) {
    if (!_closed) _connections.add(*event);
  } else if (auto* reply = std::get_if<LslReply>(&message)) {
    onReply(std::move(*reply));
  }
}

void LslClient::onReply(LslReply reply) {
  auto it = _pending.find(reply.id);
  // Replies without an entry are dropped. This covers the closeHandle sent below with id -1, since
  // real ids count up from 0.
  if (it == _pending.end()) return;
  // Taken out before the completer fires, so code resumed by it sees the slot as free.
  Pending entry = std::move(it->second);
  _pending.erase(it);
  entry.timer.cancel();
  if (entry.timedOut) {
    // Nobody waits any more: an outlet or inlet made too late is closed, its reply ignored.
    const auto* handle = std::get_if<std::int64_t>(&reply.value);
    // The value's type alone is not enough, since hasConsumers also answers with an integer.
    // Example: "outlet" with id 7 times out, then its reply brings handle 3; nobody knows that
    // handle, so closeHandle is sent for 3.
    if (!reply.failure && handle && (entry.operation == "outlet" || entry.operation == "inlet") && _worker) {
      _worker->send(LslRequest{-1, "closeHandle", *handle});
    }
    return;
  }
  if (reply.failure) {
    entry.done.fail(std::make_exception_ptr(LslWorkerRefusal(*reply.failure)));
  } else {
    entry.done.complete(std::move(reply.value));
  }
}

void LslClient::workerFailed(const std::string& error) {
  // Only the first end counts: an exit reported after an error changes nothing.
  if (_failed) return;
  _failed = true;
  _handshake.fail(std::make_exception_ptr(LslStateError(error)));
  // The map is emptied before the completers fail, so a late reply or timer finds no entry to
  // finish a second time.
  auto pending = std::exchange(_pending, {});
  for (auto& [id, entry] : pending) {
    entry.timer.cancel();
    entry.done.fail(std::make_exception_ptr(LslStateError(error)));
  }
  if (!_closed) _connections.add(LslConnectionEvent{-1, LslConnectionPhase::interrupted, error});
}

QCoro::Task<double> LslClient::clock() { co_return replyAs<double>(co_await call("clock", {}), "clock"); }

QCoro::Task<std::vector<LslStreamDescription>> LslClient::discover() {
  co_return replyAs<std::vector<LslStreamDescription>>(co_await call("discover", {}), "discover");
}

QCoro::Task<std::int64_t> LslClient::createOutlet(LslStreamDescription description) {
  co_return replyAs<std::int64_t>(co_await call("outlet", std::move(description)), "outlet");
}

QCoro::Task<std::int64_t> LslClient::openInlet(LslStreamDescription description) {
  // Both checks run before a request is made, so a refused description takes no slot in the queue.
  if (description.isLocal()) throw LslArgumentError("Cannot subscribe to a local outlet");
  if (description.uid().empty()) throw LslArgumentError("Select a resolved stream");
  co_return replyAs<std::int64_t>(co_await call("inlet", std::move(description)), "inlet");
}

QCoro::Task<LslStreamDescription> LslClient::inletDescription(std::int64_t handle) {
  co_return replyAs<LslStreamDescription>(co_await call("inletDescription", handle), "inletDescription");
}

QCoro::Task<> LslClient::pushChunk(std::int64_t handle, std::vector<LslFrame> frames, std::vector<double> timestamps) {
  // An empty chunk succeeds without reaching the worker, even on a closed client.
  if (frames.empty()) co_return;
  bool valid = frames.size() <= kLslMaxChunkFrames && frames.size() == timestamps.size();
  // NaN, infinity, zero and negative times each spoil the whole chunk; nothing of it is sent.
  for (double t : timestamps) valid = valid && std::isfinite(t) && t > 0;
  if (!valid) throw LslArgumentError("Chunks need 1-512 frames with explicit LSL timestamps");
  (void)co_await call("push", LslPushPayload{handle, std::move(frames), std::move(timestamps)});
}

QCoro::Task<> LslClient::pushMarker(std::int64_t handle, std::string text, double timestamp) {
  // A marker is a chunk of one frame with a single text value, so pushChunk's timestamp rule holds
  // for it as well.
  std::vector<LslFrame> frames{LslFrame{LslFrameValue(std::move(text))}};
  co_await pushChunk(handle, std::move(frames), {timestamp});
}

QCoro::Task<> LslClient::closeHandle(std::int64_t handle) {
  // Closing a handle after the client has closed is no error, so owners may clean up in either
  // order.
  if (_closed) co_return;
  (void)co_await call("closeHandle", handle);
}

QCoro::Task<bool> LslClient::hasConsumers(std::int64_t handle) {
  // The worker answers with an integer; anything but 0 means yes.
  co_return replyAs<std::int64_t>(co_await call("hasConsumers", handle), "hasConsumers") != 0;
}

QCoro::Task<> LslClient::close() {
  // The first caller starts the teardown; later callers wait for the same outcome and see the same
  // error.
  if (!_closing) _closing = SharedOutcome<void>::start(teardown());
  auto closing = _closing;
  co_await closing->wait();
}

QCoro::Task<> LslClient::teardown() {
  auto self = shared_from_this();
  // Set before the request goes out, so no new call slips in while the worker closes. submit skips
  // the checks in call, which would now refuse "close" itself.
  _closed = true;
  std::exception_ptr failure;
  if (!_failed) {
    try {
      (void)co_await submit("close", {});
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // Runs whether or not the worker agreed to close; the error is rethrown only after everything is
  // released.
  release();
  if (failure) std::rethrow_exception(failure);
}

// Reached from a failed start, from teardown and from the destructor, so it has to bear a second
// run: by then the pointers are reset and the map is empty. The worker's owner goes first, then
// the channels, and last the calls still waiting are failed so that none hangs.
void LslClient::release() {
  _workerOwner.reset();
  _worker.reset();
  if (_main) _main->close();
  if (_ends) _ends->close();
  auto pending = std::exchange(_pending, {});
  for (auto& [id, entry] : pending) {
    entry.timer.cancel();
    entry.done.fail(std::make_exception_ptr(LslStateError("LSL client closed")));
  }
  _chunks.close();
  _connections.close();
}

}  // namespace quantorium::lsl
