#pragma once
// The coroutine forms of bailOnFail and retry, for bodies that complete later.

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "foundation/result.h"

namespace quantorium {

template <class T>
struct TaskValue;
template <class T>
struct TaskValue<QCoro::Task<T>> {
  using type = T;
};
template <class Body>
using TaskResultOf = typename TaskValue<std::invoke_result_t<Body>>::type;

// Called with the raised Failure before bailOnFailAsync converts it.
using BailErrorHandler = std::function<void(const RaisedFailure&, std::exception_ptr)>;

// Awaits body() (a QCoro::Task<Result<F, T>>) and converts a Failure raised inside it with `~`, as
// bailOnFail does; onError sees the raised Failure first. Other exceptions pass through.
template <class Body>
  requires IsResult<TaskResultOf<Body>>::value
QCoro::Task<TaskResultOf<Body>> bailOnFailAsync(Body body, BailErrorHandler onError = {}) {
  using R = TaskResultOf<Body>;
  using F = typename R::FailureType;
  std::exception_ptr raised;
  try {
    co_return co_await std::invoke(body);
  } catch (const RaisedFailure&) {
    raised = std::current_exception();
  }
  // No co_await or co_return inside a handler: the conversion happens out here.
  std::optional<R> converted;
  try {
    std::rethrow_exception(raised);
  } catch (const RaisedFailure& failure) {
    if (onError) onError(failure, raised);
    if (auto value = failure.valueAs<F>()) {
      converted.emplace(Failure<F>{std::move(*value)});
    } else {
      converted.emplace(Failure<>());
    }
  }
  co_return std::move(*converted);
}

// Awaits action() until it succeeds, at most 3 times in a row with no delay; returns the last result.
template <class Action>
  requires IsResult<TaskResultOf<Action>>::value
QCoro::Task<TaskResultOf<Action>> retryOnFailure(Action action, int retry = 0) {
  constexpr int kLastAttempt = 2;
  for (;; ++retry) {
    auto result = co_await std::invoke(action);
    if (result.isSuccess() || retry >= kLastAttempt) co_return result;
  }
}

}  // namespace quantorium
