// The adjuster on a 64 x 64 mat beside the plain conversion loop of the domain (every calibrated
// cell through its adjustment cell, no geometry, no rounding) in the same run. The "allocations"
// counter gives the heap allocations per frame: adjustSingleFrame allocates the new frame's kPa
// list, adjustInto nothing.

#include <benchmark/benchmark.h>

#include <vector>

#include "allocation_counter.h"
#include "analysis/tesmar_adjuster.h"

namespace quantorium {
namespace {

constexpr int kSide = 64;
constexpr int kCells = kSide * kSide;

TesmarConfiguration mat(double resolution, double cutOff) {
  std::vector<TesmarSensorCell> cells;
  std::vector<AdjustmentCell> table;
  cells.reserve(kCells);
  table.reserve(kCells);
  for (int i = 0; i < kCells; ++i) {
    const double x = (i % kSide) * 5.0;
    const double y = (i / kSide) * 5.0;
    cells.emplace_back("0", i, std::vector<Point3>{{x, y, 0}, {x + 5, y, 0}, {x + 5, y + 5, 0}, {x, y + 5, 0}}, i,
                       TesmarSensorCellStatus::ok);
    const int zero = 100 + i % 50;
    table.emplace_back(i,
                       std::vector<TesmarAdjustmentLevel>{
                           {20, zero + 300}, {50, zero + 700}, {100, zero + 1200}, {200, zero + 2000}, {400, zero + 3000}},
                       zero);
  }
  return TesmarConfiguration()
      .withSensorGeometry(
          TesmarSensorGeometry(TesmarSensorGeometryIdentifiers(), "none", ElectricalInformation(), std::move(cells)))
      .withAdjustmentTable(AdjustmentTable(std::move(table)))
      .withPressureResolutionkPa(resolution)
      .withPressureCutOffkPa(cutOff);
}

TesmarFrame rawFrame() {
  std::vector<std::int16_t> raw(kCells);
  for (int i = 0; i < kCells; ++i) raw[i] = static_cast<std::int16_t>((i * 37) % 3000 - 200);
  return TesmarFrame(DateTime::utc(0), std::move(raw), 1);
}

void report(benchmark::State& state, std::size_t before) {
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(bench::heapAllocationCount() - before), benchmark::Counter::kAvgIterations);
  state.counters["cells"] = kCells;
}

void domainRawToKpaLoop(benchmark::State& state) {
  const auto configuration = mat(0, 0);
  const auto frame = rawFrame();
  const auto raw = frame.rawData();
  std::vector<double> pressures(kCells);
  const auto before = bench::heapAllocationCount();
  for (auto _ : state) {
    for (const auto& cell : configuration.adjustmentTable().adjustmentCells()) {
      const auto index = static_cast<std::size_t>(cell.cellId());
      const int value = raw[index];
      pressures[index] = value > 0 ? cell.adjustedResult(value) : 0.0;
    }
    benchmark::DoNotOptimize(pressures.data());
    benchmark::ClobberMemory();
  }
  report(state, before);
}
BENCHMARK(domainRawToKpaLoop);

void adjustSingleFrame(benchmark::State& state) {
  const auto configuration = mat(state.range(0) / 10.0, state.range(1) / 10.0);
  const auto frame = rawFrame();
  TesmarAdjuster adjuster;
  const auto before = bench::heapAllocationCount();
  for (auto _ : state) {
    auto adjusted = adjuster.adjustSingleFrame(frame, configuration);
    benchmark::DoNotOptimize(adjusted.pressures().data());
  }
  report(state, before);
}
// Resolution and cut-off in tenths of kPa: none, then 0.5 kPa steps above 1 kPa.
BENCHMARK(adjustSingleFrame)->Args({0, 0})->Args({5, 10});

void adjustInto(benchmark::State& state) {
  const auto configuration = mat(0, 0);
  const auto frame = rawFrame();
  TesmarAdjuster adjuster;
  std::vector<double> pressures(kCells);
  const auto before = bench::heapAllocationCount();
  for (auto _ : state) {
    adjuster.adjustInto(frame, configuration, pressures);
    benchmark::DoNotOptimize(pressures.data());
    benchmark::ClobberMemory();
  }
  report(state, before);
}
BENCHMARK(adjustInto);

}  // namespace
}  // namespace quantorium
