#include "application_start.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QMainWindow>
#include <QStandardPaths>

#include <dlfcn.h>

#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "adjustment_viewer/adjustment_table_viewer.h"
#include "core/app_config.h"
#include "core/bootstrap.h"
#include "core/file_storage_repository.h"
#include "core/logging_archive.h"
#include "foundation/detached_task.h"
#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "device_config/export_geometry_txt_button.h"
#include "hub/simulated_debug_settings.h"
#include "adjustment_screens/adjustment_flow_page.h"
#include "ai_account/account_shell_pages.h"
#include "network_check/network_check_shell_pages.h"
#include "device_pages/device_shell_pages.h"
#include "force_charts/force_chart_shell_pages.h"
#include "gait/analysis_streams.h"
#include "gait/basic_gait_analysis_cubit.h"
#include "measuring/live_recording_serializer_bloc.h"
#include "measuring/ui/measurement_identification_slots.h"
#include "gait/gait_shell_pages.h"
#include "lsl_screens/lsl_shell_pages.h"
#include "legacy_export/character_sets.h"
#include "legacy_export/entry/ascii_export.h"
#include "legacy_export/entry/legacy_export_shell_pages.h"
#include "manufacturer/manufacturer_shell_pages.h"
#include "multimedia/multimedia_library.h"
#include "pressure_control/external_pressure_control_repository.h"
#include "pressure_control/external_pressure_control_settings_cubit.h"
#include "shell/app_element.h"
#include "shell/dde_events.h"
#include "shell/platform_menu_bar.h"
#include "core/sample_data.h"
#include "shell_interface/database_connection.h"
#include "shell_interface/root_tree.h"
#include "shell_interface/shell_pages.h"
#include "usb_hub/usb_force_objects.h"
#include "widgets/after_paint_scheduler.h"

extern "C" const char* quantoriumAppVersion();

namespace quantorium {

void applySimulatedDevicesDefault(PersistedStateStore& store, const char* requested) {
  if (!requested || std::string_view(requested) != "1") return;
  const std::string key(SimulatedDebugSettings::kSimulatedDevicesEnabledKey);
  if (!store.read(key)) store.write(key, true);
}

std::optional<UsbForceStandIn> simulatedUsbForceStandIn(bool simulatedDevices, const char* configuredLibraryFolder,
                                                        const std::filesystem::path& executableFolder,
                                                        const std::function<bool()>& vendorLibraryLoads) {
  if (!simulatedDevices || (configuredLibraryFolder && *configuredLibraryFolder)) return std::nullopt;
  const auto folder = (executableFolder / ".." / "tools" / "ft4222_standin").lexically_normal();
  UsbForceStandIn standIn{folder, folder / "demo" / "scenario.json"};
  std::error_code error;
  if (!std::filesystem::is_regular_file(folder / "libft4222.so", error) ||
      !std::filesystem::is_regular_file(standIn.scenario, error)) {
    return std::nullopt;
  }
  if (vendorLibraryLoads()) return std::nullopt;
  return standIn;
}

namespace {

// Whether the loader finds a vendor FT4222 library on its own paths.
bool vendorFt4222LibraryLoads() {
  void* handle = ::dlopen("libft4222.so", RTLD_LAZY | RTLD_LOCAL);
  if (!handle) return false;
  ::dlclose(handle);
  return true;
}

// Before anything opens the USB library: the program then lists the stand-in's demo insoles.
void useSimulatedUsbForceDevices(const std::shared_ptr<PersistedStateStore>& store) {
  const auto standIn = simulatedUsbForceStandIn(SimulatedDebugSettings(store).simulatedDevicesEnabled(),
                                                std::getenv("QUANTORIUM_FT4222_LIBRARY_DIR"),
                                                QCoreApplication::applicationDirPath().toStdString(),
                                                vendorFt4222LibraryLoads);
  if (!standIn) return;
  ::setenv("QUANTORIUM_FT4222_LIBRARY_DIR", standIn->libraryFolder.c_str(), 1);
  // A scenario the user named stays.
  ::setenv("FT4222_STANDIN_SCENARIO", standIn->scenario.c_str(), 0);
  zelvoLog()->info("Simulated USB force devices from " + standIn->libraryFolder.string());
}

// The table viewer's geometry text export is the configuration room's button.
GeometryExportButtonFactory geometryExportButton() {
  return [](const TesmarSensorGeometry& geometry, const QString& folderKey, const std::optional<QString>& path,
            QWidget* parent) -> QWidget* {
    auto* button = new ExportGeometryTxtButton(
        {.geometry = geometry, .buttonId = folderKey, .fileName = path, .iconOnly = true}, parent);
    button->setObjectName("geometryExportButton");
    return button;
  };
}

std::filesystem::path platformSupportFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
}

}  // namespace

RunningApplication::RunningApplication(MethodChannelRegistry& channels) : _channels(channels) {}
RunningApplication::~RunningApplication() { shutDown(); }

GlobalDependencyInjection* RunningApplication::root() const { return _app ? &_app->root() : nullptr; }

void RunningApplication::showError(QMainWindow* window, const std::string& text) {
  _error = text;
  zelvoLog()->error("Start-up failed: " + text);
  window->setCentralWidget(new BootstrapErrorScreen(QString::fromStdString(text), window));
  window->show();
}

QCoro::Task<> RunningApplication::start(QMainWindow* window, std::vector<std::string> arguments,
                                        StartupEnvironment environment) {
  // The support folder, and the secure store that holds the keys below it. Asking whether a
  // Secret Service runs goes over the session bus: not on this thread.
  const auto support = environment.supportFolder.empty() ? platformSupportFolder() : environment.supportFolder;
  auto keys = environment.keyStorage;
  if (!keys) {
    keys = co_await runInWorker("secure key storage", [support](const CancellationToken&) {
      std::error_code ignored;
      std::filesystem::create_directories(support, ignored);
      return defaultSecureKeyStorage(support);
    });
  }

  // The log key's codec, made once here: whatever writes or reads the logs is handed it.
  const auto logCodec = deploymentLogCodec(std::getenv(kLogRecordKeySetting), *defaultLogger());
  Bootstrap bootstrapper;
  const auto bootstrap = bootstrapper.invoke(support, logCodec, *_config);
  if (bootstrap.isFailure()) {
    showError(window, bootstrap.failure().value_or("The start-up failed"));
    co_return;
  }
  _config->setFilePath(bootstrap.value().appConfigFile);
  const auto config = AppConfig::loadAppConfigFromFilePath(_config->filePath(), *_config);
  if (config.isFailure()) {
    showError(window, config.failure().value_or("The configuration cannot be read"));
    co_return;
  }
  const auto storageSection = config.value().storage;
  // Creates missing folders and test-writes each one.
  const auto refused = co_await runInWorker("storage folders", [storageSection](const CancellationToken&) {
    return validateDirectoryPermission(storageSection);
  });
  if (refused) {
    showError(window, *refused);
    co_return;
  }
  auto storage = std::make_shared<FileStorageRepository>(storageSection, support);
  const std::string version = quantoriumAppVersion();
  const std::string build = kBuildNumber;

  setAllLoggersLevel();
  setupLoggingArchive("Version: " + version + ", Build: " + build, *storage, logCodec);
  _config->setLog(nullptr);  // from now on the general logger of the thread that loads or writes
  bootstrapper.close();
  zelvoLog()->info("Logging initialized at level: Level.all");

  // Without its key the state is not kept at all: nothing is written in the clear.
  _store = co_await openEncryptedPersistedStateStore(support, keys);
  if (!_store) {
    showError(window, kUnencryptedStateRefused);
    co_return;
  }

  applySimulatedDevicesDefault(*_store, std::getenv("QUANTORIUM_SIMULATED_DEVICES"));
  useSimulatedUsbForceDevices(_store);

  const auto assets = std::make_shared<QtResourceAssets>();
  zelvoLog()->info("Starting zelvo quantorium application");
  _geometryExport = geometryExportButton();
  provideInTree(window, &_geometryExport);
  std::string joined;
  for (const auto& argument : arguments) joined += (joined.empty() ? "" : ", ") + argument;
  zelvoLog()->info("Command line arguments: [" + joined + "]");
  const auto executable = QCoreApplication::arguments();
  zelvoLog()->info("Platform.executableArguments: [" + executable.mid(1).join(", ").toStdString() + "]");

  // From here on the bridge is polled, while the rest of the start waits.
  _poll = std::make_unique<DdeEventPoll>(DdeEventLinks{
      .root = [this] { return root(); },
      .showWindow =
          [window] {
            window->show();
            window->raise();
            window->activateWindow();
          },
      .registry = &_channels,
  });

  _windowStore = std::make_shared<WindowStateStore>(support / kWindowStateFileName);
  const auto stored = co_await _windowStore->load();
  window->setWindowTitle(QString::fromStdString(windowTitle(version, build)));
  _restored = co_await showRestoredWindow(window, stored, _windowStore);

  const auto file = co_await ingestStartupMeasurement(arguments, storage);
  if (file) zelvoLog()->info("Opening startup measurement " + file->string());

  RootObjectInputs inputs;
  inputs.channels = &_channels;
  inputs.storage = storage;
  inputs.store = _store;
  inputs.config = _config;
  inputs.keyStorage = keys;
  inputs.bundledConfigurations = bundledConfigFiles(*assets);
  // Opened at the first video or sound, from beside the program.
  inputs.multimedia = MultimediaLibrary::create(
      std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / kMultimediaPluginFile);
  // The pages of the rooms above the shell, in one value the tree hands down; the gait analysis
  // comes before the pages that offer it.
  auto& pages = inputs.pages;
  installManufacturerShellPages(pages);
  installAdjustmentFlowPage(pages);
  installGaitShellPages(pages);
  installForceChartShellPages(pages, *storage, _store);
  inputs.laterRoomHolders = gaitRootHolders();
  inputs.laterRoomHolders.merge(lslRootHolders(_channels));
  installLslShellPages(pages);
  LegacyExportDependencies legacyExports;
  legacyExports.characterSets = std::make_shared<IconvCharacterSetConverter>();
  legacyExports.language = processLocaleLanguage();
  // The steps-only export keeps the frames the gait analysis finds in steps.
  legacyExports.stepFrames = [](std::filesystem::path file,
                                StepDetectionSettings detection) -> QCoro::Task<Result<std::string, StepFrames>> {
    BasicGaitAnalysisSettings settings;
    settings.lowerForceThreshold = detection.lowerForceThreshold;
    settings.minimumCycleDuration = detection.minimumCycleDuration;
    settings.maximumCycleDuration = detection.maximumCycleDuration;
    if (detection.averageMaximumForcePercentage > 0) settings.averageMaximumForcePercentage = detection.averageMaximumForcePercentage;
    co_return co_await tesmarStepFrameNumbers(std::move(file), settings);
  };
  legacyExports.registerFile = [&channels = _channels](std::filesystem::path file, std::string connection,
                                                      std::optional<MeasurementIdentification> identification) -> QCoro::Task<> {
    co_await VireloWindowsApi::sendFileToDatabaseIfConnected(file.string(), std::move(connection),
                                                             visitIdFromId4NamedVisitId(identification), channels);
  };
  legacyExports.stepDetection = [](QWidget* place) -> std::optional<StepDetectionSettings> {
    auto gait = place ? rootRead<BasicGaitAnalysisCubit>(place) : nullptr;
    if (!gait) return std::nullopt;
    const auto& state = gait->state();
    return StepDetectionSettings{.lowerForceThreshold = state.lowerForceThreshold,
                                 .maximumCycleDuration = state.maximumCycleDuration,
                                 .minimumCycleDuration = state.minimumCycleDuration,
                                 .averageMaximumForcePercentage = state.averageMaximumForcePercentage};
  };
  installLegacyExportShellPages(pages, std::move(legacyExports));
  inputs.ombrilexAscii = std::make_shared<OmbrilexAsciiConverterCubitImpl>();
  inputs.driveUploadAscii = DriveUploadAsciiExports{.load = automaticLoadAscii, .tesmarAttempt = automaticTesmarAsciiAttempt};
  // The account's sign-in is the firmware's cloud sign-in too; its state is restored as the tree is made.
  installAccountShellPages(pages, keys);
  installDeviceShellPages(pages);
  auto account = makeAccountObjects(_store);
  inputs.cloudSignIn = account.client;
  inputs.fillSlots = account.fillSlots;
  installNetworkCheckShellPages(inputs.pages, inputs.fillSlots, inputs.store, *inputs.clock, _channels);
  auto usb = makeUsbForceObjects(*storage, assets, _channels);
  inputs.usb = usb.hub;
  inputs.usbDownload = usb.downloads;
  inputs.laterRoomHolders.merge(usbRootHolders(usb));
  installUsbDevicesPages(inputs.usbScreens);
  pages.usbConnectedDevices = inputs.usbScreens.connectedDevices;
  if (environment.adjustInputs) environment.adjustInputs(inputs);
  _app = std::make_unique<MyApp>(window, std::move(inputs), file);
  // The first screen shows none of the samples: decompressing and writing them waits for its paint
  // (the archive finds them in its folders once they are written).
  auto seed = [storage, assets, store = _store] { runDetached(seedSampleLoadFiles(storage, assets, store)); };
  if (auto* paints = environment.afterPaint ? environment.afterPaint : afterPaintSchedulerOf(window)) {
    paints->schedule(window, std::move(seed));
  } else {
    seed();
  }
  zelvoLog()->info("Zelvo Quantorium started");
}

namespace {

// Runs the task on a loop of its own for at most `limit`: the main loop has ended by now, and a
// release that hangs must not keep the program from ending.
bool runBounded(QCoro::Task<> task, std::chrono::milliseconds limit) {
  struct Wait {
    bool ended = false;
    QEventLoop* loop = nullptr;
  };
  auto wait = std::make_shared<Wait>();
  auto body = [](QCoro::Task<> task, std::shared_ptr<Wait> wait) -> QCoro::Task<> {
    try {
      co_await std::move(task);
    } catch (const std::exception& failure) {
      zelvoLog()->error(std::string("Shutdown step failed: ") + failure.what());
    }
    wait->ended = true;
    if (wait->loop) wait->loop->quit();
  };
  QEventLoop loop;
  wait->loop = &loop;
  // Detached: a step that overruns its limit goes on by itself, and never sees this loop again.
  runDetached(body(std::move(task), wait));
  if (!wait->ended) {
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
  }
  wait->loop = nullptr;
  return wait->ended;
}

}  // namespace

void RunningApplication::releaseBench() {
  auto* tree = root();
  if (!tree) return;
  auto& made = tree->providers();
  if (made.isMade(typeid(ExternalPressureControlSettingsCubit))) {
    auto settings = tree->read<ExternalPressureControlSettingsCubit>();
    settings->stopManometerPolling();
    (void)runBounded(settings->flushConfiguration(), kBenchReleaseLimit);
  }
  const auto& stopManufacturer = tree->pages().stopManufacturerMeasurements;
  if (stopManufacturer && !runBounded(stopManufacturer(), kBenchReleaseLimit)) {
    zelvoLog()->error("The manufacturer measurements did not stop in time");
  }
  // A repository never made never drove the valve.
  if (!made.isMade(typeid(ExternalPressureControlRepository))) return;
  auto pressure = tree->read<ExternalPressureControlRepository>();
  // No alarm opens over a closing window: the log says what became of the bench, and its record
  // stays for the next start while the release is not answered.
  const auto quiet = pressure->quietAlarms();
  if (!runBounded(pressure->emergencyRelease("application shutting down"), kBenchReleaseLimit)) {
    zelvoLog()->error("The pressure release did not end within " + std::to_string(kBenchReleaseLimit.count()) +
                      " ms; the valve's workers release it as they close");
  } else if (const auto left = pressure->pressureLeft()) {
    const std::string unanswered = left->unansweredKpa && left->unansweredKpa != left->confirmedKpa
                                       ? ", then " + formatDouble(*left->unansweredKpa) + " kPa sent without an answer"
                                       : std::string();
    zelvoLog()->error("The pressure valve did not answer the release for shutdown; the chamber may still be under "
                      "pressure (last set the valve confirmed " +
                      (left->confirmedKpa ? formatDouble(*left->confirmedKpa) + " kPa" : std::string("none")) + unanswered +
                      "; manometer " +
                      (left->manometerKpa ? formatDouble(*left->manometerKpa) + " kPa" : std::string("not read")) + ")");
    // The next start says that this release failed, not merely that the program did not end cleanly.
    pressure->noteReleaseFailedAtQuit();
  } else {
    zelvoLog()->info("Pressure released for shutdown");
  }
}

void RunningApplication::shutDown() {
  if (_down) return;
  _down = true;
  // A recording ends where the program was told to end, not after the slow steps below.
  if (auto* tree = root(); tree && tree->providers().isMade(typeid(TesmarSerializerBloc))) {
    tree->read<TesmarSerializerBloc>()->endFrameIntake();
  }
  // Before anything closes: the bench is released while the tree that drives it still stands.
  releaseBench();
  _poll.reset();
  _restored.persistence.reset();
  _restored.manager.reset();
  if (_app) _app->close();
  _app.reset();
  if (_store) _store->close();
}

}  // namespace quantorium
