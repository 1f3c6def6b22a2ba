#pragma once
// Workers: threads with an event loop and globals of their own (named loggers, configuration),
// fed and answered only by copied or moved messages. Stopping a worker is cooperative: its work
// checks the CancellationToken at least once per unit of work.
//
//   auto sum = co_await runInWorker("totals", [frames = frames](const CancellationToken& token) {
//     return addUp(frames, token);
//   });
//
// Thread contract: a WorkerThread is owned and stopped by the thread that created it; post()
// may be called from any thread. A MessageReceiver belongs to the thread that created it; its
// senders may be used from any thread.

#include <QCoro/QCoroTask>

#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace quantorium {

class CancellationToken {
 public:
  CancellationToken() : _flag(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() const { _flag->store(true); }
  bool isCancelled() const { return _flag->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> _flag;
};

namespace detail {
class StrandedThreads;
}  // namespace detail

// Thrown by work that noticed its cancellation.
class WorkCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "Work cancelled"; }
};

class WorkerThread {
 public:
  // How long the destructor waits for cancelled work before it leaves the thread to end alone.
  static constexpr std::chrono::milliseconds kDestructionGrace{1000};

  // A thread this worker leaves running is handed over to the StrandedWorkers in effect on the
  // calling thread (see stranded_workers.h); workers made on this one hand theirs to the same.
  explicit WorkerThread(std::string name);
  // Cancels, asks the loop to quit behind the work already posted and waits up to
  // kDestructionGrace. Work that does not stop by then is never interrupted and its thread never
  // destroyed while it runs: the thread is handed over to its StrandedWorkers, keeps running until
  // its work returns, and is freed then.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Runs work on the worker's own event loop, after what was posted before. Callable from any
  // thread, also while another thread stops the worker; work posted after stop() is dropped.
  void post(std::function<void()> work);

  const CancellationToken& token() const { return _token; }
  void cancel() { _token.cancel(); }

  // Runs the work already posted, then quits the loop and joins; false when it did not end in
  // time, in which case the thread keeps running and stop() or the destructor may be called again.
  bool stop(std::chrono::milliseconds timeout = std::chrono::milliseconds(30'000));
  // Runs the work already posted, then quits, without waiting and without cancelling: the running
  // thread is handed over to its StrandedWorkers and freed once it has ended (with no owner in
  // effect, it waits). For
  // an owner on the UI thread whose last work (closing a database, a write) may take long. Work
  // posted afterwards is dropped.
  void finishInBackground();
  bool isRunning() const;
  const std::string& name() const { return _name; }

 private:
  // Asks the loop to quit behind the posted work (once).
  void requestQuit();
  // Gives the running thread to _stranded, which frees it once it has ended; without one, waits for
  // it here.
  void handOver();

  std::string _name;
  CancellationToken _token;
  // The owner in effect where this worker was made; null: none was, so whoever ends this worker waits.
  std::shared_ptr<detail::StrandedThreads> _stranded;
  std::unique_ptr<QThread> _thread;
  // Shared with the loop's last step, which may run after this object is gone (finishInBackground).
  struct PostGate {
    std::mutex mutex;     // guards _context and closed against post() from other threads
    bool closed = false;  // the loop is quitting: a post now would reach a thread about to end
  };
  std::shared_ptr<PostGate> _gate = std::make_shared<PostGate>();
  QObject* _context = nullptr;  // lives on _thread
  bool _quitRequested = false;
};

// Receives messages on the thread that created it, in the order they were sent.
template <class T>
class MessageReceiver {
  struct Shared {
    std::mutex mutex;  // guards context
    QPointer<QObject> context;
    std::atomic<bool> open{true};
    std::function<void(T)> handler;  // set once, called only on the receiving thread
  };

 public:
  class Sender {
   public:
    // False when the receiver has closed; the message is dropped then.
    bool send(T message) const {
      std::lock_guard lock(_shared->mutex);
      if (!_shared->context) return false;
      QMetaObject::invokeMethod(
          _shared->context.data(),
          [shared = _shared, message = std::move(message)]() mutable {
            if (shared->open) shared->handler(std::move(message));
          },
          Qt::QueuedConnection);
      return true;
    }

   private:
    friend class MessageReceiver;
    explicit Sender(std::shared_ptr<Shared> shared) : _shared(std::move(shared)) {}
    std::shared_ptr<Shared> _shared;
  };

  explicit MessageReceiver(std::function<void(T)> handler) : _shared(std::make_shared<Shared>()) {
    _shared->context = new QObject();
    _shared->handler = std::move(handler);
  }
  ~MessageReceiver() { close(); }
  MessageReceiver(const MessageReceiver&) = delete;
  MessageReceiver& operator=(const MessageReceiver&) = delete;

  Sender sender() const { return Sender(_shared); }

  // Messages not yet delivered are dropped. Safe to call from inside the handler.
  void close() {
    std::lock_guard lock(_shared->mutex);
    _shared->open = false;
    if (_shared->context) _shared->context->deleteLater();
    _shared->context.clear();
  }

 private:
  std::shared_ptr<Shared> _shared;
};

namespace detail {

template <class R>
struct WorkerOutcome {
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
  std::exception_ptr error;
};

}  // namespace detail

// Runs work() on a running worker, behind what was posted to it before, and completes on the
// caller's event loop with its value, or rethrows its exception there. The worker must stay
// running until the work has returned (stop() runs posted work first).
template <class Work>
auto runOnWorker(WorkerThread& worker, Work work) -> QCoro::Task<std::invoke_result_t<Work&>> {
  using R = std::invoke_result_t<Work&>;
  auto outcome = std::make_shared<detail::WorkerOutcome<R>>();

  // The awaiter holds only references; the receiver lives in the coroutine as a named local.
  std::unique_ptr<MessageReceiver<bool>> done;
  struct Awaiter {
    WorkerThread& worker;
    Work& work;
    const std::shared_ptr<detail::WorkerOutcome<R>>& outcome;
    std::unique_ptr<MessageReceiver<bool>>& done;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
      done = std::make_unique<MessageReceiver<bool>>([handle](bool) { handle.resume(); });
      worker.post([work = std::move(work), outcome = outcome, sender = done->sender()]() mutable {
        try {
          if constexpr (std::is_void_v<R>) {
            work();
            outcome->value = true;
          } else {
            outcome->value = work();
          }
        } catch (...) {
          outcome->error = std::current_exception();
        }
        sender.send(true);
      });
    }
    void await_resume() noexcept {}
  };

  co_await Awaiter{worker, work, outcome, done};
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
}

// Runs work(token) on a fresh worker thread named `name` and completes on the caller's event loop
// with its value, or rethrows its exception there. The caller's loop keeps running meanwhile.
template <class Work>
auto runInWorker(std::string name, Work work, CancellationToken token = {})
    -> QCoro::Task<std::invoke_result_t<Work, const CancellationToken&>> {
  using R = std::invoke_result_t<Work, const CancellationToken&>;
  auto worker = std::make_unique<WorkerThread>(std::move(name));
  auto running = runOnWorker(*worker, [work = std::move(work), token]() mutable -> R { return work(token); });
  if constexpr (std::is_void_v<R>) {
    co_await std::move(running);
    worker->stop();
  } else {
    R value = co_await std::move(running);
    worker->stop();
    co_return value;
  }
}

}  // namespace quantorium
