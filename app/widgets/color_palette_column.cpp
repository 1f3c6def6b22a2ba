#include "widgets/color_palette_column.h"

#include <QPainter>

#include <algorithm>

namespace quantorium {

ColorPaletteColumn::ColorPaletteColumn(TesmarColorPalette palette, double cutoffKPa, int decimals, QWidget* parent)
    : QWidget(parent), _palette(std::move(palette)), _cutoffKPa(cutoffKPa), _decimals(decimals) {
  setMinimumHeight(200);
}

void ColorPaletteColumn::setPalette(TesmarColorPalette palette, double cutoffKPa) {
  _palette = std::move(palette);
  _cutoffKPa = cutoffKPa;
  update();
}

void ColorPaletteColumn::paintEvent(QPaintEvent*) {
  const auto& levels = _palette.levels();
  if (levels.empty()) return;
  QPainter painter(this);
  const int heading = fontMetrics().height() + 4;
  painter.drawText(QRect(0, 0, width(), heading), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("kPa"));
  const int top = heading;
  const int columnWidth = 28;
  const double band = static_cast<double>(height() - top) / static_cast<double>(levels.size());
  // Label every n-th level so that labels do not overlap.
  const int every = std::max(1, static_cast<int>(std::ceil(fontMetrics().height() / std::max(band, 1.0))));
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const auto& level = levels[levels.size() - 1 - i];  // highest at the top
    const QRectF cell(0, top + band * static_cast<double>(i), columnWidth, band + 0.5);
    painter.fillRect(cell, QColor::fromRgba(level.color));
    const bool belowCutoff = level.pressure < _cutoffKPa;
    if (static_cast<int>(i) % every == 0) {
      painter.setPen(belowCutoff ? palette().color(QPalette::PlaceholderText) : palette().color(QPalette::Text));
      painter.drawText(QRectF(columnWidth + 6, cell.top(), width() - columnWidth - 6, std::max(band, 14.0)),
                       Qt::AlignLeft | Qt::AlignTop, QString::number(level.pressure, 'f', _decimals));
    }
  }
}

}  // namespace quantorium
