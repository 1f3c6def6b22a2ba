#pragma once
// The values and rules of the manufacturer wizard that need no widgets: its steps, the draft of
// the layout steps, the generated rectangle, the geometry metrics, the rectangle dialog's number
// rules, and how a selection change or a loaded configuration maps onto the assignments.

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/configuration_builders.h"
#include "domain/device_status.h"
#include "domain/enum_names.h"
#include "domain/sensor_geometry.h"
#include "domain/tesmar_configuration.h"
#include "manufacturer/domain/manufacturer_geometry_transform.h"

namespace quantorium {

enum class ManufacturerWizardStep { start, electrical, geometry, assignment, palette, textFields, save };

template <>
struct EnumNames<ManufacturerWizardStep> {
  static constexpr std::string_view typeName = "ManufacturerWizardStep";
  static constexpr std::array<std::string_view, 7> names = {"start",   "electrical", "geometry", "assignment",
                                                            "palette", "textFields", "save"};
};

inline constexpr std::array<ManufacturerWizardStep, 7> kManufacturerWizardSteps = {
    ManufacturerWizardStep::start,   ManufacturerWizardStep::electrical, ManufacturerWizardStep::geometry,
    ManufacturerWizardStep::assignment, ManufacturerWizardStep::palette, ManufacturerWizardStep::textFields,
    ManufacturerWizardStep::save};

using ManufacturerStepSet = std::set<ManufacturerWizardStep>;

// The step after / before `step` in wizard order; none past either end.
std::optional<ManufacturerWizardStep> nextWizardStep(ManufacturerWizardStep step);
std::optional<ManufacturerWizardStep> previousWizardStep(ManufacturerWizardStep step);

// The work of the layout steps as the wizard keeps it between visits of the layout page.
struct ManufacturerLayoutDraft {
  std::optional<RectangularLayout> selectedLayout;
  std::optional<TesmarSensorGeometry> importedGeometry;
  std::optional<std::string> importedGeometryFileName;
  CellAssignments geometryAssignments;
  std::optional<TesmarConfiguration> configuration;
  std::optional<TesmarConfiguration> retainedConfiguration;
  bool usesImportedAec = false;
  ManufacturerGeometryTransform pendingTransform;
};

inline const ManufacturerLayoutDraft emptyLayoutDraft{};

struct GeometryMetrics {
  double width = 0;
  double height = 0;
  double averageCellWidth = 0;
  double averageCellHeight = 0;
  int cellCount = 0;
  double totalAreaMm2 = 0;
};

// The grid geometry of a rectangle: cell i at column i % columns, row i / columns, label and
// scanning order i, identifiers as given, no chirality and a 0 x 0 matrix.
TesmarSensorGeometry rectangleGeometry(const RectangularLayout& layout,
                                       const TesmarSensorGeometryIdentifiers& identifiers = {});
// Extents over all outline points, mean cell extents and the summed cell areas; none without cells.
std::optional<GeometryMetrics> geometryDimensions(const TesmarSensorGeometry& geometry);
// The same figures from the rectangle's numbers alone.
GeometryMetrics rectangleMetrics(const RectangularLayout& layout);
// A whole number without decimals, anything else with two: 12 -> "12", 12.5 -> "12.50".
std::string formatMillimeters(double value);

// The rectangle dialog's fields: every "," read as ".", finite and greater than zero; a count must
// also be whole and at most 256. None when the text is not valid.
std::optional<double> parseRectangleSize(std::string_view text);
std::optional<int> parseRectangleCount(std::string_view text);
// A shortest double with ".0" on whole numbers, as the dialog pre-fills its fields.
std::string formatRectangleNumber(double value);

// "none", "left", "right" compared case-insensitively; none when nothing matches.
TesmarChirality chiralityFor(std::string_view text);
std::string chiralityName(TesmarChirality chirality);
// The plug whose name is the configuration's plugId and whose size is its matrix, else the first
// plug of that size; none for any other matrix size.
std::optional<TesmarPlugType> plugFor(const TesmarConfiguration& configuration);
// The row-major indexes of the scanned cells of the configuration's matrix, ascending.
std::vector<int> activeCellsOf(const TesmarConfiguration& configuration);
// The scanning order number of every cell, in cell order.
CellAssignments scanningAssignmentsOf(const TesmarSensorGeometry& geometry);

// Assignments that pointed at a position of `before` point at the same electrical cell's position
// in `after`; an entry whose position is out of range or whose cell was dropped becomes none.
CellAssignments remapAssignments(const CellAssignments& assignments, const std::vector<int>& before,
                                 const std::vector<int>& after);
// The lowest scanning index in 0..count-1 that no entry holds, or -1.
int nextScanningIndex(const CellAssignments& assignments, int count);
int presentCount(const CellAssignments& assignments);

// The matrix of `dimensions` with the listed row-major indexes scanned.
ElectricalInformation electricalInformationFor(MatrixDimensions dimensions, const std::vector<int>& cells);

}  // namespace quantorium
