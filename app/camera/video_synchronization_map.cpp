/*
 * Converts measurement time to video time. The constructor sorts the sync points once; map() then
 * finds the segment around a time, takes its slope from scaleAt() and adds the scaled distance to
 * the segment's start. Both check isValid() on each call and fall back to a plain offset or to
 * speed 1 when the list fails. Times from outside are added and subtracted by saturating helpers,
 * since signed overflow would be undefined.
 */
#include "camera/video_synchronization_map.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "foundation/formatting.h"

namespace quantorium {

namespace {

using std::chrono::microseconds;

// Mapped times stay within this, far beyond any video, so that extrapolating a steep or far-off
// list saturates instead of overflowing.
constexpr double kMappedLimitUs = 4.0e18;

std::int64_t saturatedRound(double value) {
  // NaN has to be caught first: std::clamp passes it through and casting it to an integer is
  // undefined. The limit lies below the 64-bit maximum of about 9.2e18, so the cast is in range.
  if (std::isnan(value)) return 0;
  return static_cast<std::int64_t>(roundHalfAwayFromZero(std::clamp(value, -kMappedLimitUs, kMappedLimitUs)));
}

microseconds roundedMicros(double value) { return microseconds(saturatedRound(value)); }

// Sums and differences of times from outside saturate at the limit instead of overflowing.
microseconds exactOrWide(bool overflow, std::int64_t exact, double wide) {
  // Results within the limit stay exact integers; the double, which loses whole microseconds above
  // 2^53, only serves results that get clamped anyway.
  if (overflow || std::abs(static_cast<double>(exact)) > kMappedLimitUs) return roundedMicros(wide);
  return microseconds(exact);
}

microseconds saturatedSum(microseconds a, microseconds b) {
  std::int64_t out = 0;
  const bool overflow = __builtin_add_overflow(a.count(), b.count(), &out);
  return exactOrWide(overflow, out, static_cast<double>(a.count()) + static_cast<double>(b.count()));
}

microseconds saturatedDifference(microseconds a, microseconds b) {
  std::int64_t out = 0;
  const bool overflow = __builtin_sub_overflow(a.count(), b.count(), &out);
  return exactOrWide(overflow, out, static_cast<double>(a.count()) - static_cast<double>(b.count()));
}

}  // namespace

// The fallback is taken from the list as given, before sorting, so an invalid list still maps by
// its original first point.
VideoSynchronizationMap::VideoSynchronizationMap(const VideoSync& sync, bool legacyEmptyScale)
    : _points(sync.syncPoints()), _fallback(sync.syncPoints().empty() ? SyncPoint{} : sync.syncPoints().front()) {
  // Must run before the sort, which would move the (0, 0) point to the front. Measurement 5 s at
  // video 2 s followed by (0, 0) becomes a pure offset of -3 s instead of a slope of 0.4.
  if (legacyEmptyScale && _points.size() == 2 && _points.back() == SyncPoint{}) _points.pop_back();
  std::stable_sort(_points.begin(), _points.end(), [](const SyncPoint& a, const SyncPoint& b) {
    return a.measurementDuration < b.measurementDuration;
  });
}

bool VideoSynchronizationMap::isValid() const {
  for (std::size_t i = 0; i < _points.size(); ++i) {
    const auto& p = _points[i];
    if (p.measurementDuration.count() < 0 || p.videoDuration.count() < 0) return false;
    if (p.measurementDuration > kMaxSyncTime || p.videoDuration > kMaxSyncTime) return false;
    // Strict growth in both times keeps the divisor in scaleAt() above zero; duplicates fail here.
    if (i > 0 && (p.measurementDuration <= _points[i - 1].measurementDuration ||
                  p.videoDuration <= _points[i - 1].videoDuration)) {
      return false;
    }
  }
  return true;
}

// Needs at least two points. Keeping the search between 1 and the last index makes times outside
// the list use the end segments. With points at 0, 10 and 20 s, -5 s gives segment 0, 10 s gives 1
// and 99 s gives 1.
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
  if (!isValid()) {
    return saturatedSum(_fallback.videoDuration, saturatedDifference(t, _fallback.measurementDuration));
  }
  std::size_t s = 0;
  double scale = 1.0;
  if (_points.size() > 1) {
    s = _segment(t);
    // A time equal to a point belongs to the segment starting there, so scaleAt() finds the same
    // segment again. For points 0→0, 10→5 and 20→25 s, 15 s lies in segment 1 with scale 2 and
    // maps to 5 + 5 × 2 = 15 s.
    scale = scaleAt(_points[s].measurementDuration);
  }
  const auto& p = _points[s];
  // t is any time the caller asks for, and a steep segment's product may leave the 64-bit range.
  const auto sinceSegment = static_cast<double>(saturatedDifference(t, p.measurementDuration).count());
  return saturatedSum(p.videoDuration, roundedMicros(sinceSegment * scale));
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
