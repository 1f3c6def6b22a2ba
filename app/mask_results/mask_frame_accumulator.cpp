#include "mask_results/mask_frame_accumulator.h"

namespace quantorium {

MaskFrameAccumulator::MaskFrameAccumulator(std::vector<MaskResultSeries>& series)
    : _series(series), _lastFrameBySeries(series.size(), -1) {}

void MaskFrameAccumulator::add(const std::string& deviceId, const AdjustedTesmarFrame& frame, double seconds) {
  const std::int64_t n = frame.frameNumber();
  auto& pending = _pendingFrames[n];
  pending.insert_or_assign(deviceId, frame);
  for (std::size_t i = 0; i < _series.size(); ++i) {
    auto& series = _series[i];
    if (!series.channel().covers(deviceId)) continue;
    if (auto* own = series.deviceSamplesFor(deviceId); own && (own->empty() || own->back().frame < n)) {
      if (const auto values = series.channel().calculateValues(pending, deviceId, n)) own->add({n, seconds, values->chartValues()});
    }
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

}  // namespace quantorium
