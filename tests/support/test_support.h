#pragma once
// Helpers shared by the test executables.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <optional>
#include <type_traits>
#include <utility>

namespace quantorium::testing {

namespace task_runner {
template <class T>
QCoro::Task<> completeInto(QCoro::Task<T> task, QEventLoop& loop, bool& done, std::optional<T>& value,
                           std::exception_ptr& error) {
  try {
    value = co_await std::move(task);
  } catch (...) {
    error = std::current_exception();
  }
  done = true;
  loop.quit();
}
inline QCoro::Task<> completeInto(QCoro::Task<void> task, QEventLoop& loop, bool& done, std::exception_ptr& error) {
  try {
    co_await std::move(task);
  } catch (...) {
    error = std::current_exception();
  }
  done = true;
  loop.quit();
}
}  // namespace task_runner

// Runs the event loop until the task completes; returns its value or rethrows its exception.
template <class T>
T runTask(QCoro::Task<T> task) {
  QEventLoop loop;
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;
  auto runner = task_runner::completeInto(std::move(task), loop, done, value, error);
  if (!done) loop.exec();
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

inline void runTask(QCoro::Task<void> task) {
  QEventLoop loop;
  bool done = false;
  std::exception_ptr error;
  auto runner = task_runner::completeInto(std::move(task), loop, done, error);
  if (!done) loop.exec();
  if (error) std::rethrow_exception(error);
}

// Delivers everything already posted to this thread's event loop.
inline void drainEvents() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Processes events for real time until the condition holds or the limit passes.
inline bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(200);
  }
  return true;
}

inline void pumpFor(std::chrono::milliseconds duration) {
  pumpUntil([] { return false; }, duration);
}

// A task's value, once it is there; the task runs on while the test advances clocks.
template <class T>
class Pending {
 public:
  explicit Pending(QCoro::Task<T> task) : _value(std::make_shared<std::optional<T>>()) {
    _runner = std::make_unique<QCoro::Task<>>(store(std::move(task), _value));
  }
  Pending(Pending&&) = default;
  Pending& operator=(Pending&&) = default;
  // A test that gives up while the task still waits (an assertion failed) must not free the
  // suspended frame: whatever it waits on would resume freed memory later in the run.
  ~Pending() {
    if (_runner && _value && !_value->has_value()) (void)_runner.release();
  }
  bool done() const { return _value->has_value(); }
  const T& value() const { return **_value; }
  bool waitDone(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return pumpUntil([this] { return done(); }, limit);
  }

 private:
  static QCoro::Task<> store(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) { *out = co_await std::move(task); }
  std::shared_ptr<std::optional<T>> _value;
  std::unique_ptr<QCoro::Task<>> _runner;
};

// Runs the event loop until the task completes; unlike QCoro::waitFor it needs no default
// constructor of T (a Result has none).
template <class T>
T await(QCoro::Task<T> task) {
  Pending<T> pending(std::move(task));
  pending.waitDone(std::chrono::seconds(30));
  if (!pending.done()) throw std::runtime_error("task did not complete within 30 s");
  return pending.value();
}

}  // namespace quantorium::testing
