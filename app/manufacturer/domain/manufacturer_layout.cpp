/*
 * Stateless rules behind the wizard's layout steps: step order, rectangle generation, measuring,
 * number parsing and formatting, and the bookkeeping of assignments. An assignment list has one
 * entry per geometry cell, and its value is a position in the list of active electrical cells, not
 * a matrix index. activeCellsOf and electricalInformationFor convert between a scanning mask and
 * such a list, and remapAssignments carries assignments over when the list changes.
 */
#include "manufacturer/domain/manufacturer_layout.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

#include "foundation/ascii_case.h"
#include "foundation/formatting.h"

namespace quantorium {

std::optional<ManufacturerWizardStep> nextWizardStep(ManufacturerWizardStep step) {
  // The enum value doubles as the index into kManufacturerWizardSteps, so the array and the enum
  // must keep the same order.
  const auto i = static_cast<std::size_t>(step);
  if (i + 1 >= kManufacturerWizardSteps.size()) return std::nullopt;
  return kManufacturerWizardSteps[i + 1];
}

std::optional<ManufacturerWizardStep> previousWizardStep(ManufacturerWizardStep step) {
  const auto i = static_cast<std::size_t>(step);
  if (i == 0) return std::nullopt;
  return kManufacturerWizardSteps[i - 1];
}

TesmarSensorGeometry rectangleGeometry(const RectangularLayout& layout,
                                       const TesmarSensorGeometryIdentifiers& identifiers) {
  return TesmarSensorGeometry(identifiers, "", ElectricalInformation(),
                              generateRegularCellGrid(layout.columns, layout.rows, layout.width, layout.height));
}

namespace {

// The outline need not repeat its first point, as the modulo closes the ring, and the absolute
// value makes the winding direction irrelevant. For (0,0), (2,0), (2,3), (0,3) the terms are 0, 6,
// 6 and 0, giving 12 / 2 = 6.
double shoelaceArea(const std::vector<Point3>& points) {
  if (points.size() < 3) return 0;
  double twice = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& p = points[i];
    const auto& q = points[(i + 1) % points.size()];
    twice += p.x * q.y - q.x * p.y;
  }
  return std::abs(twice) / 2;
}

}  // namespace

std::optional<GeometryMetrics> geometryDimensions(const TesmarSensorGeometry& geometry) {
  const auto& cells = geometry.allCells();
  if (cells.empty()) return std::nullopt;
  constexpr double inf = std::numeric_limits<double>::infinity();
  double minX = inf, minY = inf, maxX = -inf, maxY = -inf;
  double sumWidth = 0, sumHeight = 0, area = 0;
  for (const auto& cell : cells) {
    double cminX = inf, cminY = inf, cmaxX = -inf, cmaxY = -inf;
    for (const auto& p : cell.polygonVectors()) {
      cminX = std::min(cminX, p.x);
      cmaxX = std::max(cmaxX, p.x);
      cminY = std::min(cminY, p.y);
      cmaxY = std::max(cmaxY, p.y);
    }
    // A cell without outline points still holds the infinite start values, which would spoil the
    // sums. It is skipped here but still counts in the averages' divisor.
    if (!cell.polygonVectors().empty()) {
      sumWidth += std::abs(cmaxX - cminX);
      sumHeight += std::abs(cmaxY - cminY);
      minX = std::min(minX, cminX);
      maxX = std::max(maxX, cmaxX);
      minY = std::min(minY, cminY);
      maxY = std::max(maxY, cmaxY);
    }
    area += shoelaceArea(cell.polygonVectors());
  }
  // Without a single outline point the minimum stays above the maximum, and the extents are
  // reported as zero instead of infinity.
  const bool anyPoint = minX <= maxX;
  const auto count = static_cast<int>(cells.size());
  return GeometryMetrics{anyPoint ? std::abs(maxX - minX) : 0.0, anyPoint ? std::abs(maxY - minY) : 0.0,
                         sumWidth / count, sumHeight / count, count, area};
}

GeometryMetrics rectangleMetrics(const RectangularLayout& layout) {
  return {layout.columns * layout.width, layout.rows * layout.height, layout.width, layout.height,
          layout.rows * layout.columns, layout.rows * layout.columns * layout.width * layout.height};
}

std::string formatMillimeters(double value) {
  // Turned geometries carry rounding noise; a length within a nanometre of a whole number is one.
  const double whole = std::round(value);
  // 11.9999999 prints as "12". The upper bound keeps the cast to long long in range, and values
  // that are not finite fall through to formatFixed.
  if (std::isfinite(value) && std::abs(value - whole) < 1e-6 && std::abs(value) < 1e15) {
    return std::to_string(static_cast<long long>(whole));
  }
  return formatFixed(value, 2);
}

namespace {

std::optional<double> parseFieldNumber(std::string_view text) {
  std::string normalized(text);
  std::replace(normalized.begin(), normalized.end(), ',', '.');
  // Surrounding blanks are tolerated; anything else after the number is not.
  const auto first = normalized.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  const auto last = normalized.find_last_not_of(" \t");
  normalized = normalized.substr(first, last - first + 1);
  char* end = nullptr;
  const double value = std::strtod(normalized.c_str(), &end);
  // strtod stops at the first character it cannot use, so text such as "12 mm" is refused here.
  if (end != normalized.c_str() + normalized.size()) return std::nullopt;
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> parseRectangleSize(std::string_view text) { return parseFieldNumber(text); }

std::optional<int> parseRectangleCount(std::string_view text) {
  const auto value = parseFieldNumber(text);
  // parseFieldNumber has already refused zero and negatives, so a whole number that passes lies in
  // 1..256 and the cast is exact.
  if (!value || *value != std::floor(*value) || *value > 256) return std::nullopt;
  return static_cast<int>(*value);
}

std::string formatRectangleNumber(double value) {
  std::string text = formatDouble(value);
  // The "n" catches "inf" and "nan", and the "e" exponent forms, so ".0" is added only to plain
  // digits: "12" becomes "12.0".
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

TesmarChirality chiralityFor(std::string_view text) {
  std::string lower(text);
  lower = asciiLower(lower);
  // A name's position in the table is the enum value, and the table's names must be lower case for
  // the comparison to match.
  const auto& names = EnumNames<TesmarChirality>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (lower == names[i]) return static_cast<TesmarChirality>(i);
  }
  return TesmarChirality::none;
}

std::string chiralityName(TesmarChirality chirality) {
  return std::string(EnumNames<TesmarChirality>::names[static_cast<std::size_t>(chirality)]);
}

std::optional<TesmarPlugType> plugFor(const TesmarConfiguration& configuration) {
  const auto dimensions = configuration.sensorGeometry().electricalInformation().dimensions();
  if (dimensions.rows != 16 || dimensions.columns != 16) return std::nullopt;
  // The one plug type is 16 x 16: a matching name or not, it is the plug of that size.
  return TesmarPlugType::tesmarPlug16x16;
}

std::vector<int> activeCellsOf(const TesmarConfiguration& configuration) {
  std::vector<int> cells;
  const auto& rows = configuration.sensorGeometry().electricalInformation().activeCellMask().masked();
  int index = 0;
  for (const auto& row : rows) {
    for (bool scanned : row) {
      if (scanned) cells.push_back(index);
      // Counts unscanned cells too, so the index stays row-major: rows {no, yes} and {yes, no}
      // give 1 and 2.
      ++index;
    }
  }
  return cells;
}

CellAssignments scanningAssignmentsOf(const TesmarSensorGeometry& geometry) {
  CellAssignments out;
  out.reserve(geometry.allCells().size());
  for (const auto& cell : geometry.allCells()) out.emplace_back(cell.scanningOrderNumber());
  return out;
}

CellAssignments remapAssignments(const CellAssignments& assignments, const std::vector<int>& before,
                                 const std::vector<int>& after) {
  CellAssignments out;
  out.reserve(assignments.size());
  for (const auto& entry : assignments) {
    if (!entry || *entry < 0 || static_cast<std::size_t>(*entry) >= before.size()) {
      out.emplace_back(std::nullopt);
      continue;
    }
    // Goes from position to electrical cell and back to position. With before {3, 5, 9} and after
    // {5, 9}, entry 1 means cell 5 and becomes 0, while entry 0 means the dropped cell 3 and
    // becomes none.
    const int cell = before[static_cast<std::size_t>(*entry)];
    const auto found = std::find(after.begin(), after.end(), cell);
    out.emplace_back(found == after.end() ? std::nullopt : std::optional<int>(static_cast<int>(found - after.begin())));
  }
  return out;
}

int nextScanningIndex(const CellAssignments& assignments, int count) {
  // Entries 0 and 2 with a count of 3 give 1. A count of zero skips the loop and gives -1.
  for (int k = 0; k < count; ++k) {
    if (std::none_of(assignments.begin(), assignments.end(), [k](const auto& e) { return e && *e == k; })) return k;
  }
  return -1;
}

// Counts filled entries, not distinct ones: an index held by two cells counts twice.
int presentCount(const CellAssignments& assignments) {
  return static_cast<int>(std::count_if(assignments.begin(), assignments.end(), [](const auto& e) { return e.has_value(); }));
}

ElectricalInformation electricalInformationFor(MatrixDimensions dimensions, const std::vector<int>& cells) {
  // The clamp keeps a negative product from turning into a huge unsigned size. Listed indexes
  // outside the matrix are ignored, and duplicates set the same flag again.
  std::vector<bool> flat(static_cast<std::size_t>(std::max(0, dimensions.rows * dimensions.columns)), false);
  for (int cell : cells) {
    if (cell >= 0 && static_cast<std::size_t>(cell) < flat.size()) flat[static_cast<std::size_t>(cell)] = true;
  }
  return ElectricalInformation(dimensions, TesmarScanningMask::fromFlat(dimensions.rows, dimensions.columns, flat));
}

}  // namespace quantorium
