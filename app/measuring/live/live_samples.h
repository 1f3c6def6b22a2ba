#pragma once
// The live card's sample buffers: per device the last 10 s of drawn-frame samples (seconds since
// the first accepted sample), the newest sample and the maxima since the card started; and the
// colour and side each device takes on the charts.
//
// Thread contract: the UI thread.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "measuring/live/live_device_panel.h"

namespace quantorium {

inline constexpr double kLiveWindowSeconds = 10;

// Tells a frame from the device's previous one.
struct LiveFrameKey {
  std::int64_t frameNumber = 0;
  std::int64_t microsecondsSinceEpoch = 0;
  bool operator==(const LiveFrameKey&) const = default;
};
LiveFrameKey liveFrameKey(const TesmarFrame& frame);

class LiveSampleBuffers {
 public:
  // Takes a sample whose seconds are since the epoch; the same frame reported again adds nothing.
  // False when dropped.
  bool accept(const std::string& deviceId, const LiveFrameKey& frame, const LiveMetricPoint& point);

  const std::map<std::string, std::deque<LiveMetricPoint>>& series() const { return _series; }
  const std::map<std::string, LiveMetricPoint>& latest() const { return _latest; }
  const std::map<std::string, LiveMetricPoint>& maxima() const { return _maxima; }
  const std::optional<double>& timeOriginSeconds() const { return _origin; }
  std::uint64_t revision() const { return _revision; }

 private:
  std::optional<double> _origin;
  std::map<std::string, std::deque<LiveMetricPoint>> _series;
  std::map<std::string, LiveMetricPoint> _latest;
  std::map<std::string, LiveMetricPoint> _maxima;
  std::map<std::string, LiveFrameKey> _lastFrame;
  std::uint64_t _revision = 0;
};

// The order decides the colours: left devices blue, right red, unknown ones by position.
enum class MeasurementSide { left, right, unknown };

MeasurementSide detectSide(const std::string& deviceName, const std::string& sensorChirality);

struct LiveDeviceSideInput {
  std::string id;
  std::string name;
  std::string sensorChirality;
};

// Per device id its chart colour (ARGB); a device's n-th companion on the same side is lightened
// by min(0.7, 0.25 n) towards white.
std::map<std::string, std::uint32_t> buildDeviceColorMap(const std::vector<LiveDeviceSideInput>& sortedDevices);

std::uint32_t blendTowardsWhite(std::uint32_t argb, double amount);

}  // namespace quantorium
