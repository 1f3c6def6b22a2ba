#include "core/configuration_builders.h"

#include <algorithm>
#include <cstdint>

namespace quantorium {

namespace {

constexpr int kMatrixSide = 16;
constexpr std::size_t kMaxActiveCells = kMatrixSide * kMatrixSide;

std::optional<CreateGridConfigurationError> checkInput(const std::vector<int>& activeCells,
                                                       const CellAssignments& assignments,
                                                       std::int64_t geometricCellCount) {
  if (activeCells.size() > kMaxActiveCells) return CreateGridConfigurationError::tooManyActiveCells;
  if (geometricCellCount < 0 || static_cast<std::uint64_t>(geometricCellCount) != assignments.size()) {
    return CreateGridConfigurationError::invalidGeometryCellOrder;
  }
  const auto assigned = std::count_if(assignments.begin(), assignments.end(), [](const auto& a) { return a.has_value(); });
  if (static_cast<std::size_t>(assigned) != activeCells.size()) {
    return CreateGridConfigurationError::activeCellsDoNotMatchGeometry;
  }
  return std::nullopt;
}

ElectricalInformation electricalInformationFor(const std::vector<int>& activeCells) {
  std::vector<std::vector<bool>> masked(kMatrixSide, std::vector<bool>(kMatrixSide, false));
  for (int index : activeCells) {
    // Indexes outside the matrix pass the checks but mark nothing.
    if (index < 0 || index >= kMatrixSide * kMatrixSide) continue;
    masked[index / kMatrixSide][index % kMatrixSide] = true;
  }
  return ElectricalInformation({kMatrixSide, kMatrixSide}, TesmarScanningMask(std::move(masked)));
}

void sortByScanningOrder(std::vector<TesmarSensorCell>& cells) {
  std::stable_sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) {
    return a.scanningOrderNumber() < b.scanningOrderNumber();
  });
}

TesmarColorPalette defaultPalette() {
  return TesmarColorPalette({
      {20.0, 0xFF000000},   // black
      {40.0, 0xFF0000FF},   // blue
      {60.0, 0xFF00FFFF},   // cyan
      {100.0, 0xFF00FF00},  // green
      {150.0, 0xFFFFFF00},  // yellow
      {220.0, 0xFFFF0000},  // red
      {300.0, 0xFFFF00FF},  // magenta
  });
}

TesmarConfiguration configurationWith(TesmarSensorGeometry geometry, TesmarPlugType plugType) {
  return TesmarConfiguration(TesmarHardwareIdentifiers::empty().withPlugId(std::string(nameOf(plugType))),
                             TesmarSettings{0, 0.0, 0.0}, {{"", defaultPalette()}}, AdjustmentTable::empty(),
                             std::move(geometry), 20.0, 2.5);
}

}  // namespace

std::vector<TesmarSensorCell> generateRegularCellGrid(int columns, int rows, double cellWidth, double cellHeight) {
  std::vector<TesmarSensorCell> cells;
  if (columns <= 0 || rows <= 0) return cells;
  const std::int64_t count = static_cast<std::int64_t>(columns) * rows;
  cells.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    const double c = static_cast<double>(i % columns);
    const double r = static_cast<double>(i / columns);
    const double w = cellWidth;
    const double h = cellHeight;
    const int index = static_cast<int>(i);
    cells.emplace_back("", index,
                       std::vector<Point3>{{c * w, r * h, 0}, {(c + 1) * w, r * h, 0}, {(c + 1) * w, (r + 1) * h, 0},
                                           {c * w, (r + 1) * h, 0}},
                       index, TesmarSensorCellStatus::ok);
  }
  return cells;
}

Result<CreateGridConfigurationError, TesmarConfiguration> tesmarGridConfigurationFrom(
    const std::string& sensorChirality, const std::vector<int>& activeCells, const CellAssignments& assignments,
    const RectangularLayout& layout, TesmarPlugType plugType) {
  // A grid with a negative side has no cells that assignments could match.
  const std::int64_t cellCount = layout.rows < 0 || layout.columns < 0
                                     ? -1
                                     : static_cast<std::int64_t>(layout.rows) * layout.columns;
  if (auto error = checkInput(activeCells, assignments, cellCount)) return Failure(*error);

  const auto grid = generateRegularCellGrid(layout.columns, layout.rows, layout.width, layout.height);
  std::vector<TesmarSensorCell> cells;
  for (std::size_t i = 0; i < assignments.size(); ++i) {
    if (!assignments[i]) continue;
    const int a = *assignments[i];
    cells.push_back(grid[i].withLabel(a).withScanningOrderNumber(a));
  }
  sortByScanningOrder(cells);
  return Success(configurationWith(TesmarSensorGeometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::none, "", ""),
                                                        sensorChirality, electricalInformationFor(activeCells),
                                                        std::move(cells)),
                                   plugType));
}

Result<CreateGridConfigurationError, TesmarConfiguration> tesmarImportedGeometryConfigurationFrom(
    const std::string& sensorChirality, const std::vector<int>& activeCells, const CellAssignments& assignments,
    const TesmarSensorGeometry& importedGeometry, TesmarPlugType plugType) {
  const auto& imported = importedGeometry.allCells();
  if (auto error = checkInput(activeCells, assignments, static_cast<std::int64_t>(imported.size()))) {
    return Failure(*error);
  }
  std::vector<TesmarSensorCell> cells;
  for (std::size_t i = 0; i < assignments.size(); ++i) {
    if (!assignments[i]) continue;
    const int a = *assignments[i];
    cells.push_back(imported[i].withLabel(a).withScanningOrderNumber(a).withStatus(TesmarSensorCellStatus::ok));
  }
  sortByScanningOrder(cells);
  return Success(configurationWith(importedGeometry.withSensorChirality(sensorChirality)
                                       .withElectricalInformation(electricalInformationFor(activeCells))
                                       .withAllCells(std::move(cells)),
                                   plugType));
}

}  // namespace quantorium
