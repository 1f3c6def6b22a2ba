#pragma once
// The application's end of the LSL worker. It starts the worker, numbers the requests and matches
// their replies, bounds each request by a time-out and the requests in flight by a limit,
// forwards the chunks and connection events the worker pushes (acknowledging every chunk, so the
// worker sends the next one of that inlet), and tears the worker down once however often it is
// asked. Everything above it (session service, source senders) sees only LslTransport.
//
//   auto client = co_await LslClient::start(clock, lslWorkerThreadSpawner(natives));
//   auto handle = co_await client->createOutlet(description);
//   co_await client->close();
//
// Thread contract: the UI event loop. Made as a shared_ptr; a waiting call keeps it alive.

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/completer.h"
#include "foundation/shared_outcome.h"
#include "foundation/stream.h"
#include "foundation/worker.h"
#include "lsl/lsl_errors.h"
#include "lsl/lsl_natives.h"
#include "lsl/lsl_worker.h"
#include "lsl/lsl_worker_protocol.h"

namespace quantorium::lsl {

inline constexpr std::chrono::seconds kLslHandshakeTimeout{5};
inline constexpr std::chrono::seconds kLslRequestTimeout{6};
inline constexpr std::size_t kLslMaxRequestsInFlight = 32;
inline constexpr std::size_t kLslMaxChunkFrames = 512;

// Too many requests are waiting for the worker; the caller's work was not sent.
class LslBackpressureException : public std::runtime_error {
 public:
  LslBackpressureException() : std::runtime_error("LSL command queue is full; sample chunk was not sent") {}
};

// A request the worker did not answer in time.
class LslRequestTimeout : public std::runtime_error {
 public:
  explicit LslRequestTimeout(const std::string& operation) : std::runtime_error("LSL " + operation + " timed out") {}
};

// The worker refused a request; the kind is the worker's.
class LslWorkerRefusal : public LslStateError {
 public:
  explicit LslWorkerRefusal(LslFailure failure) : LslStateError(failure.text()), _failure(std::move(failure)) {}
  const LslFailure& failure() const { return _failure; }

 private:
  LslFailure _failure;
};

// What any LSL user above the worker needs.
class LslTransport {
 public:
  virtual ~LslTransport() = default;
  virtual QCoro::Task<double> clock() = 0;
  virtual QCoro::Task<std::vector<LslStreamDescription>> discover() = 0;
  virtual QCoro::Task<std::int64_t> createOutlet(LslStreamDescription description) = 0;
  virtual QCoro::Task<std::int64_t> openInlet(LslStreamDescription description) = 0;
  virtual QCoro::Task<LslStreamDescription> inletDescription(std::int64_t handle) = 0;
  virtual QCoro::Task<> pushChunk(std::int64_t handle, std::vector<LslFrame> frames, std::vector<double> timestamps) = 0;
  virtual QCoro::Task<> pushMarker(std::int64_t handle, std::string text, double timestamp) = 0;
  virtual QCoro::Task<> closeHandle(std::int64_t handle) = 0;
  // Whether an inlet is connected to the outlet: what is pushed now reaches it.
  virtual QCoro::Task<bool> hasConsumers(std::int64_t handle) = 0;
  virtual QCoro::Task<> close() = 0;
  virtual Stream<LslReceivedChunk> chunks() const = 0;
  virtual Stream<LslConnectionEvent> connections() const = 0;
};

// How the worker's end is told to the client; callable from any thread.
struct LslWorkerEnds {
  std::function<void(std::string error)> failed;
  std::function<void()> exited;
};
// Starts a worker whose messages go to `toClient`; the worker lives as long as the returned owner.
using LslWorkerSpawner = std::function<std::shared_ptr<void>(LslWorker::ToClient toClient, LslWorkerEnds ends)>;

// The LSL worker on a thread of its own (lsl_worker.h).
LslWorkerSpawner lslWorkerThreadSpawner(std::shared_ptr<LslNatives> natives);

class LslClient final : public LslTransport, public std::enable_shared_from_this<LslClient> {
 public:
  // Fails when the worker does not send its port within 5 s, or fails or ends before; nothing of
  // the client is left then.
  static QCoro::Task<std::shared_ptr<LslClient>> start(Clock& clock, LslWorkerSpawner spawner);
  ~LslClient() override;

  QCoro::Task<double> clock() override;
  QCoro::Task<std::vector<LslStreamDescription>> discover() override;
  QCoro::Task<std::int64_t> createOutlet(LslStreamDescription description) override;
  QCoro::Task<std::int64_t> openInlet(LslStreamDescription description) override;
  QCoro::Task<LslStreamDescription> inletDescription(std::int64_t handle) override;
  QCoro::Task<> pushChunk(std::int64_t handle, std::vector<LslFrame> frames, std::vector<double> timestamps) override;
  QCoro::Task<> pushMarker(std::int64_t handle, std::string text, double timestamp) override;
  QCoro::Task<> closeHandle(std::int64_t handle) override;
  QCoro::Task<bool> hasConsumers(std::int64_t handle) override;
  // One teardown shared by every caller; a failed "close" request is rethrown after it.
  QCoro::Task<> close() override;
  Stream<LslReceivedChunk> chunks() const override { return _chunks.stream(); }
  Stream<LslConnectionEvent> connections() const override { return _connections.stream(); }

  bool isClosed() const { return _closed; }
  bool hasFailed() const { return _failed; }
  std::size_t requestsInFlight() const { return _pending.size(); }

 private:
  struct Pending {
    std::string operation;
    Completer<LslReplyValue> done;
    Timer timer;
    bool timedOut = false;
  };
  // The worker's end as it arrives on the UI thread: an error text, or none for an exit.
  using End = std::optional<std::string>;

  explicit LslClient(Clock& clock);
  // call refuses when closed, failed or full; submit sends regardless (the close request).
  QCoro::Task<LslReplyValue> call(std::string operation, LslPayload payload);
  QCoro::Task<LslReplyValue> submit(std::string operation, LslPayload payload);
  void timeOut(std::int64_t id);
  void onMessage(LslFromWorker message);
  void onReply(LslReply reply);
  void workerFailed(const std::string& error);
  QCoro::Task<> teardown();
  void release();

  Clock& _clock;
  std::unique_ptr<MessageReceiver<LslFromWorker>> _main;
  std::unique_ptr<MessageReceiver<End>> _ends;
  StreamController<LslReceivedChunk> _chunks;
  StreamController<LslConnectionEvent> _connections;
  std::map<std::int64_t, Pending> _pending;
  std::optional<LslWorkerPort> _worker;
  Completer<bool> _handshake;
  std::shared_ptr<void> _workerOwner;
  bool _failed = false;
  std::int64_t _nextId = 0;
  bool _closed = false;
  std::shared_ptr<SharedOutcome<void>> _closing;
};

}  // namespace quantorium::lsl
