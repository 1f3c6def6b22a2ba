// Accumulating one calibrated 64 x 64 frame into a device's totals, the per-frame step of the
// totals of a recording. The accumulator writes into its pre-sized cell lists only.

#include <benchmark/benchmark.h>

#include <vector>

#include "allocation_counter.h"
#include "domain/results_frame.h"

namespace quantorium {
namespace {

constexpr int kCells = 64 * 64;

void addFrameResult(benchmark::State& state) {
  std::vector<double> pressures(kCells);
  for (int i = 0; i < kCells; ++i) pressures[i] = (i % 7 == 0) ? 0.0 : (i % 300) * 1.5;
  const AdjustedTesmarFrame frame(TesmarFrame(DateTime::local(0), TesmarFrame::RawValues(kCells, 1), 1), pressures);
  const TesmarResultsForFrame results(120.5, 9000, Point3{10, 20, 0}, 448.5, 220, 150, 3500, 1, frame);

  auto totals = CumulativeResult::init(kCells);
  const auto before = bench::heapAllocationCount();
  for (auto _ : state) {
    totals.addFrameResult(results);
    benchmark::DoNotOptimize(totals.sumOfPressuresInCellskPa().data());
    benchmark::ClobberMemory();
  }
  state.counters["allocations"] = benchmark::Counter(static_cast<double>(bench::heapAllocationCount() - before),
                                                     benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());  // frames
}
BENCHMARK(addFrameResult);

void joinResults(benchmark::State& state) {
  const auto a = CumulativeResult::init(kCells);
  const auto b = CumulativeResult::init(kCells);
  for (auto _ : state) benchmark::DoNotOptimize(a.joinResults(b));
}
BENCHMARK(joinResults);

}  // namespace
}  // namespace quantorium
