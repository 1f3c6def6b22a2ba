#include "pressure_views/pressure_3d_painters.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QFont>
#include <QFontMetricsF>

namespace quantorium {

namespace {

// One polygon's corners; a BSP piece has at most kMaxPolygonVertices.
using PolygonPoints = std::array<QPointF, PressureFootprintBsp::kMaxPolygonVertices>;

// Switches the painter between fills (no pen, no anti-aliasing) and outlines (the edge pen,
// anti-aliased) only when the kind of drawing changes.
class FaceDrawing {
 public:
  FaceDrawing(QPainter& painter, const PressureCanvasCache& cache, std::uint32_t edgeColor)
      : _painter(painter), _cache(cache), _edgePen(cache.edgePen(edgeColor)) {}

  void fill(const QPointF* points, int count, std::uint32_t argb) {
    if (_mode != Mode::fill) {
      _painter.setRenderHint(QPainter::Antialiasing, false);
      _painter.setPen(Qt::NoPen);
      _mode = Mode::fill;
    }
    if (!_hasBrush || _brushColor != argb) {
      _painter.setBrush(_cache.brush(argb));
      _brushColor = argb;
      _hasBrush = true;
    }
    _painter.drawPolygon(points, count);
  }

  void lines(const QLineF* lines, int count) {
    if (count == 0) return;
    if (_mode != Mode::stroke) {
      _painter.setRenderHint(QPainter::Antialiasing, true);
      _painter.setPen(_edgePen);
      _mode = Mode::stroke;
    }
    _painter.drawLines(lines, count);
  }

 private:
  enum class Mode { none, fill, stroke };
  QPainter& _painter;
  const PressureCanvasCache& _cache;
  const QPen& _edgePen;
  Mode _mode = Mode::none;
  std::uint32_t _brushColor = 0;
  bool _hasBrush = false;
};

bool sameReference(const PressureReferencePoints& a, const PressureReferencePoints& b) { return a.get() == b.get(); }

// Faces smaller than this many pixels across on the screen are drawn without their outline (as the
// 2D map leaves out the outlines of its narrow cells): on a dense mat the outlines would darken or
// wash out the palette's colour.
constexpr double kMinOutlinedFacePx = 8;

double capArea(const QPointF* points, int n) {
  double twice = 0;
  for (int i = 0; i < n; ++i) {
    const QPointF& a = points[(i + n - 1) % n];
    const QPointF& b = points[i];
    twice += a.x() * b.y() - b.x() * a.y();
  }
  return std::isfinite(twice) ? std::abs(twice) / 2 : 0;
}

// Clips to the canvas, unless the canvas covers the whole device with nothing in between (a widget
// painting itself): that clip would change nothing. Measured on the 64 x 64 mat: the surface's
// many small fills allocate twice each under a clip and none without; the columns' tall faces are
// filled far faster under one, so the columns always clip.
void clipToCanvas(QPainter& painter, QSize size) {
  const QPaintDevice* device = painter.device();
  const bool wholeDevice = device != nullptr && !painter.hasClipping() && painter.transform().isIdentity() &&
                           device->width() <= size.width() && device->height() <= size.height();
  if (!wholeDevice) painter.setClipRect(QRect(0, 0, size.width(), size.height()));
}

}  // namespace

std::uint32_t pressureFaceColor(std::uint32_t argb, double shade) {
  std::uint32_t result = 0xFF000000u;
  for (int shift : {16, 8, 0}) {
    const double channel = std::round(static_cast<double>((argb >> shift) & 0xFFu) * shade);
    const double clamped = std::isnan(channel) ? 0 : std::clamp(channel, 0.0, 255.0);
    result |= static_cast<std::uint32_t>(clamped) << shift;
  }
  return result;
}

void PressureColumnsPainter::paint(QPainter& painter, QSize size) const {
  if (size.width() <= 0 || size.height() <= 0 || _cache == nullptr || _columns == nullptr) return;
  auto& cache = *_cache;
  cache.updateView(_reference, size, _view.elevation, _view.pivotY, _view.screenY, _view.azimuth, _view.zoom);
  const auto& x = cache.x();
  const auto& ground = cache.groundY();
  const auto& projection = cache.projection();
  const double s = std::sin(_view.elevation);
  const bool fromBelow = s < 0 || std::isnan(s);
  const auto corner = cache.corner();
  const auto& columns = _columns->columns();
  const auto& bsp = cache.bsp();

  painter.save();
  painter.setClipRect(QRect(0, 0, size.width(), size.height()));
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.fillRect(QRectF(0, 0, size.width(), size.height()), QColor::fromRgba(kPressureSceneBackground));
  FaceDrawing drawing(painter, cache, _edgeColor);
  PolygonPoints points;
  // Four per side face and one per cap edge.
  std::array<QLineF, 5 * PressureFootprintBsp::kMaxPolygonVertices> lines;

  for (const int p : cache.drawOrder()) {
    const auto indices = cache.vertexIndices(p);
    const int n = static_cast<int>(indices.size());
    if (n < 3 || n > PressureFootprintBsp::kMaxPolygonVertices) continue;
    bool finite = true;
    for (const int v : indices) finite = finite && std::isfinite(x[static_cast<std::size_t>(v)]) && std::isfinite(ground[static_cast<std::size_t>(v)]);
    if (!finite) continue;
    const auto& column = columns[static_cast<std::size_t>(bsp.polygon(p).owner)];
    const double h = column.height;
    const double lift = projection.scale * projection.uz * h;
    const auto shade = cache.shade(p);

    // All fills of the column first, then all its outlines: its visible faces do not overlap,
    // so this draws what face-by-face drawing does with two painter switches instead of many.
    int count = 0;
    if (h > 0 && std::isfinite(lift)) {
      for (int i = 0; i < n; ++i) {
        if (!(shade[static_cast<std::size_t>(i)] >= 0)) continue;
        const auto a = static_cast<std::size_t>(indices[static_cast<std::size_t>((i + n - 1) % n)]);
        const auto b = static_cast<std::size_t>(indices[static_cast<std::size_t>(i)]);
        const QPointF quad[4] = {{x[a], ground[a]}, {x[b], ground[b]}, {x[b], ground[b] - lift}, {x[a], ground[a] - lift}};
        drawing.fill(quad, 4, pressureFaceColor(column.color, shade[static_cast<std::size_t>(i)]));
        lines[static_cast<std::size_t>(count++)] = QLineF(quad[0], quad[1]);
        lines[static_cast<std::size_t>(count++)] = QLineF(quad[3], quad[2]);
        if (corner[a]) lines[static_cast<std::size_t>(count++)] = QLineF(quad[0], quad[3]);
        if (corner[b]) lines[static_cast<std::size_t>(count++)] = QLineF(quad[1], quad[2]);
      }
    }

    // Seen from below, the cap is the bottom face at ground level.
    const double capLift = fromBelow || !std::isfinite(lift) ? 0 : lift;
    for (int i = 0; i < n; ++i) {
      const auto v = static_cast<std::size_t>(indices[static_cast<std::size_t>(i)]);
      points[static_cast<std::size_t>(i)] = QPointF(x[v], ground[v] - capLift);
    }
    drawing.fill(points.data(), n, column.color);
    // On a dense mat the outlines of small columns would cover their colour.
    if (capArea(points.data(), n) < kMinOutlinedFacePx * kMinOutlinedFacePx) continue;
    const auto boundary = bsp.polygonBoundary(p);
    for (int i = 0; i < n; ++i) {
      if (boundary[static_cast<std::size_t>(i)]) {
        lines[static_cast<std::size_t>(count++)] = QLineF(points[static_cast<std::size_t>((i + n - 1) % n)], points[static_cast<std::size_t>(i)]);
      }
    }
    drawing.lines(lines.data(), count);
  }
  painter.restore();
}

bool PressureColumnsPainter::shouldRepaint(const PressureColumnsPainter& old) const {
  return _revision != old._revision || _cache != old._cache || !sameReference(_reference, old._reference) ||
         !_view.sameAs(old._view) || _edgeColor != old._edgeColor;
}

void PressureSurfacePainter::paint(QPainter& painter, QSize size) const {
  if (size.width() <= 0 || size.height() <= 0 || _cache == nullptr || _surface == nullptr) return;
  auto& cache = *_cache;
  cache.updateView(_reference, size, _view.elevation, _view.pivotY, _view.screenY, _view.azimuth, _view.zoom);
  cache.updateHeights(_surface->mesh().positions());
  const auto& x = cache.x();
  const auto& y = cache.y();
  const auto& patches = _surface->patches();
  const auto& bsp = cache.bsp();

  painter.save();
  clipToCanvas(painter, size);
  FaceDrawing drawing(painter, cache, _edgeColor);
  PolygonPoints points;
  std::array<QLineF, PressureFootprintBsp::kMaxPolygonVertices> lines;

  for (const int p : cache.drawOrder()) {
    const auto indices = cache.vertexIndices(p);
    const int n = static_cast<int>(indices.size());
    if (n < 3 || n > PressureFootprintBsp::kMaxPolygonVertices) continue;
    double twiceArea = 0;
    for (int i = 0; i < n; ++i) {
      const auto a = static_cast<std::size_t>(indices[static_cast<std::size_t>((i + n - 1) % n)]);
      const auto b = static_cast<std::size_t>(indices[static_cast<std::size_t>(i)]);
      twiceArea += x[a] * y[b] - x[b] * y[a];
      points[static_cast<std::size_t>(i)] = QPointF(x[b], y[b]);
    }
    // Edge-on to the viewer; a NaN (no usable coordinates) is skipped too.
    if (!(std::abs(twiceArea) >= 1e-8)) continue;
    drawing.fill(points.data(), n, patches[static_cast<std::size_t>(bsp.polygon(p).owner)].color);
    // On a dense mat the outlines of small patches would cover their colour.
    if (std::abs(twiceArea) / 2 < kMinOutlinedFacePx * kMinOutlinedFacePx) continue;
    const auto boundary = bsp.polygonBoundary(p);
    int count = 0;
    for (int i = 0; i < n; ++i) {
      if (boundary[static_cast<std::size_t>(i)]) {
        lines[static_cast<std::size_t>(count++)] = QLineF(points[static_cast<std::size_t>((i + n - 1) % n)], points[static_cast<std::size_t>(i)]);
      }
    }
    drawing.lines(lines.data(), count);
  }
  painter.restore();
}

bool PressureSurfacePainter::shouldRepaint(const PressureSurfacePainter& old) const {
  return _revision != old._revision || _cache != old._cache || !sameReference(_reference, old._reference) ||
         !_view.sameAs(old._view) || _edgeColor != old._edgeColor;
}

QPointF AxisPainter::tip(QSize size, double x, double y, double z) const {
  // Screen-right and screen-up components, as in the scene's projection.
  const double right = x * std::cos(_azimuth) - y * std::sin(_azimuth);
  const double up = -x * std::sin(_azimuth) * std::sin(_elevation) - y * std::cos(_azimuth) * std::sin(_elevation) +
                    z * std::cos(_elevation);
  return {size.width() / 2.0 + right * kAxisLength, size.height() / 2.0 - up * kAxisLength};
}

void AxisPainter::paint(QPainter& painter, QSize size) const {
  if (size.width() <= 0 || size.height() <= 0) return;
  const QPointF origin = tip(size, 0, 0, 0);
  const std::array<QPointF, 3> tips{tip(size, 1, 0, 0), tip(size, 0, 1, 0), tip(size, 0, 0, 1)};
  const std::array<QColor, 3> colors{QColor::fromRgba(kAxisXColor), QColor::fromRgba(kAxisYColor),
                                     QColor::fromRgba(kAxisZColor)};
  const std::array<const char*, 3> labels{"X", "Y", "Z"};

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  for (std::size_t i = 0; i < 3; ++i) {
    painter.setPen(QPen(colors[i], 2));
    painter.drawLine(origin, tips[i]);
  }
  painter.setPen(Qt::NoPen);
  for (std::size_t i = 0; i < 3; ++i) {
    painter.setBrush(colors[i]);
    painter.drawEllipse(tips[i], 3, 3);
  }
  painter.setBrush(Qt::white);
  painter.drawEllipse(origin, 2, 2);

  QFont font = painter.font();
  font.setPixelSize(11);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.setLayoutDirection(Qt::LeftToRight);
  const QFontMetricsF metrics(font);
  for (std::size_t i = 0; i < 3; ++i) {
    const QPointF along = tips[i] - origin;
    const double length = std::hypot(along.x(), along.y());
    const QPointF centre = length > 0 ? tips[i] + along / length * 8.0 : tips[i];
    const QRectF box = metrics.boundingRect(QString::fromLatin1(labels[i]));
    painter.drawText(QRectF(centre.x() - box.width() / 2, centre.y() - metrics.height() / 2, box.width(), metrics.height()),
                     Qt::AlignCenter, QString::fromLatin1(labels[i]));
  }

  for (std::size_t i = 0; i < 3; ++i) {
    const QPointF along = tips[i] - origin;
    const double length = std::hypot(along.x(), along.y());
    if (length < 6) continue;
    const QPointF u = along / length;
    const QPointF across(-u.y(), u.x());
    painter.setPen(QPen(colors[i], 1.2));
    painter.drawLine(tips[i], tips[i] - u * 8.0 + across * 4.0);
    painter.drawLine(tips[i], tips[i] - u * 8.0 - across * 4.0);
  }
  painter.restore();
}

}  // namespace quantorium
