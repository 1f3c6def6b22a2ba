// Writing a long multi-device recording through the measurement file writer, beside dd writing
// the same number of bytes on the same file system. 4 devices, 10 minutes at 100 Hz, 4096 cells.
// The frames are fed at the writer's pace (the next minute of a device only once its previous
// chunk has been built), as a live recording would be when the disk is the limit.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.h"
#include "core/atomic_file.h"
#include "tesmar_files/measurement_file_writer.h"

namespace {

using namespace quantorium;
using namespace std::chrono_literals;

constexpr int kDevices = 4;
constexpr int kFramesPerDevice = 10 * 60 * 100;
constexpr int kCells = 4096;

void BM_WriteFourDevicesTenMinutes(benchmark::State& state) {
  bench::application();
  const auto dir = std::filesystem::temp_directory_path() / ("tesmar-bench-" + randomHex(6));
  std::filesystem::create_directories(dir);
  for (auto _ : state) {
    std::vector<std::unique_ptr<StreamController<TesmarFrame>>> streams;
    std::vector<TesmarDeviceInput> data;
    for (int d = 0; d < kDevices; ++d) {
      streams.push_back(std::make_unique<StreamController<TesmarFrame>>());
      data.push_back({PartialTesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(TesmarConfiguration()), 10'000us,
                                                           TesmarMeasurementZeroMatrix{std::vector<int>(kCells, 0)}),
                      streams.back()->stream()});
    }
    StreamController<TesmarNote> notes;
    auto input = std::make_shared<PipeTesmarMeasurementInputImpl>(
        "bench", std::move(data),
        PipeTesmarMeasurementInputImpl::readyMainHeader(
            TesmarMeasurementMainHeader::atRecordingStop(DateTime::local(0), DateTime::local(600'000'000))),
        TesmarMeasurementAnalysisInfo{}, Transformation{}, TesmarMetadata{}, notes.stream());
    const auto target = dir / "bench.tesmar";
    auto writer = MeasurementFlatbufferSerializer::create();

    const auto start = std::chrono::steady_clock::now();
    std::optional<MeasurementFlatbufferSerializer::WriteResult> result;
    auto run = [&]() -> QCoro::Task<> { result = co_await writer->pipeMeasurementIntoFile(target, input); };
    auto task = run();
    // Per device the first frames of the last two minutes fed; a chunk holds at most 6400 frames,
    // so the older one is always in a chunk that is already queued.
    std::vector<std::array<std::weak_ptr<const TesmarFrame::RawValues>, 2>> marks(kDevices);
    for (int f = 0; f < kFramesPerDevice; ++f) {
      for (int d = 0; d < kDevices; ++d) {
        auto values = std::make_shared<TesmarFrame::RawValues>(kCells);
        for (int c = 0; c < kCells; c += 64) (*values)[c] = static_cast<std::int16_t>((f + c + d) & 0x7FF);
        if (f % 6000 == 0) {
          // A device's next minute waits until the one before its last has been built into a chunk.
          bench::pumpUntil([&] { return marks[d][0].expired(); });
          marks[d] = {marks[d][1], values};
        }
        streams[d]->add(TesmarFrame(DateTime::local(f * 10'000LL), std::shared_ptr<const TesmarFrame::RawValues>(std::move(values)), f));
      }
      if (f % 500 == 0) QCoreApplication::processEvents();
    }
    for (auto& stream : streams) stream->close();
    notes.close();
    bench::pumpUntil([&] { return result.has_value(); });
    const double writerSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result->isFailure()) state.SkipWithError("the write failed");
    const auto bytes = std::filesystem::file_size(target);

    const auto ddStart = std::chrono::steady_clock::now();
    const std::string dd = "dd if=/dev/zero of='" + (dir / "dd.bin").string() + "' bs=1M count=" +
                           std::to_string(bytes / (1 << 20)) + " conv=fdatasync status=none";
    if (std::system(dd.c_str()) != 0) state.SkipWithError("dd failed");
    const double ddSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - ddStart).count();

    state.SetIterationTime(writerSeconds);
    state.counters["container_MiB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["writer_MiB_per_s"] = static_cast<double>(bytes) / (1 << 20) / writerSeconds;
    state.counters["dd_MiB_per_s"] = static_cast<double>(bytes / (1 << 20)) / ddSeconds;
    state.counters["ratio_to_dd"] = ddSeconds / writerSeconds * static_cast<double>(bytes) / static_cast<double>(bytes / (1 << 20) << 20);
    state.counters["peak_rss_MiB"] = bench::peakRssMiB();
    std::filesystem::remove(dir / "dd.bin");
    std::filesystem::remove(target);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriteFourDevicesTenMinutes)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
