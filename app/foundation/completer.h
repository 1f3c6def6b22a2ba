#pragma once
// A value that some callback will provide later, awaited by one coroutine. The first complete(),
// fail() or expire() wins; later ones are ignored, so racing sources (a reply and a time-out) need
// no care. withTimeout (async.h) races a completer against a timer and expires it on time-out.
//
// Thread contract: one thread, the owner's event loop.

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace quantorium {

template <class T>
class Completer {
 public:
  Completer() : _state(std::make_shared<State>()) {}

  bool isDone() const { return _state->done; }

  void complete(T value) {
    if (_state->done) return;
    _state->value = std::move(value);
    finish();
  }
  void fail(std::exception_ptr error) {
    if (_state->done) return;
    _state->error = std::move(error);
    finish();
  }
  // Ends the wait without a value: the waiting outcome() gets std::nullopt and the sources that
  // still hold this completer complete nothing any more.
  void expire() {
    if (_state->done) return;
    finish();
  }

  // Completes with the value, or rethrows the failure (a logic_error once expired). Await it once.
  QCoro::Task<T> future() const {
    auto state = _state;
    Awaiter awaiter{state};  // named: see async_queue.h on temporaries in co_await
    co_await awaiter;
    if (state->error) std::rethrow_exception(state->error);
    if (!state->value) throw std::logic_error("The awaited value expired");
    co_return std::move(*state->value);
  }

  // The value, std::nullopt once expired, or rethrows the failure. Await it once.
  QCoro::Task<std::optional<T>> outcome() const {
    auto state = _state;
    Awaiter awaiter{state};
    co_await awaiter;
    if (state->error) std::rethrow_exception(state->error);
    co_return std::move(state->value);
  }

  bool isAwaited() const { return static_cast<bool>(_state->waiter); }
  // Observes the shared state that every copy of this completer holds: once the last source lets
  // go, nothing of the wait is left.
  std::weak_ptr<const void> lifetime() const { return _state; }

 private:
  struct State {
    std::optional<T> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    bool done = false;
  };
  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
    void await_resume() const noexcept {}
  };

  void finish() {
    _state->done = true;
    auto state = _state;  // the resumed coroutine may drop the last other reference
    if (auto waiter = std::exchange(state->waiter, nullptr)) waiter.resume();
  }

  std::shared_ptr<State> _state;
};

}  // namespace quantorium
