/*
 * Compares two scene inputs, testing the pressure arrays before the frames' own equality, so a
 * replaced array ends the frame comparison early.
 */
#include "pressure_views/pressure_scene_source.h"

namespace quantorium {

bool samePressures(const AdjustedTesmarFrame& a, const AdjustedTesmarFrame& b) {
  return a.sharedPressures() == b.sharedPressures();
}

bool operator==(const PressureSceneSource& a, const PressureSceneSource& b) {
  // Two missing references count as the same; the frames are dereferenced only once both are known
  // to be present.
  const bool sameReference =
      a.referenceFrame.has_value() == b.referenceFrame.has_value() &&
      (!a.referenceFrame || (samePressures(*a.referenceFrame, *b.referenceFrame) && *a.referenceFrame == *b.referenceFrame));
  return samePressures(a.frame, b.frame) && a.frame == b.frame && sameReference && a.offsetX == b.offsetX &&
         a.offsetY == b.offsetY && a.pressureCutOffkPa == b.pressureCutOffkPa && a.palette == b.palette &&
         a.groupPalettes == b.groupPalettes && a.geometry == b.geometry;
}

}  // namespace quantorium
