/*
 * Setters return before notify() when given an equal value, so listeners hear real changes only,
 * and a listener that sets the same value back starts no loop.
 */
#include "preview_video/tesmar_timeshift_controller.h"

namespace quantorium {

void TesmarTimeshiftController::setSelectedPoint(int point) {
  if (point == _selectedPoint) return;
  _selectedPoint = point;
  notify();
}

void TesmarTimeshiftController::setIsReady(bool ready) {
  if (ready == _isReady) return;
  _isReady = ready;
  notify();
}

void TesmarTimeshiftController::setEditingPosition(TimeshiftEditingPosition position) {
  if (position == _editingPosition) return;
  _editingPosition = std::move(position);
  notify();
}

// Passes each step on unfiltered; the column has already dropped repeats.
void TesmarTimeshiftController::stepChanged(TesmarTimeshiftStep step) {
  _steps.add(step);
  if (onStepChanged) onStepChanged(step);
}

void TesmarTimeshiftController::dispose() {
  _steps.close();
  onStepChanged = {};
  ChangeNotifier::dispose();
}

}  // namespace quantorium
