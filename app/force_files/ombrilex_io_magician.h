#pragma once
// The one front end through which the system reads and writes .load force files: whole reads,
// windows of frames or of time, the summary report, length information, the metadata block of an
// older file, writing a finished measurement or piped packet streams, and the repair of a file
// whose chunk index or chunk sizes are out of step. It keeps up to `cacheSize` readers (oldest
// out) and the length information per path; paths compare as exact texts.
//
// Thread contract: one thread, the owner's event loop. Create it with create(); running
// operations keep it alive. File work runs in workers.

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "domain/ombrilex_measurement.h"
#include "force_files/load_file_pipe.h"
#include "force_files/ombrilex_flatbuffer_deserializer.h"
#include "foundation/result.h"
#include "tesmar_files/measurement_file_failure.h"
#include "tesmar_files/measurement_io_magician.h"

namespace quantorium {

class OmbrilexIoMagician : public MeasurementIoMagician, public std::enable_shared_from_this<OmbrilexIoMagician> {
 public:
  using MeasurementResult = Result<MeasurementIoMagicianFailure, OmbrilexMeasurement>;
  using FileResult = Result<MeasurementIoMagicianFailure, std::filesystem::path>;

  // cacheSize readers are kept; below 1 every operation builds a reader of its own.
  static std::shared_ptr<OmbrilexIoMagician> create(int cacheSize = 1);

  QCoro::Task<MeasurementResult> readMeasurementFromFile(std::filesystem::path file,
                                                         OmbrilexMeasurementFlatbufferDeserializer::Progress progress = {});
  // Frame count (greatest last frame + 1), duration and the first device's frame period. A main
  // header whose end is not after its start, or a frame period not above zero, is headerIsBroken.
  QCoro::Task<Result<MeasurementIoMagicianFailure, MeasurementLengthInformation>> measurementLengthInformation(
      std::filesystem::path file);
  // Every device's frames from start up to but not including end.
  QCoro::Task<MeasurementResult> partialMeasurementByFrameNumber(std::filesystem::path file, std::int64_t start,
                                                                 std::int64_t end);
  // The frames whose times lie in [start, end): start rounds down and end up to whole frames of
  // the frame period in whole ms. A failure without value when the length is unknown or the
  // period is under 1 ms.
  QCoro::Task<MeasurementResult> partialMeasurementByFrameTime(std::filesystem::path file, std::chrono::microseconds start,
                                                               std::chrono::microseconds end);
  // noMeasurementReport for a file without a metadata block.
  QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexMeasurementReport>> getMeasurementReport(
      std::filesystem::path file, bool ignoreCache = false);
  // Gives a file without a metadata block one (the notes, or those of its chunks when none are
  // given, and the comment), written beside the file and renamed over it. A file that has one is
  // left byte for byte as it is and its report returned.
  QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexMeasurementReport>> appendMetadataToFile(
      std::filesystem::path file, std::string comment, std::optional<std::map<std::int64_t, std::string>> notes);
  // A finished measurement into a new file (in a worker); every device needs frames.
  QCoro::Task<FileResult> writeMeasurementIntoFile(OmbrilexMeasurement measurement, std::filesystem::path target);
  QCoro::Task<FileResult> pipeMeasurementIntoFile(
      std::shared_ptr<const PipeOmbrilexMeasurementInputImpl> input, std::filesystem::path target,
      std::optional<OmbrilexMeasurementPerformanceProcedureMetadata> performanceProcedureMetadata = std::nullopt);
  // Rewrites source into destination with fresh chunks and every device's frames numbered 0, 1,
  // 2, ... without gaps, in a worker. Drops every reader and all length information first.
  QCoro::Task<FileResult> chunkSizeSanitation(std::filesystem::path source, std::filesystem::path destination);

  void invalidateCache(const std::string& path) override;

  // The file's reader: the kept one, or a new one (kept while the queue has room).
  std::shared_ptr<OmbrilexMeasurementFlatbufferDeserializer> deserializer(const std::filesystem::path& file);
  // How many readers this front end has built.
  std::int64_t readersBuilt() const { return _readersBuilt; }

 private:
  explicit OmbrilexIoMagician(int cacheSize) : _cacheSize(cacheSize) {}

  int _cacheSize;
  std::deque<std::pair<std::string, std::shared_ptr<OmbrilexMeasurementFlatbufferDeserializer>>> _deserializerCache;
  std::map<std::string, MeasurementLengthInformation> _lengthInformation;
  std::int64_t _readersBuilt = 0;
};

}  // namespace quantorium
