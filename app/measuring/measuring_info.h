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

// A device's adjusted frames from the moment its measurement is started until the recording
// takes them. The measurement is published, and so the recording listens, only once every device
// has sent its first frame; what a device sent before would otherwise be lost to the recording.
// Holding ends when the frames are taken or released, whichever comes first.
//
// Thread contract: the thread of the stream.
class EarlyFrames {
 public:
  explicit EarlyFrames(const Stream<AdjustedTesmarFrame>& frames);
  EarlyFrames(const EarlyFrames&) = delete;
  EarlyFrames& operator=(const EarlyFrames&) = delete;

  // The frames held so far, oldest first; holds no more. A taker listens to the stream in the
  // same step, so no frame falls between the two.
  std::vector<AdjustedTesmarFrame> take();
  // Drops what is held and holds no more: nobody took the frames while the start was published.
  void release();

 private:
  std::vector<AdjustedTesmarFrame> _frames;
  Subscription _subscription;
};

struct MeasuringInfo {
  TesmarConfiguration configuration;
  Stream<TesmarFrame> measurementStream;
  Stream<AdjustedTesmarFrame> adjustedStream;
  // The adjusted frames of a started measurement that came before it was published; none for a
  // device that joined a running measurement, whose frames nobody waits for.
  std::shared_ptr<EarlyFrames> earlyFrames;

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
