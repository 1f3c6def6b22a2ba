/*
 * Suspends a coroutine until a Clock timer or a zero-delay Qt timer resumes it, and awaits a list
 * of tasks in turn.
 */
#include "foundation/async.h"

#include <QCoreApplication>
#include <QTimer>

namespace quantorium {

namespace {

// Awaiters hold only references; whatever needs destroying lives in the coroutine as a named local.
struct TimerAwaiter {
  Clock& clock;
  Duration delay;
  Timer& timer;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    // The timer is stored in sleepFor's frame because a Timer cancels when destroyed: a discarded
    // one would never resume the handle.
    timer = clock.singleShot(delay, [handle] { handle.resume(); });
  }
  void await_resume() noexcept {}
};

struct PostedAwaiter {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    QTimer::singleShot(0, [handle] { handle.resume(); });
  }
  void await_resume() noexcept {}
};

}  // namespace

QCoro::Task<> sleepFor(Clock& clock, Duration delay) {
  Timer timer;
  co_await TimerAwaiter{clock, delay, timer};
}

QCoro::Task<> yieldToEventLoop() { co_await PostedAwaiter{}; }

QCoro::Task<> waitForAll(std::vector<QCoro::Task<void>> tasks) {
  std::exception_ptr first;
  for (auto& task : tasks) {
    try {
      co_await std::move(task);
    } catch (...) {
      // Catching inside the loop keeps it going, so tasks after a failed one are still awaited.
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace quantorium
