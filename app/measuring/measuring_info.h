#pragma once
// What the running measurement keeps per device: the configuration it measures with, the raw
// frames and the adjusted frames. A device measuring without configuration (the empty
// configuration) takes part but is not recorded, and its adjusted stream is an empty stream.

#include <memory>
#include <string>
#include <vector>

#include "domain/insertion_ordered_map.h"
#include "domain/tesmar_configuration.h"
#include "domain/tesmar_frame.h"
#include "foundation/stream.h"
#include "link/device/connected_tesmar_device.h"

namespace quantorium {

using ConnectedDevicePtr = std::shared_ptr<ConnectedTesmarDevice>;

struct MeasuringInfo {
  TesmarConfiguration configuration;
  Stream<TesmarFrame> measurementStream;
  Stream<AdjustedTesmarFrame> adjustedStream;

  // False for the empty configuration.
  bool hasConfiguration() const;
  bool operator==(const MeasuringInfo&) const = default;
};

// A device and its info, as the by-id lookup hands them out.
struct ConnectedTesmarDeviceToMeasuringInfo {
  ConnectedDevicePtr device;
  MeasuringInfo info;
  bool operator==(const ConnectedTesmarDeviceToMeasuringInfo&) const = default;
};

// Device maps keep the caller's order and compare devices by object: a device that reconnects is
// a new object, so a map holding it is a new map.
using DeviceToConfig = InsertionOrderedMap<ConnectedDevicePtr, TesmarConfiguration>;
using DeviceToMeasuringInfo = InsertionOrderedMap<ConnectedDevicePtr, MeasuringInfo>;
using MeasuringDevicesById = InsertionOrderedMap<std::string, ConnectedTesmarDeviceToMeasuringInfo>;

MeasuringDevicesById measuringDevicesByIdOf(const DeviceToMeasuringInfo& devices);
std::vector<std::string> deviceIdsOf(const DeviceToConfig& devices);

// A broadcast stream that has already ended: listeners are told at once that it is done.
template <class T>
Stream<T> endedStream() {
  StreamController<T> controller;
  controller.close();
  return controller.stream();
}

}  // namespace quantorium
