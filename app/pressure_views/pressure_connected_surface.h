#pragma once
// The surface mode of the 3D scene: the cell outlines of each source welded into one mesh whose
// node heights follow the pressures. Shared edges and inner points average their cells, each
// cell's middle carries its own value, and the outer outline and every edge not shared by exactly
// two cells stay at pressure 0. Built once per geometry; update() writes heights and colours in
// place.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "domain/point3.h"
#include "pressure_views/pressure_footprint_bsp.h"
#include "pressure_views/pressure_scene_cells.h"
#include "pressure_views/pressure_scene_source.h"

namespace quantorium {

struct PressureSurfaceCell {
  int sourceIndex = 0;
  int scanningOrderNumber = 0;
  std::string groupId;
  // The normalised contour, source coordinates.
  std::vector<Point3> contour;
  // Cells sharing an edge with it (run along it in the opposite direction).
  std::vector<int> neighbours;
  // Indexes into the source's welded points: the welded contour with every point of the source
  // that lies on one of its edges (T-junctions); empty for a cell that welds to fewer than 3.
  std::vector<int> ring;
};

struct PressureSurfaceNode {
  Point3 position;  // scene position, z 0
  int cellStart = 0;  // into the surface's node cell list: the cells it averages
  int cellCount = 0;
  // On an open outline: always pressure 0.
  bool zero = false;
};

struct PressureSurfacePatch {
  std::array<int, 4> nodes{};  // counter-clockwise
  int nodeCount = 0;           // 3 or 4
  int cell = 0;
  std::uint32_t color = 0xFF000000;

  std::span<const int> nodeList() const { return {nodes.data(), static_cast<std::size_t>(nodeCount)}; }
};

// Node coordinates, and their 32-bit float copy that the canvas cache reads; update() writes the
// heights into the float copy only (coordinates keep z = 0).
class PressureMesh {
 public:
  void vertex(const Point3& p);
  const std::vector<double>& coordinates() const { return _coordinates; }
  // The same array for the life of the mesh once construction is done.
  const std::vector<float>& positions() const { return _positions; }
  std::vector<float>& mutablePositions() { return _positions; }
  int vertexCount() const { return static_cast<int>(_coordinates.size() / 3); }

 private:
  std::vector<double> _coordinates;
  std::vector<float> _positions;
};

class PressureConnectedSurface {
 public:
  explicit PressureConnectedSurface(std::span<const PressureSceneSource> sources);

  // The sources in the order of construction. Sets node heights (pressure * heightScale) and every
  // patch's colour (the largest node pressure of the patch); allocates nothing.
  void update(std::span<const PressureSceneSource> sources, double heightScale, double smooth);

  const std::vector<PressureSurfaceCell>& cells() const { return _cells; }
  const std::vector<PressureSurfaceNode>& nodes() const { return _nodes; }
  std::span<const int> nodeCells(int node) const;
  const std::vector<PressureSurfacePatch>& patches() const { return _patches; }
  const PressureMesh& mesh() const { return _mesh; }
  // Smallest and largest x and y of the node positions; (0, 0, 0) and (1, 1, 1) without nodes.
  const Point3& min() const { return _min; }
  const Point3& max() const { return _max; }
  const std::vector<double>& nodePressures() const { return _nodePressures; }

  // Active cells left out (unusable outline) or without patches (no triangulation, or welded to
  // fewer than 3 points).
  int leftOutCellCount() const { return _leftOutCells; }

 private:
  friend struct PressureSurfaceSourceBuild;
  int addNode(const Point3& position, std::span<const int> cells, bool zero);
  void addPatch(std::span<const int> nodes, int cell);

  std::vector<PressureSurfaceCell> _cells;
  std::vector<PressureSurfaceNode> _nodes;
  std::vector<int> _nodeCells;
  std::vector<PressureSurfacePatch> _patches;
  PressureMesh _mesh;
  Point3 _min;
  Point3 _max{1, 1, 1};
  std::vector<double> _pressures;
  std::vector<double> _values;
  std::vector<double> _nodePressures;
  std::vector<int> _paletteSlot;  // per patch
  ScenePaletteSlots _palettes;
  std::size_t _sourceCount = 0;
  int _leftOutCells = 0;
};

// The footprint BSP over the patches, each cut into fan triangles; owners are patch indexes, and
// vertex i of the tree is mesh node i with the weight {i: 1}.
class PressureSurfaceBsp : public PressureFootprintBsp {
 public:
  explicit PressureSurfaceBsp(const PressureConnectedSurface& surface);
};

}  // namespace quantorium
