#pragma once
// Turns the sync points of one video into a mapping from measurement time to video time, linear
// between the points and extrapolated along the first and the last segment, and into the video's
// local speed. Lists that fail isValid() are still accepted: they map as a pure offset taken from
// the first point as it was given, at speed 1. Replay, the time-shift view and the video export
// all go through this one mapping.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <vector>

#include "domain/tesmar_measurement.h"

namespace quantorium {

class VideoSynchronizationMap {
 public:
  // With legacyEmptyScale, a pair whose last point is (0, 0) is read as an offset without a scale
  // point, which is how older files stored an offset alone.
  explicit VideoSynchronizationMap(const VideoSync& sync, bool legacyEmptyScale = true);

  // Sorted by measurement time.
  const std::vector<SyncPoint>& points() const { return _points; }
  // No sync point of a real measurement lies further out; the times come from files.
  static constexpr std::chrono::microseconds kMaxSyncTime = std::chrono::hours(24 * 365);

  // Times from 0 to kMaxSyncTime, each point strictly later than the one before it in both times.
  bool isValid() const;
  // The video's speed relative to the measurement at t; 1.0 for fewer than two points or an
  // invalid list.
  double scaleAt(std::chrono::microseconds t) const;
  // The video time shown at measurement time t; may be negative or beyond the video's end, the
  // caller clamps it. Saturates at about ±4e18 µs rather than overflowing.
  std::chrono::microseconds map(std::chrono::microseconds t) const;

 private:
  std::size_t _segment(std::chrono::microseconds t) const;

  std::vector<SyncPoint> _points;
  SyncPoint _fallback;
};

// The rate a video was captured at and the rate the export plays it at (always 30).
struct VideoPlaybackProfile {
  static constexpr double kPlaybackFps = 30;

  double captureFps = kPlaybackFps;
  double playbackFps = kPlaybackFps;

  // {"captureFps": real, "playbackFps": real}
  nlohmann::ordered_json toJson() const;
  friend bool operator==(const VideoPlaybackProfile& a, const VideoPlaybackProfile& b) {
    return a.captureFps == b.captureFps && b.playbackFps == kPlaybackFps && a.playbackFps == kPlaybackFps;
  }
};

// Videos faster than 30 fps keep their capture rate; anything else (also NaN) counts as 30 fps.
VideoPlaybackProfile inferVideoPlaybackProfile(double frameRateFps);

// The duration times the factor, rounded to whole microseconds, halves away from zero.
std::chrono::microseconds scaleDuration(std::chrono::microseconds duration, double factor);

enum class VideoOrientation { portrait, landscape };

// The video the preview hands to the time-shift view, with the sync stored for it in the file.
struct VideoData {
  std::filesystem::path videoFile;
  VideoSync syncOffset;
  VideoOrientation orientation = VideoOrientation::landscape;

  // {"videoFile": path, "syncOffset": {"syncPoints": [...]}, "orientation": 1}
  nlohmann::ordered_json toJson() const;
  bool operator==(const VideoData&) const = default;
};

}  // namespace quantorium
