/*
 * Joins the active cells of each source into one mesh whose height runs continuously across shared
 * edges and drops to zero along open ones. A per-source build welds the contour points, splits
 * edges at T-junctions, decides which edges are shared, and then creates nodes and patches in the
 * surface. Each node remembers the cells it averages, so a frame update only turns pressures into
 * smoothed cell values, those into node heights, and the node pressures into patch colours. Node
 * numbers double as mesh vertex numbers, a rule that both the update and the BSP construction
 * depend on.
 */
#include "pressure_views/pressure_connected_surface.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>

#include "foundation/named_loggers.h"
#include "pressure_charts/cell_contour.h"
#include "pressure_charts/palette_pressure_color.h"

namespace quantorium {

namespace {

// Twice the signed area of the triangle a, b, c, positive when c lies left of a to b: (0, 0), (1,
// 0), (0, 1) gives 1.
double cross(const Point3& a, const Point3& b, const Point3& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Ordered: (1, 2) and (2, 1) differ, so callers wanting an undirected key sort first. The inner
// cast to 32 bits keeps a negative b, such as bucket -1, from spilling sign bits into the half
// that holds a.
std::uint64_t pairKey(int a, int b) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) | static_cast<std::uint32_t>(b);
}

}  // namespace

// Stores each point twice, as doubles and as floats, so both arrays must grow together. Heights
// change later in the float positions.
void PressureMesh::vertex(const Point3& p) {
  _coordinates.insert(_coordinates.end(), {p.x, p.y, p.z});
  _positions.insert(_positions.end(), {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
}

// The welding of one source: its own welded points, edges and point nodes.
struct PressureSurfaceSourceBuild {
  // One step of a cell's ring from one welded point to the next. The uses of an edge form a list
  // through next, an index into uses; -1 ends it.
  struct Use {
    int cell, from, to, next;
  };
  // An undirected edge between two welded points; from and to keep the direction of its first use.
  struct Edge {
    int from, to;
    int firstUse, lastUse, useCount;
    // Decided only after the steps of all cells are recorded; until then it is false.
    bool shared = false;
  };
  // What meets at one welded point: the cells touching it, those among them with an unshared edge
  // there, and the pairs joined by a shared edge there.
  struct PointCells {
    std::vector<int> cells;
    std::vector<int> openCells;
    std::vector<std::pair<int, int>> adjacent;
  };

  // The build writes cells, nodes and patches straight into the surface; the other members are
  // working data for one source.
  PressureConnectedSurface& surface;
  const PressureSceneSource& source;
  // Indexes into the surface's cells; the constructor fills them before calling build().
  std::vector<int> cellIndices;

  // Placeholder until build() derives the value from the extent; welding has to wait for that, as
  // the bucket size depends on it.
  double tol = 1e-10;
  double originX = 0, originY = 0;
  std::vector<Point3> points;
  // Welding grid: buckets of side tol hold at most one point each (two points in one bucket would
  // be within tol and weld), so a weld looks at nine points at most.
  std::unordered_map<std::uint64_t, int> bucketPoint;
  std::vector<Edge> edges;
  std::vector<Use> uses;
  std::unordered_map<std::uint64_t, int> edgeOf;
  std::vector<PointCells> pointCells;
  std::vector<int> pointOrder;
  std::unordered_map<std::uint64_t, int> nodeOf;  // (point, cell) -> node
  // Keyed by the smaller point, the larger point and the cell, with -1 in place of the cell for a
  // shared edge.
  std::map<std::tuple<int, int, int>, int> midpoints;
  // Search grid for the T-junctions: about one welded point per cell.
  double gridStep = 1;
  // The points of grid cell i are gridPoints[gridStart[i]] up to, but not including,
  // gridPoints[gridStart[i + 1]].
  long gridColumns = 1, gridRows = 1;
  std::vector<int> gridStart, gridPoints;

  // Welding and searching use the source's own coordinates; the offset is added only when a node
  // is placed.
  Point3 world(const Point3& p) const { return {p.x + source.offsetX, p.y, 0}; }

  // Bucket numbers count from the source's smallest corner: (x - originX) / tol stays below about
  // 1e9, so they fit an int for any finite coordinates.
  std::pair<long, long> bucketOf(const Point3& p) const {
    return {static_cast<long>(std::floor((p.x - originX) / tol)), static_cast<long>(std::floor((p.y - originY) / tol))};
  }

  // Returns the index of a known point within tol in both x and y, or adds the point. A match is
  // at most one bucket away, hence the 3 by 3 search. The first point of a weld keeps its
  // coordinates; later ones do not move it.
  int weld(const Point3& p) {
    const auto [bx, by] = bucketOf(p);
    for (long x = bx - 1; x <= bx + 1; ++x) {
      for (long y = by - 1; y <= by + 1; ++y) {
        const auto found = bucketPoint.find(pairKey(static_cast<int>(x), static_cast<int>(y)));
        if (found == bucketPoint.end()) continue;
        const Point3& q = points[static_cast<std::size_t>(found->second)];
        if (std::abs(q.x - p.x) <= tol && std::abs(q.y - p.y) <= tol) return found->second;
      }
    }
    points.push_back({p.x, p.y, 0});
    const int index = static_cast<int>(points.size()) - 1;
    bucketPoint.emplace(pairKey(static_cast<int>(bx), static_cast<int>(by)), index);
    return index;
  }

  // Compares the cross product with length times tol, which is the distance from the line without
  // a division. For a zero-length segment that test passes and the box test alone decides.
  bool onSegment(const Point3& p, const Point3& a, const Point3& b) const {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double length = std::sqrt(dx * dx + dy * dy);
    if (std::abs((p.x - a.x) * dy - (p.y - a.y) * dx) > length * tol) return false;
    return p.x >= std::min(a.x, b.x) - tol && p.x <= std::max(a.x, b.x) + tol && p.y >= std::min(a.y, b.y) - tol &&
           p.y <= std::max(a.y, b.y) + tol;
  }

  // Sorts the welded points into a grid by counting. It must run after all welding, because points
  // added later would be missing from the search.
  void buildSearchGrid(double minX, double minY, double maxX, double maxY) {
    const double extent = std::max(maxX - minX, maxY - minY);
    const double perSide = std::ceil(std::sqrt(static_cast<double>(points.size())));
    // 100 points over 50 mm give 10 cells per side and a step of 5 mm. The floor of four
    // tolerances keeps the step above zero when the extent vanishes.
    gridStep = std::max(extent / std::max(perSide, 1.0), tol * 4);
    // The extra column takes points on the far side: 50 / 5 is 10, one past the last index of ten
    // columns.
    gridColumns = std::max(1L, static_cast<long>((maxX - minX) / gridStep) + 1);
    gridRows = std::max(1L, static_cast<long>((maxY - minY) / gridStep) + 1);
    const auto cellOf = [&](const Point3& p) {
      const long cx = std::clamp(static_cast<long>((p.x - minX) / gridStep), 0L, gridColumns - 1);
      const long cy = std::clamp(static_cast<long>((p.y - minY) / gridStep), 0L, gridRows - 1);
      return cy * gridColumns + cx;
    };
    gridStart.assign(static_cast<std::size_t>(gridColumns * gridRows + 1), 0);
    // Counting one place ahead makes the running sum below turn the counts into start positions.
    for (const auto& p : points) ++gridStart[static_cast<std::size_t>(cellOf(p) + 1)];
    for (std::size_t i = 1; i < gridStart.size(); ++i) gridStart[i] += gridStart[i - 1];
    gridPoints.assign(points.size(), 0);
    // A copy that advances while points are placed; gridStart itself has to keep the starts.
    std::vector<int> fill(gridStart.begin(), gridStart.end() - 1);
    for (std::size_t i = 0; i < points.size(); ++i) {
      gridPoints[static_cast<std::size_t>(fill[static_cast<std::size_t>(cellOf(points[i]))]++)] = static_cast<int>(i);
    }
    originX = minX;
    originY = minY;
  }

  // Every welded point on the segment a-b (a and b included), by their projection on b - a.
  void pointsOnSegment(int a, int b, std::vector<std::pair<double, int>>& found) const {
    found.clear();
    const Point3& pa = points[static_cast<std::size_t>(a)];
    const Point3& pb = points[static_cast<std::size_t>(b)];
    // The box is widened by tol, so that points just across a grid line are still found, and
    // clamped to stay inside the grid.
    const long x0 = std::clamp(static_cast<long>(std::floor((std::min(pa.x, pb.x) - tol - originX) / gridStep)), 0L, gridColumns - 1);
    const long x1 = std::clamp(static_cast<long>(std::floor((std::max(pa.x, pb.x) + tol - originX) / gridStep)), 0L, gridColumns - 1);
    const long y0 = std::clamp(static_cast<long>(std::floor((std::min(pa.y, pb.y) - tol - originY) / gridStep)), 0L, gridRows - 1);
    const long y1 = std::clamp(static_cast<long>(std::floor((std::max(pa.y, pb.y) + tol - originY) / gridStep)), 0L, gridRows - 1);
    for (long y = y0; y <= y1; ++y) {
      for (long x = x0; x <= x1; ++x) {
        const long cell = y * gridColumns + x;
        for (int i = gridStart[static_cast<std::size_t>(cell)]; i < gridStart[static_cast<std::size_t>(cell + 1)]; ++i) {
          const int index = gridPoints[static_cast<std::size_t>(i)];
          const Point3& p = points[static_cast<std::size_t>(index)];
          if (!onSegment(p, pa, pb)) continue;
          // The projection is not divided by the length; its order is all that matters here.
          found.push_back({(p.x - pa.x) * (pb.x - pa.x) + (p.y - pa.y) * (pb.y - pa.y), index});
        }
      }
    }
    std::sort(found.begin(), found.end());
  }

  // Files a step under its undirected edge. If cell 3 goes from 5 to 8 and cell 4 from 8 to 5,
  // there is one edge from 5 to 8 with two uses in opposite directions.
  void recordStep(int cell, int u, int v) {
    const auto key = pairKey(std::min(u, v), std::max(u, v));
    const int use = static_cast<int>(uses.size());
    uses.push_back({cell, u, v, -1});
    const auto [at, added] = edgeOf.try_emplace(key, static_cast<int>(edges.size()));
    if (added) {
      edges.push_back({u, v, use, use, 1, false});
    } else {
      auto& edge = edges[static_cast<std::size_t>(at->second)];
      // Appending at the tail keeps the uses in recording order, so firstUse stays the one that
      // gave the edge its direction.
      uses[static_cast<std::size_t>(edge.lastUse)].next = use;
      edge.lastUse = use;
      ++edge.useCount;
    }
  }

  // Notes a point in pointOrder when it has no cells yet. The caller must add a cell right away,
  // or the next call would list the point again. Creating nodes in this order keeps their
  // numbering independent of hash order.
  PointCells& cellsAt(int point) {
    auto& entry = pointCells[static_cast<std::size_t>(point)];
    if (entry.cells.empty()) pointOrder.push_back(point);
    return entry;
  }

  static void addOnce(std::vector<int>& list, int value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
  }

  // Gives -1 when the point has no node for this cell; callers skip the patch then.
  int nodeAt(int point, int cell) const {
    const auto found = nodeOf.find(pairKey(point, cell));
    return found == nodeOf.end() ? -1 : found->second;
  }

  // Returns the node halfway between two points, making it on first request. On a shared edge both
  // cells get the same node, which joins their surfaces: points 8 and 5 asked from either cell
  // give the key (5, 8, -1). Otherwise the node belongs to the asking cell alone.
  int midpoint(int p, int q, int cell) {
    const int lo = std::min(p, q);
    const int hi = std::max(p, q);
    const auto edgeAt = edgeOf.find(pairKey(lo, hi));
    const Edge* edge = edgeAt == edgeOf.end() ? nullptr : &edges[static_cast<std::size_t>(edgeAt->second)];
    const bool shared = edge != nullptr && edge->shared;
    const auto key = std::make_tuple(lo, hi, shared ? -1 : cell);
    if (const auto found = midpoints.find(key); found != midpoints.end()) return found->second;
    const Point3& a = points[static_cast<std::size_t>(p)];
    const Point3& b = points[static_cast<std::size_t>(q)];
    int node;
    if (shared) {
      // A shared edge has exactly two uses, so next is a valid index here.
      const auto& first = uses[static_cast<std::size_t>(edge->firstUse)];
      const auto& second = uses[static_cast<std::size_t>(first.next)];
      const std::array<int, 2> cells{first.cell, second.cell};
      node = surface.addNode(world((a + b) * 0.5), cells, false);
    } else {
      const std::array<int, 1> cells{cell};
      // An outline edge that is not shared goes down to zero. A line inside the cell has no entry
      // in the edge table and keeps the cell's value.
      node = surface.addNode(world((a + b) * 0.5), cells, edge != nullptr);
    }
    midpoints.emplace(key, node);
    return node;
  }

  // Runs once per source, and the order of the steps matters: T-junctions need every welded point,
  // edge roles need every recorded step, and point nodes need the roles. Patches come last because
  // they look up those nodes.
  void build() {
    // 1. Tolerance from the extent of all the source's contour points.
    double minX = std::numeric_limits<double>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
    for (int c : cellIndices) {
      for (const auto& p : surface._cells[static_cast<std::size_t>(c)].contour) {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
      }
    }
    // Without any contour point the box is still infinite and there is nothing to build.
    if (!std::isfinite(minX)) return;
    const double extent = std::max(maxX - minX, maxY - minY);
    // An extent of 500 mm gives 5e-7 mm; below 0.1 mm the fixed minimum takes over.
    tol = std::max(extent * 1e-9, 1e-10);
    originX = minX;
    originY = minY;

    // 2. Welding.
    for (int c : cellIndices) {
      auto& cell = surface._cells[static_cast<std::size_t>(c)];
      cell.ring.clear();
      for (const auto& p : cell.contour) {
        const int w = weld(p);
        // Neighbouring contour points that weld into one would give a step of zero length, so
        // repeats are dropped.
        if (cell.ring.empty() || cell.ring.back() != w) cell.ring.push_back(w);
      }
      while (cell.ring.size() > 1 && cell.ring.front() == cell.ring.back()) cell.ring.pop_back();
      // Points nearer each other than the source's tolerance merge; what is left may not enclose anything.
      if (cell.ring.size() < 3) cell.ring.clear();
    }
    // Sized only now, when the number of welded points is final; it is indexed by point.
    pointCells.resize(points.size());
    buildSearchGrid(minX, minY, maxX, maxY);

    // 3, 4. Refined rings (T-junctions), then the cell's steps into the edge table.
    std::vector<std::pair<double, int>> onStep;
    std::vector<int> refined;
    for (int c : cellIndices) {
      auto& cell = surface._cells[static_cast<std::size_t>(c)];
      if (cell.ring.empty()) continue;
      refined.clear();
      const std::size_t n = cell.ring.size();
      for (std::size_t k = 0; k < n; ++k) {
        pointsOnSegment(cell.ring[k], cell.ring[(k + 1) % n], onStep);
        // The last point found is left out because the next side starts with it. If T lies on side
        // A to B, the side adds A and T, and B comes with the following side.
        for (std::size_t i = 0; i + 1 < onStep.size(); ++i) refined.push_back(onStep[i].second);
      }
      cell.ring = refined;
      const std::size_t m = cell.ring.size();
      // Steps are taken from the refined ring, so a long side facing two short ones matches them:
      // A to T and T to B each meet their reverse from the cell opposite.
      for (std::size_t k = 0; k < m; ++k) recordStep(c, cell.ring[k], cell.ring[(k + 1) % m]);
    }

    // 5. Edge roles.
    for (auto& edge : edges) {
      const auto& first = uses[static_cast<std::size_t>(edge.firstUse)];
      // Shared means exactly two uses running in opposite directions, as for two counter-clockwise
      // outlines side by side. Edges used once, three times, or twice in the same direction count
      // as open. The count is tested first, so next is only followed when it exists.
      edge.shared = edge.useCount == 2 && uses[static_cast<std::size_t>(first.next)].to == first.from;
      for (int u = edge.firstUse; u >= 0; u = uses[static_cast<std::size_t>(u)].next) {
        const auto& use = uses[static_cast<std::size_t>(u)];
        for (int end : {use.from, use.to}) {
          auto& at = cellsAt(end);
          addOnce(at.cells, use.cell);
          // An open edge marks its cells at both end points; step 6 uses this to bring the node
          // there down to zero.
          if (!edge.shared) addOnce(at.openCells, use.cell);
        }
      }
      if (edge.shared) {
        const int a = first.cell;
        const int b = uses[static_cast<std::size_t>(first.next)].cell;
        // Two cells can share several edges, above all after T-junction splitting, yet each must
        // count once in the smoothing.
        addOnce(surface._cells[static_cast<std::size_t>(a)].neighbours, b);
        addOnce(surface._cells[static_cast<std::size_t>(b)].neighbours, a);
        // Recorded per end point, since cells joined by an edge elsewhere need not be connected
        // around this point.
        for (int end : {edge.from, edge.to}) pointCells[static_cast<std::size_t>(end)].adjacent.push_back({a, b});
      }
    }

    // 6. Point nodes: the cells around a point, split into groups connected through shared edges.
    std::vector<int> remaining, stack, group;
    for (int point : pointOrder) {
      const auto& at = pointCells[static_cast<std::size_t>(point)];
      // Worked on as a copy, because cells are removed from it as they join a group.
      remaining = at.cells;
      while (!remaining.empty()) {
        group.clear();
        // Starts a flood fill from any cell left over; it spreads through the pairs that share an
        // edge at this point.
        stack.assign(1, remaining.front());
        while (!stack.empty()) {
          const int c = stack.back();
          stack.pop_back();
          const auto it = std::find(remaining.begin(), remaining.end(), c);
          // The stack may hold a cell more than once; one already taken into a group is skipped,
          // which also ends the loop.
          if (it == remaining.end()) continue;
          remaining.erase(it);
          group.push_back(c);
          for (const auto& [x, y] : at.adjacent) {
            if (x == c) stack.push_back(y);
            if (y == c) stack.push_back(x);
          }
        }
        // One open cell puts the whole group's node at zero. Four cells closed around a point form
        // one group with a raised node; two cells touching only at a corner form two groups, each
        // with its own node at zero.
        bool zero = false;
        for (int c : group) zero = zero || std::find(at.openCells.begin(), at.openCells.end(), c) != at.openCells.end();
        const int node = surface.addNode(world(points[static_cast<std::size_t>(point)]), group, zero);
        // Cells of a group share the node, so their patches meet at this point at the same height.
        for (int c : group) nodeOf[pairKey(point, c)] = node;
      }
    }

    // 7. Cell interiors.
    std::vector<Point3> ring;
    std::vector<std::pair<double, int>> onEdge;
    for (int c : cellIndices) {
      // The reference stays valid because build() adds nodes and patches but no cells.
      const auto& cellRing = surface._cells[static_cast<std::size_t>(c)].ring;
      if (cellRing.empty()) {
        ++surface._leftOutCells;
        continue;
      }
      ring.clear();
      Point3 centre;
      for (int p : cellRing) {
        ring.push_back(points[static_cast<std::size_t>(p)]);
        centre = centre + points[static_cast<std::size_t>(p)];
      }
      const std::size_t n = ring.size();
      centre = centre / static_cast<double>(n);
      bool star = true;
      // Tests that the centre lies strictly left of each edge of the counter-clockwise ring. Only
      // then do the quads around the centre not overlap; other shapes take the triangulated path
      // below.
      for (std::size_t k = 0; k < n && star; ++k) star = cross(ring[k], ring[(k + 1) % n], centre) > tol * tol;
      if (star) {
        const std::array<int, 1> alone{c};
        // Belongs to this cell alone and is not zero, so it carries the cell's own smoothed value.
        const int middle = surface.addNode(world(centre), alone, false);
        for (std::size_t k = 0; k < n; ++k) {
          // e is the current ring point, g the one after it and i the one before it.
          const int e = cellRing[k];
          const int g = cellRing[(k + 1) % n];
          const int i = cellRing[(k + n - 1) % n];
          const int corner = nodeAt(e, c);
          // Midpoints are remembered, so the next midpoint of one corner is the previous midpoint
          // of the following one, and adjacent quads share that node.
          const int next = midpoint(e, g, c);
          const int previous = midpoint(i, e, c);
          if (corner < 0) continue;
          // One quad per ring point, from the corner over the next midpoint and the centre to the
          // previous midpoint; a plain square cell gives four.
          const std::array<int, 4> quad{corner, next, middle, previous};
          surface.addPatch(quad, c);
        }
        continue;
      }
      // Triangulates the refined ring; the resulting indexes refer to ring and have to go through
      // points to reach nodes.
      auto triangles = triangulateCellContour(ring);
      if (triangles.isFailure()) {
        ++surface._leftOutCells;
        continue;
      }
      const auto& t = triangles.value();
      for (std::size_t k = 0; k + 2 < t.size(); k += 3) {
        const std::array<int, 3> corners{t[k], t[k + 1], t[k + 2]};
        const Point3 mean = (ring[static_cast<std::size_t>(corners[0])] + ring[static_cast<std::size_t>(corners[1])] +
                             ring[static_cast<std::size_t>(corners[2])]) /
                            3.0;
        const std::array<int, 1> alone{c};
        // Each triangle gets its own inner node at the cell's value, which holds the surface up
        // between the outline nodes.
        const int centroid = surface.addNode(world(mean), alone, false);
        for (int j = 0; j < 3; ++j) {
          const Point3& h = ring[static_cast<std::size_t>(corners[static_cast<std::size_t>(j)])];
          const Point3& i = ring[static_cast<std::size_t>(corners[static_cast<std::size_t>((j + 1) % 3)])];
          onEdge.clear();
          // A triangle side may pass over ring points lying on it. Splitting the side at those
          // points gives the same pieces as the edge table, so a neighbour's nodes are met and no
          // gap opens.
          for (int p : cellRing) {
            const Point3& q = points[static_cast<std::size_t>(p)];
            if (onSegment(q, h, i)) onEdge.push_back({(q.x - h.x) * (i.x - h.x) + (q.y - h.y) * (i.y - h.y), p});
          }
          std::sort(onEdge.begin(), onEdge.end());
          // A ring can visit the same point twice; the repeat would give a piece of zero length.
          onEdge.erase(std::unique(onEdge.begin(), onEdge.end()), onEdge.end());
          for (std::size_t s = 0; s + 1 < onEdge.size(); ++s) {
            const int u = onEdge[s].second;
            const int v = onEdge[s + 1].second;
            // On an inner diagonal both triangles ask with the same cell and get the same node, so
            // they join there without a step.
            const int between = midpoint(u, v, c);
            const int nu = nodeAt(u, c);
            const int nv = nodeAt(v, c);
            if (nu < 0 || nv < 0) continue;
            // Each piece from u to v yields two triangles to the centroid, split at the midpoint;
            // a triangle with no extra points on its sides gives six patches.
            const std::array<int, 3> first{nu, between, centroid};
            const std::array<int, 3> second{between, nv, centroid};
            surface.addPatch(first, c);
            surface.addPatch(second, c);
          }
        }
      }
    }
  }
};

// Appends the node, its cells and its mesh vertex together, which keeps node and vertex numbers
// equal. The cells go into one flat array; the start is taken before they are appended. The list
// must not be empty for a node that is not zero, since update() divides by its length.
int PressureConnectedSurface::addNode(const Point3& position, std::span<const int> cells, bool zero) {
  _nodes.push_back({position, static_cast<int>(_nodeCells.size()), static_cast<int>(cells.size()), zero});
  _nodeCells.insert(_nodeCells.end(), cells.begin(), cells.end());
  _mesh.vertex(position);
  return static_cast<int>(_nodes.size()) - 1;
}

// Takes a triangle or a quad; nodes beyond the fourth are dropped. The colour is set by update().
void PressureConnectedSurface::addPatch(std::span<const int> nodes, int cell) {
  PressureSurfacePatch patch;
  patch.nodeCount = static_cast<int>(std::min<std::size_t>(nodes.size(), 4));
  std::copy_n(nodes.begin(), patch.nodeCount, patch.nodes.begin());
  patch.cell = cell;
  _patches.push_back(patch);
}

// A view into the flat array, valid until another node is added.
std::span<const int> PressureConnectedSurface::nodeCells(int node) const {
  const auto& n = _nodes[static_cast<std::size_t>(node)];
  return {_nodeCells.data() + n.cellStart, static_cast<std::size_t>(n.cellCount)};
}

PressureConnectedSurface::PressureConnectedSurface(std::span<const PressureSceneSource> sources) {
  std::vector<int> cellPaletteSlot;
  for (std::size_t sourceIndex = 0; sourceIndex < sources.size(); ++sourceIndex) {
    const auto& source = sources[sourceIndex];
    // A fresh build per source, so cells of different sources neither weld nor become neighbours
    // even where they touch.
    PressureSurfaceSourceBuild build{*this, source, {}};
    for (const auto& cell : source.geometry.activeCells()) {
      auto contour = normalizeCellContour(cell.polygonVectors());
      if (contour.empty()) {
        ++_leftOutCells;
        continue;
      }
      // Taken before the cell is appended, so the size is the index it will have.
      build.cellIndices.push_back(static_cast<int>(_cells.size()));
      _cells.push_back({static_cast<int>(sourceIndex), cell.scanningOrderNumber(), cell.groupId(), std::move(contour), {}, {}});
      cellPaletteSlot.push_back(_palettes.slotOf(static_cast<int>(sourceIndex), cell.groupId()));
    }
    // Called after the source's last cell, because welding and T-junctions need all of its
    // contours at once.
    build.build();
  }
  // Without nodes the default box stays, so the infinities below do not leak out.
  if (!_nodes.empty()) {
    _min = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 0};
    _max = {-_min.x, -_min.y, 0};
    for (const auto& node : _nodes) {
      _min = {std::min(_min.x, node.position.x), std::min(_min.y, node.position.y), 0};
      _max = {std::max(_max.x, node.position.x), std::max(_max.y, node.position.y), 0};
    }
  }
  // Fixes the order of the neighbours by index; repeats were already kept out when they were
  // added.
  for (auto& cell : _cells) std::sort(cell.neighbours.begin(), cell.neighbours.end());
  // Copied from cell to patch, so that colouring can look up the palette by patch index.
  for (auto& patch : _patches) _paletteSlot.push_back(cellPaletteSlot[static_cast<std::size_t>(patch.cell)]);
  _pressures.assign(_cells.size(), 0);
  _values.assign(_cells.size(), 0);
  _nodePressures.assign(_nodes.size(), 0);
  _sourceCount = sources.size();
  if (_leftOutCells > 0) {
    vizLog()->warning("3D surface: " + std::to_string(_leftOutCells) +
                      " cell outline(s) are unusable or cannot be triangulated and are left out");
  }
}

// Runs in stages that each need the previous one complete: raw pressures, smoothed cell values,
// node pressures, patch colours. A different number of sources changes nothing.
void PressureConnectedSurface::update(std::span<const PressureSceneSource> sources, double heightScale, double smooth) {
  if (sources.size() != _sourceCount) return;
  _palettes.resolve(sources);
  for (std::size_t i = 0; i < _cells.size(); ++i) {
    _pressures[i] = scenePressureAt(sources[static_cast<std::size_t>(_cells[i].sourceIndex)], _cells[i].scanningOrderNumber);
  }
  const double w = sceneSmoothingWeight(smooth);
  for (std::size_t i = 0; i < _cells.size(); ++i) {
    const auto& neighbours = _cells[i].neighbours;
    // A cell without neighbours keeps its full pressure; the mean below would divide by zero.
    if (neighbours.empty()) {
      _values[i] = _pressures[i];
      continue;
    }
    double sum = 0;
    for (int j : neighbours) sum += _pressures[static_cast<std::size_t>(j)];
    // Reads raw pressures, not smoothed ones, so the order of cells has no effect. Own pressure
    // 40, neighbours 10 and 30 and w = 0.5 give 20 + 10 = 30.
    _values[i] = _pressures[i] * (1 - w) + sum / static_cast<double>(neighbours.size()) * w;
  }
  auto& positions = _mesh.mutablePositions();
  for (std::size_t i = 0; i < _nodes.size(); ++i) {
    double p = 0;
    if (!_nodes[i].zero) {
      const auto cells = nodeCells(static_cast<int>(i));
      // The node takes the mean of its cells: the midpoint of an edge between cells with values 30
      // and 10 stands for 20.
      for (int c : cells) p += _values[static_cast<std::size_t>(c)];
      p /= static_cast<double>(cells.size());
    }
    _nodePressures[i] = p;
    // Only z is written; x and y stay as built, which lets the BSP over the footprint be kept
    // between frames.
    positions[3 * i + 2] = static_cast<float>(p * heightScale);
  }
  for (std::size_t i = 0; i < _patches.size(); ++i) {
    auto& patch = _patches[i];
    // A patch is coloured by its highest node, before the height scale: node pressures 0, 6, 12
    // and 0 colour it as 12. These come from the smoothed values, so here the colour follows the
    // smoothing too.
    double highest = 0;
    for (int node : patch.nodeList()) highest = std::max(highest, _nodePressures[static_cast<std::size_t>(node)]);
    const auto& source = sources[static_cast<std::size_t>(_cells[static_cast<std::size_t>(patch.cell)].sourceIndex)];
    patch.color = tesmarPalettePressureColor(_palettes.palette(_paletteSlot[i]), highest, source.pressureCutOffkPa);
  }
}

// Adds the mesh vertices first and in order, because the polygons below name them by node number.
// The BSP is laid out over x and y alone; the last argument is the longer side of the surface's
// bounding box.
PressureSurfaceBsp::PressureSurfaceBsp(const PressureConnectedSurface& surface)
    : PressureFootprintBsp(
          [&] {
            Builder builder;
            const auto& positions = surface.mesh().positions();
            const int count = surface.mesh().vertexCount();
            for (int i = 0; i < count; ++i) {
              // The vertex takes its whole height from mesh vertex i.
              const std::array<BspWeight, 1> weight{BspWeight{i, 1.0}};
              builder.addVertex(positions[static_cast<std::size_t>(3 * i)], positions[static_cast<std::size_t>(3 * i + 1)],
                                weight);
            }
            const auto& patches = surface.patches();
            for (std::size_t p = 0; p < patches.size(); ++p) {
              const auto nodes = patches[p].nodeList();
              const int k = static_cast<int>(nodes.size());
              // Cuts a patch into a fan from its first node: a quad gives the triangles 0 1 2 and
              // 0 2 3, a triangle gives itself.
              for (int j = 1; j + 1 < k; ++j) {
                const std::array<int, 3> fan{nodes[0], nodes[static_cast<std::size_t>(j)], nodes[static_cast<std::size_t>(j + 1)]};
                // Flag j is for the edge arriving at corner j and tells whether it lies on the
                // patch's rim. A quad's first triangle has false, true, true and its second true,
                // false, true, leaving out the diagonal in both; a single triangle has three rim
                // edges.
                const std::array<bool, 3> boundary{j == k - 2, j == 1, true};
                // Both halves of a quad carry the patch index as owner, so they can be given the
                // same colour.
                builder.addPolygon(fan, boundary, static_cast<int>(p));
              }
            }
            return builder;
          }(),
          std::max(surface.max().x - surface.min().x, surface.max().y - surface.min().y)) {}

}  // namespace quantorium
