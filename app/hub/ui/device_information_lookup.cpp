/*
 * Keeps device information entries by device id, signals their changes to listeners and derives
 * the configuration name shown.
 */
#include "hub/ui/device_information_lookup.h"

namespace quantorium {

void FixedDeviceInformation::set(const std::string& deviceId, DeviceInformationEntry entry) {
  _entries[deviceId] = std::move(entry);
  _changes.add(0);
}

// Removing an unknown id signals nothing, whereas set signals even when the entry stays equal.
void FixedDeviceInformation::remove(const std::string& deviceId) {
  if (_entries.erase(deviceId) > 0) _changes.add(0);
}

std::optional<DeviceInformationEntry> FixedDeviceInformation::entryOf(const std::string& deviceId) const {
  const auto found = _entries.find(deviceId);
  if (found == _entries.end()) return std::nullopt;
  return found->second;
}

Subscription FixedDeviceInformation::onChange(std::function<void()> changed) const {
  return _changes.stream().listen([changed = std::move(changed)](int) { changed(); });
}

// Only the last extension goes: "room.v2.json" gives "room.v2".
std::string configurationDisplayName(const std::filesystem::path& file) {
  if (file.empty()) return {};
  return file.stem().string();
}

}  // namespace quantorium
