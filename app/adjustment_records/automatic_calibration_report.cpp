/*
 * Holds the data side of a calibration report: cell maps whose outlines can be shared between
 * maps, a summary of the rows' result codes, and the binning of pressures into a histogram. A map
 * keeps its cell outlines apart from its values, so several maps can point at one outline list,
 * and appending copies that list unless the map is its only holder. The histogram uses bins of the
 * requested width while at most 20 are needed and otherwise divides the value range into 20 even
 * ones. Both ways count each value in exactly one bin, NaN and infinities included.
 */
#include "adjustment_records/automatic_calibration_report.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quantorium {

namespace {

constexpr int kEvenBinCount = 20;
constexpr int kMaximumFixedBinCount = 20;
constexpr double kNegligibleSpan = 1e-6;

std::size_t clampedBin(double position, int binCount) {
  // NaN and values past either end fall into the nearest end bin.
  if (!(position >= 0)) return 0;
  // Both end checks come before the cast, because converting a double that size_t cannot hold is
  // undefined.
  if (position >= binCount - 1) return static_cast<std::size_t>(binCount - 1);
  return static_cast<std::size_t>(position);
}

// Note the order of the bounds: the upper one is passed before the lower one.
std::vector<AutomaticCalibrationHistogramBin> evenBins(const std::vector<double>& values, double hi, double lo) {
  const double span = hi - lo;
  // A span past the largest double has no even bins either.
  if (std::abs(span) < kNegligibleSpan || !std::isfinite(span)) {
    return {{lo, hi, static_cast<int>(values.size())}};
  }
  const double width = span / kEvenBinCount;
  std::vector<AutomaticCalibrationHistogramBin> bins(kEvenBinCount);
  for (int i = 0; i < kEvenBinCount; ++i) {
    bins[static_cast<std::size_t>(i)] = {lo + i * width, lo + (i + 1) * width, 0};
  }
  // Rounding in lo + 20 * width can miss hi slightly, so the last edge is set exactly. With lo 0
  // and hi 40 the width is 2, and the value 40 computes position 20, which clampedBin puts in bin
  // 19.
  bins.back().upper = hi;
  for (const double v : values) ++bins[clampedBin(std::floor((v - lo) / width), kEvenBinCount)].count;
  return bins;
}

}  // namespace

AutomaticCalibrationCellMapPoints::AutomaticCalibrationCellMapPoints(
    std::initializer_list<AutomaticCalibrationCellMapPoint> points)
    : AutomaticCalibrationCellMapPoints(std::vector<AutomaticCalibrationCellMapPoint>(points)) {}

AutomaticCalibrationCellMapPoints::AutomaticCalibrationCellMapPoints(std::vector<AutomaticCalibrationCellMapPoint> points) {
  if (points.empty()) return;
  auto outlines = std::make_shared<AutomaticCalibrationCellOutlines>();
  std::vector<double> values;
  outlines->reserve(points.size());
  values.reserve(points.size());
  for (auto& point : points) {
    outlines->push_back({point.cellId, std::move(point.polygon)});
    values.push_back(point.value);
  }
  // Storage sees the outlines as const, so this mutable pointer is what lets push_back grow them.
  // It must be read before outlines is moved away.
  auto* own = outlines.get();
  _storage = std::make_shared<Storage>(Storage{std::move(outlines), {}, std::move(values), own});
}

AutomaticCalibrationCellMapPoints::AutomaticCalibrationCellMapPoints(
    std::shared_ptr<const AutomaticCalibrationCellOutlines> outlines, std::vector<std::uint32_t> positions,
    std::vector<double> values) {
  if (values.empty()) return;
  // A list 0, 1, 2, ... adds nothing to the index itself, and operator[] reads an empty list that
  // way, so it is dropped; 0, 2, 3 is kept.
  bool inOrder = true;
  for (std::size_t i = 0; i < positions.size() && inOrder; ++i) inOrder = positions[i] == i;
  if (inOrder) positions = {};  // frees the list, not only empties it
  positions.shrink_to_fit();
  values.shrink_to_fit();
  // The null last member marks the outlines as not owned, so a later push_back copies them instead
  // of changing other maps.
  _storage = std::make_shared<Storage>(Storage{std::move(outlines), std::move(positions), std::move(values), nullptr});
}

// Needs i below size(); an empty map has no storage to dereference.
AutomaticCalibrationCellMapPointView AutomaticCalibrationCellMapPoints::operator[](std::size_t i) const {
  const auto& storage = *_storage;
  const auto& outline = (*storage.outlines)[storage.positions.empty() ? i : storage.positions[i]];
  return {outline.cellId, outline.polygon, storage.values[i]};
}

void AutomaticCalibrationCellMapPoints::push_back(AutomaticCalibrationCellMapPoint point) {
  // Only outlines this storage alone holds may grow; anything shared is copied out first.
  const bool alone = _storage && _storage.use_count() == 1 && _storage->ownOutlines != nullptr &&
                     _storage->outlines.use_count() == 1;
  // The first point of an empty map also takes this path; the copy owns its outlines, so later
  // calls can append in place.
  if (!alone) {
    std::vector<AutomaticCalibrationCellMapPoint> copied(begin(), end());
    copied.push_back(std::move(point));
    *this = AutomaticCalibrationCellMapPoints(std::move(copied));
    return;
  }
  _storage->ownOutlines->push_back({point.cellId, std::move(point.polygon)});
  _storage->values.push_back(point.value);
}

// Compares contents, so maps with separate storage can be equal; a NaN value makes a map unequal
// even to itself.
bool AutomaticCalibrationCellMapPoints::operator==(const AutomaticCalibrationCellMapPoints& other) const {
  if (size() != other.size()) return false;
  for (std::size_t i = 0; i < size(); ++i) {
    const auto a = (*this)[i];
    const auto b = other[i];
    if (a.cellId != b.cellId || a.polygon != b.polygon || !(a.value == b.value)) return false;
  }
  return true;
}

bool AutomaticCalibrationCellMap::isDrawable() const {
  for (const auto& point : points) {
    if (point.polygon.size() >= 3) return true;
  }
  return false;
}

bool AutomaticCalibrationReport::hasRows() const {
  return std::ranges::any_of(cycles, [](const auto& cycle) { return !cycle.rows.empty(); });
}

// A row with several blank-separated codes counts once as outside, while each distinct code is
// listed once, in order of first appearance.
CalibrationToleranceSummary toleranceSummaryOf(const AutomaticCalibrationReport& report) {
  CalibrationToleranceSummary summary;
  for (const auto& cycle : report.cycles) {
    for (const auto& row : cycle.rows) {
      ++summary.levels;
      if (row.result == kCalibrationResultOk) continue;
      ++summary.outside;
      std::string_view codes = row.result;
      while (!codes.empty()) {
        const auto blank = codes.find(' ');
        const auto code = codes.substr(0, blank);
        if (!code.empty() && std::ranges::find(summary.codes, code) == summary.codes.end()) {
          summary.codes.emplace_back(code);
        }
        codes = blank == std::string_view::npos ? std::string_view() : codes.substr(blank + 1);
      }
    }
  }
  return summary;
}

std::vector<AutomaticCalibrationHistogramBin> buildAutomaticCalibrationHistogramBins(const std::vector<double>& values,
                                                                                     double binWidthKpa) {
  if (values.empty()) return {};
  // The bounds come from the finite values only: NaN breaks the ordering minmax relies on (a lowest
  // above the highest), and an infinite end has no bins; such values fall into the end bins.
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (const double v : values) {
    if (!std::isfinite(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // Still crossed means no finite value was found; one bin from 0 to 0 then carries the whole
  // count.
  if (lo > hi) return {{0, 0, static_cast<int>(values.size())}};
  const double w = binWidthKpa;
  if (!std::isfinite(w) || !(w > 0)) return evenBins(values, hi, lo);

  // Edges are multiples of the width: values from 12 to 31 with width 5 give 10 to 35, five bins.
  const double start = std::floor(lo / w) * w;
  double end = std::ceil(hi / w) * w;
  // When all values equal one multiple of the width, both edges coincide, so one bin is opened
  // above it.
  if (std::abs(end - start) < kNegligibleSpan) end = start + w;
  const double needed = std::ceil((end - start) / w);
  // Negated so that a NaN from overflowing edges also goes to the even bins, before the cast to
  // int. Values from 0 to 101 with width 5 need 21 bins and so get 20 of width 5.05.
  if (!(needed <= kMaximumFixedBinCount)) return evenBins(values, hi, lo);
  const int n = std::max(1, static_cast<int>(needed));

  std::vector<AutomaticCalibrationHistogramBin> bins(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) bins[static_cast<std::size_t>(j)] = {start + j * w, start + (j + 1) * w, 0};
  // A highest value lying on the top edge computes position n and is counted in the last bin.
  for (const double v : values) ++bins[clampedBin(std::floor((v - start) / w), n)].count;
  return bins;
}

}  // namespace quantorium
