/*
 * Supplies the colours, gradients, radii and elevations that widgets draw with. A lookup searches
 * the tree from a given place first; without a provided value the scheme falls back to the dark
 * one, and the branding is built from whichever scheme was found. Two brandings can also be
 * blended, with gradients mixed stop by stop.
 */
#include "shell_interface/zelvo_branding.h"

#include <algorithm>

#include "widgets/widget_tree.h"

namespace quantorium {

namespace {

QColor lerpColor(const QColor& a, const QColor& b, double t) {
  // Alpha goes through the same mix as the colour channels, so translucent stops blend in opacity
  // too.
  auto mix = [t](double x, double y) { return x + (y - x) * t; };
  return QColor::fromRgbF(static_cast<float>(mix(a.redF(), b.redF())), static_cast<float>(mix(a.greenF(), b.greenF())),
                          static_cast<float>(mix(a.blueF(), b.blueF())), static_cast<float>(mix(a.alphaF(), b.alphaF())));
}

QLinearGradient gradient(QPointF start, QPointF end, const QGradientStops& stops) {
  QLinearGradient g(start, end);
  g.setCoordinateMode(QGradient::ObjectBoundingMode);
  g.setStops(stops);
  return g;
}

// Stops are paired by position in the list; the shorter list repeats its last stop.
QLinearGradient lerpGradient(const QLinearGradient& a, const QLinearGradient& b, double t) {
  const auto sa = a.stops();
  const auto sb = b.stops();
  const auto count = std::max(sa.size(), sb.size());
  QGradientStops stops;
  for (qsizetype i = 0; i < count; ++i) {
    // With three stops against two, the third is paired with the other list's second. The index
    // cannot fall below 0, as Qt reports a black and a white stop for a gradient that was given
    // none.
    const auto& x = sa.at(std::min(i, sa.size() - 1));
    const auto& y = sb.at(std::min(i, sb.size() - 1));
    // The position moves along with the colour: stops at 0.5 and 1.0 meet at 0.75 when t is 0.5.
    stops.append({x.first + (y.first - x.first) * t, lerpColor(x.second, y.second, t)});
  }
  const auto start = a.start() + (b.start() - a.start()) * t;
  const auto end = a.finalStop() + (b.finalStop() - a.finalStop()) * t;
  return gradient(start, end, stops);
}

}  // namespace

QColor withOpacity(QColor color, double opacity) {
  // Replaces the colour's alpha rather than multiplying it; values outside the range are clamped,
  // so 1.2 becomes opaque.
  color.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
  return color;
}

const ColorScheme& darkColorScheme() {
  // Built once at the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const ColorScheme scheme{
      .primary = QColor(0x01, 0x87, 0x9f),
      .secondary = QColor(0x90, 0x4d, 0x00),
      .tertiary = QColor(0x00, 0x6b, 0x60),
      .surface = QColor(0x1a, 0x1c, 0x1e),
      .surfaceContainerLow = QColor(0x22, 0x25, 0x28),
      .surfaceContainer = QColor(0x26, 0x29, 0x2d),
      .surfaceContainerHigh = QColor(0x2d, 0x31, 0x35),
      .surfaceContainerHighest = QColor(0x38, 0x3c, 0x41),
      .outlineVariant = QColor(0x43, 0x47, 0x4e),
      .onBackground = QColor(0xe3, 0xe2, 0xe6),
      .error = QColor(0xba, 0x1a, 0x1a),
  };
  return scheme;
}

const ColorScheme& colorSchemeOf(const QObject* place) {
  // A null place skips the search and gets the dark scheme, so widgets without a parent can ask
  // too.
  const auto* provided = place ? findInTree<ColorScheme>(place) : nullptr;
  return provided ? *provided : darkColorScheme();
}

ZelvoBranding ZelvoBranding::from(const ColorScheme& scheme) {
  // Only the gradients come from the scheme; radii and elevations keep the defaults of the struct.
  ZelvoBranding branding;
  const QColor third = scheme.tertiary.value_or(scheme.secondary);
  branding.accentGradient = gradient({0, 0}, {1, 1},
                                     {{0.0, withOpacity(scheme.primary, 0.95)},
                                      {0.5, withOpacity(scheme.primary, 0.72)},
                                      {1.0, withOpacity(third, 0.75)}});
  branding.surfaceGradient = gradient({0, 0}, {0, 1},
                                      {{0.0, withOpacity(scheme.surfaceContainerHigh.value_or(scheme.surface), 0.94)},
                                       {1.0, withOpacity(scheme.surface, 0.88)}});
  return branding;
}

ZelvoBranding ZelvoBranding::lerp(const ZelvoBranding& other, double t) const {
  auto mix = [t](double a, double b) { return a + (b - a) * t; };
  ZelvoBranding result;
  result.accentGradient = lerpGradient(accentGradient, other.accentGradient, t);
  result.surfaceGradient = lerpGradient(surfaceGradient, other.surfaceGradient, t);
  result.radiusSmall = mix(radiusSmall, other.radiusSmall);
  result.radiusMedium = mix(radiusMedium, other.radiusMedium);
  result.radiusLarge = mix(radiusLarge, other.radiusLarge);
  result.elevationLow = mix(elevationLow, other.elevationLow);
  result.elevationHigh = mix(elevationHigh, other.elevationHigh);
  return result;
}

ZelvoBranding brandingOf(const QObject* place) {
  // Returned by value, because the fallback below is made anew at each call and has no owner to
  // refer to.
  if (const auto* provided = place ? findInTree<ZelvoBranding>(place) : nullptr) return *provided;
  return ZelvoBranding::from(colorSchemeOf(place));
}

}  // namespace quantorium
