/*
 * Puts a hook into the camera repository that applies the uEye properties of a settings snapshot
 * to a camera and finishes when they have been applied.
 */
#include "camera/ueye_saved_properties.h"

#include "camera/camera_repository.h"
#include "camera/oculane/camera_properties_ueye.h"

namespace quantorium {

void installUeyeSavedPropertiesApplier(CameraRepository& cameras) {
  cameras.hooks().ueyeSavedProperties = [](oculane::CameraPlatform& platform, std::string cameraId,
                                           CameraPropertiesSnapshot snapshot) -> QCoro::Task<> {
    // A snapshot without saved controls still makes the call, with default-constructed properties.
    auto applying = oculane::CameraPropertiesUeye::applyUeyeProperties(platform, std::move(cameraId), snapshot.cameraControls.value_or(oculane::UeyeSavedProperties{}));
    co_await std::move(applying);
  };
}

}  // namespace quantorium
