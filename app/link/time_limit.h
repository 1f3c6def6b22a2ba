#pragma once
// timeLimited(clock, limit, task): the task's value, or nothing when the limit passes first.
//
// The foundation's withTimeout awaits a temporary awaiter that GCC 12 destroys twice, which
// corrupts its shared state under load; this form keeps every awaited object in a named local.

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <utility>

#include "core/foundation/clock.h"
#include "link/completer.h"

namespace quantorium {

namespace detail {
template <class T>
QCoro::Task<> forwardInto(QCoro::Task<T> task, Completer<std::optional<T>> done) {
  try {
    auto value = co_await std::move(task);
    done.complete(std::optional<T>(std::move(value)));
  } catch (...) {
    done.fail(std::current_exception());
  }
}
}  // namespace detail

// The task is not stopped by the limit; its later result is dropped. Its exception is rethrown.
template <class T>
QCoro::Task<std::optional<T>> timeLimited(Clock& clock, Duration limit, QCoro::Task<T> task) {
  Completer<std::optional<T>> done;
  auto runner = detail::forwardInto(std::move(task), done);
  Timer timer = clock.singleShot(limit, [done]() mutable { done.complete(std::nullopt); });
  auto waiting = done.future();
  auto result = co_await std::move(waiting);
  timer.cancel();
  co_return result;
}

}  // namespace quantorium
