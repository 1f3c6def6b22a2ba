/*
 * Turns requests about .load files into calls on per-file readers and worker jobs, and keeps two
 * caches keyed by path text: a queue of readers and a map of length information. Reads go through
 * deserializer(), which finds or builds the reader; whole-file and time-window reads first need
 * measurementLengthInformation() to learn the frame count or the frame period. Work that creates a
 * file reads nothing from these caches and drops the target's entries once the write has ended,
 * while the repair empties both caches before it starts. The coroutines hold a shared pointer to
 * the object, so it outlives each suspension. The caches have no lock, because they are touched
 * only on the owner's thread and not inside the worker jobs.
 */
#include "force_files/ombrilex_io_magician.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "force_files/load_file_writer.h"
#include "force_files/ombrilex_file_transformer.h"
#include "force_files/ombrilex_measurement_report_factory.h"
#include "force_files/pdo_reader.h"
#include "foundation/ascii_case.h"
#include "foundation/failure_reason.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "schemas/encryption.h"

namespace quantorium {

namespace {

// A failure may carry no kind; it then reads as the plain word "Failure", so a log line still has
// text after its colon.
std::string failureText(const std::optional<MeasurementIoMagicianFailure>& failure) {
  return failure ? std::string(nameOf(*failure)) : std::string("Failure");
}

}  // namespace

// The constructor is private, so std::make_shared cannot reach it. The object must be owned by a
// shared_ptr from the start, since the operations call shared_from_this(), which throws
// std::bad_weak_ptr without such an owner.
std::shared_ptr<OmbrilexIoMagician> OmbrilexIoMagician::create(int cacheSize) {
  return std::shared_ptr<OmbrilexIoMagician>(new OmbrilexIoMagician(cacheSize));
}

// Lookup and insertion run without a suspension between them, so a path stands in the queue at
// most once. Callers get a shared pointer, so a reader pushed out of the queue lives on for as
// long as someone holds it.
std::shared_ptr<OmbrilexMeasurementFlatbufferDeserializer> OmbrilexIoMagician::deserializer(const std::filesystem::path& file) {
  const auto path = file.string();
  // Without a cache the new reader is handed out and not remembered, so two calls for one file
  // give two readers, each with its own structure and caches.
  if (_cacheSize < 1) {
    ++_readersBuilt;
    return OmbrilexMeasurementFlatbufferDeserializer::create(file);
  }
  // A hit leaves the entry where it stands, so eviction follows the order of creation, not of last
  // use. With room for two and A built before B, opening C removes A even if A was read a moment
  // ago.
  for (const auto& [kept, reader] : _deserializerCache) {
    if (kept == path) return reader;
  }
  measurementIoLog()->info("Deserializer for " + path + " created");
  while (static_cast<int>(_deserializerCache.size()) >= _cacheSize) _deserializerCache.pop_front();
  ++_readersBuilt;
  auto reader = OmbrilexMeasurementFlatbufferDeserializer::create(file);
  _deserializerCache.emplace_back(path, reader);
  return reader;
}

// Both caches must go together: a fresh reader beside an old frame count would make a whole read
// stop at the wrong frame. Operations already running keep the reader they hold.
void OmbrilexIoMagician::invalidateCache(const std::string& path) {
  measurementIoLog()->debug("Invalidating cache for " + path);
  std::erase_if(_deserializerCache, [&](const auto& entry) { return entry.first == path; });
  _lengthInformation.erase(path);
}

QCoro::Task<OmbrilexIoMagician::MeasurementResult> OmbrilexIoMagician::readMeasurementFromFile(
    std::filesystem::path file, OmbrilexMeasurementFlatbufferDeserializer::Progress progress) {
  auto self = shared_from_this();
  measurementIoLog()->debug("read measurement from file: " + file.string());
  // The length comes first because its frame count is the exclusive end of the window below: a
  // last frame number of 99 gives 100, and the window from 0 to 100 takes in frame 99. A broken
  // header thus ends the read before frames are decoded.
  auto length = co_await measurementLengthInformation(file);
  if (length.isFailure()) {
    measurementIoLog()->warning("read measurement error: " + failureText(length.failure()));
    // The result types differ in their value, so the failure is rewrapped with its kind, or with
    // none.
    co_return PassOnFailure{length.failure()};
  }
  auto read = co_await deserializer(file)->partialMeasurementByFrameNumber(0, length.value().frameCount, std::move(progress));
  if (read.isFailure()) measurementIoLog()->warning("read measurement error: " + failureText(read.failure()));
  co_return read;
}

QCoro::Task<Result<MeasurementIoMagicianFailure, MeasurementLengthInformation>>
OmbrilexIoMagician::measurementLengthInformation(std::filesystem::path file) {
  auto self = shared_from_this();
  measurementIoLog()->debug("measurement length information for " + file.string());
  const auto path = file.string();
  // A .pdo path is not answered from the map, so its length is worked out anew at each call.
  if (auto known = _lengthInformation.find(path); known != _lengthInformation.end() && !isPdoPath(file)) {
    co_return Success(known->second);
  }
  // The local pointer keeps this one reader for both awaits, even if another operation pushes it
  // out of the queue while this one is suspended.
  auto reader = deserializer(file);
  // An empty window brings the headers without decoding frames for the result.
  auto headers = co_await reader->partialMeasurementByFrameNumber(0, 0);
  auto fail = [&](std::optional<MeasurementIoMagicianFailure> failure) {
    // A broken header is returned without an error entry. A failure without a kind compares
    // unequal to headerIsBroken and so is logged.
    if (failure != MeasurementIoMagicianFailure::headerIsBroken) {
      measurementIoLog()->error("Measurement length info error: " + failureText(failure));
    }
    return PassOnFailure{failure};
  };
  if (headers.isFailure()) co_return fail(headers.failure());
  const auto& main = headers.value().mainHeader();
  // Equal start and end times count as broken too. The check on the period also keeps a zero or
  // negative one out of the map, from which the time window takes its divisor.
  if (main.endTimeMsSinceEpoch <= main.startTimeMsSinceEpoch || headers.value().sampleRate().count() <= 0) {
    co_return fail(MeasurementIoMagicianFailure::headerIsBroken);
  }
  auto raw = co_await reader->rawInfo();
  if (raw.isFailure()) co_return fail(raw.failure());
  // Frame numbers count from 0, so a greatest number of 0 means one frame.
  MeasurementLengthInformation info{
      .frameCount = raw.value().maxFrameNumber + 1,
      .duration = std::chrono::duration_cast<std::chrono::milliseconds>(raw.value().maxDuration()),
      .samplePeriod = headers.value().sampleRate()};
  // Only a complete success is stored; after a failure the next call tries the file again.
  _lengthInformation[path] = info;
  co_return Success(info);
}

QCoro::Task<OmbrilexIoMagician::MeasurementResult> OmbrilexIoMagician::partialMeasurementByFrameNumber(
    std::filesystem::path file, std::int64_t start, std::int64_t end) {
  auto self = shared_from_this();
  measurementIoLog()->debug("partial measurement by frame number for " + file.string() +
                            " startFrameNumber: " + std::to_string(start) + ", endFrameNumber: " + std::to_string(end));
  co_return co_await deserializer(file)->partialMeasurementByFrameNumber(start, end);
}

QCoro::Task<OmbrilexIoMagician::MeasurementResult> OmbrilexIoMagician::partialMeasurementByFrameTime(
    std::filesystem::path file, std::chrono::microseconds start, std::chrono::microseconds end) {
  auto self = shared_from_this();
  measurementIoLog()->debug("partial measurement by frame time for " + file.string() + " start: " +
                            std::to_string(start.count()) + " us, end: " + std::to_string(end.count()) + " us");
  auto length = co_await measurementLengthInformation(file);
  // The kind of the failure is dropped here, unlike in the whole read, so callers see only that
  // the window failed.
  if (length.isFailure()) co_return Failure();
  // Integer division cuts to whole milliseconds: 10000 us gives 10, and 500 us gives 0, which must
  // be turned away before the divisions below.
  const std::int64_t periodMs = length.value().samplePeriod.count() / 1000;
  if (periodMs < 1) {
    // Whole-millisecond frames are the only grid this window knows; a finer period has none.
    measurementIoLog()->error("A frame period of " + std::to_string(length.value().samplePeriod.count()) +
                              " us has no whole milliseconds: " + file.string());
    co_return Failure();
  }
  // With a period of 10 ms, a start of 25000 us gives 25 / 10 = 2. Division cuts toward zero, so
  // -15 ms gives -1, which the reader takes as frame 0.
  const std::int64_t startFrame = (start.count() / 1000) / periodMs;
  const std::int64_t endMs = end.count() / 1000;
  // The ceiling of endMs / periodMs for any sign, in integers.
  const std::int64_t endFrame = endMs / periodMs + ((endMs % periodMs) > 0 ? 1 : 0);
  co_return co_await deserializer(file)->partialMeasurementByFrameNumber(startFrame, endFrame);
}

QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexMeasurementReport>> OmbrilexIoMagician::getMeasurementReport(
    std::filesystem::path file, bool ignoreCache) {
  auto self = shared_from_this();
  measurementIoLog()->debug("get measurement report for " + file.string());
  auto structure = co_await deserializer(file)->getLoadFileStructure(ignoreCache);
  if (structure.isFailure()) co_return PassOnFailure{structure.failure()};
  // A missing metadata block is an expected outcome with its own kind, so it is only traced; a
  // block that cannot be made into a report is logged as an error and becomes unknownFailure.
  if (!structure.value().metadata) {
    measurementIoLog()->trace("metadata is null");
    co_return Failure(MeasurementIoMagicianFailure::noMeasurementReport);
  }
  auto report = OmbrilexMeasurementReportFactory::fromFileStructure(structure.value());
  if (report.isFailure()) {
    measurementIoLog()->error("No report for " + file.string() + ": " + report.failure().value_or(""));
    co_return Failure(MeasurementIoMagicianFailure::unknownFailure);
  }
  co_return Success(std::move(report).value());
}

QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexMeasurementReport>> OmbrilexIoMagician::appendMetadataToFile(
    std::filesystem::path file, std::string comment, std::optional<std::map<std::int64_t, std::string>> notes) {
  auto self = shared_from_this();
  measurementIoLog()->debug("append metadata to file: " + file.string() + ", notes: " +
                            std::to_string(notes ? notes->size() : 0) + ", readFileContents: false");
  auto reader = deserializer(file);
  // The cached structure is bypassed, since the choice between returning the existing block and
  // writing one must rest on what the file holds now.
  auto structure = co_await reader->getLoadFileStructure(true);
  if (structure.isFailure()) {
    measurementIoLog()->error("Error while appending metadata to file: " + failureText(structure.failure()));
    co_return Failure(MeasurementIoMagicianFailure::unknownFailure);
  }
  // This makes the call repeatable: once a block exists, a second call returns its report and
  // ignores the comment and notes passed in.
  if (structure.value().metadata) {
    auto report = OmbrilexMeasurementReportFactory::fromFileStructure(structure.value());
    if (report.isFailure()) co_return Failure(MeasurementIoMagicianFailure::unknownFailure);
    co_return Success(std::move(report).value());
  }
  using Appended = Result<std::string, std::pair<std::map<std::int64_t, std::string>, std::string>>;
  // The job captures copies of the path, comment and notes, so it shares no data with the
  // coroutine while it runs on another thread.
  auto appended = co_await runInWorker("append metadata", [file, comment, notes](const CancellationToken&) -> Appended {
    auto written = notes.value_or(std::map<std::int64_t, std::string>{});
    auto text = comment;
    // No notes and an empty map differ: an empty map is written as it is, while no notes at all
    // start a search through the chunks.
    if (!notes) {
      // The notes and the latest comment the chunks carry.
      auto passes = OmbrilexRawPassReader::open(file);
      if (passes.isFailure()) return Failure("The file's chunks cannot be read: " + failureText(passes.failure()));
      auto reader = std::move(passes).value();
      while (auto pass = reader.next()) {
        // A later pass replaces the comment of an earlier one, but an empty comment replaces
        // nothing: "a", then empty, leaves "a". The caller's comment remains only if no pass has
        // one. Notes with the same time are likewise taken from the later pass.
        if (!pass->mainHeader().comment.empty()) text = pass->mainHeader().comment;
        for (const auto& [time, note] : pass->notes()) written[time] = note;
      }
      measurementIoLog()->trace("Found " + std::to_string(written.size()) + " notes");
    }
    measurementIoLog()->trace("Appending metadata to file");
    auto result = appendOmbrilexMetadata(file, written, text);
    if (result.isFailure()) return Failure(failureReason(result, "the metadata could not be appended"));
    return Success(std::make_pair(std::move(written), std::move(text)));
  });
  if (appended.isFailure()) {
    measurementIoLog()->error("Error while appending metadata to file: " + appended.failure().value_or(""));
    co_return Failure(MeasurementIoMagicianFailure::unknownFailure);
  }
  // The structure read before the append has no metadata block, so it is read again from the
  // changed file.
  auto after = co_await reader->getLoadFileStructure(true);
  if (after.isFailure()) {
    measurementIoLog()->error("Error while appending metadata to file: " + failureText(after.failure()));
    co_return Failure(MeasurementIoMagicianFailure::unknownFailure);
  }
  auto [writtenNotes, writtenComment] = std::move(appended).value();
  // The report takes the notes and comment the job returned, since these may come from the chunks
  // and not from the caller.
  auto report = OmbrilexMeasurementReportFactory::fromFileStructureAndFields(after.value(), std::move(writtenNotes),
                                                                            std::move(writtenComment));
  if (report.isFailure()) co_return Failure(MeasurementIoMagicianFailure::unknownFailure);
  co_return Success(std::move(report).value());
}

QCoro::Task<OmbrilexIoMagician::FileResult> OmbrilexIoMagician::writeMeasurementIntoFile(OmbrilexMeasurement measurement,
                                                                                         std::filesystem::path target) {
  auto self = shared_from_this();
  measurementIoLog()->debug("write measurement into file: " + target.string());
  LoadWriteInput input;
  input.mainHeader = measurement.mainHeader();
  input.notes = measurement.notes();
  if (measurement.imuData().isSome()) {
    // The groups are flattened into one list in their order; the grouping itself is not handed to
    // the writer.
    for (const auto& group : measurement.imuData().value()) input.inertialData.insert(input.inertialData.end(), group.begin(), group.end());
  }
  // One generator serves the whole loop, so the devices draw successive values from it rather than
  // each starting from a seed of its own.
  std::mt19937_64 random(std::random_device{}());
  for (const auto& [device, header] : measurement.sensorHeaders()) {
    const auto frames = std::find_if(measurement.data().begin(), measurement.data().end(),
                                     [&](const auto& entry) { return entry.first == device; });
    // One device without frames fails the whole write, before anything is written. This also
    // guards the call to front() further down.
    if (frames == measurement.data().end() || frames->second.empty()) {
      measurementIoLog()->warning("No frames found for device " + device.name());
      co_return Failure();
    }
    // Frames without forces are not counted as dropped; the test for emptiness comes first, so the
    // second check sees only frames that have forces.
    const auto dropped = std::count_if(frames->second.begin(), frames->second.end(), [](const OmbrilexFrame& frame) {
      return !frame.forces().empty() && isOmbrilexDroppedFrame(frame);
    });
    auto partial = PartialOmbrilexMeasurementSensorHeader::fromSensorHeader(header, static_cast<std::int64_t>(dropped));
    if (partial.isFailure()) {
      measurementIoLog()->warning("Failed to transform file " + partial.failure().value_or(""));
      co_return Failure();
    }
    auto size = framesPerChunk(static_cast<std::int64_t>(measurement.sensorHeaders().size()), random,
                               partial.value().offlineProperties().timePerFrame());
    if (size.isFailure()) {
      measurementIoLog()->warning("Failed to transform file " + size.failure().value_or(""));
      co_return Failure();
    }
    // All of the device's frames go in as a single packet that starts at the first frame's own
    // number, which need not be 0. The chunk size travels beside it for the writer.
    input.devices.push_back({std::move(partial).value(),
                             {OmbrilexPacket{frames->second.front().frameNumber(), frames->second}},
                             size.value()});
  }
  const auto settings = zelvo_buffers::deploymentBufferEncryptionSettings();
  if (settings.isFailure()) {
    measurementIoLog()->warning("Failed to transform file " + settings.failure().value_or(""));
    co_return Failure();
  }
  // The input can be large, so the job shares it through a pointer instead of copying it; const
  // keeps both threads from changing it.
  auto shared = std::make_shared<const LoadWriteInput>(std::move(input));
  auto written = co_await runInWorker("write load file", [target, shared, settings = settings.value()](const CancellationToken&) {
    return writeLoadFile(target, *shared, LoadWriteOptions{.encryption = settings, .progress = {}});
  });
  // This comes before the result is looked at, so that after a failed write, too, the next read
  // opens the target afresh.
  invalidateCache(target.string());
  if (written.isFailure()) {
    measurementIoLog()->warning("Failed to transform file " + written.failure().value_or(""));
    co_return Failure();
  }
  co_return Success(target);
}

QCoro::Task<OmbrilexIoMagician::FileResult> OmbrilexIoMagician::pipeMeasurementIntoFile(
    std::shared_ptr<const PipeOmbrilexMeasurementInputImpl> input, std::filesystem::path target,
    std::optional<OmbrilexMeasurementPerformanceProcedureMetadata> performanceProcedureMetadata) {
  auto self = shared_from_this();
  measurementIoLog()->debug("Pipe measurement into file: " + target.string() + ", input: " + input->toString());
  const auto settings = zelvo_buffers::deploymentBufferEncryptionSettings();
  if (settings.isFailure()) {
    measurementIoLog()->warning("Failed to write " + target.string() + ": " + settings.failure().value_or(""));
    co_return Failure();
  }
  LoadWriteOptions options{.encryption = settings.value(), .progress = {}};
  // The log line above must stay ahead of this call, because input is moved from here. The pipe is
  // awaited directly and not wrapped in a worker job at this level.
  auto written = co_await pipeOmbrilexMeasurementIntoFile(target, std::move(input), std::move(options),
                                                          std::move(performanceProcedureMetadata));
  invalidateCache(target.string());
  if (written.isFailure()) {
    measurementIoLog()->warning("Failed to write " + target.string() + ": " + written.failure().value_or(""));
    co_return Failure();
  }
  // The path returned is the one the pipe reports, not the target parameter.
  co_return Success(written.value());
}

QCoro::Task<OmbrilexIoMagician::FileResult> OmbrilexIoMagician::chunkSizeSanitation(std::filesystem::path source,
                                                                                    std::filesystem::path destination) {
  auto self = shared_from_this();
  measurementIoLog()->debug("chunk size sanitation for " + source.string() + ", destination: " + destination.string());
  // All paths are cleared, not just these two. An operation still running on another file keeps
  // its own reader and finishes with it.
  _deserializerCache.clear();
  _lengthInformation.clear();
  // The token is handed on, so the repair can take note of a cancellation. Its failure kind
  // reaches the caller, whereas the two write operations return failures without one.
  auto repaired = co_await runInWorker("repair load file", [source, destination](const CancellationToken& token) {
    return repairOmbrilexFile(source, destination, token);
  });
  if (repaired.isFailure()) co_return PassOnFailure{repaired.failure()};
  co_return Success(destination);
}

}  // namespace quantorium
