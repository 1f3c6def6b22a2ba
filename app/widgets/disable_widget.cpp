/*
 * Wraps a child in a layout without margins; setDisabledLook, also used for the starting state,
 * switches opacity and input together.
 */
#include "widgets/disable_widget.h"

#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>

namespace quantorium {

DisableWidget::DisableWidget(QWidget* child, bool disabled, QWidget* parent)
    : QWidget(parent), _child(child), _opacity(new QGraphicsOpacityEffect(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(child);
  _opacity->setOpacity(1.0);
  setGraphicsEffect(_opacity);
  _opacity->setEnabled(false);
  setDisabledLook(disabled);
}

void DisableWidget::setDisabledLook(bool disabled) {
  _disabled = disabled;
  _opacity->setOpacity(disabled ? 0.5 : 1.0);
  // Switched off at full opacity, the effect takes no part in painting.
  _opacity->setEnabled(disabled);
  _child->setEnabled(!disabled);
}

}  // namespace quantorium
