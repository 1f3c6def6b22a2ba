// The live card over device emulators connected through the hub: the emulator's known ramp
// (cell c of frame n sends (n + c) mod 4096 - 1000 counts, 1 kPa per count here) reaches the map
// in the palette's colours, and at 500 Hz each map draws at most once per refresh.

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include "device_test_support.h"
#include "emulator_process.h"
#include "hub/stale_device_repository.h"
#include "hub/tesmar_connection_hub.h"
#include "measuring/live/live_measurement.h"
#include "measuring_live_test_support.h"
#include "pressure_charts/palette_pressure_color.h"
#include "pressure_views/sensor_painter_cache.h"
#include "quiet_scan.h"
#include "tesmar_measurement_fixtures.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::EmulatorProcess;
using testing::pumpUntil;

constexpr std::uint32_t kLoadedColor = 0xFFE53935;

TesmarConfiguration rampGrid(const std::string& id, int rows, int columns) {
  return testing::calibratedGridConfiguration(id, rows, columns, "", 10)
      .withCellGroupToColorPalette({{"0", TesmarColorPalette({{1, 0xFF1E88E5}, {20, kLoadedColor}})}})
      .withPressureCutOffkPa(0.5);
}

// Emulators connected through a hub, measured by the fixture's measuring holder.
struct EmulatedMats {
  EmulatedMats(testing::LiveFixture& f, int count, int rows, int columns, int rateHz) : f(f) {
    staleList = std::make_shared<StaleDeviceRepository>(f.dir.path() / "stale.json",
                                                        TesmarConnectionHub::staleDeviceCodec({connections.get(), nullptr}));
    hub = TesmarConnectionHub::init(staleList, {connections.get(), &hubClock, &Clock::system(), std::make_shared<testing::QuietScan>()});
    testing::drainEvents();
    for (int i = 0; i < count; ++i) {
      const std::string id = "EMU-000" + std::to_string(i + 1);
      const auto port = testing::freeTcpPort();
      emulators.push_back(std::make_unique<EmulatorProcess>(std::vector<std::string>{
          "--tcp-port", std::to_string(port), "--rows", std::to_string(rows), "--cols", std::to_string(columns), "--rate",
          std::to_string(rateHz)}));
      if (!emulators.back()->ready) return;
      if (!testing::await(hub->connectToDeviceByIpWithKnownId("127.0.0.1", port, id)).isSuccess()) return;
      if (!pumpUntil([&] {
            auto d = std::dynamic_pointer_cast<ConnectedTesmarDevice>(hub->registry().find(id));
            return d && d->state() == TesmarState::connected;
          }, 20s)) {
        return;
      }
      devices.push_back(std::dynamic_pointer_cast<ConnectedTesmarDevice>(hub->registry().find(id)));
      configurations.push_back(rampGrid(id, rows, columns));
      f.configurations->set(id, {configurations.back(), std::nullopt});
    }
    f.states->set(devices);
  }
  ~EmulatedMats() {
    pumpUntil([&] { return f.measuring->isIdle(); }, 10s);
    for (const auto& [id, entry] : hub->registry().entries()) (void)testing::await(entry->disconnect());
    testing::drainEvents();
  }
  bool start() {
    std::vector<std::pair<ConnectedDevicePtr, TesmarConfiguration>> pairs;
    for (std::size_t i = 0; i < devices.size(); ++i) pairs.emplace_back(devices[i], configurations[i]);
    return f.start(pairs);
  }

  testing::LiveFixture& f;
  std::unique_ptr<GlobalDeviceConnections> connections = testing::loopbackConnections();
  VirtualClock hubClock;
  std::shared_ptr<StaleDeviceRepository> staleList;
  std::shared_ptr<TesmarConnectionHub> hub;
  std::vector<std::unique_ptr<EmulatorProcess>> emulators;
  std::vector<ConnectedDevicePtr> devices;
  std::vector<TesmarConfiguration> configurations;
};

TEST(LiveEmulatorTest, TheRampShowsLoadedCellsInThePaletteAndUnloadedOnesDark) {
  testing::LiveFixture f;
  constexpr int kRows = 32, kColumns = 32;
  EmulatedMats mats(f, 1, kRows, kColumns, 100);
  ASSERT_EQ(mats.devices.size(), 1u);
  ASSERT_TRUE(mats.start()) << f.measuring->state().toString();
  {
    auto live = std::make_unique<LiveMeasurement>(f.views.views, f.measuring->state().measuring()->deviceToMeasuringInfo,
                                                  std::vector<std::string>{}, std::vector<CameraPtr>{});
    live->resize(1200, 900);
    live->show();
    ASSERT_EQ(live->panels().size(), 1u);
    auto* panel = live->panels()[0];
    // Wait for a drawn frame early in the stream, while the ramp's low cells are still negative.
    ASSERT_TRUE(pumpUntil([&] { return panel->framesDrawn() > 0 && panel->map() != nullptr; }, 20s));
    testing::drainEvents();
    const auto n = panel->drawnFrame()->frameNumber();
    ASSERT_LT(n, 800) << "the probe needs a frame before the ramp lifts cell 0";
    const QImage image = panel->map()->grab().toImage();
    // Sample near a cell's corner, clear of its border and its written value.
    const auto colorAt = [&](int cell) {
      const int r = cell / kColumns, c = cell % kColumns;
      return image.pixel(static_cast<int>((c + 0.25) * image.width() / kColumns), static_cast<int>((r + 0.25) * image.height() / kRows));
    };
    const auto pressureOf = [&](int cell) { return static_cast<double>((n + cell) % 4096 - 1000); };
    ASSERT_GE(pressureOf(kRows * kColumns - 1), 20);
    EXPECT_EQ(colorAt(kRows * kColumns - 1), kLoadedColor) << "frame " << n;
    EXPECT_EQ(colorAt(0), kUnloadedCellColor) << "frame " << n;
    EXPECT_EQ(colorAt(100), kUnloadedCellColor) << "frame " << n;
    testing::saveScreenshot(live.get(), "live_emulator_ramp");
    live.reset();
    testing::drainEvents();
  }
  ASSERT_TRUE(f.stop());
}

TEST(LiveEmulatorTest, At500HzEachMapDrawsAtMostOncePerRefresh) {
  testing::LiveFixture f;
  EmulatedMats mats(f, 2, 16, 16, 500);
  ASSERT_EQ(mats.devices.size(), 2u);
  ASSERT_TRUE(mats.start()) << f.measuring->state().toString();
  {
    auto live = std::make_unique<LiveMeasurement>(f.views.views, f.measuring->state().measuring()->deviceToMeasuringInfo,
                                                  std::vector<std::string>{}, std::vector<CameraPtr>{});
    live->resize(1400, 700);
    live->show();
    ASSERT_EQ(live->panels().size(), 2u);
    constexpr int kRefreshMs = 16;
    for (auto* panel : live->panels()) panel->setRefreshIntervalMs(kRefreshMs);
    ASSERT_TRUE(pumpUntil([&] { return live->panels()[0]->framesDrawn() > 0 && live->panels()[1]->framesDrawn() > 0; }, 20s));
    std::vector<int> drawnBefore, receivedBefore, paintsBefore;
    for (auto* p : live->panels()) {
      drawnBefore.push_back(p->framesDrawn());
      receivedBefore.push_back(p->framesReceived());
      paintsBefore.push_back(p->map()->paintCount());
    }
    QElapsedTimer elapsed;
    elapsed.start();
    testing::pumpFor(1500ms);
    const double refreshes = static_cast<double>(elapsed.elapsed()) / kRefreshMs;
    for (std::size_t i = 0; i < 2; ++i) {
      auto* p = live->panels()[i];
      const int drawn = p->framesDrawn() - drawnBefore[i];
      const int received = p->framesReceived() - receivedBefore[i];
      const int paints = p->map()->paintCount() - paintsBefore[i];
      EXPECT_GT(drawn, 0);
      EXPECT_LE(drawn, refreshes + 1) << "device " << i;
      EXPECT_LE(paints, drawn + 1) << "device " << i;
      EXPECT_GT(received, drawn) << "frames arrive faster than the screen refreshes";
      EXPECT_EQ(live->sampleCounts()[i], p->framesDrawn()) << "one sample per drawn frame";
    }
    live.reset();
    testing::drainEvents();
  }
  ASSERT_TRUE(f.stop());
}

}  // namespace
}  // namespace quantorium
