/*
 * Watches Show events and widens titled top-level dialogs, measuring the title in bold.
 */
#include "widgets/dialog_title_room.h"

#include <QDialog>
#include <QEvent>
#include <QFontMetrics>

#include <algorithm>

namespace quantorium {

int DialogTitleRoom::widthForTitle(const QDialog& dialog) {
  QFont bold = dialog.font();
  bold.setBold(true);
  return QFontMetrics(bold).horizontalAdvance(dialog.windowTitle()) + kTitleBarExtra;
}

bool DialogTitleRoom::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show) {
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (dialog && dialog->isWindow() && !dialog->windowTitle().isEmpty()) {
      const int needed = widthForTitle(*dialog);
      // The minimum is only ever raised, and a dialog whose maximum is below the needed width,
      // such as one of fixed size, is left alone.
      if (dialog->minimumWidth() < needed && dialog->maximumWidth() >= needed) dialog->setMinimumWidth(needed);
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace quantorium
