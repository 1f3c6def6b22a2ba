#pragma once
// The timing record of a measurement's videos: which videos belong to it, each video's capture
// timeline on the host clock and in the video's own time, each camera's delay, a clock sample of
// every device at start and at stop, when the stop was asked for, and the synchronisation
// options. Embedding later turns it into the sync points of the measurement file.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/standard_message_codec.h"
#include "domain/device_clock_sample.h"
#include "foundation/result.h"

namespace quantorium {

struct SyncPoint;
class VideoSync;

struct VideoSynchronizationOptions {
  bool automaticStart = true;  // align the video's start from the recorded timestamps
  bool automaticStop = true;   // also its end, which corrects the video's speed

  bool operator==(const VideoSynchronizationOptions&) const = default;
  // {"automaticStart": bool, "automaticStop": bool}
  nlohmann::ordered_json toJson() const;
  // Each key a bool, null or missing (null and missing read as true).
  static Result<std::string, VideoSynchronizationOptions> fromJson(const nlohmann::ordered_json& json);
  std::string toString() const;
};

// The capture timeline of one recorded video, as the camera back end counted it. Every value
// satisfies: samples >= 1, firstHostTimeUs >= 1, lastHostTimeUs >= firstHostTimeUs,
// firstSampleTimeUs >= 0, lastSampleTimeUs >= firstSampleTimeUs. Only fromStatistics makes one.
class RecordedVideoTimeline {
 public:
  // Nothing for a timeline that cannot be used (a timestamp source other than 1 or 2, no frames,
  // times out of order); a Failure for a missing or malformed number. Further keys are ignored.
  static Result<std::string, std::optional<RecordedVideoTimeline>> fromStatistics(const EncodableMap& statistics);
  static Result<std::string, std::optional<RecordedVideoTimeline>> fromStatistics(const nlohmann::ordered_json& statistics);

  std::int64_t timestampSource() const { return _timestampSource; }
  std::int64_t firstHostTimeUs() const { return _firstHostTimeUs; }
  std::int64_t lastHostTimeUs() const { return _lastHostTimeUs; }
  std::int64_t firstSampleTimeUs() const { return _firstSampleTimeUs; }
  std::int64_t lastSampleTimeUs() const { return _lastSampleTimeUs; }
  std::int64_t samples() const { return _samples; }

  // The sync points of this video against a measurement whose first and last device frames were
  // taken at startHostUs and endHostUs (host clock) and whose file spans measurementDuration:
  // the offset point at the start of their overlap and, with automaticStop, a scale point at its
  // end (or at the stop request when that came first). Nothing when the two do not overlap.
  // Implemented with the embedding (embedded_video_synchronization.cpp).
  std::optional<VideoSync> synchronize(bool automaticStart, bool automaticStop, std::chrono::microseconds cameraDelay,
                                       std::chrono::microseconds measurementDuration, std::int64_t startHostUs,
                                       std::int64_t endHostUs, std::optional<std::int64_t> stopRequestedHostTimeUs) const;
  // A fixed delay alone: a negative one shifts the measurement, a positive one the video.
  static SyncPoint manualOffset(std::chrono::microseconds delay);

  // timestampSource, firstHostTimeUs, lastHostTimeUs, firstSampleTimeUs, lastSampleTimeUs and
  // samples, in that order, each an integer.
  nlohmann::ordered_json toJson() const;
  bool operator==(const RecordedVideoTimeline&) const = default;
  std::string toString() const;

 private:
  RecordedVideoTimeline() = default;
  std::int64_t _timestampSource = 0;
  std::int64_t _firstHostTimeUs = 0;
  std::int64_t _lastHostTimeUs = 0;
  std::int64_t _firstSampleTimeUs = 0;
  std::int64_t _lastSampleTimeUs = 0;
  std::int64_t _samples = 0;
};

struct MeasurementVideoTiming {
  std::vector<std::string> videoPaths;                      // in the order their cameras started
  std::map<std::string, RecordedVideoTimeline> videos;      // video path -> timeline, when usable
  std::map<std::string, DeviceClockSample> startClocks;     // device id (and tesmarId) -> sample
  std::map<std::string, DeviceClockSample> endClocks;
  std::map<std::string, std::int64_t> cameraDelaysMs;       // video path -> delay, may be negative
  bool useManualDelayOnly = false;
  VideoSynchronizationOptions synchronizationOptions;
  std::optional<std::int64_t> stopRequestedHostTimeUs;

  bool operator==(const MeasurementVideoTiming&) const = default;

  // Every key of the file but "version" and "measurementId", in the file's order.
  nlohmann::ordered_json toJson() const;
  static Result<std::string, MeasurementVideoTiming> fromJson(const nlohmann::ordered_json& json);
};

}  // namespace quantorium
