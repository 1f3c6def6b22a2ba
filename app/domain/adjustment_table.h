#pragma once
// Calibration of a sensor mat: per cell, the raw readings measured at known applied pressures, and
// the piecewise-linear conversion of a raw reading to kPa.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quantorium {

namespace adjustment_detail {
// Interpolation between count levels sorted by applied pressure, the reading and the pressure of
// level i given by readingAt(i) and pressureAt(i). The cells' own lists and the table's packed
// copy both go through it, inlined into the per-frame loops.
template <class Reading, class Pressure>
double interpolated(std::size_t count, int raw, Reading readingAt, Pressure pressureAt) {
  if (count < 2) return static_cast<double>(raw);
  std::size_t i = 0;
  while (i < count && !(readingAt(i) > raw)) ++i;
  if (i == 0) return 0.0;
  if (i == count) i = count - 1;
  const int lowerReading = readingAt(i - 1);
  const int upperReading = readingAt(i);
  if (raw == lowerReading) return pressureAt(i - 1);
  if (raw == upperReading) return pressureAt(i);
  if (lowerReading == upperReading) return pressureAt(i - 1);
  const double lowerPressure = pressureAt(i - 1);
  return lowerPressure + (static_cast<double>(raw) - lowerReading) * (pressureAt(i) - lowerPressure) /
                             (static_cast<double>(upperReading) - lowerReading);
}
}  // namespace adjustment_detail

// One calibration point. Points compare (and hash) by applied pressure alone, which is what keeps
// a cell's levels unique per pressure.
struct TesmarAdjustmentLevel {
  double appliedkPa = 0;
  int measuredAdc = 0;

  nlohmann::ordered_json toJson() const;
  friend bool operator==(const TesmarAdjustmentLevel& a, const TesmarAdjustmentLevel& b) {
    return a.appliedkPa == b.appliedkPa;
  }
  // Applied pressure and reading both agree.
  bool isSamePointAs(const TesmarAdjustmentLevel& o) const {
    return appliedkPa == o.appliedkPa && measuredAdc == o.measuredAdc;
  }
};

class AdjustmentCell {
 public:
  // The levels always hold the zero point (0 kPa, zeroReading); a given level at a pressure already
  // present is dropped (the first one stays); the result is sorted by applied pressure.
  AdjustmentCell(int cellId, const std::vector<TesmarAdjustmentLevel>& levels, int zeroReading);

  int cellId() const { return _cellId; }
  const TesmarAdjustmentLevel& measuredWithZeroApplied() const { return _zero; }
  const std::vector<TesmarAdjustmentLevel>& levels() const { return _levels; }

  // kPa of a raw reading by interpolation between the levels; never allocates.
  double adjustedResult(int raw) const;

  // The whole calibration: id, and every point's applied pressure and reading.
  bool hasSameCalibrationAs(const AdjustmentCell& o) const;

  nlohmann::ordered_json toJson() const;

  // Compares the applied pressures of the zero point and the levels only; ids and readings are not
  // compared. Use hasSameCalibrationAs to notice a recalibration.
  friend bool operator==(const AdjustmentCell& a, const AdjustmentCell& b) {
    return a._zero == b._zero && a._levels == b._levels;
  }

 private:
  int _cellId;
  TesmarAdjustmentLevel _zero;
  std::vector<TesmarAdjustmentLevel> _levels;
};

// Cells in the order they were built or stored. Immutable; copies share the cell list.
class AdjustmentTable {
 public:
  AdjustmentTable();
  explicit AdjustmentTable(std::vector<AdjustmentCell> adjustmentCells);

  static AdjustmentTable empty() { return {}; }

  const std::vector<AdjustmentCell>& adjustmentCells() const { return *_cells; }
  std::size_t size() const { return _cells->size(); }
  // The cell at that position; the position must be below size().
  const AdjustmentCell& operator[](std::size_t index) const { return (*_cells)[index]; }
  // The first cell with that id, or null.
  const AdjustmentCell* getCellById(int cellId) const;
  // The adjustedResult of the cell at that position (below size()), read from the table's packed
  // copy of every cell's levels: one contiguous array instead of a separate list per cell.
  double adjustedResultAt(std::size_t position, int raw) const {
    const PackedLevels& packed = *_packed;
    const std::uint32_t first = packed.firstLevel[position];
    const int* readings = packed.readings.data() + first;
    const double* pressures = packed.pressures.data() + first;
    return adjustment_detail::interpolated(
        packed.firstLevel[position + 1] - first, raw, [readings](std::size_t i) { return readings[i]; },
        [pressures](std::size_t i) { return pressures[i]; });
  }

  nlohmann::ordered_json toJson() const;

  // The complete calibration of every cell, readings and ids included, so that a configuration
  // that was recalibrated never compares equal to the one before.
  friend bool operator==(const AdjustmentTable& a, const AdjustmentTable& b);

 private:
  struct PackedLevels {
    std::vector<std::uint32_t> firstLevel;  // per cell, and one past the last cell
    std::vector<int> readings;
    std::vector<double> pressures;
  };
  static const std::shared_ptr<const PackedLevels>& noLevels();

  std::shared_ptr<const std::vector<AdjustmentCell>> _cells;
  std::shared_ptr<const PackedLevels> _packed;
};

}  // namespace quantorium

template <>
struct std::hash<quantorium::TesmarAdjustmentLevel> {
  std::size_t operator()(const quantorium::TesmarAdjustmentLevel& level) const {
    return std::hash<double>()(level.appliedkPa);
  }
};
