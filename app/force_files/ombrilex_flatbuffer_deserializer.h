#pragma once
// The reader of one .load file: any window of frames of every device, with IMU data and notes,
// read chunk by chunk through the chunk index; the raw chunks pass by pass for a repair; the
// structure and the raw length information.
//
// The structure walk and every chunk read and decode run on the reader's own workers, which
// decode up to kWorkers devices' chunks side by side; the caches stay on the owner's loop. A reader keeps the file's structure (its file cache) once read; owners drop the
// reader when the file changes.
//
// Thread contract: created, used and dropped on one thread (the owner's event loop); operations
// keep the reader alive until they end. OmbrilexRawPassReader is synchronous and belongs to the
// thread that uses it (a worker).

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/ombrilex_measurement.h"
#include "force_files/drevix_parts.h"
#include "force_files/load_file_structure.h"
#include "force_files/ombrilex_combiner.h"
#include "force_files/pdo_load_file.h"
#include "foundation/result.h"
#include "foundation/worker.h"
#include "schemas/tables/drevix.h"
#include "tesmar_files/measurement_file_failure.h"

namespace quantorium {

// A failure of any value type passed on with the same kind, or without one.
struct PassOnFailure {
  std::optional<MeasurementIoMagicianFailure> kind;
  template <class T>
  operator Result<MeasurementIoMagicianFailure, T>() const {
    if (kind) return Failure(*kind);
    return Failure();
  }
};

// The frames, the smartphone's IMU groups and the notes of one decoded chunk.
struct OmbrilexChunk {
  std::vector<OmbrilexFrame> frames;
  OmbrilexMeasurement::ImuSamples smartphoneImu;
  std::map<std::int64_t, std::string> notes;
};

// One decoded chunk into frames. Frame numbers are the force time stamps divided by `framePeriod`,
// the device's own period. Failures: drevixBodyIsNull, forcesAndImuHaveDifferentLengths, and a
// failure without value for a period under 1 ms, a force list missing or longer than the area
// list, or an unknown area id.
Result<MeasurementIoMagicianFailure, OmbrilexChunk> ombrilexChunkFromDrevix(const zelvo_buffers::Drevix& drevix,
                                                                            std::chrono::milliseconds framePeriod);

// The smartphone groups of a chunk: with both kinds, the samples of one index that share a time
// stamp; otherwise one group per sample.
OmbrilexMeasurement::ImuSamples smartphoneImuFrom(const std::optional<zelvo_buffers::SmartphoneData>& data);

// The measurement of one chunk per device (none may be empty): devices take the IMU options of
// their chunk's first frame, notes and phone samples are joined in map order.
OmbrilexMeasurement ombrilexMeasurementFromChunks(const OmbrilexFileCache& cache,
                                                  InsertionOrderedMap<OmbrilexDeviceOfflineProperties, OmbrilexChunk> chunks);

// The drevix part of a chunk: its bytes and the separator behind it, decoded.
Result<DrevixReadFailure, zelvo_buffers::Drevix> readDrevixAt(std::istream& file, const ChunkRange& range);

// The raw chunks of a file, one pass at a time (chunk i of every device that has one), without
// checking the chunk index or the frame counts: what a repair reads. Synchronous; for a worker.
class OmbrilexRawPassReader {
 public:
  static Result<MeasurementIoMagicianFailure, OmbrilexRawPassReader> open(const std::filesystem::path& file);

  const OmbrilexFileCache& fileCache() const { return *_cache; }
  std::size_t passCount() const { return _passes; }
  // The next pass; none after the last. A chunk that fails is logged and left out; a pass whose
  // every chunk failed is skipped.
  std::optional<OmbrilexMeasurement> next();

 private:
  OmbrilexRawPassReader() = default;
  std::string _path;
  std::shared_ptr<std::ifstream> _file;
  std::shared_ptr<const OmbrilexFileCache> _cache;
  std::size_t _passes = 0;
  std::size_t _next = 0;
};

// Windows of frames of one file, read synchronously (for a worker) and equal to those of
// OmbrilexMeasurementFlatbufferDeserializer::partialMeasurementByFrameNumber. The structure is
// walked and its chunk index checked once; nothing decoded is kept between windows.
class OmbrilexWindowReader {
 public:
  static Result<MeasurementIoMagicianFailure, OmbrilexWindowReader> open(const std::filesystem::path& file);

  const OmbrilexFileCache& fileCache() const { return *_cache; }
  Result<MeasurementIoMagicianFailure, OmbrilexMeasurement> read(std::int64_t start, std::int64_t end) const;

 private:
  OmbrilexWindowReader() = default;
  std::filesystem::path _file;
  std::shared_ptr<const OmbrilexFileCache> _cache;
};

class OmbrilexMeasurementFlatbufferDeserializer
    : public std::enable_shared_from_this<OmbrilexMeasurementFlatbufferDeserializer> {
 public:
  using MeasurementResult = Result<MeasurementIoMagicianFailure, OmbrilexMeasurement>;
  // Percentages of the requested window, at most one per pass; 0 once the file is open.
  using Progress = std::function<void(double)>;

  static constexpr std::int64_t kDefaultDrevixCacheSize = 5;
  static constexpr std::int64_t kFramesCachedPerDevice = 10'000;
  // Devices whose chunks are decoded side by side.
  static constexpr std::size_t kWorkers = 3;

  static std::shared_ptr<OmbrilexMeasurementFlatbufferDeserializer> create(
      std::filesystem::path file, std::int64_t drevixCacheSize = kDefaultDrevixCacheSize);

  const std::filesystem::path& file() const { return _file; }

  // Every device's frames from start up to but not including end; negative values read as 0, and
  // an end before the start reads the headers without frames. The chunk index is checked when
  // the structure is first read.
  QCoro::Task<MeasurementResult> partialMeasurementByFrameNumber(std::int64_t start, std::int64_t end,
                                                                 Progress progress = {});
  QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexFileStructure>> getLoadFileStructure(bool ignoreCache = false);
  // Each device's last frame number and the first device's frame period.
  QCoro::Task<Result<MeasurementIoMagicianFailure, RawMeasurementInformation>> rawInfo();

  // Each device's chunks must run on from frame 0 without a gap: noRanges without devices or
  // with a device without chunks, chunkStartEndFrameNumberOutOfSync otherwise.
  static Result<MeasurementIoMagicianFailure> validateRanges(const std::vector<std::vector<ChunkRange>>& deviceRanges);

  // What the reader has done so far, for tests and benchmarks.
  std::int64_t chunkReads() const { return _chunkReads; }
  std::int64_t drevixCacheHits() const { return _drevixCacheHits; }
  // Start positions of the chunks in the drevix cache, oldest first.
  std::vector<std::int64_t> drevixCacheStarts() const;

  struct DrevixKey {
    OmbrilexDeviceOfflineProperties device;
    std::int64_t end = 0;
    std::int64_t start = 0;
    bool operator==(const DrevixKey& other) const {
      return end == other.end && start == other.start && device == other.device;
    }
  };
  // Keeps at most drevixCacheSize entries: a chunk beyond the oldest pushes the oldest out, one
  // before the newest pushes the newest out, and otherwise the oldest goes.
  void addToDrevixCache(const DrevixKey& key, zelvo_buffers::Drevix drevix);

 private:
  OmbrilexMeasurementFlatbufferDeserializer(std::filesystem::path file, std::int64_t drevixCacheSize);

  QCoro::Task<Result<MeasurementIoMagicianFailure, std::shared_ptr<const OmbrilexFileCache>>> ensureFileCache(
      bool validate);
  QCoro::Task<MeasurementResult> partial(std::int64_t start, std::int64_t end, const Progress& progress);
  MeasurementResult emptyMeasurement(const OmbrilexFileCache& cache) const;
  const zelvo_buffers::Drevix* cachedDrevix(const DrevixKey& key) const;
  // The reader's own workers, each made at its first use and kept for every later read.
  WorkerThread& worker(std::size_t lane);

  std::filesystem::path _file;
  // The file the chunks come from: _file, or for a .pdo its converted view (made at first use).
  std::filesystem::path _readFile;
  std::shared_ptr<PdoLoadFile> _pdoView;
  std::int64_t _drevixCacheSize;
  std::shared_ptr<const OmbrilexFileCache> _fileCache;
  InsertionOrderedMap<DrevixKey, zelvo_buffers::Drevix> _drevixCache;
  OmbrilexDeserializerCache _frameCache{kFramesCachedPerDevice};
  std::int64_t _chunkReads = 0;
  std::int64_t _drevixCacheHits = 0;
  std::vector<std::unique_ptr<WorkerThread>> _workers;
};

}  // namespace quantorium
