#pragma once
// The reader of one .tesmar container: its header summary without frames (rawInfo) and any frame
// range of every device (partialMeasurementByFrameNumber), through its own frame cache.
//
// The first operation scans the file and decodes its headers (in a worker) into the file cache,
// which the reader keeps while the path holds the version scanned: a header summary looks first
// (in a worker), a range read finds it when it opens the file, and a file rewritten or removed
// meanwhile is scanned again (or fails to open) rather than served as it was. Frames already in
// the frame cache are served without a look: a rewrite keeps them. The chunk index is checked
// once, when the file cache is built, whichever operation builds it, and every range read of a
// file with a damaged index fails with that check's kind.
// Chunks are read and decoded in a worker; the frame cache and the combining stay on the owner's
// loop.
//
// Thread contract: created, used and dropped on one thread (the owner's event loop). Operations
// keep the reader alive until they end, so the owner may drop it meanwhile.

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/tesmar_measurement.h"
#include "foundation/result.h"
#include "tesmar_files/measurement_file_failure.h"
#include "tesmar_files/tesmar_deserializer_cache.h"
#include "tesmar_files/tesmar_file_structure.h"
#include "tesmar_files/tesmar_measurement_piece.h"

namespace quantorium {

struct TesmarFileCacheDevice {
  TesmarDeviceSlot slot;
  std::vector<ChunkRange> chunks;
  TesmarMeasurementSensorHeader sensorHeader;

  // The greatest last frame of its chunks, -1 without chunks.
  std::int64_t lastFrameNumber() const;
};

// The container's header tables as decoded once, beside the scan.
struct TesmarDecodedTables {
  Result<std::string, TesmarMeasurementMainHeader> mainHeader;
  Result<std::string, TesmarMeasurementAnalysisInfo> analysisInformation;
  Transformation visualTransformation;
  Result<std::string, TesmarMetadata> metadata;
};

// A container's decoded headers and where its chunks lie.
struct TesmarFileCache {
  // The version of the file scanned, which every chunk is read from: a rewrite renamed over the
  // path meanwhile holds the same frames at other offsets. Each read opens the path and reads the
  // version it finds only when it is this one; no descriptor is kept between reads.
  std::filesystem::path path;
  TesmarFileVersion version;
  std::shared_ptr<const TesmarFileStructure> fileStructure;
  std::shared_ptr<const TesmarDecodedTables> tables;
  std::chrono::microseconds samplePeriod{0};  // of the first device
  std::vector<TesmarFileCacheDevice> devices;  // one per section, in file order
  // The main header's id when it stores a non-empty one, otherwise the MD5 digest of the file.
  std::string id;
  // The kind of the first fault of the chunk index, none when it is sound.
  std::optional<MeasurementIoMagicianFailure> rangeFailure;

  std::vector<TesmarMeasurementSensorHeader> sensorHeaders() const;
  InsertionOrderedMap<TesmarDeviceSlot, std::int64_t> deviceToLastFrameNumber() const;
};

class TesmarMeasurementFlatbufferDeserializer
    : public std::enable_shared_from_this<TesmarMeasurementFlatbufferDeserializer> {
 public:
  static std::shared_ptr<TesmarMeasurementFlatbufferDeserializer> create(std::filesystem::path file,
                                                                         std::int64_t framesToCachePerDevice);

  const std::filesystem::path& file() const { return _file; }
  const TesmarDeserializerCache& frameCache() const { return _frameCache; }
  const std::shared_ptr<const TesmarFileCache>& fileCache() const { return _fileCache; }

  // Everything but the frames: main header, per device its header and last frame number, the
  // first device's sample period, the id and the metadata.
  QCoro::Task<Result<MeasurementIoMagicianFailure, RawTesmarMeasurementInformation>> rawInfo();

  // Every device's frames from start up to but not including end (negative values read as 0; an
  // end before the start reads as 0 to 0), with all headers. Every device of the file is listed,
  // with an empty list where it has no frames in the range.
  QCoro::Task<Result<MeasurementIoMagicianFailure, TesmarMeasurement>> partialMeasurementByFrameNumber(
      std::int64_t start, std::int64_t end);

  // Each device's chunks must run on from frame 0 without a gap: noRanges without devices or with
  // a device without chunks, chunkStartEndFrameNumberOutOfSync otherwise.
  static Result<MeasurementIoMagicianFailure> validateRanges(const std::vector<std::vector<ChunkRange>>& deviceRanges);

  // What this reader has read from disk so far.
  std::int64_t structureScans() const { return _structureScans; }
  std::int64_t chunkReads() const { return _chunkReads; }

 private:
  TesmarMeasurementFlatbufferDeserializer(std::filesystem::path file, std::int64_t framesToCachePerDevice);

  QCoro::Task<Result<MeasurementIoMagicianFailure, std::shared_ptr<const TesmarFileCache>>> ensureFileCache();
  // A range read from the version scanned; replaced: the path holds another version by now.
  struct Replaced {};
  QCoro::Task<std::variant<Result<MeasurementIoMagicianFailure, TesmarMeasurement>, Replaced>> partial(std::int64_t start,
                                                                                                       std::int64_t end);
  // Drops what was read of the version scanned when the path holds another one (or none) by now,
  // so that the next read scans the file as it is. Looks in a worker.
  QCoro::Task<> forgetIfReplaced();
  void forget();
  Result<std::string, std::shared_ptr<const TesmarContainerHeaders>> containerHeaders(const TesmarFileCache& cache);

  std::filesystem::path _file;
  std::shared_ptr<const TesmarFileCache> _fileCache;
  std::shared_ptr<const TesmarContainerHeaders> _headers;  // decoded on the first range read
  TesmarDeserializerCache _frameCache;
  std::int64_t _structureScans = 0;
  std::int64_t _chunkReads = 0;
};

}  // namespace quantorium
