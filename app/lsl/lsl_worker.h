#pragma once
// The LSL worker: one thread of its own (WorkerThread) that alone owns every native LSL object:
// the outlets of the system's streams, the inlets of other programs' streams and the infos of the
// last discovery. It serves the requests of lsl_worker_protocol.h one at a time, in order of
// arrival, polls its inlets every 20 ms on the same serial queue, paces chunk events by acks and
// turns every failure into a failure reply or an `interrupted` event. Blocking library calls
// (resolve, open, full info, time correction) therefore never run on the application's thread.
//
// Thread contract: LslWorkerHost is owned by one thread (the client's); the worker object lives
// and dies on its worker thread; only copied messages cross.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "foundation/worker.h"
#include "lsl/lsl_binding.h"
#include "lsl/lsl_inlet.h"
#include "lsl/lsl_outlet.h"
#include "lsl/lsl_worker_protocol.h"

namespace quantorium::lsl {

inline constexpr std::chrono::milliseconds kLslPollPeriod{20};
inline constexpr double kLslSilenceSeconds = 3.0;
inline constexpr double kLslCorrectionRefreshSeconds = 5.0;
inline constexpr double kLslFirstCorrectionTimeout = 2.0;
inline constexpr double kLslPollCorrectionTimeout = 0.05;

class LslWorker {
 public:
  using ToClient = std::function<bool(LslFromWorker)>;

  // Built on the worker thread.
  LslWorker(std::shared_ptr<LslNatives> natives, ToClient toClient);
  ~LslWorker();
  LslWorker(const LslWorker&) = delete;
  LslWorker& operator=(const LslWorker&) = delete;

  // Starts listening and the poll timer, then sends the inbound port to the client.
  void run();

 private:
  struct OutletEntry {
    std::unique_ptr<LSLOutlet> outlet;
    std::unique_ptr<LSLStreamInfoWithMetadata> fullInfo;
    LslStreamDescription description;
    std::optional<std::chrono::steady_clock::time_point> lastPush;
  };
  struct InletEntry {
    std::unique_ptr<LSLInlet> inlet;
    std::unique_ptr<LSLStreamInfoWithMetadata> fullInfo;
    LSLTimeCorrection correction;
    double correctedAt = 0;
    double lastDataAt = 0;
    std::optional<double> lastTimestamp;
    bool clockResetPending = false;
    bool awaitingAck = false;
    bool interrupted = false;
  };

  void arrive(LslToWorker message);
  void tick();
  void enqueue(std::function<void()> work);
  void drainOne();
  void command(const LslRequest& request);
  LslReplyValue execute(const LslRequest& request);
  void poll();
  void pollInlet(std::int64_t handle, InletEntry& entry);
  std::vector<LslStreamDescription> discover();
  LslStreamDescription describe(const LSLStreamInfo& info, bool withXml) const;
  std::int64_t outlet(const LslStreamDescription& description);
  std::int64_t inlet(const LslStreamDescription& description);
  void push(const LslPushPayload& payload);
  void closeHandle(std::int64_t handle);
  void close();
  void releaseResolved();
  bool isOwnUid(const std::string& uid) const;
  void send(LslFromWorker message) const { _toClient(std::move(message)); }

  LslBinding _binding;
  ToClient _toClient;
  std::unique_ptr<MessageReceiver<LslToWorker>> _inbox;
  QObject _context;
  QTimer _pollTimer;
  std::map<std::int64_t, OutletEntry> _outlets;  // by handle: creation order
  std::map<std::int64_t, InletEntry> _inlets;    // by handle: opening order
  std::map<std::string, std::unique_ptr<LSLStreamInfo>> _resolved;
  std::set<std::int64_t> _cancelledIds;
  std::set<std::int64_t> _pendingIds;
  std::deque<std::function<void()>> _queue;
  bool _drainScheduled = false;
  bool _polling = false;
  bool _closing = false;
  std::int64_t _nextHandle = 0;
};

// Starts the worker on a thread of its own; its messages go to `toClient` (any thread). The
// worker's first message is its LslWorkerPort. Destroying the host destroys the worker on its
// thread (releasing whatever it still holds) and stops the thread.
class LslWorkerHost {
 public:
  LslWorkerHost(std::shared_ptr<LslNatives> natives, LslWorker::ToClient toClient);
  ~LslWorkerHost();
  LslWorkerHost(const LslWorkerHost&) = delete;
  LslWorkerHost& operator=(const LslWorkerHost&) = delete;

 private:
  std::shared_ptr<std::unique_ptr<LslWorker>> _worker;
  std::unique_ptr<WorkerThread> _thread;
};

}  // namespace quantorium::lsl
