/*
 * Turns one frame's cell pressures into node values, those into a ladder of levels, and each level
 * into smoothed closed curves. Data runs from update through levels to layers, and the flags
 * _hasLast and _traced say which of these steps still match the last inputs. layers and contour
 * both hand trace a list of squares, one sorted per level, the other the whole grid. trace works
 * in one mutable scratch buffer, so even the const contour must not run on the same object from
 * two threads.
 */
#include "pressure_views/pressure_isobar_layers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

namespace quantorium {
namespace {

// Generations are unique across fields, so a picture kept for one field never matches another.
std::uint64_t nextGeneration() {
  // Pre-increment hands out 1 first, so 0, the value a field starts with, never names a computed
  // state.
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

}  // namespace

void PressureIsobarLayers::update(std::span<const double> values, double cutOffkPa) {
  // Called on its own, update leaves node values that the kept levels no longer describe, so the
  // next call of levels has to recompute even for equal inputs.
  _hasLast = false;
  _traced = false;
  _generation = nextGeneration();
  auto& nodes = _field.nodeValues();
  std::fill(nodes.begin(), nodes.end(), 0.0);
  for (const auto& weight : _field.cellWeights()) {
    if (weight.cell < 0 || static_cast<std::size_t>(weight.cell) >= values.size()) continue;
    if (weight.node < 0 || static_cast<std::size_t>(weight.node) >= nodes.size()) continue;
    const double v = values[static_cast<std::size_t>(weight.cell)];
    if (std::isfinite(v) && v >= cutOffkPa && v > 0) nodes[static_cast<std::size_t>(weight.node)] += weight.coverage * v;
  }
  if (!(cutOffkPa > 0)) return;
  // With a cut-off of 10, a node at 6 becomes 10 and one at 4 stays at 4.
  for (double& v : nodes)
    if (v >= cutOffkPa / 2 && v < cutOffkPa) v = cutOffkPa;
}

const std::vector<double>& PressureIsobarLayers::levels(std::span<const double> values, double cutOffkPa,
                                                        double maxLevel) {
  if (_hasLast && std::ranges::equal(values, _lastValues) && cutOffkPa == _lastCutOff && maxLevel == _lastMaxLevel) {
    return _levels;
  }
  ++_computations;
  update(values, cutOffkPa);
  _lastValues.assign(values.begin(), values.end());
  _lastCutOff = cutOffkPa;
  _lastMaxLevel = maxLevel;
  _hasLast = true;
  _levels.clear();
  const auto& nodes = _field.nodeValues();
  // The empty check also guards the dereference of max_element below. An empty result is kept like
  // any other, as _hasLast is already set.
  if (nodes.empty() || !std::isfinite(maxLevel) || maxLevel <= 0) return _levels;
  const double top = std::min(maxLevel, *std::max_element(nodes.begin(), nodes.end()));
  // With maxLevel 512, a cut-off of 10 and a highest node of 15, the step is 2 and the levels are
  // 10, 12 and 14.
  const double step = std::max(maxLevel / 256, 1.0);
  for (double level = std::max(cutOffkPa, 1.0); level <= top; level += step) _levels.push_back(level);
  return _levels;
}

const std::vector<PressureIsobarLayer>& PressureIsobarLayers::layers(std::span<const double> values, double cutOffkPa,
                                                                     double maxLevel) {
  const auto& levels = this->levels(values, cutOffkPa, maxLevel);
  // levels clears _traced through update whenever an input changed, so a set flag means the kept
  // paths belong to these very levels.
  if (_traced) return _layers;
  _traced = true;
  if (levels.empty()) {
    _layers.clear();
    return _layers;
  }
  const auto& nodes = _field.nodeValues();

  // A square crosses the levels above its lowest corner up to its highest: sort the squares into
  // per-level lists once (in square order, so each list traces as the full scan would), instead
  // of scanning the whole grid at every level.
  const int columns = _field.columns(), rows = _field.rows();
  auto& first = _scratch.firstLevel;
  auto& last = _scratch.lastLevel;
  auto& offsets = _scratch.levelOffsets;
  auto& squares = _scratch.levelSquares;
  const std::size_t squareCount = columns > 1 && rows > 1 ? static_cast<std::size_t>(columns - 1) * (rows - 1) : 0;
  first.resize(squareCount);
  last.resize(squareCount);
  offsets.assign(levels.size() + 1, 0);
  std::size_t i = 0;
  for (int r = 0; r + 1 < rows; ++r) {
    for (int c = 0; c + 1 < columns; ++c, ++i) {
      const auto tl = static_cast<std::size_t>(c + r * columns);
      const double a = nodes[tl], b = nodes[tl + 1], d = nodes[tl + columns], e = nodes[tl + columns + 1];
      const double low = std::min(std::min(a, b), std::min(d, e));
      const double high = std::max(std::max(a, b), std::max(d, e));
      // Crossed where low < level <= high.
      first[i] = static_cast<int>(std::upper_bound(levels.begin(), levels.end(), low) - levels.begin());
      // upper_bound counts the levels at or below a value: with levels 10, 12, 14 and corners from
      // 11 to 14, first is 1 and last is 3, which picks 12 and 14.
      last[i] = static_cast<int>(std::upper_bound(levels.begin(), levels.end(), high) - levels.begin());
      for (int k = first[i]; k < last[i]; ++k) ++offsets[static_cast<std::size_t>(k) + 1];
    }
  }
  // Counts were stored one place up, so the running sum turns them into list starts: 2, 0 and 3
  // squares give 0, 2, 2, 5.
  for (std::size_t k = 1; k < offsets.size(); ++k) offsets[k] += offsets[k - 1];
  squares.resize(offsets.back());
  auto& fill = _scratch.fillAt;
  // A second copy of the starts moves forward while filling; offsets has to stay intact to cut the
  // lists below.
  fill.assign(offsets.begin(), offsets.end() - 1);
  // Each list holds the squares' top left nodes, which is what tracing reads.
  for (std::size_t q = 0; q < squareCount; ++q) {
    // Squares run columns - 1 to a row, nodes columns: with 5 columns, square 6 is row 1, column
    // 2, whose top left node is 7.
    const int topLeft = static_cast<int>(q % static_cast<std::size_t>(columns - 1) + q / static_cast<std::size_t>(columns - 1) * columns);
    for (int k = first[q]; k < last[q]; ++k) squares[fill[static_cast<std::size_t>(k)]++] = topLeft;
  }
  // The paths of the last frame are refilled in place and keep their room.
  _layers.resize(levels.size());
  for (std::size_t k = 0; k < levels.size(); ++k) {
    const std::span<const int> crossing(squares.data() + offsets[k], offsets[k + 1] - offsets[k]);
    _layers[k].level = levels[k];
    trace(levels[k], crossing, _layers[k].path);
  }
  return _layers;
}

QPainterPath PressureIsobarLayers::contour(double level) const {
  auto& all = _scratch.allSquares;
  const int columns = _field.columns(), rows = _field.rows();
  all.clear();
  for (int r = 0; r + 1 < rows; ++r)
    for (int c = 0; c + 1 < columns; ++c) all.push_back(c + r * columns);
  QPainterPath path;
  trace(level, all, path);
  return path;
}

void PressureIsobarLayers::trace(double level, std::span<const int> squares, QPainterPath& path) const {
  path.clear();
  // The links below carry no direction, so rings may run either way round; the even-odd rule cuts
  // holes regardless of it.
  path.setFillRule(Qt::OddEvenFill);
  if (!std::isfinite(level) || level <= 0) return;
  const int columns = _field.columns();
  const double step = _field.step();
  const QPointF origin = _field.origin();
  const auto& nodes = _field.nodeValues();
  // Edge 2 i runs from node i to its right neighbour, edge 2 i + 1 to the node below; each edge
  // holds at most one crossing, linked to at most two others.
  auto& scratch = _scratch;
  scratch.pointOfEdge.resize(nodes.size() * 2, -1);
  // Only the slots the last trace wrote are reset, which spares clearing the whole table at every
  // level.
  for (int edge : scratch.touched) scratch.pointOfEdge[static_cast<std::size_t>(edge)] = -1;
  scratch.touched.clear();
  auto& points = scratch.points;
  auto& links = scratch.links;
  points.clear();
  links.clear();
  // Corner k of a square: its node, and the node's column and row.
  struct Corner {
    int node;
    double column, row;
  };
  // The two squares beside an edge get the same point index here, and that shared index is what
  // joins their segments into one ring.
  const auto crossing = [&](const Corner& a, const Corner& b, double da, double db) {
    const int low = std::min(a.node, b.node), high = std::max(a.node, b.node);
    const int edge = 2 * low + (high - low == 1 ? 0 : 1);
    int& slot = scratch.pointOfEdge[static_cast<std::size_t>(edge)];
    if (slot < 0) {
      slot = static_cast<int>(points.size());
      scratch.touched.push_back(edge);
      // da and db lie on different sides of the level, so the divisor is never zero: 3 and -1 give
      // t = 0.75.
      const double t = da / (da - db);
      points.emplace_back(origin.x() + step * (a.column + (b.column - a.column) * t),
                          origin.y() + step * (a.row + (b.row - a.row) * t));
      links.push_back({-1, -1});
    }
    return slot;
  };
  const auto connect = [&](int p, int q) {
    auto& lp = links[static_cast<std::size_t>(p)];
    (lp[0] < 0 ? lp[0] : lp[1]) = q;
    auto& lq = links[static_cast<std::size_t>(q)];
    (lq[0] < 0 ? lq[0] : lq[1]) = p;
  };
  for (const int tl : squares) {
    const int row = tl / columns;
    const double c = tl - row * columns, r = row;
    const Corner corner[4] = {{tl, c, r}, {tl + 1, c + 1, r}, {tl + columns + 1, c + 1, r + 1}, {tl + columns, c, r + 1}};
    double d[4];
    int inside = 0;
    for (int k = 0; k < 4; ++k) {
      d[k] = nodes[static_cast<std::size_t>(corner[k].node)] - level;
      if (d[k] >= 0) ++inside;
    }
    if (inside == 0 || inside == 4) continue;
    int crossed[4];
    int count = 0;
    for (int k = 0; k < 4; ++k) {
      const int next = (k + 1) % 4;
      if ((d[k] >= 0) != (d[next] >= 0)) crossed[count++] = crossing(corner[k], corner[next], d[k], d[next]);
    }
    if (count == 2) {
      connect(crossed[0], crossed[1]);
    } else if (count == 4) {
      // A saddle: two opposite corners inside, two outside. The sign tells which diagonal pair
      // stays joined through the middle: 3, -1, 2, -2 give 6 - 2 = 4, so corners 1 and 3 are cut
      // off.
      const double s = d[0] * d[2] - d[1] * d[3];
      if (s > 0) {
        connect(crossed[0], crossed[1]);
        connect(crossed[2], crossed[3]);
      } else {
        connect(crossed[0], crossed[3]);
        connect(crossed[1], crossed[2]);
      }
    }
  }
  auto& visited = scratch.visited;
  visited.assign(points.size(), 0);
  scratch.ringPoints.clear();
  scratch.ringEnds.clear();
  auto& ring = scratch.ring;
  auto& kept = scratch.kept;
  const double near = step / 3;
  for (int start = 0; start < static_cast<int>(points.size()); ++start) {
    if (visited[static_cast<std::size_t>(start)] || links[static_cast<std::size_t>(start)][0] < 0) continue;
    ring.clear();
    int current = start;
    do {
      visited[static_cast<std::size_t>(current)] = 1;
      ring.push_back(points[static_cast<std::size_t>(current)]);
      // Without an unvisited neighbour the walk falls back to the start, which ends the loop.
      int next = start;
      for (int candidate : links[static_cast<std::size_t>(current)]) {
        if (candidate >= 0 && !visited[static_cast<std::size_t>(candidate)]) {
          next = candidate;
          break;
        }
      }
      current = next;
    } while (current != start);
    if (ring.size() < 3) continue;
    kept.clear();
    QPointF previous = ring.back();
    for (const QPointF& p : ring) {
      // Points bunch up where a contour passes close to a node. With a step of 3, near is 1: a
      // move of (0.5, 0.9) drops the point and (0.2, 1.4) keeps it.
      if (std::abs(p.x() - previous.x()) > near || std::abs(p.y() - previous.y()) > near) kept.push_back(p);
      previous = p;
    }
    // Dropping may leave too few points for a curve; then the full ring is used.
    const auto& P = kept.size() >= 3 ? kept : ring;
    scratch.ringPoints.insert(scratch.ringPoints.end(), P.begin(), P.end());
    scratch.ringEnds.push_back(scratch.ringPoints.size());
  }
  // All rings are known before the first element goes in, so the path grows once (a level of a
  // large mat has thousands of points; growing step by step copied them over and over).
  int elements = 0;
  for (std::size_t r = 0, begin = 0; r < scratch.ringEnds.size(); begin = scratch.ringEnds[r++]) {
    elements += 3 * static_cast<int>(scratch.ringEnds[r] - begin) + 2;
  }
  path.reserve(elements);
  for (std::size_t r = 0, begin = 0; r < scratch.ringEnds.size(); begin = scratch.ringEnds[r++]) {
    const QPointF* P = scratch.ringPoints.data() + begin;
    const std::size_t n = scratch.ringEnds[r] - begin;
    // Uniform cubic B-spline: the curve is pulled towards the points without having to pass
    // through them, and the last segment ends at the same weighted mean as this start.
    path.moveTo((P[n - 1] + 4 * P[0] + P[1]) / 6);
    // n >= 3: the two points after point i, wrapping round the ring.
    for (std::size_t i = 0, j = 1, k = 2; i < n; ++i, j = j + 1 == n ? 0 : j + 1, k = k + 1 == n ? 0 : k + 1) {
      path.cubicTo((2 * P[i] + P[j]) / 3, (P[i] + 2 * P[j]) / 3, (P[i] + 4 * P[j] + P[k]) / 6);
    }
    path.closeSubpath();
  }
}

}  // namespace quantorium
