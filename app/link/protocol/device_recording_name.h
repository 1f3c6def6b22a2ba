#pragma once
// The names a device gives the recordings on its SD card begin with the recording's start on the
// device's clock ("yyMMdd_HHmmss...", UTC). A measurement's own recordings are told from older ones
// by that start alone: the cards carry no measurement id.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/date_time.h"

namespace quantorium {

// The start of a device recording from its name, or nothing for a name that does not begin with a
// valid date and time followed by the end, "_" or ".".
std::optional<DateTime> deviceRecordingStart(const std::string& name);

// The starts a measurement's own recording may have: after fromUs, at most toUs (microseconds
// since the epoch, on the device's clock).
struct DeviceRecordingWindow {
  std::int64_t fromUs = 0;
  std::int64_t toUs = 0;

  bool holds(const std::string& name) const;
  bool operator==(const DeviceRecordingWindow&) const = default;
};

// The newest of the names that start within the window; none when no name does.
std::optional<std::string> newestRecordingWithin(std::vector<std::string> names, const DeviceRecordingWindow& window);

}  // namespace quantorium
