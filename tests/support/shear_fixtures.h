#pragma once
// Shear sensor mats for tests: a grid of physical sensors, each a 10 mm square of four 5 mm
// channel cells (xp top left, xn top right, yp bottom left, yn bottom right), 20 mm apart. Sensor k
// (row-major, physical id k + 1) has the scanning order numbers 4k .. 4k + 3 in role order.

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pressure_charts/shear_sensor_map.h"

namespace quantorium::testing {

inline TesmarSensorGeometry shearGrid(int columns, int rows) {
  std::vector<TesmarSensorCell> cells;
  constexpr std::array<const char*, 4> codes = {"xp", "xn", "yp", "yn"};
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const int sensor = row * columns + column;
      for (int role = 0; role < 4; ++role) {
        const double x = column * 20.0 + (role % 2) * 5.0;
        const double y = row * 20.0 + (role / 2) * 5.0;
        cells.emplace_back("shear:" + std::to_string(sensor + 1) + ":" + codes[static_cast<std::size_t>(role)],
                           4 * sensor + role, std::vector<Point3>{{x, y, 0}, {x + 5, y, 0}, {x + 5, y + 5, 0}, {x, y + 5, 0}},
                           4 * sensor + role, TesmarSensorCellStatus::ok);
      }
    }
  }
  return TesmarSensorGeometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::custom2d, "shear-test", "1"), "none",
                              ElectricalInformation(), std::move(cells));
}

inline std::shared_ptr<const ShearSensorMap> shearMap(const TesmarSensorGeometry& geometry) {
  auto map = ShearSensorMap::tryParse(geometry);
  if (!map) throw std::logic_error("not a shear geometry");
  return std::make_shared<const ShearSensorMap>(std::move(*map));
}

// The raw values of a frame from each sensor's xp, xn, yp, yn.
inline std::vector<std::int16_t> shearRaw(const std::vector<std::array<std::int16_t, 4>>& sensors) {
  std::vector<std::int16_t> raw;
  for (const auto& channels : sensors) raw.insert(raw.end(), channels.begin(), channels.end());
  return raw;
}

}  // namespace quantorium::testing
