#include "sd_download/raw_recording_sync.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <future>
#include <optional>
#include <system_error>

#include "analysis/post_processing.h"
#include "core/atomic_file.h"
#include "analysis/tesmar_adjuster.h"
#include "core/file_kinds.h"
#include "domain/results_frame.h"
#include "foundation/async.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "link/protocol/tesmar_raw_file.h"
#include "recording/live_recording_cumulative_results.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {

namespace {

// Frames per device handed from the worker to the writer at a time: a few megabytes of a large mat.
constexpr std::size_t kSyncChunkFrames = 2000;
// Threads per device that adjust frames and add up their totals.
constexpr std::size_t kTotalsParts = 3;
// Frames whose totals are taken together (the width of the totals' vector lanes).
constexpr std::size_t kTotalsBatch = 4;

RawSyncFailure failure(RawSyncFailure::Kind kind, std::string reason, std::string subject = {}) {
  return {kind, std::move(reason), std::move(subject)};
}

// What the first reading learns of one raw file.
struct ScannedRecording {
  TesmarFirmwareFileHeader header;
  std::optional<TesmarConfiguration> embedded;
  std::int64_t frames = 0;
  std::int64_t firstMicros = 0;  // the first frame's time
  std::int64_t lastMicros = 0;   // the time of the last frame
  // The cell values of every frame, or none when the frames differ in it.
  std::optional<std::size_t> valuesPerFrame;
};

// The times a frame of a recording can have: from shortly before the start its header gives to
// shortly after the end its duration (or its frames at its interval) give. A time outside them is
// a corrupt stamp, never a frame of this recording: kept, it would stretch the measurement over
// days or years, or past the dates a file can hold.
struct FrameTimeBounds {
  std::int64_t fromUs = 0;
  std::int64_t toUs = 0;
};

// A frame stamped up to this long outside its recording's span is still taken as one of its frames.
constexpr std::int64_t kFrameTimeSlackUs = 1'000'000;
// The latest time a measurement file names, 9999-12-31 23:59:59 UTC: its day folder and the
// reader's dates end there.
constexpr std::int64_t kLatestFileTimeUs = 253'402'300'799'999'999;

// The header's span: its duration, or where a recording cut short left none, as many intervals as
// the frame data has bytes (a frame takes more than one), so gaps in it stay within.
std::optional<FrameTimeBounds> frameTimeBounds(const TesmarFirmwareFileHeader& header, std::int64_t intervalUs) {
  const std::uint64_t latest = std::uint64_t(kLatestFileTimeUs);
  if (header.startTimeUs > latest || header.duration.count() < 0 || intervalUs <= 0) return std::nullopt;
  const auto startUs = std::int64_t(header.startTimeUs);
  std::uint64_t span = std::uint64_t(header.duration.count());
  if (span == 0) {
    span = header.dataLength > latest / std::uint64_t(intervalUs) ? latest : header.dataLength * std::uint64_t(intervalUs);
  }
  // Both below 2^58: neither the sum nor the slack can overflow.
  const std::int64_t toUs = startUs + std::int64_t(std::min(span, latest)) + kFrameTimeSlackUs;
  return FrameTimeBounds{.fromUs = std::max<std::int64_t>(0, startUs - kFrameTimeSlackUs), .toUs = std::min(toUs, kLatestFileTimeUs)};
}

// Why a frame time cannot be the next frame of its recording; none when it can.
std::optional<std::string> refusedFrameTime(const std::string& file, std::int64_t index, std::int64_t timeUs,
                                            const FrameTimeBounds& bounds, std::optional<std::int64_t> previousUs) {
  if (timeUs < bounds.fromUs || timeUs > bounds.toUs) {
    return file + ": frame " + std::to_string(index) + " is timed " + std::to_string(timeUs) +
           " us, outside the recording's span of " + std::to_string(bounds.fromUs) + " to " + std::to_string(bounds.toUs) + " us";
  }
  if (previousUs && timeUs < *previousUs) {
    return file + ": frame " + std::to_string(index) + " is timed " + std::to_string(*previousUs - timeUs) +
           " us before the frame before it";
  }
  return std::nullopt;
}

Result<std::string, ScannedRecording> scanRecording(const std::filesystem::path& file) {
  auto parsed = ParseTesmarFile::fromFile(file);
  const auto name = file.filename().string();
  if (parsed.isFailure()) return Failure(name + ": " + parsed.failure().value_or("unreadable"));
  ScannedRecording scanned{.header = parsed.value().header};
  if (!scanned.header.embeddedConfiguration.empty()) {
    // The verifier runs on the bytes before any of them is read.
    auto configuration = TesmarConfigurationDeserializer().deserializeConfigurationRaw(scanned.header.embeddedConfiguration);
    if (configuration.isSuccess()) {
      scanned.embedded = configuration.value();
    } else {
      syncLog()->warning("Failed to deserialize configuration taken from inside the raw file");
    }
  }
  // No interval: refused by the caller with its own reason, before any frame counts.
  const auto bounds = frameTimeBounds(scanned.header, scanned.header.samplingIntervalUs());
  if (!bounds && scanned.header.samplingIntervalUs() > 0) {
    return Failure(name + ": the recording's start " + std::to_string(scanned.header.startTimeUs) + " us and duration " +
                   std::to_string(scanned.header.duration.count()) + " us name no time a measurement can have");
  }
  // The frames' stamps only: their cell values are read in the second reading.
  std::vector<RawPacketStamp> block;
  auto& reader = *parsed.value().frames;
  for (;;) {
    auto more = reader.next(block);
    if (more.isFailure()) return Failure(name + ": " + more.failure().value_or("unreadable frames"));
    for (const auto& frame : block) {
      const std::int64_t t = frame.timeUs;
      if (bounds) {
        const auto previous = scanned.frames == 0 ? std::nullopt : std::optional(scanned.lastMicros);
        if (auto refused = refusedFrameTime(name, scanned.frames, t, *bounds, previous)) return Failure(*refused);
      }
      if (scanned.frames == 0) scanned.firstMicros = t;
      scanned.lastMicros = t;
      if (scanned.frames == 0) scanned.valuesPerFrame = frame.valueCount;
      if (scanned.valuesPerFrame && *scanned.valuesPerFrame != frame.valueCount) scanned.valuesPerFrame.reset();
      ++scanned.frames;
    }
    if (!more.value()) break;
  }
  return Success(std::move(scanned));
}

// One device during the second reading. Lives on the sync worker; the writer's thread reads the
// totals only after the last chunk came back.
struct DeviceSync {
  std::filesystem::path file;
  TesmarConfiguration configuration;
  std::chrono::microseconds interval{0};
  FrameTimeBounds bounds;
  std::uint64_t packetOffset = 0;
  std::unique_ptr<TesmarRawFrameReader> reader;
  std::vector<TesmarFrame> pending;
  bool ended = false;
  // The frames given so far, and the last one's time: the next frame's number and its bound.
  std::int64_t given = 0;
  std::optional<std::int64_t> lastUs;
  CumulativeResult cumulative = CumulativeResult::init(0);
  std::int64_t cellCount = 0;
  // The device's frames, counted before the second reading, when they are alike.
  std::optional<KnownFrames> known;
  // One per part of a chunk, each used by one thread at a time.
  std::vector<std::unique_ptr<TesmarAdjuster>> adjusters;

  bool done() const { return ended && pending.empty(); }
};

struct SyncJob {
  std::vector<DeviceSync> devices;
};

// The totals of the frames, in parts side by side: each part fills its own result, and the parts are
// joined in frame order, so a tied maximum keeps its earlier frame as it would one frame at a time.
void addTotals(DeviceSync& device, const std::vector<TesmarFrame>& frames) {
  const auto& geometry = device.configuration.sensorGeometry();
  const std::size_t parts = frames.size() >= 256 ? kTotalsParts : 1;
  while (device.adjusters.size() < parts) device.adjusters.push_back(std::make_unique<TesmarAdjuster>());
  std::vector<CumulativeResult> results(parts, CumulativeResult::init(device.cellCount));
  const auto addPart = [&](std::size_t part) {
    const std::size_t from = frames.size() * part / parts;
    const std::size_t to = frames.size() * (part + 1) / parts;
    // Buffers kept for the part's frames, a batch at a time: the totals take only the frames'
    // loads and pressures, and a batch's loads are added up side by side.
    std::array<std::vector<double>, kTotalsBatch> pressures;
    std::array<std::span<const double>, kTotalsBatch> batch;
    std::array<TesmarFrameLoad, kTotalsBatch> loads;
    std::array<std::int64_t, kTotalsBatch> numbers;
    for (std::size_t k = from; k < to; k += kTotalsBatch) {
      const std::size_t count = std::min(kTotalsBatch, to - k);
      for (std::size_t j = 0; j < count; ++j) {
        device.adjusters[part]->adjustInto(frames[k + j], device.configuration, pressures[j]);
        batch[j] = pressures[j];
        numbers[j] = frames[k + j].frameNumber();
      }
      tesmarFrameLoads(std::span(batch).first(count), geometry.allCellWeights(), std::span(loads).first(count));
      results[part].addFrameLoads(std::span(loads).first(count), std::span(numbers).first(count),
                                  std::span(batch).first(count));
    }
  };
  std::vector<std::future<void>> running;
  for (std::size_t part = 1; part < parts; ++part) running.push_back(std::async(std::launch::async, addPart, part));
  addPart(0);
  for (auto& one : running) one.get();
  for (const auto& result : results) device.cumulative = device.cumulative.joinResults(result);
}

// The next chunk of one device: its frames as measured, each at its own time, numbered on from the
// last chunk's, with its totals added; empty once all its raw frames are read. Runs on the
// device's own worker.
Result<std::string, std::vector<TesmarFrame>> syncNextChunk(DeviceSync& device) {
  if (device.done()) return Success(std::vector<TesmarFrame>{});
  if (!device.reader) {
    auto opened = ParseTesmarFile::framesFromFile(device.file, device.packetOffset);
    if (opened.isFailure()) return Failure(opened.failure().value_or("unreadable frames"));
    device.reader = std::move(opened).value();
  }
  std::vector<TesmarFrame> block;
  while (!device.ended && device.pending.size() < kSyncChunkFrames) {
    auto more = device.reader->next(block);
    if (more.isFailure()) return Failure(device.file.filename().string() + ": " + more.failure().value_or("frames"));
    device.pending.insert(device.pending.end(), std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));
    if (!more.value()) {
      device.ended = true;
      device.reader.reset();
    }
  }
  std::vector<TesmarFrame> chunk;
  if (device.pending.size() <= kSyncChunkFrames) {
    chunk = std::exchange(device.pending, {});
  } else {
    chunk.assign(std::make_move_iterator(device.pending.begin()),
                 std::make_move_iterator(device.pending.begin() + std::ptrdiff_t(kSyncChunkFrames)));
    device.pending.erase(device.pending.begin(), device.pending.begin() + std::ptrdiff_t(kSyncChunkFrames));
  }
  // The file may have changed since the first reading: each frame is held to its bounds again.
  for (auto& frame : chunk) {
    const auto us = frame.dateTime().microsecondsSinceEpoch();
    if (auto refused = refusedFrameTime(device.file.filename().string(), device.given, us, device.bounds, device.lastUs)) {
      return Failure(*refused);
    }
    device.lastUs = us;
    frame = frame.withFrameNumber(device.given++);
  }
  addTotals(device, chunk);
  return Success(std::move(chunk));
}

// A job as prepared, before any frame of the second reading.
std::shared_ptr<SyncJob> freshJob(const SyncJob& prepared) {
  auto job = std::make_shared<SyncJob>();
  for (const auto& one : prepared.devices) {
    DeviceSync device{.file = one.file,
                      .configuration = one.configuration,
                      .interval = one.interval,
                      .bounds = one.bounds,
                      .packetOffset = one.packetOffset,
                      .known = one.known};
    device.cellCount = one.cellCount;
    device.cumulative = CumulativeResult::init(one.cellCount);
    job->devices.push_back(std::move(device));
  }
  return job;
}

struct WriteAttempt {
  std::optional<std::string> readFailure;
  TesmarMeasurementSerializer::WriteResult written = Failure();
  std::vector<std::int64_t> framesWritten;  // per device
};

// The second reading: every device's frames, into the container, the devices side by side, each device's next chunk made while the writer takes the current ones. `placed`:
// the chunks go straight to their places in the container, from the frames known of each device.
QCoro::Task<WriteAttempt> writeSynced(std::shared_ptr<SyncJob> job, const std::vector<std::unique_ptr<WorkerThread>>& workers,
                                      std::shared_ptr<TesmarMeasurementSerializer> serializer, std::filesystem::path target,
                                      std::string measurementId, TesmarMeasurementMainHeader mainHeader,
                                      std::shared_ptr<const TesmarMask> mask, bool placed) {
  std::vector<std::unique_ptr<StreamController<TesmarFrame>>> controllers;
  std::vector<TesmarDeviceInput> inputs;
  for (std::size_t i = 0; i < job->devices.size(); ++i) {
    const auto& device = job->devices[i];
    controllers.push_back(std::make_unique<StreamController<TesmarFrame>>());
    // The totals' cells in the header, so that the sensor header's length is known before the frames.
    inputs.push_back(TesmarDeviceInput{
        .header = PartialTesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(device.configuration), device.interval,
                                                       TesmarMeasurementZeroMatrix{}, CumulativeResult::init(device.cellCount)),
        .frames = controllers.back()->stream(),
        .finalCumulativeResult = [job, i]() -> std::optional<CumulativeResult> { return job->devices[i].cumulative; },
        .knownFrames = placed ? device.known : std::nullopt});
  }
  auto writing = placed ? serializer->writeKnownMeasurementToFile(std::move(inputs), target, measurementId, mainHeader, mask)
                        : serializer->writeMeasurementToFile(std::move(inputs), target, measurementId, mainHeader, mask);

  const auto nextChunks = [&] {
    std::vector<QCoro::Task<Result<std::string, std::vector<TesmarFrame>>>> chunks;
    for (std::size_t i = 0; i < job->devices.size(); ++i) {
      chunks.push_back(runOnWorker(*workers[i], [job, i] { return syncNextChunk(job->devices[i]); }));
    }
    return chunks;
  };
  WriteAttempt attempt;
  attempt.framesWritten.assign(job->devices.size(), 0);
  std::int64_t largestFrameBytes = 0;
  auto pending = nextChunks();
  for (;;) {
    auto chunks = co_await waitForAll(std::move(pending));
    for (auto& chunk : chunks) {
      if (chunk.isFailure() && !attempt.readFailure) attempt.readFailure = chunk.failure().value_or("unreadable frames");
    }
    if (attempt.readFailure) break;
    const bool done = std::all_of(job->devices.begin(), job->devices.end(), [](const DeviceSync& d) { return d.done(); });
    if (!done) pending = nextChunks();
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      attempt.framesWritten[i] += std::int64_t(chunks[i].value().size());
      for (const auto& frame : chunks[i].value()) {
        largestFrameBytes = std::max(largestFrameBytes, std::int64_t(frame.rawData().size() * sizeof(std::int16_t)));
        controllers[i]->add(frame);
      }
    }
    if (done) break;
    // The disk sets the pace, or the frames would pile up at the writer as long as the recording.
    // A full chunk of the largest frames: the writer holds back a part-filled batch of a few hundred
    // frames until more come, so a smaller bound could wait for ever.
    co_await serializer->untilQueuedAtMost(std::int64_t(kSyncChunkFrames) * largestFrameBytes);
  }
  for (std::size_t i = 0; i < job->devices.size(); ++i) {
    co_await runOnWorker(*workers[i], [job, i] { job->devices[i].reader.reset(); });
  }
  // A failed reading still ends the streams; the container written is then removed.
  for (auto& controller : controllers) controller->close();
  attempt.written = co_await std::move(writing);
  co_return attempt;
}

std::int64_t roundedRate(std::int64_t intervalMicros) { return std::llround(1'000'000.0 / double(intervalMicros)); }

// "stem (n).ext" beside the file, n from 1.
std::filesystem::path numberedBeside(const std::filesystem::path& file, int n) {
  return file.parent_path() / (file.stem().string() + " (" + std::to_string(n) + ")" + file.extension().string());
}

// Where a sync writes: the first free name of target, "target (1)", ..., or, when one of them
// holds this measurement already, a temporary name beside that earlier file, which the new
// container replaces only once it is known to hold at least the earlier one's frames.
struct SyncTarget {
  std::filesystem::path writeTo;
  std::optional<std::filesystem::path> earlier;
  std::vector<std::int64_t> earlierFrames;  // per device
};

QCoro::Task<Result<std::string, SyncTarget>> targetFor(std::filesystem::path target, std::string measurementId,
                                                      WorkerThread& worker) {
  auto magician = TesmarIoMagician::createNoCache();
  std::optional<std::filesystem::path> free;
  for (int n = 0; n < 10'000; ++n) {
    const auto candidate = n == 0 ? target : numberedBeside(target, n);
    const bool exists = co_await runOnWorker(worker, [candidate] {
      std::error_code error;
      std::filesystem::create_directories(candidate.parent_path(), error);
      return std::filesystem::exists(candidate, error);
    });
    if (!exists) {
      free = candidate;
      break;
    }
    const auto info = co_await magician->rawInfo(candidate);
    if (info.isSuccess() && info.value().id == measurementId) {
      SyncTarget found{.writeTo = temporaryPathBeside(candidate), .earlier = candidate, .earlierFrames = {}};
      for (const auto& [header, last] : info.value().deviceToLastFrameNumber) found.earlierFrames.push_back(last + 1);
      co_return Success(std::move(found));
    }
  }
  if (!free) co_return Failure("No free name beside " + target.string());
  co_return Success(SyncTarget{.writeTo = *free, .earlier = std::nullopt, .earlierFrames = {}});
}

// Why the frames written fall short of those counted, or of the earlier file's; none when they do not.
std::optional<std::string> shortOf(const std::vector<std::int64_t>& written, const std::vector<std::int64_t>& wanted,
                                   const std::vector<std::filesystem::path>& rawFiles, const std::string& what) {
  if (written.size() != wanted.size()) return "The new container holds " + std::to_string(written.size()) + " devices, " + what + " " +
                                               std::to_string(wanted.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] >= wanted[i]) continue;
    const auto name = i < rawFiles.size() ? rawFiles[i].filename().string() : "device " + std::to_string(i);
    return name + ": " + std::to_string(written[i]) + " frames written, " + what + " " + std::to_string(wanted[i]);
  }
  return std::nullopt;
}

}  // namespace

QCoro::Task<Result<RawSyncFailure, std::filesystem::path>> syncedTesmarFromRawFilesWithConfigOrNull(
    std::vector<std::pair<std::string, TesmarConfiguration>> configurations, std::shared_ptr<const TesmarMask> mask,
    std::string measurementId, std::vector<std::filesystem::path> rawFiles,
    std::shared_ptr<TesmarMeasurementSerializer> serializer, FileStorageRepository storage, SyncStatusSink statusSink) {
  const auto status = [&](SyncTesmarFromRawFileStatus value) {
    if (statusSink) statusSink(value);
  };
  if (rawFiles.empty() || configurations.size() != rawFiles.size()) {
    co_return Failure(failure(RawSyncFailure::Kind::unreadableRecording, "Every raw file needs its configuration"));
  }
  // One worker per device: the devices are read and synchronised side by side.
  std::vector<std::unique_ptr<WorkerThread>> workers;
  for (std::size_t i = 0; i < rawFiles.size(); ++i) workers.push_back(std::make_unique<WorkerThread>("raw recording sync"));
  auto& worker = workers.front();

  status(SyncTesmarFromRawFileStatus::parseFwFile);
  std::vector<QCoro::Task<Result<std::string, ScannedRecording>>> scans;
  for (std::size_t i = 0; i < rawFiles.size(); ++i) {
    scans.push_back(runOnWorker(*workers[i], [file = rawFiles[i]] { return scanRecording(file); }));
  }
  const auto scanned = co_await waitForAll(std::move(scans));
  for (const auto& one : scanned) {
    if (one.isFailure()) {
      syncLog()->error("Failed to parse tesmar files");
      co_return Failure(failure(RawSyncFailure::Kind::unreadableRecording, one.failure().value_or("unreadable"),
                                rawFiles[std::size_t(&one - scanned.data())].filename().string()));
    }
  }
  status(SyncTesmarFromRawFileStatus::createMeasurement);

  auto job = std::make_shared<SyncJob>();
  std::vector<std::int64_t> rates;
  for (std::size_t i = 0; i < scanned.size(); ++i) {
    const auto& recording = scanned[i].value();
    const auto name = rawFiles[i].filename().string();
    const std::int64_t interval = recording.header.samplingIntervalUs();
    syncLog()->debug("Using sample rate " + std::to_string(interval) + " for synchronization");
    if (interval <= 0) {
      co_return Failure(failure(RawSyncFailure::Kind::zeroRate, name + " has no sampling rate", name));
    }
    if (recording.frames == 0) {
      co_return Failure(failure(RawSyncFailure::Kind::unreadableRecording, name + " holds no frames", name));
    }
    TesmarConfiguration configuration = configurations[i].second;
    if (recording.embedded) {
      configuration = *recording.embedded;
      syncLog()->warning("configuration taken from inside the raw file " + configuration.hardwareIdentifiers().tesmarId());
    } else if (recording.header.embeddedConfiguration.empty()) {
      syncLog()->debug("No configuration data found in the raw file, using the configuration passed into this function");
    }
    configuration = configuration.withHardwareIdentifiers(recording.header.hardwareIdentifiers());
    if (configuration.sensorGeometry().allCells().empty()) {
      syncLog()->error("Measurement configuration is unavailable; raw files retained");
      co_return Failure(failure(RawSyncFailure::Kind::noCells, name + ": the configuration has no cells", name));
    }
    DeviceSync device{.file = rawFiles[i],
                      .configuration = configuration,
                      .interval = std::chrono::microseconds(interval),
                      .bounds = *frameTimeBounds(recording.header, interval),
                      .packetOffset = packetOffsetOf(recording.header)};
    device.cellCount = fallbackCellCount(configuration);
    device.cumulative = CumulativeResult::init(device.cellCount);
    job->devices.push_back(std::move(device));
    rates.push_back(roundedRate(interval));
  }

  std::int64_t latestStart = scanned.front().value().firstMicros;
  std::int64_t earliestEnd = scanned.front().value().lastMicros;
  // Every device keeps the frames it measured, each at its own time and the device's own interval:
  // the measurement spans them all, from the first device's first frame to the end of the last
  // device's last one. No frame is made up to fill a device's time before its first frame, after
  // its last or between two.
  std::int64_t start = latestStart;
  std::int64_t end = earliestEnd;
  for (std::size_t i = 0; i < scanned.size(); ++i) {
    const auto& recording = scanned[i].value();
    latestStart = std::max(latestStart, recording.firstMicros);
    earliestEnd = std::min(earliestEnd, recording.lastMicros);
    start = std::min(start, recording.firstMicros);
    // Within the bounds checked, far below the 64-bit range.
    end = std::max(end, recording.lastMicros + job->devices[i].interval.count());
  }
  if (earliestEnd < latestStart) {
    co_return Failure(failure(RawSyncFailure::Kind::unreadableRecording, "The recordings do not overlap in time"));
  }
  std::string rateList;
  for (std::size_t i = 0; i < rates.size(); ++i) rateList += (i ? ", " : "") + std::to_string(rates[i]);
  syncLog()->info("Synchronizing recordings at " + rateList + " Hz, each device at its own rate and times");

  const auto firstStart = DateTime::local(scanned.front().value().firstMicros);
  const auto target = co_await targetFor(TesmarKind::fromObm(firstStart.toSystemTime()).path(storage), measurementId,
                                         *worker);
  if (target.isFailure()) {
    co_return Failure(failure(RawSyncFailure::Kind::writeFailed, target.failure().value_or("no target")));
  }

  status(SyncTesmarFromRawFileStatus::syncFile);
  std::vector<std::int64_t> counted;
  bool placeable = true;
  for (std::size_t i = 0; i < job->devices.size(); ++i) {
    auto& device = job->devices[i];
    const auto& recording = scanned[i].value();
    counted.push_back(recording.frames);
    const auto& values = recording.valuesPerFrame;
    if (values && MeasurementFlatbufferSerializer::chunksFitToBePlaced(job->devices.size(), device.interval, *values)) {
      device.known = KnownFrames{recording.frames, *values};
    }
    placeable = placeable && device.known;
  }
  // The header spans the frames written, of every device.
  const TesmarMeasurementMainHeader mainHeader(DateTime::local(start), DateTime::local(end), (end - start) / 1000, "", {});
  // Straight into place; should the frames counted not hold, the devices are written into
  // sections and then copied.
  const auto& place = target.value();
  auto attempt = co_await writeSynced(freshJob(*job), workers, serializer, place.writeTo, measurementId, mainHeader, mask,
                                      placeable);
  if (placeable && !attempt.readFailure && attempt.written.isFailure()) {
    syncLog()->warning("Writing the container in place failed; writing it from sections");
    attempt = co_await writeSynced(freshJob(*job), workers, serializer, place.writeTo, measurementId, mainHeader, mask, false);
  }
  // The container written goes unless it is whole; it never lies at an earlier file's name.
  const auto dropWritten = [&]() -> QCoro::Task<> {
    if (attempt.written.isFailure()) co_return;
    co_await runOnWorker(*worker, [file = attempt.written.value()] {
      std::error_code error;
      std::filesystem::remove(file, error);
    });
  };
  if (!attempt.readFailure && attempt.written.isSuccess()) {
    // The frames as counted by the first reading: a second reading that found fewer is no sync.
    if (auto shortBy = shortOf(attempt.framesWritten, counted, rawFiles, "counted")) attempt.readFailure = *shortBy;
  }
  if (attempt.readFailure) {
    syncLog()->warning("Failed to sync tesmar file: " + *attempt.readFailure);
    co_await dropWritten();
    for (auto& one : workers) one->stop();
    co_return Failure(failure(RawSyncFailure::Kind::unreadableRecording, *attempt.readFailure));
  }
  if (attempt.written.isFailure()) {
    for (auto& one : workers) one->stop();
    syncLog()->warning("Failed to serialize tesmar measurement");
    co_return Failure(failure(RawSyncFailure::Kind::writeFailed, "The container could not be written"));
  }
  if (place.earlier) {
    if (auto shortBy = shortOf(attempt.framesWritten, place.earlierFrames, rawFiles, "the synced " + place.earlier->filename().string())) {
      syncLog()->warning("Kept " + place.earlier->string() + ": " + *shortBy);
      co_await dropWritten();
      for (auto& one : workers) one->stop();
      co_return Failure(failure(RawSyncFailure::Kind::unreadableRecording, *shortBy + "; the synced file is kept"));
    }
    const auto committed = co_await runOnWorker(*worker, [from = attempt.written.value(), to = *place.earlier] {
      return commitTemporaryFile(from, to);
    });
    for (auto& one : workers) one->stop();
    if (committed.isFailure()) {
      co_return Failure(failure(RawSyncFailure::Kind::writeFailed, committed.failure().value_or("The container could not be renamed")));
    }
    status(SyncTesmarFromRawFileStatus::syncDone);
    co_return Success(*place.earlier);
  }
  for (auto& one : workers) one->stop();
  status(SyncTesmarFromRawFileStatus::syncDone);
  co_return Success(attempt.written.value());
}

}  // namespace quantorium
