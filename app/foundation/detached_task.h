#pragma once
// Tasks nobody awaits: a button's flow, a refresh started from a callback. A QCoro task that is
// dropped runs on, but an exception it ends with stays in its promise unseen; runDetached awaits
// it to its end and logs such a failure with the place that started it.
//
//   runDetached(save());
//   runDetached(flow(QPointer(this)));

#include <QCoro/QCoroTask>

#include <exception>
#include <source_location>
#include <utility>

namespace quantorium {

namespace detail {
void reportDetachedFailure(std::exception_ptr error, const std::source_location& where);

template <class T>
QCoro::Task<> awaitDetached(QCoro::Task<T> task, std::source_location where) {
  try {
    (void)co_await std::move(task);
  } catch (...) {
    reportDetachedFailure(std::current_exception(), where);
  }
}
}  // namespace detail

// Keeps the already started task running to its end (the caller's scope may end first) and logs
// an exception it ends with as an error on zelvoLog. A value it gives is dropped.
template <class T>
void runDetached(QCoro::Task<T> task, std::source_location where = std::source_location::current()) {
  auto running = detail::awaitDetached(std::move(task), where);
}

}  // namespace quantorium
