/*
 * Converts points to JSON and text and back, and measures outlines with the shoelace formula over
 * x and y. Both polygon functions pair corner i with corner (i + 1) % n, so an outline closes
 * itself and its first corner need not be repeated.
 */
#include "domain/point3.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "foundation/formatting.h"

namespace quantorium {

nlohmann::json Point3::toJson() const { return {{"x", x}, {"y", y}, {"z", z}}; }

Result<std::string, Point3> Point3::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) return Failure(std::string("Point3 is not a JSON object"));
  Point3 point;
  // Checked in the order x, y, z, so the first bad field is the one reported; other keys are
  // ignored.
  for (auto [key, out] : {std::pair{"x", &point.x}, {"y", &point.y}, {"z", &point.z}}) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_number()) return Failure("Point3 field \"" + std::string(key) + "\" is not a number");
    *out = it->get<double>();
  }
  return Success(point);
}

std::string Point3::toString() const {
  return "Point3(" + formatDouble(x) + ", " + formatDouble(y) + ", " + formatDouble(z) + ")";
}

double areaOf2dPolygon(std::span<const Point3> corners) {
  const std::size_t n = corners.size();
  if (n < 3) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Point3& a = corners[i];
    const Point3& b = corners[(i + 1) % n];
    sum += a.x * b.y - b.x * a.y;
  }
  return std::fabs(sum) / 2;
}

Point3 centroidOf2dPolygon(std::span<const Point3> corners) {
  const std::size_t n = corners.size();
  double s = 0, sx = 0, sy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Point3& a = corners[i];
    const Point3& b = corners[(i + 1) % n];
    const double g = a.x * b.y - b.x * a.y;
    s += g;
    sx += (a.x + b.x) * g;
    sy += (a.y + b.y) * g;
  }
  // Here s is twice the signed area. For corners (0,0), (2,0), (2,2), (0,2), s = 8 and sx = 24, so
  // x = 24 / 24 = 1.
  if (s == 0) return Point3::origin();
  const double sixSignedArea = 6 * s / 2;
  return {sx / sixSignedArea, sy / sixSignedArea, 0};
}

}  // namespace quantorium
