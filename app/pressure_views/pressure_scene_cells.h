#pragma once
// What the columns and the connected surface share: a cell's pressure in a frame and the palette
// of its group, both read per frame without allocating.

#include <map>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "domain/color_palette.h"
#include "pressure_views/pressure_scene_source.h"

namespace quantorium {

// The frame's pressure at the scanning order number: 0 outside the frame's values, when not
// finite or below the source's cut-off; never negative.
double scenePressureAt(const PressureSceneSource& source, int scanningOrderNumber);

// The neighbour weight clamped to 0..1; a NaN counts as 0.
double sceneSmoothingWeight(double smooth);

// The palette of each (source, group) pair met at construction, resolved once per update.
class ScenePaletteSlots {
 public:
  // The slot of the pair, made when new.
  int slotOf(int sourceIndex, const std::string& groupId);
  // Resolves every slot against the sources: the group's own palette, or the source's palette.
  // The sources must stay alive while palette() is read.
  void resolve(std::span<const PressureSceneSource> sources);
  const TesmarColorPalette& palette(int slot) const { return *_palettes[static_cast<std::size_t>(slot)]; }

 private:
  std::vector<int> _sources;
  std::vector<std::string> _groups;
  std::vector<const TesmarColorPalette*> _palettes;
  std::map<std::pair<int, std::string>, int> _slots;
};

}  // namespace quantorium
