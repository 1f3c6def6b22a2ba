#pragma once
// The combined 3D view's scene, built from the devices' newest frames.

#include <map>
#include <string>
#include <vector>

#include "measuring/live/combined_live_3d_view.h"
#include "pressure_views/pressure_scene_source.h"

namespace quantorium {

// Devices without active cells take no room; a device without a frame yet is drawn from an
// empty placeholder.
std::vector<PressureSceneSource> combinedSceneSources(const std::vector<CombinedLiveDevice>& devices,
                                                      const std::map<std::string, AdjustedTesmarFrame>& latestFrames);

}  // namespace quantorium
