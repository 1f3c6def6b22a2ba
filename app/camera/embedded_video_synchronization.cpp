/*
 * Works out how recorded videos line up with a measurement and writes the result into the
 * measurement file's metadata. embedVideoSynchronization wraps embed, which reads the timing
 * record, finds the host times of the first and last frame of one device, and asks
 * RecordedVideoTimeline for the sync points of each video. A first point gives the offset and an
 * optional second one the scale. The entries are then merged with those already in the file. Times
 * are in microseconds, apart from the camera delays and file times, which are stored in
 * milliseconds.
 */
#include "camera/embedded_video_synchronization.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "camera/measurement_video_timing_store.h"
#include "domain/tesmar_measurement.h"
#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"
#include "foundation/worker.h"
#include "tesmar_files/tesmar_file_transformer.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {

namespace {

using std::chrono::microseconds;

// Casting a double outside the 64-bit range is undefined, so the caller checks the range first.
std::int64_t rounded(double value) { return static_cast<std::int64_t>(roundHalfAwayFromZero(value)); }

// The timeline and the clock samples come from files: a product or a difference beyond this range
// means the video cannot be aligned, never an overflow.
constexpr double kAlignmentLimitUs = 4.0e18;

// The comparison is negated so that NaN, for which every ordering test is false, is refused as
// well. The limit lies below the 64-bit maximum of about 9.22e18, so the cast that follows is
// defined.
std::optional<std::int64_t> roundedInRange(double value) {
  if (!(std::abs(value) <= kAlignmentLimitUs)) return std::nullopt;
  return rounded(value);
}

// The builtin reports a wrapped subtraction. The size is then checked as a double, because the
// absolute value of the smallest 64-bit integer does not fit its own type.
std::optional<std::int64_t> differenceInRange(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out) || std::abs(static_cast<double>(out)) > kAlignmentLimitUs) return std::nullopt;
  return out;
}

std::string pointText(const SyncPoint& point) {
  return "{measurementDuration: " + std::to_string(point.measurementDuration.count()) +
         ", videoDuration: " + std::to_string(point.videoDuration.count()) + "}";
}

// The first and last frame of one device, expressed on the host clock, the one the videos' host
// times use.
struct HostSpan {
  std::int64_t startHostUs = 0;
  std::int64_t endHostUs = 0;
};

struct VideoFileStatus {
  std::string path;
  bool exists = false;
  std::int64_t sizeInBytes = 0;
  std::int64_t changedAtMs = 0;
  std::int64_t modifiedAtMs = 0;
};

// Cuts to whole milliseconds: 12 s and 345,678,900 ns give 12345.
std::int64_t millisOf(const struct timespec& time) {
  const std::int64_t ms = static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000;
  return ms;
}

// Gives one status per path in the same order. A path that cannot be queried or is not a regular
// file counts as missing and keeps zero size and times.
std::vector<VideoFileStatus> statusOf(const std::vector<std::string>& paths) {
  std::vector<VideoFileStatus> out;
  for (const auto& path : paths) {
    VideoFileStatus status{path};
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      status.exists = true;
      status.sizeInBytes = static_cast<std::int64_t>(st.st_size);
      status.changedAtMs = millisOf(st.st_ctim);
      status.modifiedAtMs = millisOf(st.st_mtim);
    }
    out.push_back(std::move(status));
  }
  return out;
}

const std::string& tesmarIdOf(const TesmarMeasurementSensorHeader& header) {
  return header.offlineInformation().configuration().hardwareIdentifiers().tesmarId();
}

template <class Map>
std::optional<DeviceClockSample> sampleOf(const Map& clocks, const std::string& id) {
  const auto found = clocks.find(id);
  if (found == clocks.end()) return std::nullopt;
  return found->second;
}

// Existing entries by file name in their order (a later duplicate takes the first one's place),
// then the new ones: appended when the name is new, in place of an entry without points, and
// dropped where an entry with points exists.
std::vector<VideoSyncMetadata> mergedVideoMetadata(const std::vector<VideoSyncMetadata>& existing,
                                                   const std::vector<VideoSyncMetadata>& added) {
  std::vector<VideoSyncMetadata> merged;
  // Looks the name up afresh for each entry, because push_back may move the vector's storage and
  // make earlier iterators invalid.
  const auto indexOf = [&](const std::string& name) {
    return std::find_if(merged.begin(), merged.end(), [&](const auto& e) { return e.filename == name; });
  };
  for (const auto& entry : existing) {
    auto found = indexOf(entry.filename);
    if (found == merged.end()) {
      merged.push_back(entry);
    } else {
      *found = entry;
    }
  }
  for (const auto& entry : added) {
    auto found = indexOf(entry.filename);
    if (found == merged.end()) {
      // Points already in the file win, so embedding a second time does not replace them, while an
      // entry left without points can still be completed.
      merged.push_back(entry);
    } else if (found->videoSync.syncPoints().empty()) {
      *found = entry;
    }
  }
  return merged;
}

// Gives true when there is nothing to align, or when every video got its sync points and the file
// was rewritten. Unreadable input throws, which embedVideoSynchronization turns into false. The
// parameters are values because a coroutine may outlive its caller's arguments.
QCoro::Task<bool> embed(std::shared_ptr<MeasurementFileTurns> turns, std::filesystem::path file, std::string measurementId,
                        FileStorageRepository storage) {
  const auto read = co_await MeasurementVideoTimingStore(storage).read(measurementId);
  if (read.isFailure()) throw std::runtime_error(read.failure().value_or("the video timing record cannot be read"));
  const auto& record = read.value();
  if (!record || record->videoPaths.empty()) co_return true;
  const MeasurementVideoTiming& timing = *record;

  auto magician = TesmarIoMagician::createNoCache();
  const auto first = co_await magician->partialMeasurementByFrameNumber(file, 0, 1);
  if (first.isFailure()) throw std::runtime_error("Cannot read the first frames of " + file.string() + ": " + first.toString());

  std::optional<HostSpan> hosts;
  microseconds measurementDuration{0};
  // The first device that has frames and at least one clock sample supplies the host span for all
  // videos; the loop ends there. If none qualifies, hosts stays empty and only manual offsets can
  // be given.
  for (const auto& [header, frames] : first.value().sensorData()) {
    if (frames.empty()) continue;
    const auto& id = tesmarIdOf(header);
    const auto start = sampleOf(timing.startClocks, id);
    const auto end = sampleOf(timing.endClocks, id);
    if (!start && !end) continue;
    // The start sample is preferred as the reference, with the end sample as the second one if it
    // exists. With an end sample alone, that becomes the reference and there is no second.
    const DeviceClockSample reference = start ? *start : *end;
    const std::optional<DeviceClockSample> later = start ? end : std::nullopt;
    const auto count = header.frameCount();
    const auto last = co_await magician->partialMeasurementByFrameNumber(file, count - 1, count);
    if (last.isFailure()) throw std::runtime_error("Cannot read the last frame of " + file.string() + ": " + last.toString());
    const std::vector<TesmarFrame>* lastFrames = nullptr;
    for (const auto& [lastHeader, list] : last.value().sensorData()) {
      // Matches by device id and not by position, since this list comes from a separate read.
      if (tesmarIdOf(lastHeader) == id) lastFrames = &list;
    }
    if (!lastFrames || lastFrames->empty()) throw std::runtime_error("No last frame of device " + id + " in " + file.string());
    hosts = HostSpan{reference.toHostTime(frames.front().dateTime().microsecondsSinceEpoch(), later),
                     reference.toHostTime(lastFrames->back().dateTime().microsecondsSinceEpoch(), later)};
    // Counts the periods between frames, not the frames: 1001 frames at 1 ms span 1,000,000 us.
    measurementDuration = header.samplePeriod() * (count - 1);
    break;
  }

  // File queries can block on a slow disk, so they run in a worker, which gets its own copy of the
  // paths.
  const auto statuses = co_await runInWorker("video status", [paths = timing.videoPaths](const CancellationToken&) {
    return statusOf(paths);
  });
  bool complete = true;
  std::vector<VideoSyncMetadata> entries;
  const auto& options = timing.synchronizationOptions;
  for (const auto& status : statuses) {
    const auto& path = status.path;
    // A missing video gets no entry and makes the result false, but the remaining videos are still
    // handled.
    if (!status.exists) {
      zelvoLog()->warning("Recorded video is missing for synchronization: " + path);
      complete = false;
      continue;
    }
    const auto storedDelay = timing.cameraDelaysMs.find(path);
    // A video without a stored delay uses 0. Clamping comes before the conversion to microseconds,
    // so a huge stored number cannot overflow the multiplication.
    const std::int64_t delayMs =
        storedDelay == timing.cameraDelaysMs.end() ? 0 : std::clamp(storedDelay->second, -kMaxCameraDelayMs, kMaxCameraDelayMs);
    const microseconds delay(delayMs * 1000);
    std::optional<VideoSync> sync;
    // A manual offset needs neither clock samples nor a timeline, so this case is decided before
    // they are looked up.
    if (timing.useManualDelayOnly || (!options.automaticStart && !options.automaticStop)) {
      sync = VideoSync({RecordedVideoTimeline::manualOffset(delay)});
    } else if (const auto timeline = timing.videos.find(path); timeline != timing.videos.end() && hosts) {
      sync = timeline->second.synchronize(options.automaticStart, options.automaticStop, delay, measurementDuration,
                                          hosts->startHostUs, hosts->endHostUs, timing.stopRequestedHostTimeUs);
    }
    // A video that cannot be aligned is still recorded with its file size and times, but with a
    // default VideoSync.
    entries.push_back(VideoSyncMetadata{std::filesystem::path(path).filename().string(), status.sizeInBytes,
                                        status.changedAtMs, status.modifiedAtMs, sync.value_or(VideoSync())});
    if (sync) {
      // front() is valid here: both ways of filling sync supply at least the offset point.
      const auto& points = sync->syncPoints();
      zelvoLog()->info("Video synchronization measurement=" + measurementId + " video=" + path +
                       " cameraDelayMs=" + std::to_string(delayMs) + " offset=" + pointText(points.front()) +
                       " scale=" + (points.size() > 1 ? pointText(points[1]) : std::string("null")));
    } else {
      zelvoLog()->warning("Video synchronization unavailable measurement=" + measurementId + " video=" + path +
                          "; missing capture/device timestamps or no overlap");
      complete = false;
    }
  }
  // Reached only when every listed video is missing, so complete is already false and the
  // measurement file is left untouched.
  if (entries.empty()) co_return complete;

  // Source and target are the same file. The merge uses the metadata of the batch it is handed, so
  // the entries already in the file are taken into account.
  const auto rewritten = co_await TesmarFileTransformer::transform(
      std::move(turns), file, file, [entries](TesmarMeasurement batch, bool) -> QCoro::Task<TesmarMeasurement> {
        auto metadata = batch.metadata();
        co_return batch.withMetadata(metadata.withVideoMetadata(mergedVideoMetadata(metadata.videoMetadata(), entries)));
      });
  if (rewritten.isFailure()) {
    zelvoLog()->error("Cannot write video synchronization for " + measurementId + ": " + rewritten.toString());
    co_return false;
  }
  co_return complete;
}

}  // namespace

// Puts the delay on whichever side keeps both durations from being negative: 200 ms gives
// measurement 0 and video 200,000 us, -200 ms gives measurement 200,000 us and video 0.
SyncPoint RecordedVideoTimeline::manualOffset(microseconds delay) {
  if (delay.count() < 0) return SyncPoint{-delay, microseconds(0)};
  return SyncPoint{microseconds(0), delay};
}

// Shifts the video's host span back by the camera delay, intersects it with the measurement's and
// maps the ends of the overlap to both timelines. Take video host times 1,000,000 to 11,000,000
// with sample times 0 to 10,000,000, a delay of 200,000, and a measurement at 2,000,000 to
// 8,000,000 lasting 6,000,000. The video then starts at 800,000, and the points are (0, 1,200,000)
// and (6,000,000, 7,200,000).
std::optional<VideoSync> RecordedVideoTimeline::synchronize(bool automaticStart, bool automaticStop, microseconds cameraDelay,
                                                            microseconds measurementDuration, std::int64_t startHostUs,
                                                            std::int64_t endHostUs,
                                                            std::optional<std::int64_t> stopRequestedHostTimeUs) const {
  if (!automaticStart && !automaticStop) return VideoSync({manualOffset(cameraDelay)});
  // Without a sample, with a host time below 1 or with a span that runs backwards there is nothing
  // to align. Spans of zero length pass and are handled below.
  if (_samples < 1 || _firstHostTimeUs < 1 || _lastHostTimeUs < _firstHostTimeUs || _firstSampleTimeUs < 0 ||
      _lastSampleTimeUs < _firstSampleTimeUs || endHostUs < startHostUs) {
    return std::nullopt;
  }
  const std::int64_t sampleSpan = _lastSampleTimeUs - _firstSampleTimeUs;
  const std::int64_t hostSpan = _lastHostTimeUs - _firstHostTimeUs;
  // The delay is given in video time and converted to host time by the ratio of the spans: with
  // 10,000,000 of samples over 10,010,000 of host time, 200,000 becomes 200,200. A zero sample
  // span has no usable ratio, so the delay is taken unchanged.
  const auto delayHost = sampleSpan < 1 ? std::optional(cameraDelay.count())
                                        : roundedInRange(static_cast<double>(cameraDelay.count()) *
                                                         (static_cast<double>(hostSpan) / static_cast<double>(sampleSpan)));
  if (!delayHost) return std::nullopt;
  const auto videoStartHost = differenceInRange(_firstHostTimeUs, *delayHost);
  const auto videoEndHost = differenceInRange(_lastHostTimeUs, *delayHost);
  const auto measurementHostSpan = differenceInRange(endHostUs, startHostUs);
  if (!videoStartHost || !videoEndHost || !measurementHostSpan) return std::nullopt;
  const std::int64_t overlapStart = std::max(*videoStartHost, startHostUs);
  std::int64_t overlapEnd = std::min(*videoEndHost, endHostUs);
  // Spans that only touch still pass and give a single point.
  if (overlapEnd < overlapStart) return std::nullopt;
  // The stop request can only shorten the overlap. If it lies before the overlap's start, the
  // check for a second point below fails and the offset stands alone.
  if (stopRequestedHostTimeUs && *stopRequestedHostTimeUs < overlapEnd) overlapEnd = *stopRequestedHostTimeUs;

  // Maps a host time to both timelines by linear scaling. A host span of zero maps to 0 instead of
  // dividing by it, and a value out of range gives no point.
  const auto pointAt = [&](std::int64_t t) -> std::optional<SyncPoint> {
    const auto sinceStart = differenceInRange(t, startHostUs);
    const auto sinceVideoStart = differenceInRange(t, *videoStartHost);
    if (!sinceStart || !sinceVideoStart) return std::nullopt;
    const auto measurement =
        *measurementHostSpan < 1 ? std::optional<std::int64_t>(0)
                                 : roundedInRange(static_cast<double>(*sinceStart) * (static_cast<double>(measurementDuration.count()) /
                                                                                     static_cast<double>(*measurementHostSpan)));
    const auto video = hostSpan < 1 ? std::optional<std::int64_t>(0)
                                    : roundedInRange(static_cast<double>(*sinceVideoStart) *
                                                     (static_cast<double>(sampleSpan) / static_cast<double>(hostSpan)));
    if (!measurement || !video) return std::nullopt;
    return SyncPoint{microseconds(*measurement), microseconds(*video)};
  };
  // With automatic stop alone, the offset comes from the manual delay while the second point still
  // comes from the clocks.
  const auto offset = automaticStart ? pointAt(overlapStart) : std::optional(manualOffset(cameraDelay));
  if (!offset) return std::nullopt;
  std::vector<SyncPoint> points{*offset};
  if (automaticStop && overlapStart < overlapEnd) {
    const auto scale = pointAt(overlapEnd);
    if (!scale) return std::nullopt;
    // The second point must lie after the first on both timelines, otherwise the two would give no
    // positive scale. This matters above all with a manual offset, which is not derived from the
    // overlap.
    if (scale->measurementDuration > offset->measurementDuration && scale->videoDuration > offset->videoDuration) {
      points.push_back(*scale);
    }
  }
  return VideoSync(std::move(points));
}

// Awaits inside the try, so exceptions thrown after embed has been suspended are caught as well.
// The measurement id is copied into embed and not moved, because the handler still needs it for
// the log.
QCoro::Task<bool> embedVideoSynchronization(std::shared_ptr<MeasurementFileTurns> turns, std::filesystem::path file,
                                            std::string measurementId, FileStorageRepository storage) {
  try {
    co_return co_await embed(std::move(turns), file, measurementId, std::move(storage));
  } catch (const std::exception& error) {
    zelvoLog()->error("Failed to embed video synchronization for " + measurementId + ": " + error.what(),
                      {.error = error.what(), .stackTrace = StackTrace::current()});
    co_return false;
  }
}

}  // namespace quantorium
