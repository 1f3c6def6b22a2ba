#pragma once
// The outcome of an automatic calibration of one device: per cycle, one row per direction and
// target pressure with its statistics and verdicts, the histogram of the cell pressures at the
// highest level, the cell maps, and the calibration curve of the device's adjustment table. Rows
// with the direction "Adjustment" check a freshly built table against its own captured levels.
//
// Values only, compared field by field; the flow state and the mask passes share a report through
// a shared_ptr<const>. Pressures in kPa, AD values as raw counts, force in N, area in cm², outlines
// in mm.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quantorium {

inline constexpr std::string_view kCalibrationDirectionUp = "Up";
inline constexpr std::string_view kCalibrationDirectionDown = "Down";
inline constexpr std::string_view kCalibrationDirectionAdjustment = "Adjustment";
inline constexpr std::string_view kCalibrationResultOk = "Ok";
inline constexpr std::string_view kCellMapUnitAd = "AD";
inline constexpr std::string_view kCellMapUnitKpa = "kPa";

struct AutomaticCalibrationReportRow {
  std::string directionLabel;
  double targetPressureKpa = 0;
  // The manometer's mean over the window, or the target when nothing was read.
  double manometerAverageKpa = 0;
  double manometerStdDevKpa = 0;
  int frameCount = 0;
  double averageAd = 0;
  double stdDevAd = 0;
  // Of the per-frame peak pressures.
  double minimumKpa = 0;
  double maximumKpa = 0;
  double averageKpa = 0;
  double stdDevKpa = 0;
  double errorPercent = 0;
  double variationPercent = 0;
  double averageForceN = 0;
  double averageAreaCm2 = 0;
  // Only a row matched to an earlier "Up" row of the same target.
  std::optional<double> hysteresisPercent;
  bool minimumError = false;
  bool maximumError = false;
  bool averageError = false;
  bool variationError = false;
  bool hysteresisError = false;
  // "Ok", or the codes of the raised flags joined by single blanks.
  std::string result = std::string(kCalibrationResultOk);

  bool operator==(const AutomaticCalibrationReportRow&) const = default;
};

struct AutomaticCalibrationHistogramBin {
  double lower = 0;
  double upper = 0;
  int count = 0;

  bool operator==(const AutomaticCalibrationHistogramBin&) const = default;
};

struct AutomaticCalibrationGeometryPoint {
  double x = 0;
  double y = 0;

  bool operator==(const AutomaticCalibrationGeometryPoint&) const = default;
};

struct AutomaticCalibrationCellMapPoint {
  int cellId = 0;
  std::vector<AutomaticCalibrationGeometryPoint> polygon;
  double value = 0;

  bool operator==(const AutomaticCalibrationCellMapPoint&) const = default;
};

// One cell's outline, kept once for every map over the same cells.
struct AutomaticCalibrationCellOutline {
  int cellId = 0;
  std::vector<AutomaticCalibrationGeometryPoint> polygon;
};
using AutomaticCalibrationCellOutlines = std::vector<AutomaticCalibrationCellOutline>;

// A point as read from a map; its outline belongs to the map and lives as long as it.
struct AutomaticCalibrationCellMapPointView {
  int cellId = 0;
  const std::vector<AutomaticCalibrationGeometryPoint>& polygon;
  double value = 0;

  operator AutomaticCalibrationCellMapPoint() const { return {cellId, polygon, value}; }
};

// The points of a cell map, in order: a value each over outlines shared with the other maps of the
// same cells, so a report of many cycles and levels holds each outline once and 8 bytes per value
// (4 more when a map leaves cells out). Copies share their storage; a change copies it first.
class AutomaticCalibrationCellMapPoints {
 public:
  class Iterator {
   public:
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = AutomaticCalibrationCellMapPointView;
    using reference = AutomaticCalibrationCellMapPointView;
    using pointer = void;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    Iterator(const AutomaticCalibrationCellMapPoints* points, std::size_t at) : _points(points), _at(at) {}
    AutomaticCalibrationCellMapPointView operator*() const { return (*_points)[_at]; }
    Iterator& operator++() {
      ++_at;
      return *this;
    }
    Iterator operator++(int) {
      auto before = *this;
      ++_at;
      return before;
    }
    bool operator==(const Iterator& other) const { return _at == other._at; }

   private:
    const AutomaticCalibrationCellMapPoints* _points = nullptr;
    std::size_t _at = 0;
  };

  AutomaticCalibrationCellMapPoints() = default;
  AutomaticCalibrationCellMapPoints(std::initializer_list<AutomaticCalibrationCellMapPoint> points);
  AutomaticCalibrationCellMapPoints(std::vector<AutomaticCalibrationCellMapPoint> points);  // NOLINT: a list of points
  // Value i on outline positions[i]; without positions, value i on outline i.
  AutomaticCalibrationCellMapPoints(std::shared_ptr<const AutomaticCalibrationCellOutlines> outlines,
                                    std::vector<std::uint32_t> positions, std::vector<double> values);

  std::size_t size() const { return _storage ? _storage->values.size() : 0; }
  bool empty() const { return size() == 0; }
  AutomaticCalibrationCellMapPointView operator[](std::size_t i) const;
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }
  void push_back(AutomaticCalibrationCellMapPoint point);

  // Point by point: the same cells, outlines and values in the same order.
  bool operator==(const AutomaticCalibrationCellMapPoints& other) const;

 private:
  struct Storage {
    std::shared_ptr<const AutomaticCalibrationCellOutlines> outlines;
    std::vector<std::uint32_t> positions;
    std::vector<double> values;
    // Set only on outlines this storage made itself, one per value in order, which push_back may
    // extend while nothing else shares them.
    AutomaticCalibrationCellOutlines* ownOutlines = nullptr;
  };

  std::shared_ptr<Storage> _storage;
};

struct AutomaticCalibrationCellMap {
  AutomaticCalibrationCellMapPoints points;
  // The value the colours are centred on, and the deviation from it that takes full colour.
  std::optional<double> referenceValue;
  std::optional<double> tolerance;
  std::string unit;

  // Some point has an outline of 3 or more points.
  bool isDrawable() const;

  bool operator==(const AutomaticCalibrationCellMap&) const = default;
};

struct AutomaticCalibrationLevelCellMaps {
  std::string directionLabel;
  double targetPressureKpa = 0;
  AutomaticCalibrationCellMap adMap;
  AutomaticCalibrationCellMap pressureMap;
  AutomaticCalibrationCellMap deviationMap;

  bool operator==(const AutomaticCalibrationLevelCellMaps&) const = default;
};

struct AutomaticCalibrationCurvePoint {
  double pressureKpa = 0;
  double averageAd = 0;
  std::vector<double> adValues;
  std::vector<int> cellIds;  // parallel to adValues

  bool operator==(const AutomaticCalibrationCurvePoint&) const = default;
};

struct AutomaticCalibrationPassCurve {
  int passNumber = 0;
  std::string areaLabel;
  std::vector<AutomaticCalibrationCurvePoint> points;
  std::string areaKey;

  bool operator==(const AutomaticCalibrationPassCurve&) const = default;
};

struct AutomaticCalibrationCycleReport {
  int cycleNumber = 1;
  std::vector<AutomaticCalibrationReportRow> rows;
  std::vector<AutomaticCalibrationHistogramBin> histogram;
  AutomaticCalibrationCellMap pressureMap;
  AutomaticCalibrationCellMap deviationMap;
  std::vector<AutomaticCalibrationLevelCellMaps> levelCellMaps;
  std::optional<std::string> scopeLabel;  // combined reports only

  bool operator==(const AutomaticCalibrationCycleReport&) const = default;
};

// Made with designated initialisers: a name and cycles, everything else defaulted.
struct AutomaticCalibrationReport {
  std::string geometryName;
  std::vector<AutomaticCalibrationCycleReport> cycles;
  std::vector<AutomaticCalibrationCurvePoint> calibrationCurve;
  std::vector<AutomaticCalibrationPassCurve> passCurves;
  std::vector<std::vector<double>> pressureLevelSets;
  std::vector<AutomaticCalibrationLevelCellMaps> combinedLevelCellMaps;
  std::optional<int> requestedCycleCount;
  std::optional<std::string> interruptionReason;

  // Some cycle has a row.
  bool hasRows() const;

  bool operator==(const AutomaticCalibrationReport&) const = default;
};

// The verdicts of a report's rows over all its cycles: the levels measured, those outside a
// tolerance, and the codes of the tolerances missed, each once in order of first appearance.
struct CalibrationToleranceSummary {
  int levels = 0;
  int outside = 0;
  std::vector<std::string> codes;

  bool operator==(const CalibrationToleranceSummary&) const = default;
};
CalibrationToleranceSummary toleranceSummaryOf(const AutomaticCalibrationReport& report);

// Bins of width binWidthKpa from the multiple of the width at or below the lowest value to the one
// at or above the highest; 20 even bins between the lowest and the highest value instead when the
// width is not a positive number or more than 20 bins would be needed; one bin when all values
// are equal. No values, no bins.
std::vector<AutomaticCalibrationHistogramBin> buildAutomaticCalibrationHistogramBins(const std::vector<double>& values,
                                                                                     double binWidthKpa);

}  // namespace quantorium
