/*
 * Turns a palette and a cut-off pressure into a painted legend. colorPaletteLegendLayout does the
 * arithmetic without touching a widget, so it can be checked on its own; paintEvent asks for it
 * afresh on each paint through layoutNow and keeps nothing between paints. The height given to the
 * layout comes from stackRect, the same rectangle paintEvent draws into, so label offsets count
 * from that rectangle's top. Painting order matters: gradient, labels, then the swatch over the
 * foot of the stack.
 */
#include "widgets/color_palette_column.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "foundation/formatting.h"

namespace quantorium {

namespace {

// The colours a 0 kPa cell takes without a palette level at or below 0: the pressure pictures'
// rule, kept in step with them by the legend's tests.
constexpr std::uint32_t kBelowPalette = 0xFF7F7F7F;
constexpr std::uint32_t kUnloaded = 0xFF353535;

// The palette's own colour for 0 wins. Without one the cut-off decides: at a cut-off of 0 or less,
// 0 kPa reaches it and gives kBelowPalette, while a cut-off of 5 gives kUnloaded.
std::uint32_t zeroPressureColor(const TesmarColorPalette& palette, double cutOffkPa) {
  if (const auto color = palette.colorFor(0)) return *color;
  return 0 >= cutOffkPa ? kBelowPalette : kUnloaded;
}

QString pressureText(double kPa, int digits) { return QString::fromStdString(formatFixed(kPa, digits)); }

// One line, centred, shrunk until it fits the width.
void drawFittedText(QPainter& painter, const QRectF& box, const QString& text, std::uint32_t color) {
  QFont font = painter.font();
  const QFontMetricsF natural(font);
  const double textWidth = natural.horizontalAdvance(text);
  if (textWidth > box.width() && textWidth > 0) {
    const double shrink = box.width() / textWidth;
    // A QFont holds either a pixel size or a point size and reports -1 for the other, so the one
    // in use is scaled. Text 60 wide in a box of 40 takes a 12 pixel font to 8; the floor of 1
    // keeps the size valid for Qt.
    if (font.pixelSize() > 0) {
      font.setPixelSize(std::max(1, static_cast<int>(font.pixelSize() * shrink)));
    } else {
      font.setPointSizeF(std::max(1.0, (font.pointSizeF() > 0 ? font.pointSizeF() : 9.0) * shrink));
    }
  }
  painter.save();
  painter.setFont(font);
  painter.setPen(QColor::fromRgba(color));
  painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text);
  painter.restore();
}

}  // namespace

std::uint32_t legendTextColorOver(std::uint32_t argb) {
  // Doubling avoids a fraction: 127 gives 254 and stays with white, 128 gives 256 and turns to
  // black. Blue is not counted, so pure blue carries white text.
  const auto red = (argb >> 16) & 0xFFu, green = (argb >> 8) & 0xFFu;
  return red * 2 > 255 || green * 2 > 255 ? 0xFF000000u : 0xFFFFFFFFu;
}

ColorPaletteLegendLayout colorPaletteLegendLayout(const TesmarColorPalette& palette, double cutOffkPa,
                                                  int fractionDigitsPressure, double stackHeight) {
  ColorPaletteLegendLayout out;
  const auto& levels = palette.levels();
  if (levels.empty()) return out;
  double top = 0;
  // An infinite or NaN level must not set the scale. If no level is above 0, top stays 0 and
  // heightFraction answers 0 for everything.
  for (const auto& level : levels) {
    if (std::isfinite(level.pressure)) top = std::max(top, level.pressure);
  }
  out.topPressure = top;
  out.baseColor = zeroPressureColor(palette, cutOffkPa);
  // With a top of 200, a level of 50 sits at 0.75 of the height; negative pressures are clamped to
  // the foot.
  const auto heightFraction = [top](double pressure) {
    if (!(top > 0) || !std::isfinite(pressure)) return 0.0;
    return std::clamp(1 - pressure / top, 0.0, 1.0);
  };

  auto sorted = levels;
  // Descending pressure gives rising stop positions. The sort works on a copy because the labels
  // below index the palette's own order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.pressure > b.pressure; });
  for (const auto& level : sorted) out.gradient.push_back({heightFraction(level.pressure), level.color});
  out.gradient.push_back({1.0, out.baseColor});

  const auto n = static_cast<long>(levels.size());
  // The step is n / 8 rounded up, which caps the labels at eight: 8 levels give step 1, 9 give
  // step 2 and five labels. Counting starts at the last level, so that one is labelled whatever
  // the step, while the first may be skipped.
  const long step = std::clamp<long>((n + 7) / 8, 1, n);
  const double lowestTop = stackHeight - ColorPaletteColumn::kLabelHeight;
  for (long i = n - 1; i >= 0; i -= step) {
    const auto& level = levels[static_cast<std::size_t>(i)];
    // In a stack of 100 a level at 0 kPa would start at 100, so it is pulled up to 82, where a
    // whole label still fits.
    double labelTop = top > 0 ? heightFraction(level.pressure) * stackHeight : 0.0;
    // A stack lower than one label has no room: the label stays at the top.
    labelTop = lowestTop > 0 ? std::clamp(labelTop, 0.0, lowestTop) : 0.0;
    out.labels.push_back({pressureText(level.pressure, fractionDigitsPressure), labelTop, level.color,
                          legendTextColorOver(level.color)});
  }
  out.cutOffText = pressureText(cutOffkPa, fractionDigitsPressure);
  out.cutOffTextColor = legendTextColorOver(out.baseColor);
  return out;
}

ColorPaletteColumn::ColorPaletteColumn(TesmarColorPalette palette, double cutoffKPa, int decimals, QWidget* parent)
    : QWidget(parent), _palette(std::move(palette)), _cutoffKPa(cutoffKPa), _decimals(decimals) {}

void ColorPaletteColumn::setPalette(TesmarColorPalette palette, double cutoffKPa) {
  _palette = std::move(palette);
  _cutoffKPa = cutoffKPa;
  // Going to or from an empty palette changes the size hints, so the parent layout must ask again;
  // update() covers the case where the size stays the same.
  updateGeometry();
  update();
}

int ColorPaletteColumn::headingHeight() const { return fontMetrics().height() + kHeadingGap; }

QSize ColorPaletteColumn::sizeHint() const {
  if (_palette.levels().empty()) return {0, 0};
  return {40, 200};
}

QSize ColorPaletteColumn::minimumSizeHint() const {
  if (_palette.levels().empty()) return {0, 0};
  return {0, headingHeight() + kSwatchHeight};
}

QRect ColorPaletteColumn::stackRect() const {
  if (_palette.levels().empty()) return {};
  const int heading = headingHeight();
  return {0, heading, width(), std::max(0, height() - heading)};
}

ColorPaletteLegendLayout ColorPaletteColumn::layoutNow() const {
  return colorPaletteLegendLayout(_palette, _cutoffKPa, _decimals, stackRect().height());
}

void ColorPaletteColumn::paintEvent(QPaintEvent*) {
  if (_palette.levels().empty()) return;
  const QRect stack = stackRect();
  const auto layout = layoutNow();
  QPainter painter(this);
  // The unit stands on the page itself, so it takes the page's text colour.
  drawFittedText(painter, QRectF(0, 0, width(), headingHeight() - kHeadingGap), QStringLiteral("kPa"),
                 palette().color(foregroundRole()).rgba());

  // QRect::bottom() is one less than the real edge: top 20 and height 100 give 119, so 1 is added
  // to end the gradient at 120.
  QLinearGradient gradient(QPointF(stack.center().x(), stack.top()), QPointF(stack.center().x(), stack.bottom() + 1));
  for (const auto& stop : layout.gradient) gradient.setColorAt(stop.position, QColor::fromRgba(stop.color));
  painter.fillRect(stack, gradient);

  for (const auto& label : layout.labels) {
    drawFittedText(painter, QRectF(stack.left(), stack.top() + label.top, stack.width(), kLabelHeight), label.text,
                   label.textColor);
  }
  const QRectF swatch(stack.left(), stack.bottom() + 1 - kSwatchHeight, stack.width(), kSwatchHeight);
  painter.fillRect(swatch, QColor::fromRgba(layout.baseColor));
  painter.fillRect(QRectF(swatch.left(), swatch.top(), swatch.width(), kSwatchLine), Qt::white);
  drawFittedText(painter, swatch.adjusted(0, kSwatchLine, 0, 0), layout.cutOffText, layout.cutOffTextColor);
}

}  // namespace quantorium
