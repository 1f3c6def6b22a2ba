#pragma once
// The stored settings of one camera: resolution preset name, wide choice, delay, and the
// property values chosen in the properties dialog (camera controls and video processing on
// operating-system cameras; uEye property ids under cameraControls on uEye cameras).

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "foundation/result.h"

namespace quantorium {

// One stored property value; flags 1 automatic, 2 manual.
struct CameraPropertyValue {
  std::int64_t value = 0;
  std::int64_t flags = 0;
  bool operator==(const CameraPropertyValue&) const = default;
};

using CameraPropertyValues = std::map<std::string, CameraPropertyValue>;

struct CameraSettingsData {
  std::optional<std::string> resolutionPresetName;  // kept as stored, also when it names no preset
  bool wide = false;
  std::int64_t delayMs = 0;
  std::optional<CameraPropertyValues> cameraControls;
  std::optional<CameraPropertyValues> videoProcAmps;

  bool operator==(const CameraSettingsData&) const = default;

  CameraSettingsData withResolutionPresetName(std::optional<std::string> v) const { auto c = *this; c.resolutionPresetName = std::move(v); return c; }
  CameraSettingsData withWide(bool v) const { auto c = *this; c.wide = v; return c; }
  CameraSettingsData withDelayMs(std::int64_t v) const { auto c = *this; c.delayMs = v; return c; }
  CameraSettingsData withCameraControls(std::optional<CameraPropertyValues> v) const { auto c = *this; c.cameraControls = std::move(v); return c; }
  CameraSettingsData withVideoProcAmps(std::optional<CameraPropertyValues> v) const { auto c = *this; c.videoProcAmps = std::move(v); return c; }

  // "wide", "delayMs", then "resolutionPresetName", "cameraControls" and "videoProcAmps" when
  // present (an empty property map as {}), so fromJson gives back what was written.
  nlohmann::ordered_json toJson() const;
  // Numbers are cut toward zero; NaN, the infinities and numbers beyond 64 bits are refused.
  static Result<std::string, CameraSettingsData> fromJson(const nlohmann::ordered_json& json);
};

}  // namespace quantorium
