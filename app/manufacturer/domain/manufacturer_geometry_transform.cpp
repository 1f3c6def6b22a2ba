/*
 * Builds turn-and-mirror transforms about a geometry's centre, applies them to copies of a
 * geometry and chains them. A turn is measured on the geometry passed in, chained onto earlier
 * transforms with followedBy, and the product is applied to the untouched source.
 */
#include "manufacturer/domain/manufacturer_geometry_transform.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace quantorium {

ManufacturerGeometryTransform ManufacturerGeometryTransform::turn(const TesmarSensorGeometry& geometry, double degrees,
                                                                  bool mirror) {
  double reduced = std::fmod(degrees, 360.0);
  // fmod keeps the sign of its first operand, so -90 stays -90 and becomes 270 here.
  if (reduced < 0) reduced += 360.0;
  const double theta = reduced * std::numbers::pi / 180.0;
  const Point3 low = geometry.minPointMm();
  const Point3 high = geometry.maxPointMm();
  const double cx = (low.x + high.x) / 2;
  const double cy = (low.y + high.y) / 2;
  const double s = mirror ? -1.0 : 1.0;
  ManufacturerGeometryTransform t;
  t.a = s * std::cos(theta);
  t.b = -std::sin(theta);
  t.c = s * std::sin(theta);
  t.d = std::cos(theta);
  // The shift keeps the centre fixed: for 90 degrees about (10, 5), tx is 15 and ty is -5, so (12,
  // 5) lands on (10, 7).
  t.tx = cx - t.a * cx - t.b * cy;
  t.ty = cy - t.c * cx - t.d * cy;
  return t;
}

TesmarSensorGeometry ManufacturerGeometryTransform::apply(const TesmarSensorGeometry& geometry) const {
  std::vector<TesmarSensorCell> cells;
  cells.reserve(geometry.allCells().size());
  for (const auto& cell : geometry.allCells()) {
    std::vector<Point3> outline;
    outline.reserve(cell.polygonVectors().size());
    for (const auto& p : cell.polygonVectors()) outline.push_back(point(p));
    cells.push_back(cell.withPolygonVectors(std::move(outline)).withCenter(point(cell.center())));
  }
  return geometry.withAllCells(std::move(cells));
}

ManufacturerGeometryTransform ManufacturerGeometryTransform::followedBy(const ManufacturerGeometryTransform& t) const {
  const auto& s = *this;
  // The matrix product t times s; swapping the operands would apply t first, and a mirror and a
  // turn do not commute.
  return {t.a * s.a + t.b * s.c,         t.a * s.b + t.b * s.d,         t.c * s.a + t.d * s.c,
          t.c * s.b + t.d * s.d,         t.a * s.tx + t.b * s.ty + t.tx, t.c * s.tx + t.d * s.ty + t.ty};
}

}  // namespace quantorium
