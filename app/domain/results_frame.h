#pragma once
// The totals of one calibrated frame (force, loaded area, peak and mean pressures, loaded cells,
// centre of pressure) and their sums over a device's recording.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "domain/point3.h"
#include "domain/sensor_geometry.h"
#include "domain/tesmar_frame.h"

namespace quantorium {

// Immutable. Units: N, mm², kPa, mm.
class TesmarResultsForFrame {
 public:
  TesmarResultsForFrame(double forceN, double areaSqMm, Point3 copMm, double pressurekPa,
                        double meanPressureLoadedCellskPa, double meanPressureAllCellskPa,
                        std::int64_t countLoadedCells, std::int64_t frameNumber, AdjustedTesmarFrame adjustedData);

  double forceN() const { return _forceN; }
  double areaSqMm() const { return _areaSqMm; }
  const Point3& copMm() const { return _copMm; }
  // The frame's peak pressure.
  double pressurekPa() const { return _pressurekPa; }
  double meanPressureLoadedCellskPa() const { return _meanPressureLoadedCellskPa; }
  double meanPressureAllCellskPa() const { return _meanPressureAllCellskPa; }
  std::int64_t countLoadedCells() const { return _countLoadedCells; }
  std::int64_t frameNumber() const { return _frameNumber; }
  const AdjustedTesmarFrame& adjustedData() const { return _adjustedData; }

  std::string toString() const;
  std::size_t hash() const;

  friend bool operator==(const TesmarResultsForFrame& a, const TesmarResultsForFrame& b);

 private:
  double _forceN;
  double _areaSqMm;
  Point3 _copMm;
  double _pressurekPa;
  double _meanPressureLoadedCellskPa;
  double _meanPressureAllCellskPa;
  std::int64_t _countLoadedCells;
  std::int64_t _frameNumber;
  AdjustedTesmarFrame _adjustedData;
};

// The results of a frame over every cell of the geometry, inactive ones included (their pressure is
// 0, so they add area to the all-cells mean only). Cells outside the frame's values are skipped.
TesmarResultsForFrame tesmarResultsFrame(const AdjustedTesmarFrame& frame, const TesmarSensorGeometry& geometry);

// The totals of one device's recording. Mutable while frames are added: one owner at a time;
// workers each fill their own and join them afterwards.
class CumulativeResult {
 public:
  CumulativeResult(std::vector<double> maximumPressureInCellskPa, std::vector<double> sumOfPressuresInCellskPa,
                   std::vector<std::int64_t> counterCellLoadings, std::int64_t countLoadedFrames, double sumOfForcesN,
                   double sumOfPeakPressureskPa, double maximumForceN, double maximumPressurekPa,
                   double maximumAreaSqMm, std::int64_t frameOfMaxForce, std::int64_t frameOfMaxPressure,
                   std::int64_t frameOfMaxArea);

  // n zeroed cell slots, zero totals, no frame of any maximum (-1). A negative n gives no slots.
  static CumulativeResult init(std::int64_t cellCount);

  // Per cell, indexed by scanning order number.
  const std::vector<double>& maximumPressureInCellskPa() const { return _maximumPressureInCellskPa; }
  const std::vector<double>& sumOfPressuresInCellskPa() const { return _sumOfPressuresInCellskPa; }
  const std::vector<std::int64_t>& counterCellLoadings() const { return _counterCellLoadings; }
  // Over the frames with a force above 0.
  std::int64_t countLoadedFrames() const { return _countLoadedFrames; }
  double sumOfForcesN() const { return _sumOfForcesN; }
  double sumOfPeakPressureskPa() const { return _sumOfPeakPressureskPa; }
  double maximumForceN() const { return _maximumForceN; }
  double maximumPressurekPa() const { return _maximumPressurekPa; }
  double maximumAreaSqMm() const { return _maximumAreaSqMm; }
  std::int64_t frameOfMaxForce() const { return _frameOfMaxForce; }
  std::int64_t frameOfMaxPressure() const { return _frameOfMaxPressure; }
  std::int64_t frameOfMaxArea() const { return _frameOfMaxArea; }

  // Adds a frame with a force above 0; any other frame changes nothing. Never allocates: cells
  // beyond the slots (or beyond the frame) are left out. On a tie the earlier frame keeps a maximum.
  void addFrameResult(const TesmarResultsForFrame& results);
  // The same for a frame known by its load and pressures (the per-frame path keeps no results).
  void addFrameLoad(const TesmarFrameLoad& load, std::int64_t frameNumber, std::span<const double> pressures);
  // Many frames in order, one load, number and pressure list each: the same bits as addFrameLoad
  // frame by frame. Each cell's sums still take the frames one after another, but up to four
  // loaded frames a pass, the cells side by side in vector lanes.
  void addFrameLoads(std::span<const TesmarFrameLoad> loads, std::span<const std::int64_t> frameNumbers,
                     std::span<const std::span<const double>> pressures);

  // Both results combined; neither is changed. Per-cell lists are combined where both have a slot;
  // the longer list's slots beyond the shorter one are kept as they are. On a tied maximum this
  // result's frame wins.
  CumulativeResult joinResults(const CumulativeResult& other) const;

  std::string toString() const;

  bool operator==(const CumulativeResult&) const = default;

 private:
  // The frame-wide sums and maxima of a loaded frame.
  void addLoadOfFrame(const TesmarFrameLoad& load, std::int64_t frameNumber);
  // The cells' slots a frame of `values` values adds to.
  std::size_t cellSlotsFor(std::size_t values) const;

  std::vector<double> _maximumPressureInCellskPa;
  std::vector<double> _sumOfPressuresInCellskPa;
  std::vector<std::int64_t> _counterCellLoadings;
  std::int64_t _countLoadedFrames;
  double _sumOfForcesN;
  double _sumOfPeakPressureskPa;
  double _maximumForceN;
  double _maximumPressurekPa;
  double _maximumAreaSqMm;
  std::int64_t _frameOfMaxForce;
  std::int64_t _frameOfMaxPressure;
  std::int64_t _frameOfMaxArea;
};

}  // namespace quantorium

template <>
struct std::hash<quantorium::TesmarResultsForFrame> {
  std::size_t operator()(const quantorium::TesmarResultsForFrame& r) const { return r.hash(); }
};
