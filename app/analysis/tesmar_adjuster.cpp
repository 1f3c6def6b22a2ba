#include "analysis/tesmar_adjuster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "domain/double_lanes.h"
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

// A cell's kPa before rounding as base + numerator / denominator, the operations the frame loop's
// lanes do. A result known without dividing is (result, -0, 1): adding -0 keeps every double as it
// is, -0 and NaN included.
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

// Rounding and cut-off of one cell, as the frame loop does it four at a time.
inline double finished(double p, double resolution, bool rounds, double cutOff) {
  if (rounds) p = roundHalfAway(p / resolution) * resolution;
  // Kept when either side is NaN, as the comparison alone would zero it.
  return !(p < cutOff) ? p : 0.0;
}

// Above every raw value (an int16).
constexpr std::int32_t kAboveEveryReading = 32768;

// Four cells a step (domain/double_lanes.h): the same operations as one cell, so the same bits.
QUANTORIUM_LANES_BEGIN
using lanes::allOf;
using lanes::kLanes;
using lanes::LaneMask;
using lanes::Lanes;
using lanes::loadLanes;
using lanes::selected;
using lanes::splat;
using IntLanes = std::int32_t __attribute__((vector_size(16)));
using ShortLanes = std::int16_t __attribute__((vector_size(8)));

[[gnu::always_inline]] inline bool allOf(IntLanes m) { return (m[0] & m[1] & m[2] & m[3]) != 0; }

struct LanePass {
  std::size_t count;
  const std::uint32_t* at;
  const std::int32_t* above;
  const std::int32_t* below;
  const double* base;
  const double* from;
  const double* pressureSpan;
  const double* readingSpan;
  double resolution;
  double cutOff;
  const std::int16_t* values;
  double* into;
};

// Contiguous: entry k reads and writes index k. one(k, value) takes a cell the lanes leave out:
// one outside its range, or a block with NaN, infinities or steps beyond int32 when rounding.
template <bool Rounds, bool Contiguous, class One>
[[gnu::always_inline]] inline void convertLanes(const LanePass& pass, One& one) {
  const Lanes resolution = splat(pass.resolution);
  const Lanes cutOff = splat(pass.cutOff);
  const Lanes half = splat(0.5);
  const Lanes minusHalf = splat(-0.5);
  const Lanes oneStep = splat(1.0);
  const Lanes intLimit = splat(2147483647.0);  // the truncation below goes through int32
  constexpr std::int64_t kAllButSign = 0x7fffffffffffffff;
  const LaneMask magnitude{kAllButSign, kAllButSign, kAllButSign, kAllButSign};
  std::size_t k = 0;
  for (; k + kLanes <= pass.count; k += kLanes) {
    IntLanes raw;
    if constexpr (Contiguous) {
      raw = __builtin_convertvector(loadLanes<ShortLanes>(pass.values + k), IntLanes);
    } else {
      raw = IntLanes{pass.values[pass.at[k]], pass.values[pass.at[k + 1]], pass.values[pass.at[k + 2]],
                     pass.values[pass.at[k + 3]]};
    }
    if (!allOf((loadLanes<IntLanes>(pass.above + k) < raw) & (raw < loadLanes<IntLanes>(pass.below + k)))) {
      for (std::size_t j = 0; j < kLanes; ++j) one(k + j, raw[j]);
      continue;
    }
    const Lanes x = __builtin_convertvector(raw, Lanes);
    Lanes p = loadLanes<Lanes>(pass.base + k) +
              ((x - loadLanes<Lanes>(pass.from + k)) * loadLanes<Lanes>(pass.pressureSpan + k)) /
                  loadLanes<Lanes>(pass.readingSpan + k);
    if constexpr (Rounds) {
      const Lanes steps = p / resolution;
      if (!allOf(reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(steps) & magnitude) < intLimit)) {
        for (std::size_t j = 0; j < kLanes; ++j) {
          pass.into[Contiguous ? k + j : pass.at[k + j]] = finished(p[j], pass.resolution, true, pass.cutOff);
        }
        continue;
      }
      const Lanes whole = __builtin_convertvector(__builtin_convertvector(steps, IntLanes), Lanes);  // never -0
      const Lanes fraction = steps - whole;
      p = (whole + selected(fraction >= half, oneStep) - selected(fraction <= minusHalf, oneStep)) * resolution;
    }
    // Not below the cut-off, or unordered: kept; else +0.
    p = selected(~(p < cutOff), p);
    if constexpr (Contiguous) {
      std::memcpy(pass.into + k, &p, sizeof p);
    } else {
      for (std::size_t j = 0; j < kLanes; ++j) pass.into[pass.at[k + j]] = p[j];
    }
  }
  for (; k < pass.count; ++k) one(k, pass.values[pass.at[k]]);
}

template <bool Rounds, bool Contiguous, class One>
QUANTORIUM_LANES_WIDE void convertLanesWide(const LanePass& pass, One& one) {
  convertLanes<Rounds, Contiguous>(pass, one);
}

template <bool Rounds, bool Contiguous, class One>
void convertLanesFor(const LanePass& pass, One& one) {
  if (lanes::wideLanes()) {
    convertLanesWide<Rounds, Contiguous>(pass, one);
    return;
  }
  convertLanes<Rounds, Contiguous>(pass, one);
}
QUANTORIUM_LANES_END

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
    if (entry.id != static_cast<int>(_at.size())) _atIsPosition = false;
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

template <bool Rounds>
void TesmarAdjustmentIndex::adjustLanes(std::span<const std::int16_t> raw, std::span<double> out, bool zeroed) {
  const LanePass pass{_entries.size(),
                      _at.data(),
                      _segments.above.data(),
                      _segments.below.data(),
                      _segments.base.data(),
                      _segments.from.data(),
                      _segments.pressureSpan.data(),
                      _segments.readingSpan.data(),
                      _resolutionkPa,
                      _cutOffkPa,
                      raw.data(),
                      out.data()};
  auto one = [&](std::size_t k, std::int32_t value) {
    if (pass.above[k] < value && value < pass.below[k]) {
      pass.into[pass.at[k]] = finished(
          pass.base[k] + ((static_cast<double>(value) - pass.from[k]) * pass.pressureSpan[k]) / pass.readingSpan[k],
          pass.resolution, Rounds, pass.cutOff);
      return;
    }
    double kPa = 0.0;
    if (cellValue(k, value, kPa) || !zeroed) pass.into[pass.at[k]] = kPa;
  };
  if (_atIsPosition) {
    convertLanesFor<Rounds, true>(pass, one);
  } else {
    convertLanesFor<Rounds, false>(pass, one);
  }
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
    adjustLanes<true>(raw, out, zeroed);
  } else {
    adjustLanes<false>(raw, out, zeroed);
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

std::shared_ptr<const TesmarPressureConversion> TesmarAdjuster::conversionFor(const TesmarConfiguration& configuration) {
  // A copy of its own: the index keeps per-cell search hints between frames, so it is not shared
  // with this adjuster, and one lock orders the frames that convert through it.
  struct Locked {
    explicit Locked(const TesmarAdjustmentIndex& from) : index(from) {}
    std::mutex mutex;
    TesmarAdjustmentIndex index;
  };
  auto locked = std::make_shared<Locked>(*indexFor(configuration));
  return std::make_shared<const TesmarPressureConversion>(
      [locked](std::span<const std::int16_t> raw, std::span<double> out) {
        const std::lock_guard lock(locked->mutex);
        locked->index.adjust(raw, out);
      });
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
