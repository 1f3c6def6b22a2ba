/*
 * Checks an export request and works out what the frame renderer and the encoder command read:
 * tracks, frame counts, chart maxima and panel places. prepareTesmarCompositeVideoExportSpec goes
 * from checks that need no file to the measurement, the videos, the maxima and the layout, and the
 * first failure ends it. The finished specification then answers by calculation alone, leading
 * from an output frame to measurement time and through a track to video time.
 */
#include "video_export/composite_export_spec.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {

namespace {

using std::chrono::microseconds;

constexpr int kMaximumVideos = 4;
constexpr int kMaximumFractionDigits = 20;
constexpr double kScaleHeadroom = 1.05;

QRectF pixels(double left, double top, double right, double bottom) { return QRectF(QPointF(left, top), QPointF(right, bottom)); }

QRectF toFractions(const QRectF& r) {
  return QRectF(r.left() / kCompositeWidth, r.top() / kCompositeHeight, r.width() / kCompositeWidth,
                r.height() / kCompositeHeight);
}

QRectF toPixels(const QRectF& r) {
  return QRectF(r.left() * kCompositeWidth, r.top() * kCompositeHeight, r.width() * kCompositeWidth,
                r.height() * kCompositeHeight);
}

// Blank text returns early as empty, because substr from npos would throw. An empty result makes
// the track fall back to its file name.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Leaves 5 % above the largest value and never falls below 1, so an unloaded measurement still has
// a usable scale: 200 gives 210, 0.5 gives 1.
double topOfScale(const InsertionOrderedMap<TesmarOfflineDeviceInformation, double>& maxima) {
  if (maxima.empty()) return 1.0;
  double largest = 0;
  for (const auto& [device, value] : maxima) largest = std::max(largest, value);
  return std::max(1.0, kScaleHeadroom * largest);
}

// NaN fails the comparison too and becomes 0.
double notNegative(double value) { return value > 0 ? value : 0; }

}  // namespace

std::string baseNameOf(const std::filesystem::path& file) { return file.filename().string(); }

// Calculated from the frame number and not by adding steps, so rounding does not accumulate:
// frames 1, 2 and 3 lie at 33,333, 66,667 and 100,000 µs.
microseconds VideoFrameRate::timestampForFrame(std::int64_t frame) {
  return microseconds(static_cast<std::int64_t>(
      roundHalfAwayFromZero(static_cast<double>(frame) * 1'000'000.0 * denominator / numerator)));
}

TesmarCompositeLayout TesmarCompositeLayout::analysis(int cameraCount) {
  if (cameraCount < 1 || cameraCount > kMaximumVideos) {
    throw std::invalid_argument("cameraCount: Expected between one and four cameras");
  }
  std::vector<QRectF> cameras;
  if (cameraCount == 1) {
    cameras.push_back(pixels(24, 24, 1220, 664));
  } else if (cameraCount == 2) {
    cameras.push_back(pixels(24, 24, 614, 664));
    cameras.push_back(pixels(630, 24, 1220, 664));
  } else {
    // Two columns of 590 × 312 with gaps of 16 pixels. Slot 3 starts at 630, 352 and ends at 1220,
    // 664, where the one- and two-camera layouts end too; with three cameras its place stays
    // empty.
    for (int i = 0; i < cameraCount; ++i) {
      cameras.push_back(QRectF(24 + (i % 2) * 606, 24 + (i / 2) * 328, 590, 312));
    }
  }
  TesmarCompositeLayout layout;
  layout._fractions.pressurePanel = toFractions(pixels(1236, 24, 1896, 664));
  layout._fractions.forceHistoryPanel = toFractions(pixels(24, 680, 1896, 860));
  layout._fractions.peakPressureHistoryPanel = toFractions(pixels(24, 876, 1896, 1056));
  for (const auto& camera : cameras) layout._fractions.cameras.push_back(toFractions(camera));
  return layout;
}

ResolvedTesmarCompositeLayout TesmarCompositeLayout::resolve() const {
  ResolvedTesmarCompositeLayout resolved;
  resolved.pressurePanel = toPixels(_fractions.pressurePanel);
  resolved.forceHistoryPanel = toPixels(_fractions.forceHistoryPanel);
  resolved.peakPressureHistoryPanel = toPixels(_fractions.peakPressureHistoryPanel);
  for (const auto& camera : _fractions.cameras) resolved.cameras.push_back(toPixels(camera));
  return resolved;
}

// Fits the line video = scale × measurement + intercept through the first two sync points. Points
// (2 s, 3 s) and (12 s, 8 s), measurement first, give scale 5 / 10 = 0.5 and intercept 3 − 1 = 2
// s.
TesmarCompositeVideoTrack TesmarCompositeVideoTrack::resolve(VideoMetadata metadata, TesmarExportVideoSource source) {
  TesmarCompositeVideoTrack track;
  const auto& points = source.videoSync.syncPoints();
  const SyncPoint zero{};
  const SyncPoint p0 = points.empty() ? zero : points[0];
  double scale = 1;
  bool fallback = false;
  // A second point at zero counts as not set: the scale stays 1 and no fallback is marked.
  if (points.size() >= 2 && !(points[1] == zero)) {
    const auto d = (points[1].measurementDuration - p0.measurementDuration).count();
    if (d < 1) {
      fallback = true;
    } else {
      scale = static_cast<double>((points[1].videoDuration - p0.videoDuration).count()) / static_cast<double>(d);
    }
  }
  // trackTimingExpression divides by the scale, so zero, negative and non-finite values are
  // replaced by 1.
  if (!std::isfinite(scale) || scale <= 0) {
    scale = 1;
    fallback = true;
  }
  track.measurementToVideoScale = scale;
  track.usedScaleFallback = fallback;
  // The line passes through the first point even after a fallback: with scale 1 the first point of
  // the example above gives 3 − 2 = 1 s.
  track.videoIntercept = p0.videoDuration - scaleDuration(p0.measurementDuration, scale);
  track.detectedPlaybackStretch =
      source.playbackProfile.captureFps > kCompositeFps ? source.playbackProfile.captureFps / kCompositeFps : 1.0;
  track.hasStoredSync = !points.empty();
  track.label = trimmed(source.label);
  if (track.label.empty()) track.label = baseNameOf(source.file);
  track.metadata = std::move(metadata);
  track.source = std::move(source);
  return track;
}

// From three points on the synchronisation map decides; below that the fitted line does, so
// measurement second 12 in the example of resolve gives 6 + 2 = 8 s.
microseconds TesmarCompositeVideoTrack::sourcePositionForMeasurement(microseconds t) const {
  if (source.videoSync.syncPoints().size() >= 3) return synchronization().map(t);
  return scaleDuration(t, measurementToVideoScale) + videoIntercept;
}

bool TesmarCompositeVideoTrack::hasVideoAt(microseconds t) const {
  const auto position = sourcePositionForMeasurement(t);
  // The end is exclusive: a 10 s video has a picture at 0 but none at exactly 10 s.
  return position >= microseconds(0) && position < metadata.duration;
}

microseconds TesmarCompositeVideoExportSpec::outputDuration() const {
  return scaleDuration(measurementDuration, request.playbackStretch);
}

std::int64_t TesmarCompositeVideoExportSpec::outputFrameCount() const {
  const auto us = std::max<std::int64_t>(0, outputDuration().count());
  // Rounds up, so a started frame counts: 1,000,000 µs give 30 frames, 1,000,001 µs give 31. Even
  // an empty duration yields one frame.
  const std::int64_t frames = (us * kCompositeFps + 999'999) / 1'000'000;
  return std::max<std::int64_t>(1, frames);
}

double TesmarCompositeVideoExportSpec::maximumForceN() const { return topOfScale(maximumForceByDevice); }
double TesmarCompositeVideoExportSpec::maximumPeakPressureKPa() const { return topOfScale(maximumPeakPressureByDevice); }

// Undoes the stretch: with stretch 2, output frame 30 at 1,000,000 µs shows measurement time
// 500,000 µs. The upper limit is one microsecond before the end, because a time equal to the
// duration would belong to a frame after the last.
microseconds TesmarCompositeVideoExportSpec::measurementTimeForOutputFrame(std::int64_t frame) const {
  const auto output = VideoFrameRate::timestampForFrame(frame);
  const auto t = static_cast<std::int64_t>(
      roundHalfAwayFromZero(static_cast<double>(output.count()) / request.playbackStretch));
  const auto last = std::max<std::int64_t>(0, measurementDuration.count() - 1);
  return microseconds(std::clamp<std::int64_t>(t, 0, last));
}

Result<std::string, std::int64_t> exportedMeasurementFrames(const RawTesmarMeasurementInformation& information) {
  const std::string noFrames = "TESMAR measurement contains no frames";
  if (information.deviceToLastFrameNumber.empty() || information.samplePeriod < microseconds(1)) {
    return Failure(noFrames);
  }
  std::int64_t smallestLast = std::numeric_limits<std::int64_t>::max();
  for (const auto& [header, last] : information.deviceToLastFrameNumber) smallestLast = std::min(smallestLast, last);
  // A device without frames (last frame −1) leaves no frame that every device has: each output
  // frame would point at none.
  if (smallestLast < 0) return Failure(noFrames);
  // Frame numbers start at 0: last frames 99 and 79 leave 80 shared frames.
  return Success(smallestLast + 1);
}

QCoro::Task<Result<VideoExportFailure, TesmarCompositeVideoExportSpec>> prepareTesmarCompositeVideoExportSpec(
    PreparationProgress onProgress, std::shared_ptr<TesmarIoMagician> magician, TesmarCompositeVideoExportRequest request) {
  return prepareTesmarCompositeVideoExportSpec(std::move(onProgress), std::move(magician), std::move(request),
                                               gatherVideoMetadata);
}

// The parameters are taken by value, because the coroutine can be suspended while the caller goes
// on, and references could then dangle.
QCoro::Task<Result<VideoExportFailure, TesmarCompositeVideoExportSpec>> prepareTesmarCompositeVideoExportSpec(
    PreparationProgress onProgress, std::shared_ptr<TesmarIoMagician> magician, TesmarCompositeVideoExportRequest request,
    VideoMetadataReader readMetadata) {
  using R = Result<VideoExportFailure, TesmarCompositeVideoExportSpec>;
  const auto fail = [](std::string message) -> R { return Failure(videoExportFailure(std::move(message))); };
  const auto report = [&](double fraction) {
    if (onProgress) onProgress(std::clamp(fraction, 0.0, 1.0));
  };
  if (request.videos.empty() || request.videos.size() > kMaximumVideos) {
    co_return fail("Select between one and four videos for export");
  }
  if (!std::isfinite(request.playbackStretch) || !(request.playbackStretch > 0)) {
    co_return fail("Playback speed must be greater than zero");
  }
  const auto digitsOk = [](int digits) { return digits >= 0 && digits <= kMaximumFractionDigits; };
  if (!digitsOk(request.fractionDigitsForce) || !digitsOk(request.fractionDigitsPressure)) {
    co_return fail("Display precision must be between 0 and 20");
  }
  // Kept apart because request is moved into the specification later, while the handler at the end
  // still needs the name.
  const auto measurementName = baseNameOf(request.displayFile);
  try {
    auto info = co_await magician->rawInfo(request.displayFile);
    if (info.isFailure()) co_return fail("Could not read TESMAR measurement " + measurementName);
    const auto& raw = info.value();
    const auto frames = exportedMeasurementFrames(raw);
    if (frames.isFailure()) co_return fail(frames.failure().value_or(""));
    TesmarCompositeVideoExportSpec spec;
    spec.timeline = chartTimelineOf(raw);
    spec.measurementFrames = frames.value();
    spec.sampleRate = raw.samplePeriod;
    // Must come before measurementDuration, which is the product of both values: 6000 frames of
    // 10,000 µs make 60 s.
    if (!spec.timeline.uniform()) {
      // Each output frame shows a frame of every device.
      spec.measurementFrames = spec.timeline.sharedFrames;
      spec.sampleRate = spec.timeline.period;
    }
    spec.measurementDuration = microseconds(spec.sampleRate.count() * spec.measurementFrames);

    // Probing one video after another keeps the tracks in the request's order, by which slots and
    // encoder inputs are indexed.
    for (const auto& source : request.videos) {
      auto metadata = co_await readMetadata(source.file);
      if (metadata.isFailure()) {
        const auto failure = metadata.failure();
        const std::string reason = failure && !failure->message.empty() ? failure->message : "unknown video error";
        auto result = videoExportFailure("Could not read video " + baseNameOf(source.file) + ": " + reason);
        if (failure) result.cause = failure->cause;
        co_return Failure(std::move(result));
      }
      spec.tracks.push_back(TesmarCompositeVideoTrack::resolve(metadata.value(), source));
    }

    // A hysteresis filter or a single device without a stored result sends the whole file through
    // the calculation, so the maxima of one export all come from one source.
    bool allStored = !request.pressureHysteresisFilter.has_value();
    for (const auto& [header, last] : raw.deviceToLastFrameNumber) allStored = allStored && header.cumulativeResult();
    if (allStored) {
      for (const auto& [header, last] : raw.deviceToLastFrameNumber) {
        spec.maximumForceByDevice.emplace_back(header.offlineInformation(),
                                                 notNegative(header.cumulativeResult()->maximumForceN()));
        spec.maximumPeakPressureByDevice.emplace_back(header.offlineInformation(),
                                                        notNegative(header.cumulativeResult()->maximumPressurekPa()));
      }
      report(1.0);
    } else {
      const auto totals = co_await computeCumulativeResult(
          magician, request.displayFile, [&](double percent) { report(percent / 100); }, request.pressureHysteresisFilter);
      for (const auto& [device, total] : totals.devicesTotalResults) {
        spec.maximumForceByDevice.emplace_back(device, notNegative(total.cumulativeResult.maximumForceN()));
        spec.maximumPeakPressureByDevice.emplace_back(device, notNegative(total.cumulativeResult.maximumPressurekPa()));
      }
    }

    spec.layout = TesmarCompositeLayout::analysis(static_cast<int>(spec.tracks.size()));
    // generateFilterComplex reads one slot for each track by index, so the counts must agree.
    if (spec.layout.fractions().cameras.size() != spec.tracks.size()) {
      co_return fail("The selected layout does not match the camera count");
    }
    spec.request = std::move(request);
    co_return Success(std::move(spec));
  } catch (const std::exception& error) {
    // std::current_exception finds the caught exception while the handler runs; the stored pointer
    // keeps it alive for whoever receives the failure.
    auto failure = videoExportFailure("Could not prepare TESMAR video export for " + measurementName);
    failure.failureStack = StackTrace::current().toString();
    failure.cause = std::current_exception();
    co_return Failure(std::move(failure));
  }
}

}  // namespace quantorium
