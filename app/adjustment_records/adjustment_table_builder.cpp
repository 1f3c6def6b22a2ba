/*
 * Collects the levels captured per cell, turns them into an adjustment table and lays one table
 * over another. Levels must arrive with 0 kPa first, since build takes the zero reading from it.
 */
#include "adjustment_records/adjustment_table_builder.h"

#include <algorithm>

namespace quantorium {

std::string AdjustmentTableMissingZero::toString() const {
  return "AdjustmentTableMissingZero(cellId: " + std::to_string(cell.cellId) + ")";
}

void AdjustmentTableBuilder::addLevel(int cellId, TesmarAdjustmentLevel level) {
  _levelsByCell[AdjustmentCellBuilder{cellId}].push_back(level);
}

Result<AdjustmentTableBuilderFailure, AdjustmentTable> AdjustmentTableBuilder::build() const {
  std::vector<AdjustmentCell> cells;
  cells.reserve(_levelsByCell.size());
  for (const auto& [key, levels] : _levelsByCell) {
    // A key exists only once a level was added, so the list is never empty.
    const TesmarAdjustmentLevel& first = levels.front();
    if (!(first.appliedkPa == 0.0)) return Failure(AdjustmentTableMissingZero{key});
    cells.emplace_back(key.cellId, levels, first.measuredAdc);
  }
  return Success(AdjustmentTable(std::move(cells)));
}

AdjustmentTable mergeAdjustmentTables(const AdjustmentTable& base, const AdjustmentTable& newTable) {
  // Holds pointers into both tables, so no cell is copied until the winners are known. The new
  // table goes in second and thereby wins: base cells 1, 2 and new cells 2, 3 give 1 from the
  // base, 2 and 3 from the new one.
  std::map<int, const AdjustmentCell*> byId;
  for (const auto& cell : base.adjustmentCells()) byId.insert_or_assign(cell.cellId(), &cell);
  for (const auto& cell : newTable.adjustmentCells()) byId.insert_or_assign(cell.cellId(), &cell);
  std::vector<AdjustmentCell> cells;
  cells.reserve(byId.size());
  for (const auto& [id, cell] : byId) cells.push_back(*cell);
  return AdjustmentTable(std::move(cells));
}

}  // namespace quantorium
