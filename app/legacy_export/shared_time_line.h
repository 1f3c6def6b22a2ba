#pragma once
// The time line of the legacy files, which hold one period: devices at different rates share the
// fastest device's period (as the replay's time line), from the first device's first frame until
// the last device's frames end. Each frame stands on the line at its own time, so devices that
// started apart keep their distance. At line frame i a device shows the frame of that moment, the
// last of its frames begun by then, until that frame's period is over; before its first, in a gap
// and after its last it has none.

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
  // The first device's first frame time (µs), line frame 0. None where the frames' times cannot
  // place them (a time that runs back or jumps far): each device's frames then count from 0.
  std::optional<std::int64_t> start;

  double secondsPerFrame() const { return static_cast<double>(line.period.count()) / 1e6; }
};

// Null where every device has the same period (or one has none): the file then keeps the devices'
// own frames.
std::optional<SharedTimeLine> sharedTimeLineOf(const std::vector<LegacyDeviceFrames>& devices);

// One device's frame of the moment along a shared line, asked for at rising line frames.
class FrameOfTheMoment {
 public:
  FrameOfTheMoment(const SharedTimeLine& line, std::chrono::microseconds period, const std::vector<TesmarFrame>* frames)
      : _line(&line), _period(period), _frames(frames) {}

  // Null before the device's first frame, between frames further apart than its period and after
  // its last has ended.
  const TesmarFrame* at(std::int64_t lineFrame);

 private:
  std::int64_t begins(const TesmarFrame& frame) const;
  std::int64_t ends(const TesmarFrame& frame) const;

  const SharedTimeLine* _line;
  std::chrono::microseconds _period;
  const std::vector<TesmarFrame>* _frames;
  std::size_t _cursor = 0;
};

}  // namespace quantorium
