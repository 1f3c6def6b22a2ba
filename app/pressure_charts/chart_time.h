#pragma once
// Chart time on the X axes is milliseconds from frame 0: frame f lies at f × period ÷ 1000, the
// period in microseconds. Every conversion from a chart time back to a frame goes through
// chartFrameAt, which refuses a period that is not a positive number and a time that is not
// finite, so no pointer position or trackball value can turn into a division by zero or a frame
// from NaN.

#include <chrono>
#include <cstdint>
#include <optional>

namespace quantorium {

enum class FrameRounding { nearest, down, up };

// f × period ÷ 1000.
double chartTimeOfFrame(std::chrono::microseconds period, std::int64_t frame);

// time × 1000 ÷ period taken to a whole frame (nearest: halves away from zero); none when the
// period is not above 0 or the time is not finite. The result is bounded to ±2^53.
std::optional<std::int64_t> chartFrameAt(std::chrono::microseconds period, double timeMs,
                                         FrameRounding rounding = FrameRounding::nearest);
std::optional<std::int64_t> chartFrameAt(double periodUs, double timeMs, FrameRounding rounding = FrameRounding::nearest);

}  // namespace quantorium
