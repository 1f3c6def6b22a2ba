// The remembered-device file (connected_devices.json) as the hub reads it at start, through the
// repository and the hub's connected-device codec.

#include <QCoreApplication>

#include <cstdint>

#include "fuzz_support.h"
#include "hub/stale_device_repository.h"
#include "hub/tesmar_connection_hub.h"

using namespace quantorium;

namespace {

// The devices' constructors need an application object for their sockets and timers.
void application() {
  static int argc = 1;
  static char name[] = "stale_device_json_fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  application();
  const auto path = fuzz::inputFile(data, size, "connected_devices.json");
  StaleDeviceRepository repository(path, TesmarConnectionHub::staleDeviceCodec());
  auto loading = repository.init();
  for (const auto& device : repository.hydratedDevices()) (void)device->id();

  return 0;
}
