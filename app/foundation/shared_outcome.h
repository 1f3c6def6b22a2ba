#pragma once
// One asynchronous operation that many may await: it starts at once, and every waiter, also one
// that comes after the end, gets its value or its exception. An initialisation shared by all
// callers, or a close that is sent once however often it is asked for, is one of these.
//
// Thread contract: one thread, the owner's event loop.

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace quantorium {

template <class T>
class SharedOutcome : public std::enable_shared_from_this<SharedOutcome<T>> {
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

 public:
  static std::shared_ptr<SharedOutcome> start(QCoro::Task<T> task) {
    auto outcome = std::shared_ptr<SharedOutcome>(new SharedOutcome());
    run(outcome, std::move(task));  // runs on by itself; the frame holds the outcome
    return outcome;
  }

  bool isDone() const { return _done; }
  bool hasFailed() const { return _done && _error; }
  std::exception_ptr error() const { return _error; }
  // Only after a successful end.
  const Stored& value() const { return *_value; }

  QCoro::Task<T> wait() const {
    auto self = this->shared_from_this();  // the waiter keeps the outcome
    Awaiter awaiter{self.get()};
    co_await awaiter;
    if (self->_error) std::rethrow_exception(self->_error);
    if constexpr (!std::is_void_v<T>) co_return Stored(*self->_value);  // every waiter gets a copy
  }

  // Called once at the end (at once when it has ended).
  void onDone(std::function<void()> callback) {
    if (_done) {
      callback();
    } else {
      _callbacks.push_back(std::move(callback));
    }
  }

 private:
  SharedOutcome() = default;

  struct Awaiter {
    const SharedOutcome* outcome;
    bool await_ready() const noexcept { return outcome->_done; }
    void await_suspend(std::coroutine_handle<> handle) const noexcept { outcome->_waiters.push_back(handle); }
    void await_resume() const noexcept {}
  };

  static QCoro::Task<> run(std::shared_ptr<SharedOutcome> self, QCoro::Task<T> task) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        self->_value = true;
      } else {
        self->_value = co_await std::move(task);
      }
    } catch (...) {
      self->_error = std::current_exception();
    }
    self->_done = true;
    for (auto waiter : std::exchange(self->_waiters, {})) waiter.resume();
    for (auto& callback : std::exchange(self->_callbacks, {})) callback();
  }

  bool _done = false;
  std::optional<Stored> _value;
  std::exception_ptr _error;
  mutable std::vector<std::coroutine_handle<>> _waiters;
  std::vector<std::function<void()>> _callbacks;
};

}  // namespace quantorium
