#pragma once
// The frame cache of a container reader: one piece per chunk read, per device slot, with the
// lookup that answers a frame range as one measurement.

#include <cstdint>
#include <optional>

#include "tesmar_files/deserializer_cache.h"
#include "tesmar_files/tesmar_measurement_piece.h"

namespace quantorium {

class TesmarDeserializerCache : public DeserializerCache<TesmarDeviceSlot, TesmarMeasurementPiece> {
 public:
  using DeserializerCache::DeserializerCache;

  // Frames start up to end (exclusive) of every device in lastFrameNumbers, or none on a miss.
  std::optional<TesmarMeasurementPiece> getMeasurementOrNull(
      std::int64_t start, std::int64_t end, const InsertionOrderedMap<TesmarDeviceSlot, std::int64_t>& lastFrameNumbers) const;
};

}  // namespace quantorium
