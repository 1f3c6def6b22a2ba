#pragma once
// The columns mode of the 3D scene: every usable active cell stands as a prism over its outline,
// as tall as its (neighbour-smoothed) pressure and coloured by its own pressure. Built once per
// geometry; update() sets heights and colours per frame without allocating.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "domain/point3.h"
#include "pressure_views/pressure_footprint_bsp.h"
#include "pressure_views/pressure_scene_cells.h"
#include "pressure_views/pressure_scene_source.h"

namespace quantorium {

struct PressureColumn {
  int sourceIndex = 0;
  // Index of the cell's value in a frame's per-cell pressures.
  int scanningOrderNumber = 0;
  std::string groupId;
  // The normalised contour, counter-clockwise, each point at (x + offsetX, y, 0).
  std::vector<Point3> outline;
  // Index triples into outline.
  std::vector<int> triangles;
  // Other columns of the same source sharing an outline edge (same end points to the micrometre).
  std::vector<int> neighbours;
  double height = 0;  // mm
  std::uint32_t color = 0xFF353535;

  // Whether the straight edge between two outline points lies on the outline: every outline point
  // it skips lies on it (a triangle edge may span collinear outline points).
  bool isBoundaryEdge(int from, int to) const;
};

class PressureColumns {
 public:
  explicit PressureColumns(std::span<const PressureSceneSource> sources);

  // The sources must be in the order of construction (the scene's or their reference sources).
  // Pressures outside the frame, not finite or below the source's cut-off count as 0; smooth (the
  // neighbour weight) is clamped to 0..1, a NaN to 0.
  void update(std::span<const PressureSceneSource> sources, double heightScale, double smooth);

  const std::vector<PressureColumn>& columns() const { return _columns; }
  // Smallest and largest x and y of all outline points; (0, 0, 0) and (1, 1, 0) without columns.
  const Point3& min() const { return _min; }
  const Point3& max() const { return _max; }

  // Active cells left out: an unusable outline, or one that cannot be triangulated.
  int leftOutCellCount() const { return _leftOutCells; }
  // Outline edges listed by more cells than a mat can share (overlapping outlines): they link none.
  int overcrowdedEdgeCount() const { return _overcrowdedEdges; }

 private:
  std::vector<PressureColumn> _columns;
  Point3 _min;
  Point3 _max{1, 1, 0};
  std::vector<double> _pressures;
  ScenePaletteSlots _palettes;
  std::vector<int> _paletteSlot;  // per column
  std::size_t _sourceCount = 0;
  int _leftOutCells = 0;
  int _overcrowdedEdges = 0;
};

// The footprint BSP over the triangles of all columns; owners are column indexes.
class PressureColumnBsp : public PressureFootprintBsp {
 public:
  explicit PressureColumnBsp(const PressureColumns& columns);
};

}  // namespace quantorium
