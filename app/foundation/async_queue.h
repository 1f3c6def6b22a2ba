#pragma once
// Runs asynchronous jobs one at a time, in arrival order. A device's replies carry no request
// identifier, so this order is what pairs a reply with its request.
//
// Thread contract: one thread, the owner's event loop. The queue must outlive its jobs.

#include <QCoro/QCoroTask>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "foundation/clock.h"

namespace quantorium {

class AsyncQueue {
 public:
  explicit AsyncQueue(Clock& clock = Clock::system());
  ~AsyncQueue();
  AsyncQueue(const AsyncQueue&) = delete;
  AsyncQueue& operator=(const AsyncQueue&) = delete;

  // Runs the job when its turn comes and returns its value, or nothing when the queue was cleared
  // before the job could start. The job's exception passes to the caller.
  template <class R>
  QCoro::Task<std::optional<R>> add(std::function<QCoro::Task<R>()> job) {
    if (_running > 0 || !_waiting.empty()) {
      auto waiter = std::make_shared<Waiter>();
      _waiting.push_back(waiter);
      WaiterAwaiter awaiter{waiter};
      co_await awaiter;
      if (waiter->cleared) co_return std::nullopt;
      // The ended job handed its slot over (_running stayed 1), so nobody who came later got in.
    }
    _running = 1;
    std::optional<R> result;
    std::exception_ptr error;
    try {
      auto running = job();
      result = co_await std::move(running);
    } catch (...) {
      error = std::current_exception();
    }
    jobEnded(!error);
    if (error) std::rethrow_exception(error);
    co_return result;
  }

  // Fails every waiting job; a running job is not interrupted.
  void clear();

  int running() const { return _running; }
  std::size_t waiting() const { return _waiting.size(); }
  // Time since the last job ended normally (since creation before the first).
  Duration idleTime() const;

 private:
  struct Waiter {
    std::coroutine_handle<> handle;
    bool woken = false;
    bool cleared = false;
  };
  struct WaiterAwaiter {
    std::shared_ptr<Waiter> waiter;
    bool await_ready() const noexcept { return waiter->woken; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { waiter->handle = handle; }
    void await_resume() const noexcept {}
  };

  // Hands the slot to the first waiting job, if any, else frees it.
  void jobEnded(bool normally);
  // Resumes a waiter from the event loop, not from inside the job that just ended.
  static void wake(const std::shared_ptr<Waiter>& waiter);

  Clock& _clock;
  int _running = 0;
  std::deque<std::shared_ptr<Waiter>> _waiting;
  MonotonicTime _idleSince;
};

}  // namespace quantorium
