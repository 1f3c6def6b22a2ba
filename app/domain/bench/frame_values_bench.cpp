// Per-frame hot paths of a 64 x 64 mat: accumulating a calibrated frame into its totals, and
// converting raw readings to kPa through the adjustment table. Both must run without allocating;
// the "allocations" counter reports the heap allocations per frame.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "allocation_counter.h"
#include "domain/adjustment_table.h"
#include "domain/sensor_geometry.h"
#include "domain/tesmar_frame.h"

namespace quantorium {
namespace {

constexpr int kSide = 64;
constexpr int kCells = kSide * kSide;

TesmarSensorGeometry grid() {
  std::vector<TesmarSensorCell> cells;
  cells.reserve(kCells);
  for (int i = 0; i < kCells; ++i) {
    const double x = (i % kSide) * 5.0;
    const double y = (i / kSide) * 5.0;
    cells.emplace_back("0", i, std::vector<Point3>{{x, y, 0}, {x + 5, y, 0}, {x + 5, y + 5, 0}, {x, y + 5, 0}}, i,
                       TesmarSensorCellStatus::ok);
  }
  return TesmarSensorGeometry(TesmarSensorGeometryIdentifiers(), "none", ElectricalInformation(), std::move(cells));
}

std::vector<std::int16_t> rawFrame() {
  std::vector<std::int16_t> raw(kCells);
  for (int i = 0; i < kCells; ++i) raw[i] = static_cast<std::int16_t>((i * 37) % 3000 - 200);
  return raw;
}

void accumulateFrame(benchmark::State& state) {
  const auto geometry = grid();
  std::vector<double> pressures(kCells);
  for (int i = 0; i < kCells; ++i) pressures[i] = (i % 7 == 0) ? 0.0 : (i % 300) * 1.5;
  const AdjustedTesmarFrame frame(TesmarFrame(DateTime::local(0), rawFrame(), 1), pressures);

  const auto before = bench::heapAllocationCount();
  for (auto _ : state) {
    TesmarFrameValuesAccumulator accumulator;
    accumulator.addFrame(frame, geometry.allCells());
    benchmark::DoNotOptimize(accumulator);
  }
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(bench::heapAllocationCount() - before), benchmark::Counter::kAvgIterations);
  state.counters["cells"] = kCells;
}
BENCHMARK(accumulateFrame);

void convertRawToKpa(benchmark::State& state) {
  std::vector<AdjustmentCell> cells;
  cells.reserve(kCells);
  for (int i = 0; i < kCells; ++i) {
    const int zero = 100 + i % 50;
    cells.emplace_back(i,
                       std::vector<TesmarAdjustmentLevel>{
                           {20, zero + 300}, {50, zero + 700}, {100, zero + 1200}, {200, zero + 2000}, {400, zero + 3000}},
                       zero);
  }
  const AdjustmentTable table(std::move(cells));
  const auto raw = rawFrame();
  std::vector<double> pressures(kCells);

  const auto before = bench::heapAllocationCount();
  for (auto _ : state) {
    for (const auto& cell : table.adjustmentCells()) {
      const auto index = static_cast<std::size_t>(cell.cellId());
      const int value = raw[index];
      pressures[index] = value > 0 ? cell.adjustedResult(value) : 0.0;
    }
    benchmark::DoNotOptimize(pressures.data());
    benchmark::ClobberMemory();
  }
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(bench::heapAllocationCount() - before), benchmark::Counter::kAvgIterations);
  state.counters["cells"] = kCells;
}
BENCHMARK(convertRawToKpa);

}  // namespace
}  // namespace quantorium
