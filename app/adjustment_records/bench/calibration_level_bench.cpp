// One calibration level as the run captures it: 800 frames of a 1,000-cell mat reduced to the
// row's statistics and the three cell maps by the capture-time accumulator, beside a plain loop
// that computes mean, minimum, maximum and standard deviation over the same raw and pressure
// arrays in the same run. Reported: both times, their ratio (goal 1.5 or less) and the heap
// allocations per frame of the accumulator (goal 0).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <type_traits>
#include <vector>

#include "adjustment_records/automatic_calibration_analysis.h"
#include "allocation_counter.h"

namespace quantorium {
namespace {

constexpr int kRows = 25;
constexpr int kColumns = 40;
constexpr int kCells = kRows * kColumns;
constexpr int kFrames = 800;
constexpr double kCellMm = 8;

// The running number r * 40 + c is passed twice for each cell and equals the index levelFrames
// uses, so cell 42 belongs to element 42 of a frame.
TesmarSensorGeometry matGeometry() {
  std::vector<TesmarSensorCell> cells;
  cells.reserve(kCells);
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      const double x = c * kCellMm;
      const double y = r * kCellMm;
      const int number = r * kColumns + c;
      cells.emplace_back("", number,
                         std::vector<Point3>{{x, y, 0}, {x + kCellMm, y, 0}, {x + kCellMm, y + kCellMm, 0}, {x, y + kCellMm, 0}},
                         number, TesmarSensorCellStatus::ok);
    }
  }
  return TesmarSensorGeometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::regular, "bench", "1"), "",
                              ElectricalInformation(), std::move(cells));
}

std::vector<AdjustedTesmarFrame> levelFrames() {
  // The fixed seed makes repeated calls in one build return equal frames, so both benchmarks below
  // work on the same values.
  std::mt19937 random(11);
  std::normal_distribution<double> noise(0, 2);
  std::vector<AdjustedTesmarFrame> frames;
  frames.reserve(kFrames);
  for (int f = 0; f < kFrames; ++f) {
    std::vector<std::int16_t> raw(kCells);
    std::vector<double> pressures(kCells);
    for (int c = 0; c < kCells; ++c) {
      // Pressures scatter around 100 with a deviation of 2 and are held at 0 or more. The raw
      // value follows from the pressure: 100 gives 400 + 100 * 20 = 2400, and the 16-bit limit
      // would be passed only above about 1618.
      pressures[c] = std::max(0.0, 100 + noise(random));
      raw[c] = static_cast<std::int16_t>(400 + pressures[c] * 20);
    }
    frames.emplace_back(TesmarFrame(DateTime::local(0), std::move(raw), f), std::move(pressures));
  }
  return frames;
}

struct PlainStatistics {
  double mean = 0;
  double minimum = 0;
  double maximum = 0;
  double deviation = 0;
};

// One pass gathers sum, sum of squares and extremes; T selects the array, double for the pressures
// and another type for the raw data. All cells of all frames go into one set of figures.
template <class T>
PlainStatistics plainStatistics(const std::vector<AdjustedTesmarFrame>& frames) {
  double sum = 0;
  double squares = 0;
  double minimum = INFINITY;
  double maximum = -INFINITY;
  std::size_t count = 0;
  for (const auto& frame : frames) {
    // if constexpr leaves one return statement per instantiation, so the lambda's return type can
    // differ between the two arrays.
    const auto values = [&] {
      if constexpr (std::is_same_v<T, double>) return frame.pressures();
      else return frame.rawData();
    }();
    for (const T value : values) {
      const double v = value;
      sum += v;
      squares += v * v;
      minimum = std::min(minimum, v);
      maximum = std::max(maximum, v);
    }
    count += values.size();
  }
  const double mean = sum / static_cast<double>(count);
  // The variance is the mean of the squares minus the squared mean, divided by the full count.
  // Rounding can push it slightly below 0 for nearly equal values, and the lower bound keeps the
  // square root from giving NaN.
  return {mean, minimum, maximum, std::sqrt(std::max(squares / static_cast<double>(count) - mean * mean, 0.0))};
}

void oneLevelAgainstPlainLoop(benchmark::State& state) {
  const auto geometry = matGeometry();
  const auto frames = levelFrames();
  // Constructed once outside the loop and reset per iteration, so the cost of setting it up counts
  // neither as time nor as allocations.
  AutomaticCalibrationLevelAccumulator accumulator(geometry);

  double plainSeconds = 0;
  double accumulatorSeconds = 0;
  std::uint64_t frameAllocations = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto plainStart = Clock::now();
    // Two passes, raw values and then pressures. DoNotOptimize keeps the compiler from dropping
    // results that nothing reads.
    benchmark::DoNotOptimize(plainStatistics<std::int16_t>(frames));
    benchmark::DoNotOptimize(plainStatistics<double>(frames));
    const auto plainEnd = Clock::now();

    // The reset falls into the accumulator's time but before the allocation count is taken.
    accumulator.reset(false);
    const auto before = bench::heapAllocationCount();
    for (const auto& frame : frames) accumulator.addFrame(frame);
    // The difference covers the addFrame calls alone; row and cellMaps may allocate without
    // showing up here, though their time does count.
    frameAllocations += bench::heapAllocationCount() - before;
    benchmark::DoNotOptimize(accumulator.row("Up", 100, 0.1, 100));
    benchmark::DoNotOptimize(accumulator.cellMaps(100));
    const auto accumulatorEnd = Clock::now();

    plainSeconds += std::chrono::duration<double>(plainEnd - plainStart).count();
    accumulatorSeconds += std::chrono::duration<double>(accumulatorEnd - plainEnd).count();
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["plainMs"] = plainSeconds * 1000 / iterations;
  state.counters["accumulatorMs"] = accumulatorSeconds * 1000 / iterations;
  // Both sums cover the same iterations, so the iteration count cancels out.
  state.counters["ratio"] = accumulatorSeconds / plainSeconds;
  // A single allocation in a level of 800 frames shows as 0.00125, so even a rare one is visible.
  state.counters["allocationsPerFrame"] = static_cast<double>(frameAllocations) / (iterations * kFrames);
}
BENCHMARK(oneLevelAgainstPlainLoop)->Unit(benchmark::kMillisecond);

// The batch form over the same frames, for comparison.
void oneLevelBatch(benchmark::State& state) {
  const auto geometry = matGeometry();
  const auto frames = levelFrames();
  for (auto _ : state) {
    // Uses the same label, target and limits as the accumulator's row above, so the two
    // benchmarks' times can be set side by side.
    benchmark::DoNotOptimize(buildAutomaticCalibrationRow("Up", frames, geometry, 100, 0.1, 100));
    benchmark::DoNotOptimize(buildAutomaticCalibrationCellMaps(frames, 100, geometry));
  }
}
BENCHMARK(oneLevelBatch)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quantorium
