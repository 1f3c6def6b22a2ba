/*
 * Turns adjustment cells into a curve by regrouping their levels from per cell to per pressure,
 * then turns such curve points back into per-cell curves to average them. The averaging
 * interpolates between neighbouring levels and therefore keeps to the pressure range that the
 * cells share. A separate function chooses axis ticks, either the agreed calibration levels or
 * rounded steps. The functions hold no state and work on sorted maps and sets, so the order of
 * their input matters only for duplicates and for the order of summation.
 */
#include "adjustment_records/calibration_curves.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace quantorium {

namespace {

// In kPa; levels must differ by less than this to count as equal.
constexpr double kSameLevelKpa = 1e-6;
constexpr double kRoughTickCount = 8;

std::vector<AutomaticCalibrationCurvePoint> curveOfSorted(std::vector<const AdjustmentCell*> cells) {
  // The stable sort keeps cells with equal ids in the caller's order, so the later one's reading
  // wins in the map below.
  std::ranges::stable_sort(cells, [](const AdjustmentCell* a, const AdjustmentCell* b) {
    return a->cellId() < b->cellId();
  });
  // Pressure -> cell id -> reading; ids ascend within a pressure.
  std::map<double, std::map<int, double>> byPressure;
  for (const AdjustmentCell* cell : cells) {
    for (const auto& level : cell->levels()) {
      // Pressures are matched exactly: 10 and 10.0000001 become two points.
      byPressure[level.appliedkPa].insert_or_assign(cell->cellId(), static_cast<double>(level.measuredAdc));
    }
  }
  std::vector<AutomaticCalibrationCurvePoint> points;
  points.reserve(byPressure.size());
  for (const auto& [pressure, readings] : byPressure) {
    AutomaticCalibrationCurvePoint point{pressure, 0, {}, {}};
    double sum = 0;
    for (const auto& [id, reading] : readings) {
      point.cellIds.push_back(id);
      point.adValues.push_back(reading);
      sum += reading;
    }
    // An entry is created together with its first reading, so the divisor is at least 1.
    point.averageAd = sum / static_cast<double>(readings.size());
    points.push_back(std::move(point));
  }
  return points;
}

using CellCurve = std::vector<std::pair<double, double>>;  // (pressure, AD), ascending pressure

// Needs a curve that is not empty and ascends in pressure. With (10, 200) and (20, 300), x = 15
// gives 200 + 100 * 5 / 10 = 250; beyond the last pressure the last value is held.
double interpolate(const CellCurve& curve, double x) {
  for (std::size_t i = 0; i < curve.size(); ++i) {
    const auto [p1, a1] = curve[i];
    if (p1 == x) return a1;
    if (p1 > x) {
      if (i == 0) return a1;  // never below a curve's lowest pressure; guarded all the same
      const auto [p0, a0] = curve[i - 1];
      return a0 + (a1 - a0) * (x - p0) / (p1 - p0);
    }
  }
  return curve.back().second;
}

// 0 and the finite, non-negative values, ascending, without duplicates.
std::vector<double> normalised(const std::vector<double>& levels) {
  // Starting with 0 means the result has at least one element, which the calls to front and back
  // on these sets rely on.
  std::set<double> values{0.0};
  for (const double v : levels) {
    if (std::isfinite(v) && v >= 0) values.insert(v);
  }
  return {values.begin(), values.end()};
}

bool sameLevels(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(std::abs(a[i] - b[i]) < kSameLevelKpa)) return false;
  }
  return true;
}

}  // namespace

std::vector<AutomaticCalibrationCurvePoint> buildAutomaticCalibrationCurve(std::span<const AdjustmentCell> cells) {
  std::vector<const AdjustmentCell*> pointers;
  pointers.reserve(cells.size());
  for (const auto& cell : cells) pointers.push_back(&cell);
  return curveOfSorted(std::move(pointers));
}

std::vector<AutomaticCalibrationCurvePoint> buildAutomaticCalibrationCurve(
    const std::vector<const AdjustmentCell*>& cells) {
  return curveOfSorted(cells);
}

std::vector<std::pair<double, double>> buildMeanCalibrationCurve(
    const std::vector<AutomaticCalibrationCurvePoint>& points) {
  // Records the order in which cells first appear; the sums follow it, and another order could
  // change the last digits of a mean.
  std::vector<int> keyOrder;
  std::map<int, CellCurve> curves;
  for (const auto& point : points) {
    for (std::size_t j = 0; j < point.adValues.size(); ++j) {
      // Without an id for a value, its position in the point stands in as the key.
      const int key = point.cellIds.empty() ? static_cast<int>(j)
                                            : (j < point.cellIds.size() ? point.cellIds[j] : static_cast<int>(j));
      auto [entry, inserted] = curves.try_emplace(key);
      if (inserted) keyOrder.push_back(key);
      entry->second.emplace_back(point.pressureKpa, point.adValues[j]);
    }
  }
  if (curves.empty()) {
    std::vector<std::pair<double, double>> pairs;
    for (const auto& point : points) pairs.emplace_back(point.pressureKpa, point.averageAd);
    std::ranges::stable_sort(pairs, [](const auto& a, const auto& b) { return a.first < b.first; });
    return pairs;
  }

  // Narrows to the overlap of the curves: ranges 0-100 and 20-200 leave 20-100. If there is none,
  // lo exceeds hi, every pressure is skipped and the result is empty.
  double lo = -INFINITY;
  double hi = INFINITY;
  for (auto& [key, curve] : curves) {
    std::ranges::stable_sort(curve, [](const auto& a, const auto& b) { return a.first < b.first; });
    lo = std::max(lo, curve.front().first);
    hi = std::min(hi, curve.back().first);
  }
  std::set<double> pressures;
  for (const auto& point : points) pressures.insert(point.pressureKpa);

  std::vector<std::pair<double, double>> mean;
  for (const double x : pressures) {
    if (x < lo || x > hi) continue;
    double sum = 0;
    for (const int key : keyOrder) sum += interpolate(curves.at(key), x);
    mean.emplace_back(x, sum / static_cast<double>(keyOrder.size()));
  }
  return mean;
}

std::vector<double> buildCalibrationPressureTicks(const std::vector<std::vector<double>>& pressureLevelSets,
                                                  double highestPressureKpa) {
  std::vector<std::vector<double>> sets;
  for (const auto& levels : pressureLevelSets) {
    if (!levels.empty()) sets.push_back(normalised(levels));
  }
  if (!sets.empty() &&
      std::ranges::all_of(sets, [&](const std::vector<double>& set) { return sameLevels(set, sets.front()); })) {
    return sets.front();
  }

  double maximum = 0;
  if (!sets.empty()) {
    for (const auto& set : sets) maximum = std::max(maximum, set.back());
  } else if (highestPressureKpa > 0) {
    maximum = highestPressureKpa;
  }
  // The negated comparison also catches NaN, which would otherwise reach the logarithm.
  if (!(maximum > 0) || !std::isfinite(maximum)) return {0.0};

  // Picks the smallest listed step at or above an eighth of the maximum. For 180 that is 22.5, the
  // magnitude is 10, and 2.5 * 10 = 25 becomes the step.
  const double rough = maximum / kRoughTickCount;
  const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
  double step = 10 * magnitude;
  for (const double factor : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    if (factor * magnitude >= rough) {
      step = factor * magnitude;
      break;
    }
  }
  // A maximum near the smallest doubles has no step of its own size (it rounds to 0).
  if (!(step > 0)) return {0.0, maximum};
  std::vector<double> ticks{0.0};
  for (int i = 1;; ++i) {
    const double tick = i * step;
    // Stops half a step short of the maximum so that the last two labels do not crowd. With 180
    // and step 25 the limit is 167.5: 150 stays, 175 is left out and 180 follows.
    if (!(tick <= maximum - step / 2)) break;
    ticks.push_back(tick);
  }
  ticks.push_back(maximum);
  return ticks;
}

}  // namespace quantorium
