#pragma once
// Merging the partial measurements a force-file reader decodes: chunks of one device, devices of
// one pass, and all passes of a request cut to its frame window [start, end). Also what the reader
// keeps about one file, and its cache of decoded chunks. No I/O here.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/ombrilex_measurement.h"
#include "force_files/load_file_structure.h"
#include "foundation/result.h"
#include "tesmar_files/deserializer_cache.h"

namespace quantorium {

// A decoded chunk as the frame cache keeps it: shared with the reads that use it, never changed.
using OmbrilexCachedChunk = std::shared_ptr<const OmbrilexMeasurement>;
using OmbrilexCacheHit = InsertionOrderedMap<OmbrilexDeviceOfflineProperties, CachedFrames<OmbrilexCachedChunk>>;
// A frame list held elsewhere; `movable` is set when nobody else keeps it, so its frames may be
// moved out rather than copied.
struct OmbrilexHeldFrames {
  const std::vector<OmbrilexFrame>* frames = nullptr;
  std::vector<OmbrilexFrame>* movable = nullptr;
};
// Per pass, each device's frame lists held elsewhere (shared chunks), in frame order.
using OmbrilexPassFrames = std::vector<InsertionOrderedMap<OmbrilexDeviceOfflineProperties, std::vector<OmbrilexHeldFrames>>>;
// Time and text of the file's timestamp notes; a note stored without text has none.
using TimestampNotes = std::vector<std::pair<std::int64_t, std::optional<std::string>>>;

struct OmbrilexCombiner {
  // Frames of successive chunks of one device, joined; every other field is the first's.
  static OmbrilexMeasurement combineMeasurementsOfSameDevice(const std::vector<OmbrilexMeasurement>& measurements);
  // The union of devices, headers and notes (later wins); the main header counts devices and notes.
  static OmbrilexMeasurement combineDifferentDevices(std::vector<OmbrilexMeasurement> measurements);
  // The measurement without its frames: every device kept with an empty list.
  static OmbrilexMeasurement withoutFrames(const OmbrilexMeasurement& measurement);
  // The passes cut to [start, end): frames and smartphone samples counted from each device's
  // first held frame, measurement notes inside the window, every file note with text. None for no
  // measurement.
  static std::optional<OmbrilexMeasurement> combineFullMeasurements(
      std::int64_t start, std::int64_t end, const std::map<std::string, std::int64_t>& firstFrameNumbers,
      std::vector<OmbrilexMeasurement> measurements, const std::optional<TimestampNotes>& timestampNotes);
  // The same for passes whose frames stay in shared chunks (the measurements carry none): only the
  // window's frames are taken, into lists of their exact size; moved from movable lists, else copied.
  static std::optional<OmbrilexMeasurement> combineFullMeasurements(
      std::int64_t start, std::int64_t end, const std::map<std::string, std::int64_t>& firstFrameNumbers,
      std::vector<OmbrilexMeasurement> measurements, const OmbrilexPassFrames& frames,
      const std::optional<TimestampNotes>& timestampNotes);
};

struct OmbrilexDeviceChunks {
  std::vector<ChunkRange> chunks;
  OmbrilexMeasurementSensorHeader sensorHeader;
};

// What a reader keeps about one file once its structure is read. Never changed afterwards.
class OmbrilexFileCache {
 public:
  // Fails when a section's sensor header describes no known device (its areas match no division).
  // Two sections whose derived properties are equal stay two devices: the later one's name gets
  // " (2)", " (3)", ...
  static Result<std::string, OmbrilexFileCache> fromStructure(OmbrilexFileStructure structure);

  const OmbrilexFileStructure& fileStructure() const { return _structure; }
  std::chrono::milliseconds framePeriod() const { return _framePeriod; }
  const InsertionOrderedMap<OmbrilexDeviceOfflineProperties, OmbrilexDeviceChunks>& devices() const { return _devices; }

  InsertionOrderedMap<OmbrilexDeviceOfflineProperties, std::vector<ChunkRange>> ranges() const;
  // -1 for a device without chunks.
  InsertionOrderedMap<OmbrilexDeviceOfflineProperties, std::int64_t> deviceToLastFrameNumber() const;
  OmbrilexMeasurement::SensorHeaders sensorHeaders() const;
  std::vector<OmbrilexDeviceOfflineProperties> ombrilexDevices() const;
  // The first section's table; none without sections.
  std::optional<zelvo_buffers::MainHeader> mainHeader() const;
  // The metadata block's notes, none without a block or a list.
  std::optional<TimestampNotes> timestampNotes() const;

 private:
  OmbrilexFileStructure _structure;
  std::chrono::milliseconds _framePeriod{0};
  InsertionOrderedMap<OmbrilexDeviceOfflineProperties, OmbrilexDeviceChunks> _devices;
};

class OmbrilexDeserializerCache : public DeserializerCache<OmbrilexDeviceOfflineProperties, OmbrilexCachedChunk> {
 public:
  using DeserializerCache::DeserializerCache;

  // The whole window from cached chunks, or none when any device is not covered.
  std::optional<OmbrilexMeasurement> getMeasurementOrNull(
      std::int64_t start, std::int64_t end,
      const InsertionOrderedMap<OmbrilexDeviceOfflineProperties, std::int64_t>& lastFrameNumbers,
      const std::optional<TimestampNotes>& timestampNotes) const;
};

}  // namespace quantorium
