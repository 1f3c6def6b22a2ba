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

// Rounding and cut-off of one cell, as the block pass does it two at a time.
inline double finished(double p, double resolution, bool rounds, double cutOff) {
  if (rounds) p = roundHalfAway(p / resolution) * resolution;
  // Kept when either side is NaN, as the comparison alone would zero it.
  return !(p < cutOff) ? p : 0.0;
}

// out[at[k]] = finished(base[k] + numerator[k] / denominator[k]) for the k below count.
void finishBlock(std::size_t count, const std::size_t* at, const Quotient* quotients, double resolution, bool rounds,
                 double cutOff, double* out) {
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128d res = _mm_set1_pd(resolution);
  const __m128d cut = _mm_set1_pd(cutOff);
  const __m128d half = _mm_set1_pd(0.5);
  const __m128d minusHalf = _mm_set1_pd(-0.5);
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d signBit = _mm_set1_pd(-0.0);
  const __m128d intLimit = _mm_set1_pd(2147483647.0);  // the truncation below goes through int32
  for (; k + 2 <= count; k += 2) {
    const Quotient& a = quotients[k];
    const Quotient& b = quotients[k + 1];
    const __m128d base = _mm_set_pd(b.base, a.base);
    const __m128d numerator = _mm_set_pd(b.numerator, a.numerator);
    const __m128d denominator = _mm_set_pd(b.denominator, a.denominator);
    __m128d p = _mm_add_pd(base, _mm_div_pd(numerator, denominator));
    if (rounds) {
      const __m128d x = _mm_div_pd(p, res);
      if (_mm_movemask_pd(_mm_cmplt_pd(_mm_andnot_pd(signBit, x), intLimit)) != 3) {
        // NaN, infinities or beyond int32: one cell at a time.
        alignas(16) double lanes[2];
        _mm_store_pd(lanes, p);
        out[at[k]] = finished(lanes[0], resolution, rounds, cutOff);
        out[at[k + 1]] = finished(lanes[1], resolution, rounds, cutOff);
        continue;
      }
      const __m128d whole = _mm_cvtepi32_pd(_mm_cvttpd_epi32(x));  // never -0
      const __m128d fraction = _mm_sub_pd(x, whole);
      const __m128d up = _mm_and_pd(_mm_cmpge_pd(fraction, half), one);
      const __m128d down = _mm_and_pd(_mm_cmple_pd(fraction, minusHalf), one);
      p = _mm_mul_pd(_mm_sub_pd(_mm_add_pd(whole, up), down), res);
    }
    // Not below the cut-off, or unordered: kept; else +0.
    p = _mm_and_pd(_mm_cmpnlt_pd(p, cut), p);
    alignas(16) double lanes[2];
    _mm_store_pd(lanes, p);
    out[at[k]] = lanes[0];
    out[at[k + 1]] = lanes[1];
  }
#endif
  for (; k < count; ++k) {
    const Quotient& q = quotients[k];
    out[at[k]] = finished(q.base + q.numerator / q.denominator, resolution, rounds, cutOff);
  }
}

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
}

bool TesmarAdjustmentIndex::isFor(const TesmarConfiguration& configuration) const {
  const auto sameLimit = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  return &configuration.adjustmentTable().adjustmentCells() == &_table.adjustmentCells() &&
         &configuration.sensorGeometry().allCells() == &_geometry.allCells() &&
         sameLimit(configuration.pressureResolutionkPa(), _resolutionkPa) &&
         sameLimit(configuration.pressureCutOffkPa(), _cutOffkPa);
}

void TesmarAdjustmentIndex::adjust(std::span<const std::int16_t> raw, std::span<double> out) {
  std::fill(out.begin(), out.end(), 0.0);
  const std::size_t n = raw.size();
  // Checked per cell only when some cell lies beyond this frame.
  const bool allInFrame = !_someIdNegative && (_entries.empty() || _highestId < n);
  const bool rounds = _resolutionkPa > 0;
  const double resolution = _resolutionkPa;
  const double cutOff = _cutOffkPa;
  const int* readings = _readings.data();
  const double* pressures = _pressures.data();
  // Calibrated cells wait here until a block of them is finished together.
  constexpr std::size_t kBlock = 256;
  std::size_t waitingAt[kBlock];
  Quotient quotients[kBlock];
  std::size_t pending = 0;
  for (auto& entry : _entries) {
    if (!allInFrame && (entry.id < 0 || static_cast<std::size_t>(entry.id) >= n)) {
      if (!entry.warned) {
        entry.warned = true;
        syncLog()->warning("Cell ID " + std::to_string(entry.id) + " is out of bounds for frame data.");
      }
      continue;
    }
    const auto at = static_cast<std::size_t>(entry.id);
    const int value = raw[at];
    if (entry.kind == Entry::Kind::passes) {
      out[at] = value;
      continue;
    }
    if (value <= 0) continue;
    Quotient q;
    switch (entry.kind) {
      case Entry::Kind::inOrder:
        q = interpolatedInOrder(entry.count, value, readings + entry.first, pressures + entry.first, entry.lastAbove);
        break;
      case Entry::Kind::outOfOrder: {
        const int* r = readings + entry.first;
        const double* kPa = pressures + entry.first;
        q = known(adjustment_detail::interpolated(
            entry.count, value, [r](std::size_t i) { return r[i]; }, [kPa](std::size_t i) { return kPa[i]; }));
        break;
      }
      default:
        q = known(static_cast<double>(value));
        break;
    }
    waitingAt[pending] = at;
    quotients[pending] = q;
    if (++pending == kBlock) {
      finishBlock(pending, waitingAt, quotients, resolution, rounds, cutOff, out.data());
      pending = 0;
    }
  }
  finishBlock(pending, waitingAt, quotients, resolution, rounds, cutOff, out.data());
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
