#include "analysis/tesmar_adjuster.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>
#include <string>
#include <unordered_map>

#include "foundation/formatting.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

// std::round without the library call on the per-cell path: the fractional part of a double is
// exact, so comparing it with one half gives the same result for every magnitude taken here. The
// step is selected, not branched on: a noisy reading's fraction falls either side of one half at
// random, and a mispredicted branch per cell cost more than the rest of the cell's work.
inline double roundHalfAway(double x) {
  if (!(std::abs(x) < 1e15)) return std::round(x);  // NaN, infinities and huge values
  const double whole = static_cast<double>(static_cast<std::int64_t>(x));  // never -0
  const double fraction = x - whole;
  const double up = fraction >= 0.5 ? 1.0 : 0.0;
  const double down = fraction <= -0.5 ? 1.0 : 0.0;
  return whole + up - down;
}

// A cell's kPa before rounding as base + numerator / denominator, the division left to the block
// pass that divides two cells at once. A result known without dividing is (result, -0, 1): adding
// -0 keeps every double as it is, -0 and NaN included.
struct Quotient {
  double base;
  double numerator;
  double denominator;
};

inline Quotient known(double kPa) { return {kPa, -0.0, 1.0}; }

// The interpolation of a cell whose readings never fall from one level to the next: the level
// above is the number of readings at or below the raw value. Gives what
// adjustment_detail::interpolated gives, whose search stops at the first reading above the raw
// value: the same level when the readings are in order, and the same operations in the same
// order. A cell's reading changes little from one frame to the next, so the level of the frame
// before (lastAbove) is tried first.
inline Quotient interpolatedInOrder(std::size_t count, int raw, const int* readings, const double* pressures,
                                    std::uint32_t& lastAbove) {
  std::size_t i = lastAbove;
  if (!((i == 0 || readings[i - 1] <= raw) && (i == count || raw < readings[i]))) {
    i = 0;
    for (std::size_t k = 0; k < count; ++k) i += readings[k] <= raw ? 1 : 0;
    lastAbove = static_cast<std::uint32_t>(i);
  }
  if (i == 0) return known(0.0);
  if (i == count) i = count - 1;
  const int lowerReading = readings[i - 1];
  const int upperReading = readings[i];
  if (raw == lowerReading) return known(pressures[i - 1]);
  if (raw == upperReading) return known(pressures[i]);
  if (lowerReading == upperReading) return known(pressures[i - 1]);
  const double lowerPressure = pressures[i - 1];
  return {lowerPressure, (static_cast<double>(raw) - lowerReading) * (pressures[i] - lowerPressure),
          static_cast<double>(upperReading) - lowerReading};
}

// Rounding and cut-off of one cell, as the frame loop does it two at a time.
inline double finished(double p, double resolution, bool rounds, double cutOff) {
  if (rounds) p = roundHalfAway(p / resolution) * resolution;
  // Kept when either side is NaN, as the comparison alone would zero it.
  return !(p < cutOff) ? p : 0.0;
}

// Above every raw value (an int16).
constexpr std::int32_t kAboveEveryReading = 32768;

}  // namespace

TesmarAdjustmentIndex::TesmarAdjustmentIndex(const TesmarConfiguration& configuration)
    : _table(configuration.adjustmentTable()),
      _geometry(configuration.sensorGeometry()),
      _resolutionkPa(configuration.pressureResolutionkPa()),
      _cutOffkPa(configuration.pressureCutOffkPa()) {
  // First in table order wins, as a linear search from the front would find it.
  std::unordered_map<int, std::size_t> byId;
  byId.reserve(_table.size());
  for (std::size_t position = 0; position < _table.size(); ++position) byId.emplace(_table[position].cellId(), position);
  const auto& active = _geometry.activeCells();
  _entries.reserve(active.size());
  for (const auto& cell : active) {
    const int id = cell.scanningOrderNumber();
    const auto found = byId.find(id);
    Entry entry{id, Entry::Kind::passes, 0, 0, 0, false};
    if (found != byId.end()) {
      // The cell's levels are copied beside the others, in the order the frame reads the cells.
      const auto& levels = _table[found->second].levels();
      entry.first = static_cast<std::uint32_t>(_readings.size());
      entry.count = static_cast<std::uint32_t>(levels.size());
      bool inOrder = true;
      for (std::size_t k = 0; k < levels.size(); ++k) {
        _readings.push_back(levels[k].measuredAdc);
        _pressures.push_back(levels[k].appliedkPa);
        if (k > 0 && levels[k].measuredAdc < levels[k - 1].measuredAdc) inOrder = false;
      }
      entry.kind = levels.size() < 2 ? Entry::Kind::passesPositive
                   : inOrder         ? Entry::Kind::inOrder
                                     : Entry::Kind::outOfOrder;
    }
    if (id < 0) _someIdNegative = true;
    else _highestId = std::max(_highestId, static_cast<std::size_t>(id));
    _entries.push_back(entry);
  }
  std::vector<bool> named(_highestId + 1, false);
  _at.reserve(_entries.size());
  for (const auto& entry : _entries) {
    _at.push_back(static_cast<std::uint32_t>(entry.id));
    if (entry.id < 0) continue;
    if (named[static_cast<std::size_t>(entry.id)]) _idsDistinct = false;
    named[static_cast<std::size_t>(entry.id)] = true;
  }
  for (auto* list : {&_segments.above, &_segments.below}) list->resize(_entries.size());
  for (auto* list : {&_segments.base, &_segments.from, &_segments.pressureSpan, &_segments.readingSpan}) {
    list->resize(_entries.size());
  }
  for (std::size_t k = 0; k < _entries.size(); ++k) setSegment(k);
}

bool TesmarAdjustmentIndex::isFor(const TesmarConfiguration& configuration) const {
  const auto sameLimit = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  return &configuration.adjustmentTable().adjustmentCells() == &_table.adjustmentCells() &&
         &configuration.sensorGeometry().allCells() == &_geometry.allCells() &&
         sameLimit(configuration.pressureResolutionkPa(), _resolutionkPa) &&
         sameLimit(configuration.pressureCutOffkPa(), _cutOffkPa);
}

void TesmarAdjustmentIndex::setSegment(std::size_t k) {
  const Entry& entry = _entries[k];
  // Empty unless a case below applies; the ranges leave out readings equal to a level's, which
  // the per-cell path answers with the level's pressure itself.
  std::int32_t above = 0, below = 0;
  double base = 0, from = 0, pressureSpan = 0, readingSpan = 1;
  if (entry.kind == Entry::Kind::passesPositive) {
    below = kAboveEveryReading;
    pressureSpan = 1;  // 0 + raw * 1 / 1 is raw
  } else if (entry.kind == Entry::Kind::inOrder) {
    const int* readings = _readings.data() + entry.first;
    const double* pressures = _pressures.data() + entry.first;
    const std::size_t count = entry.count;
    const std::size_t i = entry.lastAbove;
    if (i == 0) {
      below = readings[0];  // 0 + raw * 0 / 1 is +0, as below the first level
    } else {
      // Above the top level the top two levels extrapolate; two alike there give a constant.
      const std::size_t upper = i < count ? i : count - 1;
      if (readings[upper - 1] < readings[upper]) {
        above = std::max(i < count ? readings[i - 1] : readings[count - 1], 0);
        below = i < count ? readings[i] : kAboveEveryReading;
        base = pressures[upper - 1];
        from = readings[upper - 1];
        pressureSpan = pressures[upper] - pressures[upper - 1];
        readingSpan = static_cast<double>(readings[upper]) - readings[upper - 1];
      }
    }
  }
  _segments.above[k] = above;
  _segments.below[k] = below;
  _segments.base[k] = base;
  _segments.from[k] = from;
  _segments.pressureSpan[k] = pressureSpan;
  _segments.readingSpan[k] = readingSpan;
}

bool TesmarAdjustmentIndex::cellValue(std::size_t k, int value, double& kPa) {
  Entry& entry = _entries[k];
  if (entry.kind == Entry::Kind::passes) {
    kPa = value;
    return true;
  }
  if (value <= 0) return false;
  Quotient q;
  switch (entry.kind) {
    case Entry::Kind::inOrder: {
      const std::uint32_t before = entry.lastAbove;
      q = interpolatedInOrder(entry.count, value, _readings.data() + entry.first, _pressures.data() + entry.first,
                              entry.lastAbove);
      if (entry.lastAbove != before) setSegment(k);
      break;
    }
    case Entry::Kind::outOfOrder: {
      const int* r = _readings.data() + entry.first;
      const double* kPaOf = _pressures.data() + entry.first;
      q = known(adjustment_detail::interpolated(
          entry.count, value, [r](std::size_t i) { return r[i]; }, [kPaOf](std::size_t i) { return kPaOf[i]; }));
      break;
    }
    default:
      q = known(static_cast<double>(value));
      break;
  }
  kPa = finished(q.base + q.numerator / q.denominator, _resolutionkPa, _resolutionkPa > 0, _cutOffkPa);
  return true;
}

// Two cells a step: their raw values, when both lie in their cells' ranges, are converted, divided,
// rounded and cut off as one pair of lanes (the same operations, correctly rounded, as one cell).
template <bool Rounds>
void TesmarAdjustmentIndex::adjustPairs(std::span<const std::int16_t> raw, std::span<double> out, bool zeroed) {
  const std::size_t count = _entries.size();
  const std::uint32_t* at = _at.data();
  const std::int32_t* above = _segments.above.data();
  const std::int32_t* below = _segments.below.data();
  const double* base = _segments.base.data();
  const double* from = _segments.from.data();
  const double* pressureSpan = _segments.pressureSpan.data();
  const double* readingSpan = _segments.readingSpan.data();
  const double resolution = _resolutionkPa;
  const double cutOff = _cutOffkPa;
  const std::int16_t* values = raw.data();
  double* into = out.data();
  auto one = [&](std::size_t k, std::int32_t value) {
    if (above[k] < value && value < below[k]) {
      into[at[k]] = finished(base[k] + ((static_cast<double>(value) - from[k]) * pressureSpan[k]) / readingSpan[k],
                             resolution, Rounds, cutOff);
      return;
    }
    double kPa = 0.0;
    if (cellValue(k, value, kPa) || !zeroed) into[at[k]] = kPa;
  };
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128d res = _mm_set1_pd(resolution);
  const __m128d cut = _mm_set1_pd(cutOff);
  const __m128d half = _mm_set1_pd(0.5);
  const __m128d minusHalf = _mm_set1_pd(-0.5);
  const __m128d oneStep = _mm_set1_pd(1.0);
  const __m128d signBit = _mm_set1_pd(-0.0);
  const __m128d intLimit = _mm_set1_pd(2147483647.0);  // the truncation below goes through int32
  for (; k + 2 <= count; k += 2) {
    const std::int32_t a = values[at[k]];
    const std::int32_t b = values[at[k + 1]];
    const bool aTaken = above[k] < a && a < below[k];
    const bool bTaken = above[k + 1] < b && b < below[k + 1];
    if (!(aTaken && bTaken)) {
      one(k, a);
      one(k + 1, b);
      continue;
    }
    const __m128d x = _mm_cvtepi32_pd(_mm_set_epi32(0, 0, b, a));
    const __m128d numerator = _mm_mul_pd(_mm_sub_pd(x, _mm_loadu_pd(from + k)), _mm_loadu_pd(pressureSpan + k));
    __m128d p = _mm_add_pd(_mm_loadu_pd(base + k), _mm_div_pd(numerator, _mm_loadu_pd(readingSpan + k)));
    if constexpr (Rounds) {
      const __m128d steps = _mm_div_pd(p, res);
      if (_mm_movemask_pd(_mm_cmplt_pd(_mm_andnot_pd(signBit, steps), intLimit)) != 3) {
        // NaN, infinities or beyond int32: one cell at a time.
        alignas(16) double lanes[2];
        _mm_store_pd(lanes, p);
        into[at[k]] = finished(lanes[0], resolution, true, cutOff);
        into[at[k + 1]] = finished(lanes[1], resolution, true, cutOff);
        continue;
      }
      const __m128d whole = _mm_cvtepi32_pd(_mm_cvttpd_epi32(steps));  // never -0
      const __m128d fraction = _mm_sub_pd(steps, whole);
      const __m128d up = _mm_and_pd(_mm_cmpge_pd(fraction, half), oneStep);
      const __m128d down = _mm_and_pd(_mm_cmple_pd(fraction, minusHalf), oneStep);
      p = _mm_mul_pd(_mm_sub_pd(_mm_add_pd(whole, up), down), res);
    }
    // Not below the cut-off, or unordered: kept; else +0.
    p = _mm_and_pd(_mm_cmpnlt_pd(p, cut), p);
    alignas(16) double lanes[2];
    _mm_store_pd(lanes, p);
    into[at[k]] = lanes[0];
    into[at[k + 1]] = lanes[1];
  }
#endif
  for (; k < count; ++k) one(k, values[at[k]]);
}

void TesmarAdjustmentIndex::adjust(std::span<const std::int16_t> raw, std::span<double> out) {
  const std::size_t n = raw.size();
  if (_someIdNegative || (!_entries.empty() && _highestId >= n)) {
    // Some cell lies beyond this frame: every cell is checked.
    std::fill(out.begin(), out.end(), 0.0);
    for (std::size_t k = 0; k < _entries.size(); ++k) {
      Entry& entry = _entries[k];
      if (entry.id < 0 || static_cast<std::size_t>(entry.id) >= n) {
        if (!entry.warned) {
          entry.warned = true;
          syncLog()->warning("Cell ID " + std::to_string(entry.id) + " is out of bounds for frame data.");
        }
        continue;
      }
      double kPa = 0.0;
      if (cellValue(k, raw[_at[k]], kPa)) out[_at[k]] = kPa;
    }
    return;
  }
  // When the cells name every index once, each value is written below and the zeroing is saved.
  const bool zeroed = !(_idsDistinct && _entries.size() == n);
  if (zeroed) std::fill(out.begin(), out.end(), 0.0);
  if (_resolutionkPa > 0) {
    adjustPairs<true>(raw, out, zeroed);
  } else {
    adjustPairs<false>(raw, out, zeroed);
  }
}


// ---------------------------------------------------------------------------------------------

struct TesmarAdjuster::Adjusting {
  std::shared_ptr<TesmarAdjustmentIndex> index;
  StreamController<AdjustedTesmarFrame> output;
  Subscription input;  // last: cancelled before the rest goes
};

TesmarAdjuster::~TesmarAdjuster() { cancelSubscriptions(); }

std::shared_ptr<TesmarAdjustmentIndex> TesmarAdjuster::indexFor(const TesmarConfiguration& configuration) {
  const auto found = std::find_if(_indices.begin(), _indices.end(),
                                  [&](const auto& index) { return index->isFor(configuration); });
  if (found != _indices.end()) {
    std::rotate(_indices.begin(), found, found + 1);
    return _indices.front();
  }
  if (_indices.size() == kCachedIndices) _indices.pop_back();
  _indices.insert(_indices.begin(), std::make_shared<TesmarAdjustmentIndex>(configuration));
  return _indices.front();
}

AdjustedTesmarFrame TesmarAdjuster::adjustSingleFrame(const TesmarFrame& frame, const TesmarConfiguration& configuration) {
  auto pressures = std::make_shared<AdjustedTesmarFrame::Pressures>(frame.rawData().size());
  indexFor(configuration)->adjust(frame.rawData(), *pressures);
  return AdjustedTesmarFrame(frame, std::shared_ptr<const AdjustedTesmarFrame::Pressures>(std::move(pressures)));
}

void TesmarAdjuster::adjustInto(const TesmarFrame& frame, const TesmarConfiguration& configuration,
                                std::vector<double>& out) {
  out.resize(frame.rawData().size());
  indexFor(configuration)->adjust(frame.rawData(), out);
}

Stream<AdjustedTesmarFrame> TesmarAdjuster::adjustMeasurementStream(const TesmarConfiguration& configuration,
                                                                    Stream<TesmarFrame> frames) {
  auto adjusting = std::make_shared<Adjusting>();
  adjusting->index = indexFor(configuration);
  Adjusting* self = adjusting.get();  // the subscription dies with it
  adjusting->input = frames.listen(
      [self](const TesmarFrame& frame) {
        auto pressures = std::make_shared<AdjustedTesmarFrame::Pressures>(frame.rawData().size());
        self->index->adjust(frame.rawData(), *pressures);
        AdjustedTesmarFrame adjusted(frame, std::shared_ptr<const AdjustedTesmarFrame::Pressures>(std::move(pressures)));
        self->output.add(adjusted);
        if (frame.frameNumber() % 500 == 0 && !frame.rawData().empty()) {
          syncLog()->debug("Frame cells length is: " + std::to_string(frame.rawData().size()));
          syncLog()->debug("First adjusted cell value is: " + formatDouble(adjusted.pressures().front()));
        }
      },
      [self] { self->output.close(); });
  auto stream = adjusting->output.stream();
  _subscriptions.push_back(std::move(adjusting));
  return stream;
}

void TesmarAdjuster::cancelSubscriptions() {
  // Emptied, so a stream that was cancelled is not held (or cancelled) again.
  auto taken = std::move(_subscriptions);
  _subscriptions.clear();
  for (auto& adjusting : taken) {
    adjusting->input.cancel();
    adjusting->output.close();
  }
}

}  // namespace quantorium
