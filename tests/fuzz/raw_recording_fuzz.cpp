// Raw recordings copied from a device's SD card: header, then the packets in small blocks, and the
// frame interval the synchronisation takes from the header's rate.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "link/protocol/tesmar_raw_file.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  const auto path = fuzz::inputFile(data, size, "recording.bin");
  auto recording = ParseTesmarFile::fromFile(path, 7);
  if (recording.isFailure()) return 0;
  const auto interval = recording.value().header.samplingIntervalUs();
  if (interval < 0 || interval > 2'000'000) std::abort();
  std::vector<TesmarFrame> frames;
  (void)recording.value().frames->readAll(frames);
  return 0;
}
