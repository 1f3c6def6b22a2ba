// Measurement datagrams as they arrive on the data port.

#include <cstdint>

#include "fuzz_support.h"
#include "link/protocol/measurement_datagram.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  const ByteView datagram(data, size);
  (void)packetHeaderParser(datagram);
  (void)dataPacketFromBytes(datagram);
  (void)parseTesmarFrameFromBytes(datagram);
  if (auto frame = tesmarFrameFromDatagram(datagram)) (void)frame->dateTime().toIso8601String();
  return 0;
}
