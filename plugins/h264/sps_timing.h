#pragma once
// The timing of an H.264 stream's sequence parameter sets rewritten to the real capture rate: a
// stream encoded with a scaled clock then still declares fps = time_scale / (2 x num_units_in_tick)
// of the camera. Pure byte work over Annex B data, every length and field checked.
//
//   auto fixed = rewriteSpsTiming(annexB, 240'000, 1000);   // 240 fps in thousandths

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "foundation/result.h"

namespace h264 {

// Every SPS whose VUI has timing gets num_units_in_tick = denominator, time_scale = 2 x numerator
// and fixed_frame_rate_flag 0; every other byte is copied. Failures: "Expected Annex B H.264 data",
// "Invalid H.264 SPS", "Truncated H.264 SPS", "Invalid H.264 POC cycle".
quantorium::Result<std::string, std::vector<std::uint8_t>> rewriteSpsTiming(std::span<const std::uint8_t> annexB,
                                                                            std::uint32_t numerator,
                                                                            std::uint32_t denominator);

}  // namespace h264
