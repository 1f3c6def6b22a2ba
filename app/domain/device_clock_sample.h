#pragma once
// One simultaneous reading of a device clock and the host clock, taken when a measurement starts
// and when it stops; the video timing record keeps one per device so that video frames (host
// clock) and device frames (device clock) can be put on one time base.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "domain/tesmar_device_types.h"
#include "foundation/result.h"

namespace quantorium {

struct DeviceClockSample {
  std::int64_t deviceTimeUs = 0;
  std::int64_t hostTimeUs = 0;
  std::int64_t uncertaintyUs = 0;

  bool operator==(const DeviceClockSample&) const = default;

  // The exchange round of a clock synchronisation with the smallest round trip (the earliest of
  // equal ones): device time, the host time half-way through the round (rounded down) and half
  // the round trip (rounded up). Rounds that ran backwards or have no device time are skipped;
  // nothing when no round is left.
  static std::optional<DeviceClockSample> fromTimeSync(const TimeSync& sync);

  // {"deviceTimeUs", "hostTimeUs", "uncertaintyUs"}, exact 64-bit integers.
  nlohmann::ordered_json toJson() const;
  // The three keys as numbers; a fraction is cut toward zero. A missing key, a value that is not
  // a number, NaN, an infinity or a number beyond 64 bits fails.
  static Result<std::string, DeviceClockSample> fromJson(const nlohmann::ordered_json& json);

  // The host time of a device time: on the line through this sample and a later one when both of
  // the later one's clocks are ahead (computed in double and rounded, halves away from zero, so
  // hours of microseconds stay exact), else shifted by this sample's offset. Results beyond the
  // 64-bit range are held at its ends.
  std::int64_t toHostTime(std::int64_t deviceTimeUs, const std::optional<DeviceClockSample>& later = std::nullopt) const;

  std::string toString() const;
};

}  // namespace quantorium
