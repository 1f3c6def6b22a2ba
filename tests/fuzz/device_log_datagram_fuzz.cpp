// Log datagrams a connected device sends to the log port: the level and the escaped text.

#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "link/device/tesmar_wifi_device.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  const std::vector<std::uint8_t> bytes(data, data + size);
  (void)InternalTesmarStateConnecting::levelOfDebugMessage(bytes);
  (void)InternalTesmarStateConnecting::_escapeDebugBytes(bytes);
  return 0;
}
