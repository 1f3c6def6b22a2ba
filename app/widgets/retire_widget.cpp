/*
 * Accepts null; otherwise the order is hide, detach, then queue the deletion.
 */
#include "widgets/retire_widget.h"

#include <QWidget>

namespace quantorium {

void retireWidget(QWidget* widget) {
  if (!widget) return;
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

}  // namespace quantorium
