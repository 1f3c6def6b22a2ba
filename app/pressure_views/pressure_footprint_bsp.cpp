/*
 * Builds a tree that splits polygons in the plane by lines taken from their own edges, so that
 * they can later be walked in depth order. The builder collects vertices first and then polygons
 * that refer to them by number; the constructor moves both in and starts a recursion over the
 * whole list. Each step picks the line with the lowest score, cuts the polygons that cross it and
 * passes the two halves on. Vertices and weights go straight into the finished tree and grow with
 * each cut, while polygons stay in a working list until a leaf copies them out.
 */
#include "pressure_views/pressure_footprint_bsp.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quantorium {

namespace {

// Pieces made by cuts, per input polygon: a mat's grid needs a small fraction of this.
constexpr long kCutPiecesPerPolygon = 8;
// Added to the per-polygon share rather than used as a minimum, so that small inputs can still be
// cut.
constexpr long kCutPiecesFloor = 64;

// Holds a*x + b*y + c = 0. With (a, b) of unit length, as build() makes it, the expression is the
// signed distance of a point, positive in front.
struct Line {
  double a = 0, b = 0, c = 0;
};

}  // namespace

int PressureFootprintBsp::Builder::addVertex(double x, double y, std::span<const BspWeight> weights) {
  SurfaceBspVertex v;
  v.x = x;
  v.y = y;
  v.weightStart = static_cast<int>(_weights.size());
  v.weightCount = static_cast<int>(weights.size());
  v.corner = true;
  _weights.insert(_weights.end(), weights.begin(), weights.end());
  _vertices.push_back(v);
  return static_cast<int>(_vertices.size()) - 1;
}

// Everything is checked before the first append, so a refused polygon leaves the lists unchanged.
// The vertices must already have been added. Flags and vertex numbers are stored in parallel, so
// one start offset serves both.
bool PressureFootprintBsp::Builder::addPolygon(std::span<const int> vertices, std::span<const bool> boundary,
                                               int owner) {
  if (vertices.size() < 3 || vertices.size() > static_cast<std::size_t>(kMaxInputVertices) ||
      boundary.size() != vertices.size()) {
    return false;
  }
  for (int v : vertices) {
    if (v < 0 || v >= static_cast<int>(_vertices.size())) return false;
  }
  _polygons.push_back({static_cast<int>(_polygonVertices.size()), static_cast<int>(vertices.size()), owner});
  _polygonVertices.insert(_polygonVertices.end(), vertices.begin(), vertices.end());
  for (bool b : boundary) _boundary.push_back(b ? 1 : 0);
  return true;
}

// The polygons while the tree is built: pieces of cut polygons are appended, the cut ones stay
// behind unused.
struct PressureFootprintBsp::Building {
  PressureFootprintBsp& bsp;
  std::vector<PressureBspPolygon> polygons;
  std::vector<int> vertices;
  std::vector<std::uint8_t> boundary;
  long cutPiecesLeft = 0;

  double distance(const Line& line, int vertex) const {
    const auto& v = bsp._vertices[static_cast<std::size_t>(vertex)];
    return line.a * v.x + line.b * v.y + line.c;
  }

  // -1 back, +1 front, 0 spanning; within epsilon of the line counts as front.
  int side(int polygon, const Line& line) const {
    const auto& p = polygons[static_cast<std::size_t>(polygon)];
    bool anyBack = false;
    bool anyFront = false;
    for (int i = 0; i < p.vertexCount; ++i) {
      const double d = distance(line, vertices[static_cast<std::size_t>(p.vertexStart + i)]);
      // Without the tolerance, a neighbour whose shared edge is on the line except for rounding
      // would count as spanning and be cut into a sliver.
      if (d < -bsp._epsilon) anyBack = true;
      if (d > bsp._epsilon) anyFront = true;
    }
    if (anyBack && anyFront) return 0;
    return anyBack ? -1 : 1;
  }

  // Makes the vertex at fraction t of the way and blends the weights the same way, merging entries
  // for the same node. Between {1: 0.75, 2: 0.25} and {2: 1} at t = 0.5 the result is {1: 0.375,
  // 2: 0.625}. If both ends sum to 1, so does the result.
  int between(int from, int to, double t) {
    // Copies, because the push_back on the vertex list below may move its storage.
    const auto a = bsp._vertices[static_cast<std::size_t>(from)];
    const auto b = bsp._vertices[static_cast<std::size_t>(to)];
    SurfaceBspVertex v;
    v.x = a.x + (b.x - a.x) * t;
    v.y = a.y + (b.y - a.y) * t;
    v.corner = false;
    v.weightStart = static_cast<int>(bsp._weights.size());
    for (int i = 0; i < a.weightCount; ++i) {
      const auto w = bsp._weights[static_cast<std::size_t>(a.weightStart + i)];
      bsp._weights.push_back({w.node, w.weight * (1 - t)});
    }
    for (int i = 0; i < b.weightCount; ++i) {
      const auto w = bsp._weights[static_cast<std::size_t>(b.weightStart + i)];
      // Looked up again in each round, since an append to the weights may invalidate the iterator.
      auto begin = bsp._weights.begin() + v.weightStart;
      auto found = std::find_if(begin, bsp._weights.end(), [&](const BspWeight& x) { return x.node == w.node; });
      if (found != bsp._weights.end()) {
        found->weight += w.weight * t;
      } else {
        bsp._weights.push_back({w.node, w.weight * t});
      }
    }
    v.weightCount = static_cast<int>(bsp._weights.size()) - v.weightStart;
    bsp._vertices.push_back(v);
    return static_cast<int>(bsp._vertices.size()) - 1;
  }

  // The part where sign * distance >= 0, without tolerance.
  int clip(int polygon, const Line& line, double sign) {
    const auto p = polygons[static_cast<std::size_t>(polygon)];
    const int start = static_cast<int>(vertices.size());
    for (int i = 0; i < p.vertexCount; ++i) {
      const int prevAt = p.vertexStart + (i + p.vertexCount - 1) % p.vertexCount;
      const int at = p.vertexStart + i;
      const int prev = vertices[static_cast<std::size_t>(prevAt)];
      const int cur = vertices[static_cast<std::size_t>(at)];
      const double dp = sign * distance(line, prev);
      const double di = sign * distance(line, cur);
      const bool prevInside = dp >= 0;
      const bool curInside = di >= 0;
      const std::uint8_t edgeOnOutline = boundary[static_cast<std::size_t>(at)];
      if (prevInside != curInside) {
        // The two distances lie on different sides, so the divisor is never 0. Clipping the square
        // (0,0), (2,0), (2,2), (0,2) to x >= 1 gives distances -1, 1, 1, -1 and t = 0.5 at both
        // crossings, leaving (1,0), (2,0), (2,2), (1,2).
        const int made = between(prev, cur, dp / (dp - di));
        vertices.push_back(made);
        // Leaving across the line, the new vertex ends a piece of edge i; entering, the edge that
        // ends at it runs along the line.
        boundary.push_back(prevInside ? edgeOnOutline : 0);
      }
      if (curInside) {
        vertices.push_back(cur);
        boundary.push_back(edgeOnOutline);
      }
    }
    polygons.push_back({start, static_cast<int>(vertices.size()) - start, p.owner});
    return static_cast<int>(polygons.size()) - 1;
  }

  // Polygons get their final numbers here, in leaf order and not input order; the owner is what
  // links a piece back to its input. An empty list gives an empty range.
  int leaf(const std::vector<int>& list) {
    Node node;
    node.polygonBegin = static_cast<int>(bsp._polygons.size());
    for (int index : list) {
      const auto& p = polygons[static_cast<std::size_t>(index)];
      bsp._polygons.push_back({static_cast<int>(bsp._polygonVertices.size()), p.vertexCount, p.owner});
      for (int i = 0; i < p.vertexCount; ++i) {
        bsp._polygonVertices.push_back(vertices[static_cast<std::size_t>(p.vertexStart + i)]);
        bsp._boundary.push_back(boundary[static_cast<std::size_t>(p.vertexStart + i)]);
      }
    }
    node.polygonEnd = static_cast<int>(bsp._polygons.size());
    bsp._nodes.push_back(node);
    return static_cast<int>(bsp._nodes.size()) - 1;
  }

  int build(const std::vector<int>& list, int depth) {
    bsp._depth = std::max(bsp._depth, depth);
    const int n = static_cast<int>(list.size());
    if (n < 2) return leaf(list);

    const int sampled = std::min(n, kSampledPolygons);
    bool found = false;
    Line best;
    long bestScore = 0;
    long bestSpanning = 0;
    for (int s = 0; s < sampled; ++s) {
      // Spreads the samples over the list: with 30 polygons and 12 samples it takes positions 0,
      // 2, 5, 7 and so on up to 27.
      const auto& p = polygons[static_cast<std::size_t>(list[static_cast<std::size_t>(
          static_cast<long>(s) * n / sampled)])];
      for (int j = 0; j < p.vertexCount; ++j) {
        const auto& from = bsp._vertices[static_cast<std::size_t>(vertices[static_cast<std::size_t>(p.vertexStart + j)])];
        const auto& to = bsp._vertices[static_cast<std::size_t>(
            vertices[static_cast<std::size_t>(p.vertexStart + (j + 1) % p.vertexCount)])];
        const double dx = to.x - from.x;
        const double dy = to.y - from.y;
        const double length = std::sqrt(dx * dx + dy * dy);
        if (!(length > bsp._epsilon)) continue;
        // Through the edge's start; the left of its direction is the front.
        Line line{-dy / length, dx / length, 0};
        // For the edge from (1,0) to (1,2) this gives a = -1, b = 0, c = 1, so the origin is at
        // distance 1, in front.
        line.c = -(line.a * from.x + line.b * from.y);
        long front = 0, back = 0, spanning = 0;
        for (int index : list) {
          switch (side(index, line)) {
            case 1: ++front; break;
            case -1: ++back; break;
            default: ++spanning; break;
          }
        }
        // A line that leaves one side empty separates nothing, and recursing on it would only
        // repeat the same list.
        if (back + spanning <= 0 || front + spanning <= 0) continue;
        // One cut weighs as much as an imbalance of 8: a 4/4 split with 2 cuts scores 16 and loses
        // to 7/3 without cuts, which scores 4. On a tie the earlier candidate stays.
        const long score = std::labs(front - back) + 8 * spanning;
        if (!found || score < bestScore) {
          found = true;
          best = line;
          bestScore = score;
          bestSpanning = spanning;
        }
      }
    }
    if (!found || depth >= kMaxDepth) return leaf(list);
    // Each spanning polygon becomes two pieces. The budget is shared by the whole tree, and a line
    // that cuts nothing still passes once it is used up.
    if (2 * bestSpanning > cutPiecesLeft) {
      bsp._cutBudgetExhausted = true;
      return leaf(list);
    }
    cutPiecesLeft -= 2 * bestSpanning;

    std::vector<int> backList;
    std::vector<int> frontList;
    for (int index : list) {
      switch (side(index, best)) {
        case -1: backList.push_back(index); break;
        case 1: frontList.push_back(index); break;
        default:
          backList.push_back(clip(index, best, -1));
          frontList.push_back(clip(index, best, 1));
          break;
      }
    }
    const int at = static_cast<int>(bsp._nodes.size());
    Node inner;
    inner.a = best.a;
    inner.b = best.b;
    inner.c = best.c;
    // Stored before its children so that the root gets index 0. The child links are set by index
    // afterwards, because the recursion appends to the node list and may move it.
    bsp._nodes.push_back(inner);
    const int back = build(backList, depth + 1);
    const int front = build(frontList, depth + 1);
    bsp._nodes[static_cast<std::size_t>(at)].back = back;
    bsp._nodes[static_cast<std::size_t>(at)].front = front;
    return at;
  }
};

// visit() reads node 0 without a check, so even an empty tree needs this leaf.
PressureFootprintBsp::PressureFootprintBsp() { _nodes.push_back(Node{}); }

PressureFootprintBsp::PressureFootprintBsp(Builder input, double extent) {
  // An extent of 1000 gives 1e-7; zero, tiny or non-finite extents fall back to 1e-12.
  _epsilon = std::max(std::isfinite(extent) ? extent * 1e-10 : 0.0, 1e-12);
  _vertices = std::move(input._vertices);
  _weights = std::move(input._weights);
  // The input polygons go into the working state and not into the tree's own lists, which the
  // leaves fill from empty.
  Building building{*this, std::move(input._polygons), std::move(input._polygonVertices), std::move(input._boundary), 0};
  const long count = static_cast<long>(building.polygons.size());
  // 10 polygons allow 8 * 10 + 64 = 144 pieces, which is 72 cuts.
  building.cutPiecesLeft = kCutPiecesPerPolygon * count + kCutPiecesFloor;
  std::vector<int> all(static_cast<std::size_t>(count));
  for (long i = 0; i < count; ++i) all[static_cast<std::size_t>(i)] = static_cast<int>(i);
  _polygons.reserve(static_cast<std::size_t>(count));
  building.build(all, 0);
}

}  // namespace quantorium
