#pragma once
// The cameras the system can use: the list, which of them are active (previewed and recorded with
// a measurement), and for each camera on the operating-system capture back end the resolution
// presets it supports in its aspect mode and the chosen one. Not persisted itself: the stored
// choices live in CameraSettingsCubit and the mediator passes them in with initialize and
// applySettings.
//
// Thread contract: the UI event loop. Made with std::make_shared (its operations keep it alive
// across their waits).

#include <QCoro/QCoroTask>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "camera/camera_repository.h"
#include "camera/oculane/camera_properties_windows.h"
#include "camera/oculane/os_camera_plugin.h"
#include "foundation/clock.h"
#include "foundation/state_holder.h"

namespace quantorium {

using ResolutionPreset = oculane::ResolutionPreset;
using CameraResolution = oculane::CameraResolution;

// One camera of the state with its flag and its position in the state's list.
class CameraInfo : public CameraDecorator {
 public:
  CameraInfo(std::shared_ptr<Camera> camera, bool isSelected, int index)
      : CameraDecorator(std::move(camera)), isSelected(isSelected), index(index) {}
  bool isSelected;
  int index;
};

struct CameraState {
  std::vector<std::shared_ptr<Camera>> cameras;
  std::vector<bool> isSelected;  // parallel to cameras
  bool isLoading = false;
  std::map<std::string, std::vector<ResolutionPreset>> supportedResolutionPresets;
  std::map<std::string, ResolutionPreset> selectedResolutionPresets;

  CameraState withIsLoading(bool v) const { auto c = *this; c.isLoading = v; return c; }
  CameraState withIsSelected(std::vector<bool> v) const { auto c = *this; c.isSelected = std::move(v); return c; }
  CameraState withSelectedResolutionPresets(std::map<std::string, ResolutionPreset> v) const {
    auto c = *this; c.selectedResolutionPresets = std::move(v); return c;
  }
  CameraState withSupportedResolutionPresets(std::map<std::string, std::vector<ResolutionPreset>> v) const {
    auto c = *this; c.supportedResolutionPresets = std::move(v); return c;
  }

  std::vector<std::shared_ptr<Camera>> selectedCameras() const;
  std::set<std::string> selectedCameraIds() const;
  std::vector<std::shared_ptr<CameraInfo>> cameraInfos() const;

  // Cameras by id, everything else by value.
  bool operator==(const CameraState& other) const;
  std::string toString() const;
};

class CameraDevicesCubit : public Cubit<CameraState>, public std::enable_shared_from_this<CameraDevicesCubit> {
 public:
  static constexpr std::chrono::milliseconds kReleasePause{150};

  explicit CameraDevicesCubit(std::shared_ptr<CameraRepository> repository, Clock& clock = Clock::system());

  // Once; a failed start-up lets the next call try again.
  QCoro::Task<> initialize(std::vector<std::string> activeCameraIds, std::map<std::string, ResolutionPreset> presets,
                           std::map<std::string, bool> wideModes);
  void applySettings(std::vector<std::string> activeCameraIds, std::map<std::string, ResolutionPreset> presets,
                     std::map<std::string, bool> wideModes);
  // Releases the active previews, waits 150 ms and lists again, keeping each camera's flag.
  QCoro::Task<> refreshCameras();
  QCoro::Task<> toggleSelectCamera(int index);
  // True when the preview was restarted (operating-system cameras only, not while recording).
  QCoro::Task<bool> restartCameraPreview(int index, ResolutionPreset preset, std::optional<bool> wide = std::nullopt);

  bool wideModeFor(const std::string& cameraId) const;
  bool canChooseWide(const std::string& cameraId) const;

  static std::vector<ResolutionPreset> supportedResolutionPresetsForResolutions(const std::vector<CameraResolution>& resolutions,
                                                                               bool wide);
  static bool isWideResolution(const CameraResolution& resolution);

  // The ids that should be active, in order.
  const std::vector<std::string>& activeCameraIds() const { return _activeCameraIds; }

 private:
  class CameraCache;

  QCoro::Task<> init();
  QCoro::Task<std::map<std::string, std::vector<ResolutionPreset>>> loadSupportedResolutionPresets(
      std::vector<std::shared_ptr<Camera>> cameras);
  void rebuildSupportedPresets();
  void applySavedResolutionToCameras(const std::vector<std::shared_ptr<Camera>>& cameras);
  std::vector<bool> buildSelectionFor(const std::vector<std::shared_ptr<Camera>>& cameras) const;
  static std::vector<std::string> selectedIdsFor(const std::vector<std::shared_ptr<Camera>>& cameras,
                                                 const std::vector<bool>& selection);
  void publish(CameraState next) { emit(std::move(next)); }

  std::shared_ptr<CameraRepository> _repository;
  Clock& _clock;
  std::shared_ptr<CameraCache> _cameraCache;
  bool _isRefreshing = false;
  bool _isToggling = false;
  bool _isInitialized = false;
  std::vector<std::string> _activeCameraIds;
  std::map<std::string, ResolutionPreset> _resolutionPresets;
  std::map<std::string, bool> _wideModes;
  std::map<std::string, std::vector<CameraResolution>> _supportedResolutions;
  std::map<std::string, std::vector<ResolutionPreset>> _supportedResolutionPresets;
};

}  // namespace quantorium
