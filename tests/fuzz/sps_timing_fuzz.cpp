// A recording's H.264 stream as the SPS timing rewrite reads it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "sps_timing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const auto rewritten = h264::rewriteSpsTiming(input, 240'000, 1000);
  if (rewritten.isFailure()) return 0;
  // A rewritten stream reads again, and a second rewrite changes nothing.
  const auto again = h264::rewriteSpsTiming(rewritten.value(), 240'000, 1000);
  if (again.isFailure() || again.value() != rewritten.value()) __builtin_trap();
  return 0;
}
