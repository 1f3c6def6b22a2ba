#pragma once
// Work that waits until the widgets have been painted: a rebuild that a notification asks for
// while the tree is being laid out, a second step after the first paint. Callbacks are tied to a
// context object and dropped when it is destroyed first. Several callbacks scheduled before the
// next paint run once each, in the order they were scheduled.
//
//   afterPaintSchedulerOf(this)->schedule(this, [this] { applyStatus(); });
//
// The application offers one EventLoopAfterPaintScheduler to its window, which runs them on the
// event loop's next turn after the paint events already posted; tests offer a
// ManualAfterPaintScheduler to their widgets and pump it by hand.
//
// Thread contract: UI thread only.

#include <QObject>
#include <QPointer>

#include <cstddef>
#include <functional>
#include <vector>

namespace quantorium {

class AfterPaintScheduler {
 public:
  virtual ~AfterPaintScheduler() = default;
  virtual void schedule(QObject* context, std::function<void()> callback) = 0;
};

// After the next paint of a visible context widget (which it asks for), on the event loop's turn
// after that paint; a context that is no visible widget, or a paint that does not come within
// the wait (100 ms unless given), runs on the next turn. One run per burst.
class EventLoopAfterPaintScheduler final : public AfterPaintScheduler {
 public:
  static constexpr int kPaintWaitMs = 100;

  explicit EventLoopAfterPaintScheduler(int paintWaitMs = kPaintWaitMs) : _paintWaitMs(paintWaitMs) {}
  EventLoopAfterPaintScheduler(const EventLoopAfterPaintScheduler&) = delete;
  EventLoopAfterPaintScheduler& operator=(const EventLoopAfterPaintScheduler&) = delete;

  void schedule(QObject* context, std::function<void()> callback) override;

 private:
  struct Entry {
    QPointer<QObject> context;
    std::function<void()> callback;
  };
  void arm(int delayMs);
  void runPending();

  int _paintWaitMs;
  std::vector<Entry> _pending;
  bool _armed = false;
  bool _waitingForPaint = false;
  QObject _alive;  // what its timers and paint watchers wait on: they end with the scheduler
};

// Runs what was scheduled only when pumped.
class ManualAfterPaintScheduler final : public AfterPaintScheduler {
 public:
  void schedule(QObject* context, std::function<void()> callback) override;
  // Runs what was scheduled before this call (callbacks scheduled meanwhile wait for the next
  // pump); returns how many ran.
  std::size_t pump();
  std::size_t pending() const { return _pending.size(); }

 private:
  struct Entry {
    QPointer<QObject> context;
    std::function<void()> callback;
  };
  std::vector<Entry> _pending;
};

// The scheduler offered to `place` or a widget above it (provideInTree<AfterPaintScheduler>);
// null when none is.
AfterPaintScheduler* afterPaintSchedulerOf(const QObject* place);

}  // namespace quantorium
