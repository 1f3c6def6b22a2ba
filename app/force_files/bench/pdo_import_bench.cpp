// A .pdo of 15 min, 30 min and 1 h (two 100 Hz devices of three areas, phone motion at 100 Hz)
// converted into its .load view beside reading its bytes once, in the same run: the ratio is the
// figure, and the import's peak RSS over the lengths shows whether memory grows with length (run
// each length in a process of its own: --benchmark_filter=ImportPdo/60/).
// Build with -DQUANTORIUM_BUILD_BENCHMARKS=ON.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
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

// A line of /proc/self/status in MiB: VmHWM is the resident peak since the last reset through
// clear_refs (getrusage's peak cannot be reset), VmRSS the resident size now.
double statusMiB(const std::string& wanted) {
  std::ifstream status("/proc/self/status");
  std::string key;
  double kilobytes = 0;
  while (status >> key) {
    if (key == wanted && status >> kilobytes) return kilobytes / 1024.0;
  }
  return 0;
}

void BM_ImportPdo(benchmark::State& state) {
  bench::application();
  ::setenv(zelvo_buffers::kBufferKeySetting, "2b7e151628aed2a6abf7158809cf4f3c", 1);
  ::setenv(zelvo_buffers::kBufferInitializationVectorSetting, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", 1);
  bench::TemporaryFolder folder("quantorium-pdo-bench");
  const auto frames = static_cast<std::size_t>(state.range(0)) * 60 * 100;
  const auto path = folder.path / "walk.pdo";
  // Built in a child process: the fixture's many small blocks, freed here, would stay resident and
  // raise the baseline the import's peak is measured from, by more the longer the file.
  if (const pid_t child = ::fork(); child == 0) {
    PdoFile file;
    file.devices.push_back({.title = "24.12.2023 13:05:09", .name = "Walk-L", .records = ramp(frames, 10, 3), .areas = 3});
    file.devices.push_back({.name = "Walk-R", .records = ramp(frames, 10, 3), .areas = 3});
    file.additional = true;
    file.motionHeader = true;
    for (std::size_t i = 0; i < frames; ++i) file.motion.push_back({static_cast<float>(i) / 100.0f, 0.1f, 0.2f, 0.9f});
    const auto bytes = file.bytes();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    std::_Exit(out ? 0 : 1);
  } else {
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the fixture could not be written");
      return;
    }
  }
  double readSeconds = 0;
  double importSeconds = 0;
  double baseline = 0;
  double peak = 0;
  double viewMiB = 0;
  for (auto _ : state) {
    // The import first, from the process as it is: its peak is its own, not the read's leftovers.
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    baseline = statusMiB("VmRSS:");
    auto begin = std::chrono::steady_clock::now();
    {
      auto view = PdoLoadFile::create(path, folder.path);
      const auto converted = bench::runTask(view->resolve());
      if (converted.isFailure()) {
        state.SkipWithError("conversion failed");
      } else {
        viewMiB = static_cast<double>(std::filesystem::file_size(converted.value())) / (1024.0 * 1024.0);
      }
    }
    importSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    peak = statusMiB("VmHWM:");
    // Both find the file in the page cache: the child wrote it.
    begin = std::chrono::steady_clock::now();
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    benchmark::DoNotOptimize(bytes.data());
    readSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
  state.counters["read_s"] = readSeconds / static_cast<double>(state.iterations());
  state.counters["import_s"] = importSeconds / static_cast<double>(state.iterations());
  state.counters["ratio"] = importSeconds / std::max(readSeconds, 1e-9);
  state.counters["import_peak_rss_MiB"] = peak;
  state.counters["baseline_rss_MiB"] = baseline;
  state.counters["import_growth_MiB"] = peak - baseline;
  state.counters["view_MiB"] = viewMiB;
  state.counters["pdo_MiB"] = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ImportPdo)->Arg(15)->Arg(30)->Arg(60)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace quantorium
