#pragma once
// The node grid on which the isobars of one sensor geometry are traced. Each node stands for the
// grid square of side `step` around it; a cell weight says which share of that square a cell
// covers. The grid, the origin, the step and the weights are fixed at construction; a frame
// rewrites only the node values.
//
// Node (c, r) lies at origin + (c * step, r * step) mm and is entry r * columns + c of nodeValues;
// the row index grows with y. The outermost ring of nodes never receives a weight, so every
// contour above 0 closes inside the grid. Along its longer side no geometry gets more than 160
// squares.

#include <QPointF>
#include <QRectF>

#include <vector>

#include "domain/sensor_geometry.h"

namespace quantorium {

struct IsobarCellWeight {
  int cell = 0;         // scanning order number
  int node = 0;         // index into nodeValues
  double coverage = 0;  // share of the node's square the cell covers, in (1e-10, 1]

  bool operator==(const IsobarCellWeight&) const = default;
};

class PressureIsobarField {
 public:
  // Cells whose outline cannot be used are left out; outlines that cannot be triangulated are
  // left out too, with one warning on vizLog for the whole geometry.
  explicit PressureIsobarField(const TesmarSensorGeometry& geometry);

  int columns() const { return _columns; }
  int rows() const { return _rows; }
  double step() const { return _step; }
  QPointF origin() const { return _origin; }
  const std::vector<IsobarCellWeight>& cellWeights() const { return _cellWeights; }
  // columns * rows values; all 0 after construction.
  const std::vector<double>& nodeValues() const { return _nodeValues; }
  std::vector<double>& nodeValues() { return _nodeValues; }
  bool hasGrid() const { return _columns > 0 && _rows > 0; }

  // The rectangle a picture of the field is fitted into: the node rectangle widened by step / 3
  // on every side and joined with the geometry bounds; the geometry bounds without a grid.
  QRectF drawingBounds() const;

  // drawingBounds of the field that would be built from the geometry, without building it.
  static QRectF drawingBoundsFor(const TesmarSensorGeometry& geometry);

  // The rectangle of every cell, active or not, from the geometry's minimum point and size; the
  // empty rectangle at (0, 0) without cells.
  static QRectF geometryBoundsFor(const TesmarSensorGeometry& geometry);

 private:
  QRectF _geometryBounds;
  int _columns = 0;
  int _rows = 0;
  double _step = 1;
  QPointF _origin{0, 0};
  std::vector<double> _nodeValues;
  std::vector<IsobarCellWeight> _cellWeights;
};

// The node rectangle from origin to origin + ((columns - 1) * step, (rows - 1) * step), widened
// by step / 3 on every side, joined with the geometry bounds; the geometry bounds alone with 0
// columns or rows.
QRectF includeGeometryBounds(const QRectF& geometryBounds, QPointF origin, int columns, int rows, double step);

}  // namespace quantorium
