/*
 * Derives a mask area's result values from the pooled cells, converting units on the way, and
 * relates the pressure spread to the mean.
 */
#include "mask_results/mask_frame_values.h"

namespace quantorium {

double MaskFrameValues::variationPercent(MeanPressureMode mode) const {
  const bool all = mode == MeanPressureMode::allCells;
  const double mean = all ? meanPressureAllCellskPa : meanPressureLoadedCellskPa;
  const double deviation = all ? standardDeviationAllCellskPa : standardDeviationLoadedCellskPa;
  // A deviation of 5 at a mean of 20 gives 25 percent; an area without pressure gives 0 instead of
  // a division by zero.
  return mean != 0 ? deviation / mean * 100 : 0;
}

MaskFrameValues MaskFrameValuesAccumulator::values() const {
  MaskFrameValues values;
  values.forceN = _accumulator.forceN();
  values.peakPressurekPa = _accumulator.peakPressurekPa;
  values.meanPressureLoadedCellskPa = _accumulator.meanPressurekPa(MeanPressureMode::loadedCells);
  // From mm² to cm²: 250 becomes 2.5.
  values.areaSqCm = _accumulator.loadedAreaSqMm / 100;
  values.standardDeviationLoadedCellskPa = _accumulator.loadedPressureSpreadkPa();
  values.meanPressureAllCellskPa = _accumulator.meanPressurekPa(MeanPressureMode::allCells);
  values.standardDeviationAllCellskPa = _accumulator.allPressureSpreadkPa();
  return values;
}

}  // namespace quantorium
