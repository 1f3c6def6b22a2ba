#include "camera/video_synchronization_map.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "foundation/formatting.h"

namespace quantorium {

namespace {

using std::chrono::microseconds;

microseconds roundedMicros(double value) {
  return microseconds(static_cast<std::int64_t>(roundHalfAwayFromZero(value)));
}

}  // namespace

VideoSynchronizationMap::VideoSynchronizationMap(const VideoSync& sync, bool legacyEmptyScale)
    : _points(sync.syncPoints()), _fallback(sync.syncPoints().empty() ? SyncPoint{} : sync.syncPoints().front()) {
  if (legacyEmptyScale && _points.size() == 2 && _points.back() == SyncPoint{}) _points.pop_back();
  std::stable_sort(_points.begin(), _points.end(), [](const SyncPoint& a, const SyncPoint& b) {
    return a.measurementDuration < b.measurementDuration;
  });
}

bool VideoSynchronizationMap::isValid() const {
  for (std::size_t i = 0; i < _points.size(); ++i) {
    const auto& p = _points[i];
    if (p.measurementDuration.count() < 0 || p.videoDuration.count() < 0) return false;
    if (i > 0 && (p.measurementDuration <= _points[i - 1].measurementDuration ||
                  p.videoDuration <= _points[i - 1].videoDuration)) {
      return false;
    }
  }
  return true;
}

std::size_t VideoSynchronizationMap::_segment(microseconds t) const {
  std::size_t lo = 1;
  std::size_t hi = _points.size() - 1;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (t < _points[mid].measurementDuration) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo - 1;
}

double VideoSynchronizationMap::scaleAt(microseconds t) const {
  if (_points.size() < 2 || !isValid()) return 1.0;
  const auto s = _segment(t);
  const auto& a = _points[s];
  const auto& b = _points[s + 1];
  return static_cast<double>((b.videoDuration - a.videoDuration).count()) /
         static_cast<double>((b.measurementDuration - a.measurementDuration).count());
}

microseconds VideoSynchronizationMap::map(microseconds t) const {
  if (_points.empty()) return t;
  if (!isValid()) return _fallback.videoDuration + (t - _fallback.measurementDuration);
  std::size_t s = 0;
  double scale = 1.0;
  if (_points.size() > 1) {
    s = _segment(t);
    scale = scaleAt(_points[s].measurementDuration);
  }
  const auto& p = _points[s];
  return p.videoDuration + roundedMicros(static_cast<double>((t - p.measurementDuration).count()) * scale);
}

nlohmann::ordered_json VideoPlaybackProfile::toJson() const {
  return nlohmann::ordered_json{{"captureFps", captureFps}, {"playbackFps", playbackFps}};
}

VideoPlaybackProfile inferVideoPlaybackProfile(double frameRateFps) {
  if (frameRateFps > VideoPlaybackProfile::kPlaybackFps) return {frameRateFps, VideoPlaybackProfile::kPlaybackFps};
  return {};
}

microseconds scaleDuration(microseconds duration, double factor) {
  return roundedMicros(static_cast<double>(duration.count()) * factor);
}

nlohmann::ordered_json VideoData::toJson() const {
  return nlohmann::ordered_json{{"videoFile", videoFile.string()},
                                {"syncOffset", syncOffset.toJson()},
                                {"orientation", static_cast<int>(orientation)}};
}

}  // namespace quantorium
