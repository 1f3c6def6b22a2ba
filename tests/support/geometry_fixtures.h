#pragma once
// Sensor geometries for tests and benchmarks: single cells of given outlines, and the 64 x 64 grid
// mat with the cell outlines the grid configuration builder lays out.

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/configuration_builders.h"
#include "domain/sensor_geometry.h"

namespace quantorium::testing {

inline TesmarSensorCell cellWithOutline(int scanningOrderNumber, std::vector<Point3> outline,
                                        TesmarSensorCellStatus status = TesmarSensorCellStatus::ok) {
  return TesmarSensorCell("", scanningOrderNumber, std::move(outline), scanningOrderNumber, status);
}

inline TesmarSensorGeometry geometryOf(std::vector<TesmarSensorCell> cells, std::string chirality = "") {
  return TesmarSensorGeometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::regular, "test", "1"),
                              std::move(chirality), ElectricalInformation(), std::move(cells));
}

// A rows x columns grid of cellMm x cellMm cells, scanning order number r * columns + c. The builder
// wires at most 256 cells (one 16 x 16 matrix) per configuration, so the mat is built as tiles of
// 256 cells of the same layout and the cells renumbered into one geometry.
inline TesmarSensorGeometry builtGridGeometry(int rows = 64, int columns = 64, double cellMm = 5.08) {
  const int cellCount = rows * columns;
  std::vector<TesmarSensorCell> cells;
  cells.reserve(static_cast<std::size_t>(cellCount));
  std::optional<TesmarSensorGeometry> first;
  for (int tileStart = 0; tileStart < cellCount; tileStart += 256) {
    const int tileSize = std::min(256, cellCount - tileStart);
    CellAssignments assignments(static_cast<std::size_t>(cellCount));
    std::vector<int> active;
    for (int i = 0; i < tileSize; ++i) {
      assignments[static_cast<std::size_t>(tileStart + i)] = i;
      active.push_back(i);
    }
    auto built = tesmarGridConfigurationFrom("left", active, assignments,
                                             RectangularLayout{columns, cellMm, rows, cellMm},
                                             TesmarPlugType::tesmarPlug16x16);
    if (built.isFailure()) throw std::logic_error("grid configuration refused");
    const auto& geometry = built.value().sensorGeometry();
    if (!first) first = geometry;
    for (const auto& cell : geometry.allCells()) {
      const int number = tileStart + cell.scanningOrderNumber();
      cells.push_back(cell.withScanningOrderNumber(number).withLabel(number));
    }
  }
  return first->withAllCells(std::move(cells));
}

}  // namespace quantorium::testing
