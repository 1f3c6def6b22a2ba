#pragma once
// The one display order and series colour of the devices of a measurement, shared by every
// multi-device view: left sensors first, then sensors without a side, then right sensors, then
// the rest, each group by device id; left blue, right red, no side orange, unknown from a list of
// ten. Later devices of the same side are blended towards white.

#include <cstdint>
#include <span>
#include <vector>

#include "domain/insertion_ordered_map.h"
#include "domain/tesmar_configuration.h"

namespace quantorium {

using DeviceColorMap = InsertionOrderedMap<TesmarOfflineDeviceInformation, std::uint32_t>;

// The devices in display order.
std::vector<TesmarOfflineDeviceInformation> tesmarDeviceOrder(std::span<const TesmarOfflineDeviceInformation> devices);

// Each device with its series colour (ARGB), in display order.
DeviceColorMap createTesmarDevicePalette(std::span<const TesmarOfflineDeviceInformation> devices,
                                         bool swapLeftRightColors);

// The same for the keys of a per-device map (the values are not read).
template <class Map>
  requires requires(const Map& m) { m.begin()->first; }
std::vector<TesmarOfflineDeviceInformation> tesmarDeviceKeys(const Map& map) {
  std::vector<TesmarOfflineDeviceInformation> keys;
  keys.reserve(map.size());
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;
}

template <class Map>
  requires requires(const Map& m) { m.begin()->first; }
std::vector<TesmarOfflineDeviceInformation> tesmarDeviceOrder(const Map& map) {
  return tesmarDeviceOrder(tesmarDeviceKeys(map));
}

template <class Map>
  requires requires(const Map& m) { m.begin()->first; }
DeviceColorMap createTesmarDevicePalette(const Map& map, bool swapLeftRightColors) {
  return createTesmarDevicePalette(tesmarDeviceKeys(map), swapLeftRightColors);
}

}  // namespace quantorium
