/*
 * Keeps the look and the camera angles in one settings object and rebuilds the scene from it after
 * each change. New sources, a changed look and every mouse move end in build(), which hands the
 * scene the sources and settings together. A drag alters only azimuth and elevation.
 */
#include "pressure_views/live_surface_3d_view.h"

#include <QMouseEvent>

#include <algorithm>

namespace quantorium {

LiveSurface3DView::LiveSurface3DView(LiveSurface3DLook look, QWidget* parent)
    : QWidget(parent), _scene(new Pressure3DScene(this)) {
  _settings.mode = look.mode;
  _settings.edgeColor = look.edgeColor;
  _settings.view.azimuth = kInitialAngle;
  _settings.view.elevation = kInitialAngle;
  _settings.view.zoom = 1;
  _settings.view.pivotY = 0;
  _settings.view.screenY = 0;
  _settings.heightFactor = 0.5;
  _settings.smooth = 0;
  // The scene repaints alone; the drags reach this widget.
  _scene->setAttribute(Qt::WA_TransparentForMouseEvents);
  build();
}

void LiveSurface3DView::setSources(std::vector<PressureSceneSource> sources) {
  _sources = std::move(sources);
  build();
}

void LiveSurface3DView::setLook(LiveSurface3DLook look) {
  if (look.mode == _settings.mode && look.edgeColor == _settings.edgeColor) return;
  _settings.mode = look.mode;
  _settings.edgeColor = look.edgeColor;
  build();
}

void LiveSurface3DView::build() { _scene->build(_sources, _settings); }

void LiveSurface3DView::resizeEvent(QResizeEvent*) { _scene->setGeometry(rect()); }

void LiveSurface3DView::mousePressEvent(QMouseEvent* event) { _dragFrom = event->position(); }

void LiveSurface3DView::mouseMoveEvent(QMouseEvent* event) {
  const QPointF delta = event->position() - _dragFrom;
  // Moving the origin along makes each delta the step since the last event, so the steps add up to
  // the whole drag.
  _dragFrom = event->position();
  _settings.view.azimuth += kRadiansPerPixel * delta.x();
  // Widget y grows downward, hence the minus: 10 pixels up add 0.1 rad. Since the stored angle
  // itself is clamped, dragging back from the limit turns the scene at once.
  _settings.view.elevation =
      std::clamp(_settings.view.elevation - kRadiansPerPixel * delta.y(), -kElevationLimit, kElevationLimit);
  build();
}

}  // namespace quantorium
