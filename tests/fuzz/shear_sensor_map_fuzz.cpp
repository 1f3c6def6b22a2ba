// Shear mats from configuration files: cell group ids recognised as shear channels, and a frame's
// raw values turned into vectors. Input: one group id per line up to a line "--", then the raw
// values as little-endian 16-bit integers. Cell k gets scanning order number (7 k) mod 64, so
// numbers repeat and reach past the values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pressure_charts/shear_sensor_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quantorium;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find("\n--\n");
  const std::string_view ids = input.substr(0, split);
  std::vector<TesmarSensorCell> cells;
  std::size_t begin = 0;
  while (begin <= ids.size() && cells.size() < 256) {
    const std::size_t end = std::min(ids.find('\n', begin), ids.size());
    const int k = static_cast<int>(cells.size());
    const double x = k % 8, y = k / 8;
    cells.emplace_back(std::string(ids.substr(begin, end - begin)), k,
                       std::vector<Point3>{{x, y, 0}, {x + 1, y, 0}, {x + 1, y + 1, 0}, {x, y + 1, 0}}, (7 * k) % 64,
                       k % 5 == 4 ? TesmarSensorCellStatus::inactive : TesmarSensorCellStatus::ok);
    begin = end + 1;
  }
  std::vector<std::int16_t> raw;
  if (split != std::string_view::npos) {
    const std::string_view values = input.substr(split + 4);
    for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
      raw.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(values[i]) |
                                              (static_cast<std::uint8_t>(values[i + 1]) << 8)));
    }
  }
  const TesmarSensorGeometry geometry(TesmarSensorGeometryIdentifiers(), "none", ElectricalInformation(), std::move(cells));
  const auto map = ShearSensorMap::tryParse(geometry);
  if (!map) return 0;
  if (map->cellMaps().empty()) __builtin_trap();
  for (std::size_t i = 1; i < map->cellMaps().size(); ++i) {
    if (compareShearPhysicalIds(map->cellMaps()[i - 1].physicalId(), map->cellMaps()[i].physicalId()) > 0) __builtin_trap();
  }
  ShearCalibration calibration;
  calibration.minimumMagnitude = 3;
  const auto frame = map->frameFromRawData(calibration, raw);
  if (frame.vectors.size() != map->cellMaps().size()) __builtin_trap();
  const double largest = frame.maxMagnitude();
  for (const auto& v : frame.vectors) {
    if (!(v.magnitude >= 0) || v.magnitude > largest || !std::isfinite(v.angle)) __builtin_trap();
    if (v.magnitude == 0 && v.angle != 0) __builtin_trap();
  }
  return 0;
}
