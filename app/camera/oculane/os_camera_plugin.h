#pragma once
// The operations the platform layer uses of the operating system's camera plug-ins. Their inner
// working (capture, textures, video files) is theirs; they come in the camera platform's services,
// and without one the layer lists no such cameras. Errors are raised as exceptions.

#include <QCoro/QCoroTask>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "camera/oculane/camera_platform.h"
#include "domain/enum_names.h"
#include "foundation/stream.h"

namespace quantorium::oculane {

// The "Enum.member" text form, found for these enumerations too.
using ::quantorium::toString;

// The plug-in's resolution presets, in this order.
enum class ResolutionPreset { low, medium, high, veryHigh, ultraHigh, max };

// One camera as the Windows camera plug-in describes it. The name is the friendly name followed by
// a part in angle brackets that identifies the device.
struct OsCameraDescription {
  std::string name;
  bool operator==(const OsCameraDescription&) const = default;
};

struct OsCameraMediaSettings {
  ResolutionPreset resolutionPreset = ResolutionPreset::high;
  bool enableAudio = false;
};

struct OsCameraInitializedEvent {
  std::int64_t cameraId = 0;
  double previewWidth = 0;
  double previewHeight = 0;
};

// The UI toolkit's camera plug-in on the Windows branch.
class OsCameraPlugin {
 public:
  virtual ~OsCameraPlugin() = default;
  virtual QCoro::Task<std::vector<OsCameraDescription>> availableCameras() = 0;
  // A new plug-in camera; answers its number, which is also its texture id.
  virtual QCoro::Task<std::int64_t> createCamera(OsCameraDescription description, OsCameraMediaSettings settings) = 0;
  // The camera-initialised events of one camera.
  virtual Stream<OsCameraInitializedEvent> cameraInitializedEvents(std::int64_t cameraId) = 0;
  virtual QCoro::Task<> initializeCamera(std::int64_t cameraId) = 0;
  virtual QCoro::Task<> startVideoRecording(std::int64_t cameraId) = 0;
  // The plug-in's own recorded file.
  virtual QCoro::Task<std::filesystem::path> stopVideoRecording(std::int64_t cameraId) = 0;
  virtual QCoro::Task<> dispose(std::int64_t cameraId) = 0;
};

struct MacOsInitializedDevice {
  std::optional<std::int64_t> textureId;
  PreviewSize size;
};

// The macOS camera plug-in.
class MacOsCameraPlugin {
 public:
  virtual ~MacOsCameraPlugin() = default;
  virtual QCoro::Task<std::vector<std::string>> listDevices() = 0;
  virtual QCoro::Task<std::optional<MacOsInitializedDevice>> initializeVideo(std::string deviceId) = 0;
  virtual QCoro::Task<> startVideoRecording(std::string deviceId, std::string path) = 0;
  virtual QCoro::Task<std::optional<std::string>> stopVideoRecording(std::string deviceId) = 0;
  virtual QCoro::Task<> destroy(std::string deviceId) = 0;
};

}  // namespace quantorium::oculane

namespace quantorium {
template <>
struct EnumNames<oculane::ResolutionPreset> {
  static constexpr std::string_view typeName = "ResolutionPreset";
  static constexpr std::array<std::string_view, 6> names{"low", "medium", "high", "veryHigh", "ultraHigh", "max"};
};
}  // namespace quantorium
