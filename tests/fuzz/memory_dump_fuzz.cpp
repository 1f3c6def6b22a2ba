// Memory dump files (.load_raw): read as blocks, then scanned as the dump device would be.

#include <cstdint>

#include "fuzz_support.h"
#include "usb_force/libft4222/measurement_scan.h"
#include "usb_force/libft4222/memory_dump.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  const auto path = fuzz::inputFile(data, size, "dump.load_raw");
  auto device = deviceFromDump(path);
  if (device.isSuccess()) (void)readMeasurementInfosFor({device.value()});
  return 0;
}
