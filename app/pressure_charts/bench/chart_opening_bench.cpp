// Opening a long recording as the chart page does: 16 mats of 64 x 64 cells at 1000 Hz, written by
// the program's own writer for 3, 7 and 14 s (about 0.4, 0.9 and 1.9 GB; 3.2 GB in all, each file
// deleted after its run), opened by a TesmarChartCubit with the page's preparation budget of
// 512 MiB. Reported: the time from initialize() to the first loaded state (the first picture's
// data), the time until the whole first window is loaded, the time until the totals are complete, and the peak resident memory of the opening above
// what the process held before it (the peak is reset first), once up to the totals and once up to
// the end of their write-back into the file. The reference is `head -c` of
// the first window's share of the file, from the page cache like the opening. MixedRateChartOpening
// opens a recording of devices of different rates and sizes (a mat at 1000 Hz beside two at 33.3 Hz).
//
//   taskset -c 12-15 build-bench/app/pressure_charts/pressure_charts_bench --benchmark_filter=ChartOpening

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>
#include <variant>

#include "bench_support.h"
#include "core/app_config.h"
#include "pressure_charts/tesmar_chart_cubit.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace {

using namespace quantorium;

constexpr int kDevices = 16;
constexpr int kSide = 64;
constexpr int kCells = kSide * kSide;
constexpr std::int64_t kPeriodUs = 1000;
constexpr std::int64_t kPreparationBudget = 512LL << 20;

// The machine is shared: what others hold at the moment must not refuse the first window, whose
// estimate (32 bytes a cell) is 8.4 GB for 4000 frames of these 16 mats.
struct AmpleMemory final : AvailableMemoryProbe {
  std::optional<std::int64_t> availableBytes() const override { return 16LL << 30; }
};

// VmRSS or VmHWM of this process in MiB.
double statusMiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  std::abort();
}

// Gives freed heap back and starts the peak anew from the memory resident now.
void resetPeak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

double headSeconds(const std::filesystem::path& file, std::int64_t bytes) {
  const auto start = std::chrono::steady_clock::now();
  const auto command = "head -c " + std::to_string(bytes) + " '" + file.string() + "' > /dev/null";
  if (std::system(command.c_str()) != 0) std::abort();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Opens `file` as the chart page does, once an iteration, and reports the figures. A device's first
// window is whole once it holds its frames of the first window's time (`windowFrames`, device by device).
void measureOpening(benchmark::State& state, const std::filesystem::path& file, std::int64_t frames,
                    const std::vector<std::int64_t>& windowFrames) {
  const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(file));
  const std::int64_t window = std::min(frames, TesmarChartCubit::kDefaultFirstWindowFrames);
  const std::int64_t windowBytes = bytes / frames * window;

  double firstTotal = 0, windowTotal = 0, totalsTotal = 0, headTotal = 0, peakAbove = 0, peakToTotals = 0, before = 0;
  for (auto _ : state) {
    bench::catSeconds(file);  // the file in the page cache, as for head
    headTotal += headSeconds(file, windowBytes);
    resetPeak();
    before = statusMiB("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    std::optional<double> first, whole, totals;
    auto chart = TesmarChartCubit::initialize({.file = file,
                                                   .preparationMemoryBudgetBytes = kPreparationBudget,
                                                   .memoryProbe = std::make_shared<AmpleMemory>()});
    auto subscription = chart->stream().listen([&](const TesmarChartState& s) {
      const auto* loaded = std::get_if<TesmarChartLoaded>(&s);
      if (!loaded) return;
      const auto at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!first) first = at;
      const auto& results = loaded->tesmarDeviceToResults;
      std::size_t k = 0;
      if (!whole && results.size() == windowFrames.size() && std::all_of(results.begin(), results.end(), [&](const auto& e) {
            return e.second && static_cast<std::int64_t>(e.second->size()) >= windowFrames[k++];
          })) {
        whole = at;
      }
      if (!totals && loaded->calculationProgress != CalculationProgress::inProgress) {
        totals = at;
        peakToTotals = statusMiB("VmHWM") - before;
      }
    });
    bench::pumpUntil([&] {
      return (totals && !chart->preparationLoadController().status()) || std::holds_alternative<TesmarChartError>(chart->state());
    });
    if (!first || !whole || !totals || !std::get<TesmarChartLoaded>(chart->state()).totalResult) std::abort();
    // The totals written back into the file are part of the opening, and must end before the
    // file goes.
    bench::pumpUntil([&] {
      const auto info = bench::runTask(TesmarIoMagician::createNoCache()->rawInfo(file));
      if (info.isFailure()) return false;
      const auto& devices = info.value().deviceToLastFrameNumber;
      if (!std::all_of(devices.begin(), devices.end(), [](const auto& e) { return e.first.cumulativeResult().has_value(); })) {
        QThread::msleep(100);
        return false;
      }
      return true;
    });
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    peakAbove = std::max(peakAbove, statusMiB("VmHWM") - before);
    chart->close();
    subscription.cancel();
    chart.reset();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    firstTotal += *first;
    windowTotal += *whole;
    totalsTotal += *totals;
    state.SetIterationTime(*first);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["file_MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["first_picture_ms"] = firstTotal * 1000 / n;
  state.counters["first_window_ms"] = windowTotal * 1000 / n;
  state.counters["head_first_window_ms"] = headTotal * 1000 / n;
  state.counters["totals_ms"] = totalsTotal * 1000 / n;
  state.counters["peak_rss_above_MiB"] = peakAbove;
  state.counters["peak_rss_to_totals_MiB"] = peakToTotals;
  state.counters["rss_before_MiB"] = before;
}

// A foot-like patch that walks: about a third of the cells loaded.
std::int16_t walkingPatch(int k, std::int64_t n, int c) {
  const bool loaded = (c + n / 50) % 3 == 0;
  return static_cast<std::int16_t>(loaded ? 200 + (n * 13 + c * 7 + k) % 3000 : 0);
}

void BM_ChartOpening(benchmark::State& state) {
  const std::int64_t frames = state.range(0) * 1'000'000 / kPeriodUs;
  bench::TemporaryFolder folder("quantorium-chart-opening-bench");
  const auto file = folder.path / "sixteen_mats.tesmar";
  {
    bench::RecordingPlan plan;
    for (int k = 0; k < kDevices; ++k) plan.devices.push_back(bench::calibratedSquareMat(k, kSide));
    plan.framesPerDevice = frames;
    plan.cells = kCells;
    plan.periodUs = kPeriodUs;
    plan.value = walkingPatch;
    bench::writeRecording(file, plan);
  }
  const std::int64_t window = std::min(frames, TesmarChartCubit::kDefaultFirstWindowFrames);
  measureOpening(state, file, frames, std::vector<std::int64_t>(kDevices, window));
}
BENCHMARK(BM_ChartOpening)->Arg(3)->Arg(7)->Arg(14)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Devices of different rates in one recording: a 64 x 64 mat at 1000 Hz beside two 32 x 32 mats at
// 33.3 Hz, each with its own period, for the argument's seconds.
void BM_MixedRateChartOpening(benchmark::State& state) {
  constexpr std::int64_t kSlowPeriodUs = 30'000;
  const std::int64_t frames = state.range(0) * 1'000'000 / kPeriodUs;
  bench::TemporaryFolder folder("quantorium-chart-opening-bench");
  const auto file = folder.path / "mixed_rates.tesmar";
  {
    bench::RecordingPlan plan;
    plan.devices = {bench::calibratedSquareMat(0, kSide), bench::calibratedSquareMat(1, 32), bench::calibratedSquareMat(2, 32)};
    plan.framesPerDevice = frames;
    plan.devicePeriodsUs = {kPeriodUs, kSlowPeriodUs, kSlowPeriodUs};
    plan.deviceCells = {kCells, 32 * 32, 32 * 32};
    plan.value = walkingPatch;
    bench::writeRecording(file, plan);
  }
  const std::int64_t window = std::min(frames, TesmarChartCubit::kDefaultFirstWindowFrames);
  const std::int64_t slowWindow = window * kPeriodUs / kSlowPeriodUs;
  measureOpening(state, file, frames, {window, slowWindow, slowWindow});
}
BENCHMARK(BM_MixedRateChartOpening)->Arg(60)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
