#pragma once
// Broadcast streams: a StreamController delivers each added value, synchronously and in order of
// listening, to the listeners it has at that moment; a value nobody listens to is dropped.
// ValueStreamController also keeps its latest value and hands it to every new listener at once.
//
// Thread contract: a controller, its streams and subscriptions belong to one thread (the owner's
// event loop). Values cross threads only through worker messages.
//
//   StreamController<Frame> frames;
//   Subscription sub = frames.stream().listen([](const Frame& f) { ... });
//   frames.add(frame);   // delivered now
//   sub.cancel();        // or let it go out of scope; cancelling inside the callback is allowed

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quantorium {

// Ends one listener's interest. Cancelling twice, or after the controller is gone, does nothing.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : _cancel(std::exchange(other._cancel, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      _cancel = std::exchange(other._cancel, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }

  void cancel() {
    if (auto cancel = std::exchange(_cancel, nullptr)) cancel();
  }
  bool isActive() const { return static_cast<bool>(_cancel); }

 private:
  std::function<void()> _cancel;
};

namespace detail {

template <class T>
struct StreamShared {
  struct Listener {
    std::function<void(const T&)> onData;
    std::function<void()> onDone;
    bool active = true;
  };
  std::vector<std::shared_ptr<Listener>> listeners;
  std::optional<T> latest;
  bool replayLatest = false;
  bool closed = false;
  // While values are delivered, cancelled listeners are only marked inactive and erased afterwards,
  // so delivery walks the list in place without copying it (no allocation per value).
  int delivering = 0;
  bool needsCompaction = false;

  void remove(const std::shared_ptr<Listener>& listener) {
    listener->active = false;
    if (delivering > 0) {
      needsCompaction = true;
    } else {
      std::erase(listeners, listener);
    }
  }

  // Calls f on each listener that is active now, in order; listeners added meanwhile wait for the
  // next round.
  template <class F>
  void forEachActive(F&& f) {
    ++delivering;
    const std::size_t count = listeners.size();
    for (std::size_t i = 0; i < count; ++i) {
      Listener* listener = listeners[i].get();  // stays alive: nothing is erased while delivering
      if (listener->active) f(*listener);
    }
    if (--delivering == 0 && needsCompaction) {
      needsCompaction = false;
      std::erase_if(listeners, [](const auto& l) { return !l->active; });
    }
  }
};

}  // namespace detail

template <class T>
class Stream {
 public:
  Stream() = default;
  explicit Stream(std::shared_ptr<detail::StreamShared<T>> shared) : _shared(std::move(shared)) {}

  // onDone runs once when the controller closes (at once if it is closed already).
  // Two streams are the same when they come from the same controller.
  friend bool operator==(const Stream& a, const Stream& b) { return a._shared == b._shared; }

  Subscription listen(std::function<void(const T&)> onData, std::function<void()> onDone = {}) const {
    if (!_shared) return Subscription();
    if (_shared->closed) {
      if (onDone) onDone();
      return Subscription();
    }
    using Listener = typename detail::StreamShared<T>::Listener;
    auto listener = std::make_shared<Listener>(Listener{std::move(onData), std::move(onDone)});
    _shared->listeners.push_back(listener);
    std::weak_ptr<detail::StreamShared<T>> weak = _shared;
    Subscription subscription([weak, listener] {
      if (auto shared = weak.lock()) {
        shared->remove(listener);
      } else {
        listener->active = false;
      }
    });
    if (_shared->replayLatest && _shared->latest) listener->onData(*_shared->latest);
    return subscription;
  }

 private:
  std::shared_ptr<detail::StreamShared<T>> _shared;
};

template <class T>
class StreamController {
 public:
  StreamController() : _shared(std::make_shared<detail::StreamShared<T>>()) {}
  StreamController(const StreamController&) = delete;
  StreamController& operator=(const StreamController&) = delete;
  ~StreamController() { close(); }

  Stream<T> stream() const { return Stream<T>(_shared); }

  // Delivers to the current listeners; one that cancels (itself or another) during delivery is
  // not called afterwards, one that starts listening during delivery gets the next value.
  // A listener may destroy the controller's owner: the shared state stays alive until the delivery
  // ends (the destruction closes the controller, so no later listener is called with the value).
  void add(const T& value) {
    if (_shared->closed) return;
    if (_shared->replayLatest) _shared->latest = value;
    if (_shared->listeners.empty()) return;
    const auto shared = _shared;
    shared->forEachActive([&](auto& listener) { listener.onData(value); });
  }

  void close() {
    if (_shared->closed) return;
    const auto shared = _shared;
    shared->closed = true;
    shared->forEachActive([](auto& listener) {
      listener.active = false;
      if (listener.onDone) listener.onDone();
    });
    if (shared->delivering == 0) {
      shared->listeners.clear();
    } else {
      shared->needsCompaction = true;
    }
  }

  bool isClosed() const { return _shared->closed; }
  bool hasListener() const {
    for (const auto& listener : _shared->listeners)
      if (listener->active) return true;
    return false;
  }

 protected:
  std::shared_ptr<detail::StreamShared<T>> _shared;
};

// A broadcast stream that remembers its latest value and gives it to each new listener.
template <class T>
class ValueStreamController : public StreamController<T> {
 public:
  ValueStreamController() { this->_shared->replayLatest = true; }
  explicit ValueStreamController(T seed) : ValueStreamController() { this->_shared->latest = std::move(seed); }

  bool hasValue() const { return this->_shared->latest.has_value(); }
  const std::optional<T>& value() const { return this->_shared->latest; }
};

}  // namespace quantorium
