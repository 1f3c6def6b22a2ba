// Drevix streams as users import them: split at separators, decrypted, inflated under the size
// cap, read and joined. The key is fixed; the corpus holds streams made with it.

#include <cstdint>
#include <span>

#include "force_files/drevix_parts.h"
#include "fuzz_support.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  static const auto key = zelvo_buffers::BufferEncryptionSettings::fromHex("2b7e151628aed2a6abf7158809cf4f3c",
                                                                          "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff")
                              .value();
  const std::span<const std::uint8_t> stream(data, size);
  (void)drevixFromUint8List(stream, key);
  // The inflater on its own, with a small cap, as the last line of defence.
  (void)zlibInflate(stream, 1 << 16);
  return 0;
}
