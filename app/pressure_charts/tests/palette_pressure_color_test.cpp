/*
 * Checks the colour chosen for a pressure: a palette level's colour, a blend of two, or one of two
 * fixed colours below the lowest level.
 */
#include "pressure_charts/palette_pressure_color.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quantorium {
namespace {

TEST(PalettePressureColorTest, PaletteColourOrTheGreysBelowIt) {
  const TesmarColorPalette palette({{10, 0xFF0000FF}, {20, 0xFFFF0000}});
  struct Case {
    double pressure, cutOff;
    PaletteBlend blend;
    std::uint32_t expected;
  };
  // Smoothed at 15 lies halfway between blue at 10 and red at 20, so both channels are 127.5,
  // rounded to 0x80.
  const std::vector<Case> cases = {
      {15, 0, PaletteBlend::stepped, 0xFF0000FF},
      {15, 0, PaletteBlend::smoothed, 0xFF800080},
      {25, 0, PaletteBlend::stepped, 0xFFFF0000},
      // Below the lowest level: at or above the cut-off grey, below it the unloaded colour.
      {5, 5, PaletteBlend::stepped, kBelowPaletteColor},
      {4, 5, PaletteBlend::stepped, kUnloadedCellColor},
      {std::nan(""), 0, PaletteBlend::stepped, kUnloadedCellColor},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tesmarPalettePressureColor(palette, c.pressure, c.cutOff, c.blend), c.expected) << c.pressure;
  }
  // Without levels, 0 is at the cut-off of 0 and counts as below the palette.
  EXPECT_EQ(tesmarPalettePressureColor(TesmarColorPalette(), 0, 0), kBelowPaletteColor);
}

}  // namespace
}  // namespace quantorium
