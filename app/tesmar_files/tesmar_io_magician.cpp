/*
 * Serves reads of .tesmar files through readers kept per path and passes writes on to a serializer
 * or to a rewriting transformer. A whole read first obtains the length information, then asks the
 * path's reader for frames 0 up to that count. The length information takes one header-only read
 * and one summary read, and a successful one is remembered per path. The reader queue and the
 * length map carry no lock, so the calls belong on one thread. After a write through
 * pipeMeasurementIntoFile, an instance set to invalidate drops both entries of the written path.
 */
#include "tesmar_files/tesmar_io_magician.h"

#include <algorithm>

#include "foundation/named_loggers.h"
#include "tesmar_files/tesmar_file_transformer.h"

namespace quantorium {

std::string MeasurementLengthInformation::toString() const {
  return "MeasurementLengthInformation(frameCount: " + std::to_string(frameCount) +
         ", duration: " + std::to_string(duration.count()) + " ms, samplePeriod: " +
         std::to_string(samplePeriod.count()) + " us)";
}

// The constructor is private, which rules out make_shared. The object must belong to a shared_ptr
// from the start, because the coroutines call shared_from_this.
std::shared_ptr<TesmarIoMagician> TesmarIoMagician::create(std::int64_t amountOfFramesToCachePerDevice) {
  return std::shared_ptr<TesmarIoMagician>(new TesmarIoMagician(1, true, amountOfFramesToCachePerDevice));
}

// With a reader count of 0, deserializer() hands out a new reader on each call. A whole read of a
// path without known length then scans the file twice: once for the length, once for the frames.
std::shared_ptr<TesmarIoMagician> TesmarIoMagician::createNoCache() {
  return std::shared_ptr<TesmarIoMagician>(new TesmarIoMagician(0, false, 0));
}

TesmarIoMagician::TesmarIoMagician(std::size_t readerCacheSize, bool invalidateAfterWrite,
                                   std::int64_t framesToCachePerDevice)
    : _readerCacheSize(readerCacheSize),
      _invalidateAfterWrite(invalidateAfterWrite),
      _framesToCachePerDevice(framesToCachePerDevice) {}

// Creating a reader does not open the file; its first read does. That keeps this call cheap enough
// for the event loop.
std::shared_ptr<TesmarMeasurementFlatbufferDeserializer> TesmarIoMagician::deserializer(const std::filesystem::path& file) {
  const auto path = file.string();
  for (const auto& [cachedPath, reader] : _deserializerCache) {
    if (cachedPath == path) return reader;
  }
  auto reader = TesmarMeasurementFlatbufferDeserializer::create(file, _framesToCachePerDevice);
  measurementIoLog()->info("Deserializer for " + path + " created");
  // Has to stand before the eviction: with a count of 0 the comparison below holds for an empty
  // queue too, and pop_front on an empty deque is undefined.
  if (_readerCacheSize == 0) return reader;
  // Drops the reader inserted first, as a hit does not reorder the queue. With a count of 1,
  // opening B after A evicts A, while an operation still running on A keeps its reader through its
  // own shared_ptr.
  if (_deserializerCache.size() >= _readerCacheSize) _deserializerCache.pop_front();
  _deserializerCache.emplace_back(path, reader);
  return reader;
}

// The path is taken by value, as in the other coroutines here, because a reference could dangle
// once the caller's expression has ended and the task is still suspended.
QCoro::Task<TesmarIoMagician::MeasurementResult> TesmarIoMagician::partialMeasurementByFrameNumber(
    std::filesystem::path file, std::int64_t start, std::int64_t end) {
  measurementIoLog()->debug("Reading measurement from file: " + file.string() + " from frame " + std::to_string(start) +
                            " to " + std::to_string(end));
  auto reader = deserializer(file);
  co_return co_await reader->partialMeasurementByFrameNumber(start, end);
}

QCoro::Task<Result<MeasurementIoMagicianFailure, RawTesmarMeasurementInformation>> TesmarIoMagician::rawInfo(
    std::filesystem::path file) {
  auto reader = deserializer(file);
  co_return co_await reader->rawInfo();
}

QCoro::Task<TesmarIoMagician::MeasurementResult> TesmarIoMagician::readMeasurementFromFile(std::filesystem::path file) {
  // Members are used again after the first await, so the coroutine holds its own object until it
  // ends.
  auto self = shared_from_this();
  measurementIoLog()->debug("Reading measurement from file: " + file.string());
  const auto logFailure = [](const auto& failed) {
    measurementIoLog()->warning("read measurement error: " + failed.toString() + "\n",
                                {.stackTrace = StackTrace::current()});
  };
  auto length = co_await measurementLengthInformation(file);
  if (length.isFailure()) {
    logFailure(length);
    co_return length.mapSuccess([](const auto&) { return TesmarMeasurement::empty(); });
  }
  auto reader = deserializer(file);
  // The count serves as the exclusive end: a last frame of 99 gives frameCount 100 and the range 0
  // to 100.
  auto measurement = co_await reader->partialMeasurementByFrameNumber(0, length.value().frameCount);
  if (measurement.isFailure()) logFailure(measurement);
  co_return measurement;
}

QCoro::Task<Result<MeasurementIoMagicianFailure, MeasurementLengthInformation>> TesmarIoMagician::measurementLengthInformation(
    std::filesystem::path file) {
  auto self = shared_from_this();
  const auto path = file.string();
  measurementIoLog()->debug("Reading measurement length information for file: " + path);
  // A hit is answered without consulting the file; the entry stays until invalidateCache names its
  // path. Two overlapping calls for an unknown path both compute, since the map is filled after
  // the await.
  if (const auto cached = _lengthInformation.find(path); cached != _lengthInformation.end()) {
    co_return Success(cached->second);
  }
  auto computed = co_await computeLengthInformation(file);
  // A failure is not remembered, so the next call tries the file again.
  if (computed.isSuccess()) _lengthInformation[path] = computed.value();
  co_return computed;
}

QCoro::Task<Result<MeasurementIoMagicianFailure, MeasurementLengthInformation>> TesmarIoMagician::computeLengthInformation(
    std::filesystem::path file) {
  auto self = shared_from_this();
  using Outcome = Result<MeasurementIoMagicianFailure, MeasurementLengthInformation>;
  const auto failed = [](const auto& failure) -> Outcome {
    measurementIoLog()->error("measurement length info error: " + failure.toString() + "\n",
                              {.stackTrace = StackTrace::current()});
    return failure.mapSuccess([](const auto&) { return MeasurementLengthInformation{}; });
  };
  auto reader = deserializer(file);
  // The empty range 0 to 0 brings the headers without reading a chunk, yet it still fails when the
  // file's chunk ranges do not join up.
  auto headers = co_await reader->partialMeasurementByFrameNumber(0, 0);
  if (headers.isFailure()) co_return failed(headers);
  const auto& sensorData = headers.value().sensorData();
  // This check and the one on the measurement length log an error and reject nothing; the
  // computation goes on with the stored values.
  if (std::any_of(sensorData.begin(), sensorData.end(),
                  [](const auto& entry) { return entry.first.samplePeriod() < std::chrono::microseconds(1); })) {
    measurementIoLog()->error("Measurement has a sensor with a sample rate < 0");
  }
  if (headers.value().mainHeader().measurementLengthMs() < 1) measurementIoLog()->error("Measurement has a length <= 0");
  MeasurementLengthInformation information;
  if (!sensorData.empty()) information.samplePeriod = sensorData.front().first.samplePeriod();
  auto raw = co_await reader->rawInfo();
  if (raw.isFailure()) co_return failed(raw);
  std::int64_t last = -1;
  for (const auto& [_, lastFrame] : raw.value().deviceToLastFrameNumber) last = std::max(last, lastFrame);
  // The longest device decides: last frames 99 and 149 give a count of 150.
  information.frameCount = last + 1;
  const auto& mainHeader = raw.value().mainHeader;
  // The division drops the remainder: times 2,500,999 us apart give 2,500 ms.
  information.duration = std::chrono::milliseconds(
      (mainHeader.endTime().microsecondsSinceEpoch() - mainHeader.startTime().microsecondsSinceEpoch()) / 1000);
  co_return Success(information);
}

QCoro::Task<Result<MeasurementIoMagicianFailure, std::filesystem::path>> TesmarIoMagician::pipeMeasurementIntoFile(
    std::shared_ptr<const PipeTesmarMeasurementInput> input, std::filesystem::path file,
    std::shared_ptr<MeasurementFlatbufferSerializer> writer) {
  auto self = shared_from_this();
  measurementIoLog()->debug("Pipe measurement into file: " + file.string() + ", input: " +
                            (input ? std::string("PipeTesmarMeasurementInputImpl") : std::string("none")));
  if (!writer) writer = MeasurementFlatbufferSerializer::create();
  auto result = co_await writer->pipeMeasurementIntoFile(file, std::move(input));
  // Runs after a failed write as well, since that may have touched the file too. The text must be
  // the one the caches use as key, which is file.string().
  if (_invalidateAfterWrite) invalidateCache(file.string());
  co_return result;
}

QCoro::Task<Result<MeasurementIoMagicianFailure>> TesmarIoMagician::writeCumulativeResult(
    std::shared_ptr<MeasurementFileTurns> turns, std::filesystem::path destination, std::filesystem::path source,
    DeviceCumulativeResults cumulativeResults) {
  std::string text = "{";
  for (const auto& [id, result] : cumulativeResults) text += (text.size() > 1 ? ", " : "") + id + ": " + result.toString();
  measurementIoLog()->debug("Writing cumulative results " + text + "} to file: " + source.string());
  // Called once per batch, so it copies results out of its capture and starts with fresh used
  // marks each time; a device thereby gets the same entry in every batch.
  auto transformer = [results = std::move(cumulativeResults)](TesmarMeasurement batch, bool) -> QCoro::Task<TesmarMeasurement> {
    TesmarMeasurement::SensorData sensorData;
    sensorData.reserve(batch.sensorData().size());
    // Every batch lists the devices in file order: each takes the next unused entry of its id.
    std::vector<bool> used(results.size(), false);
    for (const auto& [header, frames] : batch.sensorData()) {
      const auto id = header.offlineInformation().name();
      std::optional<CumulativeResult> result;
      // With the entries A: r1 and A: r2, the first device named A takes r1, the second r2, and a
      // third ends with no result.
      for (std::size_t i = 0; i < results.size(); ++i) {
        if (used[i] || results[i].first != id) continue;
        used[i] = true;
        result = results[i].second;
        break;
      }
      auto changed = TesmarMeasurementSensorHeader(header.offlineInformation(), header.zeroMatrix(), header.samplePeriod(),
                                                   header.frameCount(), std::move(result));
      sensorData.emplace_back(std::move(changed), frames);
    }
    co_return batch.withSensorData(std::move(sensorData));
  };
  // The totals are written back while the chart page holds its window of raw frames: a quarter of
  // the batch of other rewrites keeps the reading and encoding beside it near 100 MiB, where half
  // of it still took the peak of a 1.8 GB recording's opening over 1 GiB in one run of four.
  auto written = co_await TesmarFileTransformer::transform(std::move(turns), destination, source, transformer,
                                                           TesmarFileTransformer::mainHeaderIdentity,
                                                           TesmarFileTransformer::kRewriteBatchBytes / 4);
  co_return written.mapSuccess([](const auto&) {});
}

// Both caches go together; otherwise a new frame count could be used with an old reader, or the
// reverse.
void TesmarIoMagician::invalidateCache(const std::string& path) {
  measurementIoLog()->debug("Invalidating cache for " + path);
  std::erase_if(_deserializerCache, [&](const auto& entry) { return entry.first == path; });
  _lengthInformation.erase(path);
}

}  // namespace quantorium
