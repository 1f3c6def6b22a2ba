/*
 * Reads cell pressures with the cut-off applied and keeps one palette pointer per source and
 * group. slotOf hands out the slots first; resolve then has to run before palette reads them.
 */
#include "pressure_views/pressure_scene_cells.h"

#include <algorithm>
#include <cmath>

namespace quantorium {

double scenePressureAt(const PressureSceneSource& source, int scanningOrderNumber) {
  const auto pressures = source.frame.pressures();
  if (scanningOrderNumber < 0 || static_cast<std::size_t>(scanningOrderNumber) >= pressures.size()) return 0;
  const double v = pressures[static_cast<std::size_t>(scanningOrderNumber)];
  if (!std::isfinite(v) || v < source.pressureCutOffkPa) return 0;
  return std::max(v, 0.0);
}

double sceneSmoothingWeight(double smooth) {
  if (!(smooth > 0)) return 0;
  return std::min(smooth, 1.0);
}

int ScenePaletteSlots::slotOf(int sourceIndex, const std::string& groupId) {
  // The size before the pushes is the new pair's index, so the three vectors must grow together.
  const auto [at, added] = _slots.try_emplace({sourceIndex, groupId}, static_cast<int>(_sources.size()));
  if (!added) return at->second;
  _sources.push_back(sourceIndex);
  _groups.push_back(groupId);
  // Stays null until the next resolve, and palette dereferences it unchecked by any test.
  _palettes.push_back(nullptr);
  return static_cast<int>(_sources.size()) - 1;
}

void ScenePaletteSlots::resolve(std::span<const PressureSceneSource> sources) {
  for (std::size_t i = 0; i < _sources.size(); ++i) {
    const auto& source = sources[static_cast<std::size_t>(_sources[i])];
    const auto found = source.groupPalettes.find(_groups[i]);
    // The pointer leads into the source itself, not to a copy.
    _palettes[i] = found != source.groupPalettes.end() ? &found->second : &source.palette;
  }
}

}  // namespace quantorium
