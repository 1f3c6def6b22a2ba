#pragma once
// The root object tree: every application-wide repository and state holder, made once and found by
// type from anywhere below the main window. The eager objects are made first, then the repositories
// and the state holders are provided in a fixed order; a few are made at insertion, the rest when
// first read. Holders whose rooms are still to come have named slots (root_slots.h) that read as
// null until the room fills them.
//
//   GlobalDependencyInjection root(storage);
//   root.attachTo(&mainWindow);                      // made at insertion, found from the window down
//   auto devices = rootRead<DeviceConnectionBloc>(anyWidgetBelow);
//   ...
//   root.close();                                     // closes everything made, last made first
//
// Thread contract: the UI event loop.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "google_drive/drive_upload_cubit.h"
#include "google_drive/google_sign_in.h"
#include "camera/oculane/camera_platform.h"
#include "core/app_config.h"
#include "core/app_config_holder.h"
#include "core/file_storage_repository.h"
#include "core/secure_key_storage.h"
#include "foundation/clock.h"
#include "firmware/cloud_sign_in.h"
#include "firmware/firebase_functions_repository.h"
#include "foundation/persisted_state_store.h"
#include "hub/simulated_debug_settings.h"
#include "hub/simulated_tesmar_repository.h"
#include "hub/tesmar_connection_hub.h"
#include "pressure_control/external_pressure_control_repository.h"
#include "hub/usb_connection_hub.h"
#include "shell_interface/ascii_converter_holders.h"
#include "shell_interface/root_providers.h"
#include "shell_interface/root_tree.h"
#include "shell_interface/shell_pages.h"
#include "shell_interface/usb_download_cubit.h"
#include "shell/shell_page_defaults.h"
#include "tesmar_files/measurement_file_turns.h"
#include "widgets/file_picker.h"
#include "widgets/widget_tree.h"

namespace quantorium {

class AutoSettingsCubit;
class MultimediaLibrary;
class IsolatedSerialPressureValveController;
class IsolatedSerialPressureManometerController;

// What the tree is made from; tests replace the outside world here.
struct RootObjectInputs {
  std::shared_ptr<FileStorageRepository> storage;
  // Required: the program's encrypted store, or a test's in-memory one.
  std::shared_ptr<PersistedStateStore> store;
  // Null: made over the tree's store.
  std::shared_ptr<SimulatedDebugSettings> debugSettings;
  // The simulated mats' links; without a registry the mats share the tree's simulated valve and
  // manometer, without a card folder their cards use the storage's temporary folder.
  SimulatedTesmarRepositoryLinks simulated;
  // Without connections: the tree's own, over the platform's interfaces.
  TesmarConnectionHubLinks hub;
  // Null: no USB force device is ever found.
  std::shared_ptr<UsbConnectionHub> usb;
  // Null: no USB download can be made.
  std::shared_ptr<UsbDownloadCubit> usbDownload;
  // Null: force measurements cannot be exported as text.
  std::shared_ptr<OmbrilexAsciiConverterCubit> ombrilexAscii;
  // The text exports of new measurements; none: no automatic Drive upload or export (the slot
  // stays empty).
  std::optional<DriveUploadAsciiExports> driveUploadAscii;
  // The secure store every holder of a key takes it from; null: no key is available.
  std::shared_ptr<SecureKeyStorage> keyStorage;
  // What the open, save and folder dialogs below the window go through; null: one over the
  // platform's dialogs that remembers its folders in the tree's store.
  std::shared_ptr<FilePicker> filePicker;
  // The configuration in effect; null: an empty one of the tree's own (every section at its
  // defaults). Offered below the window and read by type.
  std::shared_ptr<AppConfigHolder> config;
  // The configuration file a changed sampling rate is written to; empty: the config's filePath().
  std::filesystem::path appConfigPath;
  Clock* clock = &Clock::system();
  // The sensor configurations among the program's assets.
  std::vector<AssetConfiguration> bundledConfigurations;
  // The runner's channels (its bridge, the plug-ins); null: a registry of the tree's own, where no
  // plug-in answers.
  MethodChannelRegistry* channels = nullptr;
  // The camera layer; null: one over the platform's default services and the tree's channels.
  std::shared_ptr<oculane::CameraPlatform> cameraPlatform;
  // The players of videos and sounds, offered below the window; null: no video plays and the
  // measuring sound is silent.
  std::shared_ptr<MultimediaLibrary> multimedia;
  // None: the deployment settings of the process.
  std::optional<GoogleSignInSettings> googleSignIn;
  // Null: the deployment's cloud sign-in (QUANTORIUM_CLOUD_ID_TOKEN).
  std::shared_ptr<CloudSignInClient> cloudSignIn;
  // None: the deployment settings of the process.
  std::optional<FirmwareCloudSettings> firmwareCloud;
  // Holders of rooms above the shell by the name of their slot: each provides its holder in the
  // slot's place, given the tree's persisted-state store. A slot without one stays empty.
  std::map<std::string, std::function<void(RootProviders&, std::shared_ptr<PersistedStateStore>)>> laterRoomHolders;
  // Later rooms fill their slots here, once every provider is listed.
  std::function<void(RootProviders&)> fillSlots;
  // The pages and the USB screens the tree offers below its window; the runner fills in the
  // rooms above the shell.
  ShellPages pages = defaultShellPages();
  UsbScreens usbScreens;
};

class GlobalDependencyInjection final : public RootTree {
 public:
  explicit GlobalDependencyInjection(RootObjectInputs inputs);
  ~GlobalDependencyInjection();
  GlobalDependencyInjection(const GlobalDependencyInjection&) = delete;
  GlobalDependencyInjection& operator=(const GlobalDependencyInjection&) = delete;

  // Makes the objects created at insertion and offers the tree to everything below `root`.
  void attachTo(QObject* root);
  // What the tree was attached to; null before, or once it is gone.
  QObject* attachedTo() const { return _attachedTo.data(); }

  template <class T>
  std::shared_ptr<T> read() {
    return _providers.read<T>();
  }
  RootProviders& providers() override { return _providers; }
  const ShellPages& pages() const { return _inputs.pages; }
  const UsbScreens& usbScreens() const { return _inputs.usbScreens; }
  Clock& clock() const override { return *_inputs.clock; }
  std::vector<AssetConfiguration> bundledConfigurations() const override { return _inputs.bundledConfigurations; }
  MethodChannelRegistry& channels() const override { return _inputs.channels ? *_inputs.channels : *_ownChannels; }
  const std::shared_ptr<SecureKeyStorage>& keyStorage() const { return _inputs.keyStorage; }
  std::shared_ptr<PersistedStateStore> store() const override;
  // What the simulated valve and manometer drivers attach to.
  SimulatedPressureHardwareRegistry& pressureHardware() const { return *_pressureHardware; }
  // The alarms the pressure control raises on a way out whose release the valve did not answer.
  Stream<PressureAlarm> pressureAlarms() const { return _pressureAlarms.stream(); }
  // What devices made outside the hub (saved ones read back) connect through.
  TesmarDeviceLinks deviceLinks() const {
    return {_inputs.hub.connections, _inputs.hub.deviceClock ? _inputs.hub.deviceClock : _inputs.clock};
  }
  // The turns every rewrite of a measurement file in the program takes.
  const std::shared_ptr<MeasurementFileTurns>& measurementFileTurns() const { return _measurementFileTurns; }

  // The eager objects and then the provided ones, in the order they were made.
  std::vector<std::string> creationOrder() const;
  // Closes every object made, the last made first, and lets go of it.
  void close();

 private:
  void makeEagerObjects();
  void provideRepositories();
  void provideStateHolders();
  // The slot, or the holder a later room gave for it.
  template <class Tag>
  void slotOrLaterHolder(const std::string& name);

  RootObjectInputs _inputs;
  std::unique_ptr<MethodChannelRegistry> _ownChannels = std::make_unique<MethodChannelRegistry>();
  // The devices' connections when the inputs give none; gone after every device.
  std::unique_ptr<GlobalDeviceConnections> _ownConnections;
  // The simulated valve and manometer, on the system clock with the debug settings' noise; made
  // first and gone last, as the controllers and the mats hold on to it.
  std::unique_ptr<SimulatedPressureHardwareRegistry> _pressureHardware;
  std::vector<std::string> _eagerOrder;
  std::shared_ptr<AutoSettingsCubit> _autoSettings;                 // E1
  std::shared_ptr<UsbConnectionHub> _usbHub;                        // E2
  std::shared_ptr<UsbDownloadCubit> _usbDownload;                   // E3
  std::shared_ptr<SimulatedDebugSettings> _debugSettings;           // E4
  std::shared_ptr<IsolatedSerialPressureValveController> _valve;    // E5
  std::shared_ptr<IsolatedSerialPressureManometerController> _manometer;  // E6
  ExternalPressureControlAppConfig _pressureControlSection;         // E7
  std::shared_ptr<SimulatedTesmarRepository> _simulatedRepository;  // E8
  std::shared_ptr<FilePicker> _filePicker;
  std::shared_ptr<oculane::CameraPlatform> _cameraPlatform;
  std::shared_ptr<MeasurementFileTurns> _measurementFileTurns = MeasurementFileTurns::create();
  StreamController<PressureAlarm> _pressureAlarms;
  RootProviders _providers;
  QPointer<QObject> _attachedTo;
  bool _closed = false;
};

// The pages offered nearest above `place` (a test may offer its own below the window), else the
// tree's.
inline const ShellPages& pagesAbove(const QObject* place, const GlobalDependencyInjection& root) {
  const auto* pages = shellPagesOf(place);
  return pages ? *pages : root.pages();
}

// The measurement-file turns of the tree above `place`; null outside a tree.
inline std::shared_ptr<MeasurementFileTurns> measurementFileTurnsOf(const QObject* place) {
  const auto* root = findInTree<GlobalDependencyInjection>(place);
  return root ? root->measurementFileTurns() : nullptr;
}

// Stores a changed sampling rate in the configuration file unless the configuration already holds
// it; a failed write is logged and leaves the configuration in effect as it was.
class EffectiveSamplingRate;
std::function<void(const EffectiveSamplingRate&)> samplingRatePersistence(std::shared_ptr<AppConfigHolder> config,
                                                                          std::filesystem::path configPath);

}  // namespace quantorium
