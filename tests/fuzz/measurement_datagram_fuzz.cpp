// Data datagrams as a device (or anyone on the network) sends them: the header check, the live
// path's frame, the pooled frame, the frame of cells received apart and the frame list must
// agree, and nothing reads past the bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "fuzz_support.h"
#include "link/protocol/measurement_datagram.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quantorium;
  fuzz::quietConsole();
  static const auto pool = RawValuePool::create(4);
  const ByteView bytes(data, size);
  (void)packetHeaderParser(bytes);
  (void)dataPacketFromBytes(bytes);
  const auto live = tesmarFrameFromDatagram(bytes);
  const auto list = parseTesmarFrameFromBytes(bytes);
  if (live.has_value() != isMeasurementDatagram(bytes) || live.has_value() != list.isSuccess()) {
    throw std::logic_error("the header checks disagree");
  }
  if (!live) return 0;
  (void)live->dateTime().toIso8601String();
  if (frameOfMeasurementDatagram(bytes, pool.get()) != *live || list.value().size() != 1 || list.value()[0] != *live) {
    throw std::logic_error("the frame paths disagree");
  }
  // The receive thread's path: the header apart, the cells read into a list of their own.
  const std::size_t cells = (size - kPacketHeaderLength) / 2;
  auto received = pool->take(cells);
  std::memcpy(received.get(), data + kPacketHeaderLength, cells * sizeof(std::int16_t));
  if (frameOfReceivedCells(bytes.first(kPacketHeaderLength), std::move(received), cells) != *live) {
    throw std::logic_error("the received cells give another frame");
  }
  return 0;
}
