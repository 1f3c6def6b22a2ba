/*
 * Does the work behind the chunk pipeline that is not templated: it puts frames into common time
 * windows, gives frames and samples new numbers and times, and works out how often a frame is
 * repeated or dropped to reach a target count. Two factory functions join the strategies in the
 * order each kind of stream needs. The window synchroniser and the resampler remember earlier
 * chunks, so chunks must arrive in stream order and a pipeline must not be shared between streams.
 * The remaining functions check the arguments of a streamed run and write the log.
 */
#include "analysis/post_processing.h"
#include "analysis/streamed_post_processing.h"

#include <cmath>

#include "foundation/formatting.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

std::string durationText(std::chrono::microseconds duration) { return formatDuration(duration); }

}  // namespace

std::string SensorInfo::toString() const {
  return "SensorInfo(startTime: " + startTime.toString() + ", endTime: " + endTime.toString() +
         ", sampleRate: " + durationText(sampleRate) + ", totalFrames: " + std::to_string(totalFrames) + ")";
}

// Optional values that are not set are written as null, so the log tells them apart from a real
// time or a rate of zero.
std::string PostProcessingInfo::toString() const {
  return "PostProcessingInfo(latestSensorStartTime: " + latestSensorStartTime.toString() +
         ", earliestSensorEndTime: " + (earliestSensorEndTime ? earliestSensorEndTime->toString() : "null") +
         ", targetSampleRate: " + (targetSampleRate ? durationText(*targetSampleRate) : "null") +
         ", firstFrameNumber: " + std::to_string(firstFrameNumber) + ")";
}

// The counter is the pipeline's own running number. The info logged after it is the caller's, so
// its firstFrameNumber may differ from the counter.
void logPostProcessingCall(std::int64_t counter, const PostProcessingInfo& info, const SensorInfo& sensorInfo) {
  syncLog()->info("PostProcessing: current first frame number: " + std::to_string(counter));
  syncLog()->info(info.toString());
  syncLog()->info(sensorInfo.toString());
}

void logPostProcessingEmptyChunk() { syncLog()->warning("sensor data is empty"); }

void logPostProcessingTime(std::chrono::nanoseconds elapsed) {
  syncLog()->trace("PostProcessing took: " +
                   durationText(std::chrono::duration_cast<std::chrono::microseconds>(elapsed)));
}

void logTimeDiff(std::int64_t diffMicros) {
  syncLog()->info("timeDiff between sensor and common start time: " +
                  durationText(std::chrono::microseconds(diffMicros)));
}

void logCut(std::int64_t count) { syncLog()->debug("Cutting " + std::to_string(count) + " frames from the start"); }

void logAdjustingFrameNumbers() { syncLog()->debug("Adjusting frame numbers"); }

void logSkippingByCount() { syncLog()->trace("Skipping start frames until start times align"); }

void logResampling(const SensorInfo& sensorInfo, const PostProcessingInfo& info) {
  syncLog()->debug("Resampling, " + sensorInfo.toString() + ", " + info.toString());
}

void logResampled(std::int64_t header, std::int64_t expected, std::size_t input, std::size_t output) {
  syncLog()->debug("Resampling: header " + std::to_string(header) + " expected " + std::to_string(expected) +
                   " actual " + std::to_string(input) + " resampled " + std::to_string(output) + " frames");
}

// An empty chunk returns before the synchroniser exists, so the first chunk with frames is the one
// that sets it up.
MutableSensorData<TesmarFrame> TimeWindowSynchronisation::postProcessing(const PostProcessingInfo& info,
                                                                         const SensorInfo& sensorInfo,
                                                                         MutableSensorData<TesmarFrame> data) {
  if (data.data.empty()) {
    syncLog()->warning("sensor data is empty");
    return data;
  }
  // AdjustFrameNumbers picks its interval by the same rule. The two must agree, or the times it
  // writes would not match the windows made here.
  const std::chrono::microseconds interval = info.targetSampleRate.value_or(sensorInfo.sampleRate);
  // Start, interval and length are fixed by the first chunk with frames. A different info passed
  // with a later chunk does not move the windows.
  if (!_synchronizer) {
    // Without a common end, the window range closes at the end time the pipeline carries for this
    // stream.
    const DateTime end = info.earliestSensorEndTime.value_or(data.sensorInfo.endTime);
    _synchronizer.emplace(info.latestSensorStartTime, interval,
                          std::chrono::microseconds(end.microsecondsSinceEpoch() -
                                                    info.latestSensorStartTime.microsecondsSinceEpoch()));
  }
  std::vector<TesmarFrame> frames = (*_synchronizer)(std::move(data.data));
  // The count is read before the frames are moved into the result, as the moved vector no longer
  // tells its size.
  const auto count = std::int64_t(frames.size());
  return {std::move(frames),
          data.sensorInfo.copyWith(info.latestSensorStartTime, count, info.earliestSensorEndTime, interval)};
}

// The interval is ignored here; AdjustFrameNumbers sets the time of these frames itself after
// renumbering.
TesmarFrame renumberedFrame(const TesmarFrame& frame, std::int64_t frameNumber, std::chrono::microseconds) {
  // Frames are immutable, so the renumbered one shares the value list instead of copying it.
  return frame.withFrameNumber(frameNumber);
}

// The new time counts from zero, not from a date: number 3 at an interval of 10000 µs gives 30000
// µs. A sample of any kind other than acceleration becomes a gyroscope sample.
InertialDataPoint renumberedSample(const InertialDataPoint& sample, std::int64_t frameNumber,
                                   std::chrono::microseconds sampleRate) {
  const std::chrono::microseconds time = sampleRate * frameNumber;
  if (sample.kind() == InertialDataPoint::Kind::acceleration) {
    return AccelerationDataPoint(time, sample.x(), sample.y(), sample.z());
  }
  return GyroscopeDataPoint(time, sample.x(), sample.y(), sample.z());
}

OmbrilexFrame renumberedFrame(const OmbrilexFrame& frame, std::int64_t frameNumber,
                              std::chrono::microseconds sampleRate) {
  // A missing sample stays missing, so renumbering never invents inertial data for a frame.
  auto renumber = [&](const Option<InertialDataPoint>& sample) -> Option<InertialDataPoint> {
    if (!sample.isSome()) return sample;
    return Some(renumberedSample(sample.value(), frameNumber, sampleRate));
  };
  return OmbrilexFrame(frame.forces(), renumber(frame.acceleration()), renumber(frame.gyroscopeData()), frameNumber);
}

// A span of 1005000 µs at 10000 µs gives 100, the started interval being dropped. An end before
// the start gives a negative count once it is a whole interval or more early.
std::int64_t expectedNumberOfFrames(DateTime endTime, std::chrono::microseconds sampleRate, DateTime startTime) {
  if (sampleRate.count() == 0) {
    syncLog()->error("sampleRate is zero");
    return 0;
  }
  return (endTime.microsecondsSinceEpoch() - startTime.microsecondsSinceEpoch()) / sampleRate.count();
}

std::pair<std::int64_t, std::int64_t> lowerBias(double a, double b) {
  return {std::int64_t(std::ceil(a)), std::int64_t(std::ceil(b))};
}

// The zero checks come before the comparison, so 0 and 0 count as empty and not as the same
// length. They also keep a source length of 0 out of the division in copiesOf.
ResampleArray ResampleArray::create(std::int64_t sourceLength, std::int64_t destinationLength) {
  if (sourceLength == 0) {
    syncLog()->warning("ResampleArray: sourceLength is 0");
    return {Kind::empty, 0, 0};
  }
  if (destinationLength == 0) {
    syncLog()->warning("ResampleArray: destinationLength is 0");
    return {Kind::empty, 0, 0};
  }
  if (sourceLength == destinationLength) {
    syncLog()->warning("ResampleArray: sourceLength is equal to destinationLength");
    return {Kind::sameLength, sourceLength, destinationLength};
  }
  return {Kind::plain, sourceLength, destinationLength};
}

// Spreading 4 frames over 6 puts the positions at 1.5, 3, 4.5 and 6, rounded up to 2, 3, 5 and 6,
// so the frames occur 2, 1, 2 and 1 times. Spreading 4 over 2 gives 1, 0, 1 and 0.
std::int64_t ResampleArray::copiesOf(std::int64_t k) {
  const double diff = double(_destinationLength) / double(_sourceLength);
  // The position is multiplied out afresh for each frame, so rounding errors do not add up over a
  // long stream.
  const double position = double(k + 1) * diff;
  const auto [lo, hi] = lowerBias(_previous, position);
  // The next call starts from this position, so k must rise by one from call to call, also across
  // chunks.
  _previous = position;
  // A negative ratio makes the positions fall; the limit turns that into no copies instead of a
  // negative count.
  return std::max<std::int64_t>(0, hi - lo);
}

PostProcessing<TesmarFrame> tesmarMeasurementPostProcessing() {
  return PostProcessing<TesmarFrame>({
      std::make_shared<SkipStartUntilStartTimesAlignByTimestamp<TesmarFrame>>(
          [](const TesmarFrame& frame) { return frame.dateTime(); }),
      std::make_shared<TimeWindowSynchronisation>(),
      std::make_shared<AdjustFrameNumbers<TesmarFrame>>(),
  });
}

// Resampling goes first because it reads the start and frame count the stream came with, which the
// skip replaces by the common start and the number of frames kept. Numbering goes last so that
// only the remaining frames are counted.
PostProcessing<OmbrilexFrame> ombrilexMeasurementPostProcessing() {
  return PostProcessing<OmbrilexFrame>({
      std::make_shared<Resampling<OmbrilexFrame>>(),
      std::make_shared<SkipStartUntilStartTimesAlign<OmbrilexFrame>>(),
      std::make_shared<AdjustFrameNumbers<OmbrilexFrame>>(),
  });
}

// Stops at the first reason to refuse, so one warning is logged for a refused call. The count
// check also protects the division in logPostProcessingStreamed.
bool postProcessingStreamedArgumentsAreValid(std::int64_t totalFrames, DateTime startTime, DateTime endTime,
                                             std::chrono::microseconds sampleRate, DateTime latestSensorStartTime) {
  // A negative count is as unusable as none.
  if (totalFrames <= 0) {
    syncLog()->warning("totalFrames is 0, nothing to post process");
    return false;
  }
  if (endTime.microsecondsSinceEpoch() < startTime.microsecondsSinceEpoch()) {
    syncLog()->warning("endTime is before startTime");
    return false;
  }
  if (endTime.microsecondsSinceEpoch() == startTime.microsecondsSinceEpoch()) {
    syncLog()->warning("endTime is not after startTime");
    return false;
  }
  if (sampleRate.count() <= 0) {
    syncLog()->warning("sampleRate is 0, nothing to post process");
    return false;
  }
  // This only warns and the run goes on: a stream that begins after the common start has no early
  // frames, and the skip strategies leave it whole.
  if (startTime.microsecondsSinceEpoch() > latestSensorStartTime.microsecondsSinceEpoch()) {
    syncLog()->warning("startTime is after latestSensorStartTime");
  }
  return true;
}

// totalFrames must be above 0 here. The time per frame follows from the span itself: 1003 frames
// in 10 s give about 9970 µs, which the log sets beside the stated rate so that a difference
// shows.
void logPostProcessingStreamed(std::int64_t totalFrames, DateTime startTime, DateTime endTime,
                               std::chrono::microseconds sampleRate) {
  const double perFrame =
      static_cast<double>(endTime.microsecondsSinceEpoch() - startTime.microsecondsSinceEpoch()) / static_cast<double>(totalFrames);
  const auto effective = std::chrono::microseconds(static_cast<std::int64_t>(std::round(perFrame)));
  syncLog()->debug("");
  syncLog()->debug("post processing streamed");
  syncLog()->info("startTime: " + startTime.toString() + ", endTime: " + endTime.toString() +
                  ", totalFrames(post processing streamed parameter): " + std::to_string(totalFrames));
  syncLog()->info("effective sample rate: " + durationText(effective) + ", actual sample rate: " + durationText(sampleRate) +
                  " time per frame (\u00b5s): " + formatDouble(perFrame));
}

void logPostProcessingStreamedChunk(std::int64_t index, std::size_t frames) {
  syncLog()->debug("post processing chunk " + std::to_string(index));
  syncLog()->info("number of frames: " + std::to_string(frames) + ", ");
}

}  // namespace quantorium
