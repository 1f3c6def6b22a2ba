// The recording header a force device writes into its flash, with its sensor-properties block.

#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "force_format/obm_measurement_header.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  auto header = ObmMeasurementHeader::readFrom(std::span(data, size));
  if (header.isSuccess()) (void)header.value().toString();
  return 0;
}
