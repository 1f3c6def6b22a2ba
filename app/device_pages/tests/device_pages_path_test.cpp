// The way a user reaches the device pages in the program: the devices tab, a connected device's
// details, and from there its SD explorer and its firmware page, each with its way back.

#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/app_config.h"
#include "device_pages/device_shell_pages.h"
#include "device_pages/sd_storage_explorer_page.h"
#include "device_pages/tesmar_details_page.h"
#include "device_pages/update_firmware_page.h"
#include "hub/device_connection_bloc.h"
#include "hub/simulated_debug_settings.h"
#include "hub/simulated_tesmar_repository.h"
#include "hub/ui/devices_tab_body.h"
#include "link/device/global_device_connections.h"
#include "link/transport/network_interfaces.h"
#include "pressure_control/simulated_pressure_hardware.h"
#include "quiet_scan.h"
#include "shell/global_dependency_injection.h"
#include "shell/left_navigation_menu.h"
#include "shell/main_page.h"
#include "shell_interface/shell_pages.h"
#include "test_port_index.h"
#include "temp_dir.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

// Runs the real main page over a simulated device. Each test starts on the devices tab with one
// connected device whose card is visible.
class DevicePagesPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RootObjectInputs in;
    // The page factories go into the inputs before the root is built from them.
    installDeviceShellPages(in.pages);
    in.storage = std::make_shared<FileStorageRepository>(
        StorageAppConfig().withRoot(DirEntry{"/unused", folder.path().string(), false}), folder.path() / "support");
    in.store = store;
    in.debugSettings = debugSettings;
    in.simulated = SimulatedTesmarRepositoryLinks{.registry = &registry, .clock = &clock};
    in.hub = TesmarConnectionHubLinks{connections.get(), &clock, &clock, std::make_shared<testing::QuietScan>(true)};
    in.appConfigPath = folder.path() / "zelvo_quantorium_config.toml";
    in.clock = &clock;
    root = std::make_unique<GlobalDependencyInjection>(in);
    window = std::make_unique<QMainWindow>();
    window->resize(1100, 720);
    root->attachTo(window.get());
    // Simulated devices are switched on before the first of them is taken from the repository and
    // connected.
    debugSettings->setSimulatedDevicesEnabled(true);
    (void)testing::runTask(root->read<SimulatedTesmarRepository>()->devices()[0]->connect());
    auto bloc = root->read<DeviceConnectionBloc>();
    // The bloc learns of the connection through events, so this waits for it. A failed assertion
    // here leaves page null and skips the test body, but TearDown still runs and therefore does
    // not touch page.
    ASSERT_TRUE(testing::waitUntil([&] { return bloc->state().connectedDevices().size() == 1; }));
    page = new MainPage(*root, window.get());
    window->setCentralWidget(page);
    window->show();
    page->navigation()->entry(LeftNavigationMenuState::manageDevices)->click();
    ASSERT_TRUE(testing::waitUntil([&] { return card() != nullptr; }));
  }
  // Widgets go before the root they were built on: first open dialogs, which are top-level windows
  // of their own, then the window with the main page inside it. Events are drained in between so
  // that queued work still finds the root, which is closed before it is destroyed.
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog*>(w)) delete w;
    }
    window.reset();
    testing::drainEvents();
    root->close();
    root.reset();
    testing::drainEvents();
  }
  // The first visible card, or null while the tab has not built one; hidden items in the tree are
  // passed over.
  QWidget* card() const {
    for (auto* item : page->currentContent()->findChildren<QWidget*>("connectedDeviceItem"))
      if (item->isVisible()) return item;
    return nullptr;
  }
  // Looked up on each call in the content shown at that moment, so no pointer is kept across a
  // change of tab.
  DedicatedNavigator* navigator() const { return page->currentContent()->findChild<DedicatedNavigator*>(); }
  QWidget* shown() const { return navigator()->currentWidget(); }
  // Presses the shown page's own button instead of popping the navigator, so the page's link back
  // is tested too. Events are drained before the caller looks at the stack.
  void back() {
    shown()->findChild<QPushButton*>("backButton")->click();
    testing::drainEvents();
  }

  testing::TempDir folder{"quantorium-device-pages-"};
  // The registry, the connections and the root all use this clock, so it is declared before them
  // and outlives them.
  VirtualClock clock;
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  std::unique_ptr<GlobalDeviceConnections> connections = std::make_unique<GlobalDeviceConnections>(
      std::make_shared<FixedNetworkInterfaceRepository>(FixedNetworkInterfaceRepository::loopbackOnly()),
      std::make_shared<MeasurementReceiving>(), clock, testing::processPortIndex());
  SimulatedPressureHardwareRegistry registry{[] { return ManometerNoise{0, 0}; }, clock};
  // The root gets this same object and store, so a switch set by the test reaches the program's
  // own settings.
  std::shared_ptr<SimulatedDebugSettings> debugSettings = std::make_shared<SimulatedDebugSettings>(store);
  std::unique_ptr<GlobalDependencyInjection> root;
  std::unique_ptr<QMainWindow> window;
  MainPage* page = nullptr;
};

// The page count tracks the path: 1 for the tab alone, 2 with the details, 3 with the explorer,
// back to 2, 3 with the firmware page, then 2 and finally 1.
TEST_F(DevicePagesPathTest, DetailsThenTheSdExplorerAndTheFirmwarePageEachWithItsWayBack) {
  card()->findChild<QToolButton*>("detailsButton")->click();
  ASSERT_EQ(navigator()->count(), 2);
  // The page class declares no Q_OBJECT, so qobject_cast and findChild by type cannot pick it out;
  // dynamic_cast can.
  auto* details = dynamic_cast<TesmarDetailsPage*>(shown());
  ASSERT_TRUE(details);
  testing::saveScreenshot(window.get(), "path_details_page_1100x720");
  window->resize(1600, 1000);
  testing::saveScreenshot(window.get(), "path_details_page_full");
  // Back to the starting size, so the later screenshots share the first one's dimensions.
  window->resize(1100, 720);

  details->findChild<QPushButton*>("openFileManagerButton")->click();
  ASSERT_EQ(navigator()->count(), 3);
  auto* explorer = dynamic_cast<SdStorageExplorerPage*>(shown());
  ASSERT_TRUE(explorer);
  // The card's listing arrives after the page is shown; without the wait the screenshot could
  // catch it still loading.
  ASSERT_TRUE(testing::waitUntil([&] { return explorer->explorer().state().kind == SdStorageExplorerStateKind::loaded; }));
  testing::saveScreenshot(window.get(), "path_sd_explorer");
  back();
  // The same pointer shows that the details page stayed on the stack and was not rebuilt, which
  // also keeps details valid for the next click.
  EXPECT_EQ(shown(), details);

  details->findChild<QPushButton*>("openFirmwarePageButton")->click();
  ASSERT_EQ(navigator()->count(), 3);
  ASSERT_TRUE(dynamic_cast<UpdateFirmwarePage*>(shown()));
  testing::saveScreenshot(window.get(), "path_firmware_page");
  back();
  EXPECT_EQ(shown(), details);
  // This press is on the details page itself and leaves just the tab's first page.
  back();
  EXPECT_EQ(navigator()->count(), 1);
}

}  // namespace
}  // namespace quantorium
