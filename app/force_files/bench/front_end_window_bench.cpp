// A 2-minute window in the middle of a 3-device, 100 Hz .load file of 15 min, 1 h or 2 h read
// through the front end (a fresh one per read: structure walk, chunk reads and decoding in
// workers, frames, combining), beside decoding the same chunks into frames in a plain loop on this
// thread; the ratio is the figure. Run one length per process for its peak memory
// (--benchmark_filter='/60$'). Build with -DQUANTORIUM_BUILD_BENCHMARKS=ON.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <random>
#include <stdexcept>

#include "bench_support.h"
#include "force_files/load_file_structure.h"
#include "force_files/load_file_writer.h"
#include "force_files/ombrilex_flatbuffer_deserializer.h"
#include "force_files/ombrilex_file_transformer.h"
#include "force_files/ombrilex_io_magician.h"

namespace quantorium {
namespace {

namespace zb = zelvo_buffers;

constexpr const char* kKey = "2b7e151628aed2a6abf7158809cf4f3c";
constexpr const char* kIv = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
constexpr std::int64_t kWindowFrames = 12'000;  // two minutes at 100 Hz

std::int64_t framesOf(std::int64_t minutes) { return minutes * 60 * 100; }
// The window starts in the middle of the file.
std::int64_t windowStartOf(std::int64_t minutes) { return framesOf(minutes) / 2; }

std::filesystem::path fileOf(std::int64_t minutes) {
  static std::map<std::int64_t, std::filesystem::path> files;
  if (auto found = files.find(minutes); found != files.end()) return found->second;
  const auto kFrames = framesOf(minutes);
  const auto file = [&] {
    ::setenv(zb::kBufferKeySetting, kKey, 1);
    ::setenv(zb::kBufferInitializationVectorSetting, kIv, 1);
    // Kept between runs, so a second run's peak memory is the reads' alone.
    const auto folder = std::filesystem::temp_directory_path() / "quantorium-window-bench";
    std::filesystem::create_directories(folder);
    const auto target = folder / (std::to_string(minutes) + "min.load");
    if (std::filesystem::exists(target)) return target;
    LoadWriteInput input;
    input.mainHeader.startTimeMsSinceEpoch = 1'700'000'000'000;
    std::mt19937 random(1);
    std::uniform_real_distribution<double> force(0, 800);
    std::mt19937_64 sizes(1);
    for (int d = 0; d < 3; ++d) {
      OmbrilexMeasurementSensorHeader header;
      header.timePerFrameMs = 10;
      header.chirality = d == 0 ? Chirality::left : d == 1 ? Chirality::right : Chirality::none;
      header.sensorName = "device " + std::to_string(d);
      header.areaHeaders = {{2, "heel", -1, {}}, {1, "mid", -1, {}}, {0, "front", -1, {}}};
      std::vector<OmbrilexFrame> frames;
      frames.reserve(kFrames);
      for (std::int64_t n = 0; n < kFrames; ++n) {
        frames.emplace_back(OmbrilexFrame::Forces{{OmbrilexSensorArea::heel, {force(random)}},
                                                  {OmbrilexSensorArea::mid, {force(random)}},
                                                  {OmbrilexSensorArea::front, {force(random)}}},
                            None<>(), None<>(), n);
      }
      input.devices.push_back({PartialOmbrilexMeasurementSensorHeader::fromSensorHeader(header, 0).value(),
                               {OmbrilexPacket{0, std::move(frames)}},
                               framesPerChunk(3, sizes, std::chrono::milliseconds(10)).value()});
    }
    const auto key = zb::BufferEncryptionSettings::fromHex(kKey, kIv).value();
    if (writeLoadFile(target, input, {.encryption = key}).isFailure()) throw std::runtime_error("write failed");
    return target;
  }();
  files[minutes] = file;
  return file;
}

// Resident memory now, in MiB.
double rssMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void BM_TwoMinuteWindowThroughTheFrontEndAgainstAPlainLoop(benchmark::State& state) {
  bench::application();  // before the first task: a worker started without it drops its work
  const std::int64_t minutes = state.range(0);
  const auto kWindowStart = windowStartOf(minutes);
  const auto kWindowEnd = kWindowStart + kWindowFrames;
  const auto file = fileOf(minutes);
  const double rssBefore = rssMiB();
  double rssWithWindow = 0;
  std::ifstream walk(file, std::ios::binary);
  const auto structure = readLoadFileStructure(walk, file.string()).value();
  const auto cache = OmbrilexFileCache::fromStructure(structure).value();
  double ours = 0, plain = 0;
  std::size_t frames = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto read = bench::runTask(OmbrilexIoMagician::create()->partialMeasurementByFrameNumber(file, kWindowStart, kWindowEnd));
    if (read.isFailure()) throw std::runtime_error("window failed");
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    frames = 0;
    for (const auto& [_, list] : read.value().data()) frames += list.size();
    if (frames != 3 * 12'000) throw std::runtime_error("frames missing");
    rssWithWindow = std::max(rssWithWindow, rssMiB());

    // The same chunks: read, decoded and turned into frames one after another, nothing else.
    start = std::chrono::steady_clock::now();
    std::ifstream in(file, std::ios::binary);
    std::size_t decoded = 0;
    for (const auto& [device, entry] : cache.devices()) {
      for (const auto& range : entry.chunks) {
        if (range.firstFrameNumber >= kWindowEnd || range.lastFrameNumber < kWindowStart) continue;
        auto drevix = readDrevixAt(in, range);
        auto chunk = ombrilexChunkFromDrevix(drevix.value(), std::chrono::milliseconds(10));
        decoded += chunk.value().frames.size();
      }
    }
    benchmark::DoNotOptimize(decoded);
    plain += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["front_end_ms"] = 1000 * ours / static_cast<double>(state.iterations());
  state.counters["plain_ms"] = 1000 * plain / static_cast<double>(state.iterations());
  state.counters["ratio"] = ours / plain;
  state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
  // What a read with its window in hand adds to the process beside the written file's setup.
  state.counters["window_rss_MiB"] = rssWithWindow - rssBefore;
  state.counters["peak_rss_MiB"] = bench::peakRssMiB();
}
BENCHMARK(BM_TwoMinuteWindowThroughTheFrontEndAgainstAPlainLoop)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Arg(15)
    ->Arg(60)
    ->Arg(120);

// The same with one front end kept, as the chart keeps it: the structure is read once, and every
// read is a window 4 minutes on from the last, so no chunk is in its caches.
void BM_MovingTwoMinuteWindowsThroughAKeptFrontEnd(benchmark::State& state) {
  bench::application();
  const auto file = fileOf(60);
  std::ifstream walk(file, std::ios::binary);
  const auto cache = OmbrilexFileCache::fromStructure(readLoadFileStructure(walk, file.string()).value()).value();
  auto magician = OmbrilexIoMagician::create();
  (void)bench::runTask(magician->measurementLengthInformation(file));
  double ours = 0, plain = 0;
  std::int64_t window = 0;
  for (auto _ : state) {
    const std::int64_t from = (window++ % 14) * 4 * 6000 + 3000;
    auto start = std::chrono::steady_clock::now();
    auto read = bench::runTask(magician->partialMeasurementByFrameNumber(file, from, from + 12'000));
    if (read.isFailure()) throw std::runtime_error("window failed");
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    start = std::chrono::steady_clock::now();
    std::ifstream in(file, std::ios::binary);
    std::size_t decoded = 0;
    for (const auto& [device, entry] : cache.devices()) {
      for (const auto& range : entry.chunks) {
        if (range.firstFrameNumber >= from + 12'000 || range.lastFrameNumber < from) continue;
        auto chunk = ombrilexChunkFromDrevix(readDrevixAt(in, range).value(), std::chrono::milliseconds(10));
        decoded += chunk.value().frames.size();
      }
    }
    benchmark::DoNotOptimize(decoded);
    plain += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["front_end_ms"] = 1000 * ours / static_cast<double>(state.iterations());
  state.counters["plain_ms"] = 1000 * plain / static_cast<double>(state.iterations());
  state.counters["ratio"] = ours / plain;
}
BENCHMARK(BM_MovingTwoMinuteWindowsThroughAKeptFrontEnd)->Unit(benchmark::kMillisecond)->Iterations(28);

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

// A whole file rewritten through the transformer (in parts of 20,000 frames per device) beside
// the same file read whole into memory; run one per process for its peak memory
// (--benchmark_filter='Transformed/60$' and 'ReadWhole/60$').
void BM_FileTransformedInParts(benchmark::State& state) {
  bench::application();
  const auto file = fileOf(state.range(0));
  const auto target = std::filesystem::temp_directory_path() / "quantorium-window-bench" / "transformed.load";
  const double rssBefore = rssMiB();
  for (auto _ : state) {
    auto written = transformOmbrilexFile(
        target, file, [](OmbrilexMeasurementMainHeader header) { return header; },
        [](OmbrilexMeasurement m, bool) -> Result<std::string, OmbrilexMeasurement> { return Success(std::move(m)); });
    if (written.isFailure()) throw std::runtime_error("transform failed");
  }
  std::filesystem::remove(target);
  state.counters["peak_rss_MiB"] = bench::peakRssMiB();
  state.counters["rss_before_MiB"] = rssBefore;
}
BENCHMARK(BM_FileTransformedInParts)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(15)->Arg(60)->Arg(120);

void BM_FileReadWhole(benchmark::State& state) {
  bench::application();
  const auto file = fileOf(state.range(0));
  const double rssBefore = rssMiB();
  for (auto _ : state) {
    auto read = bench::runTask(OmbrilexIoMagician::create()->readMeasurementFromFile(file));
    if (read.isFailure()) throw std::runtime_error("read failed");
  }
  state.counters["peak_rss_MiB"] = bench::peakRssMiB();
  state.counters["rss_before_MiB"] = rssBefore;
}
BENCHMARK(BM_FileReadWhole)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(15)->Arg(60)->Arg(120);

}  // namespace
}  // namespace quantorium
