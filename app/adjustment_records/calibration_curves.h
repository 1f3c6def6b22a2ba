#pragma once
// The calibration curve of an adjustment table (mean measured AD per applied pressure, with every
// cell's value), the mean of its per-cell curves over their common pressure range, and the ticks
// of a pressure axis.

#include <span>
#include <utility>
#include <vector>

#include "adjustment_records/automatic_calibration_report.h"
#include "domain/adjustment_table.h"

namespace quantorium {

// One point per applied pressure, ascending; each holds the cells that have a level there, in
// ascending id (a cell's later level at the same pressure wins). The zero reading is not a level.
std::vector<AutomaticCalibrationCurvePoint> buildAutomaticCalibrationCurve(std::span<const AdjustmentCell> cells);
std::vector<AutomaticCalibrationCurvePoint> buildAutomaticCalibrationCurve(
    const std::vector<const AdjustmentCell*>& cells);

// (pressure, mean AD) over the pressures every cell's curve covers, each cell's value linearly
// interpolated where it has no level; without per-cell values, the points' own averages.
std::vector<std::pair<double, double>> buildMeanCalibrationCurve(const std::vector<AutomaticCalibrationCurvePoint>& points);

// The level sets themselves (with 0) when they all agree; else 0, even steps of 1, 2, 2.5, 5 or 10
// times a power of ten (about eight of them) and the axis maximum. Negative and non-finite values
// are dropped; without level sets the highest pressure is the maximum.
std::vector<double> buildCalibrationPressureTicks(const std::vector<std::vector<double>>& pressureLevelSets,
                                                  double highestPressureKpa);

}  // namespace quantorium
