/*
 * Supplies one fixed primary colour and picks readable label text from a fill's luminance,
 * computed on linearised sRGB channels.
 */
#include "manufacturer/presentation/manufacturer_colors.h"

#include <cmath>

namespace quantorium {

QColor wizardPrimaryColor() { return QColor(0x00, 0x69, 0x5c); }

double relativeLuminance(const QColor& color) {
  auto linear = [](double channel) {
    return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

QColor labelColorFor(const QColor& fill) {
  const double l = relativeLuminance(fill);
  // Squared, the threshold equals L above about 0.337.
  return (l + 0.05) * (l + 0.05) > 0.15 ? QColor(Qt::black) : QColor(Qt::white);
}

}  // namespace quantorium
