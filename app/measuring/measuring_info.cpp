/*
 * Buffers a device's adjusted frames until they are taken or dropped, and builds by-id views of
 * device maps in the maps' order.
 */
#include "measuring/measuring_info.h"

#include <utility>

namespace quantorium {

// _frames is declared before _subscription, so it exists before the listener can push into it and
// is destroyed after it.
EarlyFrames::EarlyFrames(const Stream<AdjustedTesmarFrame>& frames)
    : _subscription(frames.listen([this](const AdjustedTesmarFrame& frame) { _frames.push_back(frame); })) {}

std::vector<AdjustedTesmarFrame> EarlyFrames::take() {
  // Cancelled before the frames move out, so the buffer stays empty and a second take gives
  // nothing.
  _subscription.cancel();
  return std::exchange(_frames, {});
}

void EarlyFrames::release() {
  _subscription.cancel();
  _frames.clear();
  _frames.shrink_to_fit();
}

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
