// Sample stores, statistics, chart levels and chart sampling.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "mask_results/mask_result_series.h"

namespace quantorium {
namespace {

MaskSample sampleAt(std::int64_t frame, double seconds, double value) { return {frame, seconds, {value, value, value, value, value}}; }

MaskResultSeries seriesOf(std::int64_t count, const std::function<double(std::int64_t)>& value, std::int64_t step = 1) {
  MaskResultSeries series(MaskResultChannel(TesmarArea({}, "area")));
  for (std::int64_t i = 0; i < count; ++i) series.samples.add(sampleAt(i * step, i * step * 0.01, value(i * step)));
  return series;
}

TEST(MaskSampleStore, GrowsByDoublingAndChecksPositions) {
  MaskSampleStore store;
  EXPECT_EQ(store.capacityInDoubles(), 7168u);
  for (int i = 0; i < 1025; ++i) store.add(sampleAt(i, i * 0.5, i));
  EXPECT_EQ(store.capacityInDoubles(), 14336u);
  EXPECT_EQ(store.at(1024), sampleAt(1024, 512, 1024));
  store.setLength(10);
  EXPECT_EQ(store.capacityInDoubles(), 14336u) << "never shrinks";
  EXPECT_THROW(store.at(10), std::out_of_range);
  EXPECT_THROW(store.set(10, sampleAt(0, 0, 0)), std::out_of_range);
  store.set(9, sampleAt(90, 1, 2));
  EXPECT_EQ(store.back(), sampleAt(90, 1, 2));
  store.removeFirst(8);
  EXPECT_EQ(store.size(), 2u);
  EXPECT_EQ(store.front(), sampleAt(8, 4, 8));
  // Frames survive as integers through their double.
  store.add({(std::int64_t{1} << 40) + 3, 0, {}});
  EXPECT_EQ(store.back().frame, (std::int64_t{1} << 40) + 3);
}

TEST(MaskReportStatistics, RunsGapsAndIntegrals) {
  MaskReportStatistics one;
  one.add(sampleAt(0, 0, 4));
  EXPECT_EQ(one.standardDeviation(), MaskMetricValues{}) << "one sample";

  MaskReportStatistics stats;
  stats.add({0, 0.0, {10, 1, 2, 3, 4}});
  stats.add({1, 0.5, {20, 1, 2, 5, 4}});
  stats.add({1, 0.6, {99, 99, 99, 99, 99}});  // same frame: ignored
  stats.add({3, 1.5, {30, 1, 2, 3, 4}});      // jump of two frames: a gap, no integral
  stats.add({4, 1.5, {40, 1, 2, 3, 4}});      // equal times: a gap
  EXPECT_EQ(stats.count, 4);
  EXPECT_EQ(stats.gaps, 2);
  EXPECT_DOUBLE_EQ(stats.integral[0], (10 + 20) * 0.5 / 2);
  EXPECT_DOUBLE_EQ(stats.integral[3], 0) << "no area integral";
  EXPECT_DOUBLE_EQ(stats.mean[0], 25);
  EXPECT_DOUBLE_EQ(stats.minimum[0], 10);
  EXPECT_DOUBLE_EQ(stats.maximum[3], 5);
  EXPECT_NEAR(stats.standardDeviation()[0], std::sqrt(500.0 / 3), 1e-9);

  MaskReportStatistics withNan;
  withNan.add(sampleAt(0, 0, 1));
  withNan.add(sampleAt(1, 1, NAN));
  withNan.add(sampleAt(2, 2, 3));
  EXPECT_TRUE(std::isnan(withNan.minimum[0]));
  EXPECT_TRUE(std::isnan(withNan.maximum[0]));
}

TEST(MaskResultSeries, ChartLevelsAboveThreeThousandSamples) {
  auto exact = seriesOf(3000, [](auto i) { return static_cast<double>(i % 17); });
  exact.prepareChartLevels();
  EXPECT_TRUE(exact.chartLevels.empty());
  auto more = seriesOf(3001, [](auto i) { return static_cast<double>(i % 17); });
  more.prepareChartLevels();
  ASSERT_FALSE(more.chartLevels.empty());
  EXPECT_LT(more.chartLevels[0].size(), 3001u);
  // Sparse: each bucket of 32 frames holds one sample, so a level would not be smaller.
  auto sparse = seriesOf(5000, [](auto i) { return static_cast<double>(i); }, 64);
  sparse.prepareChartLevels();
  EXPECT_TRUE(sparse.chartLevels.empty());
  // A long series gets levels until one has 3000 samples or fewer.
  auto longSeries = seriesOf(300'000, [](auto i) { return std::sin(static_cast<double>(i) / 100); });
  longSeries.prepareChartLevels();
  ASSERT_GE(longSeries.chartLevels.size(), 2u);
  EXPECT_LE(longSeries.chartLevels.back().size(), 3000u);
}

TEST(MaskResultSeries, ChartSamplingKeepsEdgesAndExtremes) {
  auto few = seriesOf(10, [](auto i) { return static_cast<double>(i); });
  // Up to 2 x max(n, 1) samples in the range (neighbours included) come back unchanged.
  EXPECT_EQ(few.chartSamples(2, 0.02, 0, 0.03).size(), 3u);
  EXPECT_EQ(few.chartSamples(0, 0.02, 0, 0.03).size(), 2u) << "n = 0 counts as 1: the three are reduced";
  const auto afterEnd = few.chartSamples(100, 5.0, 0, std::nullopt);
  ASSERT_EQ(afterEnd.size(), 1u);
  EXPECT_EQ(afterEnd[0].frame, 9);
  EXPECT_EQ(few.chartSamples(100, std::nullopt, 0, std::nullopt).size(), 10u);
  EXPECT_TRUE(seriesOf(0, [](auto) { return 0.0; }).chartSamples(10, std::nullopt, 0, std::nullopt).empty());

  // A long series with one spike in the middle and a view across it, through the levels.
  const std::int64_t spikeAt = 143'210;
  auto series = seriesOf(300'000, [&](auto i) { return i == spikeAt ? 1000.0 : std::sin(static_cast<double>(i) / 500); });
  series.prepareChartLevels();
  for (const int n : {1, 37, 800}) {
    const double start = 234.567, end = 2765.432;
    const auto points = series.chartSamples(n, start, 0, end);
    EXPECT_LE(points.size(), static_cast<std::size_t>(2 * n + 4)) << n;
    ASSERT_GE(points.size(), 2u);
    EXPECT_LT(points.front().seconds, start + 1e-9) << "one sample before the start";
    EXPECT_GT(points.back().seconds, end - 1e-9) << "one sample after the end";
    EXPECT_TRUE(std::is_sorted(points.begin(), points.end(), [](auto& a, auto& b) { return a.frame < b.frame; }));
    const auto highest = std::max_element(points.begin(), points.end(), [](auto& a, auto& b) { return a.values[0] < b.values[0]; });
    EXPECT_EQ(highest->frame, spikeAt) << n;
    // The same view from the raw samples agrees on the extremes.
    const auto raw = maskChartSamples(series.samples, n, 1, start, 0, end);
    const auto lowestRaw = std::min_element(raw.begin(), raw.end(), [](auto& a, auto& b) { return a.values[0] < b.values[0]; });
    const auto lowest = std::min_element(points.begin(), points.end(), [](auto& a, auto& b) { return a.values[0] < b.values[0]; });
    EXPECT_DOUBLE_EQ(lowest->values[0], lowestRaw->values[0]);
  }
}

TEST(MaskResultSeries, TheInteriorOfAViewComesFromTheLevels) {
  // A raw sample changed after the levels were built shows only where raw samples are read:
  // in the two edge buckets, never in the interior.
  auto series = seriesOf(200'000, [](auto i) { return static_cast<double>(i % 100); });
  series.prepareChartLevels();
  const auto mark = [&](std::int64_t frame) {
    auto sample = series.samples.at(static_cast<std::size_t>(frame));
    sample.values[0] = 1e6;
    series.samples.set(static_cast<std::size_t>(frame), sample);
  };
  const auto highest = [&] {
    const auto points = series.chartSamples(50, 100.0, 0, 1900.0);
    return std::max_element(points.begin(), points.end(), [](auto& a, auto& b) { return a.values[0] < b.values[0]; })->values[0];
  };
  mark(100'000);  // the middle of the view
  EXPECT_LT(highest(), 1e6) << "the interior was read from the levels";
  mark(10'000);  // the view's first sample, in its first bucket
  EXPECT_EQ(highest(), 1e6) << "the edge bucket is read raw";
}

TEST(MaskChartBuckets, OneMetricKeepsItsExtremesOnly) {
  std::vector<MaskSample> out;
  MaskChartBuckets buckets(4, 1);
  for (int i = 0; i < 8; ++i) buckets.add({i, i * 1.0, {0, i == 2 ? -5.0 : (i == 6 ? NAN : 1.0 * i), 0, 0, 0}}, out);
  buckets.flush(out);
  std::vector<std::int64_t> frames;
  for (const auto& s : out) frames.push_back(s.frame);
  // Bucket 0: min at 2, max at 3; bucket 1: min at 4, max at 7 (NaN never replaces).
  EXPECT_EQ(frames, (std::vector<std::int64_t>{2, 3, 4, 7}));
}

}  // namespace
}  // namespace quantorium
