#pragma once
// The one front end through which the system reads and writes .tesmar files: whole reads, frame
// ranges, the header summary, length information, writing from frame streams and rewriting with
// new cumulative results. It keeps its last reader (with that reader's frame cache and structure)
// and the length information per path; paths compare as exact texts.
//
// Thread contract: one thread, the owner's event loop. Create it with create() or createNoCache();
// running operations keep it alive.

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domain/tesmar_measurement.h"
#include "foundation/result.h"
#include "tesmar_files/cumulative_results_claims.h"
#include "tesmar_files/measurement_file_failure.h"
#include "tesmar_files/measurement_io_magician.h"
#include "tesmar_files/measurement_file_writer.h"
#include "tesmar_files/tesmar_measurement_flatbuffer_deserializer.h"

namespace quantorium {

class MeasurementFileTurns;

// Cumulative results by device tesmarId, in the file's device order.
using DeviceCumulativeResults = std::vector<std::pair<std::string, CumulativeResult>>;

class TesmarIoMagician : public MeasurementIoMagician, public std::enable_shared_from_this<TesmarIoMagician> {
 public:
  using MeasurementResult = Result<MeasurementIoMagicianFailure, TesmarMeasurement>;

  static constexpr std::int64_t kDefaultFramesToCachePerDevice = 300'000;

  // Keeps one reader, each with a frame budget of amountOfFramesToCachePerDevice per device, and
  // drops a path's caches after writing it.
  static std::shared_ptr<TesmarIoMagician> create(std::int64_t amountOfFramesToCachePerDevice = kDefaultFramesToCachePerDevice);
  // Keeps no reader and caches no frames; writes leave the length information in place.
  static std::shared_ptr<TesmarIoMagician> createNoCache();

  std::int64_t amountOfFramesToCachePerDevice() const { return _framesToCachePerDevice; }

  QCoro::Task<MeasurementResult> readMeasurementFromFile(std::filesystem::path file);
  // Per device the frames from start up to but not including end.
  QCoro::Task<MeasurementResult> partialMeasurementByFrameNumber(std::filesystem::path file, std::int64_t start,
                                                                 std::int64_t end);
  QCoro::Task<Result<MeasurementIoMagicianFailure, RawTesmarMeasurementInformation>> rawInfo(std::filesystem::path file);
  QCoro::Task<Result<MeasurementIoMagicianFailure, MeasurementLengthInformation>> measurementLengthInformation(
      std::filesystem::path file);
  // Through `writer` when one is given (its caller may wait on its queue), else a new writer.
  QCoro::Task<Result<MeasurementIoMagicianFailure, std::filesystem::path>> pipeMeasurementIntoFile(
      std::shared_ptr<const PipeTesmarMeasurementInput> input, std::filesystem::path file,
      std::shared_ptr<MeasurementFlatbufferSerializer> writer = nullptr);
  // Rewrites source into destination with each device's cumulative result replaced: the devices
  // take the entries of their tesmarId in file order, so two devices of one id (two mats without
  // ids) keep a result each; a device left without an entry has none. Frames and everything else
  // stay. The rewrite takes the destination's turn among `turns`.
  QCoro::Task<Result<MeasurementIoMagicianFailure>> writeCumulativeResult(std::shared_ptr<MeasurementFileTurns> turns,
                                                                          std::filesystem::path destination,
                                                                          std::filesystem::path source,
                                                                          DeviceCumulativeResults cumulativeResults);

  void invalidateCache(const std::string& path) override;

  // The writers about to store cumulative results through this front end hold their claims here.
  const std::shared_ptr<CumulativeResultsClaims>& cumulativeResultsClaims() const { return _cumulativeResultsClaims; }

  // The reader of the file: the kept one, or a new one (kept when the facade keeps readers).
  std::shared_ptr<TesmarMeasurementFlatbufferDeserializer> deserializer(const std::filesystem::path& file);

 private:
  TesmarIoMagician(std::size_t readerCacheSize, bool invalidateAfterWrite, std::int64_t framesToCachePerDevice);

  QCoro::Task<Result<MeasurementIoMagicianFailure, MeasurementLengthInformation>> computeLengthInformation(
      std::filesystem::path file);

  std::size_t _readerCacheSize;
  bool _invalidateAfterWrite;
  std::int64_t _framesToCachePerDevice;
  std::map<std::string, MeasurementLengthInformation> _lengthInformation;
  std::deque<std::pair<std::string, std::shared_ptr<TesmarMeasurementFlatbufferDeserializer>>> _deserializerCache;
  std::shared_ptr<CumulativeResultsClaims> _cumulativeResultsClaims = CumulativeResultsClaims::create();
};

}  // namespace quantorium
