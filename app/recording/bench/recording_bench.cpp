// Recording benchmarks through the recording serializer and the measurement file writer. Each
// frame has values of its own, as a live frame does. The container (and any dd file) is deleted
// after each run, and a run is skipped when the folder's free disk is under twice the expected
// file (the sections beside the container while it is assembled take as much again).
//
// Flat out: 16 mats x 1000 Hz x 64 x 64 cells for 10, 30 and 60 recorded seconds, beside dd writing
// the same number of bytes with conv=fdatasync on the same file system in the same run. The frames
// come as fast as the writer takes them (its devices together hold at most half the recording's
// backlog limit). Reports the wall time per recorded second (stop included: the last chunks, the
// container and its sync), the resident memory after each quarter of the frames and its largest
// sample, and on stderr the resident and anonymous memory every second of feeding. A run whose
// memory passes kRssLimitMiB stops feeding and says so, so the machine is not driven out of memory.
//
// Real rate: 4 mats x 200 Hz x 64 x 64 cells for 1, 3 and 10 recorded minutes, one frame per mat
// each 5 ms on a steady clock, never faster, as a live recording gets them. Reports the frames fed
// and found in the file, the feed's worst lateness, the writer's CPU time per recorded second, the
// resident memory every 10 s (the series on stderr), the stop's wall time and the file size.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "recording/tesmar_measurement_serializer.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace {

using namespace quantorium;

constexpr int kCells = 64 * 64;
constexpr double kRssLimitMiB = 10 * 1024;

double rssMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// The anonymous part of the resident memory (the heap; the rest is mapped files and code).
double anonymousMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stod(line.substr(8)) / 1024;
  }
  return 0;
}

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TesmarConfiguration deviceConfiguration(int device) {
  return TesmarConfiguration().withHardwareIdentifiers(TesmarHardwareIdentifiers().withTesmarId("mat-" + std::to_string(device)));
}

// The cell bytes a recording of `frames` frames per device holds, without headers.
std::int64_t expectedBytes(int devices, std::int64_t frames) {
  return std::int64_t{devices} * frames * kCells * static_cast<std::int64_t>(sizeof(std::int16_t));
}

// Skips the run (true) when the folder's disk could not hold the recording and its sections.
bool skipWithoutDisk(benchmark::State& state, const std::filesystem::path& folder, std::int64_t bytes) {
  const auto available = std::filesystem::space(folder).available;
  if (available >= static_cast<std::uintmax_t>(2 * bytes)) return false;
  const std::string message = "not enough free disk: " + std::to_string(available >> 20) + " MiB free, " +
                              std::to_string((2 * bytes) >> 20) + " MiB needed";
  state.SkipWithError(message.c_str());
  return true;
}

// One recording of `devices` mats at `rateHz` into `target`, fed frame by frame by the caller.
class BenchRecording {
 public:
  BenchRecording(std::filesystem::path target, int devices, int rateHz)
      : _target(std::move(target)), _periodUs(1'000'000 / rateHz), _serializer(TesmarMeasurementSerializer::create()) {
    std::vector<TesmarDeviceRecording> recordings;
    for (int d = 0; d < devices; ++d) {
      _streams.push_back(std::make_unique<StreamController<TesmarFrame>>());
      recordings.push_back({deviceConfiguration(d), _streams.back()->stream(), TesmarMeasurementInformation{static_cast<double>(rateHz)}});
    }
    _recording = record(std::move(recordings));
  }
  BenchRecording(const BenchRecording&) = delete;
  BenchRecording& operator=(const BenchRecording&) = delete;

  // Frame `n` of every device.
  void feed(std::int64_t n) {
    for (std::size_t d = 0; d < _streams.size(); ++d) {
      auto values = TesmarFrame::newRawValues(kCells);
      for (int c = 0; c < kCells; ++c) values[c] = static_cast<std::int16_t>((n + c + static_cast<std::int64_t>(d)) & 0x3FF);
      _streams[d]->add(TesmarFrame(DateTime::local(kStartUs + n * _periodUs), TesmarFrame::SharedRawValues(std::move(values)),
                                   kCells, n));
    }
  }

  // Stops the recording and waits until the file is written and synced.
  void finish() {
    _finishing = finishing();
    for (auto& stream : _streams) stream->close();
    bench::pumpUntil([&] { return _finished.has_value() && _recorded.has_value(); });
  }

  TesmarMeasurementSerializer& serializer() { return *_serializer; }
  bool failed() const { return !_finished || _finished->isFailure(); }
  std::uintmax_t fileBytes() const { return std::filesystem::exists(_target) ? std::filesystem::file_size(_target) : 0; }

  // The frames the file holds over all devices; -1 when it cannot be read.
  std::int64_t framesInFile() const {
    const auto information = bench::runTask(TesmarIoMagician::createNoCache()->rawInfo(_target));
    if (information.isFailure()) return -1;
    std::int64_t frames = 0;
    for (const auto& entry : information.value().deviceToLastFrameNumber) frames += entry.first.frameCount();
    return frames;
  }

  void removeFile() const { std::filesystem::remove(_target); }

 private:
  static constexpr std::int64_t kStartUs = 1'700'000'000'000'000;

  QCoro::Task<> record(std::vector<TesmarDeviceRecording> recordings) {
    _recorded = co_await _serializer->pipeMeasurementIntoFile(_target, "bench", nullptr, std::move(recordings));
  }
  QCoro::Task<> finishing() { _finished = co_await _serializer->finishMeasurement(); }

  std::filesystem::path _target;
  std::int64_t _periodUs;
  std::shared_ptr<TesmarMeasurementSerializer> _serializer;
  std::vector<std::unique_ptr<StreamController<TesmarFrame>>> _streams;
  std::optional<TesmarMeasurementSerializer::WriteResult> _recorded;
  std::optional<TesmarMeasurementSerializer::WriteResult> _finished;
  std::optional<QCoro::Task<>> _recording;
  std::optional<QCoro::Task<>> _finishing;
};

void BM_RecordSixteenMatsFlatOut(benchmark::State& state) {
  constexpr int kDevices = 16;
  constexpr int kRateHz = 1000;
  bench::application();
  const auto seconds = state.range(0);
  const std::int64_t frames = seconds * kRateHz;
  bench::TemporaryFolder folder("recording-bench");
  for (auto _ : state) {
    if (skipWithoutDisk(state, folder.path, expectedBytes(kDevices, frames))) break;
    BenchRecording recording(folder.path / "recording.tesmar", kDevices, kRateHz);
    auto& serializer = recording.serializer();

    std::vector<double> quarters;
    std::vector<std::pair<double, double>> series;  // resident, anonymous, every second
    std::int64_t fed = 0;
    std::int64_t mostQueued = 0;
    const auto start = std::chrono::steady_clock::now();
    auto nextSample = start;
    for (; fed < frames; ++fed) {
      recording.feed(fed);
      if (fed % 100 == 0) QCoreApplication::processEvents();
      mostQueued = std::max(mostQueued, serializer.totalQueuedBytes());
      // Flat out at the writer's pace: a live source this fast would make it stop the recording.
      if (serializer.totalQueuedBytes() > TesmarMeasurementSerializer::kBacklogLimitBytes / 2) {
        bench::pumpUntil([&] { return serializer.totalQueuedBytes() <= TesmarMeasurementSerializer::kBacklogLimitBytes / 4; });
      }
      if ((fed + 1) % (frames / 4) == 0) quarters.push_back(rssMiB());
      if (fed % 1000 == 0 && std::chrono::steady_clock::now() >= nextSample) {
        series.emplace_back(rssMiB(), anonymousMiB());
        nextSample += std::chrono::seconds(1);
      }
      if (fed % 1000 == 0 && rssMiB() > kRssLimitMiB) break;
    }
    const bool stoppedEarly = fed < frames;
    const auto stopping = std::chrono::steady_clock::now();
    recording.finish();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (recording.failed()) state.SkipWithError("the recording failed");
    if (serializer.fellBehind()) state.SkipWithError("the writer fell behind and stopped the recording");
    if (stoppedEarly) state.SkipWithError("the resident memory passed the limit; feeding stopped");
    const auto bytes = recording.fileBytes();
    recording.removeFile();

    const auto ddFile = folder.path / "dd.bin";
    const auto mebibytes = bytes >> 20;
    const auto ddStart = std::chrono::steady_clock::now();
    const std::string dd = "dd if=/dev/zero of='" + ddFile.string() + "' bs=1M count=" + std::to_string(mebibytes) +
                           " conv=fdatasync status=none";
    if (std::system(dd.c_str()) != 0) state.SkipWithError("dd failed");
    const double ddWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - ddStart).count();
    std::filesystem::remove(ddFile);

    const double fileMiB = static_cast<double>(bytes) / (1 << 20);
    state.SetIterationTime(wall);
    state.counters["feeding_s"] = std::chrono::duration<double>(stopping - start).count();
    state.counters["recorded_s"] = static_cast<double>(fed) / kRateHz;
    state.counters["file_MiB"] = fileMiB;
    state.counters["wall_per_recorded_s"] = wall * kRateHz / static_cast<double>(fed);
    state.counters["x_real_time"] = static_cast<double>(fed) / kRateHz / wall;
    state.counters["MiB_per_s"] = fileMiB / wall;
    state.counters["dd_MiB_per_s"] = static_cast<double>(mebibytes) / ddWall;
    state.counters["ratio_to_dd"] = (fileMiB / wall) / (static_cast<double>(mebibytes) / ddWall);
    for (std::size_t q = 0; q < quarters.size(); ++q) state.counters["rss_MiB_q" + std::to_string(q + 1)] = quarters[q];
    state.counters["peak_rss_MiB"] = bench::peakRssMiB();
    state.counters["most_queued_MiB"] = static_cast<double>(mostQueued) / (1 << 20);
    double largest = 0;
    std::fprintf(stderr, "flat out, %llds: resident / anonymous MiB every second of feeding:", static_cast<long long>(seconds));
    for (const auto& [resident, anonymous] : series) {
      std::fprintf(stderr, " %.0f/%.0f", resident, anonymous);
      largest = std::max(largest, resident);
    }
    std::fprintf(stderr, "\n");
    state.counters["rss_MiB_max_feeding"] = largest;
  }
}
BENCHMARK(BM_RecordSixteenMatsFlatOut)->Arg(10)->Arg(30)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_RecordFourMatsAtRealRate(benchmark::State& state) {
  constexpr int kDevices = 4;
  constexpr int kRateHz = 200;
  constexpr auto kPeriod = std::chrono::microseconds(1'000'000 / kRateHz);
  constexpr auto kSampleEvery = std::chrono::seconds(10);
  bench::application();
  const auto seconds = state.range(0);
  const std::int64_t frames = seconds * kRateHz;
  bench::TemporaryFolder folder("recording-realrate-bench");
  for (auto _ : state) {
    if (skipWithoutDisk(state, folder.path, expectedBytes(kDevices, frames))) break;
    BenchRecording recording(folder.path / "recording.tesmar", kDevices, kRateHz);

    std::vector<double> rss;
    std::chrono::steady_clock::duration worstLateness{};
    std::int64_t lateTicks = 0;
    double buildingCpu = 0;
    const double cpuAtStart = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    auto nextSample = start + kSampleEvery;
    for (std::int64_t n = 0; n < frames; ++n) {
      // Tick n is due at start + n periods; a late tick feeds at once and the next keeps the clock.
      const auto due = start + n * kPeriod;
      std::this_thread::sleep_until(due);
      const auto now = std::chrono::steady_clock::now();
      worstLateness = std::max(worstLateness, now - due);
      if (now - due > kPeriod) ++lateTicks;
      const double building = threadCpuSeconds();
      recording.feed(n);
      buildingCpu += threadCpuSeconds() - building;
      QCoreApplication::processEvents();
      if (now >= nextSample) {
        rss.push_back(rssMiB());
        nextSample += kSampleEvery;
      }
    }
    const auto stopping = std::chrono::steady_clock::now();
    recording.finish();
    const auto stopped = std::chrono::steady_clock::now();
    rss.push_back(rssMiB());
    const double writerCpu = processCpuSeconds() - cpuAtStart - buildingCpu;

    if (recording.failed()) state.SkipWithError("the recording failed");
    if (recording.serializer().fellBehind()) state.SkipWithError("the writer fell behind and stopped the recording");
    const auto bytes = recording.fileBytes();
    const auto written = recording.framesInFile();
    recording.removeFile();

    std::fprintf(stderr, "real rate, %llds: resident MiB every %llds:", static_cast<long long>(seconds),
                 static_cast<long long>(kSampleEvery.count()));
    for (const double sample : rss) std::fprintf(stderr, " %.0f", sample);
    std::fprintf(stderr, " (the last after the stop)\n");

    const double recordedSeconds = static_cast<double>(frames) / kRateHz;
    state.SetIterationTime(std::chrono::duration<double>(stopped - start).count());
    state.counters["frames_fed"] = static_cast<double>(frames * kDevices);
    state.counters["frames_written"] = static_cast<double>(written);
    state.counters["frames_missing"] = static_cast<double>(frames * kDevices - written);
    state.counters["late_ticks"] = static_cast<double>(lateTicks);
    state.counters["worst_lateness_ms"] = std::chrono::duration<double, std::milli>(worstLateness).count();
    state.counters["feeding_s"] = std::chrono::duration<double>(stopping - start).count();
    state.counters["stop_s"] = std::chrono::duration<double>(stopped - stopping).count();
    state.counters["writer_cpu_per_recorded_s"] = writerCpu / recordedSeconds;
    state.counters["feed_cpu_per_recorded_s"] = buildingCpu / recordedSeconds;
    state.counters["file_MiB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["rss_MiB_min"] = *std::min_element(rss.begin(), rss.end());
    state.counters["rss_MiB_max"] = *std::max_element(rss.begin(), rss.end());
    state.counters["rss_MiB_last"] = rss.back();
    state.counters["peak_rss_MiB"] = bench::peakRssMiB();
  }
}
BENCHMARK(BM_RecordFourMatsAtRealRate)->Arg(60)->Arg(180)->Arg(600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
