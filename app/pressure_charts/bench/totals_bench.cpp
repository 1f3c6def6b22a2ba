// The whole-measurement totals of a 4-device, 30-minute recording (100 Hz, 16 x 16 calibrated
// cells) as the chart computes them in its worker (steps of 4096 frames, one chunk each) and as
// the chunked calculation does (up to 16 chunks at once), against `cat` of the same file to
// /dev/null; everything from the page cache. The counter "ratio" is the time of cat divided by
// the time of the totals (1 would be as fast as cat).

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bench_support.h"
#include "core/atomic_file.h"
#include "pressure_charts/chart_worker_jobs.h"
#include "pressure_charts/tesmar_totals.h"
#include "pressure_charts/worker_event_loop.h"
#include "tesmar_files/measurement_file_writer.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace {

using namespace quantorium;

constexpr int kDevices = 4;
constexpr std::int64_t kFramesPerDevice = 30 * 60 * 100;
constexpr int kSide = 16;
constexpr int kCells = kSide * kSide;

struct BenchFile {
  bench::TemporaryFolder folder{"quantorium-totals-bench"};
  std::filesystem::path file = folder.path / "four_devices.tesmar";

  BenchFile() {
    bench::RecordingPlan plan;
    for (int k = 0; k < kDevices; ++k) plan.devices.push_back(bench::calibratedSquareMat(k, kSide));
    plan.framesPerDevice = kFramesPerDevice;
    plan.cells = kCells;
    // A foot-like patch that walks: about a third of the cells loaded.
    plan.value = [](int k, std::int64_t n, int c) {
      const bool loaded = (c + n / 50) % 3 == 0;
      return static_cast<std::int16_t>(loaded ? 200 + (n * 13 + c * 7 + k) % 3000 : 0);
    };
    bench::writeRecording(file, plan);
  }
};

const BenchFile& benchFile() {
  static BenchFile file;
  return file;
}

template <class Totals>
void againstCat(benchmark::State& state, Totals totals) {
  const auto& bench = benchFile();
  const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(bench.file));
  bench::catSeconds(bench.file);  // into the page cache
  double catTotal = 0;
  double totalsTotal = 0;
  for (auto _ : state) {
    catTotal += bench::catSeconds(bench.file);
    const auto start = std::chrono::steady_clock::now();
    const TesmarTotalResult result = totals(bench.file);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result.devicesTotalResults.size() != kDevices ||
        result.devicesTotalResults.front().second.cumulativeResult.countLoadedFrames() != kFramesPerDevice) {
      std::abort();
    }
    totalsTotal += seconds;
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["cat_ms"] = catTotal * 1000 / static_cast<double>(state.iterations());
  state.counters["totals_ms"] = totalsTotal * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = catTotal / totalsTotal;
}

void BM_ChartWorkerTotalsAgainstCat(benchmark::State& state) {
  againstCat(state, [](const std::filesystem::path& file) {
    ChartJobReporter reporter([](std::optional<double>, ChartLoadText) {}, CancellationToken());
    return calculateTesmarTotalsWorker(TotalsArguments{file.string(), std::nullopt}, reporter);
  });
}
BENCHMARK(BM_ChartWorkerTotalsAgainstCat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ChunkedTotalsAgainstCat(benchmark::State& state) {
  againstCat(state, [](const std::filesystem::path& file) {
    return runToCompletion(computeCumulativeResult(TesmarIoMagician::create(), file, {}, std::nullopt));
  });
}
BENCHMARK(BM_ChunkedTotalsAgainstCat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
