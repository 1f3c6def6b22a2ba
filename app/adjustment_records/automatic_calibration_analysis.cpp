/*
 * Turns the frames of a calibration cycle into report rows, cell maps and a histogram, in two
 * ways. The build functions work on frames kept in memory. The accumulators take frames one at a
 * time and keep running sums, so a level's frames need not be stored. Both ways share mapsOf, the
 * row analysis and the histogram bins, and follow matching rules on which cells count; a rule
 * changed in one has to be changed in the other. A cycle is fed by beginLevel, addFrame for its
 * frames and endLevel, level by level, and report then reads the result.
 */
#include "adjustment_records/automatic_calibration_analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "core/safe_results_frames.h"

namespace quantorium {

namespace {

constexpr double kNegligibleKpa = 1e-6;
constexpr double kMapTolerance = 0.05;
constexpr double kRangeLimitKpa = 0.5;
constexpr double kRangeLimitPercent = 10;
constexpr double kAverageLimitPercent = 5;
constexpr double kVariationLimitPercent = 5;
constexpr double kHysteresisLimitPercent = 5;
constexpr double kSqMmPerCm2 = 100;

// A negative number has no place in a frame; ruling it out here lets callers cast to an unsigned
// index.
bool isActive(const TesmarSensorCell& cell) {
  return cell.status() == TesmarSensorCellStatus::ok && cell.scanningOrderNumber() >= 0;
}

// The scanning order numbers of the active cells, ascending and unique.
std::vector<std::size_t> activeIndexesOf(const TesmarSensorGeometry& geometry) {
  // The ascending order lets callers stop at the first index past a short frame. Two cells sharing
  // a number give one index, so their common reading is counted once.
  std::vector<std::size_t> indexes;
  for (const auto& cell : geometry.allCells()) {
    if (isActive(cell)) indexes.push_back(static_cast<std::size_t>(cell.scanningOrderNumber()));
  }
  std::ranges::sort(indexes);
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  return indexes;
}

// A reference of 50 kPa gives 2.5. The negated comparison also turns NaN into no tolerance.
std::optional<double> toleranceOf(std::optional<double> reference) {
  if (!reference || !(std::abs(*reference) > kNegligibleKpa)) return std::nullopt;
  return std::abs(*reference) * kMapTolerance;
}

std::vector<AutomaticCalibrationGeometryPoint> outlineOf(const TesmarSensorCell& cell) {
  std::vector<AutomaticCalibrationGeometryPoint> outline;
  outline.reserve(cell.polygonVectors().size());
  for (const auto& point : cell.polygonVectors()) outline.push_back({point.x, point.y});
  return outline;
}

// The three maps from per-cell values; the AD map's reference is the mean of its points.
AutomaticCalibrationCellMaps mapsOf(AutomaticCalibrationCellMapPoints adPoints,
                                    AutomaticCalibrationCellMapPoints pressurePoints,
                                    AutomaticCalibrationCellMapPoints deviationPoints, std::optional<double> reference) {
  // Has to be computed before adPoints is moved away below. As a mean of per-cell means it gives
  // each cell the same weight, however many samples it had.
  std::optional<double> adReference;
  if (!adPoints.empty()) {
    double sum = 0;
    for (const auto& point : adPoints) sum += point.value;
    adReference = sum / static_cast<double>(adPoints.size());
  }
  const auto adTolerance = adReference ? std::optional<double>(std::abs(*adReference) * kMapTolerance) : std::nullopt;
  const auto pressureTolerance = toleranceOf(reference);
  // The deviation map has no reference of its own but borrows the pressure tolerance: at a
  // reference of 50 kPa its tolerance is 2.5 kPa.
  return {
      {std::move(adPoints), adReference, adTolerance, std::string(kCellMapUnitAd)},
      {std::move(pressurePoints), reference, pressureTolerance, std::string(kCellMapUnitKpa)},
      {std::move(deviationPoints), std::nullopt, pressureTolerance, std::string(kCellMapUnitKpa)},
  };
}

// Both limits must be passed. 2.4 against 2 is 20 % off but by 0.4 kPa, and 105 against 100 is 5
// kPa off but by 5 %, so neither counts; 112 against 100 does.
bool outOfRange(double value, double reference) {
  return std::abs(reference - value) > kRangeLimitKpa &&
         std::abs(relativePercentDifference(value, reference)) > kRangeLimitPercent;
}

// An average near zero yields 0, so an unloaded level raises no variation error. A spread of 2 at
// an average of 50 gives 4.
double variationPercentOf(double stdDev, double average) {
  return std::abs(average) < kNegligibleKpa ? 0 : stdDev / std::abs(average) * 100;
}

// The first row with the greatest target.
std::optional<std::size_t> topRowOf(const std::vector<AutomaticCalibrationReportRow>& rows) {
  // The strict comparison keeps the first of equal targets: 20, 50, 50 gives index 1. beginLevel
  // decides the same way, and the two must stay in step.
  std::optional<std::size_t> top;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!top || rows[i].targetPressureKpa > rows[*top].targetPressureKpa) top = i;
  }
  return top;
}

}  // namespace

double averageOf(const std::vector<double>& values) {
  if (values.empty()) return 0;
  double sum = 0;
  for (const double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// Divides by n, not n - 1: for 1 and 3 with mean 2 the result is 1. The caller must pass the mean
// of these same values.
double populationStandardDeviation(const std::vector<double>& values, double mean) {
  if (values.size() < 2) return 0;
  double sum = 0;
  for (const double v : values) sum += (v - mean) * (v - mean);
  return std::sqrt(sum / static_cast<double>(values.size()));
}

double relativePercentDifference(double value, double reference) {
  if (std::abs(reference) < kNegligibleKpa) return 0;
  return (value - reference) / reference * 100;
}

// The kPa figures rest on one peak per frame, the AD figures on the samples of all frames pooled
// together. The error flags and the result text are not set here; analyzeAutomaticCalibrationRows
// works them out from the rows.
AutomaticCalibrationReportRow buildAutomaticCalibrationRow(const std::string& directionLabel,
                                                           const std::vector<AdjustedTesmarFrame>& frames,
                                                           const TesmarSensorGeometry& geometry,
                                                           double referencePressureKpa, double manometerStdDevKpa,
                                                           double targetPressureKpa) {
  std::vector<double> peaks;
  std::vector<double> forces;
  std::vector<double> areas;
  for (const auto& frame : frames) {
    const auto results = safeTesmarResultsFrame(frame, geometry);
    peaks.push_back(results.pressurekPa());
    forces.push_back(results.forceN());
    areas.push_back(results.areaSqMm() / kSqMmPerCm2);
  }
  const auto activeIndexes = activeIndexesOf(geometry);
  std::vector<double> adSamples;
  for (const auto& frame : frames) {
    const auto raw = frame.rawData();
    for (const std::size_t index : activeIndexes) {
      if (index >= raw.size()) break;
      adSamples.push_back(raw[index]);
    }
  }

  AutomaticCalibrationReportRow row;
  row.directionLabel = directionLabel;
  row.targetPressureKpa = targetPressureKpa;
  row.manometerAverageKpa = referencePressureKpa;
  row.manometerStdDevKpa = manometerStdDevKpa;
  row.frameCount = static_cast<int>(frames.size());
  row.averageAd = averageOf(adSamples);
  row.stdDevAd = populationStandardDeviation(adSamples, row.averageAd);
  row.averageKpa = averageOf(peaks);
  row.stdDevKpa = populationStandardDeviation(peaks, row.averageKpa);
  if (!peaks.empty()) {
    const auto [lowest, highest] = std::ranges::minmax_element(peaks);
    row.minimumKpa = *lowest;
    row.maximumKpa = *highest;
  }
  // Measured against the manometer's average, not the target: a peak average of 52 at a reading of
  // 50 is an error of 4 %.
  row.errorPercent = relativePercentDifference(row.averageKpa, referencePressureKpa);
  row.variationPercent = variationPercentOf(row.stdDevKpa, row.averageKpa);
  row.averageForceN = averageOf(forces);
  row.averageAreaCm2 = averageOf(areas);
  return row;
}

// Rows must come in capture order, because a row is compared with an up row of the same target
// seen before it. The input stays as it is; flags are set on copies.
std::vector<AutomaticCalibrationReportRow> analyzeAutomaticCalibrationRows(
    const std::vector<AutomaticCalibrationReportRow>& rows) {
  // Points into the caller's rows, not into the copies. Targets pair up on exact equality, and a
  // repeated up target replaces the earlier one.
  std::map<double, const AutomaticCalibrationReportRow*> lastUpByTarget;
  std::vector<AutomaticCalibrationReportRow> analysed;
  analysed.reserve(rows.size());
  for (const auto& input : rows) {
    AutomaticCalibrationReportRow row = input;
    const double reference = row.manometerAverageKpa;
    // Without a real reference the minimum, maximum and average checks are off; variation and
    // hysteresis need none and still apply.
    const bool usable = reference != 0 && !(std::abs(reference) < kNegligibleKpa);
    row.minimumError = usable && outOfRange(row.minimumKpa, reference);
    row.maximumError = usable && outOfRange(row.maximumKpa, reference);
    row.averageError = usable && std::abs(row.errorPercent) > kAverageLimitPercent;
    row.variationError = row.variationPercent > kVariationLimitPercent;
    row.hysteresisError = false;
    if (row.directionLabel == kCalibrationDirectionUp) {
      lastUpByTarget.insert_or_assign(row.targetPressureKpa, &input);
    } else if (const auto up = lastUpByTarget.find(row.targetPressureKpa);
               up != lastUpByTarget.end() && up->second->averageForceN != 0) {
      const double upForce = up->second->averageForceN;
      // The sign is kept: 200 N on the way up and 212 N later gives 6 and an error, while 180 N
      // gives -10 and none.
      row.hysteresisPercent = (row.averageForceN - upForce) * 100 / upForce;
      row.hysteresisError = *row.hysteresisPercent > kHysteresisLimitPercent;
    }

    std::string result;
    const auto addCode = [&result](bool raised, const char* code) {
      if (!raised) return;
      if (!result.empty()) result += ' ';
      result += code;
    };
    addCode(row.averageError, "Err:Average");
    addCode(row.minimumError, "Err:Minimum");
    addCode(row.maximumError, "Err:Maximum");
    addCode(row.variationError, "Err:Variation");
    addCode(row.hysteresisError, "Err:Hysteresis");
    row.result = result.empty() ? std::string(kCalibrationResultOk) : result;
    analysed.push_back(std::move(row));
  }
  return analysed;
}

AutomaticCalibrationCellMaps buildAutomaticCalibrationCellMaps(const std::vector<AdjustedTesmarFrame>& frames,
                                                               std::optional<double> referencePressureKpa,
                                                               const TesmarSensorGeometry& geometry) {
  struct Samples {
    const TesmarSensorCell* cell;
    std::vector<double> pressures;
    std::vector<double> ads;
  };
  // Unlike activeIndexesOf this keeps cells that share a number, since each has its own outline to
  // draw.
  std::vector<Samples> mapped;
  for (const auto& cell : geometry.allCells()) {
    if (isActive(cell)) mapped.push_back({&cell, {}, {}});
  }
  for (const auto& frame : frames) {
    const auto pressures = frame.pressures();
    const auto raw = frame.rawData();
    for (auto& samples : mapped) {
      const auto k = static_cast<std::size_t>(samples.cell->scanningOrderNumber());
      // The cells are in geometry order, not sorted by number, so a later one may still fit: skip
      // this one, but do not stop.
      if (k >= pressures.size()) continue;
      samples.pressures.push_back(pressures[k]);
      if (k < raw.size()) samples.ads.push_back(raw[k]);
    }
  }

  std::vector<AutomaticCalibrationCellMapPoint> adPoints;
  std::vector<AutomaticCalibrationCellMapPoint> pressurePoints;
  std::vector<AutomaticCalibrationCellMapPoint> deviationPoints;
  for (const auto& samples : mapped) {
    if (samples.pressures.empty() || samples.cell->polygonVectors().size() < 3) continue;
    const int id = samples.cell->scanningOrderNumber();
    const auto outline = outlineOf(*samples.cell);
    const double mean = averageOf(samples.pressures);
    pressurePoints.push_back({id, outline, mean});
    deviationPoints.push_back({id, outline, populationStandardDeviation(samples.pressures, mean)});
    if (!samples.ads.empty()) adPoints.push_back({id, outline, averageOf(samples.ads)});
  }
  return mapsOf(std::move(adPoints), std::move(pressurePoints), std::move(deviationPoints), referencePressureKpa);
}

std::vector<AutomaticCalibrationLevelCellMaps> buildAutomaticCalibrationLevelCellMaps(
    const std::vector<std::vector<AdjustedTesmarFrame>>& levelFrames,
    const std::vector<AutomaticCalibrationReportRow>& rows, const TesmarSensorGeometry& geometry) {
  std::vector<AutomaticCalibrationLevelCellMaps> levels;
  // Levels and rows pair up by position; with three levels and two rows the third level is
  // dropped.
  const std::size_t count = std::min(levelFrames.size(), rows.size());
  for (std::size_t i = 0; i < count; ++i) {
    auto maps = buildAutomaticCalibrationCellMaps(levelFrames[i], rows[i].manometerAverageKpa, geometry);
    levels.push_back({rows[i].directionLabel, rows[i].targetPressureKpa, std::move(maps.adMap),
                      std::move(maps.pressureMap), std::move(maps.deviationMap)});
  }
  return levels;
}

std::vector<AutomaticCalibrationHistogramBin> buildAutomaticCalibrationHistogram(
    const std::vector<AdjustedTesmarFrame>& topFrames, const TesmarSensorGeometry& geometry, double binWidthKpa) {
  if (topFrames.empty()) return {};
  const auto activeIndexes = activeIndexesOf(geometry);
  std::vector<double> values;
  for (const auto& frame : topFrames) {
    const auto pressures = frame.pressures();
    for (const std::size_t index : activeIndexes) {
      if (index >= pressures.size()) break;
      if (pressures[index] > 0) values.push_back(pressures[index]);
    }
  }
  return buildAutomaticCalibrationHistogramBins(values, binWidthKpa);
}

AutomaticCalibrationCycleReport buildAutomaticCalibrationCycleReport(
    int cycleNumber, const std::vector<std::vector<AdjustedTesmarFrame>>& levelFrames,
    const std::vector<AutomaticCalibrationReportRow>& rows, const TesmarSensorGeometry& geometry,
    const std::vector<AdjustedTesmarFrame>& topFrames, double binWidthKpa) {
  // topFrames must be the frames of the row topRowOf picks, as that row's manometer average
  // becomes their reference.
  const auto top = topRowOf(rows);
  auto topMaps = buildAutomaticCalibrationCellMaps(
      topFrames, top ? std::optional<double>(rows[*top].manometerAverageKpa) : std::nullopt, geometry);
  return {cycleNumber,
          analyzeAutomaticCalibrationRows(rows),
          buildAutomaticCalibrationHistogram(topFrames, geometry, binWidthKpa),
          std::move(topMaps.pressureMap),
          std::move(topMaps.deviationMap),
          buildAutomaticCalibrationLevelCellMaps(levelFrames, rows, geometry),
          std::nullopt};
}

// ---- Capture-time form -------------------------------------------------------------------------

AutomaticCalibrationLevelAccumulator::AutomaticCalibrationLevelAccumulator(const TesmarSensorGeometry& geometry) {
  // Flattens the geometry into parallel arrays once, so addFrame need not visit cell objects:
  // position c in _index, _areaSqMm, _adWeight, _outlinePosition and the per-cell sums means the
  // same cell.
  const auto& cells = geometry.allCells();
  const auto usableArea = [](const TesmarSensorCell& cell) {
    return std::isfinite(cell.areaSqMm()) && cell.areaSqMm() > 0 ? cell.areaSqMm() : 0.0;
  };
  std::set<std::size_t> seen;
  auto outlines = std::make_shared<AutomaticCalibrationCellOutlines>();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto& cell = cells[i];
    const int number = cell.scanningOrderNumber();
    if (number < 0) continue;
    const auto index = static_cast<std::size_t>(number);
    if (!isActive(cell)) {
      // An inactive cell with an area still counts towards force, loaded area and peak, but not
      // towards AD values, maps or histogram.
      if (usableArea(cell) > 0) _otherWeightedCells.push_back({index, usableArea(cell)});
      continue;
    }
    // Numbers 4, 4, 5 get the weights 1, 0, 1: a reading shared by two cells enters the AD totals
    // once, as with activeIndexesOf.
    const bool first = seen.insert(index).second;
    _index.push_back(static_cast<std::uint32_t>(index));
    _areaSqMm.push_back(usableArea(cell));
    _adWeight.push_back(first ? 1 : 0);
    // One past the greatest index, so addFrame can tell with a single comparison per array whether
    // a frame covers the mapped cells.
    _mappedEnd = std::max(_mappedEnd, index + 1);
    _uniqueIndexes += first ? 1 : 0;
    const bool outlined = cell.polygonVectors().size() >= 3;
    _outlinePosition.push_back(outlined ? static_cast<std::uint32_t>(outlines->size()) : kNoOutline);
    if (outlined) outlines->push_back({number, outlineOf(cell)});
  }
  _outlines = std::move(outlines);
  const std::size_t n = _index.size();
  _shift.assign(n, 0);
  _shiftedSum.assign(n, 0);
  _shiftedSquareSum.assign(n, 0);
  _cellAdSum.assign(n, 0);
  _partialPressureCount.assign(n, 0);
  _partialAdCount.assign(n, 0);
}

// Clears what belongs to a level and keeps what came from the geometry. Setting the frame count to
// 0 is also what makes the next frame choose new shifts.
void AutomaticCalibrationLevelAccumulator::reset(bool keepHistogramValues) {
  _frameCount = 0;
  _peakMean = _peakSquaredDeviations = _peakMinimum = _peakMaximum = 0;
  _forceSum = _areaCm2Sum = 0;
  _adCount = _adSum = _adSquareSum = 0;
  _completeFrames = 0;
  std::ranges::fill(_shift, 0.0);
  std::ranges::fill(_shiftedSum, 0.0);
  std::ranges::fill(_shiftedSquareSum, 0.0);
  std::ranges::fill(_cellAdSum, 0);
  std::ranges::fill(_partialPressureCount, 0);
  std::ranges::fill(_partialAdCount, 0);
  _keepHistogramValues = keepHistogramValues;
  _histogramValues.clear();
}

namespace {
// A loaded cell's pressure, else 0 (NaN and infinities count as not loaded).
inline double loadedPressure(double pressure) {
  return pressure > 0 && pressure < std::numeric_limits<double>::infinity() ? pressure : 0.0;
}
}  // namespace

// One mapped cell's pressure into the frame's force, loaded area and peak and the cell's sums;
// whole and partial frames alike.
inline void AutomaticCalibrationLevelAccumulator::addCellPressure(std::size_t c, double pressure, double& forceSum,
                                                                  double& loadedAreaSqMm, double& peak) {
  // Force, area and peak use the loaded pressure, the cell's sums the pressure as it came, so a
  // negative reading still lowers the cell's mean.
  const double loaded = loadedPressure(pressure);
  forceSum += loaded * _areaSqMm[c];
  loadedAreaSqMm += loaded > 0 ? _areaSqMm[c] : 0.0;
  peak = std::max(peak, _areaSqMm[c] > 0 ? loaded : 0.0);
  // Subtracting a value near the readings keeps the squares small and saves digits: 100 and 102
  // with shift 100 give the sums 2 and 4.
  const double shifted = pressure - _shift[c];
  _shiftedSum[c] += shifted;
  _shiftedSquareSum[c] += shifted * shifted;
}

void AutomaticCalibrationLevelAccumulator::addFrame(const AdjustedTesmarFrame& frame) {
  const auto pressures = frame.pressures();
  const auto raw = frame.rawData();
  const double* p = pressures.data();
  const std::int16_t* r = raw.data();
  const std::size_t n = _index.size();

  // The first frame after a reset fixes the shifts. They must not change until the next reset, or
  // the sums would mix different offsets.
  if (_frameCount == 0) {
    for (std::size_t c = 0; c < n; ++c) _shift[c] = _index[c] < pressures.size() ? p[_index[c]] : 0.0;
  }

  // The frame's force (kPa x mm², divided once per frame), loaded area and peak as its results frame
  // counts them (the full results also compute means and spreads with a division per cell, which
  // nothing here reads).
  double forceSum = 0;
  double loadedAreaSqMm = 0;
  double peak = 0;
  // A frame that covers the mapped cells needs no bounds test per cell and is counted once in
  // _completeFrames, instead of once for each cell.
  if (_mappedEnd <= pressures.size() && _mappedEnd <= raw.size()) {
    std::int64_t adSum = 0;
    std::int64_t adSquareSum = 0;
    for (std::size_t c = 0; c < n; ++c) {
      const std::size_t index = _index[c];
      addCellPressure(c, p[index], forceSum, loadedAreaSqMm, peak);
      const std::int64_t value = r[index];
      _cellAdSum[c] += value;
      // Multiplying by the weight avoids a branch. A cell with weight 0 still adds to its own
      // _cellAdSum above, because its map point needs it.
      adSum += value * _adWeight[c];
      adSquareSum += value * value * _adWeight[c];
    }
    ++_completeFrames;
    _adSum += adSum;
    _adSquareSum += adSquareSum;
    _adCount += _uniqueIndexes;
  } else {
    addPartialFrame(pressures, raw, forceSum, loadedAreaSqMm, peak);
  }
  if (_keepHistogramValues) {
    for (std::size_t c = 0; c < n; ++c) {
      if (_adWeight[c] != 0 && _index[c] < pressures.size() && p[_index[c]] > 0) _histogramValues.push_back(p[_index[c]]);
    }
  }
  for (const auto& cell : _otherWeightedCells) {
    if (cell.index >= pressures.size()) continue;
    const double loaded = loadedPressure(p[cell.index]);
    forceSum += loaded * cell.areaSqMm;
    loadedAreaSqMm += loaded > 0 ? cell.areaSqMm : 0.0;
    peak = std::max(peak, loaded);
  }

  ++_frameCount;
  // The first peak sets both ends; compared with the 0 left by reset, the minimum would stay 0.
  if (_frameCount == 1) {
    _peakMinimum = _peakMaximum = peak;
  } else {
    _peakMinimum = std::min(_peakMinimum, peak);
    _peakMaximum = std::max(_peakMaximum, peak);
  }
  // Welford's running mean and spread, with delta taken before the mean moves and the second
  // factor after. Peaks 10 and 14 give mean 12 and 4 * 2 = 8, so row finds sqrt(8 / 2) = 2.
  const double delta = peak - _peakMean;
  _peakMean += delta / _frameCount;
  _peakSquaredDeviations += delta * (peak - _peakMean);
  // 1 kPa on 1 mm² is a thousandth of a newton: 50 kPa on 200 mm² makes 10 N.
  _forceSum += forceSum / 1000;
  _areaCm2Sum += loadedAreaSqMm / kSqMmPerCm2;
}

// Pressures and raw values may end at different places. The AD totals take a raw value even where
// the pressure is missing, but a cell's own AD sum needs both, matching
// buildAutomaticCalibrationRow and buildAutomaticCalibrationCellMaps.
void AutomaticCalibrationLevelAccumulator::addPartialFrame(std::span<const double> pressures,
                                                           std::span<const std::int16_t> raw, double& forceSum,
                                                           double& loadedAreaSqMm, double& peak) {
  for (std::size_t c = 0; c < _index.size(); ++c) {
    const std::size_t index = _index[c];
    if (index < raw.size() && _adWeight[c] != 0) {
      const std::int64_t value = raw[index];
      _adSum += value;
      _adSquareSum += value * value;
      ++_adCount;
    }
    if (index >= pressures.size()) continue;
    addCellPressure(c, pressures[index], forceSum, loadedAreaSqMm, peak);
    ++_partialPressureCount[c];
    if (index < raw.size()) {
      _cellAdSum[c] += raw[index];
      ++_partialAdCount[c];
    }
  }
}

AutomaticCalibrationReportRow AutomaticCalibrationLevelAccumulator::row(const std::string& directionLabel,
                                                                        double referencePressureKpa,
                                                                        double manometerStdDevKpa,
                                                                        double targetPressureKpa) const {
  AutomaticCalibrationReportRow row;
  row.directionLabel = directionLabel;
  row.targetPressureKpa = targetPressureKpa;
  row.manometerAverageKpa = referencePressureKpa;
  row.manometerStdDevKpa = manometerStdDevKpa;
  row.frameCount = _frameCount;
  if (_adCount > 0) {
    // Variance from integer sums: 1 and 3 give (2 * 10 - 16) / 4 = 1. long double keeps more
    // digits in the subtraction where the platform offers them, and max catches a result rounded
    // below zero.
    const auto n = static_cast<long double>(_adCount);
    const auto sum = static_cast<long double>(_adSum);
    row.averageAd = static_cast<double>(sum / n);
    if (_adCount >= 2) {
      const long double variance = (n * static_cast<long double>(_adSquareSum) - sum * sum) / (n * n);
      row.stdDevAd = static_cast<double>(std::sqrt(std::max<long double>(variance, 0)));
    }
  }
  if (_frameCount > 0) {
    row.averageKpa = _peakMean;
    row.stdDevKpa = _frameCount >= 2 ? std::sqrt(std::max(_peakSquaredDeviations, 0.0) / _frameCount) : 0;
    row.minimumKpa = _peakMinimum;
    row.maximumKpa = _peakMaximum;
    row.averageForceN = _forceSum / _frameCount;
    row.averageAreaCm2 = _areaCm2Sum / _frameCount;
  }
  row.errorPercent = relativePercentDifference(row.averageKpa, referencePressureKpa);
  row.variationPercent = variationPercentOf(row.stdDevKpa, row.averageKpa);
  return row;
}

AutomaticCalibrationCellMaps AutomaticCalibrationLevelAccumulator::cellMaps(
    std::optional<double> referencePressureKpa) const {
  std::vector<std::uint32_t> pressurePositions;
  std::vector<std::uint32_t> adPositions;
  std::vector<double> pressures;
  std::vector<double> deviations;
  std::vector<double> ads;
  for (auto* list : {&pressures, &deviations, &ads}) list->reserve(_outlines->size());
  for (std::size_t c = 0; c < _index.size(); ++c) {
    const std::int64_t pressureCount = _completeFrames + _partialPressureCount[c];
    if (pressureCount == 0 || _outlinePosition[c] == kNoOutline) continue;
    const auto count = static_cast<double>(pressureCount);
    const double shiftedMean = _shiftedSum[c] / count;
    double deviation = 0;
    if (pressureCount >= 2) {
      // Mean of squares less square of mean, which the shift does not alter. With 100 and 102
      // shifted by 100 that is 4 / 2 - 1 = 1, and adding the shift back below gives the mean 101.
      deviation = std::sqrt(std::max(_shiftedSquareSum[c] / count - shiftedMean * shiftedMean, 0.0));
    }
    pressurePositions.push_back(_outlinePosition[c]);
    pressures.push_back(_shift[c] + shiftedMean);
    deviations.push_back(deviation);
    const std::int64_t adCount = _completeFrames + _partialAdCount[c];
    if (adCount > 0) {
      adPositions.push_back(_outlinePosition[c]);
      ads.push_back(static_cast<double>(_cellAdSum[c]) / static_cast<double>(adCount));
    }
  }
  return mapsOf({_outlines, std::move(adPositions), std::move(ads)}, {_outlines, pressurePositions, std::move(pressures)},
                {_outlines, std::move(pressurePositions), std::move(deviations)}, referencePressureKpa);
}

// _topMaps is made from _level, so _level has to be declared before it. The empty maps are what
// report returns for a cycle without a finished level.
AutomaticCalibrationCycleAccumulator::AutomaticCalibrationCycleAccumulator(const TesmarSensorGeometry& geometry,
                                                                           double binWidthKpa)
    : _level(geometry), _binWidthKpa(binWidthKpa), _topMaps(_level.cellMaps(std::nullopt)) {}

void AutomaticCalibrationCycleAccumulator::beginLevel(const std::string& directionLabel, double targetPressureKpa) {
  _direction = directionLabel;
  _target = targetPressureKpa;
  // Compares with finished levels, so the choice is made before frames arrive and histogram values
  // are gathered just for a possible top. A second 50 after a 50 is not the top.
  _levelIsTop = !_topRow || targetPressureKpa > _rows[*_topRow].targetPressureKpa;
  _level.reset(_levelIsTop);
  _inLevel = true;
}

void AutomaticCalibrationCycleAccumulator::addFrame(const AdjustedTesmarFrame& frame) {
  if (_inLevel) _level.addFrame(frame);
}

// The reference enters here, not per frame, because the sums do not depend on it. A call without
// an open level adds no row.
void AutomaticCalibrationCycleAccumulator::endLevel(double referencePressureKpa, double manometerStdDevKpa) {
  if (!_inLevel) return;
  _inLevel = false;
  _rows.push_back(_level.row(_direction, referencePressureKpa, manometerStdDevKpa, _target));
  auto maps = _level.cellMaps(referencePressureKpa);
  if (_levelIsTop) {
    // An index, not a pointer, because _rows may move its elements as it grows.
    _topRow = _rows.size() - 1;
    // Copied, since maps is moved into the level list below.
    _topMaps = maps;
    _topHistogramValues = _level.takeHistogramValues();
  }
  _levelCellMaps.push_back(
      {_direction, _target, std::move(maps.adMap), std::move(maps.pressureMap), std::move(maps.deviationMap)});
}

void AutomaticCalibrationCycleAccumulator::restart() {
  _level.reset(false);
  _inLevel = false;
  _levelIsTop = false;
  _direction.clear();
  _target = 0;
  _rows.clear();
  _levelCellMaps.clear();
  _topRow.reset();
  _topMaps = _level.cellMaps(std::nullopt);
  _topHistogramValues.clear();
}

// Changes nothing, so it can be called mid-cycle; a level still open is not in it. The stored rows
// stay unanalysed, and their flags are worked out afresh on each call.
AutomaticCalibrationCycleReport AutomaticCalibrationCycleAccumulator::report(int cycleNumber) const {
  return {cycleNumber,
          analyzeAutomaticCalibrationRows(_rows),
          _topRow && _rows[*_topRow].frameCount > 0
              ? buildAutomaticCalibrationHistogramBins(_topHistogramValues, _binWidthKpa)
              : std::vector<AutomaticCalibrationHistogramBin>{},
          _topMaps.pressureMap,
          _topMaps.deviationMap,
          _levelCellMaps,
          std::nullopt};
}

}  // namespace quantorium
