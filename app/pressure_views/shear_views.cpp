/*
 * Both widgets turn a frame into shear vectors when they are built and in setInputs, never while
 * painting. The flat one keeps its finished picture and repaints it only when its painter or the
 * size has changed. The 3D one builds a painter for each paint from the shared vectors and the
 * current angles, which left-button drags change through turnBy.
 */
#include "pressure_views/shear_views.h"

#include <algorithm>
#include <numbers>

#include <QMouseEvent>
#include <QPainter>

namespace quantorium {
namespace {

// Each call makes a new object, and the painters compare frames by pointer. So setInputs makes the
// flat picture stale even when the inputs are equal to the old ones. Without a map the frame is
// empty but never null, as vectors() dereferences it.
std::shared_ptr<const ShearVectorFrame> vectorsOf(const ShearViewInputs& inputs) {
  if (!inputs.map) return std::make_shared<const ShearVectorFrame>();
  return std::make_shared<const ShearVectorFrame>(inputs.map->frameFromTesmarFrame(inputs.frame, inputs.calibration));
}

// A new QImage holds uninitialised pixels, so it is filled before anything is drawn over it.
QImage transparentImage(QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

}  // namespace

// The initialisers build on each other: _vectors reads _inputs and _painter reads both, so the
// members must stay declared in that order.
ShearPainterCache::ShearPainterCache(ShearViewInputs inputs, QWidget* parent)
    : QWidget(parent),
      _inputs(std::move(inputs)),
      _vectors(vectorsOf(_inputs)),
      _painter(_inputs.map, _vectors, _inputs.calibration, _inputs.showRawValues) {}

void ShearPainterCache::setInputs(ShearViewInputs inputs) {
  _inputs = std::move(inputs);
  _vectors = vectorsOf(_inputs);
  _painter = ShearPainter(_inputs.map, _vectors, _inputs.calibration, _inputs.showRawValues);
  update();
}

// The returned reference is to the cached member, which the next call may replace. _painted also
// shares ownership of the old frame, so its address cannot be reused by a new frame and pass for
// the same one.
const QImage& ShearPainterCache::picture(QSize size) {
  if (!_painted || _painter.shouldRepaint(*_painted) || _picture.size() != size) {
    _picture = transparentImage(size);
    QPainter painter(&_picture);
    _painter.paint(painter, size);
    _painted = _painter;
    ++_pictureCount;
  }
  return _picture;
}

QImage ShearPainterCache::render(QSize size) { return picture(size); }

void ShearPainterCache::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), picture(size()));
}

ShearSurface3DView::ShearSurface3DView(ShearViewInputs inputs, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)), _vectors(vectorsOf(_inputs)) {}

// The angles are left alone, so the user's chosen view survives a change of frame.
void ShearSurface3DView::setInputs(ShearViewInputs inputs) {
  _inputs = std::move(inputs);
  _vectors = vectorsOf(_inputs);
  update();
}

void ShearSurface3DView::turnBy(QPoint delta) {
  _yaw += kYawPerPixel * delta.x();
  // From the starting pi/7 (about 0.449), a downward drag of 75 pixels adds 0.6 and is held at
  // pi/3 (about 1.047).
  _pitch = std::clamp(_pitch + kPitchPerPixel * delta.y(), -std::numbers::pi / 4, std::numbers::pi / 3);
  update();
}

ShearSurface3DPainter ShearSurface3DView::makePainter() const {
  return {_inputs.map, _vectors, _yaw, _pitch, _inputs.calibration, _inputs.showRawValues};
}

QImage ShearSurface3DView::render(QSize size) const {
  QImage image = transparentImage(size);
  QPainter painter(&image);
  makePainter().paint(painter, size);
  return image;
}

void ShearSurface3DView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  makePainter().paint(painter, size());
}

void ShearSurface3DView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  _dragFrom = event->position().toPoint();
  event->accept();
}

void ShearSurface3DView::mouseMoveEvent(QMouseEvent* event) {
  if (!_dragFrom) return;
  const QPoint at = event->position().toPoint();
  turnBy(at - *_dragFrom);
  // Moving the start point along makes each event add only its own step; otherwise the whole
  // distance would be added again at every move.
  _dragFrom = at;
  event->accept();
}

void ShearSurface3DView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) _dragFrom.reset();
}

}  // namespace quantorium
