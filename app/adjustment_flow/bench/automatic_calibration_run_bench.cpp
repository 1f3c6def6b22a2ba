// A 100-cycle calibration of two 1,000-cell mats on virtual time (levels 0, 50 and 100 kPa, five
// windows a cycle, pressures confirmed by hand as soon as they are asked for). Reported:
// - the resident heap after cycles 10, 50 and 100, beside it the resident pages of the
//   recording's mapped files and the whole resident set. The run keeps no frames; what grows is
//   the report itself, whose every cycle holds per level three maps of a value per cell (some
//   120 KB a cycle for a 1,000-cell mat; the outlines are kept once);
// - the longest wall-clock stall of the event loop: the slowest single step of 10 ms virtual time;
// - the run's analysis and report time with the per-level accumulators (on their worker) beside
//   the batch analysis of the same windows' frames, made per cycle by this bench; goal 1.2 x.
// Not run in CI: bench/ only.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <fstream>
#include <limits>
#include <string>

#include "adjustment_flow/adjustment_flow_bloc.h"
#include "adjustment_records/automatic_calibration_analysis.h"
#include "core/file_storage_repository.h"
#include "foundation/persisted_state_store.h"
#include "refusing_tesmar_device.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using WallClock = std::chrono::steady_clock;

constexpr int kRows = 25;
constexpr int kColumns = 40;
constexpr int kCells = kRows * kColumns;
constexpr int kCycles = 100;
constexpr auto kFramePeriod = 25ms;  // 40 Hz
constexpr auto kPacedStep = 200us;   // 10 ms of virtual time

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "adjustment_flow_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// The resident anonymous memory (heap), the resident file-backed pages (the recording's mapped
// chunk and section files) and the whole resident set, in MB, from /proc/self/status.
struct Resident {
  double anonymous = 0;
  double file = 0;
  double total = 0;
};

Resident residentMegabytes() {
  std::ifstream status("/proc/self/status");
  Resident resident;
  std::string key;
  while (status >> key) {
    double kilobytes = 0;
    if (key == "RssAnon:" && status >> kilobytes) resident.anonymous = kilobytes / 1024.0;
    if (key == "RssFile:" && status >> kilobytes) resident.file = kilobytes / 1024.0;
    if (key == "VmRSS:" && status >> kilobytes) resident.total = kilobytes / 1024.0;
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return resident;
}

TesmarConfiguration matConfiguration(const std::string& id) {
  std::vector<TesmarSensorCell> cells;
  std::vector<AdjustmentCell> table;
  for (int n = 0; n < kCells; ++n) {
    const double x = (n % kColumns) * 8.0;
    const double y = (n / kColumns) * 8.0;
    cells.emplace_back("", n, std::vector<Point3>{{x, y, 0}, {x + 8, y, 0}, {x + 8, y + 8, 0}, {x, y + 8, 0}}, n,
                       TesmarSensorCellStatus::ok);
    table.emplace_back(n, std::vector<TesmarAdjustmentLevel>{{0, 1000}, {100, 2000}}, 1000);
  }
  TesmarSensorGeometry geometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::regular, "bench", "1"), "",
                                ElectricalInformation(), std::move(cells));
  return TesmarConfiguration()
      .withHardwareIdentifiers(TesmarHardwareIdentifiers().withTesmarId(id))
      .withSensorGeometry(std::move(geometry))
      .withAdjustmentTable(AdjustmentTable(std::move(table)));
}

// A mat that accepts every command and streams 1,000 values around its pressure.
class BenchMat final : public testing::RefusingTesmarDevice {
 public:
  BenchMat(std::string id, Clock& clock) : RefusingTesmarDevice(std::move(id), TesmarState::connected), _clock(clock) {}
  DeviceTask<> setMask(std::vector<bool>) override { co_return Success<>::empty(); }
  DeviceTask<> setAmplificationLevel(int) override { co_return Success<>::empty(); }
  DeviceTask<> setGainAndOffset(double, double) override { co_return Success<>::empty(); }
  DeviceTask<> setMeasurementSettings(TesmarMeasurementSettings) override { co_return Success<>::empty(); }
  DeviceTask<Stream<TesmarFrame>> startMeasurement(std::optional<std::string>) override {
    _streaming = _clock.periodic(kFramePeriod, [this] {
      TesmarFrame::RawValues values(kCells);
      for (int n = 0; n < kCells; ++n) values[n] = static_cast<std::int16_t>(1000 + 10 * pressureKpa + (n * 7 + _number) % 9);
      _frames.add(TesmarFrame(DateTime::fromSystemTime(_clock.now(), false), std::move(values), _number++));
    });
    co_return Success(_frames.stream());
  }
  DeviceTask<> stopMeasurement() override {
    _streaming.cancel();
    co_return Success<>::empty();
  }
  DeviceTask<> zero() override { co_return Success<>::empty(); }
  DeviceTask<TesmarDirectory> getFolders(std::string) override { co_return Success(TesmarDirectory{}); }
  DeviceTask<> setNewFolder(std::string) override { co_return Success<>::empty(); }
  DeviceTask<> deleteFile(std::string) override { co_return Success<>::empty(); }
  DeviceTask<std::string> uploadFile(std::filesystem::path, std::string path, TransferCancellationToken) override {
    co_return Success(path);
  }

  double pressureKpa = 0;

 private:
  Clock& _clock;
  Timer _streaming;
  StreamController<TesmarFrame> _frames;
  std::int64_t _number = 0;
};

struct LevelFrames {
  std::string direction;
  double target = 0;
  std::vector<TesmarFrame> frames;
};

void BM_HundredCycleCalibration(benchmark::State& bench) {
  application();
  for (auto _ : bench) {
    VirtualClock clock;
    testing::TempDir dir;
    auto storage = std::make_shared<FileStorageRepository>(
        StorageAppConfig().withRoot(DirEntry{"/unused", (dir.path() / "storage").string(), false}), dir.path());
    std::vector<std::shared_ptr<BenchMat>> mats;
    AdjustmentFlowDependencies deps;
    std::vector<TesmarConfiguration> configurations;
    for (int d = 0; d < 2; ++d) {
      const std::string id = "bench-" + std::to_string(d);
      mats.push_back(std::make_shared<BenchMat>(id, clock));
      ConnectedDeviceProperties properties;
      properties.name = "Mat " + std::to_string(d);
      properties.uniqueId = id;
      properties.samplingRateInfo.effectiveSamplingRate = 40;
      deps.devices.push_back(std::make_shared<ConnectedTesmarDevice>(mats.back(), properties));
      configurations.push_back(matConfiguration(id));
    }
    deps.externalPressureControl = ExternalPressureControlRepository::create(nullptr, nullptr, {}, clock);
    deps.fileStorage = storage;
    deps.transferConfigurationCubit = std::make_shared<TransferConfigurationCubit>(storage, clock);
    deps.store = std::make_shared<InMemoryPersistedStateStore>();
    deps.clock = &clock;
    auto flow = AdjustmentFlowBloc::create(deps);
    flow->add(BootstrapAutoCalibrationOnlyFlow{configurations, {}});
    flow->add(SetRequiredReferencePoints{{0, 50, 100}});
    flow->add(SetAutomatedRunSettleSeconds{0});
    flow->add(SetAutomaticCalibrationCycleCount{kCycles});
    testing::drainEvents();

    // The bench's own copy of each window's raw frames, for the batch analysis of the cycle.
    std::vector<std::vector<LevelFrames>> cycleLevels(2);
    std::vector<Subscription> taps(2);
    std::vector<std::optional<Stream<TesmarFrame>>> tapped(2);
    bool inWindow = false;
    // The bench's own batch work runs in its listener on the event loop; it is not the run's stall.
    WallClock::duration benchWork{0};
    double batchSeconds = 0;
    int cyclesSeen = 0;
    std::vector<Resident> memory;
    TesmarAdjuster adjuster;
    // Rows and the cycle report from all frames at once; the frames are adjusted first, untimed,
    // as the run adjusts them while capturing.
    auto batchCycle = [&] {
      for (int d = 0; d < 2; ++d) {
        const auto& configuration = *flow->state().configurations()[d];
        std::vector<std::vector<AdjustedTesmarFrame>> levelFrames;
        for (const auto& level : cycleLevels[d]) {
          std::vector<AdjustedTesmarFrame> adjusted;
          for (const auto& frame : level.frames) adjusted.push_back(adjuster.adjustSingleFrame(frame, configuration));
          levelFrames.push_back(std::move(adjusted));
        }
        if (levelFrames.empty()) continue;
        const auto started = WallClock::now();
        std::vector<AutomaticCalibrationReportRow> rows;
        std::size_t top = 0;
        for (std::size_t l = 0; l < levelFrames.size(); ++l) {
          const auto& level = cycleLevels[d][l];
          rows.push_back(buildAutomaticCalibrationRow(level.direction, levelFrames[l], configuration.sensorGeometry(),
                                                      level.target, 0, level.target));
          if (level.target > cycleLevels[d][top].target) top = l;
        }
        benchmark::DoNotOptimize(buildAutomaticCalibrationCycleReport(1, levelFrames, rows, configuration.sensorGeometry(),
                                                                      levelFrames[top], configuration.pressureResolutionkPa()));
        batchSeconds += std::chrono::duration<double>(WallClock::now() - started).count();
        cycleLevels[d].clear();
      }
    };
    auto follow = flow->stream().listen([&](const AdjustmentFlowState& s) {
      if (const auto pressure = s.manualCalibrationPressureKpa(); pressure && !inWindow) {
        for (auto& mat : mats) mat->pressureKpa = *pressure;
        QMetaObject::invokeMethod(&application(), [&flow] { flow->add(ConfirmManualCalibrationPressure{}); },
                                  Qt::QueuedConnection);
      }
      for (int d = 0; d < 2; ++d) {
        if (s.frameStreams().size() > static_cast<std::size_t>(d) && s.frameStreams()[d] != tapped[d]) {
          tapped[d] = s.frameStreams()[d];
          if (tapped[d]) {
            taps[d] = tapped[d]->listen([&, d](const TesmarFrame& frame) {
              if (inWindow && !cycleLevels[d].empty()) cycleLevels[d].back().frames.push_back(frame);
            });
          }
        }
      }
      const std::string status = s.automaticCalibrationStatusMessage().value_or("");
      static const std::string measuring = "Measuring automatic calibration level cycle ";
      if (status.starts_with(measuring) && !inWindow) {
        inWindow = true;
        const auto colon = status.find(": ");
        const auto space = status.find(' ', measuring.size());
        const std::string direction = status.substr(space + 1, colon - space - 1);
        const double target = std::stod(status.substr(colon + 2));
        for (int d = 0; d < 2; ++d) cycleLevels[d].push_back({direction, target, {}});
      } else if (status.starts_with("Automatic calibration captured ")) {
        inWindow = false;
        if (status.find("Down: 0.00") != std::string::npos) {
          const auto batchStarted = WallClock::now();
          batchCycle();
          benchWork += WallClock::now() - batchStarted;
          ++cyclesSeen;
          if (cyclesSeen == 10 || cyclesSeen == 50 || cyclesSeen == 100) memory.push_back(residentMegabytes());
        }
      }
    });

    flow->add(StartManualCalibration{});
    double longestStallMs = 0;
    const auto started = WallClock::now();
    for (int step = 0; step < 2'000'000; ++step) {
      const auto before = WallClock::now();
      benchWork = WallClock::duration{0};
      clock.advance(10ms);
      testing::drainEvents();
      longestStallMs = std::max(longestStallMs,
                                std::chrono::duration<double, std::milli>(WallClock::now() - before - benchWork).count());
      // Virtual time runs at most 50 x real time, so the recording's writer keeps pace with the
      // frames as it does on a real clock instead of queueing them.
      while (WallClock::now() - before < kPacedStep) QThread::usleep(20);
      const std::string status = flow->state().automaticCalibrationStatusMessage().value_or("");
      if (!flow->state().isAutomaticCalibrationInProgress() && status == "Automatic calibration finished") break;
    }
    const double totalSeconds = std::chrono::duration<double>(WallClock::now() - started).count();
    const double accumulatorSeconds = std::chrono::duration<double>(flow->calibrationAnalysisTime()).count();
    const auto& report = flow->state().automaticCalibrationReports();
    bench.counters["cycles_reported"] = report.empty() || !report[0] ? 0 : static_cast<double>(report[0]->cycles.size());
    const char* cycleNames[] = {"10", "50", "100"};
    for (std::size_t k = 0; k < memory.size() && k < 3; ++k) {
      bench.counters[std::string("heap_mb_cycle_") + cycleNames[k]] = memory[k].anonymous;
      bench.counters[std::string("mapped_file_mb_cycle_") + cycleNames[k]] = memory[k].file;
      bench.counters[std::string("rss_mb_cycle_") + cycleNames[k]] = memory[k].total;
    }
    bench.counters["longest_stall_ms"] = longestStallMs;
    bench.counters["accumulator_s"] = accumulatorSeconds;
    bench.counters["batch_s"] = batchSeconds;
    bench.counters["ratio"] = batchSeconds > 0 ? accumulatorSeconds / batchSeconds : 0;
    bench.counters["run_wall_s"] = totalSeconds;
    testing::Pending<bool> closing([](std::shared_ptr<AdjustmentFlowBloc> f) -> QCoro::Task<bool> {
      co_await f->closeFlow();
      co_return true;
    }(flow));
    (void)closing.waitDone();
  }
}

BENCHMARK(BM_HundredCycleCalibration)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quantorium
