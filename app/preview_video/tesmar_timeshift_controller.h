#pragma once
// Shared by the time-shift column and the sync points editor above it: the selected point, whether
// the playback is ready, the current video position and what may be done with it, the alignment
// steps, and the four point operations the column supplies.
//
// Thread contract: the UI thread.

#include <functional>
#include <optional>

#include "domain/tesmar_measurement.h"
#include "foundation/stream.h"
#include "mask_results/mask_chart_viewport.h"
#include "preview_video/tesmar_timeshift_cubit.h"

namespace quantorium {

// The playback's current pair of measurement and video time, and what may be done with it.
struct TimeshiftEditingPosition {
  std::optional<SyncPoint> position;
  bool canAdd = false;
  // Some point already has the position's measurement time.
  bool positionTaken = false;

  bool operator==(const TimeshiftEditingPosition&) const = default;
};

class TesmarTimeshiftController : public ChangeNotifier {
 public:
  struct Operations {
    std::function<void(const VideoSync&)> applySynchronization;
    std::function<void(int point)> selectSyncPoint;
    std::function<void()> addSyncPoint;
    std::function<void(int point)> removeSyncPoint;
  };

  explicit TesmarTimeshiftController(Operations operations) : _operations(std::move(operations)) {}

  // Counted from 1; 0 without points.
  int selectedPoint() const { return _selectedPoint; }
  void setSelectedPoint(int point);
  // The video player is initialised and the measurement's frame period is known.
  bool isReady() const { return _isReady; }
  void setIsReady(bool ready);
  const TimeshiftEditingPosition& editingPosition() const { return _editingPosition; }
  bool canAddPoint() const { return _isReady && _editingPosition.canAdd; }

  Stream<TesmarTimeshiftStep> steps() const { return _steps.stream(); }
  // Set by the host; called with each distinct step.
  std::function<void(TesmarTimeshiftStep)> onStepChanged;

  // Adopts edited points (from the editor).
  void applySynchronization(const VideoSync& videoSync) const { _operations.applySynchronization(videoSync); }
  // Selects the point and seeks the playback to it.
  void selectSyncPoint(int point) const { _operations.selectSyncPoint(point); }
  // Adds a point at the current position.
  void addSyncPoint() const { _operations.addSyncPoint(); }
  void removeSyncPoint(int point) const { _operations.removeSyncPoint(point); }

  // Called by the column.
  void setEditingPosition(TimeshiftEditingPosition position);
  void stepChanged(TesmarTimeshiftStep step);

  void dispose();

 private:
  Operations _operations;
  int _selectedPoint = 1;
  bool _isReady = false;
  TimeshiftEditingPosition _editingPosition;
  StreamController<TesmarTimeshiftStep> _steps;
};

}  // namespace quantorium
