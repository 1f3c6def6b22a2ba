// Per-frame hot paths of a 64 x 64 mat, each beside a plain loop that does the same job over plain
// arrays in the same run: accumulating a calibrated frame into its totals, and converting raw
// readings to kPa through a 5-level adjustment table. Both must run without allocating; the
// "allocations" counter reports the heap allocations per frame.
//
//   domain_bench --benchmark_filter='accumulate|convert' --benchmark_repetitions=5

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "allocation_counter.h"
#include "plain_table_interpolation.h"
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

std::vector<double> pressureFrame() {
  std::vector<double> pressures(kCells);
  for (int i = 0; i < kCells; ++i) pressures[i] = (i % 7 == 0) ? 0.0 : (i % 300) * 1.5;
  return pressures;
}

void reportAllocations(benchmark::State& state, std::uint64_t before) {
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(bench::heapAllocationCount() - before), benchmark::Counter::kAvgIterations);
  state.counters["cells"] = kCells;
}

// The program's per-frame path: the geometry's packed cells.
void accumulateFrame(benchmark::State& state) {
  const auto geometry = grid();
  const AdjustedTesmarFrame frame(TesmarFrame(DateTime::local(0), rawFrame(), 1), pressureFrame());
  const auto before = bench::heapAllocationCount();
  for (auto _ : state) {
    TesmarFrameValuesAccumulator accumulator;
    accumulator.addFrame(frame, geometry.allCellWeights());
    benchmark::DoNotOptimize(accumulator);
  }
  reportAllocations(state, before);
}
BENCHMARK(accumulateFrame);

// Any range of cell records (a filtered or active-cells view): the cells' own records, cell by cell.
void accumulateFrameOverCellRecords(benchmark::State& state) {
  const auto geometry = grid();
  const AdjustedTesmarFrame frame(TesmarFrame(DateTime::local(0), rawFrame(), 1), pressureFrame());
  const auto before = bench::heapAllocationCount();
  for (auto _ : state) {
    TesmarFrameValuesAccumulator accumulator;
    accumulator.addFrame(frame, geometry.allCells());
    benchmark::DoNotOptimize(accumulator);
  }
  reportAllocations(state, before);
}
BENCHMARK(accumulateFrameOverCellRecords);

// The same job over plain arrays: the same arithmetic in the same order, so the same bits.
void accumulateFramePlainLoop(benchmark::State& state) {
  const auto geometry = grid();
  std::vector<int> index;
  std::vector<double> area, x, y, z;
  for (const auto& cell : geometry.allCells()) {
    index.push_back(cell.scanningOrderNumber());
    area.push_back(cell.areaSqMm());
    x.push_back(cell.center().x);
    y.push_back(cell.center().y);
    z.push_back(cell.center().z);
  }
  const auto pressures = pressureFrame();
  const auto before = bench::heapAllocationCount();
  for (auto _ : state) {
    double force = 0, peak = 0, loadedArea = 0, totalArea = 0, loadedMean = 0, loadedSquares = 0, allMean = 0,
           allSquares = 0, copX = 0, copY = 0, copZ = 0;
    long loadedCount = 0;
    const std::size_t frameSize = pressures.size();
    for (std::size_t k = 0; k < index.size(); ++k) {
      const int i = index[k];
      const double a = area[k];
      if (i < 0 || static_cast<std::size_t>(i) >= frameSize || !std::isfinite(a) || !(a > 0)) continue;
      const double p = pressures[static_cast<std::size_t>(i)];
      const bool loaded = std::isfinite(p) && p > 0;
      const double v = loaded ? p : 0;
      const double w0 = totalArea;
      totalArea = w0 + a;
      const double d = (v - allMean) * a;
      allMean += d / (w0 + a);
      allSquares += d * (v - allMean);
      if (!loaded) continue;
      const double scaled = p * a / 100;
      force += scaled;
      copX += x[k] * scaled;
      copY += y[k] * scaled;
      copZ += z[k] * scaled;
      peak = std::max(peak, p);
      ++loadedCount;
      const double lw0 = loadedArea;
      loadedArea = lw0 + a;
      const double ld = (p - loadedMean) * a;
      loadedMean += ld / (lw0 + a);
      loadedSquares += ld * (p - loadedMean);
    }
    for (double* value :
         {&force, &peak, &loadedArea, &totalArea, &loadedMean, &loadedSquares, &allMean, &allSquares, &copX, &copY, &copZ}) {
      benchmark::DoNotOptimize(*value);
    }
    benchmark::DoNotOptimize(loadedCount);
  }
  reportAllocations(state, before);
}
BENCHMARK(accumulateFramePlainLoop);

std::vector<AdjustmentCell> fiveLevelCells() {
  std::vector<AdjustmentCell> cells;
  cells.reserve(kCells);
  for (int i = 0; i < kCells; ++i) {
    const int zero = 100 + i % 50;
    cells.emplace_back(i,
                       std::vector<TesmarAdjustmentLevel>{
                           {20, zero + 300}, {50, zero + 700}, {100, zero + 1200}, {200, zero + 2000}, {400, zero + 3000}},
                       zero);
  }
  return cells;
}

// The program's path: the table's packed levels.
void convertRawToKpa(benchmark::State& state) {
  const AdjustmentTable table(fiveLevelCells());
  const auto raw = rawFrame();
  std::vector<double> pressures(kCells);
  const auto before = bench::heapAllocationCount();
  for (auto _ : state) {
    for (std::size_t position = 0; position < table.size(); ++position) {
      const auto index = static_cast<std::size_t>(table[position].cellId());
      const int value = raw[index];
      pressures[index] = value > 0 ? table.adjustedResultAt(position, value) : 0.0;
    }
    benchmark::DoNotOptimize(pressures.data());
    benchmark::ClobberMemory();
  }
  reportAllocations(state, before);
}
BENCHMARK(convertRawToKpa);

// Each cell's own list of levels.
void convertRawToKpaThroughCellLists(benchmark::State& state) {
  const AdjustmentTable table(fiveLevelCells());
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
  reportAllocations(state, before);
}
BENCHMARK(convertRawToKpaThroughCellLists);

// The same job over plain arrays: every cell's readings and pressures side by side, each cell's
// levels found by its offset (cells of a table may have any number of levels).
void convertRawToKpaPlainLoop(benchmark::State& state) {
  std::vector<int> ids, readings;
  std::vector<std::uint32_t> first;
  std::vector<double> kPa;
  for (const auto& cell : fiveLevelCells()) {
    ids.push_back(cell.cellId());
    first.push_back(static_cast<std::uint32_t>(readings.size()));
    for (const auto& level : cell.levels()) {
      readings.push_back(level.measuredAdc);
      kPa.push_back(level.appliedkPa);
    }
  }
  first.push_back(static_cast<std::uint32_t>(readings.size()));
  const auto raw = rawFrame();
  std::vector<double> pressures(kCells);
  const auto before = bench::heapAllocationCount();
  for (auto _ : state) {
    for (std::size_t c = 0; c < ids.size(); ++c) {
      const auto index = static_cast<std::size_t>(ids[c]);
      pressures[index] = bench::plainTableKpa(raw[index], &readings[first[c]], &kPa[first[c]], first[c + 1] - first[c]);
    }
    benchmark::DoNotOptimize(pressures.data());
    benchmark::ClobberMemory();
  }
  reportAllocations(state, before);
}
BENCHMARK(convertRawToKpaPlainLoop);

}  // namespace
}  // namespace quantorium
