// CPU of the live card under four emulated 64 x 64 devices at 500 Hz, beside the link's own cost
// of receiving the same frames in the same run.
//
//   QT_QPA_PLATFORM=offscreen measuring_live_bench --benchmark_filter=LiveCard
//       tools/tesmar_emulator processes stream into TesmarWifiDevices. For the first 10 s only the
//       link runs (frames counted from measurementStream()): its CPU is the reference. For the
//       next 10 s the same frames are adjusted and drawn by a LiveMeasurement card (1400 x 800).
//       card_core_fraction is the card's CPU (both phases' difference) over the wall time;
//       cpu_ratio is the card's CPU over the link's; ms_per_refresh is the card's CPU per
//       refreshed round of all four maps (goal: at most 4 ms).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <time.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <vector>

#include "analysis/tesmar_adjuster.h"
#include "emulator_process.h"
#include "link/device/global_device_connections.h"
#include "link/device/tesmar_wifi_device.h"
#include "link/transport/network_interfaces.h"
#include "measuring/live/live_measurement.h"
#include "test_support.h"

namespace quantorium {
namespace {

using testing::pumpFor;
using testing::runTask;

constexpr int kDevices = 4;
constexpr int kSide = 64;
constexpr int kRateHz = 500;
constexpr auto kPhase = std::chrono::seconds(10);

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

QApplication& application() {
  static int argc = 1;
  static char name[] = "measuring_live_bench";
  static char* argv[] = {name, nullptr};
  static auto* app = QApplication::instance() ? nullptr : new QApplication(argc, argv);
  (void)app;
  return *static_cast<QApplication*>(QApplication::instance());
}

// A 64 x 64 grid of 5 mm cells, 1 kPa per count, a two-level palette.
TesmarConfiguration benchGrid(const std::string& id) {
  std::vector<TesmarSensorCell> cells;
  std::vector<AdjustmentCell> calibration;
  for (int r = 0; r < kSide; ++r) {
    for (int c = 0; c < kSide; ++c) {
      const int n = r * kSide + c;
      const double x = c * 5.0, y = r * 5.0;
      cells.emplace_back("0", n + 1, std::vector<Point3>{{x, y, 0}, {x + 5, y, 0}, {x + 5, y + 5, 0}, {x, y + 5, 0}}, n,
                         TesmarSensorCellStatus::ok);
      calibration.emplace_back(n, std::vector<TesmarAdjustmentLevel>{{1000.0, 1000}}, 0);
    }
  }
  std::vector<std::vector<bool>> scanned(kSide, std::vector<bool>(kSide, true));
  TesmarSensorGeometry geometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::custom2d, "GRID-" + id, "1.0"), "",
                                ElectricalInformation({kSide, kSide}, TesmarScanningMask(scanned)), std::move(cells));
  return TesmarConfiguration(TesmarHardwareIdentifiers("system", id, "hw", "fw", "plug", "plug hw", "plug fw"),
                             TesmarSettings{0, 0, 0},
                             CellGroupPalettes{{"0", TesmarColorPalette({{1, 0xFF1E88E5}, {20, 0xFFE53935}})}},
                             AdjustmentTable(std::move(calibration)), std::move(geometry), 0.5, 0);
}

void BM_LiveCard(benchmark::State& state) {
  application();
  // Ports apart from those of other programs measuring on this machine.
  GlobalDeviceConnections connections(
      std::make_shared<FixedNetworkInterfaceRepository>(FixedNetworkInterfaceRepository::loopbackOnly()),
      std::make_shared<MeasurementReceiving>(), Clock::system(), 1000 + static_cast<int>(::getpid() % 100) * 5);
  for (auto _ : state) {
    std::vector<std::unique_ptr<testing::EmulatorProcess>> emulators;
    std::vector<std::shared_ptr<TesmarWifiDevice>> devices;
    std::vector<Subscription> counting;
    long received = 0;
    for (int i = 0; i < kDevices; ++i) {
      emulators.push_back(std::make_unique<testing::EmulatorProcess>(std::vector<std::string>{
          "--rows", std::to_string(kSide), "--cols", std::to_string(kSide), "--rate", std::to_string(kRateHz)}));
      if (!emulators.back()->ready) {
        state.SkipWithError("an emulator did not start");
        return;
      }
      auto device = TesmarWifiDevice::available("127.0.0.1", "bench", "BENCH-" + std::to_string(i), "127.0.0.1", "Bench",
                                                emulators.back()->tcpPort, TesmarWifiDevice::Links{&connections, nullptr});
      if (!runTask(device->connect()).isSuccess() || !runTask(device->startMeasurement(std::nullopt)).isSuccess()) {
        state.SkipWithError("a device did not start measuring");
        return;
      }
      counting.push_back(device->measurementStream().listen([&received](const TesmarFrame&) { ++received; }));
      devices.push_back(std::move(device));
    }
    pumpFor(std::chrono::milliseconds(500));

    // The link alone.
    const long receivedBeforeLink = received;
    double cpu = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    pumpFor(kPhase);
    const double linkCpu = processCpuSeconds() - cpu;
    const double linkWall = static_cast<double>(wall.elapsed()) / 1000;
    const long linkFrames = received - receivedBeforeLink;

    // The same load drawn by the live card.
    TesmarAdjuster adjuster;
    DeviceToMeasuringInfo infos;
    for (int i = 0; i < kDevices; ++i) {
      auto configuration = benchGrid(devices[i]->id());
      auto connected = std::make_shared<ConnectedTesmarDevice>(devices[i], ConnectedDeviceProperties{});
      infos.emplace_back(connected, MeasuringInfo{configuration, devices[i]->measurementStream(),
                                                  adjuster.adjustMeasurementStream(configuration, devices[i]->measurementStream())});
    }
    int drawnBefore = 0;
    auto live = std::make_unique<LiveMeasurement>(MeasuringViews{}, infos, std::vector<std::string>{}, std::vector<CameraPtr>{});
    live->resize(1400, 800);
    live->show();
    pumpFor(std::chrono::milliseconds(500));
    for (auto* p : live->panels()) drawnBefore += p->framesDrawn();
    const long receivedBeforeCard = received;
    cpu = processCpuSeconds();
    wall.restart();
    pumpFor(kPhase);
    const double cardTotalCpu = processCpuSeconds() - cpu;
    const double cardWall = static_cast<double>(wall.elapsed()) / 1000;
    const long cardFrames = received - receivedBeforeCard;
    int drawn = -drawnBefore;
    for (auto* p : live->panels()) drawn += p->framesDrawn();
    live.reset();
    adjuster.cancelSubscriptions();
    counting.clear();
    for (auto& d : devices) {
      (void)runTask(d->stopMeasurement());
      (void)runTask(d->disconnect());
    }
    pumpFor(std::chrono::milliseconds(100));

    // The link's share of the second phase at its cost per frame of the first.
    const double linkPerFrame = linkFrames ? linkCpu / static_cast<double>(linkFrames) : 0;
    const double cardCpu = cardTotalCpu - linkPerFrame * static_cast<double>(cardFrames);
    const double rounds = static_cast<double>(drawn) / kDevices;
    state.counters["link_core_fraction"] = linkCpu / linkWall;
    state.counters["card_core_fraction"] = cardCpu / cardWall;
    state.counters["cpu_ratio"] = linkCpu > 0 ? (cardCpu / cardWall) / (linkCpu / linkWall) : 0;
    state.counters["ms_per_refresh"] = rounds > 0 ? cardCpu * 1000 / rounds : 0;
    state.counters["refreshes_per_s"] = rounds / cardWall;
    state.counters["frames_per_s"] = static_cast<double>(cardFrames) / cardWall;
  }
}
BENCHMARK(BM_LiveCard)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace quantorium
