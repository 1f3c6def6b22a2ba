#pragma once
// Small masks for the tests of the mask rooms: grid geometries of square cells, configurations on
// them, and areas that select cells by scanning-order number.

#include <string>
#include <utility>
#include <vector>

#include "domain/adjustment_table.h"
#include "domain/tesmar_configuration.h"
#include "domain/tesmar_mask.h"

namespace quantorium::testing {

// A rows x columns grid of square cells, scanning-order number r * columns + c, from (x0, y0).
inline TesmarSensorGeometry squareGridGeometry(int rows, int columns, double cellMm = 10, std::string side = "",
                                               double x0 = 0, double y0 = 0) {
  std::vector<TesmarSensorCell> cells;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const double x = x0 + c * cellMm;
      const double y = y0 + r * cellMm;
      const int number = r * columns + c;
      cells.emplace_back("", number,
                         std::vector<Point3>{{x, y, 0}, {x + cellMm, y, 0}, {x + cellMm, y + cellMm, 0}, {x, y + cellMm, 0}},
                         number, TesmarSensorCellStatus::ok);
    }
  }
  return TesmarSensorGeometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::regular, "grid", "1"), std::move(side),
                              ElectricalInformation(), std::move(cells));
}

inline TesmarConfiguration configurationOn(const std::string& tesmarId, TesmarSensorGeometry geometry) {
  return TesmarConfiguration()
      .withHardwareIdentifiers(TesmarHardwareIdentifiers().withTesmarId(tesmarId))
      .withSensorGeometry(std::move(geometry));
}

// A rows x columns mat whose cells are calibrated at one level, 50 kPa at AD 500 + the cell's id.
inline TesmarConfiguration singleLevelAdjustedMat(const std::string& tesmarId, int rows, int columns) {
  std::vector<AdjustmentCell> table;
  for (int id = 0; id < rows * columns; ++id) table.emplace_back(id, std::vector<TesmarAdjustmentLevel>{{50, 500 + id}}, 100);
  return configurationOn(tesmarId, squareGridGeometry(rows, columns)).withAdjustmentTable(AdjustmentTable(std::move(table)));
}

// The part of an area on the device of `configuration`, selecting the cells with those numbers.
inline TesmarAreaForDevice partOn(const TesmarConfiguration& configuration, const std::vector<int>& numbers) {
  std::vector<TesmarAreaCell> cells;
  for (int number : numbers) {
    for (const auto& cell : configuration.sensorGeometry().allCells()) {
      if (cell.scanningOrderNumber() == number) cells.push_back(TesmarAreaCell{cell});
    }
  }
  return TesmarAreaForDevice(configuration.hardwareIdentifiers().tesmarId(), configuration,
                             DeviceGeometryOriginInMaskSpace{}, std::move(cells));
}

inline std::shared_ptr<const TesmarMask> maskOf(std::vector<TesmarArea> areas, std::string uuid = "mask") {
  return std::make_shared<const TesmarMask>(std::move(uuid), DateTime::local(1'700'000'000'000'000), std::move(areas));
}

}  // namespace quantorium::testing
