#pragma once
// One simultaneous reading of a device clock and the host clock, taken when a measurement starts
// and when it stops; the video timing record keeps one per device so that video frames (host
// clock) and device frames (device clock) can be put on one time base.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/result.h"

namespace quantorium {

struct DeviceClockSample {
  std::int64_t deviceTimeUs = 0;
  std::int64_t hostTimeUs = 0;
  std::int64_t uncertaintyUs = 0;

  bool operator==(const DeviceClockSample&) const = default;

  // {"deviceTimeUs", "hostTimeUs", "uncertaintyUs"}, exact 64-bit integers.
  nlohmann::ordered_json toJson() const;
  // The three keys as integers; anything else (a fraction, a text, a number beyond 64 bits) fails.
  static Result<std::string, DeviceClockSample> fromJson(const nlohmann::ordered_json& json);

  // The host time of a device time: interpolated towards a later sample when both of its clocks
  // have moved on (rounded, halves away from zero), else shifted by this sample's offset. Results
  // beyond the 64-bit range are held at its ends.
  std::int64_t toHostTime(std::int64_t deviceTimeUs, const std::optional<DeviceClockSample>& later = std::nullopt) const;

  std::string toString() const;
};

}  // namespace quantorium
