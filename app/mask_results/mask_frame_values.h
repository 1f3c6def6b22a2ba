#pragma once
// The values of one mask area in one frame: force, peak pressure, the mean pressures over the
// loaded cells and over all cells (unloaded cells at 0 kPa), the contact area and the two
// area-weighted standard deviations. Wherever an area's values travel as a vector, it holds five
// doubles indexed by the mask metric: 0 force (N), 1 peak pressure (kPa), 2 mean pressure over
// loaded cells (kPa), 3 contact area (cm²), 4 mean pressure over all cells (kPa).

#include <array>
#include <ranges>

#include "domain/tesmar_frame.h"

namespace quantorium {

inline constexpr int kMaskMetricCount = 5;
using MaskMetricValues = std::array<double, kMaskMetricCount>;

// The metric index of the chosen mean pressure: 4 for all cells, 2 for loaded cells.
constexpr int maskMeanPressureMetric(MeanPressureMode mode) { return mode == MeanPressureMode::allCells ? 4 : 2; }

struct MaskFrameValues {
  double forceN = 0;
  double peakPressurekPa = 0;
  double meanPressureLoadedCellskPa = 0;
  double areaSqCm = 0;
  double standardDeviationLoadedCellskPa = 0;
  double meanPressureAllCellskPa = 0;
  double standardDeviationAllCellskPa = 0;

  MaskMetricValues chartValues() const {
    return {forceN, peakPressurekPa, meanPressureLoadedCellskPa, areaSqCm, meanPressureAllCellskPa};
  }
  // Standard deviation ÷ mean × 100 of the mode's pair; 0 when the mean is 0.
  double variationPercent(MeanPressureMode mode) const;

  bool operator==(const MaskFrameValues&) const = default;
};

// Pools the cells of one or more frames.
class MaskFrameValuesAccumulator {
 public:
  template <std::ranges::input_range Cells>
  void addFrame(const AdjustedTesmarFrame& frame, Cells&& cells) {
    _accumulator.addFrame(frame, std::forward<Cells>(cells));
  }
  // One cell without a centre.
  void add(double pressurekPa, double areaSqMm) { _accumulator.add(pressurekPa, areaSqMm); }
  // Cells packed once for many frames: the same values, one pass without a call per cell.
  void addPressures(std::span<const double> pressures, const SensorCellWeights& cells) {
    _accumulator.addPressures(pressures, cells);
  }

  MaskFrameValues values() const;

 private:
  TesmarFrameValuesAccumulator _accumulator;
};

template <std::ranges::input_range Cells>
MaskFrameValues calculateMaskFrameValues(const AdjustedTesmarFrame& frame, Cells&& cells) {
  MaskFrameValuesAccumulator accumulator;
  accumulator.addFrame(frame, std::forward<Cells>(cells));
  return accumulator.values();
}

}  // namespace quantorium
