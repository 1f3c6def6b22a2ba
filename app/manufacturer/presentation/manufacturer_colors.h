#pragma once
// The colours the wizard's drawings share.

#include <QColor>

namespace quantorium {

// The theme's primary colour as the wizard's tiles blend it.
QColor wizardPrimaryColor();
// Black on light fills, white on dark ones: black when (L + 0.05)^2 > 0.15 for the fill's relative
// luminance L.
QColor labelColorFor(const QColor& fill);
double relativeLuminance(const QColor& color);

}  // namespace quantorium
