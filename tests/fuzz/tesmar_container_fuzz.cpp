// The container's structure scan and the decoding of everything it finds: header blocks, sensor
// headers with their configurations, metadata with its mask, the chunk index check and the chunks,
// whole and in part. A part read from a sparse copy, whose bytes are fetched as they are needed,
// must give what the same part of the whole bytes gives: anything read without being fetched
// would show as a difference.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#include <span>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "schemas/chunk_frame_slice.h"
#include "tesmar_files/tesmar_chunk_decoding.h"
#include "tesmar_files/tesmar_file_structure.h"
#include "tesmar_files/tesmar_header_decoding.h"
#include "tesmar_files/tesmar_measurement_flatbuffer_deserializer.h"

namespace {

using namespace quantorium;

// The frames from .. to of the chunk, fetched from `bytes` into a zeroed copy, or from a whole copy.
Result<std::string, zelvo_buffers::ChunkFrameSlice> sliceOf(std::span<const std::uint8_t> bytes, std::int64_t from,
                                                            std::int64_t to, bool sparse) {
  auto copy = std::make_shared<std::vector<std::uint64_t>>((bytes.size() + 7) / 8, 0);
  auto* data = reinterpret_cast<std::uint8_t*>(copy->data());
  if (!sparse && !bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  zelvo_buffers::FetchChunkBytes fetch;
  if (sparse) {
    fetch = [&](std::size_t at, std::size_t length) {
      std::memcpy(data + at, bytes.data() + at, length);
      return true;
    };
  }
  return zelvo_buffers::chunkFrameSlice({data, copy}, bytes.size(), from, to, fetch);
}

void checkParts(std::span<const std::uint8_t> chunk) {
  (void)decodeChunk(chunk);
  // A part near the start, taken from the chunk's own length.
  const std::int64_t from = static_cast<std::int64_t>(chunk.size() % 5);
  const std::int64_t to = from + static_cast<std::int64_t>(chunk.size() % 11);
  (void)decodeChunkFrames(chunk, from, to);
  const auto sparse = sliceOf(chunk, from, to, true);
  const auto whole = sliceOf(chunk, from, to, false);
  if (sparse.isSuccess() != whole.isSuccess()) __builtin_trap();
  if (sparse.isFailure()) return;
  const auto& a = sparse.value();
  const auto& b = whole.value();
  if (a.storedCount != b.storedCount || a.frames.size() != b.frames.size()) __builtin_trap();
  for (std::size_t i = 0; i < a.frames.size(); ++i) {
    const auto x = a.frames[i].data();
    const auto y = b.frames[i].data();
    if (a.frames[i].number() != b.frames[i].number() || a.frames[i].timestamp() != b.frames[i].timestamp() ||
        x.has_value() != y.has_value() || (x && x->toVector() != y->toVector())) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The scan verifies the sensor headers on workers, whose event loops need the application.
  fuzz::coreApplication();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  const auto structure = scanTesmarFileStructure(in, static_cast<std::int64_t>(size));
  if (structure.isFailure()) return 0;
  const auto& scanned = structure.value();
  (void)TesmarHeaderDecoding::mainHeaderFrom(scanned.mainHeader);
  (void)TesmarHeaderDecoding::analysisInformationFrom(scanned.analysisInformation);
  (void)TesmarHeaderDecoding::visualTransformationFrom(scanned.visualTransformation);
  (void)TesmarHeaderDecoding::metadataFrom(scanned.metadata);
  (void)TesmarHeaderDecoding::sensorHeadersFrom(scanned);
  std::vector<std::vector<ChunkRange>> ranges;
  const auto bytes = std::span<const std::uint8_t>(data, size);
  for (const auto& device : scanned.devices) {
    ranges.push_back(device.ranges);
    for (const auto& range : device.ranges) {
      // The reader's own bounds: the chunk and its separator inside the file.
      if (range.start < 0 || range.end < range.start || range.end > static_cast<std::int64_t>(size) - 22) continue;
      checkParts(bytes.subspan(static_cast<std::size_t>(range.start), static_cast<std::size_t>(range.end - range.start + 22)));
    }
  }
  (void)TesmarMeasurementFlatbufferDeserializer::validateRanges(ranges);
  return 0;
}
