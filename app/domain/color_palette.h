#pragma once
// Colour palettes: pressure in kPa to a 32-bit ARGB colour, stepped or blended between levels.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace quantorium {

struct TesmarColorPaletteLevel {
  double pressure = 0;    // kPa from which the level applies
  std::uint32_t color = 0;  // ARGB

  nlohmann::ordered_json toJson() const;
  bool operator==(const TesmarColorPaletteLevel&) const = default;
};

// Levels must be in ascending order of pressure; both lookups rely on it.
class TesmarColorPalette {
 public:
  TesmarColorPalette() = default;
  explicit TesmarColorPalette(std::vector<TesmarColorPaletteLevel> levels) : _levels(std::move(levels)) {}

  const std::vector<TesmarColorPaletteLevel>& levels() const { return _levels; }

  // The colour of the highest level the pressure has reached; none below the first level or for NaN.
  std::optional<std::uint32_t> colorFor(double pressurekPa) const;
  // Blends red, green and blue linearly towards the next level; a blended colour is opaque.
  std::optional<std::uint32_t> colorForSmoothed(double pressurekPa) const;

  nlohmann::ordered_json toJson() const;
  bool operator==(const TesmarColorPalette&) const = default;

 private:
  // Index of the level colorFor picks, or -1.
  long reachedLevel(double pressurekPa) const;

  std::vector<TesmarColorPaletteLevel> _levels;
};

}  // namespace quantorium
