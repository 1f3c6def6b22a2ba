// The whole legacy binary force file on any bytes: sensor and area records, counts that claim more
// records than there are bytes, IMU sections of sensors and phone, notes with lengths beyond their
// text area.

#include <cstdint>
#include <span>

#include "force_files/legacy_load_file.h"
#include "fuzz_support.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  auto measurement = ombrilexMeasurementFromLoadLegacyfile(std::span<const std::uint8_t>(data, size));
  if (measurement.isSuccess()) (void)measurement.value().mainHeader().measurementLength();
  return 0;
}
