#pragma once
// The frames and manometer values of each step of an automatic calibration turned into the rows,
// verdicts, histogram and cell maps of one cycle report; the adjustment check uses the same with
// "Adjustment" rows in a single cycle 1.
//
// Two forms give the same report:
// - the batch functions take the frames of every level once the cycle is done;
// - AutomaticCalibrationCycleAccumulator takes each frame as it is captured and keeps only running
//   sums per cell, plus the pressures of the highest level for the histogram, so a long run does
//   not hold every frame of every level and cycle.
// Everything is pure (no settings, no logging beyond the frame results' mismatch line, no files),
// so a flow may run it in a worker. Cell numbers and outlines come from files: a cell beyond a
// frame's values contributes nothing from that frame.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "adjustment_records/automatic_calibration_report.h"
#include "domain/sensor_geometry.h"
#include "domain/tesmar_frame.h"

namespace quantorium {

// Sum over count; 0 for no values.
double averageOf(const std::vector<double>& values);
// Population form (divisor n) around the given mean; 0 below 2 values.
double populationStandardDeviation(const std::vector<double>& values, double mean);
// (value - reference) / reference * 100; 0 for a reference of magnitude below 1e-6.
double relativePercentDifference(double value, double reference);

// One row from a step's frames, with no verdicts yet (flags false, result "Ok").
AutomaticCalibrationReportRow buildAutomaticCalibrationRow(const std::string& directionLabel,
                                                           const std::vector<AdjustedTesmarFrame>& frames,
                                                           const TesmarSensorGeometry& geometry,
                                                           double referencePressureKpa, double manometerStdDevKpa,
                                                           double targetPressureKpa);

// The rows of one cycle, in capture order, with their flags, hysteresis and result.
std::vector<AutomaticCalibrationReportRow> analyzeAutomaticCalibrationRows(
    const std::vector<AutomaticCalibrationReportRow>& rows);

struct AutomaticCalibrationCellMaps {
  AutomaticCalibrationCellMap adMap;
  AutomaticCalibrationCellMap pressureMap;
  AutomaticCalibrationCellMap deviationMap;

  bool operator==(const AutomaticCalibrationCellMaps&) const = default;
};

AutomaticCalibrationCellMaps buildAutomaticCalibrationCellMaps(const std::vector<AdjustedTesmarFrame>& frames,
                                                               std::optional<double> referencePressureKpa,
                                                               const TesmarSensorGeometry& geometry);

// Level i's frames mapped with row i's reference, for as many levels as both lists have.
std::vector<AutomaticCalibrationLevelCellMaps> buildAutomaticCalibrationLevelCellMaps(
    const std::vector<std::vector<AdjustedTesmarFrame>>& levelFrames,
    const std::vector<AutomaticCalibrationReportRow>& rows, const TesmarSensorGeometry& geometry);

// The positive pressures of the active cells in the top frames, binned.
std::vector<AutomaticCalibrationHistogramBin> buildAutomaticCalibrationHistogram(
    const std::vector<AdjustedTesmarFrame>& topFrames, const TesmarSensorGeometry& geometry, double binWidthKpa);

AutomaticCalibrationCycleReport buildAutomaticCalibrationCycleReport(
    int cycleNumber, const std::vector<std::vector<AdjustedTesmarFrame>>& levelFrames,
    const std::vector<AutomaticCalibrationReportRow>& rows, const TesmarSensorGeometry& geometry,
    const std::vector<AdjustedTesmarFrame>& topFrames, double binWidthKpa);

// The element at [device][cycle] of a per-device, per-cycle list; an empty list when either index
// lies outside it.
template <class T>
const std::vector<T>& topPressureFramesAt(const std::vector<std::vector<std::vector<T>>>& framesByDeviceAndCycle,
                                          std::size_t deviceIndex, std::size_t cycleIndex) {
  static const std::vector<T> none;
  if (deviceIndex >= framesByDeviceAndCycle.size()) return none;
  const auto& cycles = framesByDeviceAndCycle[deviceIndex];
  return cycleIndex < cycles.size() ? cycles[cycleIndex] : none;
}

// Running sums of one level's frames over one geometry. The cell lists are packed once; a frame
// costs one pass over them and allocates nothing (the histogram values, when kept, grow by
// doubling). One owner at a time.
class AutomaticCalibrationLevelAccumulator {
 public:
  explicit AutomaticCalibrationLevelAccumulator(const TesmarSensorGeometry& geometry);

  // Forgets the frames; keepHistogramValues tells whether this level's positive active-cell
  // pressures are kept for a histogram.
  void reset(bool keepHistogramValues);
  void addFrame(const AdjustedTesmarFrame& frame);

  int frameCount() const { return _frameCount; }
  AutomaticCalibrationReportRow row(const std::string& directionLabel, double referencePressureKpa,
                                    double manometerStdDevKpa, double targetPressureKpa) const;
  AutomaticCalibrationCellMaps cellMaps(std::optional<double> referencePressureKpa) const;
  const std::vector<double>& histogramValues() const { return _histogramValues; }
  std::vector<double> takeHistogramValues() { return std::move(_histogramValues); }

 private:
  // The frame totals count every cell with an index and a finite, positive area, as the results
  // frame does: the mapped cells carry their area (0 when it is not usable), the other cells
  // (inactive ones) are listed apart. A mapped cell is active with an index 0 or more, in geometry
  // order; its AD weight is 1 for the first mapped cell of each index, which gives each index once
  // to the AD samples and the histogram. Per-cell pressures are summed as differences from the
  // cell's value in the level's first frame, which keeps a small spread exact beside a high level.
  // Parallel arrays, so the per-frame pass reads only what it needs.
  struct WeightedCell {
    std::size_t index;
    double areaSqMm;
  };

  void addCellPressure(std::size_t cell, double pressure, double& forceSum, double& loadedAreaSqMm, double& peak);
  void addPartialFrame(std::span<const double> pressures, std::span<const std::int16_t> raw, double& forceSum,
                       double& loadedAreaSqMm, double& peak);

  std::vector<WeightedCell> _otherWeightedCells;
  std::vector<std::uint32_t> _index;
  std::vector<double> _areaSqMm;
  std::vector<std::int64_t> _adWeight;
  // Each mapped cell's outline among _outlines, which every map of this geometry shares.
  static constexpr std::uint32_t kNoOutline = UINT32_MAX;
  std::vector<std::uint32_t> _outlinePosition;
  std::shared_ptr<const AutomaticCalibrationCellOutlines> _outlines;
  std::size_t _mappedEnd = 0;    // one past the highest mapped index
  std::int64_t _uniqueIndexes = 0;
  std::vector<double> _shift;
  std::vector<double> _shiftedSum;
  std::vector<double> _shiftedSquareSum;
  std::vector<std::int64_t> _cellAdSum;
  // Frames that held every mapped cell's pressure and raw value count for all cells at once; the
  // others count per cell.
  std::int64_t _completeFrames = 0;
  std::vector<std::int64_t> _partialPressureCount;
  std::vector<std::int64_t> _partialAdCount;

  int _frameCount = 0;
  // Per-frame peak pressure: Welford's running mean and squared deviations.
  double _peakMean = 0;
  double _peakSquaredDeviations = 0;
  double _peakMinimum = 0;
  double _peakMaximum = 0;
  double _forceSum = 0;
  double _areaCm2Sum = 0;
  // Raw values are 16-bit, so their sums are exact in 64 bits.
  std::int64_t _adCount = 0;
  std::int64_t _adSum = 0;
  std::int64_t _adSquareSum = 0;
  bool _keepHistogramValues = false;
  std::vector<double> _histogramValues;
};

// The capture-time form of buildAutomaticCalibrationCycleReport: levels are begun and ended in
// capture order, frames added in between. Only the highest level so far (the first on a tie) keeps
// its pressures, for the histogram.
class AutomaticCalibrationCycleAccumulator {
 public:
  AutomaticCalibrationCycleAccumulator(const TesmarSensorGeometry& geometry, double binWidthKpa);

  void beginLevel(const std::string& directionLabel, double targetPressureKpa);
  // Ignored outside a level.
  void addFrame(const AdjustedTesmarFrame& frame);
  // The level's reference pressure (the manometer's mean, or the target when none was read).
  void endLevel(double referencePressureKpa, double manometerStdDevKpa);

  const std::vector<AutomaticCalibrationReportRow>& rows() const { return _rows; }
  AutomaticCalibrationCycleReport report(int cycleNumber) const;
  // Forgets the cycle for the next one; the reports made so far keep their values, and the next
  // cycle's maps share their outlines.
  void restart();

 private:
  AutomaticCalibrationLevelAccumulator _level;
  double _binWidthKpa;
  bool _inLevel = false;
  bool _levelIsTop = false;
  std::string _direction;
  double _target = 0;
  std::vector<AutomaticCalibrationReportRow> _rows;
  std::vector<AutomaticCalibrationLevelCellMaps> _levelCellMaps;
  std::optional<std::size_t> _topRow;
  AutomaticCalibrationCellMaps _topMaps;
  std::vector<double> _topHistogramValues;
};

}  // namespace quantorium
