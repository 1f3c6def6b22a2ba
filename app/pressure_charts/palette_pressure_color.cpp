/*
 * Asks the palette for the pressure's colour, stepped or smoothed, and consults the cut-off only
 * when the palette has none to give.
 */
#include "pressure_charts/palette_pressure_color.h"

namespace quantorium {

std::uint32_t tesmarPalettePressureColor(const TesmarColorPalette& palette, double pressurekPa, double cutOffkPa,
                                         PaletteBlend blend) {
  const auto color = blend == PaletteBlend::smoothed ? palette.colorForSmoothed(pressurekPa) : palette.colorFor(pressurekPa);
  if (color) return *color;
  return pressurekPa >= cutOffkPa ? kBelowPaletteColor : kUnloadedCellColor;
}

}  // namespace quantorium
