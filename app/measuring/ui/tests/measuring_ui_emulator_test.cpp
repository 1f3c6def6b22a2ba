// Start and Stop pressed on the measure tab's app bar against two device emulators connected
// through the hub: frames flow from both, the timer runs, and Stop ends measuring on both.

#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include "device_test_support.h"
#include "emulator_process.h"
#include "quiet_scan.h"
#include "hub/stale_device_repository.h"
#include "hub/tesmar_connection_hub.h"
#include "measuring/ui/measurement_controls.h"
#include "measuring/ui/measurement_timer.h"
#include "measuring/ui/measuring_bar_group.h"
#include "measuring/ui/measuring_page_app_bars.h"
#include "measuring_ui_test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::EmulatorProcess;
using testing::pumpUntil;

using testing::QuietScan;

TEST(MeasuringUiEmulatorTest, StartAndStopFromTheAppBarOnTwoDevices) {
  testing::MeasuringViewsFixture f;
  // Without forwarding, the clicks on Start and Stop would only be recorded and no device would
  // begin to measure.
  f.forward = true;
  auto connections = testing::loopbackConnections();
  // The test never advances this clock, so nothing the hub schedules on it comes due while the
  // emulators run in real time.
  VirtualClock hubClock;
  auto staleList = std::make_shared<StaleDeviceRepository>(f.dir.path() / "stale.json",
                                                           TesmarConnectionHub::staleDeviceCodec({connections.get(), nullptr}));
  auto hub = TesmarConnectionHub::init(staleList, {connections.get(), &hubClock, &Clock::system(), std::make_shared<QuietScan>()});
  testing::drainEvents();

  std::vector<std::unique_ptr<EmulatorProcess>> emulators;
  std::vector<ConnectedDevicePtr> devices;
  // Brings up one emulator process per id and connects it over its own TCP port. The next emulator
  // starts only when this device is fully connected, so the device order matches the id order.
  for (const std::string id : {"EMU-0001", "EMU-0002"}) {
    emulators.push_back(std::make_unique<EmulatorProcess>(std::vector<std::string>{"--device-id", id}));
    ASSERT_TRUE(emulators.back()->ready);
    const auto port = emulators.back()->tcpPort;
    ASSERT_TRUE(testing::await(hub->connectToDeviceByIpWithKnownId("127.0.0.1", port, id)).isSuccess());
    // A successful connect call is not taken as enough: the registry entry must also be a mat in
    // the connected state before it is used. The cast gives null for a missing or different entry,
    // hence the check of d.
    ASSERT_TRUE(pumpUntil([&] {
      auto d = std::dynamic_pointer_cast<ConnectedTesmarDevice>(hub->registry().find(id));
      return d && d->state() == TesmarState::connected;
    }, 20s));
    devices.push_back(std::dynamic_pointer_cast<ConnectedTesmarDevice>(hub->registry().find(id)));
    f.configurations->set(id, {TesmarConfiguration::empty().withPressureCutOffkPa(1.0), std::nullopt});
  }
  f.states->setConnected(devices);
  {
    QWidget window;
    window.resize(1400, 120);
    auto* bar = new MeasuringPageAppBar(f.views, &window);
    bar->resize(1400, MeasuringPageAppBar::kPreferredHeight);
    window.show();
    ASSERT_TRUE(bar->controls()->isStartEnabled());

    // The counters are shared with the listeners, so a frame delivered late still finds its array.
    // Each listener copies i and so keeps counting for its own device.
    auto frames = std::make_shared<std::array<int, 2>>();
    std::vector<Subscription> counting;
    for (int i = 0; i < 2; ++i) {
      counting.push_back(devices[i]->measurementStream().listen([frames, i](const TesmarFrame&) { ++(*frames)[i]; }));
    }
    QTest::mouseClick(bar->controls()->startItem(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return f.measuring->state().is<TesmarMeasuringStateMeasuring>(); }, 30s))
        << f.measuring->state().toString();
    // Waits for both counters, since one fast device could otherwise hide a silent one.
    ASSERT_TRUE(pumpUntil([&] { return (*frames)[0] >= 5 && (*frames)[1] >= 5; }, 20s))
        << (*frames)[0] << " and " << (*frames)[1] << " frames";
    EXPECT_EQ(f.views.timer->state(), MeasurementTimerState::running);
    // The text shows hundredths of a second, so 50 ms is enough to move it off zero, to
    // 00:00:00.05 or more. The refresh then updates the text before it is read.
    ASSERT_TRUE(pumpUntil([&] { return f.views.timer->elapsedMs() >= 50; }, 20s));
    bar->timer()->refresh();
    EXPECT_NE(bar->timer()->text(), "00:00:00.00");
    for (const auto& device : devices) {
      EXPECT_EQ(device->properties().systemStatus.measurementStatus, TesmarMeasurementStatus::inProgress);
    }
    testing::saveScreenshot(&window, "app_bar_measuring_two_emulators");

    QTest::mouseClick(bar->controls()->stopItem(), Qt::LeftButton);  // both connected and measuring: no question
    ASSERT_TRUE(pumpUntil([&] { return f.measuring->state().is<TesmarMeasuringStateDone>(); }, 30s))
        << f.measuring->state().toString();
    for (const auto& device : devices) {
      EXPECT_EQ(device->properties().systemStatus.measurementStatus, TesmarMeasurementStatus::ready) << device->id();
    }
    // A copy of the counts, not another pointer to them, so later frames can be told apart. Two
    // frames that were already on their way are tolerated for the first device: with 40 at the
    // stop, 42 passes and 43 fails.
    const auto stopped = *frames;
    testing::pumpFor(300ms);
    EXPECT_LE((*frames)[0] - stopped[0], 2) << "no more frames after the stop";
    EXPECT_EQ(bar->timer()->text(), "00:00:00.00");
    EXPECT_EQ(f.views.timer->state(), MeasurementTimerState::idle);
  }
  // Lets the holder finish its remaining work before the devices are disconnected under it.
  pumpUntil([&] { return f.measuring->isIdle(); }, 10s);
  for (const auto& [id, entry] : hub->registry().entries()) (void)testing::await(entry->disconnect());
}

}  // namespace
}  // namespace quantorium
