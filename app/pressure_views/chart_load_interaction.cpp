/*
 * Keeps the set of pressed pointers, keyed by region and pointer id, and combines it with a short
 * wheel pulse into one flag, published only when it changes. Regions see their child's events
 * through an application-wide filter and forward them to the controller found above them in the
 * widget tree. The flag rises at once but falls only from a timer callback. Regions hold the
 * controller by plain pointer and drop it when its change stream ends.
 */
#include "pressure_views/chart_load_interaction.h"

#include <QApplication>
#include <QEvent>
#include <QNativeGestureEvent>
#include <QPointerEvent>
#include <QResizeEvent>

#include "widgets/widget_tree.h"

namespace quantorium {

void ChartLoadInteractionController::begin(const void* owner, std::int64_t pointer) {
  if (_disposed) return;
  // The pending re-check may go: this pointer's own end() or release() schedules another.
  _releaseTimer.cancel();
  // A set, so a press reported twice counts once and a single end() clears it.
  _activePointers.insert({owner, pointer});
  set(true);
}

void ChartLoadInteractionController::end(const void* owner, std::int64_t pointer) {
  if (_disposed) return;
  _activePointers.erase({owner, pointer});
  // With pointers 1 and 2 down, lifting 1 leaves 2 in the set, so the later re-check keeps the
  // flag up.
  scheduleRelease();
}

void ChartLoadInteractionController::release(const void* owner) {
  if (_disposed) return;
  std::erase_if(_activePointers, [owner](const auto& entry) { return entry.first == owner; });
  scheduleRelease();
}

void ChartLoadInteractionController::pulse() {
  if (_disposed) return;
  // Each step restarts the time: steps at 0 and 150 ms keep the flag up until 350 ms.
  _pulseTimer.cancel();
  _pulsing = true;
  set(true);
  _pulseTimer = _clock.singleShot(kPulse, [this] {
    _pulsing = false;
    // Not set(false): a pointer may still be down when the pulse runs out.
    reevaluate();
  });
}

void ChartLoadInteractionController::dispose() {
  if (_disposed) return;
  _disposed = true;
  _pulseTimer.cancel();
  _releaseTimer.cancel();
  // Listeners use the end of the stream to forget this controller; _disposed is already set, so a
  // call back into it does nothing.
  _changes.close();
}

void ChartLoadInteractionController::scheduleRelease() {
  _releaseTimer.cancel();
  _releaseTimer = _clock.singleShot(std::chrono::milliseconds(0), [this] { reevaluate(); });
}

void ChartLoadInteractionController::reevaluate() { set(!_activePointers.empty() || _pulsing); }

void ChartLoadInteractionController::set(bool interacting) {
  if (interacting == _interacting) return;
  // Stored before publishing, so listeners that ask interacting() read the new value.
  _interacting = interacting;
  _changes.add(interacting);
}

ChartLoadInteractionScope::ChartLoadInteractionScope(QWidget* parent, Clock& clock) : QWidget(parent), _controller(clock) {
  provideInTree(this, &_controller);
}

ChartLoadInteractionScope::~ChartLoadInteractionScope() { _controller.dispose(); }

ChartLoadInteractionController* ChartLoadInteractionScope::maybeOf(const QObject* place) {
  return findInTree<ChartLoadInteractionController>(place);
}

ChartLoadGestureRegion::ChartLoadGestureRegion(QWidget* child, QWidget* parent) : QWidget(parent), _child(child) {
  _child->setParent(this);
  // Events of the child and of everything below it pass through the application first.
  qApp->installEventFilter(this);
  refreshScope();
}

ChartLoadGestureRegion::~ChartLoadGestureRegion() {
  qApp->removeEventFilter(this);
  // Drops pointers still pressed over this region, which would otherwise hold the flag up.
  setScope(nullptr);
}

void ChartLoadGestureRegion::refreshScope() { setScope(ChartLoadInteractionScope::maybeOf(parentWidget())); }

void ChartLoadGestureRegion::setScope(ChartLoadInteractionController* controller) {
  if (controller == _controller) return;
  if (_controller) _controller->release(this);
  _controllerGone.cancel();
  _controller = controller;
  if (_controller) {
    // Only the end callback matters here; the changes themselves are ignored.
    _controllerGone = _controller->changes().listen([](bool) {}, [this] {
      _controller = nullptr;
      _controllerGone = Subscription();
    });
  }
}

bool ChartLoadGestureRegion::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) refreshScope();
  return QWidget::event(event);
}

void ChartLoadGestureRegion::resizeEvent(QResizeEvent* event) {
  _child->setGeometry(0, 0, event->size().width(), event->size().height());
  QWidget::resizeEvent(event);
}

bool ChartLoadGestureRegion::eventFilter(QObject* watched, QEvent* event) {
  if (!_controller) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || !(widget == _child || _child->isAncestorOf(widget))) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TabletPress:
      for (const auto& point : static_cast<QPointerEvent*>(event)->points()) {
        // A second finger arrives as a Pressed point inside a TouchUpdate, so each point's own
        // state decides.
        if (point.state() == QEventPoint::Pressed) _controller->begin(this, point.id());
        if (point.state() == QEventPoint::Released) _controller->end(this, point.id());
      }
      break;
    case QEvent::MouseButtonRelease:
    case QEvent::TouchEnd:
    case QEvent::TabletRelease:
      for (const auto& point : static_cast<QPointerEvent*>(event)->points()) _controller->end(this, point.id());
      break;
    case QEvent::TouchCancel:
      _controller->release(this);
      break;
    case QEvent::NativeGesture: {
      const auto* gesture = static_cast<QNativeGestureEvent*>(event);
      // A trackpad pan or zoom: one pointer from its start to its end.
      constexpr std::int64_t kTrackpad = -1;
      if (gesture->gestureType() == Qt::BeginNativeGesture) _controller->begin(this, kTrackpad);
      if (gesture->gestureType() == Qt::EndNativeGesture) _controller->end(this, kTrackpad);
      break;
    }
    case QEvent::Wheel:
      _controller->pulse();
      break;
    default:
      break;
  }
  return false;
}

}  // namespace quantorium
