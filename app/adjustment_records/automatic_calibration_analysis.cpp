#include "adjustment_records/automatic_calibration_analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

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

bool isActive(const TesmarSensorCell& cell) {
  return cell.status() == TesmarSensorCellStatus::ok && cell.scanningOrderNumber() >= 0;
}

// The scanning order numbers of the active cells, ascending and unique.
std::vector<std::size_t> activeIndexesOf(const TesmarSensorGeometry& geometry) {
  std::vector<std::size_t> indexes;
  for (const auto& cell : geometry.allCells()) {
    if (isActive(cell)) indexes.push_back(static_cast<std::size_t>(cell.scanningOrderNumber()));
  }
  std::ranges::sort(indexes);
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  return indexes;
}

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
AutomaticCalibrationCellMaps mapsOf(std::vector<AutomaticCalibrationCellMapPoint> adPoints,
                                    std::vector<AutomaticCalibrationCellMapPoint> pressurePoints,
                                    std::vector<AutomaticCalibrationCellMapPoint> deviationPoints,
                                    std::optional<double> reference) {
  std::optional<double> adReference;
  if (!adPoints.empty()) {
    double sum = 0;
    for (const auto& point : adPoints) sum += point.value;
    adReference = sum / static_cast<double>(adPoints.size());
  }
  const auto adTolerance = adReference ? std::optional<double>(std::abs(*adReference) * kMapTolerance) : std::nullopt;
  const auto pressureTolerance = toleranceOf(reference);
  return {
      {std::move(adPoints), adReference, adTolerance, std::string(kCellMapUnitAd)},
      {std::move(pressurePoints), reference, pressureTolerance, std::string(kCellMapUnitKpa)},
      {std::move(deviationPoints), std::nullopt, pressureTolerance, std::string(kCellMapUnitKpa)},
  };
}

bool outOfRange(double value, double reference) {
  return std::abs(reference - value) > kRangeLimitKpa &&
         std::abs(relativePercentDifference(value, reference)) > kRangeLimitPercent;
}

double variationPercentOf(double stdDev, double average) {
  return std::abs(average) < kNegligibleKpa ? 0 : stdDev / std::abs(average) * 100;
}

// The first row with the greatest target.
std::optional<std::size_t> topRowOf(const std::vector<AutomaticCalibrationReportRow>& rows) {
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
  row.errorPercent = relativePercentDifference(row.averageKpa, referencePressureKpa);
  row.variationPercent = variationPercentOf(row.stdDevKpa, row.averageKpa);
  row.averageForceN = averageOf(forces);
  row.averageAreaCm2 = averageOf(areas);
  return row;
}

std::vector<AutomaticCalibrationReportRow> analyzeAutomaticCalibrationRows(
    const std::vector<AutomaticCalibrationReportRow>& rows) {
  std::map<double, const AutomaticCalibrationReportRow*> lastUpByTarget;
  std::vector<AutomaticCalibrationReportRow> analysed;
  analysed.reserve(rows.size());
  for (const auto& input : rows) {
    AutomaticCalibrationReportRow row = input;
    const double reference = row.manometerAverageKpa;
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
  std::vector<Samples> mapped;
  for (const auto& cell : geometry.allCells()) {
    if (isActive(cell)) mapped.push_back({&cell, {}, {}});
  }
  for (const auto& frame : frames) {
    const auto pressures = frame.pressures();
    const auto raw = frame.rawData();
    for (auto& samples : mapped) {
      const auto k = static_cast<std::size_t>(samples.cell->scanningOrderNumber());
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

AutomaticCalibrationLevelAccumulator::AutomaticCalibrationLevelAccumulator(const TesmarSensorGeometry& geometry)
    : _geometry(geometry), _activeIndexes(activeIndexesOf(geometry)) {
  for (const auto& cell : geometry.allCellWeights().cells()) _weightedCells.push_back({cell.index, cell.areaSqMm});
  const auto& cells = geometry.allCells();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (isActive(cells[i])) {
      _mappedCells.push_back({static_cast<std::size_t>(cells[i].scanningOrderNumber()), i, 0, 0, 0, 0, 0, 0});
    }
  }
}

void AutomaticCalibrationLevelAccumulator::reset(bool keepHistogramValues) {
  _frameCount = 0;
  _peakMean = _peakSquaredDeviations = _peakMinimum = _peakMaximum = 0;
  _forceSum = _areaCm2Sum = 0;
  _adCount = _adSum = _adSquareSum = 0;
  for (auto& cell : _mappedCells) {
    cell.pressureCount = cell.adCount = cell.adSum = 0;
    cell.pressureShift = cell.shiftedSum = cell.shiftedSquareSum = 0;
  }
  _keepHistogramValues = keepHistogramValues;
  _histogramValues.clear();
}

void AutomaticCalibrationLevelAccumulator::addFrame(const AdjustedTesmarFrame& frame) {
  const auto pressures = frame.pressures();
  const auto raw = frame.rawData();
  const double* p = pressures.data();
  const std::size_t pressureCount = pressures.size();
  const std::size_t rawCount = raw.size();

  // The frame's force, loaded area and peak as its results frame sums them (the full results also
  // compute means and spreads with a division per cell, which nothing here reads).
  double scaledForce = 0;
  double loadedAreaSqMm = 0;
  double peak = 0;
  for (const auto& cell : _weightedCells) {
    if (cell.index >= pressureCount) continue;
    const double pressure = p[cell.index];
    if (!(std::isfinite(pressure) && pressure > 0)) continue;
    scaledForce += pressure * cell.areaSqMm / 100;
    loadedAreaSqMm += cell.areaSqMm;
    peak = std::max(peak, pressure);
  }

  ++_frameCount;
  if (_frameCount == 1) {
    _peakMinimum = _peakMaximum = peak;
  } else {
    _peakMinimum = std::min(_peakMinimum, peak);
    _peakMaximum = std::max(_peakMaximum, peak);
  }
  const double delta = peak - _peakMean;
  _peakMean += delta / _frameCount;
  _peakSquaredDeviations += delta * (peak - _peakMean);
  _forceSum += scaledForce / 10;
  _areaCm2Sum += loadedAreaSqMm / kSqMmPerCm2;

  std::int64_t adSum = 0;
  std::int64_t adSquareSum = 0;
  std::size_t adCount = 0;
  for (const std::size_t index : _activeIndexes) {
    if (index >= rawCount) break;
    const std::int64_t value = raw[index];
    adSum += value;
    adSquareSum += value * value;
    ++adCount;
  }
  _adSum += adSum;
  _adSquareSum += adSquareSum;
  _adCount += static_cast<std::int64_t>(adCount);

  if (_keepHistogramValues) {
    for (const std::size_t index : _activeIndexes) {
      if (index >= pressureCount) break;
      if (p[index] > 0) _histogramValues.push_back(p[index]);
    }
  }

  for (auto& cell : _mappedCells) {
    if (cell.index >= pressureCount) continue;
    const double pressure = p[cell.index];
    if (cell.pressureCount == 0) cell.pressureShift = pressure;
    const double shifted = pressure - cell.pressureShift;
    cell.shiftedSum += shifted;
    cell.shiftedSquareSum += shifted * shifted;
    ++cell.pressureCount;
    if (cell.index < rawCount) {
      cell.adSum += raw[cell.index];
      ++cell.adCount;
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
  std::vector<AutomaticCalibrationCellMapPoint> adPoints;
  std::vector<AutomaticCalibrationCellMapPoint> pressurePoints;
  std::vector<AutomaticCalibrationCellMapPoint> deviationPoints;
  const auto& cells = _geometry.allCells();
  for (const auto& sums : _mappedCells) {
    const auto& cell = cells[sums.geometryPosition];
    if (sums.pressureCount == 0 || cell.polygonVectors().size() < 3) continue;
    const int id = cell.scanningOrderNumber();
    const auto outline = outlineOf(cell);
    const auto n = static_cast<double>(sums.pressureCount);
    const double shiftedMean = sums.shiftedSum / n;
    double deviation = 0;
    if (sums.pressureCount >= 2) {
      deviation = std::sqrt(std::max(sums.shiftedSquareSum / n - shiftedMean * shiftedMean, 0.0));
    }
    pressurePoints.push_back({id, outline, sums.pressureShift + shiftedMean});
    deviationPoints.push_back({id, outline, deviation});
    if (sums.adCount > 0) {
      adPoints.push_back({id, outline, static_cast<double>(sums.adSum) / static_cast<double>(sums.adCount)});
    }
  }
  return mapsOf(std::move(adPoints), std::move(pressurePoints), std::move(deviationPoints), referencePressureKpa);
}

AutomaticCalibrationCycleAccumulator::AutomaticCalibrationCycleAccumulator(const TesmarSensorGeometry& geometry,
                                                                           double binWidthKpa)
    : _level(geometry), _binWidthKpa(binWidthKpa), _topMaps(_level.cellMaps(std::nullopt)) {}

void AutomaticCalibrationCycleAccumulator::beginLevel(const std::string& directionLabel, double targetPressureKpa) {
  _direction = directionLabel;
  _target = targetPressureKpa;
  _levelIsTop = !_topRow || targetPressureKpa > _rows[*_topRow].targetPressureKpa;
  _level.reset(_levelIsTop);
  _inLevel = true;
}

void AutomaticCalibrationCycleAccumulator::addFrame(const AdjustedTesmarFrame& frame) {
  if (_inLevel) _level.addFrame(frame);
}

void AutomaticCalibrationCycleAccumulator::endLevel(double referencePressureKpa, double manometerStdDevKpa) {
  if (!_inLevel) return;
  _inLevel = false;
  _rows.push_back(_level.row(_direction, referencePressureKpa, manometerStdDevKpa, _target));
  auto maps = _level.cellMaps(referencePressureKpa);
  if (_levelIsTop) {
    _topRow = _rows.size() - 1;
    _topMaps = maps;
    _topHistogramValues = _level.takeHistogramValues();
  }
  _levelCellMaps.push_back(
      {_direction, _target, std::move(maps.adMap), std::move(maps.pressureMap), std::move(maps.deviationMap)});
}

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
