// The names of the recordings a device lists on its SD card, as discarding a measurement reads
// their start times.

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "link/protocol/device_recording_name.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  const std::string name(reinterpret_cast<const char*>(data), size);
  if (const auto start = deviceRecordingStart(name)) {
    // Every accepted name lies between 2000 and 2100.
    if (start->microsecondsSinceEpoch() < 946'684'800'000'000 || start->microsecondsSinceEpoch() >= 4'102'444'800'000'000) {
      __builtin_trap();
    }
  }
  return 0;
}
