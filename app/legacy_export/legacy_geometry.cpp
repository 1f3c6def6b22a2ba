/*
 * Turns insole geometries into the cell layouts of the legacy files. Mirroring, shifting and
 * outline reduction return new cells; joining then derives a sensor number from each label and
 * uses it as an index into a row-major grid. The left insole takes the columns right of the middle
 * and the right insole those left of it, so the sides share no number. The grid size has to be
 * settled before joining, because the numbers depend on it.
 */
#include "legacy_export/legacy_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <string>

#include "legacy_export/legacy_failure.h"

namespace quantorium {

namespace {

double distance(const Point3& a, const Point3& b) {
  const Point3 d = a - b;
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

// Corners and centre go through the same move, so they stay together; the result is ok whatever
// status the cell had.
TesmarSensorCell movedCell(const TesmarSensorCell& cell, const std::function<Point3(const Point3&)>& move) {
  std::vector<Point3> outline;
  outline.reserve(cell.polygonVectors().size());
  for (const auto& p : cell.polygonVectors()) outline.push_back(move(p));
  // The copy keeps label, order number, group and area; outline and centre are replaced.
  return cell.withPolygonVectors(std::move(outline)).withCenter(move(cell.center())).withStatus(TesmarSensorCellStatus::ok);
}

// In 64 bits: a label from a file may lie near the int range's end.
std::int64_t positionOf(int label) {
  std::int64_t p = label;
  // Each test sees the already raised p, so positions 6, 96 and 98 are never given out: label 5
  // stays 5, 6 becomes 7, 95 becomes 97 and 96 becomes 99.
  if (p > 5) ++p;
  if (p > 95) ++p;
  if (p > 97) ++p;
  return p;
}

}  // namespace

int inShoePosition(int label) {
  return static_cast<int>(std::min<std::int64_t>(positionOf(label), std::numeric_limits<int>::max()));
}

int inShoeSensorNumber(int label, LegacyFootType foot, int h) {
  const std::int64_t p = positionOf(label);
  // Each side has w columns, 7 for h = 16. Label 6 has position 7, hence mod 0 and row 2: the left
  // foot gets column 9 and number 41, the right foot column 6 and number 38.
  const std::int64_t w = h / 2 - 1;
  // An h below 4 leaves no columns, and the divisions below would be by zero.
  if (w <= 0) return -1;
  // The % operator keeps the sign of p, so a negative remainder is brought back into 0 to w - 1.
  const std::int64_t mod = ((p % w) + w) % w;
  const std::int64_t row = p / w + 1;
  const std::int64_t column = foot == LegacyFootType::legacyLeft ? mod + h / 2 + 1 : h / 2 - 2 - mod;
  const std::int64_t n = column + row * h;
  // Beyond the int range lies outside every grid as much as -1 does.
  return n < 0 || n > std::numeric_limits<int>::max() ? -1 : static_cast<int>(n);
}

std::optional<int> labelOutsideInShoeGrid(const TesmarSensorGeometry& geometry, LegacyFootType foot, int h) {
  for (const auto& cell : geometry.allCells()) {
    const int n = inShoeSensorNumber(cell.label(), foot, h);
    // With h = 16 a side ends at position 104 in row 15, so label 101 still fits and 102 does not.
    if (n < 0 || n >= h * h) return cell.label();
  }
  return std::nullopt;
}

int inShoeGridSize(const std::optional<TesmarSensorGeometry>& left, const std::optional<TesmarSensorGeometry>& right) {
  auto cellsOf = [](const std::optional<TesmarSensorGeometry>& geometry) { return geometry ? geometry->allCells().size() : 0; };
  if (cellsOf(left) > 128 || cellsOf(right) > 128) return 32;
  // An absent side counts as fitting, so two absent sides give 16.
  const bool smallHoldsLeft = !left || !labelOutsideInShoeGrid(*left, LegacyFootType::legacyLeft, 16);
  const bool smallHoldsRight = !right || !labelOutsideInShoeGrid(*right, LegacyFootType::legacyRight, 16);
  // Every label that fits 16 x 16 fits 32 x 32 too, so the large grid is never the worse choice.
  return smallHoldsLeft && smallHoldsRight ? 16 : 32;
}

std::vector<TesmarSensorCell> geometryFlip(const TesmarSensorGeometry& geometry, bool flipX) {
  const Point3 max = geometry.maxPointMm();
  const Point3 min = geometry.minPointMm();
  std::vector<TesmarSensorCell> out;
  out.reserve(geometry.allCells().size());
  for (const auto& cell : geometry.allCells()) {
    out.push_back(movedCell(cell, [&](const Point3& p) {
      // Reflecting about the middle of the extremes keeps the bounds: between y 10 and 250, a
      // point at 30 goes to 230.
      return Point3{flipX ? max.x - p.x + min.x : p.x, max.y - p.y + min.y, p.z};
    }));
  }
  return out;
}

std::vector<TesmarSensorCell> geometryShift(const std::vector<TesmarSensorCell>& cells, double dx) {
  std::vector<TesmarSensorCell> out;
  out.reserve(cells.size());
  for (const auto& cell : cells) out.push_back(movedCell(cell, [dx](const Point3& p) { return Point3{p.x + dx, p.y, p.z}; }));
  return out;
}

std::vector<Point3> simplifyPolygonForOldHulva(const std::vector<Point3>& points) {
  std::vector<Point3> list = points;
  // (0,0), (4,0), (0,4) becomes (0,0), (2,0), (4,0), (0,4), which leaves the shape unchanged.
  // Outlines of fewer than three points pass through as they are.
  if (list.size() == 3) list.insert(list.begin() + 1, (list[0] + list[1]) * 0.5);
  while (list.size() > 4) {
    const std::size_t n = list.size();
    double best = 0;
    std::optional<std::size_t> picked;
    for (std::size_t i = 0; i < n; ++i) {
      const Point3& previous = list[i == 0 ? n - 1 : i - 1];
      const Point3& next = list[i + 1 == n ? 0 : i + 1];
      const double a = distance(list[i], next), b = distance(list[i], previous), c = distance(next, previous);
      // The law of cosines gives the angle at corner i, measured anew after each removal because
      // the neighbours change. A point halfway along a rectangle's edge has 180 degrees against 90
      // at the corners, so it goes first. A corner lying on its neighbour gives 0 / 0, which is
      // NaN.
      const double angle = std::acos((a * a + b * b - c * c) / (2 * a * b));
      if (angle > best) {  // NaN never compares greater
        best = angle;
        picked = i;
      }
    }
    // No corner to take away (every point on one spot): the outline stays, and the loop ends.
    if (!picked) return list;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*picked));
  }
  return list;
}

std::vector<TesmarSensorCell> simplifyPolygonsForOldHulva(const std::vector<TesmarSensorCell>& cells) {
  std::vector<TesmarSensorCell> out;
  out.reserve(cells.size());
  for (const auto& cell : cells) out.push_back(cell.withPolygonVectors(simplifyPolygonForOldHulva(cell.polygonVectors())));
  return out;
}

std::optional<TesmarSensorGeometry> joinGeometries(const std::optional<TesmarSensorGeometry>& left,
                                                   const std::optional<TesmarSensorGeometry>& right,
                                                   std::vector<int>& leftNumbers, std::vector<int>& rightNumbers,
                                                   int rows, int columns) {
  if (!left && !right) return std::nullopt;
  std::vector<TesmarSensorCell> grid;
  grid.reserve(static_cast<std::size_t>(rows * columns));
  // Numbers without a sensor keep such a placeholder with an empty outline, so grid[n] exists for
  // every number in range.
  for (int k = 0; k < rows * columns; ++k) grid.emplace_back("", k, std::vector<Point3>{}, k, TesmarSensorCellStatus::ok);
  auto place = [&](const std::vector<TesmarSensorCell>& cells, LegacyFootType foot, std::vector<int>& numbers) {
    for (const auto& cell : cells) {
      const int n = inShoeSensorNumber(cell.label(), foot, columns);
      if (n < 0 || n >= rows * columns) {
        throw LegacyExportError(LegacyExportFailureKind::outOfRange,
                                "The label " + std::to_string(cell.label()) + " has the sensor number " +
                                    std::to_string(n) + " outside the " + std::to_string(columns) + " x " +
                                    std::to_string(rows) + " grid");
      }
      // Numbers follow the order of allCells(). Two cells with one label append the number twice,
      // and the later cell replaces the earlier in the grid.
      numbers.push_back(n);
      grid[static_cast<std::size_t>(n)] =
          cell.withScanningOrderNumber(inShoePosition(cell.label())).withStatus(TesmarSensorCellStatus::ok);
    }
  };
  if (left) place(left->allCells(), LegacyFootType::legacyLeft, leftNumbers);
  if (right) {
    // With a largest left x of 100, the right insole moves by 110 mm. Its numbers come from
    // labels, so the shift does not alter them.
    const double dx = left ? left->maxPointMm().x + 10 : 0;
    place(geometryShift(right->allCells(), dx), LegacyFootType::legacyRight, rightNumbers);
  }
  const TesmarSensorGeometry& base = left ? *left : *right;
  return base.withAllCells(std::move(grid))
      .withElectricalInformation(ElectricalInformation({rows, columns}, TesmarScanningMask()));
}

}  // namespace quantorium
