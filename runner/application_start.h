#pragma once
// What the program brings up inside its window, in order: the secure key store, the bootstrap and
// the configuration, the storage folders, logging (the log archive replaces the bootstrap logger),
// the encrypted persisted state, the bundled configurations, the bridge poll, the restored window,
// the measurement named on the command line, and then the application (root tree, mediators, home
// page) that opens that measurement on the archive tab; the sample data once that first screen is
// painted. A bootstrap,
// configuration or storage problem, or a persisted state that cannot be kept encrypted, shows the
// one error screen instead and nothing after it runs.
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/encrypted_persisted_state_store.h"
#include "adjustment_viewer/adjustment_table_viewer.h"
#include "core/secure_key_storage.h"
#include "shell/global_dependency_injection.h"
#include "shell/window_state.h"

class QMainWindow;

namespace quantorium {

class AfterPaintScheduler;

class DdeEventPoll;
class MyApp;

// Where the start looks; the defaults are the platform's.
struct StartupEnvironment {
  // Empty: the platform's application-support folder.
  std::filesystem::path supportFolder;
  // Null: the desktop Secret Service, else the key file in the support folder.
  std::shared_ptr<SecureKeyStorage> keyStorage;
  // Changes the root tree's inputs before it is built (tests replace the network here).
  std::function<void(RootObjectInputs&)> adjustInputs;
  // What runs the work that waits for the first paint; null: the one the application offers its
  // window (tests pump one of their own).
  AfterPaintScheduler* afterPaint = nullptr;
};

// How long the start's deferred work (the sample data, the file associations) waits for the
// window's first paint: a window that is not painted (minimised, covered) still gets it.
inline constexpr int kFirstPaintWaitMs = 3000;

// The error screen's text when the persisted state cannot be kept encrypted.
inline constexpr const char* kUnencryptedStateRefused =
    "The settings cannot be stored encrypted: the key of the encrypted store is unavailable in the "
    "secure store, or its folder cannot be used. Nothing is written unencrypted.";

// A workbench started with QUANTORIUM_SIMULATED_DEVICES=1 (scripts/run, where no hardware may be
// attached) shows the simulated devices until the user has chosen otherwise: a stored choice wins.
void applySimulatedDevicesDefault(PersistedStateStore& store, const char* requested);

// The FT4222 stand-in built beside the program and the demo insoles it lists.
struct UsbForceStandIn {
  std::filesystem::path libraryFolder;
  std::filesystem::path scenario;
};

// With simulated devices shown, the USB force devices are simulated too: the stand-in in
// <executable folder>/../tools/ft4222_standin with its demo/scenario.json. None when simulated
// devices are off, a library folder is configured (QUANTORIUM_FT4222_LIBRARY_DIR), the stand-in is
// not there (an installed program), or the vendor library loads (real hardware comes first).
std::optional<UsbForceStandIn> simulatedUsbForceStandIn(bool simulatedDevices, const char* configuredLibraryFolder,
                                                        const std::filesystem::path& executableFolder,
                                                        const std::function<bool()>& vendorLibraryLoads);

class RunningApplication {
 public:
  // The bridge and the plug-ins answer on `channels`, which outlive the application.
  explicit RunningApplication(MethodChannelRegistry& channels);
  ~RunningApplication();
  // Ends with the log line "Zelvo Quantorium started", or the error screen.
  QCoro::Task<> start(QMainWindow* window, std::vector<std::string> arguments, StartupEnvironment environment = {});
  // How long each shutdown step that drives the bench may take.
  static constexpr std::chrono::milliseconds kBenchReleaseLimit{10'000};

  // Releases the bench (a pending settings write, the manufacturer's measurements, then the valve:
  // zero, then stop, each step bounded in time), closes the application, then the persisted
  // state; runs once. Every way out comes here: a closed window, a termination signal.
  void shutDown();
  // Null before the application starts and after the error screen.
  GlobalDependencyInjection* root() const;
  // The text of the error screen, when it shows.
  const std::optional<std::string>& error() const { return _error; }

 private:
  void showError(QMainWindow* window, const std::string& text);
  void releaseBench();

  MethodChannelRegistry& _channels;
  // Offered below the window for the table viewer.
  GeometryExportButtonFactory _geometryExport;
  std::shared_ptr<EncryptedPersistedStateStore> _store;
  // The configuration in effect: loaded by the start, then kept by the root tree.
  std::shared_ptr<AppConfigHolder> _config = std::make_shared<AppConfigHolder>();
  std::unique_ptr<DdeEventPoll> _poll;
  std::unique_ptr<MyApp> _app;
  std::shared_ptr<WindowStateStore> _windowStore;
  RestoredWindow _restored;
  std::optional<std::string> _error;
  bool _down = false;
};

}  // namespace quantorium
