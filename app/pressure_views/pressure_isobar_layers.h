#pragma once
// The isobar layers of one frame on a geometry's node grid: cell pressures spread onto the nodes,
// closed contour lines traced by marching squares at evenly spaced levels and smoothed into closed
// B-spline curves. Filled in ascending order, layer by layer, they give the smooth pressure
// picture of the isobar mode. The layers of the last inputs are kept, so repainting a paused
// frame traces nothing.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <QPainterPath>

#include "pressure_charts/pressure_isobar_field.h"

namespace quantorium {

struct PressureIsobarLayer {
  double level = 0;    // kPa
  QPainterPath path;   // mm, even-odd: the region where the field reaches the level
};

class PressureIsobarLayers {
 public:
  explicit PressureIsobarLayers(const TesmarSensorGeometry& geometry) : _field(geometry) {}

  const PressureIsobarField& field() const { return _field; }
  PressureIsobarField& field() { return _field; }
  QRectF drawingBounds() const { return _field.drawingBounds(); }

  // Levels from the cut-off (at least 1 kPa) up to the smaller of maxLevel and the highest node,
  // maxLevel / 256 (at least 1 kPa) apart.
  const std::vector<PressureIsobarLayer>& layers(std::span<const double> values, double cutOffkPa, double maxLevel);
  // The node values and the levels of the layers, without tracing them; kept like the layers.
  const std::vector<double>& levels(std::span<const double> values, double cutOffkPa, double maxLevel);
  // Changes whenever the node values and levels are recomputed, and differs between fields, so a
  // picture drawn from them can be kept on it.
  std::uint64_t generation() const { return _generation; }
  // Node values from the cell values at or above the cut-off; a node from half the cut-off up is
  // raised to the cut-off, so a partly covered edge node still shows.
  void update(std::span<const double> values, double cutOffkPa);
  QPainterPath contour(double level) const;

  // How often layers recomputed.
  int computations() const { return _computations; }

 private:
  PressureIsobarField _field;
  bool _hasLast = false;
  std::vector<double> _lastValues;
  double _lastCutOff = 0;
  double _lastMaxLevel = 0;
  std::vector<double> _levels;
  std::vector<PressureIsobarLayer> _layers;
  bool _traced = false;  // _layers hold the contours of _levels
  int _computations = 0;
  std::uint64_t _generation = 0;
  // The contour of a level through the given squares, each named by its top left node, in
  // row-major order.
  void trace(double level, std::span<const int> squares, QPainterPath& path) const;
  // Reused by every contour, so tracing a level allocates little.
  struct Scratch {
    std::vector<int> pointOfEdge;
    std::vector<int> touched;
    std::vector<QPointF> points;
    std::vector<std::array<int, 2>> links;
    std::vector<char> visited;
    std::vector<QPointF> ring, kept;
    // Per frame: the squares each level crosses.
    std::vector<int> firstLevel, lastLevel;
    std::vector<std::size_t> levelOffsets, fillAt;
    std::vector<int> levelSquares, allSquares;
    // The rings of one level, end to end.
    std::vector<QPointF> ringPoints;
    std::vector<std::size_t> ringEnds;
  };
  mutable Scratch _scratch;
};

}  // namespace quantorium
