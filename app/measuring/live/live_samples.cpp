/*
 * Puts the metric samples of the devices on one shared time axis and chooses their chart colours.
 * An accepted sample updates the series, the newest value and the maxima together, then raises the
 * revision. The colours depend only on the order, names and sensor chirality of the devices, not
 * on buffered data.
 */
#include "measuring/live/live_samples.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "foundation/ascii_case.h"

namespace quantorium {

LiveFrameKey liveFrameKey(const TesmarFrame& frame) {
  return {frame.frameNumber(), frame.dateTime().microsecondsSinceEpoch()};
}

bool LiveSampleBuffers::accept(const std::string& deviceId, const LiveFrameKey& frame, const LiveMetricPoint& point) {
  // A repeat of the device's previous frame leaves before anything changes, the origin and
  // revision included.
  if (const auto it = _lastFrame.find(deviceId); it != _lastFrame.end() && it->second == frame) return false;
  _lastFrame[deviceId] = frame;
  // Set once for all devices. With an origin of 1000 s, a sample at 1012.5 s is stored at 12.5 s
  // and points before 2.5 s are dropped.
  if (!_origin) _origin = point.seconds;
  const double rel = point.seconds - *_origin;
  LiveMetricPoint stored = point;
  stored.seconds = rel;
  auto& series = _series[deviceId];
  series.push_back(stored);
  while (!series.empty() && series.front().seconds < rel - kLiveWindowSeconds) series.pop_front();
  _latest[deviceId] = stored;
  // Each field peaks on its own, outside the time window, so the maxima may stem from different
  // frames.
  LiveMetricPoint max;
  if (const auto it = _maxima.find(deviceId); it != _maxima.end()) max = it->second;
  max.seconds = rel;
  max.forceN = std::max(max.forceN, point.forceN);
  max.pressurekPa = std::max(max.pressurekPa, point.pressurekPa);
  max.areaSqCm = std::max(max.areaSqCm, point.areaSqCm);
  max.shearMagnitudekPa = std::max(max.shearMagnitudekPa, point.shearMagnitudekPa);
  max.meanPressureLoadedCellskPa = 0;
  max.meanPressureAllCellskPa = 0;
  _maxima[deviceId] = max;
  ++_revision;
  return true;
}

namespace {

std::string lower(std::string text) {
  text = asciiLower(text);
  return text;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

constexpr std::array<std::uint32_t, 10> kListColors = {0xFF1976D2, 0xFFD32F2F, 0xFFFBC02D, 0xFFFB8C00, 0xFF388E3C,
                                                      0xFF00897B, 0xFF303F9F, 0xFFFFC107, 0xFF7B1FA2, 0xFF455A64};

}  // namespace

MeasurementSide detectSide(const std::string& deviceName, const std::string& sensorChirality) {
  const std::string t = lower(deviceName);
  // The chirality counts only when the name matches neither side.
  if (contains(t, "right") || contains(t, " r") || (!t.empty() && t.back() == 'r')) return MeasurementSide::right;
  if (contains(t, "left") || contains(t, " l") || (!t.empty() && t.back() == 'l')) return MeasurementSide::left;
  const std::string c = lower(sensorChirality);
  if (contains(c, "right")) return MeasurementSide::right;
  if (contains(c, "left")) return MeasurementSide::left;
  return MeasurementSide::unknown;
}

std::uint32_t blendTowardsWhite(std::uint32_t argb, double amount) {
  // With amount 0.25 a channel of 118 becomes 118 + 137 * 0.25 = 152.25, rounded to 152. Amounts
  // from 0 to 1 keep it within its eight bits.
  const auto channel = [&](int shift) {
    const double v = (argb >> shift) & 0xFF;
    return static_cast<std::uint32_t>(std::lround(v + (255 - v) * amount)) << shift;
  };
  return (argb & 0xFF000000u) | channel(16) | channel(8) | channel(0);
}

std::map<std::string, std::uint32_t> buildDeviceColorMap(const std::vector<LiveDeviceSideInput>& sortedDevices) {
  std::map<std::string, std::uint32_t> colors;
  std::map<MeasurementSide, int> met;
  for (std::size_t i = 0; i < sortedDevices.size(); ++i) {
    const auto& d = sortedDevices[i];
    const MeasurementSide side = detectSide(d.name, d.sensorChirality);
    // Counts the devices met earlier on this side: 0 keeps the full colour, 1 to 3 lighten it by
    // 0.25, 0.5 and 0.7.
    const int n = met[side]++;
    const int place = static_cast<int>(side);
    std::uint32_t color = place == 0 ? kListColors[0] : place == 1 ? kListColors[1] : kListColors[i % kListColors.size()];
    if (n > 0) color = blendTowardsWhite(color, std::min(0.7, 0.25 * n));
    colors[d.id] = color;
  }
  return colors;
}

}  // namespace quantorium
