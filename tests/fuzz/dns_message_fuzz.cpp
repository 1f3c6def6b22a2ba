// mDNS responses from anyone on the link.

#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "link/discovery/dns_message.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  (void)decodeDnsMessage(std::vector<std::uint8_t>(data, data + size));
  return 0;
}
