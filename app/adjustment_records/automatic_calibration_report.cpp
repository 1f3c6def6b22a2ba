#include "adjustment_records/automatic_calibration_report.h"

#include <algorithm>
#include <cmath>

namespace quantorium {

namespace {

constexpr int kEvenBinCount = 20;
constexpr int kMaximumFixedBinCount = 20;
constexpr double kNegligibleSpan = 1e-6;

std::size_t clampedBin(double position, int binCount) {
  // NaN and values past either end fall into the nearest end bin.
  if (!(position >= 0)) return 0;
  if (position >= binCount - 1) return static_cast<std::size_t>(binCount - 1);
  return static_cast<std::size_t>(position);
}

std::vector<AutomaticCalibrationHistogramBin> evenBins(const std::vector<double>& values, double hi, double lo) {
  const double span = hi - lo;
  if (std::abs(span) < kNegligibleSpan) {
    return {{lo, hi, static_cast<int>(values.size())}};
  }
  const double width = span / kEvenBinCount;
  std::vector<AutomaticCalibrationHistogramBin> bins(kEvenBinCount);
  for (int i = 0; i < kEvenBinCount; ++i) {
    bins[static_cast<std::size_t>(i)] = {lo + i * width, lo + (i + 1) * width, 0};
  }
  bins.back().upper = hi;
  for (const double v : values) ++bins[clampedBin(std::floor((v - lo) / width), kEvenBinCount)].count;
  return bins;
}

}  // namespace

bool AutomaticCalibrationCellMap::isDrawable() const {
  return std::ranges::any_of(points, [](const auto& point) { return point.polygon.size() >= 3; });
}

bool AutomaticCalibrationReport::hasRows() const {
  return std::ranges::any_of(cycles, [](const auto& cycle) { return !cycle.rows.empty(); });
}

std::vector<AutomaticCalibrationHistogramBin> buildAutomaticCalibrationHistogramBins(const std::vector<double>& values,
                                                                                     double binWidthKpa) {
  if (values.empty()) return {};
  const auto [lowest, highest] = std::ranges::minmax_element(values);
  const double lo = *lowest;
  const double hi = *highest;
  const double w = binWidthKpa;
  if (!std::isfinite(w) || !(w > 0)) return evenBins(values, hi, lo);

  const double start = std::floor(lo / w) * w;
  double end = std::ceil(hi / w) * w;
  if (std::abs(end - start) < kNegligibleSpan) end = start + w;
  const double needed = std::ceil((end - start) / w);
  if (!(needed <= kMaximumFixedBinCount)) return evenBins(values, hi, lo);
  const int n = std::max(1, static_cast<int>(needed));

  std::vector<AutomaticCalibrationHistogramBin> bins(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) bins[static_cast<std::size_t>(j)] = {start + j * w, start + (j + 1) * w, 0};
  for (const double v : values) ++bins[clampedBin(std::floor((v - start) / w), n)].count;
  return bins;
}

}  // namespace quantorium
