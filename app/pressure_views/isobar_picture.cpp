#include "pressure_views/isobar_picture.h"

#include <algorithm>
#include <cmath>

namespace quantorium {
namespace {

struct Premultiplied {
  float a = 0, r = 0, g = 0, b = 0;
};

Premultiplied premultiplied(std::uint32_t argb) {
  const float a = static_cast<float>(argb >> 24) / 255.0f;
  return {a, static_cast<float>((argb >> 16) & 0xFF) / 255.0f * a, static_cast<float>((argb >> 8) & 0xFF) / 255.0f * a,
          static_cast<float>(argb & 0xFF) / 255.0f * a};
}

// src laid over dst with the given share of the pixel, as an antialiased fill composes it.
Premultiplied over(const Premultiplied& src, float share, const Premultiplied& dst) {
  const float keep = 1 - src.a * share;
  return {src.a * share + dst.a * keep, src.r * share + dst.r * keep, src.g * share + dst.g * keep,
          src.b * share + dst.b * keep};
}

std::uint32_t packed(const Premultiplied& c) {
  const auto channel = [](float v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  return channel(c.a) << 24 | channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

// The share of a pixel where the value lies t or more above its centre's, the value running
// over the pixel with slopes of sizes a >= b along its two sides: spread as a trapezoid over
// [-(a + b) / 2, (a + b) / 2]. overTwoAb and overA are 1 / (2 a b) and 1 / a.
double shareAbove(double t, double a, double b, double overTwoAb, double overA) {
  const double half = (a + b) / 2, inner = (a - b) / 2;
  if (t <= -half) return 1;
  if (t >= half) return 0;
  if (t < -inner) return 1 - (t + half) * (t + half) * overTwoAb;
  if (t <= inner) return 0.5 - t * overA;
  return (half - t) * (half - t) * overTwoAb;
}

// Up to this many levels across one pixel are laid on one by one.
constexpr double kExactAcross = 4;
constexpr int kRampSteps = 16;

class Bands {
 public:
  explicit Bands(const IsobarBands& bands)
      : _first(bands.firstkPa),
        _perLevel(1 / bands.stepkPa),
        _count(static_cast<int>(bands.colours.size())) {
    _colours.reserve(bands.colours.size());
    _under.reserve(bands.colours.size() + 1);
    _solid.reserve(bands.colours.size() + 1);
    _under.push_back({});
    _solid.push_back(0);
    for (const std::uint32_t argb : bands.colours) {
      _colours.push_back(premultiplied(argb));
      _under.push_back(over(_colours.back(), 1, _under.back()));
      // An opaque colour covers whatever lies below it, exactly.
      _solid.push_back(argb >> 24 == 0xFF ? argb : packed(_under.back()));
    }
    _ramp.reserve(static_cast<std::size_t>(_count) * kRampSteps + 1);
    for (int k = 0; k < _count; ++k) {
      const auto& below = _under[static_cast<std::size_t>(k)];
      const auto& above = _under[static_cast<std::size_t>(k) + 1];
      for (int j = 0; j < kRampSteps; ++j) {
        const float t = static_cast<float>(j) / kRampSteps;
        _ramp.push_back(packed({below.a + (above.a - below.a) * t, below.r + (above.r - below.r) * t,
                                below.g + (above.g - below.g) * t, below.b + (above.b - below.b) * t}));
      }
    }
    _ramp.push_back(_solid.back());
  }

  // How many levels lie at or below the value.
  int reached(double value) const { return reachedAt((value - _first) * _perLevel); }
  // The same, from the value in levels above the first.
  int reachedAt(double k) const {
    if (!(k >= 0)) return 0;
    return k >= _count ? _count : std::min(_count, static_cast<int>(k) + 1);
  }
  // The pixel wholly at or above `reached` levels and below the next.
  std::uint32_t solid(int reached) const { return _solid[static_cast<std::size_t>(reached)]; }

  // A pixel the value f0 runs through with slopes a >= b along its sides.
  std::uint32_t pixel(double f0, double a, double b) const {
    // In levels: the centre's value, and the slopes.
    const double centre = (f0 - _first) * _perLevel;
    a *= _perLevel, b *= _perLevel;
    const double across = a + b;
    // Many levels in one pixel, their colours close together. Laid one over the other, each with
    // its share of the pixel, the upper ones hide most of the lower: with m levels across the
    // pixel, each share falling linearly from its bottom to its top, the colour that shows is
    // about that of the level 1.25 sqrt(m) below the top one.
    // Near the first level the few layers that reach into the pixel decide how much of what lies
    // below shows through: those pixels (at the picture's rim) are laid on one by one.
    if (across > kExactAcross) {
      const double shown = centre + 0.5 + std::max(0.0, across / 2 - 1.25 * std::sqrt(across));
      if (shown >= 2) return _ramp[static_cast<std::size_t>(std::min(shown, static_cast<double>(_count)) * kRampSteps + 0.5)];
    }
    const int low = reachedAt(centre - across / 2), high = reachedAt(centre + across / 2);
    if (low == high) return _solid[static_cast<std::size_t>(low)];
    const double overTwoAb = b > 0 ? 1 / (2 * a * b) : 0, overA = a > 0 ? 1 / a : 0;
    Premultiplied colour = _under[static_cast<std::size_t>(low)];
    for (int k = low; k < high; ++k) {
      const double share = shareAbove(k - centre, a, b, overTwoAb, overA);
      colour = over(_colours[static_cast<std::size_t>(k)], static_cast<float>(share), colour);
    }
    return packed(colour);
  }

 private:
  double _first, _perLevel;
  int _count;
  std::vector<Premultiplied> _colours;
  std::vector<Premultiplied> _under;  // the composite of the first k levels, fully covered
  std::vector<std::uint32_t> _solid;  // the same, packed
  std::vector<std::uint32_t> _ramp;   // _under blended in kRampSteps steps a level
};

// A plane over a square, in the square's own units (u, w) from its top left corner.
struct Plane {
  double at = 0, du = 0, dw = 0;
  double operator()(double u, double w) const { return at + u * du + w * dw; }
};

// The plane through corner k of a square and its two neighbours: where it reaches a level, the
// tracing's chord cuts that corner off. Corners in tracing order: top left, top right, bottom
// right, bottom left, at (u, w) = (0, 0), (1, 0), (1, 1), (0, 1).
Plane cornerPlane(const double* v, int k) {
  const double uc = (k == 1 || k == 2) ? 1 : 0, wc = k >= 2 ? 1 : 0;
  const double du = (uc > 0 ? -1 : 1) * (v[k ^ 1] - v[k]);
  const double dw = (wc > 0 ? -1 : 1) * (v[3 - k] - v[k]);
  return {v[k] - uc * du - wc * dw, du, dw};
}

// One grid square, ready to tell at any point the highest level whose traced region holds it. The
// tracing's regions are nested, each bounded in a square by straight chords between the crossings
// on its edges: near the highest corner by a chord on its plane, near the lowest by one on the
// lowest corner's plane, and in between by a chord across the square (or, at a saddle, by either).
struct Square {
  double low = 0, second = 0, third = 0, high = 0;  // the corner values, ascending
  Plane top, bottom;                                // the highest and the lowest corner's planes
  bool saddle = false;                              // the two highest corners lie opposite
  // Saddle: the planes of the two low corners and of the second high corner; below joinedBelow
  // the two high corners share one region.
  Plane low1, low2, otherHigh;
  double joinedBelow = 0;
  // Else, the edge of the two highest corners (top, right, bottom, left), with the chord's depth
  // (v[c] - L) / (v[c] - v[o]) on the two edges off it written as k - L * i.
  int side = 0;
  double k1 = 0, k2 = 0, i1 = 0, i2 = 0;
  bool flat = false;  // no room between the second and third values

  void prepare(double tl, double tr, double br, double bl) {
    const double v[4] = {tl, tr, br, bl};
    int order[4] = {0, 1, 2, 3};
    std::sort(order, order + 4, [&](int a, int b) { return v[a] < v[b]; });
    low = v[order[0]], second = v[order[1]], third = v[order[2]], high = v[order[3]];
    top = cornerPlane(v, order[3]);
    bottom = cornerPlane(v, order[0]);
    const int a = std::min(order[2], order[3]), b = std::max(order[2], order[3]);
    saddle = b - a == 2;
    if (saddle) {
      low1 = cornerPlane(v, (a + 1) % 4);
      low2 = cornerPlane(v, (a + 3) % 4);
      otherHigh = cornerPlane(v, order[2]);
      const double spread = v[a] + v[b] - v[(a + 1) % 4] - v[(a + 3) % 4];
      joinedBelow = spread > 0 ? (v[a] * v[b] - v[(a + 1) % 4] * v[(a + 3) % 4]) / spread : third;
      return;
    }
    // c1 at the start of the high edge, c2 at its end, o1 and o2 across from them.
    int c1, c2, o1, o2;
    if (a == 0 && b == 1) side = 0, c1 = 0, c2 = 1, o1 = 3, o2 = 2;
    else if (a == 1 && b == 2) side = 1, c1 = 1, c2 = 2, o1 = 0, o2 = 3;
    else if (a == 2 && b == 3) side = 2, c1 = 3, c2 = 2, o1 = 0, o2 = 1;
    else side = 3, c1 = 0, c2 = 3, o1 = 1, o2 = 2;
    const double d1 = v[c1] - v[o1], d2 = v[c2] - v[o2];
    flat = !(d1 > 0 && d2 > 0);
    if (flat) return;
    i1 = 1 / d1, i2 = 1 / d2, k1 = v[c1] * i1, k2 = v[c2] * i2;
  }

  // The level at (u, w), and its slopes along u and w.
  double level(double u, double w, double& du, double& dw) const {
    const double t = top(u, w);
    if (t > third) {
      du = top.du, dw = top.dw;
      return t;
    }
    const double l = bottom(u, w);
    if (l <= second) {
      du = bottom.du, dw = bottom.dw;
      return l;
    }
    if (saddle) {
      const double p1 = low1(u, w), p2 = low2(u, w);
      if (std::min(p1, p2) < joinedBelow) {
        const Plane& p = p1 < p2 ? low1 : low2;
        du = p.du, dw = p.dw;
        return std::max(std::min(p1, p2), second);
      }
      const double o = otherHigh(u, w);
      const Plane& p = o > t ? otherHigh : top;
      const double split = std::max(o, t);
      if (split <= joinedBelow) {
        du = dw = 0;
        return joinedBelow;
      }
      du = p.du, dw = p.dw;
      return std::min(split, third);
    }
    if (flat) {
      du = dw = 0;
      return third;
    }
    // (s, q): along the high edge and away from it. The chord of level L runs at depth
    // (1 - s) (k1 - L i1) + s (k2 - L i2), so the point's level solves a linear equation.
    const double s = (side == 0 || side == 2) ? u : w;
    const double q = side == 0 ? w : side == 1 ? 1 - u : side == 2 ? 1 - w : u;
    const double n = k1 + s * (k2 - k1), dn = i1 + s * (i2 - i1);
    const double inverse = 1 / dn;
    const double g = (n - q) * inverse;
    const double gs = ((k2 - k1) - g * (i2 - i1)) * inverse, gq = -inverse;
    switch (side) {
      case 0: du = gs, dw = gq; break;
      case 1: du = -gq, dw = gs; break;
      case 2: du = gs, dw = -gq; break;
      default: du = gq, dw = gs; break;
    }
    return std::clamp(g, second, third);
  }
};

}  // namespace

void paintIsobarBands(QImage& image, QPoint at, const PressureIsobarField& field, const IsobarBands& bands,
                      const IsobarPixelMapping& mapping) {
  const int columns = field.columns(), rows = field.rows();
  if (bands.colours.empty() || columns < 2 || rows < 2 || image.isNull()) return;
  if (image.format() != QImage::Format_ARGB32_Premultiplied) return;
  if (!(mapping.columnsPerPixel > 0 && mapping.rowsPerPixel > 0)) return;
  const Bands levels(bands);
  const auto& nodes = field.nodeValues();
  const double columnStep = mapping.columnsPerPixel, rowStep = mapping.rowsPerPixel;
  const int width = image.width(), height = image.height();
  // The first pixel of each square along a row, and the end of the last. A pixel whose centre lies
  // just beyond the grid can still reach into it: it takes the slope of the outermost square.
  std::vector<int> starts(static_cast<std::size_t>(columns));
  const auto firstPixelFrom = [&](double column) {
    return std::clamp(static_cast<int>(std::ceil((column - mapping.column0) / columnStep - at.x() - 0.5)), 0, width);
  };
  starts[0] = firstPixelFrom(-std::min(columnStep, 1.0));
  for (int c = 1; c + 1 < columns; ++c) starts[static_cast<std::size_t>(c)] = firstPixelFrom(c);
  starts[static_cast<std::size_t>(columns) - 1] = firstPixelFrom(columns - 1 + columnStep);
  // The squares of the current row of squares, prepared once for all the pixel rows through it.
  enum class Kind : std::uint8_t { empty, solid, mixed };
  std::vector<Square> squares(static_cast<std::size_t>(columns - 1));
  std::vector<Kind> kinds(squares.size());
  std::vector<std::uint32_t> solids(squares.size());
  const double reach = columnStep + rowStep;  // slope room: a level within a pixel of a square
  int preparedRow = -1;
  for (int y = 0; y < height; ++y) {
    const double gy = mapping.row0 + (at.y() + y + 0.5) * rowStep;
    if (!(gy > -std::min(rowStep, 1.0) && gy < rows - 1 + rowStep)) continue;
    const int r = std::clamp(static_cast<int>(gy + 1) - 1, 0, rows - 2);  // gy > -1
    const double w = gy - r;
    if (r != preparedRow) {
      preparedRow = r;
      const double* top = nodes.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(columns);
      const double* bottom = top + columns;
      for (std::size_t c = 0; c < squares.size(); ++c) {
        const double a = top[c], b = top[c + 1], d = bottom[c + 1], e = bottom[c];
        const double lowest = std::min(std::min(a, b), std::min(d, e)), highest = std::max(std::max(a, b), std::max(d, e));
        // Most squares lie below the first level or inside one band.
        const double margin = (highest - lowest) * reach;
        const int low = levels.reached(lowest - margin), high = levels.reached(highest + margin);
        kinds[c] = low != high ? Kind::mixed : low == 0 ? Kind::empty : Kind::solid;
        solids[c] = levels.solid(low);
        if (kinds[c] == Kind::mixed) squares[c].prepare(a, b, d, e);
      }
    }
    auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
    for (std::size_t c = 0; c < squares.size(); ++c) {
      const int begin = starts[c], end = starts[c + 1];
      if (begin >= end || kinds[c] == Kind::empty) continue;
      if (kinds[c] == Kind::solid) {
        std::fill(line + begin, line + end, solids[c]);
        continue;
      }
      const Square& square = squares[c];
      double u = mapping.column0 + (at.x() + begin + 0.5) * columnStep - static_cast<double>(c);
      for (int x = begin; x < end; ++x, u += columnStep) {
        double du, dw;
        const double f0 = square.level(u, w, du, dw);
        double a = std::abs(du) * columnStep, b = std::abs(dw) * rowStep;
        if (a < b) std::swap(a, b);
        line[x] = levels.pixel(f0, a, b);
      }
    }
  }
}

}  // namespace quantorium
