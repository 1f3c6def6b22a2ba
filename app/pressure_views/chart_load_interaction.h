#pragma once
// Whether the user is working with a chart right now (a pointer down, a drag, a wheel step), so
// that a load card does not pop up in the middle of a gesture. A ChartLoadInteractionScope owns
// one ChartLoadInteractionController for everything below it; each ChartLoadGestureRegion reports
// the pointer activity over its child to the nearest scope's controller.
//
//   auto* scope = new ChartLoadInteractionScope(page);          // page content goes into scope
//   auto* region = new ChartLoadGestureRegion(chartWidget, scope);
//
// Thread contract: UI thread only; timers run on the given clock.

#include <QWidget>

#include <cstdint>
#include <set>
#include <utility>

#include "foundation/clock.h"
#include "foundation/stream.h"

namespace quantorium {

class ChartLoadInteractionController {
 public:
  // A wheel step keeps the flag up this long.
  static constexpr std::chrono::milliseconds kPulse{200};

  explicit ChartLoadInteractionController(Clock& clock = Clock::system()) : _clock(clock) {}
  ~ChartLoadInteractionController() { dispose(); }
  ChartLoadInteractionController(const ChartLoadInteractionController&) = delete;
  ChartLoadInteractionController& operator=(const ChartLoadInteractionController&) = delete;

  bool interacting() const { return _interacting; }
  // Every change of interacting(); ends on dispose.
  Stream<bool> changes() const { return _changes.stream(); }

  // A pointer of the region `owner` went down.
  void begin(const void* owner, std::int64_t pointer);
  // It went up or was cancelled; the flag drops on a later turn of the loop at the earliest.
  void end(const void* owner, std::int64_t pointer);
  // The region goes away: all of its pointers are dropped.
  void release(const void* owner);
  // A momentary interaction such as one wheel step.
  void pulse();
  void dispose();
  bool isDisposed() const { return _disposed; }

 private:
  void scheduleRelease();
  void reevaluate();
  void set(bool interacting);

  Clock& _clock;
  std::set<std::pair<const void*, std::int64_t>> _activePointers;
  bool _pulsing = false;
  Timer _pulseTimer;
  Timer _releaseTimer;
  bool _disposed = false;
  bool _interacting = false;
  StreamController<bool> _changes;
};

// Holds its content and offers its controller to everything below it.
class ChartLoadInteractionScope : public QWidget {
 public:
  explicit ChartLoadInteractionScope(QWidget* parent = nullptr, Clock& clock = Clock::system());
  ~ChartLoadInteractionScope() override;

  ChartLoadInteractionController& controller() { return _controller; }
  // The controller of the nearest scope above `place` (itself included), or null.
  static ChartLoadInteractionController* maybeOf(const QObject* place);

 private:
  ChartLoadInteractionController _controller;
};

// Reports pointer downs, ups, trackpad gestures and wheel steps over `child` (and all below it)
// to the nearest scope; the events pass on unchanged. Outside any scope it reports nothing.
class ChartLoadGestureRegion : public QWidget {
 public:
  explicit ChartLoadGestureRegion(QWidget* child, QWidget* parent = nullptr);
  ~ChartLoadGestureRegion() override;

  QWidget* child() const { return _child; }
  // A layout gives the region the room its child asks for.
  QSize sizeHint() const override { return _child->sizeHint(); }
  QSize minimumSizeHint() const override { return _child->minimumSizeHint(); }
  // Looks the scope up again (after the region moved to another parent).
  void refreshScope();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setScope(ChartLoadInteractionController* controller);

  QWidget* _child;
  ChartLoadInteractionController* _controller = nullptr;
  Subscription _controllerGone;
};

}  // namespace quantorium
