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

AdjustmentCell::AdjustmentCell(int cellId, const std::vector<TesmarAdjustmentLevel>& levels, int zeroReading)
    : _cellId(cellId), _zero{0.0, zeroReading} {
  _levels.reserve(levels.size() + 1);
  _levels.push_back(_zero);
  for (const auto& level : levels) {
    if (std::find(_levels.begin(), _levels.end(), level) == _levels.end()) _levels.push_back(level);
  }
  // Stable, and pressures are unique by now; NaN pressures (never equal to anything) sort last.
  std::stable_sort(_levels.begin(), _levels.end(), [](const auto& a, const auto& b) {
    if (std::isnan(a.appliedkPa)) return false;
    return std::isnan(b.appliedkPa) || a.appliedkPa < b.appliedkPa;
  });
}

double AdjustmentCell::adjustedResult(int raw) const {
  const std::size_t count = _levels.size();
  if (count < 2) return static_cast<double>(raw);
  std::size_t i = 0;
  while (i < count && !(_levels[i].measuredAdc > raw)) ++i;
  if (i == 0) return 0.0;
  if (i == count) i = count - 1;
  const auto& lower = _levels[i - 1];
  const auto& upper = _levels[i];
  if (raw == lower.measuredAdc) return lower.appliedkPa;
  if (raw == upper.measuredAdc) return upper.appliedkPa;
  if (lower.measuredAdc == upper.measuredAdc) return lower.appliedkPa;
  return lower.appliedkPa + (static_cast<double>(raw) - lower.measuredAdc) * (upper.appliedkPa - lower.appliedkPa) /
                                (static_cast<double>(upper.measuredAdc) - lower.measuredAdc);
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

AdjustmentTable::AdjustmentTable() : _cells(noCells()) {}

AdjustmentTable::AdjustmentTable(std::vector<AdjustmentCell> adjustmentCells)
    : _cells(std::make_shared<const std::vector<AdjustmentCell>>(std::move(adjustmentCells))) {}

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
  if (a._cells == b._cells) return true;
  return std::equal(a._cells->begin(), a._cells->end(), b._cells->begin(), b._cells->end(),
                    [](const auto& x, const auto& y) { return x.hasSameCalibrationAs(y); });
}

}  // namespace quantorium
