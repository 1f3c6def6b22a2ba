// Every frame of a 4-device, 10-minute recording (100 Hz, 16 x 16 cells) read through the front
// end without caches, against `cat` of the same file to /dev/null; both from the page cache.
// The counter "ratio" is the time of cat divided by the time of the read (1 would be as fast as
// cat).

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "allocation_counter.h"
#include "bench_support.h"
#include "core/atomic_file.h"
#include "tesmar_files/measurement_file_writer.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace {

using namespace quantorium;

constexpr int kDevices = 4;
constexpr std::int64_t kFramesPerDevice = 10 * 60 * 100;
constexpr int kCells = 256;

TesmarConfiguration configurationOf(int device) {
  return TesmarConfiguration().withHardwareIdentifiers(
      TesmarHardwareIdentifiers().withTesmarId("bench-device-" + std::to_string(device)));
}

struct BenchFile {
  bench::TemporaryFolder folder{"quantorium-read-bench"};
  std::filesystem::path file = folder.path / "four_devices.tesmar";

  BenchFile() {
    bench::RecordingPlan plan;
    for (int k = 0; k < kDevices; ++k) plan.devices.push_back(configurationOf(k));
    plan.framesPerDevice = kFramesPerDevice;
    plan.cells = kCells;
    plan.value = [](int k, std::int64_t n, int c) { return static_cast<std::int16_t>((n * 13 + c * 7 + k) % 4000); };
    bench::writeRecording(file, plan);
  }
};

const BenchFile& benchFile() {
  static BenchFile file;
  return file;
}

void BM_EveryFrameNoCacheAgainstCat(benchmark::State& state) {
  const auto& bench = benchFile();
  const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(bench.file));
  bench::catSeconds(bench.file);  // into the page cache
  double catTotal = 0;
  double readTotal = 0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    catTotal += bench::catSeconds(bench.file);
    const auto before = bench::heapAllocationCount();
    const auto start = std::chrono::steady_clock::now();
    auto measurement = bench::runTask(TesmarIoMagician::createNoCache()->readMeasurementFromFile(bench.file));
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    allocations += bench::heapAllocationCount() - before;
    if (measurement.isFailure()) std::abort();
    std::int64_t frames = 0;
    for (const auto& [_, list] : measurement.value().sensorData()) frames += static_cast<std::int64_t>(list.size());
    if (frames != kDevices * kFramesPerDevice) std::abort();
    readTotal += seconds;
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["cat_ms"] = catTotal * 1000 / static_cast<double>(state.iterations());
  state.counters["read_ms"] = readTotal * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = catTotal / readTotal;
  state.counters["allocs_per_frame"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations() * kDevices * kFramesPerDevice);
}
BENCHMARK(BM_EveryFrameNoCacheAgainstCat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
