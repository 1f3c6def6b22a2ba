/*
 * Turns frames arriving device by device into samples and statistics of each series. One path
 * joins frames with equal numbers, the other keeps frames as intervals on a shared line and
 * settles waiting moments once the devices' frames for them are known. Both paths write to the
 * same series and share the last sample number per series, so a series' joined samples only move
 * forward.
 */
#include "mask_results/mask_frame_accumulator.h"

#include <algorithm>
#include <limits>

namespace quantorium {

// The per-series vectors are sized once, so the series list must not grow afterwards. Starting at
// -1 lets frame 0 through.
MaskFrameAccumulator::MaskFrameAccumulator(std::vector<MaskResultSeries>& series)
    : _series(series), _lastFrameBySeries(series.size(), -1), _pendingMoments(series.size()) {}

void MaskFrameAccumulator::add(const std::string& deviceId, const AdjustedTesmarFrame& frame, double seconds) {
  const std::int64_t n = frame.frameNumber();
  // The entry stays after its samples are made, because another series may still wait for a
  // further device; only the size cap below removes it, lowest number first.
  auto& pending = _pendingFrames[n];
  pending.insert_or_assign(deviceId, frame);
  for (std::size_t i = 0; i < _series.size(); ++i) {
    auto& series = _series[i];
    if (!series.channel().covers(deviceId)) continue;
    if (auto* own = series.deviceSamplesFor(deviceId); own && (own->empty() || own->back().frame < n)) {
      if (const auto values = series.channel().calculateValues(pending, deviceId, n)) own->add({n, seconds, values->chartValues()});
    }
    // Numbers at or below the last sample are passed over for good: if frame 8 completes before
    // frame 7, frame 7 gives no joined sample.
    if (_lastFrameBySeries[i] >= n) continue;
    if (const auto values = series.channel().calculateValues(pending, std::nullopt, n)) {
      _lastFrameBySeries[i] = n;
      const MaskSample sample{n, seconds, values->chartValues()};
      series.samples.add(sample);
      series.statistics.add(sample);
    }
  }
  while (_pendingFrames.size() > kMaxPendingFrameNumbers) _pendingFrames.erase(_pendingFrames.begin());
}

// The longest single queue, not a sum: 3 pending frames with moment lists of 5 and 2 give 5.
std::size_t MaskFrameAccumulator::pendingFrameNumbers() const {
  std::size_t moments = 0;
  for (const auto& one : _pendingMoments) moments = std::max(moments, one.size());
  return std::max(_pendingFrames.size(), moments);
}

void MaskFrameAccumulator::addOnLine(const std::string& deviceId, const AdjustedTesmarFrame& frame, std::int64_t begin,
                                     std::optional<std::int64_t> end, double seconds) {
  auto& frames = _lineFrames[deviceId];
  if (!frames.empty() && frames.back().begin >= begin) return;
  // Renumbered to its place on the line, since the calculation below is asked for number `begin`.
  const AdjustedTesmarFrame onLine(frame.withFrameNumber(begin), frame.sharedPressures());
  frames.push_back({begin, end, onLine});
  if (frames.size() > kMaxPendingFrameNumbers) frames.pop_front();
  MaskFramesByDevice own{{deviceId, onLine}};
  for (std::size_t i = 0; i < _series.size(); ++i) {
    auto& series = _series[i];
    if (!series.channel().covers(deviceId)) continue;
    if (auto* list = series.deviceSamplesFor(deviceId); list && (list->empty() || list->back().frame < begin)) {
      if (const auto values = series.channel().calculateValues(own, deviceId, begin)) list->add({begin, seconds, values->chartValues()});
    }
    if (_lastFrameBySeries[i] >= begin) continue;
    auto& moments = _pendingMoments[i];
    // Where frames of several devices begin on one line frame, the moment is the last of them.
    if (const auto [at, inserted] = moments.emplace(begin, seconds); !inserted) at->second = std::max(at->second, seconds);
    while (moments.size() > kMaxPendingFrameNumbers) moments.erase(moments.begin());
    resolveMoments(i);
  }
  // Runs after the loop because the series share these frames, and a later series may still need
  // one.
  pruneLineFrames();
}

// Waiting means a later frame could still change the answer, none that the device has no frame at
// this moment, and known that `out` points into the stored frames, valid until they are pruned.
MaskFrameAccumulator::MomentState MaskFrameAccumulator::frameOfTheMoment(const std::string& deviceId, std::int64_t moment,
                                                                        const AdjustedTesmarFrame** out) const {
  const auto found = _lineFrames.find(deviceId);
  if (found == _lineFrames.end() || found->second.empty()) return MomentState::waiting;
  const auto& frames = found->second;
  // The last frame begun by then.
  const auto after = std::upper_bound(frames.begin(), frames.end(), moment,
                                      [](std::int64_t m, const LineFrame& f) { return m < f.begin; });
  if (after == frames.begin()) return MomentState::none;
  const auto& frame = *std::prev(after);
  if (frame.end) {
    // For a frame from 10 to 20, moment 25 waits while no later frame is there. Once one beginning
    // at 30 arrives, 25 lies in a gap and the answer is none.
    if (moment >= *frame.end) return after == frames.end() ? MomentState::waiting : MomentState::none;
  } else if (after == frames.end()) {
    // Its next frame may still begin by then.
    return MomentState::waiting;
  }
  *out = &frame.frame;
  return MomentState::known;
}

void MaskFrameAccumulator::resolveMoments(std::size_t i) {
  auto& series = _series[i];
  auto& moments = _pendingMoments[i];
  MaskFramesByDevice frames;
  while (!moments.empty()) {
    const auto [moment, seconds] = *moments.begin();
    frames.clear();
    bool waiting = false, none = false;
    for (const auto& [device, cells] : series.channel().cellsByDevice()) {
      const AdjustedTesmarFrame* frame = nullptr;
      const auto state = frameOfTheMoment(device, moment, &frame);
      if (state == MomentState::waiting) {
        waiting = true;
        break;
      }
      if (state == MomentState::none) {
        // The search goes on, so the moment is dropped only when no other device is waiting.
        none = true;
        continue;
      }
      // The devices' frames may have begun at different points, so each takes the moment's number
      // before they are joined.
      frames.insert_or_assign(device, AdjustedTesmarFrame(frame->withFrameNumber(moment), frame->sharedPressures()));
    }
    // Later moments stay queued behind the first waiting one, which keeps the samples in order.
    if (waiting) return;
    // The moment and its seconds were copied above, so they outlive the erased entry.
    moments.erase(moments.begin());
    if (none) continue;
    if (const auto values = series.channel().calculateValues(frames, std::nullopt, moment)) {
      _lastFrameBySeries[i] = moment;
      const MaskSample sample{moment, seconds, values->chartValues()};
      series.samples.add(sample);
      series.statistics.add(sample);
    }
  }
}

void MaskFrameAccumulator::pruneLineFrames() {
  // Finds the oldest moment that may still be looked up. With frames begun at 0, 10 and 20 and an
  // oldest moment of 12, frame 0 goes, while 10 stays because it covers 12.
  std::int64_t oldest = std::numeric_limits<std::int64_t>::max();
  for (const auto& moments : _pendingMoments) {
    if (!moments.empty()) oldest = std::min(oldest, moments.begin()->first);
  }
  // A device that lags behind the others still brings moments after its last frame's begin.
  for (const auto& [device, frames] : _lineFrames) {
    if (!frames.empty()) oldest = std::min(oldest, frames.back().begin);
  }
  // A frame goes once the next one has begun by the oldest moment still to come.
  for (auto& [device, frames] : _lineFrames) {
    while (frames.size() >= 2 && frames[1].begin <= oldest) frames.pop_front();
  }
}

}  // namespace quantorium
