#pragma once
// Points and vectors on a sensor mat, in millimetres; the placement of a measurement; polygon
// area and centroid of a cell's outline.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "foundation/result.h"

namespace quantorium {

struct Point3 {
  double x = 0;
  double y = 0;
  double z = 0;

  constexpr Point3 operator+(const Point3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Point3 operator-(const Point3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Point3 operator*(double f) const { return {x * f, y * f, z * f}; }
  constexpr Point3 scaled(double f) const { return *this * f; }
  // Division by 0 gives infinite or NaN components; it does not fail.
  constexpr Point3 operator/(double d) const { return scaled(1.0 / d); }

  // Component-wise; where a's value is not strictly less (min) / greater (max), b's is taken,
  // so a NaN in either gives b's value.
  static constexpr Point3 min(const Point3& a, const Point3& b) {
    return {a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z};
  }
  static constexpr Point3 max(const Point3& a, const Point3& b) {
    return {a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z};
  }

  static constexpr Point3 origin() { return {}; }

  bool operator==(const Point3&) const = default;

  nlohmann::json toJson() const;
  static Result<std::string, Point3> fromJson(const nlohmann::json& json);
  // "Point3(x, y, z)"
  std::string toString() const;
};

// Shoelace area over x and y, never negative; 0 with fewer than 3 corners.
double areaOf2dPolygon(std::span<const Point3> corners);

// Area centroid over x and y with z = 0, independent of corner order; the origin when the polygon
// has no area.
Point3 centroidOf2dPolygon(std::span<const Point3> corners);

// The placement of a measurement for display. Two transformations are the same only when they
// are one object, so equality compares addresses.
struct Transformation {
  Point3 translation;
  double roll = 0;
  double pitch = 0;
  double yaw = 0;

  static Transformation identity() { return {}; }

  friend bool operator==(const Transformation& a, const Transformation& b) { return &a == &b; }
};

}  // namespace quantorium

template <>
struct std::hash<quantorium::Point3> {
  std::size_t operator()(const quantorium::Point3& p) const {
    std::size_t h = std::hash<double>()(p.x);
    h = h * 31 + std::hash<double>()(p.y);
    return h * 31 + std::hash<double>()(p.z);
  }
};
