#pragma once
// State holders: a Cubit changes its state through methods that emit; a Bloc through events that it
// handles one after another in arrival order (a handler that waits holds back the next event).
// Both live on the UI thread, publish every new state on stream() and end with close().
//
//   class CounterCubit : public Cubit<int> {
//    public:
//     CounterCubit() : Cubit(0) {}
//     void increment() { emit(state() + 1); }
//   };

#include <QCoro/QCoroTask>

#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "foundation/named_loggers.h"
#include "foundation/stream.h"
#include "foundation/text_form.h"

namespace quantorium {

// Logs "<method> called in wrong state: <state>" at warning; the caller then ignores the call.
template <class State>
void logWrongState(Logger& log, std::string_view method, const State& state) {
  log.warning(wrongStateMessage(method, textOf(state)));
}

template <class State>
class StateHolder {
 public:
  explicit StateHolder(State initial) : _state(std::move(initial)) {}
  virtual ~StateHolder() = default;
  StateHolder(const StateHolder&) = delete;
  StateHolder& operator=(const StateHolder&) = delete;

  const State& state() const { return _state; }
  // The states emitted from now on (not the current one).
  Stream<State> stream() const { return _states.stream(); }
  bool isClosed() const { return _closed; }

  virtual void close() {
    if (_closed) return;
    _closed = true;
    _states.close();
  }

 protected:
  // A state equal to the current one is not emitted again, except as the very first emission.
  // Emitting after close does nothing.
  void emit(State next) {
    if (_closed) return;
    if (_emitted && next == _state) return;
    _state = std::move(next);
    _emitted = true;
    _states.add(_state);
  }

 private:
  State _state;
  StreamController<State> _states;
  bool _emitted = false;
  bool _closed = false;
};

template <class State>
class Cubit : public StateHolder<State> {
 public:
  using StateHolder<State>::StateHolder;
};

enum class EventProcessing {
  sequential,  // one handler at a time, in arrival order
  concurrent,  // each handler starts as its event arrives
};

// A handler's exception is logged on zelvoLog and the next event is handled.
template <class Event, class State>
class Bloc : public StateHolder<State> {
 public:
  explicit Bloc(State initial, EventProcessing processing = EventProcessing::sequential)
      : StateHolder<State>(std::move(initial)), _processing(processing) {}
  ~Bloc() override { *_alive = false; }

  // Queues the event; ignored after close. The first handler starts before add returns.
  void add(Event event) {
    if (this->isClosed()) return;
    if (_processing == EventProcessing::concurrent) {
      handleGuarded(std::move(event));
      return;
    }
    _queue.push_back(std::move(event));
    if (!_draining) drain();
  }

  // Drops the events still queued; a handler already running finishes.
  void close() override {
    _queue.clear();
    StateHolder<State>::close();
  }

  bool isIdle() const { return !_draining; }

 protected:
  virtual QCoro::Task<> onEvent(Event event) = 0;

 private:
  // A handler may end the holder's last owner (the holder's owner lets it go while the handler
  // finishes), so nothing here touches `this` after the handler returns unless `_alive` says so.
  QCoro::Task<> handleGuarded(Event event) {
    const std::type_info& holderType = typeid(*this);  // static storage: outlives the holder
    try {
      co_await onEvent(std::move(event));
    } catch (const std::exception& e) {
      zelvoLog()->error(shortTypeName(holderType) + " event handler failed: " + e.what());
    }
  }

  QCoro::Task<> drain() {
    const std::shared_ptr<const bool> alive = _alive;
    _draining = true;
    while (!_queue.empty()) {
      Event next = std::move(_queue.front());
      _queue.pop_front();
      co_await handleGuarded(std::move(next));
      if (!*alive) co_return;
    }
    _draining = false;
  }

  EventProcessing _processing;
  std::deque<Event> _queue;
  bool _draining = false;
  // Cleared by the destructor; shared with the running drain.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace quantorium
