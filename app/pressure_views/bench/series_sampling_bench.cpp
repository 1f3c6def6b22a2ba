// One chart request of 4000 points over a device's 1,000,000 frames from the built min/max
// pyramid, beside the plain reference: one linear scan of the same range for its lowest and
// highest value. The ratio pyramidRequest / linearMinMaxScan is the figure (goal at most 0.1).
//
//   pressure_views_bench --benchmark_filter='pyramid|linear'

#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>

#include "allocation_counter.h"
#include "pressure_views/series_sampling.h"

namespace quantorium {
namespace {

constexpr std::size_t kFrames = 1'000'000;
constexpr int kBudget = 4000;

const TesmarResultsList& millionFrames() {
  static const TesmarResultsList list = [] {
    const AdjustedTesmarFrame frame;  // shared by every result: only the totals are read
    TesmarResultsList::Results results;
    results.reserve(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
      const double force = 600 * std::sin(double(i) / 700.0) + 40 * std::sin(double(i) / 13.0) + double(i % 97);
      results.emplace_back(force, 0, Point3{}, 0, 0, 0, 0, static_cast<std::int64_t>(i), frame);
    }
    return TesmarResultsList::share(std::move(results));
  }();
  return list;
}

void pyramidRequest(benchmark::State& state) {
  const auto& list = millionFrames();
  TesmarSeriesCache cache;
  // Builds the pyramid; the figure is for requests once it is built.
  benchmark::DoNotOptimize(cache.sample(list, PhysicalParameter::force, MeanPressureMode::allCells, 0, kFrames, kBudget));
  std::int64_t shift = 100;  // first indexes 99 and 100 in turn
  const auto before = bench::heapAllocationCount();
  for (auto _ : state) {
    // Alternating ranges, so no request repeats the previous one (which is answered from its cache).
    shift = 201 - shift;
    auto sample = cache.sample(list, PhysicalParameter::force, MeanPressureMode::allCells, shift, kFrames - 1, kBudget);
    benchmark::DoNotOptimize(sample->values().data());
  }
  state.counters["allocations"] = benchmark::Counter(static_cast<double>(bench::heapAllocationCount() - before),
                                                     benchmark::Counter::kAvgIterations);
}
BENCHMARK(pyramidRequest)->Unit(benchmark::kMicrosecond);

void linearMinMaxScan(benchmark::State& state) {
  const auto& results = millionFrames().results();
  for (auto _ : state) {
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -lowest;
    for (const auto& r : results) {
      const double v = r.forceN();
      lowest = v < lowest ? v : lowest;
      highest = v > highest ? v : highest;
    }
    benchmark::DoNotOptimize(lowest);
    benchmark::DoNotOptimize(highest);
  }
}
BENCHMARK(linearMinMaxScan)->Unit(benchmark::kMicrosecond);

// The first request of a chart: building the levels, once per list and quantity.
void pyramidBuild(benchmark::State& state) {
  const auto& list = millionFrames();
  for (auto _ : state) {
    SeriesPyramid pyramid(list.shared(), PhysicalParameter::force, MeanPressureMode::allCells);
    benchmark::DoNotOptimize(pyramid.sample(0, kFrames, kBudget));
  }
}
BENCHMARK(pyramidBuild)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quantorium
