#pragma once
// The painters of a shear sensor mat's vectors: a flat top view with one arrow per physical sensor
// and the same arrows standing over a tilted, turnable plane of the sensor cells. Neither mirrors
// the y axis: y grows downwards on the canvas as in the geometry.

#include <memory>
#include <vector>

#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include "pressure_charts/shear_sensor_map.h"

class QPainter;

namespace quantorium {

// Hue from the angle (degrees, negative ones shifted by 360), saturation 0.78, value 1.
QColor shearColorForAngle(double angle);

// The mean of the larger side of every display cell; 1 without cells or for a mean not above 0.
double shearAverageCellWidth(const std::vector<ShearCellMap>& cellMaps);

// "x <xp>/<xn>", a line break, "y <yp>/<yn>", each a whole number ("NaN", "Infinity" otherwise).
QString shearRawValuesText(const ShearVector& vector);

// Fits a geometry into a canvas, centred, with room for a cell width on each side along the axis
// that limits the scale.
class ShearPlanarTransform {
 public:
  ShearPlanarTransform(const TesmarSensorGeometry& geometry, QSizeF size, double cellWidth);

  QPointF point(const Point3& p) const;
  double scale() const { return _scale; }

 private:
  Point3 _minPoint;
  double _scale = 1;
  double _offsetX = 0;
  double _offsetY = 0;
};

// Orthographic projection of a sensor plane turned by yaw and tilted by pitch, each point lifted
// by 0.18 of its depth (an oblique view without perspective).
class Surface3DHelper {
 public:
  Surface3DHelper(QSizeF size, const Point3& maxPoint, const Point3& minPoint, double pitch, double yaw);

  // The point's own z is not used: z is the height above the plane.
  QPointF project(const Point3& p, double z) const;
  double scale() const { return _s; }

 private:
  double _s = 1;
  double _cx = 0;
  double _pivotY = 0;
  double _tx = 0;
  double _ty = 0;
  double _c = 1;
  double _sYaw = 0;
  double _cPitch = 1;
  double _sPitch = 0;
};

// Map and frame are shared and compared by identity: a painter repaints only for a new frame, map,
// calibration or switch.
class ShearPainter {
 public:
  ShearPainter(std::shared_ptr<const ShearSensorMap> map, std::shared_ptr<const ShearVectorFrame> frame,
               ShearCalibration calibration, bool showRawValues);

  void paint(QPainter& painter, QSizeF size) const;
  bool shouldRepaint(const ShearPainter& old) const;

 private:
  std::shared_ptr<const ShearSensorMap> _map;
  std::shared_ptr<const ShearVectorFrame> _frame;
  ShearCalibration _calibration;
  bool _showRawValues;
};

class ShearSurface3DPainter {
 public:
  ShearSurface3DPainter(std::shared_ptr<const ShearSensorMap> map, std::shared_ptr<const ShearVectorFrame> frame,
                        double yaw, double pitch, ShearCalibration calibration, bool showRawValues);

  // Nothing for an empty size or a frame without vectors.
  void paint(QPainter& painter, QSizeF size) const;
  // Angles that are not numbers count as changed.
  bool shouldRepaint(const ShearSurface3DPainter& old) const;

 private:
  std::shared_ptr<const ShearSensorMap> _map;
  std::shared_ptr<const ShearVectorFrame> _frame;
  double _yaw;
  double _pitch;
  ShearCalibration _calibration;
  bool _showRawValues;
};

}  // namespace quantorium
