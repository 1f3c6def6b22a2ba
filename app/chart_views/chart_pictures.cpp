/*
 * Maps a display option to one of the picture maps inside a chart state and finds one device's
 * frames in such a map; both results point into the caller's object and last only as long as it
 * does.
 */
#include "chart_views/chart_pictures.h"

namespace quantorium {

const TesmarDevicePictures* picturesFor(const TesmarChartLoaded& state, ForcePictureDisplayOptions option) {
  switch (option) {
    case ForcePictureDisplayOptions::totalForces: return nullptr;
    case ForcePictureDisplayOptions::maxPressurePictures: return &state.maximumPressurePicture;
    case ForcePictureDisplayOptions::meanValuePictureAll: return &state.meanValuePictureAll;
    case ForcePictureDisplayOptions::meanValuePictureLoadedFrames: return &state.meanValuePictureLoadedFrames;
    case ForcePictureDisplayOptions::meanValuePictureLoadedCells: return &state.meanValuePictureLoadedCells;
  }
  return nullptr;
}

const std::vector<AdjustedTesmarFrame>* devicePicture(const TesmarDevicePictures& pictures,
                                                      const TesmarOfflineDeviceInformation& device) {
  // Keys are compared one by one with ==, so the first equal device wins.
  for (const auto& [key, frames] : pictures) {
    if (key == device) return &frames;
  }
  return nullptr;
}

}  // namespace quantorium
