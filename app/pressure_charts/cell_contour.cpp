/*
 * Brings a cell outline into one canonical form and cuts such a form into triangles, reading only
 * x and y. The two functions keep no state; the list normalizeCellContour returns is meant as the
 * input of triangulateCellContour, which needs counter-clockwise order because it takes only left
 * turns as ears. Both rest on the sign of `cross`: positive for a left turn, negative for a right
 * turn, near zero for points in line. Their tolerances grow with the size of the outline, so its
 * unit of length does not matter.
 */
#include "pressure_charts/cell_contour.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace quantorium {

namespace {

// Twice the signed area of the triangle a, b, c.
double cross(const Point3& a, const Point3& b, const Point3& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// `area` bounds values of `cross`, so it grows with the square of the extent while `length` grows
// with the extent itself.
struct Tolerances {
  double length;
  double area;
};

bool onSegment(const Point3& a, const Point3& b, const Point3& q, double eps) {
  return std::min(a.x, b.x) - eps <= q.x && q.x <= std::max(a.x, b.x) + eps && std::min(a.y, b.y) - eps <= q.y &&
         q.y <= std::max(a.y, b.y) + eps;
}

// Touching and overlapping count as intersecting.
bool intersects(const Point3& p1, const Point3& p2, const Point3& p3, const Point3& p4, const Tolerances& tol) {
  // d1 and d2 tell on which side of the line p1-p2 the other segment's ends lie, d3 and d4 the
  // same with the roles swapped.
  const double d1 = cross(p1, p2, p3);
  const double d2 = cross(p1, p2, p4);
  const double d3 = cross(p3, p4, p1);
  const double d4 = cross(p3, p4, p2);
  const double a = tol.area;
  // A near-zero area only puts p3 on the endless line through p1 and p2; onSegment then rules out
  // segments in line but apart.
  if (std::abs(d1) <= a && onSegment(p1, p2, p3, tol.length)) return true;
  if (std::abs(d2) <= a && onSegment(p1, p2, p4, tol.length)) return true;
  if (std::abs(d3) <= a && onSegment(p3, p4, p1, tol.length)) return true;
  if (std::abs(d4) <= a && onSegment(p3, p4, p2, tol.length)) return true;
  const bool straddles12 = (d1 > a && d2 < -a) || (d1 < -a && d2 > a);
  const bool straddles34 = (d3 > a && d4 < -a) || (d3 < -a && d4 > a);
  return straddles12 && straddles34;
}

}  // namespace

std::vector<Point3> normalizeCellContour(std::span<const Point3> contour) {
  if (contour.size() < 3) return {};
  for (const auto& p : contour) {
    // Checked before the bounds, as std::min and std::max can pass over a NaN unnoticed.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return {};
  }
  double minX = contour[0].x, maxX = contour[0].x, minY = contour[0].y, maxY = contour[0].y;
  for (const auto& p : contour) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  // Finite coordinates can still span more than a double holds.
  const double extent = std::max(maxX - minX, maxY - minY);
  if (!std::isfinite(extent) || extent == 0) return {};
  // An outline 5 units wide gets a length tolerance of 5e-9 and an area tolerance of 2.5e-8.
  const Tolerances tol{1e-9 * extent, 1e-9 * extent * extent};
  const auto near = [&](const Point3& a, const Point3& b) {
    return std::abs(a.x - b.x) <= tol.length && std::abs(a.y - b.y) <= tol.length;
  };

  std::vector<Point3> points;
  points.reserve(contour.size());
  for (const auto& p : contour) {
    const Point3 flat{p.x, p.y, 0};
    // Compared with the last point kept, not the last one read, so a chain of tiny steps still
    // yields a point once it has moved far enough.
    if (!points.empty() && near(points.back(), flat)) continue;
    points.push_back(flat);
  }
  // An outline closed by repeating its first point, A B C D A, becomes A B C D.
  if (points.size() >= 2 && near(points.front(), points.back())) points.pop_back();
  const std::size_t n = points.size();
  if (n < 3) return {};

  for (std::size_t i = 0; i < n; ++i) {
    const Point3& a = points[i];
    const Point3& b = points[(i + 1) % n];
    const Point3& c = points[(i + 2) % n];
    const double dot = (b.x - a.x) * (c.x - b.x) + (b.y - a.y) * (c.y - b.y);
    // Adjacent edges are left out of the crossing test below, so a fold back is caught here:
    // (0,0), (2,0), (1,0) has cross 0 and dot -2. A point in line that goes onward has a positive
    // dot and stays.
    if (std::abs(cross(a, b, c)) <= tol.area && dot < 0) return {};
    for (std::size_t j = i + 2; j < n; ++j) {
      if (i == 0 && j == n - 1) continue;  // the closing edge is the first edge's neighbour
      if (intersects(points[i], points[i + 1], points[j], points[(j + 1) % n], tol)) return {};
    }
  }

  double twiceArea = 0;
  // Signed triangles from points[0] also add up correctly for concave outlines. A
  // counter-clockwise square of side 2 gives 4 + 4 = 8, twice its area.
  for (std::size_t j = 1; j + 1 < n; ++j) twiceArea += cross(points[0], points[j], points[j + 1]);
  if (!std::isfinite(twiceArea) || std::abs(twiceArea) <= tol.area) return {};
  if (twiceArea <= 0) std::reverse(points.begin(), points.end());

  std::size_t start = 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto& p = points[k];
    const auto& best = points[start];
    // Equal x is settled by the lower y, so the same outline begun at another corner gives the
    // same list.
    if (p.x < best.x || (p.x == best.x && p.y < best.y)) start = k;
  }
  std::rotate(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(start), points.end());
  return points;
}

Result<std::string, std::vector<int>> triangulateCellContour(std::span<const Point3> contour) {
  const std::size_t n = contour.size();
  std::vector<int> triangles;
  if (n < 3) return Success(std::move(triangles));

  const Point3& first = contour[0];
  double span = 0;
  for (const auto& p : contour) span = std::max({span, std::abs(p.x - first.x), std::abs(p.y - first.y)});
  const double tau = span * span * 1e-12;

  std::vector<int> remaining(n);
  // Holds indices into `contour`, so the triangles still refer to the caller's points after others
  // are removed.
  for (std::size_t i = 0; i < n; ++i) remaining[i] = static_cast<int>(i);
  const auto at = [&](int index) -> const Point3& { return contour[static_cast<std::size_t>(index)]; };
  const auto turnAt = [&](std::size_t i) {
    const std::size_t m = remaining.size();
    return cross(at(remaining[(i + m - 1) % m]), at(remaining[i]), at(remaining[(i + 1) % m]));
  };

  // Collinear points first: each pass removes one point or ends.
  bool removed = true;
  // Removing a point changes the turns at its neighbours, so the search starts again. Left in, a
  // point in the middle of an edge would count as inside a triangle along that edge and block the
  // ear. Removed points appear in no triangle.
  while (removed && remaining.size() > 3) {
    removed = false;
    for (std::size_t i = 0; i < remaining.size(); ++i) {
      if (std::abs(turnAt(i)) <= tau) {
        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(i));
        removed = true;
        break;
      }
    }
  }

  triangles.reserve(3 * (remaining.size() - 2));
  // Each scan clips one ear or fails, so there are at most n - 3 scans.
  while (remaining.size() > 3) {
    const std::size_t m = remaining.size();
    bool clipped = false;
    for (std::size_t i = 0; i < m && !clipped; ++i) {
      const int prev = remaining[(i + m - 1) % m];
      const int cur = remaining[i];
      const int next = remaining[(i + 1) % m];
      // A NaN turn is not above tau, so a broken contour finds no ear and fails.
      if (!(cross(at(prev), at(cur), at(next)) > tau)) continue;
      bool empty = true;
      for (int v : remaining) {
        if (v == prev || v == cur || v == next) continue;
        // The -tau makes a point on the border count as inside, so an ear that touches another
        // corner is refused.
        if (cross(at(prev), at(cur), at(v)) >= -tau && cross(at(cur), at(next), at(v)) >= -tau &&
            cross(at(next), at(prev), at(v)) >= -tau) {
          empty = false;
          break;
        }
      }
      if (!empty) continue;
      triangles.insert(triangles.end(), {prev, cur, next});
      remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(i));
      clipped = true;
    }
    if (!clipped) return Failure(std::string(kCannotTriangulateCellContour));
  }
  // The square 0 1 2 3 first loses ear (3, 0, 1) and ends here with (1, 2, 3). A flat or clockwise
  // rest is left out without a Failure.
  if (cross(at(remaining[0]), at(remaining[1]), at(remaining[2])) > tau) {
    triangles.insert(triangles.end(), {remaining[0], remaining[1], remaining[2]});
  }
  return Success(std::move(triangles));
}

}  // namespace quantorium
