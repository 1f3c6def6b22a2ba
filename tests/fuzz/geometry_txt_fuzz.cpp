// Geometry text files (".txt"): the reader over any bytes, and what it reads written and read back
// to the same cells. The input's first byte picks the file name the side is read from.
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
  static constexpr const char* kNames[] = {"/m/mat.txt", "/m/right/mat_l.txt", "/m/mat_r.txt", "/m/left.txt"};
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto read = SensorGeometryDeserialization::parseTxt(text, kNames[data[0] % 4]);
  if (read.isFailure()) return 0;
  const auto& geometry = read.value();
  const auto& dimensions = geometry.electricalInformation().dimensions();
  if (static_cast<std::size_t>(dimensions.rows) * static_cast<std::size_t>(dimensions.columns) > size * 8 + 256) {
    std::abort();  // the grid was not bounded by the file
  }
  const auto written = SensorGeometrySerialization::txtText(geometry);
  if (!written) return 0;
  const auto back = SensorGeometryDeserialization::parseTxt(*written, "/m/mat.txt");
  if (back.isFailure() || back.value().allCells().size() != geometry.allCells().size()) std::abort();
  return 0;
}
