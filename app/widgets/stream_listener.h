#pragma once
// Widgets that listen to a stream for as long as they exist and show their child unchanged. The
// listener gets the listening widget (to find what the tree provides) and each value. The first
// subscription stays until the widget goes; a later listener replaces the earlier one.
//
//   auto* page = new StreamListener<DeviceEvent>(hub.events(), [](QWidget* at, const DeviceEvent& e) {...}, body);

#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <utility>

#include "foundation/stream.h"

namespace quantorium {

namespace detail {
template <class T>
class ChildStreamListener : public QWidget {
 public:
  using Listener = std::function<void(QWidget* context, const T& value)>;

  QWidget* child() const { return _child; }
  // The listener called from now on.
  void setListener(Listener listener) { _listener = std::move(listener); }

 protected:
  ChildStreamListener(const Stream<T>& stream, Listener listener, QWidget* child, QWidget* parent)
      : QWidget(parent), _listener(std::move(listener)), _child(child) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) layout->addWidget(child);
    _subscription = stream.listen([this](const T& value) {
      if (_listener) _listener(this, value);
    });
  }

 private:
  Listener _listener;
  QWidget* _child;
  Subscription _subscription;
};
}  // namespace detail

// Listens to a broadcast stream.
template <class T>
class StreamListener : public detail::ChildStreamListener<T> {
 public:
  using typename detail::ChildStreamListener<T>::Listener;
  StreamListener(const Stream<T>& stream, Listener listener, QWidget* child, QWidget* parent = nullptr)
      : detail::ChildStreamListener<T>(stream, std::move(listener), child, parent) {}
};

// Listens to a value stream, so the listener gets the latest value as soon as the widget exists.
template <class T>
class SingleChildStreamListener : public detail::ChildStreamListener<T> {
 public:
  using typename detail::ChildStreamListener<T>::Listener;
  SingleChildStreamListener(const ValueStreamController<T>& values, Listener listener, QWidget* child,
                            QWidget* parent = nullptr)
      : detail::ChildStreamListener<T>(values.stream(), std::move(listener), child, parent) {}
};

}  // namespace quantorium
