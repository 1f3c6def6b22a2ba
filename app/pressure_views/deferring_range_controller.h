#pragma once
// The visible-range controller of the chart axes. A range is usually set as a start and then an
// end, or by several parts one after another; the controller turns every change made within one
// turn of the event loop into a single notification on the next turn, so listeners read the final
// range once and never a half-changed one.
//
// The next turn is one zero-delay single shot on the UI event loop per burst (the UI has no frame
// scheduler), armed by the first change of the burst.

#include <QObject>

#include <memory>

#include "foundation/stream.h"

namespace quantorium {

struct VisibleRange {
  double start = 0;
  double end = 1;
  bool operator==(const VisibleRange&) const = default;
};

class DeferringRangeController {
 public:
  // The chart column starts at end 1 until the real range is known.
  explicit DeferringRangeController(double end = 1) : _range{0, end} {}
  ~DeferringRangeController() = default;
  DeferringRangeController(const DeferringRangeController&) = delete;
  DeferringRangeController& operator=(const DeferringRangeController&) = delete;

  double start() const { return _range.start; }
  double end() const { return _range.end; }
  VisibleRange range() const { return _range; }

  // Each schedules the notification; none notifies at once.
  void setStart(double start);
  void setEnd(double end);
  void setRange(double start, double end);

  // The range current when the notification runs; nothing after dispose.
  Stream<VisibleRange> changes() const { return _changes.stream(); }

  // Schedules one notification for the next turn unless one is pending or the controller is
  // disposed.
  void notifyListeners();

  // Final: a pending notification then reaches nobody, and changes() ends.
  void dispose();
  bool isDisposed() const { return _disposed; }
  bool isNotifyScheduled() const { return _notifyScheduled; }

 private:
  VisibleRange _range;
  StreamController<VisibleRange> _changes;
  bool _notifyScheduled = false;
  bool _disposed = false;
  // Owns the pending single shot: destroying the controller cancels it.
  std::unique_ptr<QObject> _scheduler = std::make_unique<QObject>();
};

}  // namespace quantorium
