#pragma once
// A two-dimensional affine transform of sensor-geometry points in millimetres: (x, y, z) maps to
// (a x + b y + tx, c x + d y + ty, z). The wizard keeps the source geometry untouched and shows,
// measures and saves it through one accumulated transform, so cell positions stay valid.

#include "domain/point3.h"
#include "domain/sensor_geometry.h"

namespace quantorium {

struct ManufacturerGeometryTransform {
  double a = 1;
  double b = 0;
  double c = 0;
  double d = 1;
  double tx = 0;
  double ty = 0;

  static constexpr ManufacturerGeometryTransform identity() { return {}; }

  // The turn by `degrees` about the centre of the geometry's bounding box (the origin without
  // cells), preceded by a left-right mirror about the same centre when `mirror` is set. Geometry y
  // grows downwards on screen, so a positive angle turns clockwise as the user sees it.
  static ManufacturerGeometryTransform turn(const TesmarSensorGeometry& geometry, double degrees, bool mirror = false);

  Point3 point(const Point3& p) const { return {a * p.x + b * p.y + tx, c * p.x + d * p.y + ty, p.z}; }
  // Every outline point and centre mapped; everything else of the cells and the geometry kept.
  TesmarSensorGeometry apply(const TesmarSensorGeometry& geometry) const;
  // This transform first, then `then`.
  ManufacturerGeometryTransform followedBy(const ManufacturerGeometryTransform& then) const;

  bool operator==(const ManufacturerGeometryTransform&) const = default;
};

}  // namespace quantorium
