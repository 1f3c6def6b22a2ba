/*
 * Turns a BSP's polygons into flat arrays of screen positions, shades and draw order. The
 * constructor lays out what depends on the geometry alone, updateView adds what depends on the
 * eye, and updateHeights what depends on the pressures. They must run in that order, because
 * heights are added to the ground positions and scale left by the last view. A new frame in an
 * unchanged view thus needs only updateHeights. Brushes and the pen are made on demand and kept.
 */
#include "pressure_views/pressure_canvas_cache.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QColor>

namespace quantorium {

namespace {

// As min/max, but a NaN on either side gives NaN.
double nanMin(double a, double b) { return std::isnan(a) || std::isnan(b) ? std::numeric_limits<double>::quiet_NaN() : std::min(a, b); }
double nanMax(double a, double b) { return std::isnan(a) || std::isnan(b) ? std::numeric_limits<double>::quiet_NaN() : std::max(a, b); }

constexpr double kEdgePenWidth = 0.7;

}  // namespace

// Builds the screen axes and the horizontal part of the eye direction, then fits the points'
// projected box into the canvas. Screen y runs down, hence the minus in sy.
PressureSurfaceProjection::PressureSurfaceProjection(std::span<const float> points, double width, double height,
                                                     double azimuth, double elevation, double zoom, double pivotY,
                                                     double screenY) {
  rx = std::cos(azimuth);
  ry = -std::sin(azimuth);
  ux = -std::sin(azimuth) * std::sin(elevation);
  uy = -std::cos(azimuth) * std::sin(elevation);
  uz = std::cos(elevation);
  eyeX = std::sin(azimuth) * std::cos(elevation);
  eyeY = std::cos(azimuth) * std::cos(elevation);
  double minX = std::numeric_limits<double>::infinity();
  double minY = minX;
  double maxX = -minX;
  double maxY = -minX;
  for (std::size_t i = 0; i + 2 < points.size(); i += 3) {
    const double x = points[i], y = points[i + 1], z = points[i + 2];
    const double sx = rx * x + ry * y;
    const double sy = -(ux * x + uy * y + uz * z);
    minX = nanMin(minX, sx);
    maxX = nanMax(maxX, sx);
    minY = nanMin(minY, sy);
    maxY = nanMax(maxY, sy);
  }
  // minX is infinite without points, and a NaN x or y has spread into it through nanMin; a unit
  // box stands in for both.
  if (std::isinf(minX) || std::isnan(minX)) {
    minX = minY = 0;
    maxX = maxY = 1;
  }
  const double margin = std::min(0.04 * std::min(width, height), 16.0);
  // Points spanning 100 by 50 on a 300 by 200 canvas have a margin of 8 and ratios of 2.84 and
  // 3.68, so the fit is 2.84. The 1e-6 avoids dividing by zero for a flat box; an invalid size
  // with negative sides ends at 0.
  double fit = std::min((width - 2 * margin) / std::max(maxX - minX, 1e-6), (height - 2 * margin) / std::max(maxY - minY, 1e-6));
  if (fit < 0) fit = 0;
  scale = fit * zoom;
  cx = width / 2 - (minX + maxX) / 2 * scale;
  cy = height / 2 - (minY + maxY) / 2 * scale + height * screenY + (maxY - minY) * scale * pivotY;
}

PressureCanvasCache::PressureCanvasCache(const PressureFootprintBsp& bsp) : _bsp(bsp) {
  // Numbers in first-visit order, found through each BSP vertex's number so far.
  std::vector<int> numberOf(static_cast<std::size_t>(bsp.vertexCount()), -1);
  _polygons.resize(static_cast<std::size_t>(bsp.polygonCount()));
  // The eye direction of 0, 0 serves only to reach the polygons; the order for drawing comes from
  // updateView.
  bsp.visit(
      [&](int p) {
        const auto vertices = bsp.polygonVertices(p);
        const auto boundary = bsp.polygonBoundary(p);
        const int n = static_cast<int>(vertices.size());
        auto& canvas = _polygons[static_cast<std::size_t>(p)];
        canvas.start = static_cast<int>(_vertexIndices.size());
        canvas.count = n;
        for (int v : vertices) {
          int& number = numberOf[static_cast<std::size_t>(v)];
          if (number < 0) {
            number = static_cast<int>(_vertices.size());
            _vertices.push_back(v);
          }
          _vertexIndices.push_back(number);
        }
        // Edge i ends at vertex i, so edge 0 starts at the last vertex. An edge from (0, 0) to (2,
        // 0) gets the normal (0, -1). Inner and zero-length edges keep (0, 0), which updateView
        // turns into a shade of -1.
        for (int i = 0; i < n; ++i) {
          double nx = 0, ny = 0;
          if (boundary[static_cast<std::size_t>(i)]) {
            const auto& from = bsp.vertex(vertices[static_cast<std::size_t>((i + n - 1) % n)]);
            const auto& to = bsp.vertex(vertices[static_cast<std::size_t>(i)]);
            const double dx = to.x - from.x;
            const double dy = to.y - from.y;
            const double length = std::sqrt(dx * dx + dy * dy);
            if (length > 0) {
              nx = dy / length;
              ny = -dx / length;
            }
          }
          _normalX.push_back(nx);
          _normalY.push_back(ny);
          _shade.push_back(-1);
        }
      },
      0, 0);
  const std::size_t count = _vertices.size();
  // Vertex i owns the weights from its own start up to the next vertex's start; the extra last
  // entry closes the final range.
  _weightStarts.resize(count + 1);
  _corner.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    _weightStarts[i] = static_cast<std::int32_t>(_weights.size());
    const int v = _vertices[i];
    _corner[i] = bsp.vertex(v).corner ? 1 : 0;
    for (const auto& w : bsp.weights(v)) {
      // Index of the node's height in an array of x, y, z triples: node 4 gives 14.
      _weightPositions.push_back(static_cast<std::int32_t>(w.node * 3 + 2));
      _weights.push_back(w.weight);
    }
  }
  _weightStarts[count] = static_cast<std::int32_t>(_weights.size());
  _x.assign(count, 0);
  _groundY.assign(count, 0);
  _y.assign(count, 0);
  _drawOrder.reserve(_polygons.size());
  _brushColors.assign(kBrushSlots, 0);
  _brushes.resize(kBrushSlots);
}

bool PressureCanvasCache::updateView(const PressureReferencePoints& points, QSize size, double elevation, double pivotY,
                                     double screenY, double azimuth, double zoom) {
  const ViewSignature signature{points.get(), size, azimuth, elevation, zoom, pivotY, screenY};
  if (_hasView && signature.points == _signature.points && signature.size == _signature.size &&
      signature.azimuth == _signature.azimuth && signature.elevation == _signature.elevation &&
      signature.zoom == _signature.zoom && signature.pivotY == _signature.pivotY &&
      signature.screenY == _signature.screenY) {
    return false;
  }
  const std::span<const float> reference = points ? std::span<const float>(*points) : std::span<const float>();
  _projection = PressureSurfaceProjection(reference, size.width(), size.height(), azimuth, elevation, zoom, pivotY, screenY);
  const auto& pr = _projection;
  for (std::size_t i = 0; i < _vertices.size(); ++i) {
    const auto& v = _bsp.vertex(_vertices[i]);
    _x[i] = pr.cx + (pr.rx * v.x + pr.ry * v.y) * pr.scale;
    _groundY[i] = pr.cy - pr.scale * (pr.ux * v.x + pr.uy * v.y);
  }
  ++_viewPasses;
  _drawOrder.clear();
  _bsp.visit(
      [&](int p) {
        const auto& polygon = _polygons[static_cast<std::size_t>(p)];
        for (int i = polygon.start; i < polygon.start + polygon.count; ++i) {
          const double b = _normalX[static_cast<std::size_t>(i)] * pr.eyeX + _normalY[static_cast<std::size_t>(i)] * pr.eyeY;
          // A side barely turned to the eye gets about 0.65 and one with b at 1 gets 0.9; -1 marks
          // sides that face away and inner edges.
          _shade[static_cast<std::size_t>(i)] = b > 0 ? 0.65 + 0.25 * b : -1;
        }
        _drawOrder.push_back(p);
      },
      pr.eyeX, pr.eyeY);
  _signature = signature;
  // Holding the points keeps their address from being reused by another array, which the signature
  // would mistake for the same points.
  _points = points;
  _hasView = true;
  return true;
}

// Weights of 0.5 on heights of 10 and 20 give 15; with a lift of 1.6 the vertex moves 24 px up
// from its ground position. A node beyond the end of positions adds nothing.
void PressureCanvasCache::updateHeights(std::span<const float> positions) {
  const double lift = _projection.scale * _projection.uz;
  for (std::size_t i = 0; i < _vertices.size(); ++i) {
    double h = 0;
    for (auto j = _weightStarts[i]; j < _weightStarts[i + 1]; ++j) {
      const auto at = static_cast<std::size_t>(_weightPositions[static_cast<std::size_t>(j)]);
      if (at < positions.size()) h += positions[at] * _weights[static_cast<std::size_t>(j)];
    }
    _y[i] = _groundY[i] - lift * h;
  }
}

// The returned reference points into the table, and a later call that empties it overwrites the
// slot, so use it before asking for another colour.
const QBrush& PressureCanvasCache::brush(std::uint32_t argb) const {
  // Open addressing; emptied when three quarters full, so a view's colours stay put across frames.
  std::size_t slot = (argb * 2654435761u) % kBrushSlots;
  for (std::size_t probe = 0; probe < kBrushSlots; ++probe, slot = (slot + 1) % kBrushSlots) {
    if (_brushes[slot].style() == Qt::NoBrush) break;
    if (_brushColors[slot] == argb) return _brushes[slot];
  }
  if (_brushCount * 4 >= kBrushSlots * 3) {
    for (auto& b : _brushes) b = QBrush();
    _brushCount = 0;
    slot = (argb * 2654435761u) % kBrushSlots;
  }
  ++_brushCount;
  _brushColors[slot] = argb;
  _brushes[slot] = QBrush(QColor::fromRgba(argb));
  return _brushes[slot];
}

// Only one pen is kept, so asking for another colour changes the pen that earlier references point
// to.
const QPen& PressureCanvasCache::edgePen(std::uint32_t argb) const {
  if (!_hasPen || _penColor != argb) {
    _pen = QPen(QColor::fromRgba(argb), kEdgePenWidth);
    _penColor = argb;
    _hasPen = true;
  }
  return _pen;
}

}  // namespace quantorium
