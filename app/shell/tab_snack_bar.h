#pragma once
// A main tab's own snack bar: messages of the views below `tab` show over it, and it goes with it.
//
// Thread contract: the UI thread.

#include <QWidget>

#include "foundation/clock.h"
#include "widgets/snack_bar.h"

namespace quantorium {

inline void provideTabSnackBar(QWidget* tab, Clock& clock = Clock::system()) {
  auto* messenger = new SnackBarOverlay(tab, clock);
  SnackBarMessenger::provide(tab, messenger);
  QObject::connect(tab, &QObject::destroyed, [messenger] { delete messenger; });
}

}  // namespace quantorium
