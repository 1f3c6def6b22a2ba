/*
 * Computes the figures of single frames and folds them into running results for each cell and for
 * the whole measurement. tesmarResultsFrame reduces an adjusted frame to a TesmarResultsForFrame;
 * a CumulativeResult starts from init and takes frames one by one or in batches. Both ways skip
 * frames whose force is not above 0, pass the frame's totals through addLoadOfFrame and apply the
 * same rule to the cells. joinResults merges two accumulations into a new one.
 */
#include "domain/results_frame.h"

#include <algorithm>
#include <functional>

#include "domain/double_lanes.h"
#include "foundation/formatting.h"
#include "foundation/text_form.h"

namespace quantorium {

TesmarResultsForFrame::TesmarResultsForFrame(double forceN, double areaSqMm, Point3 copMm, double pressurekPa,
                                             double meanPressureLoadedCellskPa, double meanPressureAllCellskPa,
                                             std::int64_t countLoadedCells, std::int64_t frameNumber,
                                             AdjustedTesmarFrame adjustedData)
    : _forceN(forceN),
      _areaSqMm(areaSqMm),
      _copMm(copMm),
      _pressurekPa(pressurekPa),
      _meanPressureLoadedCellskPa(meanPressureLoadedCellskPa),
      _meanPressureAllCellskPa(meanPressureAllCellskPa),
      _countLoadedCells(countLoadedCells),
      _frameNumber(frameNumber),
      _adjustedData(std::move(adjustedData)) {}

// Most figures are rounded to four decimals, so two results that differ slightly can print alike.
std::string TesmarResultsForFrame::toString() const {
  return "TesmarResultsForFrame(forceN: " + formatFixed(_forceN, 4) + ", areaSqMm: " + formatFixed(_areaSqMm, 4) +
         ", pressurekPa: " + formatFixed(_pressurekPa, 4) +
         ", meanPressureLoadedCellskPa: " + formatDouble(_meanPressureLoadedCellskPa) +
         ", meanPressureAllCellskPa: " + formatDouble(_meanPressureAllCellskPa) +
         ", copMm.x: " + formatFixed(_copMm.x, 4) + ", copMm.y: " + formatFixed(_copMm.y, 4) +
         ", copMm.z: " + formatFixed(_copMm.z, 4) + ", frameNumber: " + std::to_string(_frameNumber) +
         ", countLoadedCells: " + std::to_string(_countLoadedCells) + ", adjustedData: " + _adjustedData.toString() +
         ", )";
}

// Covers the same fields as operator==. A field that equality ignores must stay out of here, or
// equal results could hash differently.
std::size_t TesmarResultsForFrame::hash() const {
  const std::hash<double> h;
  std::size_t value = h(_forceN);
  for (double d : {_areaSqMm, _pressurekPa, _meanPressureLoadedCellskPa, _meanPressureAllCellskPa}) {
    value = value * 31 + h(d);
  }
  value = value * 31 + std::hash<Point3>()(_copMm);
  value = value * 31 + std::hash<std::int64_t>()(_countLoadedCells);
  value = value * 31 + std::hash<std::int64_t>()(_frameNumber);
  return value * 31 + _adjustedData.hash();
}

// Doubles are compared exactly, without a tolerance, and a NaN in one of them makes a result
// unequal even to itself. The adjusted frame is compared last, after the single numbers.
bool operator==(const TesmarResultsForFrame& a, const TesmarResultsForFrame& b) {
  return a._forceN == b._forceN && a._areaSqMm == b._areaSqMm && a._copMm == b._copMm &&
         a._pressurekPa == b._pressurekPa && a._meanPressureLoadedCellskPa == b._meanPressureLoadedCellskPa &&
         a._meanPressureAllCellskPa == b._meanPressureAllCellskPa && a._countLoadedCells == b._countLoadedCells &&
         a._frameNumber == b._frameNumber && a._adjustedData.equals(b._adjustedData);
}

TesmarResultsForFrame tesmarResultsFrame(const AdjustedTesmarFrame& frame, const TesmarSensorGeometry& geometry) {
  // A fresh accumulator receives just this one frame, so the totals, peak and means read from it
  // below belong to this frame alone.
  TesmarFrameValuesAccumulator accumulator;
  accumulator.addFrame(frame, geometry.allCellWeights());
  return TesmarResultsForFrame(accumulator.forceN(), accumulator.loadedAreaSqMm, accumulator.copMm(),
                               accumulator.peakPressurekPa, accumulator.meanPressurekPa(MeanPressureMode::loadedCells),
                               accumulator.meanPressurekPa(MeanPressureMode::allCells), accumulator.loadedCellCount,
                               frame.frameNumber(), frame);
}

// ---------------------------------------------------------------------------------------------

CumulativeResult::CumulativeResult(std::vector<double> maximumPressureInCellskPa,
                                   std::vector<double> sumOfPressuresInCellskPa,
                                   std::vector<std::int64_t> counterCellLoadings, std::int64_t countLoadedFrames,
                                   double sumOfForcesN, double sumOfPeakPressureskPa, double maximumForceN,
                                   double maximumPressurekPa, double maximumAreaSqMm, std::int64_t frameOfMaxForce,
                                   std::int64_t frameOfMaxPressure, std::int64_t frameOfMaxArea)
    : _maximumPressureInCellskPa(std::move(maximumPressureInCellskPa)),
      _sumOfPressuresInCellskPa(std::move(sumOfPressuresInCellskPa)),
      _counterCellLoadings(std::move(counterCellLoadings)),
      _countLoadedFrames(countLoadedFrames),
      _sumOfForcesN(sumOfForcesN),
      _sumOfPeakPressureskPa(sumOfPeakPressureskPa),
      _maximumForceN(maximumForceN),
      _maximumPressurekPa(maximumPressurekPa),
      _maximumAreaSqMm(maximumAreaSqMm),
      _frameOfMaxForce(frameOfMaxForce),
      _frameOfMaxPressure(frameOfMaxPressure),
      _frameOfMaxArea(frameOfMaxArea) {}

CumulativeResult CumulativeResult::init(std::int64_t cellCount) {
  // A negative count becomes 0 before the cast; cast directly, -1 would turn into a huge unsigned
  // size.
  const auto n = static_cast<std::size_t>(std::max<std::int64_t>(cellCount, 0));
  // The frame numbers of the three maxima start at -1, meaning that no frame has set a maximum
  // yet.
  return CumulativeResult(std::vector<double>(n, 0.0), std::vector<double>(n, 0.0), std::vector<std::int64_t>(n, 0), 0,
                          0, 0, 0, 0, 0, -1, -1, -1);
}

// The result's pressurekPa goes in as the load's peak pressure; the cells come from the adjusted
// frame the result carries.
void CumulativeResult::addFrameResult(const TesmarResultsForFrame& r) {
  addFrameLoad({r.forceN(), r.pressurekPa(), r.areaSqMm()}, r.frameNumber(), r.adjustedData().pressures());
}

// Adds a load without testing it, so callers must first make sure that its force is above 0. The
// comparisons are strict, so the earliest added frame keeps a tied maximum: forces 5, 8 and 8 in
// frames 0, 1 and 2 give a maximum of 8 in frame 1.
void CumulativeResult::addLoadOfFrame(const TesmarFrameLoad& load, std::int64_t frameNumber) {
  if (load.forceN > _maximumForceN) {
    _maximumForceN = load.forceN;
    _frameOfMaxForce = frameNumber;
  }
  if (load.peakPressurekPa > _maximumPressurekPa) {
    _maximumPressurekPa = load.peakPressurekPa;
    _frameOfMaxPressure = frameNumber;
  }
  if (load.loadedAreaSqMm > _maximumAreaSqMm) {
    _maximumAreaSqMm = load.loadedAreaSqMm;
    _frameOfMaxArea = frameNumber;
  }
  _sumOfForcesN += load.forceN;
  _sumOfPeakPressureskPa += load.peakPressurekPa;
  // Rises together with the two sums above, so it is the number of frames they contain.
  _countLoadedFrames += 1;
}

// The smallest of the four sizes bounds the cell loops. A frame with fewer cells leaves the
// remaining slots untouched, and cells beyond the lists are ignored.
std::size_t CumulativeResult::cellSlotsFor(std::size_t values) const {
  return std::min({values, _sumOfPressuresInCellskPa.size(), _counterCellLoadings.size(),
                   _maximumPressureInCellskPa.size()});
}

void CumulativeResult::addFrameLoad(const TesmarFrameLoad& load, std::int64_t frameNumber,
                                    std::span<const double> pressures) {
  // Written as a negated comparison so that a NaN force is skipped too; `forceN <= 0` would let it
  // through.
  if (!(load.forceN > 0)) return;
  addLoadOfFrame(load, frameNumber);
  const std::size_t n = cellSlotsFor(pressures.size());
  double* sums = _sumOfPressuresInCellskPa.data();
  std::int64_t* counts = _counterCellLoadings.data();
  double* maxima = _maximumPressureInCellskPa.data();
  // Branch-free so that the loop vectorises; unloaded cells (0, negative, NaN) add nothing.
  for (std::size_t i = 0; i < n; ++i) {
    // For a cell starting at zero, pressures of -2, NaN and 3 in three loaded frames leave a sum
    // of 3, a count of 1 and a maximum of 3.
    const double p = pressures[i];
    const bool loaded = p > 0;
    sums[i] += loaded ? p : 0.0;
    counts[i] += loaded ? 1 : 0;
    maxima[i] = loaded && p > maxima[i] ? p : maxima[i];
  }
}

namespace {
QUANTORIUM_LANES_BEGIN
// `Frames` frames' pressures added to the cells' sums, counts and maxima, frame after frame in
// each cell, four cells a step.
template <std::size_t Frames>
[[gnu::always_inline]] inline void addCellsInLanes(const double* const* frames, std::size_t n, double* sums,
                                                   std::int64_t* counts, double* maxima) {
  using namespace lanes;
  const Lanes zero{};
  std::size_t i = 0;
  // Full steps only: with n = 10 the steps start at cells 0 and 4, and cells 8 and 9 are left to
  // the loop below.
  for (; i + kLanes <= n; i += kLanes) {
    // Sum, count and maximum are loaded once, updated by all frames of the batch and stored once,
    // which is what batching saves over adding the frames singly.
    Lanes sum = loadLanes<Lanes>(sums + i);
    LaneMask count = loadLanes<LaneMask>(counts + i);
    Lanes maximum = loadLanes<Lanes>(maxima + i);
    // Frames are added in their given order. Floating-point sums depend on order, so this keeps
    // the rounding the same as adding the frames one after another.
    for (std::size_t k = 0; k < Frames; ++k) {
      const Lanes p = loadLanes<Lanes>(frames[k] + i);
      const LaneMask loaded = p > zero;
      sum += selected(loaded, p);
      count -= loaded;  // a set mask is -1
      maximum = chosen(loaded & (p > maximum), p, maximum);
    }
    storeLanes(sums + i, sum);
    storeLanes(counts + i, count);
    storeLanes(maxima + i, maximum);
  }
  // The cells left after the last full step, by the same rule as in addFrameLoad; with fewer than
  // four cells this loop does all the work.
  for (; i < n; ++i) {
    for (std::size_t k = 0; k < Frames; ++k) {
      const double p = frames[k][i];
      const bool loaded = p > 0;
      sums[i] += loaded ? p : 0.0;
      counts[i] += loaded ? 1 : 0;
      maxima[i] = loaded && p > maxima[i] ? p : maxima[i];
    }
  }
}

// Selects between two builds of the same loop. Because addCellsInLanes is always inlined, its body
// is compiled inside each `add`, under that function's own attributes.
template <bool Wide>
struct CellLanes;

template <>
struct CellLanes<false> {
  template <std::size_t Frames>
  static void add(const double* const* frames, std::size_t n, double* sums, std::int64_t* counts, double* maxima) {
    addCellsInLanes<Frames>(frames, n, sums, counts, maxima);
  }
};

// Reached only after addFrameLoads has found lanes::wideLanes() true; keep that test in front of
// any new call.
template <>
struct CellLanes<true> {
  template <std::size_t Frames>
  QUANTORIUM_LANES_WIDE static void add(const double* const* frames, std::size_t n, double* sums,
                                        std::int64_t* counts, double* maxima) {
    addCellsInLanes<Frames>(frames, n, sums, counts, maxima);
  }
};

template <bool Wide>
void addCells(const double* const* frames, std::size_t count, std::size_t n, double* sums, std::int64_t* counts,
              double* maxima) {
  // Turns the run-time count into a template argument, so the loop over frames has a length known
  // at compile time. A count of 0, left when the remaining frames are all unloaded, does nothing.
  // The cases must reach up to lanes::kLanes, the batch limit, because a larger count would be
  // dropped silently.
  switch (count) {
    case 1: CellLanes<Wide>::template add<1>(frames, n, sums, counts, maxima); break;
    case 2: CellLanes<Wide>::template add<2>(frames, n, sums, counts, maxima); break;
    case 3: CellLanes<Wide>::template add<3>(frames, n, sums, counts, maxima); break;
    case 4: CellLanes<Wide>::template add<4>(frames, n, sums, counts, maxima); break;
    default: break;
  }
}
QUANTORIUM_LANES_END
}  // namespace

// Gives what addFrameLoad would give for each frame in turn, but visits the cells once per batch.
// The three spans are read at the same index, so frameNumbers and pressures must be at least as
// long as loads.
void CumulativeResult::addFrameLoads(std::span<const TesmarFrameLoad> loads, std::span<const std::int64_t> frameNumbers,
                                     std::span<const std::span<const double>> pressures) {
  const bool wide = lanes::wideLanes();
  std::size_t k = 0;
  while (k < loads.size()) {
    // Up to four loaded frames whose pressures reach as many slots.
    const double* frames[lanes::kLanes];
    std::size_t taken = 0;
    std::size_t n = 0;
    for (; k < loads.size() && taken < lanes::kLanes; ++k) {
      // An unloaded frame takes no place in the batch and does not end it.
      if (!(loads[k].forceN > 0)) continue;
      const std::size_t slots = cellSlotsFor(pressures[k].size());
      // Leaves k on this frame, so it opens the next batch. With forces 5, 0, 7, 3 and slots 100,
      // 100, 100, 80, the first batch holds frames 0 and 2 and the second holds frame 3. The test
      // on `taken` lets the first loaded frame in whatever its size, so every round makes
      // progress.
      if (taken > 0 && slots != n) break;
      // Must come after the break above, or a frame put off to the next batch would be counted
      // twice.
      addLoadOfFrame(loads[k], frameNumbers[k]);
      n = slots;
      frames[taken++] = pressures[k].data();
    }
    if (wide) {
      addCells<true>(frames, taken, n, _sumOfPressuresInCellskPa.data(), _counterCellLoadings.data(),
                     _maximumPressureInCellskPa.data());
    } else {
      addCells<false>(frames, taken, n, _sumOfPressuresInCellskPa.data(), _counterCellLoadings.data(),
                      _maximumPressureInCellskPa.data());
    }
  }
}

namespace {
// Combined where both lists have a slot; the longer list's remaining slots are taken unchanged.
template <class T, class Combine>
std::vector<T> combined(const std::vector<T>& a, const std::vector<T>& b, Combine combine) {
  // Starting from a copy of the longer list keeps its tail: [1, 2, 3] and [10, 20] combined by sum
  // give [11, 22, 3].
  const auto& longer = a.size() >= b.size() ? a : b;
  std::vector<T> out(longer);
  const std::size_t shared = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < shared; ++i) out[i] = combine(a[i], b[i]);
  return out;
}

// Strictly greater takes the other's value and frame; ties and undefined values keep ours.
void takeIfGreater(double& value, std::int64_t& frame, double otherValue, std::int64_t otherFrame) {
  if (otherValue > value) {
    value = otherValue;
    frame = otherFrame;
  }
}
}  // namespace

// Leaves both inputs unchanged. Frame numbers are taken over as they are, so both sides must
// number their frames on the same scale. On a tied maximum this side's frame is kept, so swapping
// the sides can change the frame numbers. A side fresh from init adds nothing, as its maxima of 0
// and frames of -1 do not win.
CumulativeResult CumulativeResult::joinResults(const CumulativeResult& other) const {
  const auto sum = [](auto x, auto y) { return x + y; };
  CumulativeResult joined(
      combined(_maximumPressureInCellskPa, other._maximumPressureInCellskPa,
               [](double x, double y) { return y > x ? y : x; }),
      combined(_sumOfPressuresInCellskPa, other._sumOfPressuresInCellskPa, sum),
      combined(_counterCellLoadings, other._counterCellLoadings, sum), _countLoadedFrames + other._countLoadedFrames,
      _sumOfForcesN + other._sumOfForcesN, _sumOfPeakPressureskPa + other._sumOfPeakPressureskPa, _maximumForceN,
      _maximumPressurekPa, _maximumAreaSqMm, _frameOfMaxForce, _frameOfMaxPressure, _frameOfMaxArea);
  // The joined result starts with this side's maxima; each value is then replaced together with
  // its frame number, so the pair always comes from one side.
  takeIfGreater(joined._maximumForceN, joined._frameOfMaxForce, other._maximumForceN, other._frameOfMaxForce);
  takeIfGreater(joined._maximumPressurekPa, joined._frameOfMaxPressure, other._maximumPressurekPa,
                other._frameOfMaxPressure);
  takeIfGreater(joined._maximumAreaSqMm, joined._frameOfMaxArea, other._maximumAreaSqMm, other._frameOfMaxArea);
  return joined;
}

// Prints the cell lists through listTextOf and the totals to four decimals; a frame number of -1
// shows that no maximum was set.
std::string CumulativeResult::toString() const {
  return "CumulativeResult(maximumPressureInCellskPa " + listTextOf(_maximumPressureInCellskPa) +
         ", sumOfPressuresInCellskPa " + listTextOf(_sumOfPressuresInCellskPa) + ", counterCellLoadings " +
         listTextOf(_counterCellLoadings) + ", countLoadedFrames " + std::to_string(_countLoadedFrames) +
         ", sumOfForcesN " + formatFixed(_sumOfForcesN, 4) + ", sumOfPeakPressureskPa " +
         formatFixed(_sumOfPeakPressureskPa, 4) + ", maximumForceN " + formatFixed(_maximumForceN, 4) +
         ", maximumPressurekPa " + formatFixed(_maximumPressurekPa, 4) + ", maximumAreaSqMm " +
         formatFixed(_maximumAreaSqMm, 4) + ", frameOfMaxForce " + std::to_string(_frameOfMaxForce) +
         ", frameOfMaxPressure " + std::to_string(_frameOfMaxPressure) + ", frameOfMaxArea " +
         std::to_string(_frameOfMaxArea) + ", )";
}

}  // namespace quantorium
