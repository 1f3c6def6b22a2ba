/*
 * Builds and compares the calibration of a mat and writes it as JSON. Each cell first brings its
 * levels into a unique, sorted list, which the interpolation depends on; the table then copies
 * these lists into flat arrays for the per-frame conversion. Cells and arrays are not changed
 * after construction, so copies of a table can share both.
 */
#include "domain/adjustment_table.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace quantorium {

nlohmann::ordered_json TesmarAdjustmentLevel::toJson() const {
  nlohmann::ordered_json json;
  json["appliedkPa"] = appliedkPa;
  json["measuredAdc"] = measuredAdc;
  return json;
}

// The zero point goes in first and so wins over a given level at 0 kPa. With zeroReading 20 and
// the levels 10 kPa/300, 0 kPa/5 and 10 kPa/310, the result is 0/20 and 10/300.
AdjustmentCell::AdjustmentCell(int cellId, const std::vector<TesmarAdjustmentLevel>& levels, int zeroReading)
    : _cellId(cellId), _zero{0.0, zeroReading} {
  _levels.reserve(levels.size() + 1);
  _levels.push_back(_zero);
  for (const auto& level : levels) {
    if (std::find(_levels.begin(), _levels.end(), level) == _levels.end()) _levels.push_back(level);
  }
  // Stable, and pressures are unique by now; NaN pressures (never equal to anything) sort last.
  const auto before = [](const auto& a, const auto& b) {
    if (std::isnan(a.appliedkPa)) return false;
    return std::isnan(b.appliedkPa) || a.appliedkPa < b.appliedkPa;
  };
  // Stored levels are mostly in order already: the sort's buffer, one allocation a cell, is spared.
  if (!std::is_sorted(_levels.begin(), _levels.end(), before)) std::stable_sort(_levels.begin(), _levels.end(), before);
}

// With the levels 0 kPa/20 and 10 kPa/300, a reading of 160 gives 140 * 10 / 280 = 5 kPa. Below 20
// the result is 0; above 300 the last segment is extended, so 440 gives 15. A cell with only its
// zero point returns the reading itself.
double AdjustmentCell::adjustedResult(int raw) const {
  const TesmarAdjustmentLevel* levels = _levels.data();
  return adjustment_detail::interpolated(
      _levels.size(), raw, [levels](std::size_t i) { return levels[i].measuredAdc; },
      [levels](std::size_t i) { return levels[i].appliedkPa; });
}

bool AdjustmentCell::hasSameCalibrationAs(const AdjustmentCell& o) const {
  return _cellId == o._cellId && _zero.isSamePointAs(o._zero) &&
         std::equal(_levels.begin(), _levels.end(), o._levels.begin(), o._levels.end(),
                    [](const auto& a, const auto& b) { return a.isSamePointAs(b); });
}

nlohmann::ordered_json AdjustmentCell::toJson() const {
  nlohmann::ordered_json levels = nlohmann::ordered_json::array();
  for (const auto& level : _levels) levels.push_back(level.toJson());
  nlohmann::ordered_json json;
  json["cellId"] = _cellId;
  json["measuredWithZeroApplied"] = _zero.measuredAdc;
  // The zero point is in this list as well as in the field above; passing both to the constructor
  // again adds no second one.
  json["levels"] = std::move(levels);
  return json;
}

// ---------------------------------------------------------------------------------------------

namespace {
const std::shared_ptr<const std::vector<AdjustmentCell>>& noCells() {
  static const auto cells = std::make_shared<const std::vector<AdjustmentCell>>();
  return cells;
}
}  // namespace

const std::shared_ptr<const AdjustmentTable::PackedLevels>& AdjustmentTable::noLevels() {
  // The single 0 is the end mark that firstLevel carries even without cells.
  static const auto levels = std::make_shared<const PackedLevels>(PackedLevels{{0}, {}, {}});
  return levels;
}

AdjustmentTable::AdjustmentTable() : _cells(noCells()), _packed(noLevels()) {}

AdjustmentTable::AdjustmentTable(std::vector<AdjustmentCell> adjustmentCells)
    : _cells(std::make_shared<const std::vector<AdjustmentCell>>(std::move(adjustmentCells))) {
  auto packed = std::make_shared<PackedLevels>();
  std::size_t levelCount = 0;
  for (const auto& cell : *_cells) levelCount += cell.levels().size();
  packed->firstLevel.reserve(_cells->size() + 1);
  packed->readings.reserve(levelCount);
  packed->pressures.reserve(levelCount);
  for (const auto& cell : *_cells) {
    // Cells with 2 and 3 levels give firstLevel 0, 2, 5: the second cell owns entries 2 to 4.
    packed->firstLevel.push_back(static_cast<std::uint32_t>(packed->readings.size()));
    for (const auto& level : cell.levels()) {
      packed->readings.push_back(level.measuredAdc);
      packed->pressures.push_back(level.appliedkPa);
    }
  }
  // The closing entry lets adjustedResultAt() find the last cell's count by the same subtraction.
  packed->firstLevel.push_back(static_cast<std::uint32_t>(packed->readings.size()));
  _packed = std::move(packed);
}

// The pointer leads into the shared cell list and holds only while a table sharing it exists.
const AdjustmentCell* AdjustmentTable::getCellById(int cellId) const {
  for (const auto& cell : *_cells) {
    if (cell.cellId() == cellId) return &cell;
  }
  return nullptr;
}

nlohmann::ordered_json AdjustmentTable::toJson() const {
  nlohmann::ordered_json cells = nlohmann::ordered_json::array();
  for (const auto& cell : *_cells) cells.push_back(cell.toJson());
  nlohmann::ordered_json json;
  json["adjustmentCells"] = std::move(cells);
  return json;
}

bool operator==(const AdjustmentTable& a, const AdjustmentTable& b) {
  // Tables sharing one list are equal without a look at the points, even if a pressure is NaN,
  // which would fail the comparison below.
  if (a._cells == b._cells) return true;
  return std::equal(a._cells->begin(), a._cells->end(), b._cells->begin(), b._cells->end(),
                    [](const auto& x, const auto& y) { return x.hasSameCalibrationAs(y); });
}

}  // namespace quantorium
