#pragma once
// The application's one entry to the camera platform layer: it wraps each listed controller as a
// WrapperCameraController that reports its preview textures on one stream, lets a uEye camera
// apply its saved properties before every open, and releases plug-in cameras by number. It keeps
// no list: the camera devices state keeps one object per camera id across listings.
//
// Thread contract: the UI event loop; created at the root and kept for the application's life.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "camera/camera_settings_data.h"
#include "camera/oculane/camera_properties_windows.h"
#include "camera/oculane/shared_outcome.h"
#include "foundation/clock.h"
#include "foundation/result.h"
#include "foundation/stream.h"

namespace quantorium {

// Nothing without settings. uEye ids go to the uEye applier (none: nothing is sent to a uEye
// camera); other cameras get their stored camera-control and video-processing values one by one,
// each failure ignored. A failure of the uEye applier is the result's.
QCoro::Task<Result<std::string>> applySavedPropertiesForCamera(oculane::CameraPlatform& platform,
                                                               SavedPropertiesApplier ueyeApplier, std::string cameraId,
                                                               std::optional<CameraSettingsData> settings);

class CameraRepository {
 public:
  using SettingsLookup = std::function<std::optional<CameraSettingsData>(const std::string& cameraId)>;

  // Every camera it lists comes through `platform`.
  explicit CameraRepository(std::shared_ptr<oculane::CameraPlatform> platform, Clock& clock = Clock::system());

  oculane::CameraPlatform& platform() const { return *_platform; }
  // What the UI and the uEye properties code give the cameras it lists, also those listed before.
  CameraHooks& hooks() const { return *_hooks; }
  // Set by the camera devices mediator to the stored settings.
  void setSettingsLookup(SettingsLookup lookup);
  // Every preview texture a camera made by getCameras starts; reports nobody hears are lost.
  Stream<std::int64_t> textureIdStream() const { return _shared->textureIds.stream(); }

  // New objects on every call, in the platform layer's order, nothing removed. Releases by number
  // still running are waited for first: a plug-in may hand the same number to a new preview, which
  // a late release would close.
  QCoro::Task<Result<std::string, std::vector<std::shared_ptr<Camera>>>> getCameras();
  QCoro::Task<Result<std::string>> disposeCamera(std::int64_t cameraNumber);

 private:
  using Release = oculane::SharedOutcome<Result<std::string>>;
  struct Shared {
    SettingsLookup settingsLookup;
    StreamController<std::int64_t> textureIds;
    std::vector<std::shared_ptr<Release>> pendingReleases;
  };
  static QCoro::Task<Result<std::string>> release(std::shared_ptr<oculane::CameraPlatform> platform,
                                                  std::int64_t cameraNumber);
  std::shared_ptr<oculane::CameraPlatform> _platform;
  std::shared_ptr<CameraHooks> _hooks = std::make_shared<CameraHooks>();
  std::shared_ptr<Shared> _shared;
  Clock& _clock;
};

}  // namespace quantorium
