/*
 * Setters change the range at once, while the pending shot reads it only when it runs.
 */
#include "pressure_views/deferring_range_controller.h"

#include <QTimer>

namespace quantorium {

void DeferringRangeController::setStart(double start) {
  _range.start = start;
  notifyListeners();
}

void DeferringRangeController::setEnd(double end) {
  _range.end = end;
  notifyListeners();
}

void DeferringRangeController::setRange(double start, double end) {
  _range = {start, end};
  notifyListeners();
}

void DeferringRangeController::notifyListeners() {
  if (_disposed || _notifyScheduled) return;
  _notifyScheduled = true;
  QTimer::singleShot(0, _scheduler.get(), [this] {
    // Cleared before the event goes out, so a listener that changes the range again gets another
    // notification.
    _notifyScheduled = false;
    if (!_disposed) _changes.add(_range);
  });
}

void DeferringRangeController::dispose() {
  if (_disposed) return;
  _disposed = true;
  _changes.close();
}

}  // namespace quantorium
