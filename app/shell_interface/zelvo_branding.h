#pragma once
// The program's look beyond the palette: two gradients, corner radii and elevations, built from the
// colour scheme. The navigation, the app bar groups and the workspace headers read them through
// brandingOf(widget), which takes the branding provided in the tree or makes one from the scheme.

#include <QColor>
#include <QLinearGradient>

#include <optional>

class QObject;

namespace quantorium {

// The colours the shell draws with; absent roles fall back as the views say.
struct ColorScheme {
  QColor primary;
  QColor secondary;
  std::optional<QColor> tertiary;
  QColor surface;
  std::optional<QColor> surfaceContainerLow;
  std::optional<QColor> surfaceContainer;
  std::optional<QColor> surfaceContainerHigh;
  std::optional<QColor> surfaceContainerHighest;
  std::optional<QColor> outlineVariant;
  QColor onBackground;
  QColor error;
  bool operator==(const ColorScheme&) const = default;
};

// The dark scheme of the program.
const ColorScheme& darkColorScheme();
// The scheme provided in the tree above `place`, else the dark one.
const ColorScheme& colorSchemeOf(const QObject* place);

// The colour at an opacity between 0 and 1.
QColor withOpacity(QColor color, double opacity);

struct ZelvoBranding {
  // Gradients run over the unit square (object bounding mode).
  QLinearGradient accentGradient;
  QLinearGradient surfaceGradient;
  double radiusSmall = 10;
  double radiusMedium = 14;
  double radiusLarge = 20;
  double elevationLow = 1;
  double elevationHigh = 3;

  static ZelvoBranding from(const ColorScheme& scheme);
  // Both gradients stop by stop and the numbers linearly; t = 0 gives this, t = 1 the other.
  ZelvoBranding lerp(const ZelvoBranding& other, double t) const;
};

// The branding provided in the tree above `place`, or one made from its scheme.
ZelvoBranding brandingOf(const QObject* place);

}  // namespace quantorium
