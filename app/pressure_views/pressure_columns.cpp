/*
 * Turns the active cells of the sources into prisms and prepares their triangles for the footprint
 * BSP. The constructor does the geometry once: it normalises and triangulates each outline, links
 * columns that share an outline edge within one source, and sizes the per-column arrays. The
 * update step then needs only those arrays and links to set heights and colours for a frame. The
 * BSP is built from the finished columns and reads outlines and triangles, not heights, so it
 * stays valid across updates.
 */
#include "pressure_views/pressure_columns.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "foundation/named_loggers.h"
#include "pressure_charts/cell_contour.h"
#include "pressure_charts/palette_pressure_color.h"

namespace quantorium {

namespace {

// Cells of a mat share an edge in pairs; an edge listed by more cells comes from overlapping
// outlines and would link every pair of them.
constexpr std::size_t kMaxCellsPerEdge = 8;

// An outline edge in micrometres, end points in a fixed order, so that the two cells running
// along it in opposite directions get the same key.
struct EdgeKey {
  // x and y of the smaller end point, then of the larger, in whole micrometres held as doubles.
  std::array<double, 4> ends;
  // Index into the columns, not the cell's scanning order number.
  int column;
};

// Rounding lets outlines with slightly different coordinates match: 12.3456 mm and 12.3461 mm both
// give 12346. The result stays a double, so a huge input becomes infinite, which the caller tests
// for.
double micrometres(double mm) {
  // + 0.0 folds -0 into 0, as the integer the value stands for has no sign.
  return std::round(mm * 1000) + 0.0;
}

}  // namespace

// Walks the outline cyclically from one point to the other and tests the points in between, so
// direction matters. In a square 0 1 2 3, edge 3 to 0 skips nothing and is a boundary; the
// diagonal 0 to 2 skips point 1, which lies off the line, and is not.
bool PressureColumn::isBoundaryEdge(int from, int to) const {
  const int n = static_cast<int>(outline.size());
  if (n == 0 || from < 0 || to < 0 || from >= n || to >= n) return false;
  const Point3& a = outline[static_cast<std::size_t>(from)];
  const Point3 d = outline[static_cast<std::size_t>(to)] - a;
  const double lengthSquared = d.x * d.x + d.y * d.y;
  // Both products below grow with the square of the length, so this tolerance is relative: for a
  // 10 mm edge it allows about 1e-9 mm of distance from the line.
  const double tol = 1e-10 * lengthSquared;
  for (int k = (from + 1) % n; k != to; k = (k + 1) % n) {
    const Point3 p = outline[static_cast<std::size_t>(k)] - a;
    const double along = p.x * d.x + p.y * d.y;
    // The cross product tests the distance from the line; the range of the projection rejects
    // collinear points beyond either end.
    if (std::abs(p.x * d.y - p.y * d.x) > tol || along < -tol || along > lengthSquared + tol) return false;
  }
  return true;
}

PressureColumns::PressureColumns(std::span<const PressureSceneSource> sources) {
  double minX = std::numeric_limits<double>::infinity();
  double minY = minX;
  double maxX = -minX;
  double maxY = -minX;
  std::vector<EdgeKey> edges;
  for (std::size_t sourceIndex = 0; sourceIndex < sources.size(); ++sourceIndex) {
    const auto& source = sources[sourceIndex];
    // Emptied per source, so equal coordinates in two sources link no columns.
    edges.clear();
    for (const auto& cell : source.geometry.activeCells()) {
      auto contour = normalizeCellContour(cell.polygonVectors());
      if (contour.empty()) {
        ++_leftOutCells;
        continue;
      }
      auto triangles = triangulateCellContour(contour);
      if (triangles.isFailure()) {
        ++_leftOutCells;
        continue;
      }
      PressureColumn column;
      column.sourceIndex = static_cast<int>(sourceIndex);
      column.scanningOrderNumber = cell.scanningOrderNumber();
      column.groupId = cell.groupId();
      column.triangles = std::move(triangles).value();
      // The column is appended further down, so the present size is its future index.
      const int index = static_cast<int>(_columns.size());
      const std::size_t n = contour.size();
      for (std::size_t k = 0; k < n; ++k) {
        const Point3& from = contour[k];
        const Point3& to = contour[(k + 1) % n];
        std::array<double, 2> a{micrometres(from.x), micrometres(from.y)};
        std::array<double, 2> b{micrometres(to.x), micrometres(to.y)};
        // A coordinate too large for micrometres cannot be matched.
        if (!std::isfinite(a[0]) || !std::isfinite(a[1]) || !std::isfinite(b[0]) || !std::isfinite(b[1])) continue;
        // Arrays compare by x, then y: an edge from (5, 0) to (2, 0) is stored as (2, 0), (5, 0),
        // the same as its reverse.
        if (b < a) std::swap(a, b);
        edges.push_back({{a[0], a[1], b[0], b[1]}, index});
      }
      column.outline.reserve(n);
      for (const auto& p : contour) {
        // The keys above use unshifted coordinates; the offset only places the drawn outline. The
        // order of points is kept, so the triangle indexes still fit.
        const Point3 moved{p.x + source.offsetX, p.y, 0};
        column.outline.push_back(moved);
        minX = std::min(minX, moved.x);
        minY = std::min(minY, moved.y);
        maxX = std::max(maxX, moved.x);
        maxY = std::max(maxY, moved.y);
      }
      _columns.push_back(std::move(column));
      // Slots are appended in step with the columns; update() reads both by the same index.
      _paletteSlot.push_back(_palettes.slotOf(static_cast<int>(sourceIndex), cell.groupId()));
    }
    // Columns listed under one key are neighbours, within this source only.
    std::sort(edges.begin(), edges.end(), [](const EdgeKey& x, const EdgeKey& y) {
      return x.ends != y.ends ? x.ends < y.ends : x.column < y.column;
    });
    for (std::size_t begin = 0; begin < edges.size();) {
      std::size_t end = begin + 1;
      while (end < edges.size() && edges[end].ends == edges[begin].ends) ++end;
      if (end - begin > kMaxCellsPerEdge) {
        ++_overcrowdedEdges;
      } else {
        // Visits ordered pairs, so the link is mutual: with columns 4 and 7 on one edge, 4 gets 7
        // and 7 gets 4.
        for (std::size_t i = begin; i < end; ++i) {
          for (std::size_t j = begin; j < end; ++j) {
            if (edges[i].column != edges[j].column) {
              _columns[static_cast<std::size_t>(edges[i].column)].neighbours.push_back(edges[j].column);
            }
          }
        }
      }
      begin = end;
    }
  }
  for (auto& column : _columns) {
    // Two cells may share several edges; without removing repeats such a neighbour would weigh
    // more in the smoothed height.
    std::sort(column.neighbours.begin(), column.neighbours.end());
    column.neighbours.erase(std::unique(column.neighbours.begin(), column.neighbours.end()), column.neighbours.end());
  }
  // Still infinite when no column was made; the default box then stays.
  if (std::isfinite(minX)) {
    _min = {minX, minY, 0};
    _max = {maxX, maxY, 0};
  }
  _pressures.assign(_columns.size(), 0);
  _sourceCount = sources.size();
  if (_leftOutCells > 0) {
    vizLog()->warning("3D columns: " + std::to_string(_leftOutCells) +
                      " cell outline(s) are unusable or cannot be triangulated and are left out");
  }
  if (_overcrowdedEdges > 0) {
    vizLog()->warning("3D columns: " + std::to_string(_overcrowdedEdges) +
                      " outline edge(s) are shared by more than " + std::to_string(kMaxCellsPerEdge) +
                      " cells (overlapping outlines) and link no neighbours");
  }
}

// A different number of sources leaves heights and colours as they were, since the stored source
// indexes might not fit.
void PressureColumns::update(std::span<const PressureSceneSource> sources, double heightScale, double smooth) {
  if (sources.size() != _sourceCount) return;
  _palettes.resolve(sources);
  // Pressures are read for all columns first, because smoothing below needs those of neighbours
  // with higher indexes too.
  for (std::size_t i = 0; i < _columns.size(); ++i) {
    const auto& column = _columns[i];
    _pressures[i] = scenePressureAt(sources[static_cast<std::size_t>(column.sourceIndex)], column.scanningOrderNumber);
  }
  const double w = sceneSmoothingWeight(smooth);
  for (std::size_t i = 0; i < _columns.size(); ++i) {
    auto& column = _columns[i];
    double h = _pressures[i];
    if (!column.neighbours.empty()) {
      double sum = 0;
      for (int j : column.neighbours) sum += _pressures[static_cast<std::size_t>(j)];
      // With own pressure 10, neighbours 20 and 40 and w = 0.25 this is 7.5 + 30 * 0.25 = 15.
      h = h * (1 - w) + sum / static_cast<double>(column.neighbours.size()) * w;
    }
    column.height = h * heightScale;
    // The colour follows the column's own pressure; only the height is smoothed.
    column.color = tesmarPalettePressureColor(_palettes.palette(_paletteSlot[i]), _pressures[i],
                                              sources[static_cast<std::size_t>(column.sourceIndex)].pressureCutOffkPa);
  }
}

// The lambda fills the builder before the base class is constructed. The last argument is the
// longer side of the columns' bounding box.
PressureColumnBsp::PressureColumnBsp(const PressureColumns& columns)
    : PressureFootprintBsp(
          [&] {
            Builder builder;
            const auto& all = columns.columns();
            for (std::size_t c = 0; c < all.size(); ++c) {
              const auto& column = all[c];
              // Stepping by whole triples ignores an incomplete one at the end.
              for (std::size_t t = 0; t + 2 < column.triangles.size(); t += 3) {
                const std::array<int, 3> corners{column.triangles[t], column.triangles[t + 1], column.triangles[t + 2]};
                std::array<int, 3> vertices{};
                std::array<bool, 3> boundary{};
                for (int j = 0; j < 3; ++j) {
                  const auto& p = column.outline[static_cast<std::size_t>(corners[static_cast<std::size_t>(j)])];
                  vertices[static_cast<std::size_t>(j)] = builder.addVertex(p.x, p.y);
                  // The edge arriving at vertex j.
                  boundary[static_cast<std::size_t>(j)] =
                      column.isBoundaryEdge(corners[static_cast<std::size_t>((j + 2) % 3)], corners[static_cast<std::size_t>(j)]);
                }
                // The owner is the column index, which leads from a BSP polygon back to the
                // column's height and colour.
                builder.addPolygon(vertices, boundary, static_cast<int>(c));
              }
            }
            return builder;
          }(),
          std::max(columns.max().x - columns.min().x, columns.max().y - columns.min().y)) {}

}  // namespace quantorium
