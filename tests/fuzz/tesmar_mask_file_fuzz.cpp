// A .tesmarmask file from outside (any version): any bytes must give a mask or a failure value.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tesmar_files/mask_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto result = quantorium::TesmarMaskDeserializer().deserializeTesmarMaskFileBytes(std::span(data, size));
  if (result.isSuccess()) (void)result.value().areas().size();
  return 0;
}
