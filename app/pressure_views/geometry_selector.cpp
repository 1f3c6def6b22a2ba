/*
 * Turns pointer input into a marquee band and a marquee into selection flags. MarqueeGesture opens
 * the band at the first move after a press and passes each move's position to MarqueeController,
 * whose notifications carry only 0, so a listener reads the band through rect().
 * GeometrySelectorController keeps its own snapshot: the first applyMarquee takes it, and
 * endMarquee must drop it before the next marquee, which would otherwise start from the old flags.
 */
#include "pressure_views/geometry_selector.h"

#include <algorithm>

namespace quantorium {

void MarqueeController::startSelection(QPointF point, MarqueeDragType dragType) {
  _dragType = dragType;
  _rect = QRectF(point, QSizeF(0, 0));
  _changes.add(0);
}

void MarqueeController::updateSelection(QPointF current, QPointF start) {
  // Ordering the corners keeps width and height non-negative whichever way the drag runs: from
  // (10, 10) to (4, 12) the band spans (4, 10) to (10, 12).
  _rect = QRectF(QPointF(std::min(current.x(), start.x()), std::min(current.y(), start.y())),
                 QPointF(std::max(current.x(), start.x()), std::max(current.y(), start.y())));
  _changes.add(0);
}

void MarqueeController::endSelection() {
  _rect.reset();
  _changes.add(0);
}

MarqueeDragType MarqueeController::dragTypeFor(Qt::KeyboardModifiers modifiers) {
  if (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) return MarqueeDragType::invert;
  if (modifiers & Qt::ShiftModifier) return MarqueeDragType::additive;
  return MarqueeDragType::replace;
}

bool PathIntersection::intersectWithPath(const QPainterPath& path, const QRectF& rect) {
  if (path.isEmpty()) return false;
  if (rect.width() != 0 && rect.height() != 0) return path.intersects(rect.normalized());
  return path.contains(rect.topLeft());
}

void GeometrySelectorController::setFlags(std::vector<bool> flags) {
  if (flags == _flags) return;
  _flags = std::move(flags);
  _changes.add(0);
}

void GeometrySelectorController::updateSelected(std::vector<bool> flags) { setFlags(std::move(flags)); }

void GeometrySelectorController::deselectAll() { setFlags(std::vector<bool>(_flags.size(), false)); }

void GeometrySelectorController::applyMarquee(const QRectF& rect, MarqueeDragType dragType,
                                              const std::vector<QPainterPath>& paths) {
  if (!_snapshot) {
    _snapshot = _flags;
    if (dragType == MarqueeDragType::replace) std::fill(_snapshot->begin(), _snapshot->end(), false);
  }
  // Starting from the snapshot instead of _flags keeps invert steady: a cell selected before the
  // drag stays false while the band hits it, rather than flipping at each move.
  std::vector<bool> flags = *_snapshot;
  const std::size_t count = std::min(flags.size(), paths.size());
  for (std::size_t i = 0; i < count; ++i) {
    const bool hit = PathIntersection::intersectWithPath(paths[i], rect);
    switch (dragType) {
      case MarqueeDragType::replace:
        flags[i] = hit;
        break;
      case MarqueeDragType::additive:
        if (hit) flags[i] = true;
        break;
      case MarqueeDragType::invert:
        if (hit) flags[i] = !(*_snapshot)[i];
        break;
    }
  }
  setFlags(std::move(flags));
}

void MarqueeGesture::move(QPointF at, Qt::KeyboardModifiers modifiers) {
  if (!_pressedAt) return;
  if (!_dragging) {
    _dragging = true;
    _controller.startSelection(*_pressedAt, MarqueeController::dragTypeFor(modifiers));
  }
  _controller.updateSelection(at, *_pressedAt);
}

void MarqueeGesture::release(QPointF at, Qt::KeyboardModifiers modifiers) {
  if (!_pressedAt) return;
  // A press without a move still opens a zero-size band, so listeners are notified once with a
  // rect before endSelection clears it.
  if (!_dragging) _controller.startSelection(at, MarqueeController::dragTypeFor(modifiers));
  if (_controller.rect()) _controller.endSelection();
  _pressedAt.reset();
  _dragging = false;
}

}  // namespace quantorium
