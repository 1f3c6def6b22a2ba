#pragma once
// Builds the configuration of a newly defined sensor mat: which crossings of the device's 16 x 16
// matrix are active, a geometry (a rectangular grid of equal cells or an imported one), and which
// electrical cell each geometric cell is wired to. Pure functions: no files, no state.
//
// Also the failure values of the configuration import flows.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "domain/enum_names.h"
#include "domain/sensor_geometry.h"
#include "domain/tesmar_configuration.h"

namespace quantorium {

enum class CreateGridConfigurationError {
  tooManyActiveCells,              // more than 256 active cells
  invalidGeometryCellOrder,        // assignments do not match the geometric cells
  activeCellsDoNotMatchGeometry,   // active cells differ in number from the assigned cells
};

template <>
struct EnumNames<CreateGridConfigurationError> {
  static constexpr std::string_view typeName = "CreateGridConfigurationError";
  static constexpr std::array<std::string_view, 3> names = {"tooManyActiveCells", "invalidGeometryCellOrder",
                                                            "activeCellsDoNotMatchGeometry"};
};

// A grid of rows x columns equal cells, each width x height mm.
struct RectangularLayout {
  int columns = 0;
  double height = 0;
  int rows = 0;
  double width = 0;
};

// Electrical cell index wired to each geometric cell, in the geometry's cell order; none for a cell
// that is left out.
using CellAssignments = std::vector<std::optional<int>>;

// The cells of a rectangular mat, row after row: cell i sits in column i % columns and row
// i / columns, has label and scanning order number i, status ok and no group, and its outline runs
// from its top-left corner clockwise (z = 0). Zero (or negative) rows or columns give no cells.
std::vector<TesmarSensorCell> generateRegularCellGrid(int columns, int rows, double cellWidth, double cellHeight);

// activeCells are electrical indexes row * 16 + column of the 16 x 16 matrix.
Result<CreateGridConfigurationError, TesmarConfiguration> tesmarGridConfigurationFrom(
    const std::string& sensorChirality, const std::vector<int>& activeCells, const CellAssignments& assignments,
    const RectangularLayout& layout, TesmarPlugType plugType);

Result<CreateGridConfigurationError, TesmarConfiguration> tesmarImportedGeometryConfigurationFrom(
    const std::string& sensorChirality, const std::vector<int>& activeCells, const CellAssignments& assignments,
    const TesmarSensorGeometry& importedGeometry, TesmarPlugType plugType);

}  // namespace quantorium
