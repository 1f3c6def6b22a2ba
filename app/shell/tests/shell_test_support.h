#pragma once
// The root object tree over a temporary storage folder, an in-memory persisted store, loopback
// device connections, a scanner that finds nothing on its own and a virtual clock.

#include <filesystem>
#include <memory>

#include "core/app_config_holder.h"
#include "foundation/clock.h"
#include "foundation/persisted_state_store.h"
#include "hub/simulated_debug_settings.h"
#include "hub/static_devices_cubit.h"
#include "link/discovery/scan.h"
#include "pressure_control/simulated_pressure_hardware.h"
#include "shell/global_dependency_injection.h"
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <gtest/gtest.h>

#include "test_support.h"

#include "link/device/global_device_connections.h"
#include "link/transport/network_interfaces.h"
#include "test_port_index.h"
#include "temp_dir.h"
#include "quiet_scan.h"

namespace quantorium::testing {

inline std::shared_ptr<FileStorageRepository> storageIn(const std::filesystem::path& root) {
  return std::make_shared<FileStorageRepository>(
      StorageAppConfig().withRoot(DirEntry{"/unused", root.string(), false}), root / "support");
}

// The static-address scanners the root mediators hand the hub: they find nothing on their own.
inline StaticDeviceIpHubMediator::ScanFactory quietStaticScans() {
  return {[](std::vector<Endpoint>) -> std::shared_ptr<Scan> { return std::make_shared<QuietScan>(true); },
          []() -> std::shared_ptr<Scan> { return std::make_shared<QuietScan>(true); }};
}

struct RootFixture {
  RootFixture() = default;
  RootFixture(const RootFixture&) = delete;
  RootFixture& operator=(const RootFixture&) = delete;

  std::shared_ptr<AppConfigHolder> config = std::make_shared<AppConfigHolder>(AppConfig::appConfigDefaults());
  TempDir folder{"quantorium-shell-"};
  VirtualClock clock;
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  std::unique_ptr<GlobalDeviceConnections> connections = std::make_unique<GlobalDeviceConnections>(
      std::make_shared<FixedNetworkInterfaceRepository>(FixedNetworkInterfaceRepository::loopbackOnly()),
      std::make_shared<MeasurementReceiving>(), clock, testing::processPortIndex());
  SimulatedPressureHardwareRegistry registry{[] { return ManometerNoise{0, 0}; }, clock};
  std::shared_ptr<SimulatedDebugSettings> debugSettings = std::make_shared<SimulatedDebugSettings>(store);
  std::shared_ptr<QuietScan> scan = std::make_shared<QuietScan>(true);
  std::shared_ptr<UsbConnectionHub> usb;
  std::vector<AssetConfiguration> bundled;

  RootObjectInputs inputs() {
    RootObjectInputs in;
    in.storage = storageIn(folder.path());
    in.store = store;
    in.config = config;
    in.debugSettings = debugSettings;
    in.simulated = SimulatedTesmarRepositoryLinks{.registry = &registry, .clock = &clock};
    in.hub = TesmarConnectionHubLinks{connections.get(), &clock, &clock, scan};
    in.usb = usb;
    in.appConfigPath = folder.path() / "zelvo_quantorium_config.toml";
    in.clock = &clock;
    in.bundledConfigurations = bundled;
    return in;
  }
};

// A window over the root tree of a RootFixture; at the end the widgets (dialogs included) go
// first, then the holders they observe.
class RootWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::make_unique<GlobalDependencyInjection>(fixture.inputs());
    window = std::make_unique<QMainWindow>();
    window->resize(1280, 800);
    root->attachTo(window.get());
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog*>(w)) delete w;
    }
    window.reset();
    drainEvents();
    root->close();
    root.reset();
    drainEvents();
  }

  RootFixture fixture;
  std::unique_ptr<GlobalDependencyInjection> root;
  std::unique_ptr<QMainWindow> window;
};

// The pages offered at `at`, copied for a test to change and offered there in their place until it
// ends; without pages at `at`, the shell's defaults.
class OfferedPages {
 public:
  explicit OfferedPages(QObject* at)
      : _at(at), _previous(findInTree<ShellPages>(at)), value(_previous ? *_previous : defaultShellPages()) {
    provideInTree(at, &value);
  }
  ~OfferedPages() {
    if (_at) provideInTree(_at.data(), _previous);
  }
  OfferedPages(const OfferedPages&) = delete;
  OfferedPages& operator=(const OfferedPages&) = delete;

 private:
  QPointer<QObject> _at;
  ShellPages* _previous;

 public:
  ShellPages value;
};

}  // namespace quantorium::testing
