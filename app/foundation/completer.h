#pragma once
// A value that some callback will provide later, awaited by one coroutine. The first complete() or
// fail() wins; later ones are ignored, so racing sources (a reply and a time-out) need no care.
//
// Thread contract: one thread, the owner's event loop.

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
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

  // Completes with the value, or rethrows the failure. Await it once.
  QCoro::Task<T> future() const {
    auto state = _state;
    Awaiter awaiter{state};  // named: see async_queue.h on temporaries in co_await
    co_await awaiter;
    if (state->error) std::rethrow_exception(state->error);
    co_return std::move(*state->value);
  }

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
