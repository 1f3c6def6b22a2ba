#pragma once
// Inside a worker: runs a task to its end on the worker's own event loop, for jobs that read
// through the file front end (whose reads are coroutines). Rethrows the task's error.

#include <QCoro/QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <utility>

namespace quantorium {

namespace detail {
template <class T>
QCoro::Task<> completeOnLoop(QCoro::Task<T> task, QEventLoop& loop, bool& done, std::optional<T>& value,
                             std::exception_ptr& error) {
  try {
    value.emplace(co_await std::move(task));
  } catch (...) {
    error = std::current_exception();
  }
  done = true;
  loop.quit();
}
}  // namespace detail

template <class T>
T runToCompletion(QCoro::Task<T> task) {
  QEventLoop loop;
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;
  auto runner = detail::completeOnLoop(std::move(task), loop, done, value, error);
  if (!done) loop.exec();
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

}  // namespace quantorium
