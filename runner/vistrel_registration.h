#pragma once
// The uEye camera plug-in as the runner registers it: its textures are the camera tiles' preview
// frames, and its vendor runtime is looked for beside the program after the loader's own search.
//
// Thread contract: the UI thread.

#include <filesystem>
#include <memory>

#include "camera/ui/camera_tile.h"
#include "core/method_channel.h"

namespace quantorium {

// The plug-in, owned by whoever keeps the returned object (the main window); its textures' pictures
// go to `frames`, which outlive it.
std::shared_ptr<void> registerVistrelPlugin(MethodChannelRegistry& registry, CameraFrames& frames);
// The same with the runtime looked for in runtimeFolder after the loader's path.
std::shared_ptr<void> registerVistrelPluginFrom(MethodChannelRegistry& registry, CameraFrames& frames,
                                                const std::filesystem::path& runtimeFolder);

}  // namespace quantorium
