#pragma once
// Maps the value or the failure of a pending Result. The mapper may return a plain value or a
// task of one; it is awaited before the result is built.
//
//   auto name = co_await mapSuccess(device.getName(), [](const std::string& n) { return n.size(); });

#include <QCoro/QCoroTask>

#include <type_traits>
#include <utility>

#include "foundation/result.h"

namespace quantorium {

namespace detail {
template <class T>
struct IsTask : std::false_type {};
template <class T>
struct IsTask<QCoro::Task<T>> : std::true_type {
  using Value = T;
};
template <class R>
struct MappedValue {
  using type = R;
};
template <class T>
struct MappedValue<QCoro::Task<T>> {
  using type = T;
};
}  // namespace detail

// Success(f(value)) awaited; a failure passes unchanged and f is not called.
template <class F, class S, class Fn>
auto mapSuccess(QCoro::Task<Result<F, S>> pending, Fn f)
    -> QCoro::Task<Result<F, typename detail::MappedValue<std::invoke_result_t<Fn, const S&>>::type>> {
  using U = typename detail::MappedValue<std::invoke_result_t<Fn, const S&>>::type;
  auto result = co_await std::move(pending);
  if (result.isFailure()) {
    if (result.hasFailureValue()) co_return Result<F, U>(Failure<F>{*result.failure()});
    co_return Result<F, U>(Failure<>());
  }
  if constexpr (detail::IsTask<std::invoke_result_t<Fn, const S&>>::value) {
    auto mapping = f(result.value());
    U mapped = co_await std::move(mapping);  // awaited on its own: no temporaries around co_await
    co_return Result<F, U>(Success<U>{std::move(mapped)});
  } else {
    co_return Result<F, U>(Success<U>{f(result.value())});
  }
}

// The mirror: a success passes unchanged, a failure value becomes Failure(g(failure)) awaited. A
// failure without value stays without one.
template <class F, class S, class Fn>
auto mapFailure(QCoro::Task<Result<F, S>> pending, Fn g)
    -> QCoro::Task<Result<typename detail::MappedValue<std::invoke_result_t<Fn, const F&>>::type, S>> {
  using G = typename detail::MappedValue<std::invoke_result_t<Fn, const F&>>::type;
  auto result = co_await std::move(pending);
  if (result.isSuccess()) {
    if constexpr (std::is_void_v<S>) {
      co_return Result<G, S>(Success<>::empty());
    } else {
      co_return Result<G, S>(Success<S>{result.value()});
    }
  }
  if (!result.hasFailureValue()) co_return Result<G, S>(Failure<>());
  if constexpr (detail::IsTask<std::invoke_result_t<Fn, const F&>>::value) {
    auto mapping = g(*result.failure());
    G mapped = co_await std::move(mapping);
    co_return Result<G, S>(Failure<G>{std::move(mapped)});
  } else {
    co_return Result<G, S>(Failure<G>{g(*result.failure())});
  }
}

}  // namespace quantorium
