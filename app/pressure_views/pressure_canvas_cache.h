#pragma once
// Between the 3D geometry and its painters: the orthographic view fitted to a set of reference
// points, and per BSP the screen coordinates of every vertex, the back-to-front drawing order and
// the side-face shades of the current view. A view change costs one pass over the vertices and
// one BSP visit; a new surface frame one pass over the weight table; a paint with an unchanged
// view only draws.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <QBrush>
#include <QPen>
#include <QSize>

#include "pressure_views/pressure_footprint_bsp.h"

namespace quantorium {

// x, y, z triples in mm; compared by identity.
using PressureReferencePoints = std::shared_ptr<const std::vector<float>>;

// World x right and y away in the sensor plane, z up; screen y grows downwards. A world point
// (x, y, z) is drawn at X = cx + scale (rx x + ry y), Y = cy - scale (ux x + uy y + uz z).
struct PressureSurfaceProjection {
  double rx = 1, ry = 0;
  double ux = 0, uy = 0, uz = 1;
  // Horizontal part of the direction towards the viewer.
  double eyeX = 0, eyeY = 1;
  double scale = 1;  // pixels per mm
  double cx = 0, cy = 0;

  PressureSurfaceProjection() = default;
  // Fits the projected box of the points into the canvas with a margin of 4 % of its smaller side
  // (at most 16 px); zoom scales about the box's centre, screenY and pivotY move the scene down by
  // fractions of the canvas height and of the scene's projected height. No points (or a NaN)
  // stand for the unit box.
  PressureSurfaceProjection(std::span<const float> points, double width, double height, double azimuth,
                            double elevation, double zoom, double pivotY, double screenY);
};

struct PressureCanvasPolygon {
  // Into the cache's per-edge arrays; edge i runs from vertex i - 1 to vertex i, cyclically.
  int start = 0;
  int count = 0;
};

class PressureCanvasCache {
 public:
  // The BSP must outlive the cache (the canvas state keeps both).
  explicit PressureCanvasCache(const PressureFootprintBsp& bsp);

  // False, changing nothing, when every input equals that of the last call (points by identity,
  // numbers by ==, so a NaN always counts as a change).
  bool updateView(const PressureReferencePoints& points, QSize size, double elevation, double pivotY, double screenY,
                  double azimuth, double zoom);
  // y of every vertex from the mesh heights (z of x, y, z triples); call after updateView.
  void updateHeights(std::span<const float> positions);

  const PressureFootprintBsp& bsp() const { return _bsp; }
  int vertexCount() const { return static_cast<int>(_x.size()); }
  // BSP vertex number of cache vertex i, numbered in first-visit order.
  int bspVertex(int i) const { return _vertices[static_cast<std::size_t>(i)]; }
  const PressureCanvasPolygon& polygon(int bspPolygon) const { return _polygons[static_cast<std::size_t>(bspPolygon)]; }
  std::span<const std::int32_t> vertexIndices(int bspPolygon) const { return edgeSpan(_vertexIndices, bspPolygon); }
  std::span<const double> normalX(int bspPolygon) const { return edgeSpan(_normalX, bspPolygon); }
  std::span<const double> normalY(int bspPolygon) const { return edgeSpan(_normalY, bspPolygon); }
  // 0.65 + 0.25 b for a boundary edge whose outward normal faces the viewer (b > 0), else -1.
  std::span<const double> shade(int bspPolygon) const { return edgeSpan(_shade, bspPolygon); }
  std::span<const std::uint8_t> corner() const { return _corner; }

  const std::vector<double>& x() const { return _x; }
  const std::vector<double>& groundY() const { return _groundY; }
  const std::vector<double>& y() const { return _y; }
  const PressureSurfaceProjection& projection() const { return _projection; }
  // BSP polygon numbers of the current view, back to front.
  const std::vector<std::int32_t>& drawOrder() const { return _drawOrder; }

  // Passes over the vertices made by view changes.
  std::uint64_t viewPassCount() const { return _viewPasses; }

  // Solid fills by colour, made once and reused, so that painting allocates no brush per face.
  const QBrush& brush(std::uint32_t argb) const;
  // The outline pen (0.7 px) in the colour, remade only when the colour changes.
  const QPen& edgePen(std::uint32_t argb) const;

 private:
  template <class T>
  std::span<const T> edgeSpan(const std::vector<T>& values, int bspPolygon) const {
    const auto& p = polygon(bspPolygon);
    return {values.data() + p.start, static_cast<std::size_t>(p.count)};
  }

  struct ViewSignature {
    const void* points = nullptr;
    QSize size;
    double azimuth = 0, elevation = 0, zoom = 0, pivotY = 0, screenY = 0;
  };

  const PressureFootprintBsp& _bsp;
  std::vector<int> _vertices;
  std::vector<PressureCanvasPolygon> _polygons;
  std::vector<std::int32_t> _vertexIndices;
  std::vector<double> _normalX, _normalY, _shade;
  std::vector<std::uint8_t> _corner;
  std::vector<std::int32_t> _weightStarts;
  std::vector<std::int32_t> _weightPositions;
  std::vector<double> _weights;
  std::vector<double> _x, _groundY, _y;
  PressureSurfaceProjection _projection;
  std::vector<std::int32_t> _drawOrder;
  bool _hasView = false;
  ViewSignature _signature;
  PressureReferencePoints _points;  // keeps the compared array alive, so its address is not reused
  std::uint64_t _viewPasses = 0;

  static constexpr std::size_t kBrushSlots = 1024;
  mutable std::size_t _brushCount = 0;
  mutable std::vector<std::uint32_t> _brushColors;
  mutable std::vector<QBrush> _brushes;
  mutable QPen _pen;
  mutable std::uint32_t _penColor = 0;
  mutable bool _hasPen = false;
};

}  // namespace quantorium
