/*
 * Both ways to a child, the constructor's zero-delay timer and a later setChildBuilder(), end in
 * buildChild().
 */
#include "pressure_views/deferred_widget.h"

#include <QTimer>
#include <QVBoxLayout>

namespace quantorium {

DeferredWidget::DeferredWidget(ChildBuilder buildChild, QWidget* parent)
    : QWidget(parent), _buildChild(std::move(buildChild)), _layout(new QVBoxLayout(this)) {
  _layout->setContentsMargins(0, 0, 0, 0);
  // The empty space takes all the room it is offered.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  QTimer::singleShot(0, this, [this] {
    _ready = true;
    this->buildChild();
  });
}

void DeferredWidget::setChildBuilder(ChildBuilder buildChild) {
  _buildChild = std::move(buildChild);
  if (_ready) this->buildChild();
}

void DeferredWidget::buildChild() {
  // The QPointer is null if the child was deleted elsewhere, so it is not deleted twice. A missing
  // builder or a null result leaves the space empty.
  if (_child) delete _child.data();
  QWidget* child = _buildChild ? _buildChild() : nullptr;
  if (!child) return;
  _child = child;
  _layout->addWidget(child);
}

}  // namespace quantorium
