#pragma once
// The user's capture choices per camera id (resolution preset, wide mode, delay, property values)
// and which cameras are active, kept under "camera_settings_cubit". A stored map that does not
// read is kept aside under "camera_settings_cubit_unreadable" before the holder starts empty, so
// one bad member cannot cost every camera its settings at the next write.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera/camera_settings_data.h"
#include "camera/oculane/os_camera_plugin.h"
#include "foundation/persisted_cubit.h"

namespace quantorium {

struct CameraSettingsState {
  std::map<std::string, CameraSettingsData> settings;
  std::vector<std::string> activeCameraIds;  // an insertion-ordered set

  // The active ids compare as a set: the same ids in another order are the same state.
  bool operator==(const CameraSettingsState& other) const;
  std::string toString() const;
};

class CameraSettingsCubit : public PersistedCubit<CameraSettingsState> {
 public:
  static constexpr const char* kStorageKey = "camera_settings_cubit";
  static constexpr const char* kUnreadableKey = "camera_settings_cubit_unreadable";

  explicit CameraSettingsCubit(CameraSettingsState initial,
                               std::shared_ptr<PersistedStateStore> store);

  static PersistedStateCodec<CameraSettingsState> codec();

  std::optional<CameraSettingsData> getSettings(const std::string& cameraId) const;
  const std::vector<std::string>& getActiveCameraIds() const { return state().activeCameraIds; }
  // Entries whose preset name names a preset exactly.
  std::map<std::string, oculane::ResolutionPreset> getResolutionPresets() const;
  std::map<std::string, bool> getWideModes() const;

  void setResolution(const std::string& cameraId, oculane::ResolutionPreset preset);
  void updateCaptureSettings(const std::string& cameraId, std::optional<bool> wide = std::nullopt,
                             std::optional<std::int64_t> delayMs = std::nullopt,
                             std::optional<oculane::ResolutionPreset> preset = std::nullopt);
  void setActiveCameraIds(std::vector<std::string> cameraIds);
  void setCameraControl(const std::string& cameraId, const std::string& property, std::int64_t value, std::int64_t flags);
  void setVideoProcAmp(const std::string& cameraId, const std::string& property, std::int64_t value, std::int64_t flags);

 private:
  CameraSettingsData entryOrDefault(const std::string& cameraId) const;
  void replaceEntry(const std::string& cameraId, CameraSettingsData entry);
};

}  // namespace quantorium
