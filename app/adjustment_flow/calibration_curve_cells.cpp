/*
 * Builds the calibration curve from the whole adjustment table, or during a mask session from just
 * the cells whose id is among the scanning order numbers of the geometry's active cells.
 */
#include "adjustment_flow/calibration_curve_cells.h"

#include <set>

#include "adjustment_records/calibration_curves.h"

namespace quantorium {

std::vector<AutomaticCalibrationCurvePoint> automaticCalibrationCurveFor(const AdjustmentFlowState& state,
                                                                         const TesmarConfiguration& configuration) {
  const auto& cells = configuration.adjustmentTable().adjustmentCells();
  if (!state.maskSession()) return buildAutomaticCalibrationCurve(cells);
  std::set<int> active;
  for (const auto& cell : configuration.sensorGeometry().activeCells()) active.insert(cell.scanningOrderNumber());
  // Points into the table's cells and keeps their order; without a match the curve is built from
  // an empty list.
  std::vector<const AdjustmentCell*> chosen;
  for (const auto& cell : cells) {
    if (active.contains(cell.cellId())) chosen.push_back(&cell);
  }
  return buildAutomaticCalibrationCurve(chosen);
}

}  // namespace quantorium
