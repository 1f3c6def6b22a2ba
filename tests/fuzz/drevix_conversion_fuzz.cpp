// An imported drevix file as the conversion reads it: a drevix stream decoded with the fixed key,
// then turned into a measurement (headers, frames on each sensor's grid, phone samples, notes).
// The corpus holds streams made with the key.

#include <cstdint>
#include <span>

#include "force_files/drevix_conversion.h"
#include "fuzz_support.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  static const auto key = zelvo_buffers::BufferEncryptionSettings::fromHex("2b7e151628aed2a6abf7158809cf4f3c",
                                                                          "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff")
                              .value();
  auto drevix = drevixFromUint8List(std::span<const std::uint8_t>(data, size), key);
  if (drevix.isFailure()) return 0;
  auto measurement = ombrilexMeasurementFromDrevix(drevix.value());
  if (measurement.isFailure() && measurement.hasFailureValue()) (void)conversionFailureText(*measurement.failure());
  return 0;
}
