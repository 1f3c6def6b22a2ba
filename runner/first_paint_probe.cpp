/*
 * Reports a window's first paint after watch() through an event filter that removes itself, then
 * calls back from the event loop.
 */
#include "first_paint_probe.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace quantorium {

bool firstPaintProbeRequested() {
  const char* value = std::getenv(kExitAfterFirstPaintVariable);
  return value && *value;
}

FirstPaintProbe::FirstPaintProbe(std::function<void()> painted) : _painted(std::move(painted)) {}

void FirstPaintProbe::watch(QWidget& window) {
  window.installEventFilter(this);
  window.update();
}

bool FirstPaintProbe::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint && _painted) {
    watched->removeEventFilter(this);
    // The window's own paint and its children's follow this filter in the same turn.
    QTimer::singleShot(0, this, [painted = std::exchange(_painted, nullptr)] {
      std::fputs(kFirstPaintLine, stdout);
      std::fflush(stdout);
      painted();
    });
  }
  // The event is passed on, so the window still paints.
  return false;
}

}  // namespace quantorium
