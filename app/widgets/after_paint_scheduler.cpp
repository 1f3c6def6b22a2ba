/*
 * Collects callbacks and runs them in one batch after a paint, or on the next event loop turn when
 * there is no visible widget to wait for. A paint watcher and a timer race to start the batch, and
 * the shared flags keep a burst of calls from starting more than one.
 */
#include "widgets/after_paint_scheduler.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <utility>

#include "widgets/widget_tree.h"

namespace quantorium {

// Sees the next paint of one widget, tells the scheduler, and goes.
class PaintWatcher final : public QObject {
 public:
  PaintWatcher(QWidget* widget, std::function<void()> painted) : QObject(widget), _painted(std::move(painted)) {
    widget->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && _painted) {
      // The paint runs on after this filter: the callbacks wait for the next turn.
      std::exchange(_painted, nullptr)();
      deleteLater();
    }
    return false;
  }

 private:
  std::function<void()> _painted;
};

void EventLoopAfterPaintScheduler::schedule(QObject* context, std::function<void()> callback) {
  _pending.push_back({context, std::move(callback)});
  auto* widget = qobject_cast<QWidget*>(context);
  if (!widget || !widget->isVisible()) {
    arm(0);
    return;
  }
  // A run is already on its way and takes this entry along.
  if (_waitingForPaint || _armed) return;
  _waitingForPaint = true;
  new PaintWatcher(widget, [this, alive = QPointer<QObject>(&_alive)] {
    // The watcher belongs to the widget and may outlive the scheduler.
    if (!alive) return;
    _waitingForPaint = false;
    arm(0);
  });
  widget->update();
  arm(_paintWaitMs);
}

void EventLoopAfterPaintScheduler::arm(int delayMs) {
  // A zero delay still passes, overtaking the longer fallback timer.
  if (_armed && delayMs > 0) return;
  _armed = true;
  QTimer::singleShot(delayMs, &_alive, [this] {
    if (_armed) runPending();
  });
}

void EventLoopAfterPaintScheduler::runPending() {
  _armed = false;
  _waitingForPaint = false;
  // Callbacks that schedule again fill a fresh list, not the one being walked.
  auto due = std::exchange(_pending, {});
  for (auto& entry : due) {
    if (entry.context) entry.callback();
  }
}

void ManualAfterPaintScheduler::schedule(QObject* context, std::function<void()> callback) {
  _pending.push_back({context, std::move(callback)});
}

std::size_t ManualAfterPaintScheduler::pump() {
  auto due = std::exchange(_pending, {});
  std::size_t ran = 0;
  for (auto& entry : due) {
    if (!entry.context) continue;
    entry.callback();
    ++ran;
  }
  return ran;
}

AfterPaintScheduler* afterPaintSchedulerOf(const QObject* place) { return findInTree<AfterPaintScheduler>(place); }

}  // namespace quantorium
