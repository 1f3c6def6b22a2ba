// The table step's UI-thread cost under two mats streaming at 400 Hz, beside the measuring page's
// live card on the same streams in the same run.
//
//   QT_QPA_PLATFORM=offscreen adjustment_screens_bench --benchmark_filter='TableStep/32'   (then /64)
//       Two raw frame streams are fed on the UI thread at 400 Hz each, paced in real time by a 1 ms
//       timer, for 4 s per phase. Phase one shows them in a CreateAdjustmentTables (1280 x 800) over a flow
//       state at the table step; phase two in a LiveMeasurement card (1280 x 800) whose frames the
//       measuring path adjusts. ui_ms_per_s is the UI thread's CPU per second of streaming (the
//       feeding loop included on both sides), repaints_per_s the map repaints of both devices;
//       ratio is the table step's ui_ms_per_s over the live card's (goal: at most 1.2).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QWidget>
#include <QTimer>

#include <time.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "adjustment_screens/adjustment_table_step.h"
#include "analysis/tesmar_adjuster.h"
#include "bench_support.h"
#include "foundation/persisted_state_store.h"
#include "hub/simulated_debug_settings.h"
#include "hub/simulated_tesmar_device.h"
#include "mask_results/mask_geometry_preview.h"
#include "measuring/live/live_device_panel.h"
#include "measuring/live/live_measurement.h"
#include "pressure_control/simulated_pressure_hardware.h"
#include "pressure_views/sensor_painter_cache.h"

namespace quantorium {
namespace {

constexpr int kDevices = 2;
constexpr int kRateHz = 400;
constexpr auto kPhase = std::chrono::seconds(4);

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

QApplication& application() {
  static int argc = 1;
  static char name[] = "adjustment_screens_bench";
  static char* argv[] = {name, nullptr};
  static auto* app = QApplication::instance() ? nullptr : new QApplication(argc, argv);
  (void)app;
  return *static_cast<QApplication*>(QApplication::instance());
}

class SilentPlayer final : public MeasuringSoundPlayer {
 public:
  void play() override { _playing = true; }
  void stop() override { _playing = false; }
  bool isPlaying() const override { return _playing; }
  void setVolume(double) override {}

 private:
  bool _playing = false;
};

class StatePlacer : public AdjustmentFlowBloc {
 public:
  static void place(AdjustmentFlowBloc& flow, AdjustmentFlowState state) {
    void (AdjustmentFlowBloc::*publishOf)(AdjustmentFlowState) = &StatePlacer::publish;
    (flow.*publishOf)(std::move(state));
  }
};

// A mat that lends its id; the bench sends its frames.
struct BenchMat {
  BenchMat(int index, int side)
      : configuration(bench::calibratedSquareMat(index, side)),
        settings(std::make_shared<SimulatedDebugSettings>(std::make_shared<InMemoryPersistedStateStore>())),
        pair(std::make_shared<SimulatedPressureHardwarePair>("SIM-COM-MANOMETER-A", [] { return ManometerNoise{}; })) {
    const std::string id = configuration.hardwareIdentifiers().tesmarId();
    auto simulated = SimulatedTesmarDevice::make(id, "sim://" + id, id, [] {}, SimulatedTesmarDevice::idHash(id),
                                                 {.pressureHardware = pair, .debugSettings = settings});
    ConnectedDeviceProperties properties;
    properties.name = id;
    properties.sampleRateInHz = kRateHz;
    device = std::make_shared<ConnectedTesmarDevice>(std::static_pointer_cast<TesmarDevice>(simulated), properties);
    // A few frames of a pressed middle, raw values between the two calibrated levels.
    const int cells = side * side;
    for (int k = 0; k < 8; ++k) {
      TesmarFrame::RawValues values(static_cast<std::size_t>(cells), 0);
      for (int c = 0; c < cells; ++c) {
        const int row = c / side, col = c % side;
        if (row > side / 4 && row < 3 * side / 4 && col > side / 4 && col < 3 * side / 4) {
          values[static_cast<std::size_t>(c)] = static_cast<std::int16_t>(1500 + 100 * k + (c % 7) * 10);
        }
      }
      shapes.push_back(std::make_shared<const TesmarFrame::RawValues>(std::move(values)));
    }
  }
  TesmarFrame frame(std::int64_t n) const {
    return TesmarFrame(DateTime::local(1'700'000'000'000'000LL + n * 1'000'000LL / kRateHz), shapes[static_cast<std::size_t>(n % 8)], n);
  }

  TesmarConfiguration configuration;
  std::shared_ptr<SimulatedDebugSettings> settings;
  std::shared_ptr<SimulatedPressureHardwarePair> pair;
  std::shared_ptr<ConnectedTesmarDevice> device;
  std::vector<std::shared_ptr<const TesmarFrame::RawValues>> shapes;
  StreamController<TesmarFrame> frames;
};

struct PhaseFigures {
  double uiMsPerSecond = 0;
  double repaintsPerSecond = 0;
};

// Feeds every mat its frames at the rate for the phase from a 1 ms timer (catching up on the ticks
// due since the last), the event loop waiting in between.
template <class Repaints>
PhaseFigures stream(std::vector<std::unique_ptr<BenchMat>>& mats, std::int64_t& frameNumber, Repaints repaints) {
  const int before = repaints();
  const double cpu = threadCpuSeconds();
  QElapsedTimer wall;
  wall.start();
  const std::int64_t first = frameNumber;
  QEventLoop loop;
  QTimer feed;
  feed.setTimerType(Qt::PreciseTimer);
  feed.setInterval(1);
  QObject::connect(&feed, &QTimer::timeout, &loop, [&] {
    const std::int64_t due = first + wall.nsecsElapsed() * kRateHz / 1'000'000'000;
    for (; frameNumber < due; ++frameNumber) {
      for (auto& mat : mats) mat->frames.add(mat->frame(frameNumber));
    }
    if (wall.elapsed() >= std::chrono::duration_cast<std::chrono::milliseconds>(kPhase).count()) loop.quit();
  });
  feed.start();
  loop.exec();
  const double seconds = static_cast<double>(wall.nsecsElapsed()) * 1e-9;
  return {(threadCpuSeconds() - cpu) * 1000 / seconds, (repaints() - before) / seconds};
}

void pump(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(500);
  }
}

void BM_TableStep(benchmark::State& state) {
  application();
  const int side = static_cast<int>(state.range(0));
  const auto store = std::make_shared<InMemoryPersistedStateStore>();
  MeasuringSoundPlayers silent = [] { return std::make_unique<SilentPlayer>(); };
  bench::TemporaryFolder dir("table-step-bench");
  for (auto _ : state) {
    std::vector<std::unique_ptr<BenchMat>> mats;
    AdjustmentFlowDevices devices;
    for (int d = 0; d < kDevices; ++d) {
      mats.push_back(std::make_unique<BenchMat>(d, side));
      devices.push_back(mats.back()->device);
    }
    std::int64_t frameNumber = 0;

    // The table step over a flow state at the table creation.
    AdjustmentFlowDependencies dependencies;
    dependencies.devices = devices;
    dependencies.externalPressureControl = ExternalPressureControlRepository::create(nullptr, nullptr, {});
    dependencies.reservations = std::make_shared<TesmarMeasurementReservations>();
    auto storage = std::make_shared<FileStorageRepository>(
        StorageAppConfig().withRoot(DirEntry{"/unused", dir.path.string(), false}), dir.path.string());
    dependencies.fileStorage = storage;
    dependencies.transferConfigurationCubit = std::make_shared<TransferConfigurationCubit>(storage);
    dependencies.store = store;
    auto flow = AdjustmentFlowBloc::create(std::move(dependencies));
    PerDevice<std::optional<TesmarSensorGeometry>> geometries;
    PerDevice<std::optional<TesmarConfiguration>> configurations;
    PerDevice<std::optional<Stream<TesmarFrame>>> streams;
    for (auto& mat : mats) {
      geometries.emplace_back(mat->configuration.sensorGeometry());
      configurations.emplace_back(mat->configuration);
      streams.emplace_back(mat->frames.stream());
    }
    StatePlacer::place(*flow, flow->state()
                                  .withGeometries(geometries)
                                  .withGeometryDone(true)
                                  .withIsGeometryBeenShown(true)
                                  .withSettingsDone(true)
                                  .withIsZeroed(PerDevice<bool>(kDevices, true))
                                  .withRequiredReferencePoints(std::vector<double>{100, 200})
                                  .withFinishedReferencePoints(std::vector<double>{})
                                  .withConfigurations(configurations)
                                  .withFrameStreams(streams));
    QWidget host;
    offerMeasuringSoundPlayers(&host, &silent);
    host.resize(1280, 800);
    auto tables = std::make_unique<CreateAdjustmentTables>(flow, TableStepInputs{.store = store}, &host);
    tables->resize(1280, 800);
    host.show();
    pump(std::chrono::milliseconds(300));
    // The step's live viewers by name (the view types declare no meta-object to cast by).
    const auto viewers = [&] {
      std::vector<MaskLiveFrameView*> found;
      for (auto* widget : tables->findChildren<QWidget*>("liveMeasurementViewer")) found.push_back(static_cast<MaskLiveFrameView*>(widget));
      return found;
    };
    const auto tableMaps = [&] {
      int paints = 0;
      for (auto* view : viewers()) paints += view->map() ? view->map()->paintCount() : 0;
      return paints;
    };
    const auto table = stream(mats, frameNumber, tableMaps);
    int shown = 0;
    for (auto* view : viewers()) shown += view->map() ? 1 : 0;
    if (shown != kDevices) state.SkipWithError("the table step does not show both live maps");
    tables.reset();
    flow.reset();
    pump(std::chrono::milliseconds(100));

    // The live card on the same streams, adjusted as the measuring path does.
    TesmarAdjuster adjuster;
    DeviceToMeasuringInfo infos;
    for (auto& mat : mats) {
      infos.emplace_back(mat->device, MeasuringInfo{mat->configuration, mat->frames.stream(),
                                                    adjuster.adjustMeasurementStream(mat->configuration, mat->frames.stream())});
    }
    auto live = std::make_unique<LiveMeasurement>(MeasuringViews{}, infos, std::vector<std::string>{}, std::vector<CameraPtr>{});
    live->resize(1280, 800);
    live->show();
    pump(std::chrono::milliseconds(300));
    const auto liveMaps = [&] {
      int paints = 0;
      for (auto* panel : live->panels()) paints += panel->map() ? panel->map()->paintCount() : 0;
      return paints;
    };
    const auto card = stream(mats, frameNumber, liveMaps);
    live.reset();
    adjuster.cancelSubscriptions();
    pump(std::chrono::milliseconds(100));

    state.counters["table_ui_ms_per_s"] = table.uiMsPerSecond;
    state.counters["table_repaints_per_s"] = table.repaintsPerSecond;
    state.counters["live_ui_ms_per_s"] = card.uiMsPerSecond;
    state.counters["live_repaints_per_s"] = card.repaintsPerSecond;
    state.counters["ratio"] = card.uiMsPerSecond > 0 ? table.uiMsPerSecond / card.uiMsPerSecond : 0;
    state.counters["peak_rss_MiB"] = bench::peakRssMiB();
  }
}
BENCHMARK(BM_TableStep)->Arg(32)->Arg(64)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace quantorium
