#pragma once
// Coroutine helpers on top of QCoro and the injectable Clock.
//
//   co_await sleepFor(clock, 3s);
//   Completer<Reply> reply;  ... a signal completes it ...
//   auto answer = co_await withTimeout(clock, 60s, reply);         // std::nullopt on time-out
//   auto all = co_await waitForAll(std::move(tasks));
//   co_await yieldToEventLoop();

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/clock.h"
#include "foundation/completer.h"

namespace quantorium {

// Completes after `delay` on the given clock.
QCoro::Task<> sleepFor(Clock& clock, Duration delay);

// Lets everything already posted to this thread's event loop run, then continues.
QCoro::Task<> yieldToEventLoop();

// The completer's value, or std::nullopt when `timeout` passes first. The time-out ends the wait
// itself: the completer expires, so nothing stays suspended on it whatever becomes of its sources
// (a disconnected signal, a dropped reply), and a later completion is ignored. A failure of the
// completer is rethrown.
template <class T>
QCoro::Task<std::optional<T>> withTimeout(Clock& clock, Duration timeout, Completer<T> pending) {
  Timer timer = clock.singleShot(timeout, [pending]() mutable { pending.expire(); });
  auto waiting = pending.outcome();
  auto outcome = co_await std::move(waiting);
  timer.cancel();
  co_return outcome;
}

namespace detail {
template <class T>
QCoro::Task<> completeFrom(QCoro::Task<T> task, Completer<T> done) {
  try {
    done.complete(co_await std::move(task));
  } catch (...) {
    done.fail(std::current_exception());
  }
}
inline QCoro::Task<> completeFrom(QCoro::Task<> task, Completer<bool> done) {
  try {
    co_await std::move(task);
    done.complete(true);
  } catch (...) {
    done.fail(std::current_exception());
  }
}
}  // namespace detail

// A task raced against the time-out. A task cannot be stopped from outside: after a time-out it
// runs on to its end and its late result is dropped. Work that must end with the wait races a
// Completer instead. The void form answers whether the task finished in time.
template <class T>
QCoro::Task<std::optional<T>> withTimeout(Clock& clock, Duration timeout, QCoro::Task<T> task) {
  Completer<T> done;
  auto runner = detail::completeFrom(std::move(task), done);
  auto outcome = co_await withTimeout(clock, timeout, done);
  co_return outcome;
}
inline QCoro::Task<bool> withTimeout(Clock& clock, Duration timeout, QCoro::Task<> task) {
  Completer<bool> done;
  auto runner = detail::completeFrom(std::move(task), done);
  auto outcome = co_await withTimeout(clock, timeout, done);
  co_return outcome.has_value();
}

// Waits for every task (they run concurrently, having started when created) and returns their
// values in order. The first exception, in task order, is rethrown after all have finished.
template <class T>
QCoro::Task<std::vector<T>> waitForAll(std::vector<QCoro::Task<T>> tasks) {
  std::vector<T> values;
  values.reserve(tasks.size());
  std::exception_ptr first;
  for (auto& task : tasks) {
    try {
      values.push_back(co_await std::move(task));
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
  co_return values;
}

QCoro::Task<> waitForAll(std::vector<QCoro::Task<void>> tasks);

}  // namespace quantorium
