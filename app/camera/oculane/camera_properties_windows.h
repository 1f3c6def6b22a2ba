#pragma once
// The application side of the camera-properties plug-in, over the method channel
// "oculane/camera_properties": DirectShow camera-control and video-processing properties, the
// frame sizes a camera offers, the wide stream of the camera plug-in, and the recording and
// preview statistics of a camera texture. A camera is addressed by the name under which the
// operating system's camera layer lists it; the plug-in finds the device whose friendly name
// contains that name or is contained in it.
//
// Errors are raised: the plug-in's errors as ChannelCallError (its code and message), a get or
// range call without a result as CameraPlatformError "<method> failed", a reply of the wrong shape
// as ChannelTypeError.

#include <QCoro/QCoroTask>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/standard_message_codec.h"
#include "domain/enum_names.h"

namespace quantorium::oculane {

class CameraPlatform;

// The "Enum.member" text form, found for these enumerations too.
using ::quantorium::toString;

// Physical controls; the value is DirectShow's property id, sent on the channel.
enum class CameraControlProperty { pan, tilt, roll, zoom, exposure, iris, focus };
// Image-processing controls, likewise.
enum class VideoProcAmpProperty {
  brightness,
  contrast,
  hue,
  saturation,
  sharpness,
  gamma,
  colorEnable,
  whiteBalance,
  backlightCompensation,
  gain,
};

// The current setting of a property as read from a camera; flags 1 automatic, 2 manual.
struct CameraPropertyValue {
  std::int64_t value = 0;
  std::int64_t flags = 0;
  bool operator==(const CameraPropertyValue&) const = default;
};

struct CameraPropertyRange {
  std::int64_t min = 0;
  std::int64_t max = 0;
  std::int64_t step = 0;
  std::int64_t defaultValue = 0;
  std::int64_t capsFlags = 0;  // bit 1: can run automatically
  bool operator==(const CameraPropertyRange&) const = default;
};

// The mode a set request asks for: 1 on the wire when automatic, else 2.
struct PropertyFlags {
  bool isAuto = false;
  std::int64_t wireValue() const { return isAuto ? 1 : 2; }
};

struct CameraResolution {
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const CameraResolution&) const = default;
  // "1280x720"
  std::string toString() const;
};

class CameraPropertiesWindows {
 public:
  static constexpr const char* kChannel = "oculane/camera_properties";

  static QCoro::Task<CameraPropertyValue> getCameraControl(CameraPlatform& platform, std::string deviceName, CameraControlProperty property);
  static QCoro::Task<CameraPropertyRange> getCameraControlRange(CameraPlatform& platform, std::string deviceName, CameraControlProperty property);
  static QCoro::Task<CameraPropertyValue> getVideoProcAmp(CameraPlatform& platform, std::string deviceName, VideoProcAmpProperty property);
  static QCoro::Task<CameraPropertyRange> getVideoProcAmpRange(CameraPlatform& platform, std::string deviceName, VideoProcAmpProperty property);
  static QCoro::Task<> setCameraControl(CameraPlatform& platform, std::string deviceName, CameraControlProperty property, std::int64_t value,
                                        PropertyFlags flags);
  static QCoro::Task<> setVideoProcAmp(CameraPlatform& platform, std::string deviceName, VideoProcAmpProperty property, std::int64_t value,
                                       PropertyFlags flags);
  // In the plug-in's order; an absent answer gives an empty list.
  static QCoro::Task<std::vector<CameraResolution>> getSupportedResolutions(CameraPlatform& platform, std::string deviceName);
  // 1 wide, 0 not, -1 no preference.
  static QCoro::Task<> setWide(CameraPlatform& platform, std::string deviceName, std::optional<bool> wide);
  // A uEye texture is asked of the uEye plug-in instead. Nothing when no statistics are there.
  static QCoro::Task<std::optional<EncodableMap>> getRecordingStatistics(CameraPlatform& platform, std::int64_t textureId);
  static QCoro::Task<std::optional<EncodableMap>> getPreviewStatistics(CameraPlatform& platform, std::int64_t textureId);
};

}  // namespace quantorium::oculane

namespace quantorium {
template <>
struct EnumNames<oculane::CameraControlProperty> {
  static constexpr std::string_view typeName = "CameraControlProperty";
  static constexpr std::array<std::string_view, 7> names{"pan", "tilt", "roll", "zoom", "exposure", "iris", "focus"};
};
template <>
struct EnumNames<oculane::VideoProcAmpProperty> {
  static constexpr std::string_view typeName = "VideoProcAmpProperty";
  static constexpr std::array<std::string_view, 10> names{"brightness", "contrast",     "hue",
                                                          "saturation", "sharpness",    "gamma",
                                                          "colorEnable", "whiteBalance", "backlightCompensation",
                                                          "gain"};
};
}  // namespace quantorium
