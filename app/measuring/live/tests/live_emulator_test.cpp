// The live card over device emulators connected through the hub: the emulator's known ramp
// (cell c of frame n sends (n + c) mod 4096 - 1000 counts, 1 kPa per count here) reaches the map
// in the palette's colours, and at 500 Hz each map draws at most once per refresh.

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "device_test_support.h"
#include "emulator_process.h"
#include "hub/stale_device_repository.h"
#include "hub/tesmar_connection_hub.h"
#include "measuring/live/live_measurement.h"
#include "measuring/live/stale_device_warning.h"
#include "measuring_live_test_support.h"
#include "pressure_charts/palette_pressure_color.h"
#include "pressure_views/sensor_painter_cache.h"
#include "quiet_scan.h"
#include "tesmar_measurement_fixtures.h"
#include "widget_test_support.h"
#include "widgets/snack_bar.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::EmulatorProcess;
using testing::pumpUntil;

// Opaque ARGB, the same layout QImage::pixel returns, so a sampled pixel can be compared with it
// directly. The palette and the test's expectation share this constant and cannot drift apart.
constexpr std::uint32_t kLoadedColor = 0xFFE53935;

TesmarConfiguration rampGrid(const std::string& id, int rows, int columns) {
  // The upper stop sits at 20, so a cell at 20 kPa or more is expected in kLoadedColor. The
  // cut-off of 0.5 lies below the first stop at 1, so negative ramp values count as unloaded.
  return testing::calibratedGridConfiguration(id, rows, columns, "", 10)
      .withCellGroupToColorPalette({{"0", TesmarColorPalette({{1, 0xFF1E88E5}, {20, kLoadedColor}})}})
      .withPressureCutOffkPa(0.5);
}

// Emulators connected through a hub, measured by the fixture's measuring holder.
struct EmulatedMats {
  // Connects the emulators one after another and returns at the first failure. A constructor
  // cannot report that through gtest's ASSERT macros, so callers must check devices.size() against
  // the count they asked for before using anything else.
  EmulatedMats(testing::LiveFixture& f, int count, int rows, int columns, int rateHz) : f(f) {
    staleList = std::make_shared<StaleDeviceRepository>(f.dir.path() / "stale.json",
                                                        TesmarConnectionHub::staleDeviceCodec({connections.get(), nullptr}));
    // The hub holds raw pointers to connections and hubClock, which are therefore declared before
    // it and destroyed after it. Nothing in this struct advances hubClock.
    hub = TesmarConnectionHub::init(staleList, {connections.get(), &hubClock, &Clock::system(), std::make_shared<testing::QuietScan>()});
    testing::drainEvents();
    for (int i = 0; i < count; ++i) {
      // Numbering starts at one: i = 0 gives EMU-0001, the id LostEmulatedMat looks up.
      const std::string id = "EMU-000" + std::to_string(i + 1);
      emulators.push_back(std::make_unique<EmulatorProcess>(std::vector<std::string>{
          "--device-id", id, "--rows", std::to_string(rows), "--cols", std::to_string(columns), "--rate",
          std::to_string(rateHz)}));
      if (!emulators.back()->ready) return;
      const auto port = emulators.back()->tcpPort;
      ports.push_back(port);
      if (!testing::await(hub->connectToDeviceByIpWithKnownId("127.0.0.1", port, id)).isSuccess()) return;
      // A successful connect result is not taken as enough. The registry entry must also be the
      // connected wrapper in the connected state; for any other entry the cast gives null and the
      // wait goes on, up to 20 s.
      if (!pumpUntil([&] {
            auto d = std::dynamic_pointer_cast<ConnectedTesmarDevice>(hub->registry().find(id));
            return d && d->state() == TesmarState::connected;
          }, 20s)) {
        return;
      }
      // devices and configurations grow together, so index i means the same mat in both, as
      // start() relies on. ports and emulators are filled earlier and can be longer after a failed
      // connection.
      devices.push_back(std::dynamic_pointer_cast<ConnectedTesmarDevice>(hub->registry().find(id)));
      configurations.push_back(rampGrid(id, rows, columns));
      f.configurations->set(id, {configurations.back(), std::nullopt});
    }
    f.states->set(devices);
  }
  ~EmulatedMats() {
    // This waits for measuring to end but does not stop it, so f.stop() has to come first;
    // otherwise the full 10 s pass here. Devices are disconnected only after the wait, so that no
    // measurement is still reading from them.
    pumpUntil([&] { return f.measuring->isIdle(); }, 10s);
    for (const auto& [id, entry] : hub->registry().entries()) (void)testing::await(entry->disconnect());
    testing::drainEvents();
  }
  bool start() {
    std::vector<std::pair<ConnectedDevicePtr, TesmarConfiguration>> pairs;
    for (std::size_t i = 0; i < devices.size(); ++i) pairs.emplace_back(devices[i], configurations[i]);
    return f.start(pairs);
  }

  // Held by reference and used in the destructor, so the fixture must be declared before this
  // object.
  testing::LiveFixture& f;
  std::unique_ptr<GlobalDeviceConnections> connections = testing::loopbackConnections();
  VirtualClock hubClock;
  std::shared_ptr<StaleDeviceRepository> staleList;
  std::shared_ptr<TesmarConnectionHub> hub;
  std::vector<std::unique_ptr<EmulatorProcess>> emulators;
  std::vector<std::uint16_t> ports;
  std::vector<ConnectedDevicePtr> devices;
  std::vector<TesmarConfiguration> configurations;
};

TEST(LiveEmulatorTest, TheRampShowsLoadedCellsInThePaletteAndUnloadedOnesDark) {
  testing::LiveFixture f;
  constexpr int kRows = 32, kColumns = 32;
  EmulatedMats mats(f, 1, kRows, kColumns, 100);
  ASSERT_EQ(mats.devices.size(), 1u);
  // The state's text is printed on failure, since start() itself gives no more than a bool.
  ASSERT_TRUE(mats.start()) << f.measuring->state().toString();
  {
    // The card lives in an inner scope so that it is gone before f.stop() ends the measurement
    // whose info it was built from.
    auto live = std::make_unique<LiveMeasurement>(f.views.views, f.measuring->state().measuring()->deviceToMeasuringInfo,
                                                  std::vector<std::string>{}, std::vector<CameraPtr>{});
    live->resize(1200, 900);
    live->show();
    ASSERT_EQ(live->panels().size(), 1u);
    auto* panel = live->panels()[0];
    // Wait for a drawn frame early in the stream, while the ramp's low cells are still negative.
    ASSERT_TRUE(pumpUntil([&] { return panel->framesDrawn() > 0 && panel->map() != nullptr; }, 20s));
    testing::drainEvents();
    // The frame number is read after the events are drained, and the map is grabbed without
    // pumping again, so the picture and n belong to the same frame.
    const auto n = panel->drawnFrame()->frameNumber();
    // At the highest accepted frame, 799, cell 0 is at 799 - 1000 = -201 kPa and cell 100 at -101
    // kPa, both well below the cut-off. At 100 Hz the ramp needs about 8 s to get that far.
    ASSERT_LT(n, 800) << "the probe needs a frame before the ramp lifts cell 0";
    const QImage image = panel->map()->grab().toImage();
    // Sample near a cell's corner, clear of its border and its written value.
    const auto colorAt = [&](int cell) {
      // Cells are numbered row by row: cell 100 of 32 columns is row 3, column 4, sampled at
      // 4.25/32 of the width and 3.25/32 of the height. Taking fractions of the image's own size
      // keeps this right on a scaled display.
      const int r = cell / kColumns, c = cell % kColumns;
      return image.pixel(static_cast<int>((c + 0.25) * image.width() / kColumns), static_cast<int>((r + 0.25) * image.height() / kRows));
    };
    // The emulator's formula repeated. With n below 800 and cells up to 1023 the sum stays under
    // 4096, so the ramp does not wrap here.
    const auto pressureOf = [&](int cell) { return static_cast<double>((n + cell) % 4096 - 1000); };
    // Guards the colour check below: the last cell, 1023, is at n + 23 kPa, so it is past the top
    // stop from frame 0 on.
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
    // Both panels must have drawn once before counting starts, so that start-up delay does not
    // fall into the measured window.
    ASSERT_TRUE(pumpUntil([&] { return live->panels()[0]->framesDrawn() > 0 && live->panels()[1]->framesDrawn() > 0; }, 20s));
    // Baselines, one entry per panel in panel order; the checks below use the growth since this
    // moment, not the totals.
    std::vector<int> drawnBefore, receivedBefore, paintsBefore;
    for (auto* p : live->panels()) {
      drawnBefore.push_back(p->framesDrawn());
      receivedBefore.push_back(p->framesReceived());
      paintsBefore.push_back(p->map()->paintCount());
    }
    QElapsedTimer elapsed;
    elapsed.start();
    testing::pumpFor(1500ms);
    // Computed from the time that really passed, because pumping may overrun 1500 ms on a busy
    // machine. Exactly 1500 ms gives 93.75 refreshes.
    const double refreshes = static_cast<double>(elapsed.elapsed()) / kRefreshMs;
    for (std::size_t i = 0; i < 2; ++i) {
      auto* p = live->panels()[i];
      const int drawn = p->framesDrawn() - drawnBefore[i];
      const int received = p->framesReceived() - receivedBefore[i];
      const int paints = p->map()->paintCount() - paintsBefore[i];
      EXPECT_GT(drawn, 0);
      // The extra one covers a refresh already due when the window opened: for 93.75 refreshes up
      // to 94 draws pass.
      EXPECT_LE(drawn, refreshes + 1) << "device " << i;
      // One more paint than draws is allowed, for a repaint requested before the baseline and
      // carried out after it.
      EXPECT_LE(paints, drawn + 1) << "device " << i;
      // At 500 Hz about eight frames arrive per 16 ms refresh, so most must be skipped for drawing
      // while still being counted as received.
      EXPECT_GT(received, drawn) << "frames arrive faster than the screen refreshes";
      // Compares totals since the card was made, not growth, so a sample missed before the window
      // would show up too.
      EXPECT_EQ(live->sampleCounts()[i], p->framesDrawn()) << "one sample per drawn frame";
    }
    live.reset();
    testing::drainEvents();
  }
  ASSERT_TRUE(f.stop());
}

// Keeps messages in the order they were shown, so tests can check both their text and how many
// there were.
struct RecordedSnackBars final : SnackBarMessenger {
  void showSnackBar(const QString& message) override { shown << message; }
  QStringList shown;
};

// One emulated mat measured, then its emulator stopped: the live card over a host with a snack
// bar, told that the device is lost.
struct LostEmulatedMat {
  // Every early return leaves ready false and may leave live null, so tests must check ready
  // before calling warning().
  explicit LostEmulatedMat(testing::LiveFixture& f) : f(f), mats(f, 1, 8, 8, 100) {
    if (mats.devices.size() != 1 || !mats.start()) return;
    mats.emulators[0].reset();
    // The card is built only after the hub has noticed the loss, so it starts out with a stale
    // device.
    if (!pumpUntil([&] { return device() && device()->state() == TesmarState::stale; }, 10s)) return;
    if (!f.measuring->state().measuring()) return;
    SnackBarMessenger::provide(&host, &snackBars);
    // A copy, so that the hub and tab are set for this card and the fixture's own views stay as
    // they were.
    auto views = f.views.views;
    views.hub = mats.hub;
    views.tab = tab;
    live = new LiveMeasurement(views, f.measuring->state().measuring()->deviceToMeasuringInfo, {"EMU-0001"}, {}, &host);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(live);
    host.resize(900, 700);
    host.show();
    testing::drainEvents();
    ready = true;
  }
  ~LostEmulatedMat() {
    // Deleting the card first takes it out of host's children, so host will not delete it again.
    // Stopping must also happen in this body, because the mats member is destroyed afterwards and
    // waits for measuring to be idle. Deleting a null live after an early return does nothing.
    delete live;
    testing::drainEvents();
    (void)f.stop();
  }
  // A stale device's entry is its bare link, not the connected wrapper.
  std::shared_ptr<TesmarDevice> device() const { return mats.hub->registry().find("EMU-0001"); }
  // Searched anew on each call, and null once the warning has gone.
  StaleDeviceWarning* warning() const {
    return dynamic_cast<StaleDeviceWarning*>(live->findChild<QWidget*>(kStaleDeviceWarningBox));
  }
  testing::QuietScan& scan() const { return static_cast<testing::QuietScan&>(*mats.hub->scan()); }
  bool restartEmulator() {
    // Reuses the port of the first run, since the hub reconnects to the address it already knows.
    mats.emulators[0] = std::make_unique<EmulatorProcess>(
        std::vector<std::string>{"--tcp-port", std::to_string(mats.ports[0]), "--rows", "8", "--cols", "8", "--rate", "100"});
    return mats.emulators[0]->ready;
  }

  testing::LiveFixture& f;
  EmulatedMats mats;
  std::shared_ptr<MeasureTabSelection> tab = std::make_shared<MeasureTabSelection>(true);
  // Declared before host, so it outlives the widget it is provided to.
  RecordedSnackBars snackBars;
  QWidget host;
  LiveMeasurement* live = nullptr;
  bool ready = false;
};

TEST(LiveEmulatorTest, AStoppedEmulatorShowsTheWarningUnderItsMapAndOnePressReconnectsItOnceItIsBack) {
  testing::LiveFixture f;
  LostEmulatedMat lost(f);
  ASSERT_TRUE(lost.ready);
  auto* warning = lost.warning();
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->deviceId(), "EMU-0001");
  ASSERT_EQ(lost.live->panels().size(), 1u);
  auto* panel = lost.live->panels()[0];
  // Both points are mapped into the card's coordinates: the warning's top edge must be at or below
  // the panel's bottom edge.
  EXPECT_GE(warning->mapTo(lost.live, QPoint(0, 0)).y(), panel->mapTo(lost.live, QPoint(0, panel->height())).y());
  EXPECT_EQ(warning->findChild<QLabel*>(kStaleDeviceWarningText)->text(), "Disconnected");
  auto* button = warning->button();
  EXPECT_EQ(button->text(), "Reconnect");
  EXPECT_TRUE(button->isEnabled());
  testing::saveScreenshot(&lost.host, "live_stale_device_warning");

  // Still down: the device at its fixed address refuses, and the message tells why.
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return !warning->isReconnecting(); }, 20s));
  ASSERT_EQ(lost.snackBars.shown.size(), 1);
  // Just the fixed first line is compared; the reason after the line break depends on how the
  // connection failed.
  EXPECT_TRUE(lost.snackBars.shown[0].startsWith("The device has been disconnected. Please reconnect it to continue.\n"))
      << lost.snackBars.shown[0].toStdString();
  EXPECT_TRUE(button->isEnabled());

  // Back: one press reconnects it and tells nothing more.
  ASSERT_TRUE(lost.restartEmulator());
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return !warning->isReconnecting(); }, 20s));
  // The end of the attempt alone would also follow a failure, so the device's state is checked as
  // well.
  ASSERT_TRUE(pumpUntil([&] {
    const auto device = lost.device();
    return device && device->state() == TesmarState::connected;
  }, 20s));
  // The one message is still that of the first, failed press.
  EXPECT_EQ(lost.snackBars.shown.size(), 1);
  EXPECT_EQ(button->text(), "Reconnect");

  // Another tab: the card and its warning go.
  lost.tab->setSelected(false);
  testing::drainEvents();
  // The warning is looked up again, since the earlier pointer may no longer be valid.
  EXPECT_EQ(lost.warning(), nullptr);
}

// A device remembered from an earlier run, found by search, now gone: the hub searches and gives
// up after 30 s on its clock.
struct GoneSearchedDevice {
  GoneSearchedDevice() {
    {
      // This first repository exists to write the device to stale.json and is closed at the end of
      // the scope. The one below opens the same path with the same codec, as a later run would.
      StaleDeviceRepository repository(dir.path() / "stale.json", TesmarConnectionHub::staleDeviceCodec({connections.get(), nullptr}));
      auto device = TesmarWifiDevice::stale("127.0.0.1", "gone.local", "TSM-GONE", "127.0.0.1", "Gone", silent.port,
                                            false, {connections.get(), nullptr});
      repository.addHydratedDevice(std::make_shared<ConnectedTesmarDevice>(device, ConnectedDeviceProperties{}));
    }
    staleList = std::make_shared<StaleDeviceRepository>(dir.path() / "stale.json",
                                                        TesmarConnectionHub::staleDeviceCodec({connections.get(), nullptr}));
    hub = TesmarConnectionHub::init(staleList, {connections.get(), &hubClock, &Clock::system(), scan});
    // The result is not kept; each test asserts that the device is registered before going on.
    pumpUntil([&] { return hub->registry().contains("TSM-GONE"); });
    SnackBarMessenger::provide(&host, &snackBars);
    host.resize(300, 120);
    host.show();
  }
  // Runs before any member is destroyed, so queued events are still handled while the hub and host
  // exist.
  ~GoneSearchedDevice() { testing::drainEvents(); }

  testing::TempDir dir;
  testing::SilentTcpPort silent;
  std::unique_ptr<GlobalDeviceConnections> connections = testing::loopbackConnections();
  VirtualClock hubClock;
  std::shared_ptr<testing::QuietScan> scan = std::make_shared<testing::QuietScan>();
  std::shared_ptr<StaleDeviceRepository> staleList;
  std::shared_ptr<TesmarConnectionHub> hub;
  RecordedSnackBars snackBars;
  // Declared last and so destroyed first, along with a warning parented to it, while the hub and
  // snackBars are still alive.
  QWidget host;
};

TEST(LiveEmulatorTest, TwoQuickPressesJoinTheMeasurementsAttemptWhoseFailureAfterThirtySecondsIsShown) {
  GoneSearchedDevice gone;
  ASSERT_TRUE(gone.hub->registry().contains("TSM-GONE"));
  auto* warning = new StaleDeviceWarning("TSM-GONE", gone.hub, &gone.host);
  warning->show();
  // The measurement's own reconnection is already trying the device.
  testing::Pending<HubResult> measurementsAttempt(gone.hub->attemptDeviceReconnection("TSM-GONE"));
  // The search must have begun before the press, or the press could start the attempt itself
  // instead of joining one.
  ASSERT_TRUE(pumpUntil([&] { return gone.scan->scans == 1; }));
  QTest::mouseClick(warning->button(), Qt::LeftButton);
  EXPECT_TRUE(warning->isReconnecting());
  EXPECT_FALSE(warning->button()->isEnabled());
  EXPECT_TRUE(warning->button()->text().isEmpty());
  // The button is already disabled, so this second click must have no effect.
  QTest::mouseClick(warning->button(), Qt::LeftButton);
  testing::saveScreenshot(&gone.host, "live_stale_device_reconnecting");

  // One second short of the limit. The short real-time pump gives a timeout that fired too early
  // the chance to show itself.
  gone.hubClock.advance(29s);
  testing::pumpFor(50ms);
  EXPECT_TRUE(warning->isReconnecting());
  EXPECT_TRUE(gone.snackBars.shown.isEmpty());
  // Brings the hub's clock to 30 s in total, which ends the attempt for both callers.
  gone.hubClock.advance(1s);
  ASSERT_TRUE(measurementsAttempt.waitDone());
  ASSERT_TRUE(pumpUntil([&] { return !warning->isReconnecting(); }));
  EXPECT_EQ(gone.scan->scans, 1) << "one search for the shared attempt";
  // Comparing the whole list proves that two presses and a shared attempt yield exactly one
  // message.
  EXPECT_EQ(gone.snackBars.shown,
            QStringList{"The device has been disconnected. Please reconnect it to continue.\nDevice not found"});
  EXPECT_TRUE(warning->button()->isEnabled());
  EXPECT_EQ(warning->button()->text(), "Reconnect");
}

TEST(LiveEmulatorTest, AWarningGoneBeforeItsAttemptEndsShowsNoMessage) {
  GoneSearchedDevice gone;
  ASSERT_TRUE(gone.hub->registry().contains("TSM-GONE"));
  auto* warning = new StaleDeviceWarning("TSM-GONE", gone.hub, &gone.host);
  warning->show();
  QTest::mouseClick(warning->button(), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return gone.scan->scans == 1; }));
  // Joins the attempt the press began, so its end can still be observed after the warning is
  // deleted.
  testing::Pending<HubResult> joined(gone.hub->attemptDeviceReconnection("TSM-GONE"));
  delete warning;
  gone.hubClock.advance(30s);
  ASSERT_TRUE(joined.waitDone());
  EXPECT_TRUE(joined.value().isFailure());
  // Lets any late callback run first; without this, an empty list would prove little.
  testing::drainEvents();
  EXPECT_TRUE(gone.snackBars.shown.isEmpty());
}

}  // namespace
}  // namespace quantorium
