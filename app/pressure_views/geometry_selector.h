#pragma once
// Cell selection by marquee: the rubber band a drag draws (MarqueeController), the selection flags
// of one geometry's cells that a marquee sets (GeometrySelectorController), and the pointer
// gesture that drives a marquee. A click is a marquee of zero size.

#include <optional>
#include <vector>

#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include "foundation/stream.h"

namespace quantorium {

enum class MarqueeDragType { replace, additive, invert };

// The marquee's hit test on one cell outline. A band of positive width and height hits a path
// whose area it overlaps anywhere (a corner is enough); a click or a line (zero width or height)
// hits the path that contains its top-left corner. An empty path is never hit.
struct PathIntersection {
  static bool intersectWithPath(const QPainterPath& path, const QRectF& rect);
};

class MarqueeController {
 public:
  // The band in the coordinates of the widget the gesture runs on; none while no drag runs.
  const std::optional<QRectF>& rect() const { return _rect; }
  MarqueeDragType dragType() const { return _dragType; }

  // Each notifies.
  void startSelection(QPointF point, MarqueeDragType dragType);
  void updateSelection(QPointF current, QPointF start);
  void endSelection();

  Stream<int> changes() const { return _changes.stream(); }

  // Control or Meta invert, else Shift adds, else the band replaces the selection.
  static MarqueeDragType dragTypeFor(Qt::KeyboardModifiers modifiers);

 private:
  std::optional<QRectF> _rect;
  MarqueeDragType _dragType = MarqueeDragType::replace;
  StreamController<int> _changes;
};

// One selection flag per cell path. A marquee starts from a snapshot of the flags (cleared first
// for replace) and is applied afresh from it at every move, so shrinking the band gives back what
// it no longer touches.
class GeometrySelectorController {
 public:
  explicit GeometrySelectorController(std::vector<bool> flags) : _flags(std::move(flags)) {}

  const std::vector<bool>& selected() const { return _flags; }
  // Each notifies when the flags change.
  void updateSelected(std::vector<bool> flags);
  void deselectAll();
  // A band of positive size hits every path it meets; one of zero width or height the path that
  // contains its corner. A flag without a path (or with an empty one) is never hit.
  void applyMarquee(const QRectF& rect, MarqueeDragType dragType, const std::vector<QPainterPath>& paths);
  void endMarquee() { _snapshot.reset(); }

  Stream<int> changes() const { return _changes.stream(); }

 private:
  void setFlags(std::vector<bool> flags);

  std::vector<bool> _flags;
  std::optional<std::vector<bool>> _snapshot;
  StreamController<int> _changes;
};

// Press, drag and release on a widget as marquee calls: a drag spans the band from the press, a
// click starts and ends at once. The keys held at the start choose the drag type.
class MarqueeGesture {
 public:
  explicit MarqueeGesture(MarqueeController& controller) : _controller(controller) {}

  void press(QPointF at) { _pressedAt = at; }
  void move(QPointF at, Qt::KeyboardModifiers modifiers);
  void release(QPointF at, Qt::KeyboardModifiers modifiers);

 private:
  MarqueeController& _controller;
  std::optional<QPointF> _pressedAt;
  bool _dragging = false;
};

}  // namespace quantorium
