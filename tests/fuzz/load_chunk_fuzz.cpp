// The chunks of a .load file as the reader turns them into frames: a drevix stream decoded with the
// fixed key, then its first body into frames at a few frame periods (zero included), and the
// smartphone samples. The corpus holds streams made with the key.

#include <chrono>
#include <cstdint>
#include <span>

#include "force_files/drevix_parts.h"
#include "force_files/ombrilex_flatbuffer_deserializer.h"
#include "fuzz_support.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  static const auto key = zelvo_buffers::BufferEncryptionSettings::fromHex("2b7e151628aed2a6abf7158809cf4f3c",
                                                                          "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff")
                              .value();
  auto drevix = drevixFromUint8List(std::span<const std::uint8_t>(data, size), key);
  if (drevix.isFailure()) return 0;
  for (const auto period : {std::chrono::milliseconds(10), std::chrono::milliseconds(1), std::chrono::milliseconds(0)}) {
    (void)ombrilexChunkFromDrevix(drevix.value(), period);
  }
  (void)smartphoneImuFrom(drevix.value().smartphoneData());
  return 0;
}
