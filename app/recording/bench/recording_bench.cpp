// Recording 16 mats x 1000 Hz x 64 x 64 cells flat out through the recording serializer and the
// measurement file writer, for 10, 30 and 60 recorded seconds, beside dd writing the same number
// of bytes with conv=fdatasync on the same file system in the same run. Each frame has values of
// its own, as a live frame does. The frames come as fast as the writer takes them (it holds at
// most half its queue limit per device). Reports the wall time per recorded second (stop included: the
// last chunks, the container and its sync) and the resident memory after each quarter of the
// frames. A run whose memory passes kRssLimitMiB stops feeding and says so, so the machine is not
// driven out of memory. The container and the dd file are deleted after each run.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "recording/tesmar_measurement_serializer.h"

namespace {

using namespace quantorium;

constexpr int kDevices = 16;
constexpr int kRateHz = 1000;
constexpr int kCells = 64 * 64;
constexpr double kRssLimitMiB = 10 * 1024;

double rssMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

TesmarConfiguration deviceConfiguration(int device) {
  return TesmarConfiguration().withHardwareIdentifiers(TesmarHardwareIdentifiers().withTesmarId("mat-" + std::to_string(device)));
}

void BM_RecordSixteenMatsFlatOut(benchmark::State& state) {
  bench::application();
  const auto seconds = state.range(0);
  const std::int64_t frames = seconds * kRateHz;
  bench::TemporaryFolder folder("recording-bench");
  for (auto _ : state) {
    std::vector<std::unique_ptr<StreamController<TesmarFrame>>> streams;
    std::vector<TesmarDeviceRecording> devices;
    for (int d = 0; d < kDevices; ++d) {
      streams.push_back(std::make_unique<StreamController<TesmarFrame>>());
      devices.push_back({deviceConfiguration(d), streams.back()->stream(), TesmarMeasurementInformation{kRateHz}});
    }
    const auto target = folder.path / "recording.tesmar";
    auto serializer = TesmarMeasurementSerializer::create();
    std::optional<TesmarMeasurementSerializer::WriteResult> recorded;
    std::optional<TesmarMeasurementSerializer::WriteResult> finished;
    auto record = [&]() -> QCoro::Task<> {
      recorded = co_await serializer->pipeMeasurementIntoFile(target, "bench", nullptr, std::move(devices));
    };
    auto recording = record();

    std::vector<double> quarters;
    std::int64_t fed = 0;
    const std::int64_t startUs = 1'700'000'000'000'000;
    const auto start = std::chrono::steady_clock::now();
    for (; fed < frames; ++fed) {
      for (int d = 0; d < kDevices; ++d) {
        auto values = TesmarFrame::newRawValues(kCells);
        for (int c = 0; c < kCells; ++c) values[c] = static_cast<std::int16_t>((fed + c + d) & 0x3FF);
        streams[static_cast<std::size_t>(d)]->add(
            TesmarFrame(DateTime::local(startUs + fed * 1000), TesmarFrame::SharedRawValues(std::move(values)), kCells, fed));
      }
      if (fed % 100 == 0) QCoreApplication::processEvents();
      // Flat out at the writer's pace: a live source this fast would make it stop the recording.
      if (serializer->queuedBytes() > TesmarMeasurementSerializer::kBacklogLimitBytes / 2) {
        bench::pumpUntil([&] { return serializer->queuedBytes() <= TesmarMeasurementSerializer::kBacklogLimitBytes / 4; });
      }
      if ((fed + 1) % (frames / 4) == 0) quarters.push_back(rssMiB());
      if (fed % 1000 == 0 && rssMiB() > kRssLimitMiB) break;
    }
    const bool stoppedEarly = fed < frames;
    const auto stopping = std::chrono::steady_clock::now();
    auto finish = [&]() -> QCoro::Task<> { finished = co_await serializer->finishMeasurement(); };
    auto finishing = finish();
    for (auto& stream : streams) stream->close();
    bench::pumpUntil([&] { return finished.has_value() && recorded.has_value(); });
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (finished->isFailure()) state.SkipWithError("the recording failed");
    if (serializer->fellBehind()) state.SkipWithError("the writer fell behind and stopped the recording");
    if (stoppedEarly) state.SkipWithError("the resident memory passed the limit; feeding stopped");
    const auto bytes = std::filesystem::exists(target) ? std::filesystem::file_size(target) : 0;
    std::filesystem::remove(target);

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
  }
}
BENCHMARK(BM_RecordSixteenMatsFlatOut)->Arg(10)->Arg(30)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
