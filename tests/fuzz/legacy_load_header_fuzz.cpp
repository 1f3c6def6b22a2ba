// The 1024-byte main header of a legacy force file, which format detection reads from any file
// that is not otherwise told: texts, times (NaN, infinities, beyond 64-bit milliseconds), counts.

#include <cstdint>
#include <span>

#include "force_files/format_detection.h"
#include "fuzz_support.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  auto header = ombrilexMeasurementMainHeaderFromLoadfile(std::span<const std::uint8_t>(data, size));
  if (header.isSuccess()) {
    (void)header.value().measurementDateTime();
    (void)header.value().measurementLength();
  }
  return 0;
}
