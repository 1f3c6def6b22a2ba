#pragma once
// Coroutine helpers on top of QCoro and the injectable Clock.
//
//   co_await sleepFor(clock, 3s);
//   auto reply = co_await withTimeout(clock, 60s, readReply());   // std::nullopt on time-out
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

namespace quantorium {

// Completes after `delay` on the given clock.
QCoro::Task<> sleepFor(Clock& clock, Duration delay);

// Lets everything already posted to this thread's event loop run, then continues.
QCoro::Task<> yieldToEventLoop();

namespace detail {

// Shared by a task and a timer racing to finish first; the loser's completion is ignored.
template <class T>
struct Race {
  std::coroutine_handle<> waiter;
  bool finished = false;
  bool timedOut = false;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::exception_ptr error;

  void finish() {
    if (finished) return;
    finished = true;
    if (auto w = std::exchange(waiter, nullptr)) w.resume();
  }
};

// Holds a plain pointer; the race itself is owned by the coroutine.
template <class T>
struct RaceAwaiter {
  Race<T>* race;
  bool await_ready() const noexcept { return race->finished; }
  void await_suspend(std::coroutine_handle<> handle) noexcept { race->waiter = handle; }
  void await_resume() const noexcept {}
};

template <class T>
QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<Race<T>> race) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      if (!race->finished) race->value = true;
    } else {
      auto value = co_await std::move(task);
      if (!race->finished) race->value = std::move(value);
    }
  } catch (...) {
    if (!race->finished) race->error = std::current_exception();
  }
  race->finish();
}

// Runs the task against a timer; the race tells which finished first, with the task's outcome.
template <class T>
QCoro::Task<std::shared_ptr<Race<T>>> race(Clock& clock, Duration timeout, QCoro::Task<T> task) {
  auto race = std::make_shared<Race<T>>();
  auto runner = runInto(std::move(task), race);
  Timer timer = clock.singleShot(timeout, [race] {
    race->timedOut = true;
    race->finish();
  });
  co_await RaceAwaiter<T>{race.get()};
  timer.cancel();
  if (race->error) std::rethrow_exception(race->error);
  co_return race;
}

}  // namespace detail

// The task's value, or std::nullopt when `timeout` passes first. The task is not stopped by the
// time-out; its later result is dropped. An exception of the task is rethrown.
template <class T>
  requires(!std::is_void_v<T>)
QCoro::Task<std::optional<T>> withTimeout(Clock& clock, Duration timeout, QCoro::Task<T> task) {
  auto race = co_await detail::race(clock, timeout, std::move(task));
  if (race->timedOut) co_return std::nullopt;
  co_return std::move(race->value);
}

// True when the task finished within `timeout`.
QCoro::Task<bool> withTimeout(Clock& clock, Duration timeout, QCoro::Task<void> task);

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
