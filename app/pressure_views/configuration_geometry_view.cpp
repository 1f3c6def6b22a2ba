/*
 * Turns a sensor configuration into outlines and readings, draws them and maps clicks back to
 * cells. Outlines go by a cell's position in allCells, readings and the selection by its scanning
 * order number, so the two indexes must not be mixed. The view caches both: a new configuration
 * rebuilds both, a resize only the outlines, a pressure change only the readings. Painting and hit
 * testing then work from the caches alone.
 */
#include "pressure_views/configuration_geometry_view.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <QStaticText>

#include "pressure_views/sensor_painter.h"

namespace quantorium {

std::vector<QPainterPath> configurationGeometryPaths(const TesmarSensorGeometry& geometry, QSizeF size) {
  const auto& cells = geometry.allCells();
  std::vector<QPainterPath> paths(cells.size());
  const Point3 min = geometry.minPointMm();
  const double w = geometry.widthOfGeometryMm(), h = geometry.heigthOfGeometryMm();
  constexpr double margin = 10;
  // The tighter side sets the scale for both axes. A 100 x 200 mm geometry in 220 x 120 px has
  // factors 2 and 0.5, so 0.5 is used and the offsets are 85 and 10. Below 20 px the factor would
  // turn negative and mirror the map; the clamp to 0 prevents that.
  const double sx = w > 0 ? (size.width() - 2 * margin) / w : 1;
  const double sy = h > 0 ? (size.height() - 2 * margin) / h : 1;
  const double s = std::max(std::min(sx, sy), 0.0);
  const double ox = (size.width() - s * w) / 2, oy = (size.height() - s * h) / 2;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto& vertices = cells[i].polygonVectors();
    // The path stays empty but keeps its place, so paths[i] still belongs to cells[i].
    if (vertices.empty()) continue;
    const auto at = [&](const Point3& p) { return QPointF(ox + (p.x - min.x) * s, oy + (p.y - min.y) * s); };
    paths[i].moveTo(at(vertices[0]));
    for (std::size_t k = 1; k < vertices.size(); ++k) paths[i].lineTo(at(vertices[k]));
    paths[i].closeSubpath();
  }
  return paths;
}

std::vector<int> adValuesAtPressure(const TesmarConfiguration& configuration, double pressurekPa) {
  const auto& cells = configuration.sensorGeometry().allCells();
  // A number past the cell count gets no slot: cells numbered 0, 1 and 900 give three readings,
  // and the painter labels the last cell without one. No cells give an empty result.
  int top = -1;
  for (const auto& cell : cells) top = std::max(top, cell.scanningOrderNumber());
  // Numbers come from files: no more slots than cells.
  std::vector<int> values(static_cast<std::size_t>(std::min<long>(top + 1, static_cast<long>(cells.size()))), 0);
  for (std::size_t n = 0; n < values.size(); ++n) {
    const AdjustmentCell* cell = configuration.adjustmentTable().getCellById(static_cast<int>(n));
    if (!cell || cell->levels().empty()) continue;
    const auto& levels = cell->levels();
    double reading = levels.back().measuredAdc;
    // The first level at or above the pressure decides, so levels are expected in rising order.
    // With 10 at 0 kPa and 210 at 100 kPa, 25 kPa reads 10 + 25 * 200 / 100 = 60. Below the first
    // level its own reading is used, with no extrapolation. The divisor is above 0, as the level
    // before was skipped for lying below the pressure.
    for (std::size_t i = 0; i < levels.size(); ++i) {
      if (levels[i].appliedkPa < pressurekPa) continue;
      if (i == 0 || levels[i].appliedkPa == pressurekPa) {
        reading = levels[i].measuredAdc;
      } else {
        const auto& a = levels[i - 1];
        const auto& b = levels[i];
        reading = a.measuredAdc + (pressurekPa - a.appliedkPa) * (b.measuredAdc - a.measuredAdc) / (b.appliedkPa - a.appliedkPa);
      }
      break;
    }
    values[n] = static_cast<int>(std::lround(reading));
  }
  return values;
}

QColor configurationLabelColor(QColor fill) {
  // The switch lies near luminance 0.337: 0.5 gives 0.3025 and black, 0.2 gives 0.0625 and white.
  const double l = relativeLuminance(fill.rgba());
  return (l + 0.05) * (l + 0.05) > 0.15 ? QColor(Qt::black) : QColor(Qt::white);
}

void ConfigurationGeometryPainter::paint(QPainter& painter, QSize) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPen outline(QColor::fromRgba(0xFF1B5E20));
  outline.setWidth(0);
  QFont font = painter.font();
  font.setPixelSize(9);
  painter.setFont(font);
  QStaticText text;
  text.setTextFormat(Qt::PlainText);
  QTextOption centred(Qt::AlignHCenter);
  centred.setTextDirection(Qt::LeftToRight);
  text.setTextOption(centred);
  for (std::size_t i = 0; i < paths.size() && i < cells.size(); ++i) {
    const int n = cells[i].scanningOrderNumber();
    const QColor fill = n == selectedCell ? selectedColor : cellColor;
    painter.fillPath(paths[i], fill);
    painter.strokePath(paths[i], outline);
    QString label = "g" + QString::number(n + 1);
    if (n >= 0 && static_cast<std::size_t>(n) < adValues.size()) label += "\n" + QString::number(adValues[static_cast<std::size_t>(n)]);
    const QRectF box = paths[i].boundingRect();
    text.setText(label.replace('\n', "<br>"));
    text.setTextFormat(Qt::RichText);
    text.setTextWidth(box.width());
    // Lays the text out in the 9 px font first, so that size() measures what is drawn and the
    // label is centred in the cell's box.
    text.prepare(QTransform(), font);
    const QSizeF s = text.size();
    painter.setPen(configurationLabelColor(fill));
    painter.drawStaticText(QPointF(box.left() + box.width() / 2 - s.width() / 2, box.top() + box.height() / 2 - s.height() / 2), text);
  }
  painter.restore();
}

ConfigurationGeometryView::ConfigurationGeometryView(QWidget* parent) : QWidget(parent) { setMinimumSize(120, 120); }

void ConfigurationGeometryView::setConfiguration(TesmarConfiguration configuration) {
  _configuration = std::move(configuration);
  _paths = configurationGeometryPaths(_configuration.sensorGeometry(), size());
  _adValues = adValuesAtPressure(_configuration, _pressure);
  update();
}

void ConfigurationGeometryView::setPressure(double pressurekPa) {
  _pressure = pressurekPa;
  _adValues = adValuesAtPressure(_configuration, _pressure);
  update();
}

// Does not call onCellSelected, which is kept for clicks, so a host may set the selection from
// that callback without a loop.
void ConfigurationGeometryView::setSelectedCell(int scanningOrderNumber) {
  _selected = scanningOrderNumber;
  update();
}

void ConfigurationGeometryView::resizeEvent(QResizeEvent*) {
  _paths = configurationGeometryPaths(_configuration.sensorGeometry(), size());
}

void ConfigurationGeometryView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor surface = palette().color(QPalette::AlternateBase);
  ConfigurationGeometryPainter{_paths, _configuration.sensorGeometry().allCells(), _adValues, _selected,
                               palette().color(QPalette::Highlight), surface}
      .paint(painter, size());
}

void ConfigurationGeometryView::mousePressEvent(QMouseEvent* event) {
  const auto& cells = _configuration.sensorGeometry().allCells();
  // Later cells are painted over earlier ones, so the search runs backwards to hit the one on top.
  for (std::size_t i = std::min(_paths.size(), cells.size()); i-- > 0;) {
    if (_paths[i].contains(event->position())) {
      _selected = cells[i].scanningOrderNumber();
      update();
      if (onCellSelected) onCellSelected(_selected);
      return;
    }
  }
}

}  // namespace quantorium
