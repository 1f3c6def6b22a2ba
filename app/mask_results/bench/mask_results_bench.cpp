// The per-frame value computation of a mask channel over a 4096-cell frame beside the domain's
// packed accumulation of the same cells (the plain reference), with heap allocations per frame;
// and the archive reading of a 4-device, 10-minute recording beside `cat` of the same file in the
// same run (the reading's time as a multiple of a plain sequential read).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "allocation_counter.h"
#include "bench_support.h"
#include "mask_fixtures.h"
#include "mask_results/archive_mask_results.h"
#include "pressure_charts/worker_event_loop.h"
#include "tesmar_measurement_fixtures.h"

namespace quantorium {
namespace {

using testing::calibratedGridConfiguration;
using testing::partOn;

// The application must exist before a task is made: tasks start at once.
template <class Make>
auto runHere(Make make) {
  // The task comes in as a callable because an argument is evaluated before this body runs: a task
  // passed directly would be made ahead of the application.
  bench::application();
  return runToCompletion(make());
}

// A repeatable pattern between -20 and 69: with number 1, cell 0 gives 3 - 20 = -17 and cell 13
// gives 94 % 90 - 20 = -16. The remainder becomes a double before 20 is taken off, so an unsigned
// value can't wrap.
AdjustedTesmarFrame frameOf(std::size_t cells, std::int64_t number) {
  std::vector<double> pressures(cells);
  for (std::size_t i = 0; i < cells; ++i) pressures[i] = static_cast<double>((i * 7 + number * 3) % 90) - 20;
  return AdjustedTesmarFrame(TesmarFrame(DateTime::local(0), TesmarFrame::RawValues(cells), number), std::move(pressures));
}

void BM_ChannelCalculateValues(benchmark::State& state) {
  const auto configuration = calibratedGridConfiguration("L", 64, 64);
  std::vector<int> all(4096);
  for (int i = 0; i < 4096; ++i) all[static_cast<std::size_t>(i)] = i;
  // One area over all 4096 cells of one mat, so the channel works through the same cells as the
  // plain accumulation. The frame's key below must equal the configuration's id, "L".
  const MaskResultChannel channel(TesmarArea({partOn(configuration, all)}, "all"));
  const MaskFramesByDevice frames{{"L", frameOf(4096, 1)}};
  const auto before = bench::heapAllocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(channel.calculateValues(frames));
  state.counters["allocations"] = benchmark::Counter(static_cast<double>(bench::heapAllocationCount() - before) /
                                                     static_cast<double>(state.iterations()));
  // Elapsed seconds over all cells handled. A frame that takes 8.192 µs gives 8.192e-6 / 4096 =
  // 2e-9, which is 2 ns per cell.
  state.counters["ns_per_cell"] = benchmark::Counter(static_cast<double>(state.iterations()) * 4096,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ChannelCalculateValues);

void BM_PlainPackedAccumulation(benchmark::State& state) {
  const auto configuration = calibratedGridConfiguration("L", 64, 64);
  // A reference into the configuration, which must therefore outlive the loop. Fetching it here
  // keeps the lookup out of the timing.
  const auto& weights = configuration.sensorGeometry().allCellWeights();
  const auto frame = frameOf(4096, 1);
  const auto before = bench::heapAllocationCount();
  for (auto _ : state) {
    // Made anew in each iteration, so the sums start empty and don't grow from one iteration to
    // the next.
    TesmarFrameValuesAccumulator accumulator;
    accumulator.addPressures(frame.pressures(), weights);
    benchmark::DoNotOptimize(accumulator);
  }
  state.counters["allocations"] = benchmark::Counter(static_cast<double>(bench::heapAllocationCount() - before) /
                                                     static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PlainPackedAccumulation);

// 4 mats of 16 x 16 cells at 100 Hz for 10 minutes.
const std::filesystem::path& recording() {
  static const std::filesystem::path path = [] {
    const auto file = std::filesystem::temp_directory_path() / "mask_results_bench_4x10min.tesmar";
    // The file stays in the temporary directory between runs and an existing one is taken as it
    // is. After a change to the devices or the cell pattern below, delete it or change its name,
    // or the old recording is measured.
    if (!std::filesystem::exists(file)) {
      std::vector<testing::RecordedDevice> devices;
      for (const char* id : {"A", "B", "C", "D"}) {
        // 100 Hz for 600 s gives the 60,000 frames. The remainder keeps each raw value within 0 to
        // 119, which fits 16 bits: frame 50, cell 30 gives 140 % 120 = 20.
        devices.push_back({calibratedGridConfiguration(id, 16, 16), 60'000,
                           [](std::int64_t frame, int cell) { return static_cast<std::int16_t>((frame + cell * 3) % 120); }});
      }
      const auto written = runHere([&] { return testing::writeRecordedMeasurement(file, devices); });
      // Without a recording there is nothing to measure, so the run ends here.
      if (written.isFailure()) std::abort();
    }
    return file;
  }();
  return path;
}

// Eight areas, two per mat: cells 0 to 127 and 128 to 255 of each 16 x 16 grid. The ids and grid
// sizes must stay those used in recording(), as the areas refer to its devices.
TesmarMask benchMask() {
  std::vector<TesmarArea> areas;
  for (const char* id : {"A", "B", "C", "D"}) {
    const auto configuration = calibratedGridConfiguration(id, 16, 16);
    std::vector<int> heel, toe;
    for (int i = 0; i < 128; ++i) heel.push_back(i);
    for (int i = 128; i < 256; ++i) toe.push_back(i);
    areas.emplace_back(std::vector<TesmarAreaForDevice>{partOn(configuration, heel)}, std::string("heel-") + id);
    areas.emplace_back(std::vector<TesmarAreaForDevice>{partOn(configuration, toe)}, std::string("toe-") + id);
  }
  return TesmarMask("bench", DateTime::local(0), std::move(areas));
}

void BM_ArchiveMaskResults(benchmark::State& state) {
  // Fetched before the loop, so a first run that has to write the file does not time the writing.
  const auto& file = recording();
  double catSeconds = 0;
  double readSeconds = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    // The plain read goes first in each iteration, so the archive reading after it usually finds
    // the file in the system's page cache.
    const std::string command = "cat '" + file.string() + "' > /dev/null";
    if (std::system(command.c_str()) != 0) std::abort();
    catSeconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
    timer.restart();
    ArchiveMaskResultsOptions options;
    options.includeDeviceTotals = true;
    // The mask is built inside the callable, so its making counts towards the reading's time, as
    // does setting the options after the restart.
    auto series = runHere([&] { return readArchiveMaskResults(file, benchMask(), std::nullopt, options); });
    readSeconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
    benchmark::DoNotOptimize(series);
  }
  state.counters["cat_s"] = catSeconds / static_cast<double>(state.iterations());
  state.counters["read_s"] = readSeconds / static_cast<double>(state.iterations());
  // A ratio of the sums, not a mean of ratios: 0.1 + 0.1 s of cat and 0.5 + 0.7 s of reading give
  // 1.2 / 0.2 = 6.
  state.counters["read_over_cat"] = readSeconds / catSeconds;
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
}
// The count is fixed at two, so the library does not search for one. Its own reported time covers
// cat and reading together; read_s holds the reading alone.
BENCHMARK(BM_ArchiveMaskResults)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quantorium
