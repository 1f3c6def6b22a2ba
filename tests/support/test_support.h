#pragma once
// Helpers shared by the test executables.

#include <QCoreApplication>
#include <QEventLoop>
#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace quantorium::testing {

namespace detail {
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
}  // namespace detail

// Runs the event loop until the task completes; returns its value or rethrows its exception.
template <class T>
T runTask(QCoro::Task<T> task) {
  QEventLoop loop;
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;
  auto runner = detail::completeInto(std::move(task), loop, done, value, error);
  if (!done) loop.exec();
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

inline void runTask(QCoro::Task<void> task) {
  QEventLoop loop;
  bool done = false;
  std::exception_ptr error;
  auto runner = detail::completeInto(std::move(task), loop, done, error);
  if (!done) loop.exec();
  if (error) std::rethrow_exception(error);
}

// Delivers everything already posted to this thread's event loop.
inline void drainEvents() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace quantorium::testing
