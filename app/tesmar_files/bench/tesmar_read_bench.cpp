// Every frame of a 4-device, 10-minute recording (100 Hz, 16 x 16 cells) read through the front
// end without caches, against `cat` of the same file to /dev/null; both from the page cache.
// The counter "ratio" is the time of cat divided by the time of the read (1 would be as fast as
// cat).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "allocation_counter.h"
#include "core/atomic_file.h"
#include "tesmar_files/measurement_file_writer.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace {

using namespace quantorium;

constexpr int kDevices = 4;
constexpr std::int64_t kFramesPerDevice = 10 * 60 * 100;
constexpr int kCells = 256;

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "tesmar_read_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

template <class T>
T runTask(QCoro::Task<T> task) {
  application();
  std::optional<T> value;
  QEventLoop loop;
  auto body = [&]() -> QCoro::Task<> {
    value.emplace(co_await std::move(task));
    loop.quit();
  };
  auto running = body();
  if (!value) loop.exec();
  return std::move(*value);
}

TesmarConfiguration configurationOf(int device) {
  return TesmarConfiguration().withHardwareIdentifiers(
      TesmarHardwareIdentifiers().withTesmarId("bench-device-" + std::to_string(device)));
}

struct BenchFile {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("quantorium-read-bench-" + randomHex(6));
  std::filesystem::path file = folder / "four_devices.tesmar";

  BenchFile() {
    std::filesystem::create_directories(folder);
    std::vector<std::unique_ptr<StreamController<TesmarFrame>>> streams;
    std::vector<TesmarDeviceInput> data;
    for (int k = 0; k < kDevices; ++k) {
      streams.push_back(std::make_unique<StreamController<TesmarFrame>>());
      data.push_back({PartialTesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(configurationOf(k)),
                                                           std::chrono::microseconds(10'000), {}),
                      streams.back()->stream()});
    }
    StreamController<TesmarNote> notes;
    auto input = std::make_shared<PipeTesmarMeasurementInputImpl>(
        "bench", std::move(data),
        PipeTesmarMeasurementInputImpl::readyMainHeader(TesmarMeasurementMainHeader::atRecordingStop(
            DateTime::local(1'700'000'000'000'000), DateTime::local(1'700'000'600'000'000))),
        TesmarMeasurementAnalysisInfo{}, Transformation::identity(), TesmarMetadata(), notes.stream());
    auto writer = MeasurementFlatbufferSerializer::create();
    application();
    auto written = writer->pipeMeasurementIntoFile(file, input);
    for (std::int64_t n = 0; n < kFramesPerDevice; ++n) {
      for (int k = 0; k < kDevices; ++k) {
        TesmarFrame::RawValues values(kCells);
        for (int c = 0; c < kCells; ++c) values[c] = static_cast<std::int16_t>((n * 13 + c * 7 + k) % 4000);
        streams[k]->add(TesmarFrame(DateTime::local(1'700'000'000'000'000 + n * 10'000), std::move(values), n));
      }
    }
    for (auto& stream : streams) stream->close();
    notes.close();
    if (runTask(std::move(written)).isFailure()) std::abort();
  }
  ~BenchFile() {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
  }
};

const BenchFile& benchFile() {
  static BenchFile file;
  return file;
}

double catSeconds(const std::filesystem::path& file) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(("cat '" + file.string() + "' > /dev/null").c_str()) != 0) std::abort();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_EveryFrameNoCacheAgainstCat(benchmark::State& state) {
  const auto& bench = benchFile();
  const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(bench.file));
  catSeconds(bench.file);  // into the page cache
  double catTotal = 0;
  double readTotal = 0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    catTotal += catSeconds(bench.file);
    const auto before = bench::heapAllocationCount();
    const auto start = std::chrono::steady_clock::now();
    auto measurement = runTask(TesmarIoMagician::createNoCache()->readMeasurementFromFile(bench.file));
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
