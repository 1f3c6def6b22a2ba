// SGM geometry files: the reader over any bytes, both cell-line forms. The input's first byte
// picks the form (bit 0) and the file name the side is read from (bit 1).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_support.h"
#include "recording/sensor_geometry_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quantorium;
  fuzz::quietConsole();
  if (size == 0) return 0;
  const bool flexible = (data[0] & 1) != 0;
  const auto* name = (data[0] & 2) != 0 ? "/m/left/mat.sgm" : "/m/mat.sgm";
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto read = SensorGeometryDeserialization::parseSgm(text, name, flexible);
  if (read.isFailure()) return 0;
  const auto& geometry = read.value();
  const auto& dimensions = geometry.electricalInformation().dimensions();
  if (static_cast<std::size_t>(dimensions.rows) * static_cast<std::size_t>(dimensions.columns) > size + 256) std::abort();
  for (std::size_t i = 0; i < geometry.allCells().size(); ++i) {
    if (geometry.allCells()[i].scanningOrderNumber() != static_cast<int>(i)) std::abort();
  }
  return 0;
}
