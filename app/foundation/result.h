#pragma once
// Result<F, T> and Option<T>: the return values of everything that can fail or be absent.
//
//   Result<DeviceFailure, int> readCount();
//   return Success(42);          // or Failure(DeviceFailure{...}), or Failure() without a value
//   return Success<>::empty();   // the success of an operation that yields nothing (T = void)
//
// `~result` unwraps: a Success yields its value, a Failure raises a RaisedFailure that bailOnFail turns
// back into a Failure, so a chain of fallible steps reads as straight-line code:
//
//   return bailOnFail([&]() -> Result<DeviceFailure, int> {
//     auto port = ~openPort();
//     return Success(~port.count());
//   });
//
// RaisedFailure is internal plumbing: it must not leave a bailOnFail body.

#include <algorithm>
#include <concepts>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>

#include "foundation/text_form.h"

namespace quantorium {

// ---------------------------------------------------------------------------------------------
// Construction tags

template <class T = void>
struct Success {
  Success(T v) : value(std::move(v)) {}
  T value;
};

template <>
struct Success<void> {
  static Success empty() { return {}; }
};

template <class T>
Success(T) -> Success<T>;
Success(const char*) -> Success<std::string>;

// A Failure with a value; Failure<> (Failure<void>) carries none.
template <class F = void>
struct Failure {
  Failure(F v) : value(std::move(v)) {}
  F value;
};

template <>
struct Failure<void> {};

template <class F>
Failure(F) -> Failure<F>;
Failure(const char*) -> Failure<std::string>;
Failure() -> Failure<void>;

// ---------------------------------------------------------------------------------------------
// The exception behind `~` on a Failure. The failure value travels as a thrown copy so that
// bailOnFail can test "is it of my failure type" with the language's own matching (a subclass
// value matches its base).

class RaisedFailure : public std::exception {
 public:
  RaisedFailure() : _text("failure") {}
  template <class F>
  explicit RaisedFailure(const F& value)
      : _value(std::make_exception_ptr(value)), _text("Failure(" + textOf(value) + ")") {}

  bool hasValue() const { return static_cast<bool>(_value); }

  template <class F>
  std::optional<F> valueAs() const {
    if (!_value) return std::nullopt;
    try {
      std::rethrow_exception(_value);
    } catch (const F& value) {
      return value;
    } catch (...) {
      return std::nullopt;
    }
  }

  const char* what() const noexcept override { return _text.c_str(); }

 private:
  std::exception_ptr _value;
  std::string _text;
};

// Raised by `~` on a None.
class RaisedNone : public std::exception {
 public:
  explicit RaisedNone(std::string typeName) : _text("None<" + std::move(typeName) + ">") {}
  const char* what() const noexcept override { return _text.c_str(); }

 private:
  std::string _text;
};

// ---------------------------------------------------------------------------------------------

namespace detail {
struct VoidValue {
  bool operator==(const VoidValue&) const = default;
};
template <class T>
using StoredValue = std::conditional_t<std::is_void_v<T>, VoidValue, T>;
}  // namespace detail

template <class F, class T = void>
class [[nodiscard]] Result {
 public:
  using FailureType = F;
  using ValueType = T;

  template <class U>
    requires(!std::is_void_v<T> && std::is_convertible_v<U, detail::StoredValue<T>>)
  Result(Success<U> success) : _state(std::in_place_index<0>, std::move(success.value)) {}

  Result(Success<void>)
    requires std::is_void_v<T>
      : _state(std::in_place_index<0>) {}

  template <class G>
    requires(!std::is_void_v<G> && std::is_convertible_v<G, F>)
  Result(Failure<G> failure) : _state(std::in_place_index<1>, std::optional<F>(std::move(failure.value))) {}

  Result(Failure<void>) : _state(std::in_place_index<1>, std::nullopt) {}

  bool isSuccess() const { return _state.index() == 0; }
  bool isFailure() const { return _state.index() == 1; }

  // The value of a Success. Asking a Failure for it is a programming error.
  template <class U = T>
    requires(!std::is_void_v<U>)
  const U& value() const& {
    requireSuccess();
    return std::get<0>(_state);
  }
  template <class U = T>
    requires(!std::is_void_v<U>)
  U&& value() && {
    requireSuccess();
    return std::move(std::get<0>(_state));
  }

  // The failure value; empty for a Success and for a Failure without a value.
  std::optional<F> failure() const { return isFailure() ? std::get<1>(_state) : std::nullopt; }
  bool hasFailureValue() const { return isFailure() && std::get<1>(_state).has_value(); }

  // Unwrap: the value of a Success, or a RaisedFailure with the same failure value.
  decltype(auto) operator~() const& {
    raiseIfFailure();
    if constexpr (!std::is_void_v<T>) return static_cast<const T&>(std::get<0>(_state));
  }
  decltype(auto) operator~() && {
    raiseIfFailure();
    if constexpr (!std::is_void_v<T>) return T(std::move(std::get<0>(_state)));
  }

  // Success(f(value)) or the same failure; f is not called on a Failure.
  template <class Fn>
  auto mapSuccess(Fn&& f) const {
    if constexpr (std::is_void_v<T>) {
      using U = std::invoke_result_t<Fn>;
      return mapSuccessImpl<U>([&] { return std::invoke(f); }, f);
    } else {
      using U = std::invoke_result_t<Fn, const T&>;
      return mapSuccessImpl<U>([&] { return std::invoke(f, std::get<0>(_state)); }, f);
    }
  }

  // The same success, or Failure(f(failure)). A mapper that takes std::optional<F> is called for
  // every Failure, also one without a value; a mapper that takes F can only be called when a value
  // is there, and a Failure without a value stays without one.
  template <class Fn>
  auto mapFailure(Fn&& f) const {
    if constexpr (std::is_invocable_v<Fn, const std::optional<F>&>) {
      using G = std::remove_cvref_t<std::invoke_result_t<Fn, const std::optional<F>&>>;
      return mapFailureTo<G>([&] { return std::invoke(f, std::get<1>(_state)); });
    } else {
      using G = std::remove_cvref_t<std::invoke_result_t<Fn, const F&>>;
      const auto& failureValue = isFailure() ? std::get<1>(_state) : std::nullopt;
      if (isFailure() && !failureValue) return Result<G, T>(Failure<>());
      return mapFailureTo<G>([&] { return std::invoke(f, *failureValue); });
    }
  }

  // "Success(value)", "Failure(value)", or "failure" for a Failure without a value.
  std::string toString() const {
    if (isSuccess()) {
      if constexpr (std::is_void_v<T>) {
        return "Success(null)";
      } else {
        return "Success(" + textOf(std::get<0>(_state)) + ")";
      }
    }
    const auto& f = std::get<1>(_state);
    return f ? "Failure(" + textOf(*f) + ")" : std::string("failure");
  }

  // Two Successes are equal when their values are; two Failures when their failure values are.
  friend bool operator==(const Result& a, const Result& b) { return a._state == b._state; }

 private:
  template <class, class>
  friend class Result;

  void requireSuccess() const {
    if (!isSuccess()) throw std::logic_error("value() called on " + toString());
  }
  void raiseIfFailure() const {
    if (isSuccess()) return;
    const auto& f = std::get<1>(_state);
    if (f) throw RaisedFailure(*f);
    throw RaisedFailure();
  }

  template <class U, class Call, class Fn>
  Result<F, U> mapSuccessImpl(Call&& call, Fn&&) const {
    if (isFailure()) {
      const auto& f = std::get<1>(_state);
      return f ? Result<F, U>(Failure<F>{*f}) : Result<F, U>(Failure<>());
    }
    if constexpr (std::is_void_v<U>) {
      call();
      return Success<>::empty();
    } else {
      return Success<U>{call()};
    }
  }

  // G may itself be an optional: an empty one becomes a Failure without a value.
  template <class G, class Call>
  auto mapFailureTo(Call&& call) const {
    if constexpr (requires { typename G::value_type; requires std::is_same_v<G, std::optional<typename G::value_type>>; }) {
      using H = typename G::value_type;
      using Out = Result<H, T>;
      if (isSuccess()) return successAs<Out>();
      G mapped = call();
      return mapped ? Out(Failure<H>{std::move(*mapped)}) : Out(Failure<>());
    } else {
      using Out = Result<G, T>;
      if (isSuccess()) return successAs<Out>();
      return Out(Failure<G>{call()});
    }
  }

  template <class Out>
  Out successAs() const {
    if constexpr (std::is_void_v<T>) {
      return Out(Success<>::empty());
    } else {
      return Out(Success<T>{std::get<0>(_state)});
    }
  }

  std::variant<detail::StoredValue<T>, std::optional<F>> _state;
};

// ---------------------------------------------------------------------------------------------
// Option

template <class T>
struct Some {
  Some(T v) : value(std::move(v)) {}
  T value;
};
template <class T>
Some(T) -> Some<T>;
Some(const char*) -> Some<std::string>;

// None<T>() or the untyped None<>() that converts to any Option.
template <class T = void>
struct None {};

template <class T>
class Option {
 public:
  using ValueType = T;

  Option() = default;
  template <class U>
    requires std::is_convertible_v<U, T>
  Option(Some<U> some) : _value(std::move(some.value)) {}
  Option(None<T>) {}
  Option(None<void>) {}

  bool isSome() const { return _value.has_value(); }
  bool isNone() const { return !_value.has_value(); }

  const T& value() const& {
    if (!_value) throw RaisedNone(shortTypeName(typeid(T)));
    return *_value;
  }
  const std::optional<T>& asOptional() const { return _value; }

  const T& operator~() const& { return value(); }
  T operator~() && {
    if (!_value) throw RaisedNone(shortTypeName(typeid(T)));
    return std::move(*_value);
  }

  std::string toString() const { return _value ? "Some(" + textOf(*_value) + ")" : std::string("None"); }

  friend bool operator==(const Option& a, const Option& b) { return a._value == b._value; }
  // Options of different value types are never equal: a None<int> is not a None<std::string>.
  template <class U>
    requires(!std::is_same_v<U, T>)
  friend bool operator==(const Option&, const Option<U>&) {
    return false;
  }

 private:
  std::optional<T> _value;
};

template <class T>
Option<T> optionOf(std::optional<T> value) {
  if (value) return Some<T>{std::move(*value)};
  return None<T>();
}

// ---------------------------------------------------------------------------------------------
// Early return

template <class R>
struct IsResult : std::false_type {};
template <class F, class T>
struct IsResult<Result<F, T>> : std::true_type {};

// Runs body (a function returning Result<F, T>) and turns a Failure raised inside it by `~` into
// its returned Failure: with the raised value when it is an F, without a value otherwise. Any other
// exception passes through.
template <class Body>
  requires IsResult<std::invoke_result_t<Body>>::value
std::invoke_result_t<Body> bailOnFail(Body&& body) {
  using R = std::invoke_result_t<Body>;
  using F = typename R::FailureType;
  try {
    return std::invoke(body);
  } catch (const RaisedFailure& raised) {
    if (auto value = raised.valueAs<F>()) return Failure<F>{std::move(*value)};
    return Failure<>();
  }
}

// Runs action(attempt) up to 101 times (attempts 0 to 100) until one succeeds; returns the last result.
template <class Action>
  requires IsResult<std::invoke_result_t<Action, int>>::value
std::invoke_result_t<Action, int> retryOnFailureSync(Action&& action, int retry = 0) {
  constexpr int kLastAttempt = 100;
  for (;; ++retry) {
    auto result = std::invoke(action, retry);
    if (result.isSuccess() || retry >= kLastAttempt) return result;
  }
}

}  // namespace quantorium
