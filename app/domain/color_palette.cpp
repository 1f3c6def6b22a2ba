/*
 * Finds the highest level a pressure has reached and gives that level's colour, either as stored
 * or mixed with the next level's. Both lookups share one search, so they agree on where colouring
 * starts. The JSON writers keep the stored order of the levels.
 */
#include "domain/color_palette.h"

#include <nlohmann/json.hpp>

#include "foundation/formatting.h"

namespace quantorium {

nlohmann::ordered_json TesmarColorPaletteLevel::toJson() const {
  nlohmann::ordered_json json;
  json["pressure"] = pressure;
  json["color"] = color;
  return json;
}

// Scans from the top, so among levels of equal pressure the last one wins. The index is signed so
// that an empty list starts at -1 and skips the loop. NaN fails each comparison and ends at -1
// too.
long TesmarColorPalette::reachedLevel(double pressurekPa) const {
  for (long i = static_cast<long>(_levels.size()) - 1; i >= 0; --i) {
    if (_levels[static_cast<std::size_t>(i)].pressure <= pressurekPa) return i;
  }
  return -1;
}

std::optional<std::uint32_t> TesmarColorPalette::colorFor(double pressurekPa) const {
  const long i = reachedLevel(pressurekPa);
  if (i < 0) return std::nullopt;
  return _levels[static_cast<std::size_t>(i)].color;
}

std::optional<std::uint32_t> TesmarColorPalette::colorForSmoothed(double pressurekPa) const {
  const long i = reachedLevel(pressurekPa);
  if (i < 0) return std::nullopt;
  const auto& lower = _levels[static_cast<std::size_t>(i)];
  // Exactly on a level, or past the last one, the stored colour is returned with its own alpha.
  if (static_cast<std::size_t>(i) + 1 == _levels.size() || !(pressurekPa > lower.pressure)) return lower.color;
  const auto& upper = _levels[static_cast<std::size_t>(i) + 1];
  const double span = upper.pressure - lower.pressure;
  // Also catches an upper level whose pressure is NaN, which would otherwise spoil every channel.
  if (!(span > 0)) return lower.color;
  const double fraction = (pressurekPa - lower.pressure) / span;
  // Halfway values round up: at 25 kPa between black at 0 and 0xFFFF0000 at 100, red is 63.75,
  // becomes 64 and gives 0xFF400000.
  std::uint32_t blended = 0xFF000000u;
  for (int shift : {16, 8, 0}) {
    const double from = static_cast<double>((lower.color >> shift) & 0xFFu);
    const double to = static_cast<double>((upper.color >> shift) & 0xFFu);
    const double channel = roundHalfAwayFromZero(from + fraction * (to - from));
    blended |= static_cast<std::uint32_t>(channel) << shift;
  }
  return blended;
}

nlohmann::ordered_json TesmarColorPalette::toJson() const {
  nlohmann::ordered_json levels = nlohmann::ordered_json::array();
  for (const auto& level : _levels) levels.push_back(level.toJson());
  nlohmann::ordered_json json;
  json["levels"] = std::move(levels);
  return json;
}

}  // namespace quantorium
