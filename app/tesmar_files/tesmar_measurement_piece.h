#pragma once
// A piece of a container read back: the frames of some of its devices over part of the recording,
// beside the container's frame-less parts, which every piece read through one reader shares.
//
// A device is told apart by the place of its section in the file, never by its id or its header:
// two sections that report the same tesmarId, or whose headers compare equal, stay two devices.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "domain/insertion_ordered_map.h"
#include "domain/tesmar_measurement.h"

namespace quantorium {

struct TesmarDeviceSlot {
  std::size_t section = 0;  // 0 for the first device section of the file
  std::string tesmarId;

  std::string name() const { return tesmarId; }
  // "device 0 (id)"
  std::string toString() const;

  bool operator==(const TesmarDeviceSlot&) const = default;
};

// Everything of a container but its frames, decoded once per reader.
struct TesmarContainerHeaders {
  std::string id;
  TesmarMeasurementMainHeader mainHeader = TesmarMeasurementMainHeader::empty();
  TesmarMeasurementAnalysisInfo analysisInformation;
  Transformation visualTransformation = Transformation::identity();
  TesmarMetadata metadata;
  // One per device section, in file order; slot k's header is sensorHeaders[k].
  std::vector<TesmarMeasurementSensorHeader> sensorHeaders;
};

struct TesmarMeasurementPiece {
  std::shared_ptr<const TesmarContainerHeaders> headers;
  InsertionOrderedMap<TesmarDeviceSlot, std::vector<TesmarFrame>> frames;

  // The frames of a slot, or nullptr when the piece holds none of that device.
  const std::vector<TesmarFrame>* framesOf(const TesmarDeviceSlot& slot) const;

  // The domain form: every device of the container in file order with the frames this piece holds
  // of it (an empty list for the others).
  TesmarMeasurement toMeasurement() const&;
  TesmarMeasurement toMeasurement() &&;
};

}  // namespace quantorium
