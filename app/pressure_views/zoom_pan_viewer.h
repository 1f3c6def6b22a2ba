#pragma once
// Zoom and pan of a drawing in a viewport: the transformation (TransformationController), and a
// viewer widget that lays one content widget out by it (ZoomPanViewer). The wheel zooms around the
// pointer; with panning on, a drag with the middle or right button moves the content. The left
// button is left to the content (a marquee).
//
// The scale stays within 0.25 … 10. Content at least as large as the viewport always covers it;
// smaller content is centred.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>
#include <QWidget>

#include <optional>

#include "foundation/stream.h"

namespace quantorium {

class TransformationController {
 public:
  static constexpr double kMinScale = 0.25;
  static constexpr double kMaxScale = 10;
  // Each wheel notch (120 eighths of a degree) scales by this much.
  static constexpr double kWheelNotchFactor = 1.1;

  double scale() const { return _scale; }
  QPointF offset() const { return _offset; }
  // Content → viewport.
  QTransform transform() const { return QTransform(_scale, 0, 0, _scale, _offset.x(), _offset.y()); }
  QPointF toContent(QPointF viewportPoint) const { return (viewportPoint - _offset) / _scale; }
  QRectF toContent(const QRectF& viewportRect) const;

  // Each notifies when the transformation changes. A factor that is not a positive number, or a
  // viewport of no size, changes nothing.
  void zoomAt(QPointF at, double factor, QSizeF viewport);
  void zoomByWheel(QPointF at, int angleDeltaY, QSizeF viewport);
  void panBy(QPointF delta, QSizeF viewport);
  // Keeps the content over a viewport that changed its size.
  void fit(QSizeF viewport);
  void reset();

  Stream<int> changes() const { return _changes.stream(); }

 private:
  void set(double scale, QPointF offset, QSizeF viewport);

  double _scale = 1;
  QPointF _offset;
  StreamController<int> _changes;
};

class ZoomPanViewer : public QWidget {
 public:
  // Takes the content as its child.
  ZoomPanViewer(QWidget* content, bool panEnabled, QWidget* parent = nullptr);

  TransformationController& transformationController() { return _transformation; }
  QWidget* content() const { return _content; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void layoutContent();

  QWidget* _content;
  bool _panEnabled;
  std::optional<QPointF> _panFrom;
  TransformationController _transformation;
  Subscription _changes;
};

}  // namespace quantorium
