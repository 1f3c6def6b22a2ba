#pragma once
// Shows an empty space for the first turn of the event loop after it is made and builds its child
// from the next turn on, so a page of charts appears before the charts are built. A widget gone
// before that turn never builds its child.

#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace quantorium {

class DeferredWidget : public QWidget {
 public:
  using ChildBuilder = std::function<QWidget*()>;

  explicit DeferredWidget(ChildBuilder buildChild, QWidget* parent = nullptr);

  // Once ready the new child replaces the old one at once; before, it is built when ready.
  void setChildBuilder(ChildBuilder buildChild);

  bool isReady() const { return _ready; }
  QWidget* child() const { return _child; }

 private:
  void buildChild();

  ChildBuilder _buildChild;
  QVBoxLayout* _layout;
  QPointer<QWidget> _child;
  bool _ready = false;
};

}  // namespace quantorium
