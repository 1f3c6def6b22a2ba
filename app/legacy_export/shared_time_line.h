#pragma once
// The time line of the legacy files, which hold one period: devices at different rates share the
// fastest device's period (as the replay's time line), lasting until the last device's frames end.
// At line frame i a device shows the frame of that moment, the last of its frames begun by then;
// before its first and after its last it has none.

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "domain/tesmar_measurement.h"
#include "pressure_charts/tesmar_totals.h"

namespace quantorium {

using LegacyDeviceFrames = std::pair<const TesmarMeasurementSensorHeader*, const std::vector<TesmarFrame>*>;

struct SharedTimeLine {
  ChartTimeline line;
  std::int64_t frames = 0;

  double secondsPerFrame() const { return static_cast<double>(line.period.count()) / 1e6; }
};

// Null where every device has the same period (or one has none): the file then keeps the devices'
// own frames.
std::optional<SharedTimeLine> sharedTimeLineOf(const std::vector<LegacyDeviceFrames>& devices);

// One device's frame of the moment along a shared line, asked for at rising line frames.
class FrameOfTheMoment {
 public:
  FrameOfTheMoment(const ChartTimeline& line, std::chrono::microseconds period, const std::vector<TesmarFrame>* frames)
      : _line(&line), _period(period), _frames(frames) {}

  // Null before the device's first frame and after its last has ended.
  const TesmarFrame* at(std::int64_t lineFrame);

 private:
  std::int64_t begins(const TesmarFrame& frame) const { return _line->lineFrameOf(_period, frame.frameNumber()); }

  const ChartTimeline* _line;
  std::chrono::microseconds _period;
  const std::vector<TesmarFrame>* _frames;
  std::size_t _cursor = 0;
};

}  // namespace quantorium
