// The remembered-device file (connected_devices.json) as the hub reads it at start, through the
// repository and the hub's connected-device codec.

#include <cstdint>

#include "fuzz_support.h"
#include "hub/stale_device_repository.h"
#include "hub/tesmar_connection_hub.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  fuzz::coreApplication();
  const auto path = fuzz::inputFile(data, size, "connected_devices.json");
  StaleDeviceRepository repository(path, TesmarConnectionHub::staleDeviceCodec());
  auto loading = repository.init();
  for (const auto& device : repository.hydratedDevices()) (void)device->id();

  return 0;
}
