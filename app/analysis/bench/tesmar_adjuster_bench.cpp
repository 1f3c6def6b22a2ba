// The adjuster on 32 x 32, 64 x 64 and 128 x 128 mats (5 levels a cell) beside, in the same run,
// the plain conversion loop over plain arrays (every cell's levels found by its offset, no
// geometry, no rounding) and the domain's loop through each cell's own list. The "allocations"
// counter gives the heap allocations per frame: adjustSingleFrame allocates the new frame's kPa
// list, adjustInto nothing.
//
//   taskset -c 2,3 analysis_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "allocation_counter.h"
#include "plain_table_interpolation.h"
#include "analysis/tesmar_adjuster.h"

namespace quantorium {
namespace {

// Builds a square mat, row by row, of cells 5 units wide. The zero value cycles through 100 to 149
// and each cell's levels shift with it, so neighbouring cells have different tables. On a side of
// 32, cell 33 lies in column 1, row 1, with its corner at (5, 5), a zero of 133 and levels from
// 433 to 3133.
TesmarConfiguration mat(int side, double resolution = 0, double cutOff = 0) {
  const int cellCount = side * side;
  std::vector<TesmarSensorCell> cells;
  std::vector<AdjustmentCell> table;
  cells.reserve(cellCount);
  table.reserve(cellCount);
  for (int i = 0; i < cellCount; ++i) {
    const double x = (i % side) * 5.0;
    const double y = (i / side) * 5.0;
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

// Readings run from -200 to 2799 and are the same in each run. Cell 5 gets 185 - 200 = -15 and
// cell 6 gets 22, so the loops meet readings on both sides of zero.
TesmarFrame rawFrame(int cellCount) {
  std::vector<std::int16_t> raw(cellCount);
  for (int i = 0; i < cellCount; ++i) raw[i] = static_cast<std::int16_t>((i * 37) % 3000 - 200);
  return TesmarFrame(DateTime::utc(0), std::move(raw), 1);
}

// `before` must be read after the setup and directly ahead of the timed loop, or the setup's
// allocations are counted too. kAvgIterations divides by the iteration count: 1000 allocations in
// 1000 iterations show as 1.
void report(benchmark::State& state, std::size_t before, std::size_t cells) {
  // The right side of an assignment is evaluated first, so the count is read before the counter's
  // own map entry is created.
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(bench::heapAllocationCount() - before), benchmark::Counter::kAvgIterations);
  state.counters["cells"] = static_cast<double>(cells);
}

int side(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

void plainRawToKpaLoop(benchmark::State& state) {
  const auto configuration = mat(side(state));
  std::vector<int> ids, readings;
  // Offsets into `readings` and `kPa`: the levels of cell c lie from first[c] up to, not
  // including, first[c + 1]. With 5 levels a cell the offsets are 0, 5, 10 and so on.
  std::vector<std::uint32_t> first;
  std::vector<double> kPa;
  for (const auto& cell : configuration.adjustmentTable().adjustmentCells()) {
    ids.push_back(cell.cellId());
    first.push_back(static_cast<std::uint32_t>(readings.size()));
    for (const auto& level : cell.levels()) {
      readings.push_back(level.measuredAdc);
      kPa.push_back(level.appliedkPa);
    }
  }
  // The closing offset, without which the last cell would have no end.
  first.push_back(static_cast<std::uint32_t>(readings.size()));
  const auto frame = rawFrame(side(state) * side(state));
  const auto raw = frame.rawData();
  std::vector<double> pressures(raw.size());
  const auto before = bench::heapAllocationCount();
  for (auto _ : state) {
    for (std::size_t c = 0; c < ids.size(); ++c) {
      const auto index = static_cast<std::size_t>(ids[c]);
      pressures[index] = bench::plainTableKpa(raw[index], &readings[first[c]], &kPa[first[c]], first[c + 1] - first[c]);
    }
    // Makes the compiler treat the results as used and memory as read, so it cannot drop the
    // stores.
    benchmark::DoNotOptimize(pressures.data());
    benchmark::ClobberMemory();
  }
  report(state, before, raw.size());
}
BENCHMARK(plainRawToKpaLoop)->Arg(32)->Arg(64)->Arg(128);

void domainRawToKpaLoop(benchmark::State& state) {
  const auto configuration = mat(side(state));
  const auto frame = rawFrame(side(state) * side(state));
  const auto raw = frame.rawData();
  std::vector<double> pressures(raw.size());
  const auto before = bench::heapAllocationCount();
  for (auto _ : state) {
    for (const auto& cell : configuration.adjustmentTable().adjustmentCells()) {
      const auto index = static_cast<std::size_t>(cell.cellId());
      const int value = raw[index];
      // A reading of 0 or less gives 0 kPa without looking at the cell's levels.
      pressures[index] = value > 0 ? cell.adjustedResult(value) : 0.0;
    }
    benchmark::DoNotOptimize(pressures.data());
    benchmark::ClobberMemory();
  }
  report(state, before, raw.size());
}
BENCHMARK(domainRawToKpaLoop)->Arg(32)->Arg(64)->Arg(128);

void adjustSingleFrame(benchmark::State& state) {
  // Benchmark arguments are integers, hence the tenths: 5 becomes 0.5 and 10 becomes 1.0.
  const auto configuration = mat(side(state), state.range(1) / 10.0, state.range(2) / 10.0);
  const auto frame = rawFrame(side(state) * side(state));
  TesmarAdjuster adjuster;
  const auto before = bench::heapAllocationCount();
  for (auto _ : state) {
    // The adjusted frame is destroyed at the end of each iteration, so the time includes freeing
    // it as well as allocating it.
    auto adjusted = adjuster.adjustSingleFrame(frame, configuration);
    benchmark::DoNotOptimize(adjusted.pressures().data());
  }
  report(state, before, frame.rawData().size());
}
// Side, then resolution and cut-off in tenths of kPa: none, then 0.5 kPa steps above 1 kPa.
BENCHMARK(adjustSingleFrame)->Args({64, 0, 0})->Args({64, 5, 10});

void adjustInto(benchmark::State& state) {
  const auto configuration = mat(side(state));
  const auto frame = rawFrame(side(state) * side(state));
  TesmarAdjuster adjuster;
  // Sized once before the count is read and then reused, so the buffer itself adds nothing to the
  // allocations.
  std::vector<double> pressures(frame.rawData().size());
  const auto before = bench::heapAllocationCount();
  for (auto _ : state) {
    adjuster.adjustInto(frame, configuration, pressures);
    benchmark::DoNotOptimize(pressures.data());
    benchmark::ClobberMemory();
  }
  report(state, before, pressures.size());
}
BENCHMARK(adjustInto)->Arg(32)->Arg(64)->Arg(128);

}  // namespace
}  // namespace quantorium
