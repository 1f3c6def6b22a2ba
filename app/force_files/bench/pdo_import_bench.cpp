// A .pdo of 30 min and of 1 h (two 100 Hz devices of three areas, phone motion at 100 Hz)
// converted into its .load view beside reading its bytes once, in the same run: the ratio is the
// figure, and the peak RSS of the two lengths shows whether memory grows with length.
// Build with -DQUANTORIUM_BUILD_BENCHMARKS=ON.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "bench_support.h"
#include "force_files/pdo_load_file.h"
#include "pdo_fixture.h"
#include "schemas/encryption.h"

namespace quantorium {
namespace {

using namespace testing::pdo_fixture;

// The resident peak since the last reset through clear_refs (getrusage's peak cannot be reset).
double highWaterMiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  double kilobytes = 0;
  while (status >> key) {
    if (key == "VmHWM:" && status >> kilobytes) return kilobytes / 1024.0;
  }
  return 0;
}

void BM_ImportPdo(benchmark::State& state) {
  bench::application();
  ::setenv(zelvo_buffers::kBufferKeySetting, "2b7e151628aed2a6abf7158809cf4f3c", 1);
  ::setenv(zelvo_buffers::kBufferInitializationVectorSetting, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", 1);
  bench::TemporaryFolder folder("quantorium-pdo-bench");
  const auto frames = static_cast<std::size_t>(state.range(0)) * 60 * 100;
  PdoFile file;
  file.devices.push_back({.title = "24.12.2023 13:05:09", .name = "Walk-L", .records = ramp(frames, 10, 3), .areas = 3});
  file.devices.push_back({.name = "Walk-R", .records = ramp(frames, 10, 3), .areas = 3});
  file.additional = true;
  file.motionHeader = true;
  for (std::size_t i = 0; i < frames; ++i) file.motion.push_back({static_cast<float>(i) / 100.0f, 0.1f, 0.2f, 0.9f});
  const auto path = folder.path / "walk.pdo";
  {
    const auto bytes = file.bytes();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file = {};
  }
  double readSeconds = 0;
  double importSeconds = 0;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    benchmark::DoNotOptimize(bytes.data());
    readSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    bytes = {};
    // The peak from here on is the import's own: the fixture built above is not counted.
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    begin = std::chrono::steady_clock::now();
    auto view = PdoLoadFile::create(path, folder.path);
    const auto converted = bench::runTask(view->resolve());
    importSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (converted.isFailure()) state.SkipWithError("conversion failed");
  }
  state.counters["read_s"] = readSeconds / static_cast<double>(state.iterations());
  state.counters["import_s"] = importSeconds / static_cast<double>(state.iterations());
  state.counters["ratio"] = importSeconds / std::max(readSeconds, 1e-9);
  state.counters["import_peak_rss_MiB"] = highWaterMiB();
}
BENCHMARK(BM_ImportPdo)->Arg(30)->Arg(60)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace quantorium
