#include "pressure_views/series_sampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace quantorium {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TesmarResultsForFrame resultOf(std::int64_t frame, double force, double areaSqMm = 0, double pressure = 0,
                               double meanLoaded = 0, double meanAll = 0) {
  return TesmarResultsForFrame(force, areaSqMm, Point3{}, pressure, meanLoaded, meanAll, 0, frame,
                               AdjustedTesmarFrame());
}

// Force values at frames firstFrame, firstFrame + step, ...
TesmarResultsList forceSeries(const std::vector<double>& values, std::int64_t firstFrame = 0, std::int64_t step = 1) {
  TesmarResultsList::Results results;
  results.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) results.push_back(resultOf(firstFrame + step * std::int64_t(i), values[i]));
  return TesmarResultsList::share(std::move(results));
}

std::shared_ptr<const TesmarSeriesSample> forceSample(TesmarSeriesCache& cache, const TesmarResultsList& list,
                                                      std::int64_t start, std::int64_t end, int budget) {
  return cache.sample(list, PhysicalParameter::force, MeanPressureMode::allCells, start, end, budget);
}

// The index of the lowest (highest) value of [from, to) by the rule of the charts: strictly lower
// (higher) wins, so the earliest of equal values; NaNs only when nothing else is there.
std::size_t bruteLowest(const std::vector<double>& v, std::size_t from, std::size_t to) {
  std::size_t best = from;
  for (std::size_t i = from; i < to; ++i)
    if (v[i] < v[best] || (std::isnan(v[best]) && !std::isnan(v[i]))) best = i;
  return best;
}
std::size_t bruteHighest(const std::vector<double>& v, std::size_t from, std::size_t to) {
  std::size_t best = from;
  for (std::size_t i = from; i < to; ++i)
    if (v[i] > v[best] || (std::isnan(v[best]) && !std::isnan(v[i]))) best = i;
  return best;
}

std::vector<double> randomSeries(std::mt19937& random, std::size_t n) {
  std::uniform_int_distribution<int> coarse(0, 40);  // many ties
  std::uniform_real_distribution<double> fine(-1000, 1000);
  std::bernoulli_distribution nan(0.05), tie(0.5), nanRun(0.01);
  std::vector<double> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = nan(random) ? kNaN : tie(random) ? coarse(random) : fine(random);
  // Whole buckets of NaNs now and then.
  for (std::size_t start = 0; start < n; start += 32)
    if (nanRun(random)) std::fill(values.begin() + start, values.begin() + std::min(n, start + 32), kNaN);
  return values;
}

TEST(SeriesSamplingTest, TheValueOfEachQuantity) {
  const auto r = resultOf(3, 12.5, 250, 80, 40, 20);
  struct Case {
    PhysicalParameter parameter;
    MeanPressureMode mode;
    double value;
  };
  for (const auto& c : std::vector<Case>{{PhysicalParameter::force, MeanPressureMode::loadedCells, 12.5},
                                         {PhysicalParameter::area, MeanPressureMode::allCells, 2.5},
                                         {PhysicalParameter::pressure, MeanPressureMode::allCells, 80},
                                         {PhysicalParameter::meanPressure, MeanPressureMode::allCells, 20},
                                         {PhysicalParameter::meanPressure, MeanPressureMode::loadedCells, 40}}) {
    EXPECT_EQ(physicalParameterValue(r, c.parameter, c.mode), c.value) << toString(c.parameter);
  }
}

// Every bucket of every level holds the brute-force lowest and highest of its samples.
TEST(SeriesSamplingTest, PyramidBucketsHoldTheExtremesOfTheir32TimesPowerOfTwoSamples) {
  std::mt19937 random(11120);
  for (std::size_t n : {1u, 31u, 32u, 33u, 64u, 65u, 1000u, 4097u, 50000u}) {
    SCOPED_TRACE(n);
    const auto values = randomSeries(random, n);
    const auto list = forceSeries(values);
    SeriesPyramid pyramid(list.shared(), PhysicalParameter::force, MeanPressureMode::allCells);
    EXPECT_TRUE(pyramid.levels().empty());
    (void)pyramid.sample(0, std::int64_t(n), 8);
    if (n <= 8) continue;
    const auto& levels = pyramid.levels();
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels.back().size(), 2u);
    EXPECT_EQ(levels[0].size(), 2 * ((n + 31) / 32));
    for (std::size_t k = 0; k < levels.size(); ++k) {
      const std::size_t size = std::size_t(32) << k;
      ASSERT_EQ(levels[k].size() / 2, (n + size - 1) / size) << "level " << k;
      for (std::size_t j = 0; j < levels[k].size() / 2; ++j) {
        const std::size_t from = j * size, to = std::min(n, from + size);
        ASSERT_EQ(levels[k][2 * j], bruteLowest(values, from, to)) << "level " << k << " bucket " << j;
        ASSERT_EQ(levels[k][2 * j + 1], bruteHighest(values, from, to)) << "level " << k << " bucket " << j;
      }
    }
  }
  // 33 samples: a bucket of 32 and one of 1, then one bucket over both.
  const auto list = forceSeries(std::vector<double>(33, 1.0));
  SeriesPyramid pyramid(list.shared(), PhysicalParameter::force, MeanPressureMode::allCells);
  (void)pyramid.sample(0, 40, 8);
  ASSERT_EQ(pyramid.levels().size(), 2u);
  EXPECT_EQ(pyramid.levels()[0], (std::vector<std::uint32_t>{0, 0, 32, 32}));
  EXPECT_EQ(pyramid.levels()[1], (std::vector<std::uint32_t>{0, 0}));
}

// Random series with ties, NaNs and gaps in the frame numbers, random ranges and budgets: the
// sample stays within the budget, keeps the frame before and after the range, and every bucket of
// the decimation shows its own lowest and highest sample, found by scanning.
TEST(SeriesSamplingTest, NoExtremeIsEverLostAgainstABruteForceScan) {
  std::mt19937 random(3002);
  std::uniform_int_distribution<int> lengths(0, 20000);
  std::uniform_int_distribution<int> budgets(1, 700);
  std::uniform_int_distribution<int> gaps(1, 3);
  for (int round = 0; round < 300; ++round) {
    const std::size_t n = std::size_t(lengths(random));
    const std::int64_t firstFrame = round % 3 == 0 ? 0 : 1000 + round;
    const std::int64_t step = gaps(random);
    const auto values = randomSeries(random, n);
    const auto list = forceSeries(values, firstFrame, step);
    const std::int64_t lastFrame = firstFrame + step * std::int64_t(n);
    std::uniform_int_distribution<std::int64_t> frames(firstFrame - 50, lastFrame + 50);
    std::int64_t a = frames(random), b = frames(random);
    if (a > b) std::swap(a, b);
    const int budget = budgets(random);
    TesmarSeriesCache cache;
    const auto sample = forceSample(cache, list, a, b, budget);
    SCOPED_TRACE(::testing::Message() << "round " << round << ": n " << n << ", frames " << a << " .. " << b
                                      << ", budget " << budget);

    // The indexes the sample covers: the last frame before a ... the first frame after b.
    const auto index = [&](std::int64_t frame) {  // first index whose frame is not below it
      const std::int64_t i = (frame - firstFrame + step - 1) / step;
      return std::size_t(std::clamp<std::int64_t>(frame <= firstFrame ? 0 : i, 0, std::int64_t(n)));
    };
    const std::size_t first = index(a) > 0 ? index(a) - 1 : 0;
    const std::size_t end = std::min(n, index(b + 1) + 1);
    const auto& f = sample->frameNumbers();
    ASSERT_EQ(f.size(), sample->values().size());
    ASSERT_LE(f.size(), std::size_t(std::max(budget, 8)));
    if (n == 0) {
      EXPECT_TRUE(f.empty());
      continue;
    }
    ASSERT_FALSE(f.empty());
    std::vector<std::size_t> chosen;
    for (auto frame : f) chosen.push_back(std::size_t((frame - firstFrame) / step));
    ASSERT_TRUE(std::is_sorted(chosen.begin(), chosen.end()));
    ASSERT_EQ(std::adjacent_find(chosen.begin(), chosen.end()), chosen.end());
    EXPECT_EQ(chosen.front(), first);
    EXPECT_EQ(chosen.back(), end - 1);
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      const double expected = values[chosen[i]];
      if (std::isnan(expected)) EXPECT_TRUE(std::isnan(sample->values()[i]));
      else EXPECT_EQ(sample->values()[i], expected);
    }
    const std::size_t count = end - first;
    const std::size_t budgetPoints = std::size_t(std::max(budget, 8));
    if (count <= budgetPoints) {
      EXPECT_EQ(chosen.size(), count);
      continue;
    }
    // Buckets of width d, the smallest power of two that covers the range in (budget - 4) / 2 of them.
    const std::size_t c = (budgetPoints - 4) / 2;
    std::size_t d = 1;
    while (c * d < count) d *= 2;
    for (std::size_t k = first / d; d * k < end; ++k) {
      const std::size_t from = std::max(first, d * k), to = std::min(end, d * (k + 1));
      const std::size_t lo = bruteLowest(values, from, to), hi = bruteHighest(values, from, to);
      ASSERT_TRUE(std::binary_search(chosen.begin(), chosen.end(), lo)) << "bucket " << k << " lowest " << lo;
      ASSERT_TRUE(std::binary_search(chosen.begin(), chosen.end(), hi)) << "bucket " << k << " highest " << hi;
      // A NaN is shown for a bucket only when it holds nothing but NaNs.
      for (std::size_t i : chosen) {
        if (i <= first || i >= end - 1 || i < from || i >= to) continue;
        if (std::isnan(values[i])) ASSERT_TRUE(std::isnan(values[lo]) && std::isnan(values[hi])) << i;
      }
    }
  }
}

TEST(SeriesSamplingTest, RangesAndBudgetsAtTheEdges) {
  TesmarSeriesCache cache;
  std::vector<double> ramp(100000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = std::sin(double(i) / 300.0);
  const auto list = forceSeries(ramp, 10);

  // 100,000 samples in range, 4,000 points: c 1,998, d 64, 1,564 buckets, at most 3,130 points.
  EXPECT_LE(forceSample(cache, list, 10, 100009, 4000)->frameNumbers().size(), 3130u);
  // 3,000 samples in range plus the two margins: every one of them.
  const auto all = forceSample(cache, list, 1000, 3997, 4000);
  EXPECT_EQ(all->frameNumbers().size(), 3000u);
  EXPECT_EQ(all->frameNumbers().front(), 999);
  EXPECT_EQ(all->frameNumbers().back(), 3998);
  // Wholly before the first frame: the first sample only; wholly after the last: the last only.
  EXPECT_EQ(forceSample(cache, list, -500, 5, 4000)->frameNumbers(), (std::vector<std::int64_t>{10}));
  EXPECT_EQ(forceSample(cache, list, 200000, 300000, 4000)->frameNumbers(), (std::vector<std::int64_t>{100009}));
  EXPECT_EQ(forceSample(cache, list, 200000, std::numeric_limits<std::int64_t>::max(), 4000)->frameNumbers(),
            (std::vector<std::int64_t>{100009}));
  // A range whose end lies before its start holds nothing.
  EXPECT_TRUE(forceSample(cache, list, 5000, 4000, 4000)->frameNumbers().empty());
  // A budget of 5 counts as 8.
  EXPECT_LE(forceSample(cache, list, 10, 100009, 5)->frameNumbers().size(), 8u);
  EXPECT_EQ(forceSample(cache, list, 10, 100009, 5)->frameNumbers(), forceSample(cache, list, 10, 100009, 8)->frameNumbers());
  EXPECT_TRUE(forceSample(cache, forceSeries({}), 0, 10, 4000)->frameNumbers().empty());
}

TEST(SeriesSamplingTest, FlatSeriesAndTheOrderWithinABucket) {
  TesmarSeriesCache cache;
  // Flat: each bucket gives its first index only, plus the last one.
  const auto flat = forceSample(cache, forceSeries(std::vector<double>(1000, 3.0)), 0, 999, 20);
  // c = 8 buckets of d = 128: indexes 0, 128, ..., 896 and the last.
  EXPECT_EQ(flat->frameNumbers(), (std::vector<std::int64_t>{0, 128, 256, 384, 512, 640, 768, 896, 999}));
  // A bucket whose highest sample comes before its lowest shows the highest first.
  std::vector<double> values(64, 0.0);
  values[10] = 9;
  values[20] = -9;
  const auto sample = forceSample(cache, forceSeries(values), 0, 63, 8);  // c = 2, d = 32
  EXPECT_EQ(sample->frameNumbers(), (std::vector<std::int64_t>{0, 10, 20, 32, 63}));
  EXPECT_EQ(sample->values(), (std::vector<double>{0, 9, -9, 0, 0}));
}

TEST(SeriesSamplingTest, ARepeatedRequestGivesTheSameSample) {
  TesmarSeriesCache cache;
  const auto list = forceSeries(std::vector<double>(5000, 1.0));
  const auto first = forceSample(cache, list, 100, 4000, 300);
  EXPECT_EQ(forceSample(cache, list, 100, 4000, 300).get(), first.get());
  // Another range that covers the same samples is the same request.
  const auto other = forceSample(cache, list, 101, 4000, 300);
  EXPECT_NE(other.get(), first.get());
  EXPECT_EQ(forceSample(cache, list, 101, 4000, 300).get(), other.get());
  // The points pair frame numbers with values, made once.
  const auto& points = other->points();
  ASSERT_EQ(points.size(), other->frameNumbers().size());
  EXPECT_EQ(points.front(), (TesmarSeriesPoint{other->frameNumbers().front(), 1.0}));
  EXPECT_EQ(&other->points(), &points);
}

TEST(SeriesSamplingTest, TheMeanPressureModeRebuildsOnlyTheMeanPressure) {
  TesmarResultsList::Results results;
  for (int i = 0; i < 100; ++i) results.push_back(resultOf(i, i, 100.0 * i, 2.0 * i, 40, 20));
  const auto list = TesmarResultsList::share(std::move(results));
  TesmarSeriesCache cache;
  const auto sample = [&](PhysicalParameter p, MeanPressureMode m) { return cache.sample(list, p, m, 0, 99, 400); };

  const auto forceAll = sample(PhysicalParameter::force, MeanPressureMode::allCells);
  const auto meanAll = sample(PhysicalParameter::meanPressure, MeanPressureMode::allCells);
  EXPECT_EQ(sample(PhysicalParameter::force, MeanPressureMode::loadedCells).get(), forceAll.get());
  const auto meanLoaded = sample(PhysicalParameter::meanPressure, MeanPressureMode::loadedCells);
  EXPECT_NE(meanLoaded.get(), meanAll.get());
  EXPECT_EQ(meanAll->values().front(), 20);
  EXPECT_EQ(meanLoaded->values().front(), 40);
  EXPECT_EQ(sample(PhysicalParameter::area, MeanPressureMode::allCells)->values()[7], 7.0);
  EXPECT_EQ(cache.pyramidCount(), 4u);  // force, mean (all), mean (loaded), area
}

// The chart state replaces whole lists; the next list may well sit at the address of the one just
// released. The cache keys by the list's id, so it never hands out the old list's sample.
TEST(SeriesSamplingTest, PyramidsFollowTheListIdNotTheAddress) {
  TesmarSeriesCache cache;
  {
    const auto old = forceSeries(std::vector<double>(50, 1.0));
    EXPECT_EQ(forceSample(cache, old, 0, 49, 400)->values().front(), 1.0);
    EXPECT_EQ(cache.pyramidCount(), 1u);
  }
  EXPECT_EQ(cache.pyramidCount(), 0u);  // it kept nothing alive
  for (int round = 0; round < 20; ++round) {
    const double value = 2.0 + round;
    const auto replacement = forceSeries(std::vector<double>(50, value));
    EXPECT_EQ(forceSample(cache, replacement, 0, 49, 400)->values().front(), value);
  }
  // A list under an id that was already used for another list is sampled as itself.
  const auto first = forceSeries(std::vector<double>(50, 5.0));
  const TesmarResultsList impostor(first.id(), forceSeries(std::vector<double>(50, 6.0)).shared());
  EXPECT_EQ(forceSample(cache, first, 0, 49, 400)->values().front(), 5.0);
  EXPECT_EQ(forceSample(cache, impostor, 0, 49, 400)->values().front(), 6.0);
  EXPECT_NE(TesmarResultsList::nextId(), TesmarResultsList::nextId());
}

}  // namespace
}  // namespace quantorium
