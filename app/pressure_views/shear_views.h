#pragma once
// The two views of a shear sensor mat's frame: the flat picture, kept as a cached image until new
// inputs or another size need a new one, and the 3D view the user tilts and turns by dragging.
// Both compute the frame's vectors afresh for every new frame.

#include <memory>
#include <optional>

#include <QImage>
#include <QPoint>
#include <QWidget>

#include "pressure_views/shear_painter.h"

namespace quantorium {

struct ShearViewInputs {
  std::shared_ptr<const ShearSensorMap> map;
  TesmarFrame frame;
  ShearCalibration calibration;
  bool showRawValues = false;
};

class ShearPainterCache : public QWidget {
 public:
  explicit ShearPainterCache(ShearViewInputs inputs, QWidget* parent = nullptr);

  void setInputs(ShearViewInputs inputs);
  const ShearViewInputs& inputs() const { return _inputs; }
  const ShearVectorFrame& vectors() const { return *_vectors; }
  // How many pictures were painted (not how often the cached one was shown).
  int pictureCount() const { return _pictureCount; }

  QImage render(QSize size);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const QImage& picture(QSize size);

  ShearViewInputs _inputs;
  std::shared_ptr<const ShearVectorFrame> _vectors;
  ShearPainter _painter;
  std::optional<ShearPainter> _painted;  // the painter the picture came from
  QImage _picture;
  int _pictureCount = 0;
};

class ShearSurface3DView : public QWidget {
 public:
  static constexpr double kStartYaw = 0.5235987755982988;    // pi / 6
  static constexpr double kStartPitch = 0.4487989505128276;  // pi / 7
  static constexpr double kYawPerPixel = 0.01;
  static constexpr double kPitchPerPixel = 0.008;

  explicit ShearSurface3DView(ShearViewInputs inputs, QWidget* parent = nullptr);

  void setInputs(ShearViewInputs inputs);
  const ShearVectorFrame& vectors() const { return *_vectors; }
  double yaw() const { return _yaw; }
  double pitch() const { return _pitch; }
  // A drag by (dx, dy) pixels: yaw without limit, pitch held between -pi/4 and pi/3.
  void turnBy(QPoint delta);

  QImage render(QSize size) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  ShearSurface3DPainter makePainter() const;

  ShearViewInputs _inputs;
  std::shared_ptr<const ShearVectorFrame> _vectors;
  double _yaw = kStartYaw;
  double _pitch = kStartPitch;
  std::optional<QPoint> _dragFrom;
};

}  // namespace quantorium
