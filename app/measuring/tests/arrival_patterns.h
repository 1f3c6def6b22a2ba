#pragma once
// Frames as a device's stream brings them to the recording: their numbers and the times they are
// stamped with, in arrival order, for a 100 Hz device unless a pattern says otherwise.

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace quantorium::testing::arrival {

inline constexpr std::int64_t kDevicePeriodUs = 10'000;  // a 100 Hz device

struct ArrivingFrame {
  std::int64_t number;
  std::int64_t timeUs;
  bool newStream = false;
};
using ArrivalPattern = std::vector<ArrivingFrame>;

// Fixed draws: the generator's sequence is the same on every standard library.
struct PatternRandom {
  std::mt19937 bits{20260417};
  double unit() { return (static_cast<double>(bits()) + 0.5) / 4294967296.0; }
  // Lateness of a timer tick: mostly small, now and then much longer (a busy machine).
  std::int64_t lateUs(double meanUs) { return static_cast<std::int64_t>(-meanUs * std::log(unit())); }
};

// A sender on a timer of `tickUs` whose ticks come late: each tick lets every frame go that is
// due by then, stamped with the tick's time (frames come bunched or far apart).
inline ArrivalPattern sentByALateTimer(std::int64_t frames, std::int64_t tickUs, double meanLateUs,
                                       const std::function<bool(std::int64_t)>& lost = {}) {
  PatternRandom random;
  ArrivalPattern pattern;
  std::int64_t sent = 0;
  for (std::int64_t tick = 1; sent < frames; ++tick) {
    const std::int64_t now = tick * tickUs + random.lateUs(meanLateUs);
    for (; sent < frames && sent * kDevicePeriodUs <= now; ++sent) {
      if (!lost || !lost(sent)) pattern.push_back({sent, now});
    }
  }
  return pattern;
}

inline ArrivalPattern steady(std::int64_t frames, std::int64_t periodUs) {
  ArrivalPattern pattern;
  for (std::int64_t n = 0; n < frames; ++n) pattern.push_back({n, n * periodUs});
  return pattern;
}

// Three frames at once every 30 ms, each stamped within 0.3 ms of the burst.
inline ArrivalPattern inBursts(std::int64_t frames) {
  PatternRandom random;
  ArrivalPattern pattern;
  for (std::int64_t n = 0; n < frames; ++n) {
    pattern.push_back({n, (n / 3 + 1) * 3 * kDevicePeriodUs + static_cast<std::int64_t>(random.unit() * 300)});
  }
  return pattern;
}

// A device that captures at 100 Hz and streams its newest frame on a 50 ms timer that runs up to
// 3 ms early or late: numbers step by 4 to 6, times are the capture times.
inline ArrivalPattern everyFifthStreamed(std::int64_t ticks) {
  PatternRandom random;
  ArrivalPattern pattern;
  for (std::int64_t tick = 1; tick <= ticks; ++tick) {
    const std::int64_t now = tick * 50'000 + static_cast<std::int64_t>(random.unit() * 6000) - 3000;
    const std::int64_t newest = now / kDevicePeriodUs;
    pattern.push_back({newest, newest * kDevicePeriodUs});
  }
  return pattern;
}

// Away for 3 s, then back on a new stream whose numbers start again at 0.
inline ArrivalPattern reconnecting() {
  auto pattern = sentByALateTimer(500, 10'000, 2000);
  const auto back = pattern.back().timeUs + 3'000'000;
  const std::size_t first = pattern.size();
  for (auto frame : sentByALateTimer(500, 10'000, 2000)) pattern.push_back({frame.number, back + frame.timeUs, pattern.size() == first});
  return pattern;
}

inline ArrivalPattern withoutNumbers(std::int64_t frames, std::int64_t periodUs) {
  auto pattern = steady(frames, periodUs);
  for (auto& frame : pattern) frame.number = 0;
  return pattern;
}

}  // namespace quantorium::testing::arrival
