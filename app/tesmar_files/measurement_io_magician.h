#pragma once
// What the front ends of pressure and of force measurement files share.

#include <chrono>
#include <cstdint>
#include <string>

namespace quantorium {

struct MeasurementLengthInformation {
  // The greatest last frame number over all devices plus 1; 0 when no device has frames.
  std::int64_t frameCount = 0;
  // End minus start of the main header, in whole milliseconds.
  std::chrono::milliseconds duration{0};
  // Of the first device.
  std::chrono::microseconds samplePeriod{0};

  std::string toString() const;
  bool operator==(const MeasurementLengthInformation&) const = default;
};

class MeasurementIoMagician {
 public:
  virtual ~MeasurementIoMagician() = default;
  // Drops every reader and the length information of the path.
  virtual void invalidateCache(const std::string& path) = 0;
};

}  // namespace quantorium
