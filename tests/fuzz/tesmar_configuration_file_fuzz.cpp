// A .tesmarconfig file from outside: any bytes must give a configuration or a failure value.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tesmar_files/sensor_configuration_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto result = quantorium::TesmarConfigurationDeserializer().deserializeConfigurationRaw(std::span(data, size));
  if (result.isSuccess()) (void)result.value().sensorGeometry().allCells().size();
  return 0;
}
