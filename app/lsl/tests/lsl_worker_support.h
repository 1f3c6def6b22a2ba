#pragma once
// A small client of the LSL worker for the tests: starts the worker on its thread, waits for its
// port, sends requests, acks and cancels, and keeps every reply, event and chunk in arrival order.

#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lsl/lsl_worker.h"
#include "lsl_test_support.h"
#include "test_support.h"

namespace quantorium::lsl::testing {

class WorkerClient {
 public:
  explicit WorkerClient(std::shared_ptr<LslNatives> natives, bool autoAck = true)
      : _autoAck(autoAck),
        _receiver(std::make_unique<MessageReceiver<LslFromWorker>>([this](LslFromWorker m) { arrive(std::move(m)); })) {
    _host = std::make_unique<LslWorkerHost>(
        std::move(natives), [sender = _receiver->sender()](LslFromWorker m) { return sender.send(std::move(m)); });
    if (!quantorium::testing::pumpUntil([&] { return _port != nullptr; })) throw std::runtime_error("no worker port");
  }
  ~WorkerClient() { stop(); }

  // Destroys the worker (on its thread) and stops it.
  void stop() {
    _host.reset();
    quantorium::testing::drainEvents();
  }

  std::int64_t send(const std::string& operation, LslPayload payload = {}) {
    const std::int64_t id = _nextId++;
    _port->send(LslRequest{id, operation, std::move(payload)});
    return id;
  }
  void ack(std::int64_t handle) { _port->send(LslAck{handle}); }
  void cancel(std::int64_t id) { _port->send(LslCancel{id}); }

  const LslReply& reply(std::int64_t id, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (!quantorium::testing::pumpUntil([&] { return _replies.contains(id); }, limit)) {
      throw std::runtime_error("no reply for " + std::to_string(id));
    }
    return _replies.at(id);
  }
  LslReply call(const std::string& operation, LslPayload payload = {}) { return reply(send(operation, std::move(payload))); }
  // The value of a request that must succeed.
  template <class T>
  T value(const std::string& operation, LslPayload payload = {}) {
    auto answer = call(operation, std::move(payload));
    if (answer.failure) throw std::runtime_error(operation + " failed: " + answer.failure->text());
    return std::get<T>(answer.value);
  }
  std::string failureText(const std::string& operation, LslPayload payload = {}) {
    auto answer = call(operation, std::move(payload));
    return answer.failure ? answer.failure->text() : std::string("(succeeded)");
  }

  bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return quantorium::testing::pumpUntil(condition, limit);
  }

  std::vector<LslConnectionEvent> events;
  std::vector<LslReceivedChunk> chunks;
  std::vector<std::string> order;  // "reply <id>", "event <handle> <phase>", "chunk <handle>"

 private:
  void arrive(LslFromWorker message) {
    if (auto* port = std::get_if<LslWorkerPort>(&message)) {
      _port = std::make_unique<LslWorkerPort>(*port);
    } else if (auto* reply = std::get_if<LslReply>(&message)) {
      order.push_back("reply " + std::to_string(reply->id));
      _replies.emplace(reply->id, *reply);
    } else if (auto* event = std::get_if<LslConnectionEvent>(&message)) {
      order.push_back("event " + std::to_string(event->handle) + " " + std::to_string(static_cast<int>(event->phase)));
      events.push_back(*event);
    } else if (auto* chunk = std::get_if<LslReceivedChunk>(&message)) {
      order.push_back("chunk " + std::to_string(chunk->handle));
      chunks.push_back(*chunk);
      if (_autoAck) ack(chunk->handle);
    }
  }

  bool _autoAck;
  std::unique_ptr<MessageReceiver<LslFromWorker>> _receiver;
  std::unique_ptr<LslWorkerHost> _host;
  std::unique_ptr<LslWorkerPort> _port;
  std::map<std::int64_t, LslReply> _replies;
  std::int64_t _nextId = 0;
};

// A discovery the worker stays inside until release(), so requests, cancels and a close sent
// meanwhile have all arrived before the next request starts, however the threads are scheduled.
class HeldDiscovery {
 public:
  HeldDiscovery(const Standin& standin, WorkerClient& client) : _standin(standin) {
    _standin.hold("resolve_all");
    id = client.send("discover");
    if (!client.waitFor([&] { return _standin.held("resolve_all"); })) {
      release();
      throw std::runtime_error("the held discovery never started");
    }
  }
  ~HeldDiscovery() { release(); }
  HeldDiscovery(const HeldDiscovery&) = delete;
  HeldDiscovery& operator=(const HeldDiscovery&) = delete;

  void release() const { _standin.release("resolve_all"); }

  std::int64_t id = 0;

 private:
  const Standin& _standin;
};

inline long currentThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

}  // namespace quantorium::lsl::testing
