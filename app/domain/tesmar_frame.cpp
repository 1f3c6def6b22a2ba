/*
 * Holds raw 16-bit sensor frames, converts them to pressures and sums those into force, peak,
 * loaded area, mean, spread and centre of pressure. A frame keeps its raw values in a shared list;
 * an adjusted frame is given its pressures or computes them on the first call of sharedPressures.
 * Force, peak and loaded area can come from the accumulator, from tesmarFrameLoad for one frame or
 * from tesmarFrameLoads for several. These routes do the same arithmetic in the same cell order,
 * because their results must agree to the last bit.
 */
#include "domain/tesmar_frame.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "domain/double_lanes.h"

namespace quantorium {

namespace {
// A vector's values as a shared list that keeps the vector alive; an empty one holds nothing.
TesmarFrame::SharedRawValues shared(std::shared_ptr<const TesmarFrame::RawValues> values) {
  // Null and empty input both become a null list, so an empty frame has one representation.
  if (!values || values->empty()) return nullptr;
  const std::int16_t* data = values->data();
  // The aliasing constructor: the result points at the first value but owns the whole vector,
  // which is freed with the last frame that uses it.
  return TesmarFrame::SharedRawValues(std::move(values), data);
}

// Keeps the low 16 bits and reads them as signed, so a value beyond the 16-bit range wraps instead
// of being clamped: 40000 becomes -25536, 65535 becomes -1 and 65536 becomes 0.
template <class Int>
TesmarFrame::RawValues lowBitsOf(std::span<const Int> values) {
  TesmarFrame::RawValues raw(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    raw[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(values[i]) & 0xFFFFu));
  }
  return raw;
}
}  // namespace

// The count is taken in the initializer list, before the body moves the vector away.
TesmarFrame::TesmarFrame(DateTime dateTime, RawValues rawData, std::int64_t frameNumber)
    : _dateTime(dateTime), _count(rawData.size()), _frameNumber(frameNumber) {
  if (!rawData.empty()) _rawData = shared(std::make_shared<const RawValues>(std::move(rawData)));
}

TesmarFrame::TesmarFrame(DateTime dateTime, std::shared_ptr<const RawValues> rawData, std::int64_t frameNumber)
    : _dateTime(dateTime), _count(rawData ? rawData->size() : 0), _frameNumber(frameNumber) {
  _rawData = shared(std::move(rawData));
}

// The caller vouches that the list holds at least count values; a null list forces the count to 0.
// _count tests the member because the parameter has been moved from, so _rawData must be declared
// before _count in the class.
TesmarFrame::TesmarFrame(DateTime dateTime, SharedRawValues rawData, std::size_t count, std::int64_t frameNumber)
    : _dateTime(dateTime), _rawData(std::move(rawData)), _count(_rawData ? count : 0),
      _frameNumber(frameNumber) {}

std::shared_ptr<std::int16_t[]> TesmarFrame::newRawValues(std::size_t count) {
  // The values start uninitialized, which saves a fill; the caller must write them before anything
  // reads them.
  return std::make_shared_for_overwrite<std::int16_t[]>(count);
}

TesmarFrame::RawValues TesmarFrame::rawValuesOf(std::span<const int> values) { return lowBitsOf(values); }
TesmarFrame::RawValues TesmarFrame::rawValuesOf(std::span<const std::int64_t> values) { return lowBitsOf(values); }

// Builds a new list even when no data is given, by copying the current values; copyWithRaw is the
// one that shares the list.
TesmarFrame TesmarFrame::copyWith(std::int64_t frameNumber, std::optional<std::span<const int>> data,
                                  std::optional<DateTime> dateTime) const {
  const auto current = rawData();
  auto values = data ? rawValuesOf(*data) : RawValues(current.begin(), current.end());
  return TesmarFrame(dateTime.value_or(_dateTime), std::make_shared<const RawValues>(std::move(values)),
                     frameNumber);
}

TesmarFrame TesmarFrame::copyWithRaw(DateTime dateTime) const {
  return TesmarFrame(dateTime, _rawData, _count, _frameNumber);
}

std::string TesmarFrame::toString() const {
  std::string values = "[";
  for (std::size_t i = 0; i < _count; ++i) {
    if (i > 0) values += ", ";
    values += std::to_string(_rawData[i]);
  }
  values += "]";
  return "TesmarFrame(dateTime: " + _dateTime.toString() + ", rawData: " + values +
         ", frameNumber: " + std::to_string(_frameNumber) + ")";
}

std::size_t TesmarFrame::hash() const {
  std::size_t h = _dateTime.hash();
  // Going through uint16_t makes a negative value hash by its bit pattern: -1 adds 65535 rather
  // than a sign-extended number.
  for (auto v : rawData()) h = h * 31 + static_cast<std::uint16_t>(v);
  return h * 31 + std::hash<std::int64_t>()(_frameNumber);
}

// Two frames that share one list are settled by the pointer comparison; the values are walked only
// when the lists differ.
bool TesmarFrame::sameFrameFields(const TesmarFrame& o) const {
  return _dateTime == o._dateTime && _count == o._count &&
         (_rawData == o._rawData || std::ranges::equal(rawData(), o.rawData())) && _frameNumber == o._frameNumber;
}

bool TesmarFrame::equals(const MeasurementDataPoint& other) const {
  // The exact type is compared, so a plain frame never equals an adjusted one, even with identical
  // raw values.
  return typeid(other) == typeid(TesmarFrame) && sameFrameFields(static_cast<const TesmarFrame&>(other));
}

// ---------------------------------------------------------------------------------------------

AdjustedTesmarFrame::AdjustedTesmarFrame(const TesmarFrame& frame, Pressures pressures)
    : TesmarFrame(frame), _pressures(std::make_shared<const Pressures>(std::move(pressures))) {}

// A null list is replaced by an empty one, so that sharedPressures has a list to return.
AdjustedTesmarFrame::AdjustedTesmarFrame(const TesmarFrame& frame, std::shared_ptr<const Pressures> pressures)
    : TesmarFrame(frame), _pressures(pressures ? std::move(pressures) : std::make_shared<const Pressures>()) {}

// Stores the conversion without running it; the cost falls on the first call of sharedPressures.
// Without a conversion the pressures are simply empty.
AdjustedTesmarFrame::AdjustedTesmarFrame(const TesmarFrame& frame, std::shared_ptr<const TesmarPressureConversion> conversion)
    : TesmarFrame(frame) {
  if (conversion) {
    _deferred = std::make_shared<Deferred>();
    _deferred->conversion = std::move(conversion);
  } else {
    _pressures = std::make_shared<const Pressures>();
  }
}

const std::shared_ptr<const AdjustedTesmarFrame::Pressures>& AdjustedTesmarFrame::sharedPressures() const {
  if (!_deferred) return _pressures;
  Deferred& deferred = *_deferred;
  // With several threads, one converts and the others wait here until the result is ready. If the
  // conversion throws, call_once stays open and the next caller tries again; the conversion is
  // still there for that, since it is released after it has succeeded.
  std::call_once(deferred.once, [&] {
    auto pressures = std::make_shared<Pressures>(rawData().size());
    (*deferred.conversion)(rawData(), *pressures);
    deferred.pressures = std::move(pressures);
    deferred.conversion.reset();
    // Set last, with release order: a thread that reads true in holdsPressures also sees the
    // finished pressures.
    deferred.converted.store(true, std::memory_order_release);
  });
  return deferred.pressures;
}

// Answers without starting or waiting for a conversion; false means that sharedPressures may still
// have to do the work.
bool AdjustedTesmarFrame::holdsPressures() const {
  if (!_deferred) return true;
  return _deferred->converted.load(std::memory_order_acquire);
}

// Pressures take no part in equality, so comparing frames never triggers a deferred conversion.
bool AdjustedTesmarFrame::equals(const MeasurementDataPoint& other) const {
  return typeid(other) == typeid(AdjustedTesmarFrame) && sameFrameFields(static_cast<const TesmarFrame&>(other));
}

const TesmarActiveCellFrame& TesmarActiveCellFrame::empty() {
  static const TesmarActiveCellFrame frame;
  return frame;
}

// ---------------------------------------------------------------------------------------------

double meanPressureFromForce(double areaSqMm, double forceN) {
  if (!std::isfinite(areaSqMm) || !std::isfinite(forceN) || !(areaSqMm > 0)) return 0;
  // Newtons per square millimetre times 1000 are kPa: 10 N on 200 sq mm give 50 kPa.
  return forceN * 1000 / areaSqMm;
}

namespace {
// The sums a loaded cell adds to its frame's force, peak and loaded area; its scaled force.
inline double addLoadedCell(double& scaledForce, double& peakPressurekPa, double& loadedAreaSqMm, double pressurekPa,
                            double areaSqMm) {
  // Force in tenths of a newton: 50 kPa on 200 sq mm give 100, which is 10 N. Readers of the sum
  // divide by 10 to get newtons.
  const double scaled = pressurekPa * areaSqMm / 100;
  scaledForce += scaled;
  peakPressurekPa = std::max(peakPressurekPa, pressurekPa);
  loadedAreaSqMm += areaSqMm;
  return scaled;
}

// One cell of positive, finite area. Both paths inline it, so they round alike; the running means
// divide by the new weight in a dependent chain, which bounds the per-frame time.
inline void addUsableCell(TesmarFrameValuesAccumulator& acc, double pressurekPa, double areaSqMm, double x, double y,
                          double z) {
  const bool loaded = std::isfinite(pressurekPa) && pressurekPa > 0;
  // A NaN, infinite or negative pressure counts as 0 in the all-cells figures, and the cell's area
  // still enters the total.
  const double value = loaded ? pressurekPa : 0;

  const double allWeight = acc.totalAreaSqMm;
  acc.totalAreaSqMm = allWeight + areaSqMm;
  // Running weighted mean and squared deviation. The delta uses the mean before this cell, the
  // second factor the mean after it, so the order of these three lines matters. Pressures 10 and
  // 20 on areas of 1: the second cell has delta 10, moves the mean to 15 and adds 10 * 5 = 50; 50
  // over area 2 is a variance of 25, a spread of 5.
  const double allDelta = (value - acc.allMeanPressurekPa) * areaSqMm;
  acc.allMeanPressurekPa += allDelta / (allWeight + areaSqMm);
  acc.allSquaredDeviationSum += allDelta * (value - acc.allMeanPressurekPa);
  if (!loaded) return;

  // Read before addLoadedCell raises the loaded area; afterwards this cell's area would count
  // twice in the mean below.
  const double loadedWeight = acc.loadedAreaSqMm;
  const double scaled = addLoadedCell(acc.scaledForce, acc.peakPressurekPa, acc.loadedAreaSqMm, pressurekPa, areaSqMm);
  // Weighted by the scaled force, not the pressure, so a larger cell pulls the centre harder.
  // copMm divides by the same scaled sum, and the scale cancels out.
  acc.copWeightedSumMm.x += x * scaled;
  acc.copWeightedSumMm.y += y * scaled;
  acc.copWeightedSumMm.z += z * scaled;
  acc.loadedCellCount += 1;

  const double loadedDelta = (pressurekPa - acc.loadedMeanPressurekPa) * areaSqMm;
  acc.loadedMeanPressurekPa += loadedDelta / (loadedWeight + areaSqMm);
  acc.loadedSquaredDeviationSum += loadedDelta * (pressurekPa - acc.loadedMeanPressurekPa);
}
}  // namespace

void TesmarFrameValuesAccumulator::add(double pressurekPa, double areaSqMm, const Point3& center) {
  if (!std::isfinite(areaSqMm) || !(areaSqMm > 0)) return;
  addUsableCell(*this, pressurekPa, areaSqMm, center.x, center.y, center.z);
}

// Continues from the sums already held, so several lists can be added in turn. Unlike add, it does
// not test the areas: the entries of cells must already have a finite area above 0.
void TesmarFrameValuesAccumulator::addPressures(std::span<const double> pressures, const SensorCellWeights& cells) {
  // A local copy stays in registers across the loop.
  TesmarFrameValuesAccumulator acc = *this;
  const double* values = pressures.data();
  const std::size_t count = pressures.size();
  for (const auto& cell : cells.cells()) {
    // A cell past the end of a short list is skipped entirely, its area included, rather than
    // counted as unloaded.
    if (cell.index >= count) continue;
    addUsableCell(acc, values[cell.index], cell.areaSqMm, cell.x, cell.y, cell.z);
  }
  *this = acc;
}

TesmarFrameLoad tesmarFrameLoad(std::span<const double> pressures, const SensorCellWeights& cells) {
  double scaledForce = 0;
  double peakPressurekPa = 0;
  double loadedAreaSqMm = 0;
  const double* values = pressures.data();
  const std::size_t count = pressures.size();
  for (const auto& cell : cells.cells()) {
    if (cell.index >= count) continue;
    // Branch-free: an unloaded cell adds +0 to sums that are never -0, and a peak of at least 0
    // stays as it is, so the bits match the accumulator's.
    const double p = values[cell.index];
    const bool loaded = std::isfinite(p) && p > 0;
    // Zeroing the area as well as the pressure keeps an unloaded cell out of the loaded area.
    addLoadedCell(scaledForce, peakPressurekPa, loadedAreaSqMm, loaded ? p : 0.0, loaded ? cell.areaSqMm : 0.0);
  }
  return {scaledForce / 10, peakPressurekPa, loadedAreaSqMm};
}

namespace {
QUANTORIUM_LANES_BEGIN
// Four frames of `count` values each, frame k in lane k: tesmarFrameLoad's operations in its order.
[[gnu::always_inline]] inline void frameLoadsInLanes(const double* const* frames, std::size_t count,
                                                     const SensorCellWeights& cells, TesmarFrameLoad* out) {
  using namespace lanes;
  Lanes scaledForce{};
  Lanes peakPressurekPa{};
  Lanes loadedAreaSqMm{};
  const Lanes zero{};
  const Lanes infinity = splat(std::numeric_limits<double>::infinity());
  const Lanes hundred = splat(100);
  for (const auto& cell : cells.cells()) {
    const std::size_t i = cell.index;
    if (i >= count) continue;
    const Lanes p{frames[0][i], frames[1][i], frames[2][i], frames[3][i]};
    // Finite and above 0 (NaN fails both); an unloaded cell adds +0 and leaves the peak.
    const LaneMask loaded = (p > zero) & (p < infinity);
    const Lanes pressure = selected(loaded, p);
    const Lanes area = selected(loaded, splat(cell.areaSqMm));
    scaledForce += pressure * area / hundred;
    // Replaces the peak on a strictly greater pressure, just as std::max does in addLoadedCell.
    peakPressurekPa = chosen(peakPressurekPa < pressure, pressure, peakPressurekPa);
    loadedAreaSqMm += area;
  }
  for (std::size_t k = 0; k < kLanes; ++k) out[k] = {scaledForce[k] / 10, peakPressurekPa[k], loadedAreaSqMm[k]};
}

// This and frameLoadsWide inline the same body, so each gets its own machine code and the
// arithmetic is written once.
void frameLoadsNarrow(const double* const* frames, std::size_t count, const SensorCellWeights& cells,
                      TesmarFrameLoad* out) {
  frameLoadsInLanes(frames, count, cells, out);
}

QUANTORIUM_LANES_WIDE void frameLoadsWide(const double* const* frames, std::size_t count,
                                          const SensorCellWeights& cells, TesmarFrameLoad* out) {
  frameLoadsInLanes(frames, count, cells, out);
}
QUANTORIUM_LANES_END
}  // namespace

// Groups neighbouring frames of equal length into lanes and computes the rest singly. Results keep
// the input order, and out must have room for as many entries as pressures.
void tesmarFrameLoads(std::span<const std::span<const double>> pressures, const SensorCellWeights& cells,
                      std::span<TesmarFrameLoad> out) {
  constexpr std::size_t width = lanes::kLanes;
  const bool wide = lanes::wideLanes();
  std::size_t k = 0;
  while (k < pressures.size()) {
    const std::size_t count = pressures[k].size();
    // A group needs four frames in a row of one length, because the lanes share one count. With
    // six equal frames, the first four go together and the last two singly. After a mismatch just
    // one frame is consumed, so a group can start at the next.
    bool alike = k + width <= pressures.size();
    for (std::size_t j = 1; alike && j < width; ++j) alike = pressures[k + j].size() == count;
    if (!alike) {
      out[k] = tesmarFrameLoad(pressures[k], cells);
      ++k;
      continue;
    }
    const double* frames[width];
    for (std::size_t j = 0; j < width; ++j) frames[j] = pressures[k + j].data();
    // The wide variant may be called only where wideLanes reports support for it.
    if (wide) {
      frameLoadsWide(frames, count, cells, out.data() + k);
    } else {
      frameLoadsNarrow(frames, count, cells, out.data() + k);
    }
    k += width;
  }
}

double TesmarFrameValuesAccumulator::meanPressurekPa(MeanPressureMode mode) const {
  // The mode changes the divisor, not the force: 10 N with 200 sq mm loaded out of 400 gives 50
  // kPa over the loaded cells and 25 kPa over all.
  const double area = mode == MeanPressureMode::loadedCells ? loadedAreaSqMm : totalAreaSqMm;
  return meanPressureFromForce(area, scaledForce / 10);
}

Point3 TesmarFrameValuesAccumulator::copMm() const {
  // Without load there is no centre; the origin is returned instead of dividing 0 by 0.
  if (!(scaledForce > 0)) return Point3::origin();
  return {copWeightedSumMm.x / scaledForce, copWeightedSumMm.y / scaledForce, copWeightedSumMm.z / scaledForce};
}

namespace {
double spread(double squaredDeviationSum, double area) {
  if (!(area > 0)) return 0;
  const double variance = squaredDeviationSum / area;
  // Rounding can leave a variance slightly below 0, whose root would be NaN; that and a NaN
  // variance give 0.
  return variance > 0 ? std::sqrt(variance) : 0;
}
}  // namespace

double TesmarFrameValuesAccumulator::loadedPressureSpreadkPa() const {
  return spread(loadedSquaredDeviationSum, loadedAreaSqMm);
}

double TesmarFrameValuesAccumulator::allPressureSpreadkPa() const {
  return spread(allSquaredDeviationSum, totalAreaSqMm);
}

}  // namespace quantorium
