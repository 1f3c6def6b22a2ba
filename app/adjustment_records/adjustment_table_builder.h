#pragma once
// The levels captured during an adjustment, kept per cell, and the adjustment table built from
// them; and the laying of a new table over an existing one.
//
//   AdjustmentTableBuilder builder;
//   builder.addLevel(cellId, {0.0, zeroReading});   // the 0 kPa level comes first for every cell
//   builder.addLevel(cellId, {50.0, reading});
//   auto table = builder.build();                   // or AdjustmentTableMissingZero for a cell

#include <map>
#include <string>
#include <vector>

#include "domain/adjustment_table.h"
#include "foundation/result.h"

namespace quantorium {

// The key of one cell in a builder: its scanning order number. Keys order by id.
struct AdjustmentCellBuilder {
  int cellId = 0;

  auto operator<=>(const AdjustmentCellBuilder&) const = default;
};

// The cell whose first captured level is not 0 kPa.
struct AdjustmentTableMissingZero {
  AdjustmentCellBuilder cell;

  bool operator==(const AdjustmentTableMissingZero&) const = default;
  std::string toString() const;
};

using AdjustmentTableBuilderFailure = AdjustmentTableMissingZero;

// Mutable while a table is being captured; the adjustment state shares one per device and replaces
// it (never clears it) when table creation starts again.
class AdjustmentTableBuilder {
 public:
  // Appends without checking: a repeated pressure stays until build.
  void addLevel(int cellId, TesmarAdjustmentLevel level);

  const std::map<AdjustmentCellBuilder, std::vector<TesmarAdjustmentLevel>>& levelsByCell() const {
    return _levelsByCell;
  }

  // The cells in ascending id, each from its levels in capture order with the first one's reading
  // as its zero; fails for the lowest id whose first level is not exactly 0 kPa (-0.0 is 0, NaN is
  // not). No partial table.
  Result<AdjustmentTableBuilderFailure, AdjustmentTable> build() const;

 private:
  std::map<AdjustmentCellBuilder, std::vector<TesmarAdjustmentLevel>> _levelsByCell;
};

// The base's cells with every cell of the new table put over the one of the same id as a whole
// (levels and zero are never mixed), in ascending id. A table that lists an id twice: its later
// entry wins.
AdjustmentTable mergeAdjustmentTables(const AdjustmentTable& base, const AdjustmentTable& newTable);

}  // namespace quantorium
