/*
 * Draws shear vectors as coloured arrows over the sensor's cells, either flat or as a turned and
 * tilted plane. Both painters lay down the cells first and then go through the frame's vectors: a
 * zero magnitude becomes a dot, a larger one an arrow whose length, width and opacity grow with
 * its share of the calibrated full scale and whose hue tells its direction. The flat painter
 * places points through ShearPlanarTransform, the tilted one through Surface3DHelper. Colour, cell
 * width, full scale and the raw value text come from shared helpers, so a change there shows in
 * both views.
 */
#include "pressure_views/shear_painter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "foundation/formatting.h"

namespace quantorium {
namespace {

constexpr QRgb kFlatCellFill = 0xFF2F3437;
constexpr QRgb kFlatCellOutline = 0xFF6F777C;
constexpr double kFlatOutlineWidth = 0.8;
constexpr QRgb kSurfaceCellFill = 0xFF2B3033;
// The top byte is the alpha: 0x8A is 138 of 255, about 54 % white. Such colours must go through
// QColor::fromRgba, as the plain QRgb constructor of QColor drops the alpha.
constexpr QRgb kSurfaceCellOutline = 0x8AFFFFFF;
constexpr double kSurfaceOutlineWidth = 0.9;
constexpr QRgb kZeroDot = 0x61FFFFFF;
constexpr double kZeroDotRadius = 2.2;
constexpr QRgb kRawText = 0xB3FFFFFF;
constexpr int kRawTextPixelSize = 9;
constexpr double kRawTextLineHeight = 1.05;
constexpr double kRawTextMaxWidth = 56;
constexpr double kSurfaceMargin = 8;
// The 2D wings turn back by this much from the arrow's direction.
constexpr double kWingTurn = 0.78 * std::numbers::pi;

// The floor of 1 keeps the painters from dividing by a zero full scale.
double fullScaleOf(const ShearCalibration& calibration) { return std::max(calibration.fullScaleMagnitude(), 1.0); }

QColor withAlpha(QColor color, double opacity) {
  color.setAlpha(static_cast<int>(std::lround(255 * std::clamp(opacity, 0.0, 1.0))));
  return color;
}

// Shaft and head are separate lines meeting at the tip; the round caps close the joint between
// them.
QPen arrowPen(const QColor& color, double width) {
  QPen pen(color, width);
  pen.setCapStyle(Qt::RoundCap);
  return pen;
}

void drawZeroDot(QPainter& painter, QPointF at) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(kZeroDot));
  painter.drawEllipse(at, kZeroDotRadius, kZeroDotRadius);
}

void fillAndStroke(QPainter& painter, const QPainterPath& path, QRgb fill, QRgb outline, double outlineWidth) {
  painter.fillPath(path, QColor::fromRgba(fill));
  painter.strokePath(path, QPen(QColor::fromRgba(outline), outlineWidth));
}

// Maps each corner with the given function, so both views share it. An empty polygon gives an
// empty path, since front() needs an element.
template <typename Point>
QPainterPath closedPath(const std::vector<Point3>& polygon, Point&& point) {
  QPainterPath path;
  if (polygon.empty()) return path;
  path.moveTo(point(polygon.front()));
  for (std::size_t i = 1; i < polygon.size(); ++i) path.lineTo(point(polygon[i]));
  path.closeSubpath();
  return path;
}

// "x <xp>/<xn>", "y <yp>/<yn>", centred at most 56 px wide, its top 8 px below at.
void drawRawValues(QPainter& painter, const ShearVector& v, QPointF at) {
  QString text = shearRawValuesText(v);
  // QTextLayout does not break a line at a newline character, only at the Unicode line separator.
  text.replace('\n', QChar(QChar::LineSeparator));
  QFont font = painter.font();
  font.setPixelSize(kRawTextPixelSize);
  QTextLayout layout(text, font, painter.device());
  QTextOption option(Qt::AlignHCenter);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  // Lines first at the widest allowed, then centred within the widest line they need.
  const auto lay = [&](double width) {
    // Run twice: beginLayout drops the lines of the previous run. Each line advances by 9 * 1.05 =
    // 9.45 px.
    double top = 0;
    double widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      line.setPosition({0, top});
      top += kRawTextPixelSize * kRawTextLineHeight;
      widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return widest;
  };
  // The lines are centred within the width they were laid out in, so the second run needs the
  // measured width for the offset of half that width to put the text's middle on the point.
  const double width = std::min(lay(kRawTextMaxWidth), kRawTextMaxWidth);
  lay(width);
  painter.setPen(QColor::fromRgba(kRawText));
  layout.draw(&painter, {at.x() - width / 2, at.y() + 8});
}

}  // namespace

// Two lines parted by a newline, without decimals: 12, 3, 0 and 7 for xp, xn, yp and yn give "x
// 12/3" over "y 0/7".
QString shearRawValuesText(const ShearVector& v) {
  const auto whole = [](double value) { return QString::fromStdString(formatFixed(value, 0)); };
  return "x " + whole(v.xp) + "/" + whole(v.xn) + "\n" + "y " + whole(v.yp) + "/" + whole(v.yn);
}

QColor shearColorForAngle(double angle) {
  double hue = angle * 180 / std::numbers::pi;
  if (hue < 0) hue += 360;
  constexpr double saturation = 0.78;
  constexpr double value = 1;
  const double chroma = value * saturation;
  // The remainder by 6 folds a full turn back to sector 0, so 360 degrees gets the colour of 0.
  const double sector = std::fmod(hue / 60, 6);
  const double x = chroma * (1 - std::abs(std::fmod(sector, 2) - 1));
  double r = 0, g = 0, b = 0;
  if (sector < 1) r = chroma, g = x;
  else if (sector < 2) r = x, g = chroma;
  else if (sector < 3) g = chroma, b = x;
  else if (sector < 4) g = x, b = chroma;
  else if (sector < 5) r = x, b = chroma;
  else r = chroma, b = x;
  const double m = value - chroma;
  const auto channel = [m](double c) { return static_cast<int>(std::lround((c + m) * 255)); };
  return QColor(channel(r), channel(g), channel(b));
}

// Mean of the cells' longer sides: cells of 10 x 6 and 8 x 12 give 11. No cells, or a mean of
// zero, give 1, so that arrow lengths derived from it do not collapse.
double shearAverageCellWidth(const std::vector<ShearCellMap>& cellMaps) {
  if (cellMaps.empty()) return 1;
  double sum = 0;
  for (const auto& cellMap : cellMaps) {
    const auto& cell = cellMap.displayCell();
    const Point3 low = cell.minPoint();
    const Point3 high = cell.maxPoint();
    sum += std::max(high.x - low.x, high.y - low.y);
  }
  const double mean = sum / static_cast<double>(cellMaps.size());
  return mean > 0 ? mean : 1;
}

// Leaves at least one cell width free on each side, as a full arrow's head lies 1.16 cell widths
// from its cell's centre. The smaller scale serves both axes, keeping the proportions, and the
// offsets centre the map. A 100 x 50 sensor with cells of 5 in 440 x 440 px gets scale 4 and
// offsets 20 and 120.
ShearPlanarTransform::ShearPlanarTransform(const TesmarSensorGeometry& geometry, QSizeF size, double cellWidth)
    : _minPoint(geometry.minPointMm()) {
  const double width = std::abs(geometry.widthOfGeometryMm());
  const double height = std::abs(geometry.heigthOfGeometryMm());
  const double margin = 2 * cellWidth;
  const double sx = width + margin == 0 ? 1 : size.width() / (width + margin);
  const double sy = height + margin == 0 ? 1 : size.height() / (height + margin);
  _scale = std::min(sx, sy);
  _offsetX = (size.width() - width * _scale) / 2;
  _offsetY = (size.height() - height * _scale) / 2;
}

// Neither axis is flipped: the sensor's y grows downwards in the picture, so positive angles turn
// clockwise there.
QPointF ShearPlanarTransform::point(const Point3& p) const {
  return {(p.x - _minPoint.x) * _scale + _offsetX, (p.y - _minPoint.y) * _scale + _offsetY};
}

// The scale comes from the unturned extents and ignores yaw and pitch, so the map does not grow or
// shrink while it is turned. The offsets count from inside the margin, so the caller must first
// translate the painter by kSurfaceMargin.
Surface3DHelper::Surface3DHelper(QSizeF size, const Point3& maxPoint, const Point3& minPoint, double pitch, double yaw) {
  constexpr double fill = 0.82;
  const double extentX = std::abs(maxPoint.x - minPoint.x);
  const double extentY = std::abs(maxPoint.y - minPoint.y);
  const double innerWidth = size.width() - 2 * kSurfaceMargin;
  const double innerHeight = size.height() - 2 * kSurfaceMargin;
  const double sx = extentX == 0 ? 1 : innerWidth / extentX;
  const double sy = extentY == 0 ? 1 : innerHeight / extentY;
  _s = std::min(sx, sy) * fill;
  _cx = (minPoint.x + maxPoint.x) / 2;
  _pivotY = (minPoint.y + maxPoint.y) / 2;
  _tx = innerWidth * 0.5;
  _ty = innerHeight * 0.6;
  _c = std::cos(yaw);
  _sYaw = std::sin(yaw);
  _cPitch = std::cos(pitch);
  _sPitch = std::sin(pitch);
}

// A parallel projection: yaw turns the point about the map's centre, then pitch shortens y and
// lets z lift the point up the picture. The height is the argument z; the point's own z is not
// read.
QPointF Surface3DHelper::project(const Point3& p, double z) const {
  constexpr double depth = 0.18;
  const double dx = p.x - _cx;
  const double dy = p.y - _pivotY;
  const double rx = dx * _c - dy * _sYaw;
  const double ry = dx * _sYaw + dy * _c;
  return {rx * _s + _tx, (ry * _cPitch - z * _sPitch - depth * (ry * _sPitch + z * _cPitch)) * _s + _ty};
}

ShearPainter::ShearPainter(std::shared_ptr<const ShearSensorMap> map, std::shared_ptr<const ShearVectorFrame> frame,
                           ShearCalibration calibration, bool showRawValues)
    : _map(std::move(map)), _frame(std::move(frame)), _calibration(calibration), _showRawValues(showRawValues) {}

// Map and frame are compared by pointer, so new data must arrive in a new object to be noticed.
bool ShearPainter::shouldRepaint(const ShearPainter& old) const {
  return _map != old._map || _frame != old._frame || !(_calibration == old._calibration) ||
         _showRawValues != old._showRawValues;
}

void ShearPainter::paint(QPainter& painter, QSizeF size) const {
  if (!_map || !_frame) return;
  const double cellWidth = shearAverageCellWidth(_map->cellMaps());
  const ShearPlanarTransform transform(_map->geometry(), size, cellWidth);
  const double full = fullScaleOf(_calibration);
  const auto point = [&](const Point3& p) { return transform.point(p); };
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // All cells come before the first arrow; otherwise a neighbour's fill would cover an arrow
  // reaching out of its cell.
  for (const auto& v : _frame->vectors) {
    fillAndStroke(painter, closedPath(v.cell.polygonVectors(), point), kFlatCellFill, kFlatCellOutline,
                  kFlatOutlineWidth);
  }
  for (const auto& v : _frame->vectors) {
    const QPointF centre = transform.point(v.cell.center());
    const double t = std::clamp(v.magnitude / full, 0.0, 1.0);
    // In pixels, two cell widths at full scale. With scale 4, cells of 5 and half the full scale
    // it is 20: the tail lies 8.4 behind the centre, the head 11.6 ahead, the stroke is 3.5 wide
    // and the opacity 0.675.
    const double length = transform.scale() * cellWidth * 2 * t;
    if (v.magnitude == 0) {
      drawZeroDot(painter, centre);
    } else if (length > 0) {
      const QPointF u(std::cos(v.angle), std::sin(v.angle));
      const QPointF tail = centre - 0.42 * length * u;
      const QPointF head = centre + 0.58 * length * u;
      const double stroke = 4.2 * t + 1.4;
      painter.setPen(arrowPen(withAlpha(shearColorForAngle(v.angle), 0.65 * t + 0.35), stroke));
      painter.drawLine(tail, head);
      const double wing = std::max(3 * stroke, 5.0);
      painter.drawLine(head, head - wing * QPointF(std::cos(v.angle - kWingTurn), std::sin(v.angle - kWingTurn)));
      painter.drawLine(head, head - wing * QPointF(std::cos(v.angle + kWingTurn), std::sin(v.angle + kWingTurn)));
    }
    if (_showRawValues) drawRawValues(painter, v, centre);
  }
  painter.restore();
}

ShearSurface3DPainter::ShearSurface3DPainter(std::shared_ptr<const ShearSensorMap> map,
                                             std::shared_ptr<const ShearVectorFrame> frame, double yaw, double pitch,
                                             ShearCalibration calibration, bool showRawValues)
    : _map(std::move(map)),
      _frame(std::move(frame)),
      _yaw(yaw),
      _pitch(pitch),
      _calibration(calibration),
      _showRawValues(showRawValues) {}

bool ShearSurface3DPainter::shouldRepaint(const ShearSurface3DPainter& old) const {
  return _map != old._map || _frame != old._frame || !(_yaw == old._yaw) || !(_pitch == old._pitch) ||
         !(_calibration == old._calibration) || _showRawValues != old._showRawValues;
}

void ShearSurface3DPainter::paint(QPainter& painter, QSizeF size) const {
  // The negated comparisons also turn away a NaN size. A frame without vectors leaves the plane
  // undrawn too.
  if (!_map || !_frame || !(size.width() > 0) || !(size.height() > 0) || _frame->vectors.empty()) return;
  const auto& geometry = _map->geometry();
  const Surface3DHelper projection(size, geometry.maxPointMm(), geometry.minPointMm(), _pitch, _yaw);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(kSurfaceMargin, kSurfaceMargin);

  // Back to front by the sensor's own y, whatever the yaw.
  std::vector<const ShearCellMap*> plane;
  // Unlike the flat view, the plane shows the map's cells, including those without a vector in the
  // frame. The pointers refer into the map, which this painter keeps alive.
  plane.reserve(_map->cellMaps().size());
  for (const auto& cellMap : _map->cellMaps()) plane.push_back(&cellMap);
  // The stable sort leaves cells of equal y in map order, so their overlap is the same at every
  // paint.
  std::stable_sort(plane.begin(), plane.end(), [](const ShearCellMap* a, const ShearCellMap* b) {
    return a->displayCell().center().y < b->displayCell().center().y;
  });
  const auto onPlane = [&](const Point3& p) { return projection.project(p, 0); };
  for (const ShearCellMap* cellMap : plane) {
    fillAndStroke(painter, closedPath(cellMap->displayCell().polygonVectors(), onPlane), kSurfaceCellFill,
                  kSurfaceCellOutline, kSurfaceOutlineWidth);
  }

  const double full = fullScaleOf(_calibration);
  const double cellWidth = shearAverageCellWidth(_map->cellMaps());
  // Lifts arrows and dots off the plane by 8 % of a cell width, but at least 1: cells of 10 give
  // 1, cells of 20 give 1.6.
  const double height = std::max(0.08 * cellWidth, 1.0);
  for (const auto& v : _frame->vectors) {
    const Point3& centre = v.cell.center();
    const double d = std::clamp(v.magnitude / full, 0.0, 1.0);
    if (v.magnitude == 0) {
      drawZeroDot(painter, projection.project(centre, height));
      continue;
    }
    // In sensor units, not pixels: the projection scales it, so an arrow shortens with the tilt as
    // the plane does.
    const double length = 2 * cellWidth * d;
    if (!(length > 0)) continue;
    const double ux = std::cos(v.angle);
    const double uy = std::sin(v.angle);
    const QPointF tail =
        projection.project({centre.x - 0.42 * length * ux, centre.y - 0.42 * length * uy, centre.z}, height);
    const QPointF head =
        projection.project({centre.x + 0.58 * length * ux, centre.y + 0.58 * length * uy, centre.z}, height);
    const double stroke = 4.4 * d + 1.6;
    painter.setPen(arrowPen(withAlpha(shearColorForAngle(v.angle), 0.6 * d + 0.4), stroke));
    painter.drawLine(tail, head);
    const QPointF along = head - tail;
    const double distance = std::hypot(along.x(), along.y());
    // An arrow seen end on has both ends at one point and no direction to divide out.
    if (distance == 0) continue;
    const QPointF unit = along / distance;
    // The head is built from the projected ends, so it keeps its shape at any tilt. At half the
    // full scale the stroke is 3.8, the head 12.16 long and 6.32 wide to each side.
    const double headLength = std::max(3.2 * stroke, 5.0);
    const QPointF base = head - headLength * unit;
    const QPointF across = 0.52 * headLength * QPointF(-unit.y(), unit.x());
    painter.drawLine(head, base + across);
    painter.drawLine(head, base - across);
  }

  // A pass of its own also reaches the cells the loop above leaves early, and keeps the text on
  // top of the arrows.
  if (_showRawValues) {
    for (const auto& v : _frame->vectors) drawRawValues(painter, v, projection.project(v.cell.center(), 2));
  }
  painter.restore();
}

}  // namespace quantorium
