#pragma once
// A main tab's own snack bar: messages of the views below `tab` show over it, clear of the sidebar
// toggle and long enough to read, and it goes with it.
//
// Thread contract: the UI thread.

#include <QWidget>

#include "foundation/clock.h"
#include "shell/shell_bars.h"
#include "widgets/snack_bar.h"

namespace quantorium {

inline void provideTabSnackBar(QWidget* tab, Clock& clock = Clock::system()) {
  auto* messenger = new SnackBarOverlay(tab, clock);
  // The tabs lie under the sidebar toggle's corner: the text starts beside it.
  messenger->setLeftInset(LeftSidebarBottomToggle::kReserve);
  SnackBarMessenger::provide(tab, messenger);
  QObject::connect(tab, &QObject::destroyed, [messenger] { delete messenger; });
}

}  // namespace quantorium
