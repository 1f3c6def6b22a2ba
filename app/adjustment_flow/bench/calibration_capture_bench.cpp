// Two mats at 400 Hz with 1,024, 4,096 or 16,384 cells for one 2 s measurement window: the calibration captures
// (renumbering, the capture file, adjusting for the window listener, the window's time filter)
// beside the measurement writer alone on the same frames. Reported: CPU time per frame of both
// (all threads, from getrusage), their ratio (goal 1.3 or less) and the peak resident memory.
//
//   taskset -c 14,15 adjustment_flow_bench

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>

#include <random>

#include "adjustment_flow/adjustment_flow_bloc.h"
#include "core/file_storage_repository.h"
#include "refusing_tesmar_device.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// The device properties, the recording's header and the frame times all draw on this rate. At 400
// Hz two frames of one mat lie 2,500 µs apart.
constexpr int kRateHz = 400;
// 800 frames per mat. The factor 2 is the window length in seconds and has to match the 2 s by
// which captured() moves the clock.
constexpr int kFramesPerWindow = 2 * kRateHz;
constexpr int kDevices = 2;

// User plus system time of the whole process, so work done on writer threads counts too. 1 s and
// 500,000 µs give 1.5.
double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// QCoreApplication keeps a reference to argc and uses argv for its whole life, so these are
// statics like the application itself. The first call creates it, later calls return the same one.
QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "adjustment_flow_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// A square mat whose cells are numbered row by row: with side 32, cell 33 lies in column 1 of row
// 1, at x = 8 and y = 8.
TesmarConfiguration matConfiguration(int side) {
  const int cellCount = side * side;
  std::vector<TesmarSensorCell> cells;
  std::vector<AdjustmentCell> table;
  for (int n = 0; n < cellCount; ++n) {
    const double x = (n % side) * 8.0;
    const double y = (n / side) * 8.0;
    cells.emplace_back("", n, std::vector<Point3>{{x, y, 0}, {x + 8, y, 0}, {x + 8, y + 8, 0}, {x, y + 8, 0}}, n,
                       TesmarSensorCellStatus::ok);
    // The same three levels for all cells. The frames draw values around 1500, between the second
    // numbers of the first two levels.
    table.emplace_back(n, std::vector<TesmarAdjustmentLevel>{{0, 1000}, {100, 2000}, {200, 3000}}, 1000);
  }
  TesmarSensorGeometry geometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::regular, "bench", "1"), "",
                                ElectricalInformation(), std::move(cells));
  return TesmarConfiguration().withSensorGeometry(std::move(geometry)).withAdjustmentTable(AdjustmentTable(std::move(table)));
}

// The seed depends on the device alone, so a mat gets the same noise in each iteration and just
// the times move on, while the two mats differ from each other.
std::vector<TesmarFrame> windowFrames(SystemTime start, int device, int cellCount) {
  std::mt19937 random(static_cast<unsigned>(device + 1));
  std::normal_distribution<double> noise(0, 6);
  std::vector<TesmarFrame> frames;
  for (int f = 0; f < kFramesPerWindow; ++f) {
    TesmarFrame::RawValues values(cellCount);
    for (auto& v : values) v = static_cast<std::int16_t>(1500 + noise(random));
    // Integer arithmetic: frame 799 lands at 1,997,500 µs, still inside the 2 s. With a 32-bit int
    // the product holds up to f = 2147, which limits how long a window can be made here.
    const auto at = start + std::chrono::microseconds(f * 1'000'000 / kRateHz);
    // Numbers start at 7, not 0, so that the capture has an offset to take off.
    frames.emplace_back(DateTime::fromSystemTime(at, false), std::move(values), f + 7);
  }
  return frames;
}

// Builds the flow and the frames once per mat size. Both runs read the same frames, so their costs
// can be compared. The flow receives the address of the clock member, so a Bench has to stay where
// it was built.
struct Bench {
  explicit Bench(int side) : configuration(matConfiguration(side)), cellCount(side * side) {
    application();
    AdjustmentFlowDependencies deps;
    for (int d = 0; d < kDevices; ++d) {
      ConnectedDeviceProperties properties;
      properties.name = "Mat " + std::to_string(d);
      properties.samplingRateInfo.effectiveSamplingRate = kRateHz;
      deps.devices.push_back(std::make_shared<ConnectedTesmarDevice>(
          std::make_shared<testing::RefusingTesmarDevice>("bench-" + std::to_string(d), TesmarState::connected),
          properties));
    }
    deps.externalPressureControl = ExternalPressureControlRepository::create(nullptr, nullptr, {}, clock);
    deps.fileStorage = storage;
    deps.store = std::make_shared<InMemoryPersistedStateStore>();
    deps.clock = &clock;
    flow = AdjustmentFlowBloc::create(deps);
    // The frames start at the clock's present time, which is also where captured() opens its
    // window.
    for (int d = 0; d < kDevices; ++d) frames.push_back(windowFrames(clock.now(), d, cellCount));
  }

  // Every frame of both mats into one file each, as a capture does, without any of its work.
  void serializerAlone() {
    std::vector<QCoro::Task<TesmarMeasurementSerializer::WriteResult>> writing;
    std::vector<std::unique_ptr<StreamController<TesmarFrame>>> streams;
    std::vector<std::shared_ptr<TesmarMeasurementSerializer>> serializers;
    for (int d = 0; d < kDevices; ++d) {
      streams.push_back(std::make_unique<StreamController<TesmarFrame>>());
      serializers.push_back(TesmarMeasurementSerializer::create(clock));
      std::vector<TesmarDeviceRecording> one;
      one.push_back({configuration, streams.back()->stream(), TesmarMeasurementInformation{kRateHz}});
      // A QCoro task starts running at the call, so both writers are under way before the first
      // frame is added.
      writing.push_back(serializers.back()->pipeMeasurementIntoFile(
          dir.path() / ("alone-" + std::to_string(d) + ".tesmar"), "alone", nullptr, std::move(one)));
    }
    for (int f = 0; f < kFramesPerWindow; ++f) {
      for (int d = 0; d < kDevices; ++d) streams[d]->add(frames[d][f]);
    }
    for (int d = 0; d < kDevices; ++d) {
      // The stream's end and the header come before the wait for the task, since the writer needs
      // both to finish its file.
      streams[d]->close();
      serializers[d]->completeMeasurementHeader();
      (void)testing::runTask(std::move(writing[d]));
    }
  }

  // The same frames through two captures while one measurement window listens to both.
  void captured() {
    std::vector<std::unique_ptr<StreamController<TesmarFrame>>> devices;
    std::vector<AutomaticCalibrationMeasurementCapture> captures;
    std::vector<Stream<AdjustedTesmarFrame>> adjusted;
    for (int d = 0; d < kDevices; ++d) {
      devices.push_back(std::make_unique<StreamController<TesmarFrame>>());
      captures.push_back(flow->startAutomaticCalibrationMeasurementCapture(configuration, d, devices.back()->stream()));
      adjusted.push_back(captures.back().adjustedFrames());
    }
    // The window must listen before the first frame arrives: a capture skips adjusting while
    // nobody listens, and the run would then leave out the work it is meant to measure.
    testing::Pending<std::vector<std::vector<AdjustedTesmarFrame>>> window(collectFrameWindows<AdjustedTesmarFrame>(
        clock, {adjusted[0], adjusted[1]}, "calibration", 100, measurementWindowFromNow(clock)));
    for (int f = 0; f < kFramesPerWindow; ++f) {
      for (int d = 0; d < kDevices; ++d) devices[d]->add(frames[d][f]);
    }
    // Virtual time passes the end of the window at once, and draining the events lets the
    // collector finish without a real wait of 2 s.
    clock.advance(2s);
    testing::drainEvents();
    benchmark::DoNotOptimize(window.done());
    for (auto& capture : captures) (void)testing::runTask(flow->finishAutomaticCalibrationCapture(capture));
  }

  // Members are built in this order and destroyed in reverse: the storage needs the directory's
  // path, and the flow has to go before the clock it points to.
  VirtualClock clock;
  testing::TempDir dir;
  std::shared_ptr<const FileStorageRepository> storage = std::make_shared<FileStorageRepository>(
      StorageAppConfig().withRoot(DirEntry{"/unused", (dir.path() / "storage").string(), false}), dir.path());
  TesmarConfiguration configuration;
  int cellCount;
  std::shared_ptr<AdjustmentFlowBloc> flow;
  std::vector<std::vector<TesmarFrame>> frames;
};

// CPU time is taken by hand around the two runs. The library's own time covers both of them and
// the making of new frames, so the counters are what tells them apart.
void captureAgainstSerializerAlone(benchmark::State& state) {
  Bench bench(static_cast<int>(state.range(0)));
  double aloneSeconds = 0;
  double capturedSeconds = 0;
  for (auto _ : state) {
    const double start = cpuSeconds();
    bench.serializerAlone();
    const double between = cpuSeconds();
    bench.captured();
    const double end = cpuSeconds();
    aloneSeconds += between - start;
    capturedSeconds += end - between;
    // Each window starts after the last one; its frames carry its own times.
    bench.frames.clear();
    for (int d = 0; d < kDevices; ++d) bench.frames.push_back(windowFrames(bench.clock.now(), d, bench.cellCount));
  }
  // Five iterations of 800 frames from two mats make 8,000 frames.
  const double frames = static_cast<double>(state.iterations()) * kFramesPerWindow * kDevices;
  state.counters["serializerUsPerFrame"] = aloneSeconds * 1e6 / frames;
  state.counters["captureUsPerFrame"] = capturedSeconds * 1e6 / frames;
  state.counters["ratio"] = capturedSeconds / aloneSeconds;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB. It is the peak of the whole process, so a larger mat run earlier
  // in the same process also shows in later figures.
  state.counters["peakMiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
// The side of the square mat.
BENCHMARK(captureAgainstSerializerAlone)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace quantorium
