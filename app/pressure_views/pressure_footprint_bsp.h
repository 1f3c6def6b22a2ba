#pragma once
// A binary space partition of polygons in the ground plane (x, y), whose visit yields them back to
// front for any horizontal view direction: the 3D scene draws with the painter's algorithm and
// needs no depth buffer. Built once per geometry; one tree serves every view and every frame.
//
// Vertices are told apart by their number, not their position: clipping keeps the vertices of the
// kept side, so one vertex can belong to several polygons, and every vertex made on a cut is new.
// Polygon owners are indexes into the caller's list (columns or surface patches).

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quantorium {

// Mesh vertex index and its share in a vertex's height.
struct BspWeight {
  int node = 0;
  double weight = 0;
};

struct SurfaceBspVertex {
  double x = 0;
  double y = 0;
  // Into the BSP's weight list; empty for columns.
  int weightStart = 0;
  int weightCount = 0;
  // A vertex of an input polygon (true), or one made by clipping.
  bool corner = true;
};

struct PressureBspPolygon {
  // Into the BSP's polygon vertex and boundary lists.
  int vertexStart = 0;
  int vertexCount = 0;
  int owner = 0;
};

class PressureFootprintBsp {
 public:
  // Recursion stops at this depth: the node becomes a leaf.
  static constexpr int kMaxDepth = 80;
  // Polygons sampled per node for candidate lines.
  static constexpr int kSampledPolygons = 12;
  // Input polygons have at most 4 vertices; each cut adds at most one to a convex piece.
  static constexpr int kMaxInputVertices = 4;
  static constexpr int kMaxPolygonVertices = kMaxInputVertices + kMaxDepth;

  // The input: vertices, then polygons as vertex numbers into them with one boundary flag per
  // vertex (flag i: the edge from vertex i - 1 to vertex i, cyclically, lies on the owner's
  // outline).
  class Builder {
   public:
    int addVertex(double x, double y, std::span<const BspWeight> weights = {});
    // 3 or 4 vertices (more are refused: returns false and adds nothing).
    bool addPolygon(std::span<const int> vertices, std::span<const bool> boundary, int owner);
    int polygonCount() const { return static_cast<int>(_polygons.size()); }

   private:
    friend class PressureFootprintBsp;
    std::vector<SurfaceBspVertex> _vertices;
    std::vector<BspWeight> _weights;
    std::vector<PressureBspPolygon> _polygons;
    std::vector<int> _polygonVertices;
    std::vector<std::uint8_t> _boundary;
  };

  // An empty tree: one empty leaf.
  PressureFootprintBsp();
  // extent: the larger side of the polygons' bounding box, for the distance tolerance.
  PressureFootprintBsp(Builder input, double extent);

  // Calls visitor(polygonIndex) for every polygon, from the farthest to the nearest as seen from
  // the horizontal direction (eyeX, eyeY) towards the viewer. (0, 0) always walks back before front.
  template <class Visitor>
  void visit(Visitor&& visitor, double eyeX, double eyeY) const;

  int polygonCount() const { return static_cast<int>(_polygons.size()); }
  const PressureBspPolygon& polygon(int index) const { return _polygons[static_cast<std::size_t>(index)]; }
  std::span<const int> polygonVertices(int index) const {
    const auto& p = polygon(index);
    return {_polygonVertices.data() + p.vertexStart, static_cast<std::size_t>(p.vertexCount)};
  }
  std::span<const std::uint8_t> polygonBoundary(int index) const {
    const auto& p = polygon(index);
    return {_boundary.data() + p.vertexStart, static_cast<std::size_t>(p.vertexCount)};
  }
  int vertexCount() const { return static_cast<int>(_vertices.size()); }
  const SurfaceBspVertex& vertex(int index) const { return _vertices[static_cast<std::size_t>(index)]; }
  std::span<const BspWeight> weights(int vertexIndex) const {
    const auto& v = vertex(vertexIndex);
    return {_weights.data() + v.weightStart, static_cast<std::size_t>(v.weightCount)};
  }

  double epsilon() const { return _epsilon; }
  // Inner nodes and leaves; the root is node 0.
  int nodeCount() const { return static_cast<int>(_nodes.size()); }
  int depth() const { return _depth; }
  // True when cutting stopped early because the pieces made by cuts reached their budget (a
  // multiple of the input polygons): overlapping outlines from a file could otherwise multiply
  // the polygons at every level. The leaves then keep their input order.
  bool cutBudgetExhausted() const { return _cutBudgetExhausted; }
  // How many visits have run (the canvas cache runs one per view change).
  std::uint64_t visitCount() const { return _visitCount; }

 private:
  struct Node {
    double a = 0, b = 0, c = 0;
    int back = -1;  // -1 at a leaf
    int front = -1;
    int polygonBegin = 0;  // a leaf's polygons, contiguous in _polygons
    int polygonEnd = 0;
  };
  struct Building;

  double _epsilon = 1e-12;
  std::vector<Node> _nodes;
  std::vector<SurfaceBspVertex> _vertices;
  std::vector<BspWeight> _weights;
  std::vector<PressureBspPolygon> _polygons;
  std::vector<int> _polygonVertices;
  std::vector<std::uint8_t> _boundary;
  int _depth = 0;
  bool _cutBudgetExhausted = false;
  mutable std::uint64_t _visitCount = 0;
};

template <class Visitor>
void PressureFootprintBsp::visit(Visitor&& visitor, double eyeX, double eyeY) const {
  ++_visitCount;
  // A tree is at most kMaxDepth deep, so the pending branches fit a fixed stack.
  std::array<int, 2 * (kMaxDepth + 2)> stack;
  int top = 0;
  stack[static_cast<std::size_t>(top++)] = 0;
  while (top > 0) {
    const Node& node = _nodes[static_cast<std::size_t>(stack[static_cast<std::size_t>(--top)])];
    if (node.back < 0) {
      for (int i = node.polygonBegin; i < node.polygonEnd; ++i) visitor(i);
      continue;
    }
    // The eye is a direction, not a point: the line's constant takes no part.
    const double s = node.a * eyeX + node.b * eyeY;
    // The one pushed last is walked first.
    if (s >= 0) {
      stack[static_cast<std::size_t>(top++)] = node.front;
      stack[static_cast<std::size_t>(top++)] = node.back;
    } else {
      stack[static_cast<std::size_t>(top++)] = node.back;
      stack[static_cast<std::size_t>(top++)] = node.front;
    }
  }
}

}  // namespace quantorium
