/*
 * Keeps a scale and an offset for a drawing and lays a content widget out by them. At scale 1 the
 * content is as large as the viewport. Zooming, panning and fitting all go through set(), which
 * settles the offset and notifies only on a real change; the viewer listens and moves its content
 * in response.
 */
#include "pressure_views/zoom_pan_viewer.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "foundation/checked_int.h"

namespace quantorium {

namespace {

// The content's start on one axis: covering the viewport when it is at least as large, else centred.
double settledStart(double start, double extent, double viewport) {
  // With a viewport of 100 and an extent of 200 the start stays within -100 to 0. A smaller extent
  // would turn these bounds around, which clamp does not allow, so it is centred instead: 50
  // starts at 25.
  if (extent >= viewport) return std::clamp(start, viewport - extent, 0.0);
  return (viewport - extent) / 2;
}

}  // namespace

QRectF TransformationController::toContent(const QRectF& viewportRect) const {
  return QRectF(toContent(viewportRect.topLeft()), viewportRect.size() / _scale);
}

void TransformationController::set(double scale, QPointF offset, QSizeF viewport) {
  const double x = settledStart(offset.x(), viewport.width() * scale, viewport.width());
  const double y = settledStart(offset.y(), viewport.height() * scale, viewport.height());
  if (scale == _scale && x == _offset.x() && y == _offset.y()) return;
  _scale = scale;
  _offset = QPointF(x, y);
  // Sent after both fields are set, so a listener reads a matching pair; the value itself carries
  // nothing.
  _changes.add(0);
}

void TransformationController::zoomAt(QPointF at, double factor, QSizeF viewport) {
  // Written as a negation so that NaN is turned away too.
  if (!(factor > 0) || !std::isfinite(factor) || viewport.isEmpty()) return;
  // The offset is worked out from the limited scale, so zooming on at a limit does not shift the
  // content.
  const double scale = std::clamp(_scale * factor, kMinScale, kMaxScale);
  // The content point under the pointer stays under it.
  const QPointF under = toContent(at);
  set(scale, at - under * scale, viewport);
}

void TransformationController::zoomByWheel(QPointF at, int angleDeltaY, QSizeF viewport) {
  if (angleDeltaY == 0) return;
  // Two notches, 240, give 1.1² = 1.21; a negative angle divides instead.
  zoomAt(at, std::pow(kWheelNotchFactor, angleDeltaY / 120.0), viewport);
}

void TransformationController::panBy(QPointF delta, QSizeF viewport) {
  if (viewport.isEmpty()) return;
  set(_scale, _offset + delta, viewport);
}

void TransformationController::fit(QSizeF viewport) {
  if (viewport.isEmpty()) return;
  set(_scale, _offset, viewport);
}

void TransformationController::reset() {
  if (_scale == 1 && _offset.isNull()) return;
  _scale = 1;
  _offset = {};
  _changes.add(0);
}

ZoomPanViewer::ZoomPanViewer(QWidget* content, bool panEnabled, QWidget* parent)
    : QWidget(parent), _content(content), _panEnabled(panEnabled) {
  _content->setParent(this);
  _changes = _transformation.changes().listen([this](const int&) { layoutContent(); });
  layoutContent();
}

void ZoomPanViewer::layoutContent() {
  const QSizeF extent = QSizeF(size()) * _transformation.scale();
  const QPointF at = _transformation.offset();
  const auto px = [](double v) { return checkedIntOr(v, IntRounding::nearest, 0); };
  _content->setGeometry(QRect(QPoint(px(at.x()), px(at.y())), QSize(px(extent.width()), px(extent.height()))));
}

void ZoomPanViewer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _transformation.fit(QSizeF(size()));
  // fit() stays silent when scale and offset hold, as at scale 1, yet the content must still take
  // the new size.
  layoutContent();
}

void ZoomPanViewer::wheelEvent(QWheelEvent* event) {
  _transformation.zoomByWheel(event->position(), event->angleDelta().y(), QSizeF(size()));
  event->accept();
}

void ZoomPanViewer::mousePressEvent(QMouseEvent* event) {
  if (!_panEnabled || event->button() == Qt::LeftButton) return QWidget::mousePressEvent(event);
  _panFrom = event->position();
}

void ZoomPanViewer::mouseMoveEvent(QMouseEvent* event) {
  if (!_panFrom) return QWidget::mouseMoveEvent(event);
  _transformation.panBy(event->position() - *_panFrom, QSizeF(size()));
  // Moving the start along makes each move add only its own distance.
  _panFrom = event->position();
}

void ZoomPanViewer::mouseReleaseEvent(QMouseEvent* event) {
  if (!_panFrom || event->button() == Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  _panFrom.reset();
}

}  // namespace quantorium
