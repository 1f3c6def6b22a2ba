/*
 * Draws the adjustment curves of a table as measured A/D value over applied pressure, and turns
 * clicks into a cell and pressure selection. Plot rectangle and visible ranges feed pixelOf, and
 * valueAt is its inverse, so painting, labels, picking and zooming share one mapping. The visible
 * range is the zoomed one if present, otherwise the range of the whole table. Selection is not
 * stored here: a click reports it through the config's callback, and the highlight follows the
 * config given by setConfig. Panning and zooming change only the two zoom ranges and ask for a
 * repaint.
 */
#include "chart_views/adjustment_table_chart.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/formatting.h"
#include "chart_views/chart_column_chart.h"
#include "pressure_views/chart_axis_scale.h"
#include "texts/visualization_formatting.h"

namespace quantorium {

namespace {

constexpr double kMargin = 10;
constexpr double kPickRadiusSquared = 100;  // 10 px
// Written as 0xAARRGGBB, the order QColor::fromRgba reads. The modulo in paintEvent must match the
// number of entries.
constexpr std::uint32_t kDefaultCurveColors[] = {0xFF1976D2, 0xFF388E3C, 0xFFFB8C00, 0xFF7B1FA2, 0xFF00897B,
                                                  0xFFD32F2F, 0xFF303F9F, 0xFFFBC02D, 0xFF455A64, 0xFFC2185B};

// Smallest and largest value that read yields over the levels of all cells. The result has hi
// above lo, because pixelOf divides by the difference.
template <class Read>
std::pair<double, double> rangeOf(const AdjustmentTable& table, Read read) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const auto& cell : table.adjustmentCells()) {
    for (const auto& level : cell.levels()) {
      lo = std::min(lo, read(level));
      hi = std::max(hi, read(level));
    }
  }
  // Without any level lo is still +infinity and hi −infinity, so the test fails and the unit range
  // stands in.
  if (!(lo <= hi)) return {0, 1};
  // A single distinct value, say 5, becomes 5 to 6 to keep the span above zero.
  if (lo == hi) hi = lo + 1;
  return {lo, hi};
}

// The cells in ascending id order.
std::vector<const AdjustmentCell*> cellsById(const AdjustmentTable& table) {
  std::vector<const AdjustmentCell*> cells;
  for (const auto& cell : table.adjustmentCells()) cells.push_back(&cell);
  // Stable, so cells sharing an id keep their table order and the drawing order does not change
  // between repaints.
  std::stable_sort(cells.begin(), cells.end(), [](auto* a, auto* b) { return a->cellId() < b->cellId(); });
  return cells;
}

// Null when nothing is selected or the id is not in the table. The pointer refers into the table
// and must not outlive it.
const AdjustmentCell* cellWithId(const AdjustmentTable& table, std::optional<int> id) {
  if (!id) return nullptr;
  for (const auto& cell : table.adjustmentCells()) {
    if (cell.cellId() == *id) return &cell;
  }
  return nullptr;
}

}  // namespace

// A/D value of the cell's curve at pressure p, interpolated linearly between neighbouring levels
// and rounded. Levels must be in ascending pressure order, since the first and last are taken as
// the ends. Outside them the end value holds instead of being extrapolated; a cell without levels
// gives 0.
int adAtPressure(const AdjustmentCell& cell, double p) {
  const auto& levels = cell.levels();
  if (levels.empty()) return 0;
  if (p <= levels.front().appliedkPa) return levels.front().measuredAdc;
  if (p >= levels.back().appliedkPa) return levels.back().measuredAdc;
  for (std::size_t j = 0; j + 1 < levels.size(); ++j) {
    const auto& a = levels[j];
    const auto& b = levels[j + 1];
    // The first level at or above p ends the segment, so of several levels at exactly p the first
    // one counts.
    if (p > b.appliedkPa) continue;
    if (a.appliedkPa == b.appliedkPa) return b.measuredAdc;
    // With levels 0 kPa at 100 and 10 kPa at 200, p = 2.5 gives t = 0.25 and the result 125.
    const double t = (p - a.appliedkPa) / (b.appliedkPa - a.appliedkPa);
    return static_cast<int>(std::round(a.measuredAdc + t * (b.measuredAdc - a.measuredAdc)));
  }
  return levels.back().measuredAdc;
}

std::pair<double, double> pressureRange(const AdjustmentTable& table) {
  return rangeOf(table, [](const TesmarAdjustmentLevel& l) { return l.appliedkPa; });
}

std::pair<double, double> adRange(const AdjustmentTable& table) {
  return rangeOf(table, [](const TesmarAdjustmentLevel& l) { return static_cast<double>(l.measuredAdc); });
}

// Squared distance from the origin to the segment a–b, and the position t of the nearest point, 0
// at a and 1 at b. Callers shift the points so that the click is the origin. For a = (−3, 4) and b
// = (3, 4), t is 18 / 36 = 0.5, the nearest point (0, 4) and the result 16.
std::pair<double, double> projectOntoSegment(QPointF a, QPointF b) {
  const QPointF d = b - a;
  const double length = d.x() * d.x() + d.y() * d.y();
  // Both ends coincide: the distance is that to a, and the division below would be by zero.
  if (length == 0) return {a.x() * a.x() + a.y() * a.y(), 0};
  // Clamping keeps the nearest point on the segment; without it, clicks beyond an end would hit
  // the endless line.
  const double t = std::clamp((-a.x() * d.x() - a.y() * d.y()) / length, 0.0, 1.0);
  const QPointF nearest = a + t * d;
  return {nearest.x() * nearest.x() + nearest.y() * nearest.y(), t};
}

// Colour of the first palette level of the cell's group, where cellId is matched against the
// scanning order number. Empty when the cell, its palette or the palette's levels are missing;
// paintEvent then takes a default colour.
std::optional<std::uint32_t> adjustmentCurveColor(int cellId, const TesmarConfiguration& configuration) {
  for (const auto& cell : configuration.sensorGeometry().allCells()) {
    if (cell.scanningOrderNumber() != cellId) continue;
    const auto it = configuration.cellGroupToColorPalette().find(cell.groupId());
    if (it == configuration.cellGroupToColorPalette().end() || it->second.levels().empty()) return std::nullopt;
    return it->second.levels().front().color;
  }
  return std::nullopt;
}

AdjustmentTableChart::AdjustmentTableChart(Config config, QWidget* parent) : QWidget(parent), _config(std::move(config)) {
  setMinimumSize(200, 150);
  // Qt no longer clears the background, so paintEvent has to fill the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// Zoom ranges survive a new config, so a selection change coming back from the owner does not
// reset the view.
void AdjustmentTableChart::setConfig(Config config) {
  _config = std::move(config);
  update();
}

QRectF AdjustmentTableChart::plotRect() const {
  const QFontMetricsF m(font());
  // Room from left to right for the margin, the rotated title, a gap, five digits of A/D label and
  // the tick.
  const double left = kMargin + m.height() + 4 + m.horizontalAdvance("00000") + 8;
  const double bottom = height() - kMargin - 2 * m.height() - 8;
  // The last pressure label is centred on the right edge: room for its half.
  const double right = width() - kMargin - m.horizontalAdvance("000.0") / 2;
  // At least one pixel each way, however small the widget, so that valueAt never divides by zero.
  return QRectF(QPointF(left, kMargin), QPointF(std::max(left + 1, right), std::max(kMargin + 1, bottom)));
}

std::pair<double, double> AdjustmentTableChart::visiblePressureRange() const {
  return _zoomX.value_or(pressureRange(_config.adjustmentTable));
}

std::pair<double, double> AdjustmentTableChart::visibleAdRange() const { return _zoomY.value_or(adRange(_config.adjustmentTable)); }

// The y term is subtracted from the bottom because widget pixels grow downwards while A/D values
// grow upwards. Values outside the visible range land outside the plot; the clip in paintEvent
// hides them.
QPointF AdjustmentTableChart::pixelOf(double p, double ad) const {
  const QRectF plot = plotRect();
  const auto [x0, x1] = visiblePressureRange();
  const auto [y0, y1] = visibleAdRange();
  return {plot.left() + (p - x0) / (x1 - x0) * plot.width(), plot.bottom() - (ad - y0) / (y1 - y0) * plot.height()};
}

// Pixels outside the plot are extrapolated, which lets a drag continue beyond its edge.
std::optional<QPointF> AdjustmentTableChart::valueAt(QPointF pixel) const {
  const QRectF plot = plotRect();
  if (plot.width() <= 0 || plot.height() <= 0) return std::nullopt;
  const auto [x0, x1] = visiblePressureRange();
  const auto [y0, y1] = visibleAdRange();
  return QPointF(x0 + (pixel.x() - plot.left()) / plot.width() * (x1 - x0),
                 y0 + (plot.bottom() - pixel.y()) / plot.height() * (y1 - y0));
}

// Reports the level nearest to the pixel, or else the nearest point on a curve, if within the pick
// radius. Distances are measured in pixels, as kPa and A/D counts have no common scale.
void AdjustmentTableChart::selectAt(QPointF pixel) {
  const auto& table = _config.adjustmentTable;
  if (table.adjustmentCells().empty()) return;
  const auto v0 = valueAt(pixel);
  const auto vx = valueAt(pixel + QPointF(1, 0));
  const auto vy = valueAt(pixel + QPointF(0, 1));
  if (!v0 || !vx || !vy) return;
  // The value change across one pixel on each axis. Dividing by it turns value differences into
  // pixels.
  const double sx = std::abs(vx->x() - v0->x()), sy = std::abs(vy->y() - v0->y());
  if (sx == 0 || sy == 0) return;
  const auto offset = [&](const TesmarAdjustmentLevel& l) {
    return QPointF((l.appliedkPa - v0->x()) / sx, (l.measuredAdc - v0->y()) / sy);
  };
  double bestLevel = std::numeric_limits<double>::infinity(), bestSegment = bestLevel;
  std::pair<int, double> levelPick{}, segmentPick{};
  for (const auto& cell : table.adjustmentCells()) {
    const auto& levels = cell.levels();
    for (std::size_t j = 0; j < levels.size(); ++j) {
      const QPointF a = offset(levels[j]);
      const double d = a.x() * a.x() + a.y() * a.y();
      // Strictly less, so on a tie the cell earlier in the table keeps the pick.
      if (d < bestLevel) {
        bestLevel = d;
        levelPick = {cell.cellId(), levels[j].appliedkPa};
      }
      if (j + 1 < levels.size()) {
        const auto [ds, t] = projectOntoSegment(a, offset(levels[j + 1]));
        if (ds < bestSegment) {
          bestSegment = ds;
          segmentPick = {cell.cellId(), levels[j].appliedkPa + (levels[j + 1].appliedkPa - levels[j].appliedkPa) * t};
        }
      }
    }
  }
  if (!_config.onSelectionChanged) return;
  if (bestLevel <= kPickRadiusSquared) {
    _config.onSelectionChanged(levelPick.first, levelPick.second);
  } else if (bestSegment <= kPickRadiusSquared) {
    _config.onSelectionChanged(segmentPick.first, segmentPick.second);
  }
}

// Takes the first level within the radius, by ascending cell id, not the nearest. An empty string
// means no level was hit.
QString AdjustmentTableChart::tooltipAt(QPointF pixel) const {
  for (const auto* cell : cellsById(_config.adjustmentTable)) {
    for (const auto& level : cell->levels()) {
      const QPointF d = pixelOf(level.appliedkPa, level.measuredAdc) - pixel;
      if (d.x() * d.x() + d.y() * d.y() > kPickRadiusSquared) continue;
      const std::string header = viz::vizLocalization().configurationCell(
          _config.selectedCell ? std::to_string(*_config.selectedCell + 1) : std::string("-"));
      return QString::fromStdString(header + "\n" + formatDouble(level.appliedkPa) + " kPa\nAD " +
                                    std::to_string(level.measuredAdc));
    }
  }
  return {};
}

std::vector<AdjustmentTableChart::AxisLabel> AdjustmentTableChart::axisLabels() const {
  std::vector<AxisLabel> labels;
  const QRectF plot = plotRect();
  const QFontMetricsF m(font());
  const auto [x0, x1] = visiblePressureRange();
  const auto [y0, y1] = visibleAdRange();
  const double xi = niceAxisInterval(x0, x1), yi = niceAxisInterval(y0, y1);
  double lastRight = -std::numeric_limits<double>::infinity();
  // Starts at the first multiple of the interval inside the range, for example 5 for a range from
  // 3 with interval 5. The small tolerance keeps the last tick when repeated adding has rounded it
  // slightly past the end; paintEvent uses the same loop so ticks and labels agree.
  for (double v = std::ceil(x0 / xi) * xi; v <= x1 + xi * 1e-6; v += xi) {
    const QString t = QString::fromStdString(formatDouble(v));
    const double w = m.horizontalAdvance(t);
    const double left = pixelOf(v, y0).x() - w / 2;
    // Drops a label that would come within 4 px of the previous one; its tick is still drawn.
    if (left < lastRight + 4) continue;
    lastRight = left + w;
    labels.push_back({t, QRectF(left, plot.bottom() + 4, w, m.height()), true});
  }
  std::vector<double> values, pixels;
  for (double v = std::ceil(y0 / yi) * yi; v <= y1 + yi * 1e-6; v += yi) {
    values.push_back(v);
    pixels.push_back(pixelOf(x0, v).y());
  }
  // Centred on its tick, a label may reach half its height above the plot; at the foot it stays
  // above the pressure labels.
  const auto tops = verticalAxisLabelTops(pixels, m.height(), plot.top() - m.height() / 2, plot.bottom());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // No top means the label got no place and is left out.
    if (!tops[i]) continue;
    const QString t = QString::fromStdString(formatDouble(values[i]));
    const double w = m.horizontalAdvance(t);
    labels.push_back({t, QRectF(plot.left() - 6 - w, *tops[i], w, m.height()), false});
  }
  return labels;
}

void AdjustmentTableChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().base());
  const QRectF plot = plotRect();
  const QFontMetricsF m(font());
  const auto [x0, x1] = visiblePressureRange();
  const auto [y0, y1] = visibleAdRange();
  painter.setPen(palette().text().color());
  painter.drawRect(plot);
  const double xi = niceAxisInterval(x0, x1), yi = niceAxisInterval(y0, y1);
  for (double v = std::ceil(x0 / xi) * xi; v <= x1 + xi * 1e-6; v += xi) {
    const double px = pixelOf(v, y0).x();
    painter.drawLine(QPointF(px, plot.bottom()), QPointF(px, plot.bottom() + 4));
  }
  for (double v = std::ceil(y0 / yi) * yi; v <= y1 + yi * 1e-6; v += yi) {
    const double py = pixelOf(x0, v).y();
    painter.drawLine(QPointF(plot.left() - 4, py), QPointF(plot.left(), py));
  }
  for (const auto& label : axisLabels()) {
    painter.drawText(label.box, (label.pressureAxis ? Qt::AlignHCenter : Qt::AlignRight) | Qt::AlignVCenter, label.text);
  }
  painter.drawText(QRectF(plot.left(), height() - kMargin - m.height(), plot.width(), m.height()), Qt::AlignCenter,
                   "pressure [kPa]");
  painter.save();
  // Moves the origin to the title's baseline before turning, so the text is centred on the plot's
  // height at x = 0.
  painter.translate(kMargin + m.ascent(), plot.center().y());
  painter.rotate(-90);
  painter.drawText(QPointF(-m.horizontalAdvance("A/D") / 2, 0), "A/D");
  painter.restore();

  painter.save();
  // Zoomed curves and guides may reach far outside the plot; the clip keeps them off the labels
  // until restore.
  painter.setClipRect(plot);
  painter.setRenderHint(QPainter::Antialiasing);
  const auto curve = [&](const AdjustmentCell& cell) {
    QPolygonF points;
    for (const auto& l : cell.levels()) points << pixelOf(l.appliedkPa, l.measuredAdc);
    return points;
  };
  std::size_t k = 0;
  for (const auto* cell : cellsById(_config.adjustmentTable)) {
    const auto color = _config.config ? adjustmentCurveColor(cell->cellId(), *_config.config) : std::nullopt;
    // The argument of value_or is evaluated even when a colour exists, so k advances for every
    // cell. A default colour therefore depends on the cell's place in id order, not on how many
    // others lack a palette.
    painter.setPen(QPen(QColor::fromRgba(color.value_or(kDefaultCurveColors[k++ % 10])), 2));
    painter.drawPolyline(curve(*cell));
  }
  const QColor highlight = QColor::fromRgba(_config.selectedCellColor);
  // Drawn after all curves so that the selected one lies on top.
  if (const auto* selected = cellWithId(_config.adjustmentTable, _config.selectedCell)) {
    const double p = _config.selectedPressureKpa;
    const int ad = adAtPressure(*selected, p);
    // The guides span the table's full range, not the zoomed one.
    const auto [px0, px1] = pressureRange(_config.adjustmentTable);
    const auto [ay0, ay1] = adRange(_config.adjustmentTable);
    QColor guide = highlight;
    guide.setAlphaF(0.55f * highlight.alphaF());
    QPen dashed(guide, 1, Qt::CustomDashLine);
    dashed.setDashPattern({4, 4});
    painter.setPen(dashed);
    painter.drawLine(pixelOf(p, ay0), pixelOf(p, ay1));
    painter.drawLine(pixelOf(px0, ad), pixelOf(px1, ad));
    painter.setPen(QPen(highlight, 2));
    const auto points = curve(*selected);
    painter.drawPolyline(points);
    painter.setBrush(highlight);
    for (const auto& pt : points) painter.drawEllipse(pt, 3, 3);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(pixelOf(p, ad), 6, 6);
  }
  painter.restore();
}

void AdjustmentTableChart::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    // Start of a pan; mouseMoveEvent moves this point along.
    _panFrom = event->position();
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  if (const QString tip = tooltipAt(event->position()); !tip.isEmpty()) {
    QToolTip::showText(event->globalPosition().toPoint(), tip, this);
  }
  selectAt(event->position());
}

void AdjustmentTableChart::mouseMoveEvent(QMouseEvent* event) {
  if ((event->buttons() & Qt::RightButton) && _panFrom) {
    const auto from = valueAt(*_panFrom), to = valueAt(event->position());
    if (from && to) {
      // Shifts both ranges so that the grabbed value stays under the pointer. With 0 to 100 kPa
      // visible, grabbed at 40 and now over 50, d is −10 and the range becomes −10 to 90, which
      // puts 40 back at the middle.
      const QPointF d = *from - *to;
      const auto [x0, x1] = visiblePressureRange();
      const auto [y0, y1] = visibleAdRange();
      _zoomX = std::pair{x0 + d.x(), x1 + d.x()};
      _zoomY = std::pair{y0 + d.y(), y1 + d.y()};
      // The next step must start here, because valueAt now works with the shifted ranges.
      _panFrom = event->position();
      update();
    }
    return;
  }
  if (event->buttons() & Qt::LeftButton) selectAt(event->position());
}

void AdjustmentTableChart::wheelEvent(QWheelEvent* event) {
  // Accepted even when nothing zooms, so a surrounding scroll area does not move.
  event->accept();
  const auto at = valueAt(event->position());
  if (!at || event->angleDelta().y() == 0) return;
  // The factors are reciprocal: one step in and one step out at the same place restore the range.
  const double factor = event->angleDelta().y() > 0 ? 0.8 : 1.25;
  const auto [x0, x1] = visiblePressureRange();
  const auto [y0, y1] = visibleAdRange();
  // The value under the pointer stays put. Zooming in at 25 within 0 to 100 gives 5 to 85, where
  // 25 is again a quarter of the way along.
  _zoomX = std::pair{at->x() - (at->x() - x0) * factor, at->x() + (x1 - at->x()) * factor};
  _zoomY = std::pair{at->y() - (at->y() - y0) * factor, at->y() + (y1 - at->y()) * factor};
  update();
}

}  // namespace quantorium
