#pragma once
// Joins the pieces of a frame-range read into one: pieces of one device are concatenated, pieces of
// different devices united, and the requested frames cut out of the concatenation by arithmetic on
// frame positions. The combiner never looks at the frames' own numbers or times; its callers hand
// it complete, consecutive pieces in order. Pure: inputs are never changed (the overloads taking
// pieces by value move their frames instead of copying them).

#include <cstdint>
#include <optional>
#include <vector>

#include "domain/insertion_ordered_map.h"
#include "tesmar_files/deserializer_cache.h"
#include "tesmar_files/tesmar_measurement_piece.h"

namespace quantorium {

class TesmarCombiner {
 public:
  using FirstFrames = InsertionOrderedMap<TesmarDeviceSlot, std::int64_t>;

  // For every device of the first piece: its frames from all pieces, concatenated in list order,
  // from position start - firstFrames[device] on (at least 0), at most end - start of them. Devices
  // only later pieces hold are dropped. None for an empty list. A device of the first piece that
  // firstFrames does not name is a caller's error: std::invalid_argument.
  static std::optional<TesmarMeasurementPiece> combineFullMeasurements(std::vector<TesmarMeasurementPiece> pieces,
                                                                       std::int64_t start, std::int64_t end,
                                                                       const FirstFrames& firstFrames);

  // The pieces of one device joined in list order; a single piece is returned as it is.
  static TesmarMeasurementPiece combineSameDevice(std::vector<TesmarMeasurementPiece> pieces);

  // The first piece with the devices of all pieces; a later piece's frames of a device replace an
  // earlier one's in place. The list must not be empty.
  static TesmarMeasurementPiece combineDifferentDevices(std::vector<TesmarMeasurementPiece> pieces);

  // A frame-cache hit as one piece: each device's cached pieces joined, then the devices united.
  static TesmarMeasurementPiece fromCacheOutput(
      const InsertionOrderedMap<TesmarDeviceSlot, CachedFrames<TesmarMeasurementPiece>>& cacheOutput);
};

}  // namespace quantorium
