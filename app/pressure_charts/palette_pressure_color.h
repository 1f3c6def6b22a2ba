#pragma once
// The colour of a cell pressure in the pressure pictures and the 3D scene.

#include <cstdint>

#include "domain/color_palette.h"

namespace quantorium {

// An unloaded cell, and the first colour of every fill.
inline constexpr std::uint32_t kUnloadedCellColor = 0xFF353535;
// A value at or above the cut-off that lies below the palette's lowest level.
inline constexpr std::uint32_t kBelowPaletteColor = 0xFF7F7F7F;

enum class PaletteBlend { stepped, smoothed };

// The palette's colour for the pressure (blended between levels when smoothed); without one,
// kBelowPaletteColor when the pressure reaches the cut-off and kUnloadedCellColor otherwise.
std::uint32_t tesmarPalettePressureColor(const TesmarColorPalette& palette, double pressurekPa, double cutOffkPa,
                                         PaletteBlend blend = PaletteBlend::stepped);

}  // namespace quantorium
