/*
 * Lays a square grid over the outlines of a sensor's active cells and works out how much of each
 * grid square each cell covers. Outlines are normalised first, the median cell area sets the step,
 * and the joint extent sets origin and size. The constructor then cuts every outline into
 * triangles, clips them against the squares they touch and sums the remaining areas into weights.
 * The static bounds query repeats only the layout part, so it agrees with a constructed field
 * without the cost of clipping.
 */
#include "pressure_charts/pressure_isobar_field.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "foundation/checked_int.h"
#include "foundation/named_loggers.h"
#include "pressure_charts/cell_contour.h"

namespace quantorium {

namespace {

// Lower limit for the step in gridStep: it keeps the grid, and with it the clipping work, bounded
// when cells are tiny compared with the sensor.
constexpr int kMaxSquaresAlongLongerSide = 160;

// One outline after normalisation; points is not empty, which extentOf relies on.
struct CellContour {
  int cell;
  std::vector<Point3> points;
};

// Axis-parallel box in the x-y plane; z plays no part in the grid.
struct Extent {
  double minX, minY, maxX, maxY;
};

// Needs at least one point, since the first one seeds all four limits.
Extent extentOf(std::span<const Point3> points) {
  Extent e{points[0].x, points[0].y, points[0].x, points[0].y};
  for (const auto& p : points) {
    e.minX = std::min(e.minX, p.x);
    e.minY = std::min(e.minY, p.y);
    e.maxX = std::max(e.maxX, p.x);
    e.maxY = std::max(e.maxY, p.y);
  }
  return e;
}

// The active cells with a usable outline, in geometry order.
std::vector<CellContour> cellContoursOf(const TesmarSensorGeometry& geometry) {
  std::vector<CellContour> contours;
  for (const auto& cell : geometry.activeCells()) {
    auto points = normalizeCellContour(cell.polygonVectors());
    if (!points.empty()) contours.push_back({cell.scanningOrderNumber(), std::move(points)});
  }
  return contours;
}

// Two squares per side of the median cell on a geometry more than 16 cells across, four on a
// smaller one, and never more than 160 squares along the longer side.
double gridStep(const std::vector<CellContour>& contours, double width, double height) {
  std::vector<double> areas;
  areas.reserve(contours.size());
  for (const auto& c : contours) areas.push_back(areaOf2dPolygon(c.points));
  std::sort(areas.begin(), areas.end());
  // The upper of the two middle areas for an even count; contours must not be empty. The median
  // keeps a few unusually large or small cells from setting the step.
  const double median = areas[areas.size() / 2];
  const double longer = std::max(width, height);
  const double side = std::sqrt(median);
  // With a median side of 10 mm, a length of 100 mm is 10 cells and gives a step of 2.5 mm, 200 mm
  // is 20 cells and gives 5 mm. At 1000 mm the 5 mm would mean 200 squares, so the limit below
  // raises it to 6.25 mm.
  const double step = longer / side > 16 ? side / 2 : side / 4;
  return std::max(step, longer / kMaxSquaresAlongLongerSide);
}

// Extent is the tight box around the outlines, whereas origin is the first node, half a step
// outside it. Columns and rows count nodes, including the outer ring.
struct GridLayout {
  Extent extent;
  double step;
  QPointF origin;
  int columns;
  int rows;
};

std::optional<GridLayout> gridLayoutOf(const std::vector<CellContour>& contours) {
  if (contours.empty()) return std::nullopt;
  Extent e = extentOf(contours[0].points);
  for (const auto& c : contours) {
    const Extent ce = extentOf(c.points);
    e = {std::min(e.minX, ce.minX), std::min(e.minY, ce.minY), std::max(e.maxX, ce.maxX), std::max(e.maxY, ce.maxY)};
  }
  const double width = e.maxX - e.minX;
  const double height = e.maxY - e.minY;
  const double step = gridStep(contours, width, height);
  const auto squaresAcross = checkedInt(width / step, IntRounding::ceil);
  const auto squaresDown = checkedInt(height / step, IntRounding::ceil);
  // Normalised outlines have a finite extent and a positive area, so this only guards the sums.
  if (!(step > 0) || squaresAcross.isNone() || squaresDown.isNone()) return std::nullopt;
  // Nodes sit in the middle of squares and one extra node is added at each end. For minX 0, width
  // 10 and step 2.5 there are 4 squares and 6 columns, with nodes from x = -1.25 to 11.25; the
  // first and last of them lie outside the outlines.
  return GridLayout{e, step, QPointF(e.minX - step / 2, e.minY - step / 2), squaresAcross.value() + 2,
                    squaresDown.value() + 2};
}

// One Sutherland-Hodgman step against an axis-parallel line; points on the line are inside.
void clipToLine(const std::vector<Point3>& polygon, bool alongX, bool keepAbove, double value,
                std::vector<Point3>& out) {
  // Out is emptied before polygon is read, so the two must be different vectors.
  out.clear();
  if (polygon.empty()) return;
  const auto coordinate = [alongX](const Point3& p) { return alongX ? p.x : p.y; };
  const auto inside = [&](const Point3& p) { return keepAbove ? coordinate(p) >= value : coordinate(p) <= value; };
  // Starting from the last point makes the closing edge the first one examined.
  Point3 prev = polygon.back();
  for (const auto& current : polygon) {
    const bool prevInside = inside(prev);
    const bool currentInside = inside(current);
    if (prevInside != currentInside) {
      // The two ends lie on different sides of the line, so their coordinates differ and the
      // divisor is not 0. From 2 to 8 with the line at 5, t is 0.5. The crossing goes in before
      // the current point to keep the outline's order.
      const double t = (value - coordinate(prev)) / (coordinate(current) - coordinate(prev));
      out.push_back(prev + (current - prev) * t);
    }
    if (currentInside) out.push_back(current);
    prev = current;
  }
}

}  // namespace

PressureIsobarField::PressureIsobarField(const TesmarSensorGeometry& geometry)
    : _geometryBounds(geometryBoundsFor(geometry)) {
  const auto contours = cellContoursOf(geometry);
  const auto layout = gridLayoutOf(contours);
  // Without a usable outline the members keep their defaults: 0 columns and rows, no weights, and
  // drawingBounds falls back to the geometry bounds.
  if (!layout) return;
  _step = layout->step;
  _origin = layout->origin;
  _columns = layout->columns;
  _rows = layout->rows;
  _nodeValues.assign(static_cast<std::size_t>(_columns) * static_cast<std::size_t>(_rows), 0.0);

  const double step = _step;
  const double minX = layout->extent.minX;
  const double minY = layout->extent.minY;
  const double squareArea = step * step;
  // The squares are those of nodes 1 ... columns - 2 (rows likewise).
  const int lastSquareColumn = _columns - 3;
  // Squares count from 0 at the extent's corner: 6 rows of nodes mean 4 squares, the last being 3.
  const int lastSquareRow = _rows - 3;

  _cellWeights.reserve(contours.size() * 4);
  int untriangulated = 0;
  int firstUntriangulated = 0;
  std::vector<Point3> triangle(3), clipA, clipB;
  // A triangle gains at most one corner per clipped side, so 7 points at most; the buffers are
  // reused for every square without growing.
  clipA.reserve(8);
  clipB.reserve(8);
  for (const auto& [cell, points] : contours) {
    auto triangulation = triangulateCellContour(points);
    if (triangulation.isFailure()) {
      // Only the first such cell is remembered, for the single warning after the loop.
      if (untriangulated++ == 0) firstUntriangulated = cell;
      continue;
    }
    const auto& indexes = triangulation.value();
    const Extent ce = extentOf(points);
    // Half-open range of squares the outline can touch. An outline from 7 to 12 mm past minX at
    // step 5 gives floor(1.4) = 1 and ceil(2.4) = 3, hence squares 1 and 2. The limits keep the
    // indexes off the outer ring.
    const int c0 = std::max(0, checkedIntOr((ce.minX - minX) / step, IntRounding::floor, 0));
    const int c1 = std::min(lastSquareColumn + 1, checkedIntOr((ce.maxX - minX) / step, IntRounding::ceil, 0));
    const int r0 = std::max(0, checkedIntOr((ce.minY - minY) / step, IntRounding::floor, 0));
    const int r1 = std::min(lastSquareRow + 1, checkedIntOr((ce.maxY - minY) / step, IntRounding::ceil, 0));
    for (int k = r0; k < r1; ++k) {
      const double top = minY + k * step;
      const double bottom = minY + (k + 1) * step;
      for (int l = c0; l < c1; ++l) {
        const double left = minX + l * step;
        const double right = minX + (l + 1) * step;
        double covered = 0;
        for (std::size_t t = 0; t + 2 < indexes.size(); t += 3) {
          for (int v = 0; v < 3; ++v) triangle[v] = points[static_cast<std::size_t>(indexes[t + v])];
          const Extent te = extentOf(triangle);
          if (te.maxX <= left || te.minX >= right || te.maxY <= top || te.minY >= bottom) continue;  // no area inside
          // A side the triangle lies wholly within leaves it unchanged; only the others are clipped.
          const std::vector<Point3>* piece = &triangle;
          // Alternates between the two buffers so that a clip does not write into the polygon it
          // is reading; the first clip reads triangle and writes clipA.
          const auto clip = [&](bool alongX, bool keepAbove, double value) {
            std::vector<Point3>& out = piece == &clipA ? clipB : clipA;
            clipToLine(*piece, alongX, keepAbove, value, out);
            piece = &out;
          };
          if (te.minX < left) clip(true, true, left);
          if (te.maxX > right) clip(true, false, right);
          if (te.minY < top) clip(false, true, top);
          if (te.maxY > bottom) clip(false, false, bottom);
          covered += areaOf2dPolygon(*piece);
        }
        // Rounding in the summed pieces can push the share slightly above 1, so it is limited.
        const double coverage = std::clamp(covered / squareArea, 0.0, 1.0);
        // Square (l, k) belongs to node (l + 1, k + 1) because of the ring: with 6 columns, square
        // (0, 0) is node 7. Slivers that are merely rounding residue get no weight.
        if (coverage > 1e-10) _cellWeights.push_back({cell, (k + 1) * _columns + (l + 1), coverage});
      }
    }
  }
  if (untriangulated > 0) {
    vizLog()->warning("Isobar field: " + std::to_string(untriangulated) +
                      " cell outline(s) cannot be triangulated and are left out, the first is cell " +
                      std::to_string(firstUntriangulated));
  }
}

QRectF PressureIsobarField::drawingBounds() const {
  return includeGeometryBounds(_geometryBounds, _origin, _columns, _rows, _step);
}

// Must use the same layout and joining functions as the constructor and drawingBounds, or a
// picture sized beforehand would not match the field.
QRectF PressureIsobarField::drawingBoundsFor(const TesmarSensorGeometry& geometry) {
  const QRectF bounds = geometryBoundsFor(geometry);
  const auto layout = gridLayoutOf(cellContoursOf(geometry));
  if (!layout) return bounds;
  return includeGeometryBounds(bounds, layout->origin, layout->columns, layout->rows, layout->step);
}

QRectF PressureIsobarField::geometryBoundsFor(const TesmarSensorGeometry& geometry) {
  // Answered before the minimum point is asked for, as there is none without cells.
  if (geometry.allCells().empty()) return QRectF(0, 0, 0, 0);
  const Point3 min = geometry.minPointMm();
  return QRectF(min.x, min.y, geometry.widthOfGeometryMm(), geometry.heigthOfGeometryMm());
}

QRectF includeGeometryBounds(const QRectF& geometryBounds, QPointF origin, int columns, int rows, double step) {
  if (columns == 0 || rows == 0) return geometryBounds;
  // With origin x 0, step 3 and 4 columns the margin is 1, so the node rectangle reaches from -1
  // to 10.
  const double margin = step / 3;
  const double left = origin.x() - margin;
  const double top = origin.y() - margin;
  const double right = origin.x() + (columns - 1) * step + margin;
  const double bottom = origin.y() + (rows - 1) * step + margin;
  // Taken apart by hand: QRectF::united skips an empty rectangle, the smallest rectangle here does not.
  const double l = std::min(left, geometryBounds.left());
  const double t = std::min(top, geometryBounds.top());
  const double r = std::max(right, geometryBounds.right());
  const double b = std::max(bottom, geometryBounds.bottom());
  return QRectF(QPointF(l, t), QPointF(r, b));
}

}  // namespace quantorium
