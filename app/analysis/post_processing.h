#pragma once
// The synchronisation stage: one device's raw frame stream becomes a regular stream on the common
// clock of a measurement (frames before the common start dropped, one frame per interval, numbered
// and timed from the common start). It works chunk by chunk and carries its state between chunks,
// so a measurement is never held whole and the result does not depend on the chunking.
//
// A pipeline and its strategies serve one device stream, one chunk at a time, in stream order.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "analysis/time_window_synchronizer.h"
#include "domain/date_time.h"
#include "domain/ombrilex_measurement.h"
#include "domain/tesmar_frame.h"

namespace quantorium {

// What is known about one device's stream.
struct SensorInfo {
  DateTime startTime;
  DateTime endTime;
  std::chrono::microseconds sampleRate{0};  // the period between two frames
  std::int64_t totalFrames = 0;

  SensorInfo copyWith(DateTime newStartTime, std::int64_t newTotalFrames, std::optional<DateTime> newEndTime = {},
                      std::optional<std::chrono::microseconds> newSampleRate = {}) const {
    return {newStartTime, newEndTime.value_or(endTime), newSampleRate.value_or(sampleRate), newTotalFrames};
  }
  std::string toString() const;
  bool operator==(const SensorInfo&) const = default;
};

// What is common to the devices of one synchronisation.
struct PostProcessingInfo {
  DateTime latestSensorStartTime;
  std::optional<DateTime> earliestSensorEndTime;
  std::optional<std::chrono::microseconds> targetSampleRate;
  std::int64_t firstFrameNumber = 0;

  PostProcessingInfo withFirstFrameNumber(std::int64_t number) const {
    PostProcessingInfo copy = *this;
    copy.firstFrameNumber = number;
    return copy;
  }
  std::string toString() const;
  bool operator==(const PostProcessingInfo&) const = default;
};

template <class T>
struct SensorData {
  std::vector<T> data;
};

template <class T>
struct MutableSensorData {
  std::vector<T> data;
  SensorInfo sensorInfo;

  MutableSensorData copyWith(std::vector<T> newData, std::optional<SensorInfo> newInfo = {}) const {
    return {std::move(newData), newInfo.value_or(sensorInfo)};
  }
};

template <class T>
class PostProcessingStrategy {
 public:
  virtual ~PostProcessingStrategy() = default;
  // info carries the pipeline's frame counter; sensorInfo is the caller's for this chunk; data's own
  // sensor info is the one the pipeline carries from chunk to chunk.
  virtual MutableSensorData<T> postProcessing(const PostProcessingInfo& info, const SensorInfo& sensorInfo,
                                              MutableSensorData<T> data) = 0;
};

void logPostProcessingCall(std::int64_t counter, const PostProcessingInfo& info, const SensorInfo& sensorInfo);
void logPostProcessingEmptyChunk();
void logPostProcessingTime(std::chrono::nanoseconds elapsed);

template <class T>
class PostProcessing {
 public:
  using Strategies = std::vector<std::shared_ptr<PostProcessingStrategy<T>>>;

  explicit PostProcessing(Strategies strategies) : _strategies(std::move(strategies)) {}

  // One chunk. The caller's firstFrameNumber is replaced by the running counter, so numbers run on
  // across chunks without a gap.
  SensorData<T> call(const PostProcessingInfo& info, SensorData<T> data, const SensorInfo& sensorInfo) {
    if (!_carried) _carried = sensorInfo;
    const auto started = std::chrono::steady_clock::now();
    logPostProcessingCall(_counter, info, sensorInfo);
    if (data.data.empty()) {
      logPostProcessingEmptyChunk();
      return data;
    }
    MutableSensorData<T> current{std::move(data.data), *_carried};
    const PostProcessingInfo numbered = info.withFirstFrameNumber(_counter);
    for (const auto& strategy : _strategies) {
      if (current.data.empty()) continue;
      current = strategy->postProcessing(numbered, sensorInfo, std::move(current));
    }
    _carried = current.sensorInfo;
    _counter += std::int64_t(current.data.size());
    logPostProcessingTime(std::chrono::steady_clock::now() - started);
    return {std::move(current.data)};
  }

  std::int64_t counter() const { return _counter; }
  const std::optional<SensorInfo>& carriedSensorInfo() const { return _carried; }

 private:
  Strategies _strategies;
  std::int64_t _counter = 0;
  std::optional<SensorInfo> _carried;
};

// The frame-neutral renumbering: a TESMAR frame keeps its time and values; a force frame's inertial
// samples get the time interval x number.
TesmarFrame renumberedFrame(const TesmarFrame& frame, std::int64_t frameNumber, std::chrono::microseconds sampleRate);
OmbrilexFrame renumberedFrame(const OmbrilexFrame& frame, std::int64_t frameNumber,
                              std::chrono::microseconds sampleRate);
InertialDataPoint renumberedSample(const InertialDataPoint& sample, std::int64_t frameNumber,
                                   std::chrono::microseconds sampleRate);

// (end - start) / sampleRate, truncated; 0 (logged) for a zero interval.
std::int64_t expectedNumberOfFrames(DateTime endTime, std::chrono::microseconds sampleRate, DateTime startTime);
inline std::int64_t postProcessingExpectedNumberOfFrames(const SensorInfo& info) {
  return expectedNumberOfFrames(info.endTime, info.sampleRate, info.startTime);
}

void logTimeDiff(std::int64_t diffMicros);
void logCut(std::int64_t count);

// Drops the frames of a chunk that lie before the common start, also every frame of a chunk that
// lies wholly before it: keeping one would let it into the first window, depending on the chunking.
template <class T>
class SkipStartUntilStartTimesAlignByTimestamp : public PostProcessingStrategy<T> {
 public:
  explicit SkipStartUntilStartTimesAlignByTimestamp(std::function<DateTime(const T&)> timestamp)
      : _timestamp(std::move(timestamp)) {}

  MutableSensorData<T> postProcessing(const PostProcessingInfo& info, const SensorInfo& sensorInfo,
                                      MutableSensorData<T> data) override {
    const std::int64_t start = info.latestSensorStartTime.microsecondsSinceEpoch();
    const std::int64_t diff = start - sensorInfo.startTime.microsecondsSinceEpoch();
    if (diff != 0) logTimeDiff(diff);
    if (diff <= 0) return data;
    std::int64_t count = 0;
    for (const T& frame : data.data) {
      if (_timestamp(frame).microsecondsSinceEpoch() < start) ++count;
    }
    logCut(count);
    if (count <= 0) return data;
    std::vector<T> kept(std::make_move_iterator(data.data.begin() + count), std::make_move_iterator(data.data.end()));
    return {std::move(kept),
            sensorInfo.copyWith(info.latestSensorStartTime, sensorInfo.totalFrames - count)};
  }

 private:
  std::function<DateTime(const T&)> _timestamp;
};

// Puts the frames onto the common interval: one frame per window from the common start.
class TimeWindowSynchronisation : public PostProcessingStrategy<TesmarFrame> {
 public:
  MutableSensorData<TesmarFrame> postProcessing(const PostProcessingInfo& info, const SensorInfo& sensorInfo,
                                                MutableSensorData<TesmarFrame> data) override;

 private:
  std::optional<TesmarFrameTimeWindowSynchronizer> _synchronizer;
};

void logAdjustingFrameNumbers();

// Numbers the frames on from the counter; a TESMAR frame is timed common start + interval x number.
template <class T>
class AdjustFrameNumbers : public PostProcessingStrategy<T> {
 public:
  MutableSensorData<T> postProcessing(const PostProcessingInfo& info, const SensorInfo& sensorInfo,
                                      MutableSensorData<T> data) override {
    logAdjustingFrameNumbers();
    const std::chrono::microseconds interval = info.targetSampleRate.value_or(sensorInfo.sampleRate);
    std::vector<T> out;
    out.reserve(data.data.size());
    for (std::size_t i = 0; i < data.data.size(); ++i) {
      const std::int64_t number = info.firstFrameNumber + std::int64_t(i);
      T copy = renumberedFrame(data.data[i], number, interval);
      if constexpr (std::is_same_v<T, TesmarFrame>) {
        const std::int64_t micros = info.latestSensorStartTime.microsecondsSinceEpoch() + interval.count() * number;
        copy = copy.copyWithRaw(info.latestSensorStartTime.isUtc() ? DateTime::utc(micros) : DateTime::local(micros));
      }
      out.push_back(std::move(copy));
    }
    return data.copyWith(std::move(out));
  }
};

// Spreads sourceLength frames over destinationLength, whatever the chunking: source frame k occurs
// ceil((k + 1) r) - ceil(k r) times, r = destinationLength / sourceLength.
class ResampleArray {
 public:
  enum class Kind { plain, sameLength, empty };

  static ResampleArray create(std::int64_t sourceLength, std::int64_t destinationLength);

  Kind kind() const { return _kind; }
  std::int64_t sourceLength() const { return _sourceLength; }
  std::int64_t destinationLength() const { return _destinationLength; }

  template <class T>
  std::vector<T> toList(std::vector<T> chunk) {
    if (_kind == Kind::sameLength) return chunk;
    // Nothing can be spread onto an empty destination.
    if (_kind == Kind::empty) return {};
    std::vector<std::int64_t> copies(chunk.size());
    std::int64_t total = 0;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      copies[i] = copiesOf(_consumed + std::int64_t(i));
      total += copies[i];
    }
    _consumed += std::int64_t(chunk.size());
    std::vector<T> out;
    out.reserve(std::size_t(total));
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      for (std::int64_t c = 0; c < copies[i]; ++c) out.push_back(chunk[i]);
    }
    return out;
  }

 private:
  ResampleArray(Kind kind, std::int64_t source, std::int64_t destination)
      : _kind(kind), _sourceLength(source), _destinationLength(destination) {}
  std::int64_t copiesOf(std::int64_t k);

  Kind _kind;
  std::int64_t _sourceLength;
  std::int64_t _destinationLength;
  std::int64_t _consumed = 0;
  double _previous = 0.0;
};

// (ceil(a), ceil(b))
std::pair<std::int64_t, std::int64_t> lowerBias(double a, double b);

void logResampling(const SensorInfo& sensorInfo, const PostProcessingInfo& info);
void logResampled(std::int64_t header, std::int64_t expected, std::size_t input, std::size_t output);

// Brings a stream's frame count to what its header's start, end and interval imply.
template <class T>
class Resampling : public PostProcessingStrategy<T> {
 public:
  MutableSensorData<T> postProcessing(const PostProcessingInfo& info, const SensorInfo& sensorInfo,
                                      MutableSensorData<T> data) override {
    logResampling(sensorInfo, info);
    const std::int64_t header = data.sensorInfo.totalFrames;
    const std::int64_t expected = postProcessingExpectedNumberOfFrames(data.sensorInfo);
    if (!_resampler) _resampler = ResampleArray::create(header, expected);
    const std::size_t inputLength = data.data.size();
    std::vector<T> out = _resampler->toList(std::move(data.data));
    logResampled(header, expected, inputLength, out.size());
    return {std::move(out), std::move(data.sensorInfo)};
  }

 private:
  std::optional<ResampleArray> _resampler;
};

void logSkippingByCount();

// Drops the frames a stream recorded before the common start, counted by its interval (halves away
// from zero). Only the first chunk is cut: the carried start is the common start from then on.
template <class T>
class SkipStartUntilStartTimesAlign : public PostProcessingStrategy<T> {
 public:
  MutableSensorData<T> postProcessing(const PostProcessingInfo& info, const SensorInfo& sensorInfo,
                                      MutableSensorData<T> data) override {
    const std::int64_t diff =
        info.latestSensorStartTime.microsecondsSinceEpoch() - data.sensorInfo.startTime.microsecondsSinceEpoch();
    logSkippingByCount();
    if (diff != 0) logTimeDiff(diff);
    if (diff < 1 || sensorInfo.sampleRate.count() <= 0) return data;
    const double exact = double(diff) / double(sensorInfo.sampleRate.count());
    const auto n = std::min<std::size_t>(std::size_t(std::llround(exact)), data.data.size());
    std::vector<T> kept(std::make_move_iterator(data.data.begin() + std::ptrdiff_t(n)),
                        std::make_move_iterator(data.data.end()));
    const auto count = std::int64_t(kept.size());
    return {std::move(kept), sensorInfo.copyWith(info.latestSensorStartTime, count)};
  }
};

// Skip by timestamp, one frame per common interval, numbers from the counter.
PostProcessing<TesmarFrame> tesmarMeasurementPostProcessing();
// Resample to the header's implied count, skip by count, numbers from the counter.
PostProcessing<OmbrilexFrame> ombrilexMeasurementPostProcessing();

}  // namespace quantorium
