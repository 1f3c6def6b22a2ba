#pragma once
// The whole-measurement picture a chart state shows for a picture option.

#include <vector>

#include "pressure_charts/tesmar_chart_state.h"

namespace quantorium {

// The picture map of the option; null for the current frame (totalForces).
const TesmarDevicePictures* picturesFor(const TesmarChartLoaded& state, ForcePictureDisplayOptions option);
// The device's entry (its first frame is the picture), or null.
const std::vector<AdjustedTesmarFrame>* devicePicture(const TesmarDevicePictures& pictures,
                                                      const TesmarOfflineDeviceInformation& device);

}  // namespace quantorium
