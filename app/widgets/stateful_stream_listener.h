#pragma once
// A stream listener that can be given a new stream and callback later (`rebuild`): it keeps its
// subscription when both are the same as before, so it loses no value, and resubscribes
// otherwise. Streams are the same when they come from the same controller (or state holder);
// callbacks when they are the same method of the same object, or copies of one function.

#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <typeindex>
#include <utility>

#include "foundation/state_holder.h"
#include "foundation/stream.h"

namespace quantorium {

template <class T>
class StreamSource {
 public:
  static StreamSource of(const StreamController<T>& controller) {
    return StreamSource(controller.stream(), &controller);
  }
  static StreamSource of(const StateHolder<T>& holder) { return StreamSource(holder.stream(), &holder); }

  const Stream<T>& stream() const { return _stream; }
  bool operator==(const StreamSource& other) const { return _owner == other._owner; }

 private:
  StreamSource(Stream<T> stream, const void* owner) : _stream(std::move(stream)), _owner(owner) {}
  Stream<T> _stream;
  const void* _owner;
};

template <class T>
class DataCallback {
 public:
  template <class Object>
  static DataCallback method(Object* object, void (Object::*method)(const T&)) {
    using Method = void (Object::*)(const T&);
    DataCallback callback([object, method](const T& value) { (object->*method)(value); });
    callback._object = object;
    callback._methodType = typeid(Method);
    callback._identity = std::make_shared<Method>(method);
    callback._sameMethod = [](const void* a, const void* b) {
      return *static_cast<const Method*>(a) == *static_cast<const Method*>(b);
    };
    return callback;
  }

  static DataCallback function(std::function<void(const T&)> function) {
    DataCallback callback(std::move(function));
    callback._identity = std::make_shared<char>();
    return callback;
  }

  void operator()(const T& value) const { _call(value); }

  friend bool operator==(const DataCallback& a, const DataCallback& b) {
    if (a._object || b._object) {
      return a._object == b._object && a._methodType == b._methodType &&
             a._sameMethod(a._identity.get(), b._identity.get());
    }
    return a._identity == b._identity;
  }

 private:
  explicit DataCallback(std::function<void(const T&)> call) : _call(std::move(call)) {}

  std::function<void(const T&)> _call;
  const void* _object = nullptr;
  std::type_index _methodType = typeid(void);
  std::shared_ptr<const void> _identity;
  bool (*_sameMethod)(const void*, const void*) = nullptr;
};

namespace stateful {

template <class T>
class StreamListener : public QWidget {
 public:
  StreamListener(StreamSource<T> stream, DataCallback<T> onData, QWidget* child, QWidget* parent = nullptr)
      : QWidget(parent), _stream(std::move(stream)), _onData(std::move(onData)), _child(child) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) layout->addWidget(child);
    subscribe();
  }

  QWidget* child() const { return _child; }

  void rebuild(StreamSource<T> stream, DataCallback<T> onData) {
    const bool same = stream == _stream && onData == _onData;
    _stream = std::move(stream);
    _onData = std::move(onData);
    if (same) return;
    _subscription.cancel();
    subscribe();
  }

 private:
  void subscribe() {
    _subscription = _stream.stream().listen([this](const T& value) { _onData(value); });
  }

  StreamSource<T> _stream;
  DataCallback<T> _onData;
  QWidget* _child;
  Subscription _subscription;
};

}  // namespace stateful
}  // namespace quantorium
