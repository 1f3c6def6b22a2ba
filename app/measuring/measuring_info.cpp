#include "measuring/measuring_info.h"

namespace quantorium {

bool MeasuringInfo::hasConfiguration() const { return !(configuration == TesmarConfiguration::empty()); }

MeasuringDevicesById measuringDevicesByIdOf(const DeviceToMeasuringInfo& devices) {
  MeasuringDevicesById byId;
  for (const auto& [device, info] : devices) byId.emplace_back(device->id(), ConnectedTesmarDeviceToMeasuringInfo{device, info});
  return byId;
}

std::vector<std::string> deviceIdsOf(const DeviceToConfig& devices) {
  std::vector<std::string> ids;
  for (const auto& entry : devices) ids.push_back(entry.first->id());
  return ids;
}

}  // namespace quantorium
