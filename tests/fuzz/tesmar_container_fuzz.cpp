// The container's structure scan and the decoding of everything it finds: header blocks, sensor
// headers with their configurations, metadata with its mask, the chunk index check and the chunks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>

#include "tesmar_files/tesmar_chunk_decoding.h"
#include "tesmar_files/tesmar_file_structure.h"
#include "tesmar_files/tesmar_header_decoding.h"
#include "tesmar_files/tesmar_measurement_flatbuffer_deserializer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quantorium;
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
      (void)decodeChunk(bytes.subspan(static_cast<std::size_t>(range.start),
                                      static_cast<std::size_t>(range.end - range.start + 22)));
    }
  }
  (void)TesmarMeasurementFlatbufferDeserializer::validateRanges(ranges);
  return 0;
}
