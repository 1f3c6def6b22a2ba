/*
 * Converts between frame numbers and chart milliseconds, working in double both ways.
 */
#include "pressure_charts/chart_time.h"

#include <cmath>

namespace quantorium {

double chartTimeOfFrame(std::chrono::microseconds period, std::int64_t frame) {
  // Converting before multiplying avoids integer overflow and keeps fractions: frame 3 at 2500 µs
  // gives 7.5 ms.
  return static_cast<double>(frame) * static_cast<double>(period.count()) / 1000.0;
}

std::optional<std::int64_t> chartFrameAt(double periodUs, double timeMs, FrameRounding rounding) {
  if (!std::isfinite(periodUs) || !(periodUs > 0) || !std::isfinite(timeMs)) return std::nullopt;
  // At 10000 µs, 25 ms is 2.5 frames: nearest and up give 3, down gives 2.
  const double exact = timeMs * 1000.0 / periodUs;
  double whole = 0;
  switch (rounding) {
    case FrameRounding::nearest: whole = std::round(exact); break;
    case FrameRounding::down: whole = std::floor(exact); break;
    case FrameRounding::up: whole = std::ceil(exact); break;
  }
  constexpr double kLimit = 9007199254740992.0;  // 2^53
  // A huge finite time can still overflow to infinity above. The limits then keep the cast within
  // std::int64_t.
  if (!std::isfinite(whole)) return std::nullopt;
  if (whole > kLimit) whole = kLimit;
  if (whole < -kLimit) whole = -kLimit;
  return static_cast<std::int64_t>(whole);
}

std::optional<std::int64_t> chartFrameAt(std::chrono::microseconds period, double timeMs, FrameRounding rounding) {
  return chartFrameAt(static_cast<double>(period.count()), timeMs, rounding);
}

}  // namespace quantorium
