#include "shell/global_dependency_injection.h"

#include "firmware/firmware_update_cubit.h"

#include <QCoro/QCoroTask>
#include <QDesktopServices>

#include "archive_browser/archive_open.h"
#include "archive_catalog/archive_indexer_bloc.h"
#include "google_drive/google_drive.h"
#include "google_drive/google_drive_state.h"
#include "archive_catalog/measurement_archive_page_cubit.h"
#include "archive_catalog/measurement_archive_repository.h"
#include "camera/camera_archive_repository.h"
#include "camera/camera_archive_store.h"
#include "camera/camera_devices_cubit.h"
#include "camera/camera_repository.h"
#include "camera/camera_settings_cubit.h"
#include "camera/camera_texture_id_cubit.h"
#include "camera/video_synchronization_settings_cubit.h"
#include "core/file_encryption_repository.h"
#include "core/file_kinds.h"
#include "core/storage_config_cubit.h"
#include "device_config/configuration_archive_cubit.h"
#include "device_config/device_information.h"
#include "device_config/transfer_configuration_cubit.h"
#include "force_files/ombrilex_io_repository.h"
#include "force_files/pdo_load_file.h"
#include "foundation/detached_task.h"
#include "foundation/failure_reason.h"
#include "foundation/worker.h"
#include "foundation/named_loggers.h"
#include "hub/battery_issue_cubit.h"
#include "hub/device_connection_bloc.h"
#include "hub/devices_order_cubit.h"
#include "hub/sampling_rate_cubit.h"
#include "hub/stale_device_repository.h"
#include "hub/static_devices_cubit.h"
#include "mask_model/tesmar_mask_cubit.h"
#include "mask_model/tesmar_mask_repository.h"
#include "mask_results/mask_calculation_settings_cubit.h"
#include "pressure_control/external_pressure_control_repository.h"
#include "pressure_control/external_pressure_control_settings_cubit.h"
#include "pressure_control/serial_port_claims.h"
#include "measuring/live_recording_camera_archive.h"
#include "measuring/live_recording_saving.h"
#include "measuring/live_recording_serializer_bloc.h"
#include "measuring/persisted_measurement_cubit.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "measuring/ui/measurement_timer_cubit.h"
#include "recording/lst_matrix_translation_cubit.h"
#include "recording/tesmar_measurement_serializer.h"
#include "settings/archive_preview_settings_cubit.h"
#include "settings/auto_settings_cubit.h"
#include "settings/display_settings_cubit.h"
#include "settings/measurement_identification_cubit.h"
#include "shell_interface/left_navigation_menu_cubit.h"
#include "sd_download/download_state_holders.h"
#include "shell_interface/root_slots.h"
#include "shell/shell_bar_cubits.h"
#include "shell_interface/usb_download_cubit.h"
#include "texts/localization_cubit.h"

namespace quantorium {

namespace {

using P = RootProviders;

// The configuration in effect, or the defaults before any was loaded.
AppConfig inEffect(const AppConfigHolder& holder) { return holder.current().value_or(AppConfig::appConfigDefaults()); }


}  // namespace

GlobalDependencyInjection::GlobalDependencyInjection(RootObjectInputs inputs) : _inputs(std::move(inputs)) {
  if (!_inputs.storage) throw std::invalid_argument("the root object tree needs the storage repository");
  if (!_inputs.store) throw std::invalid_argument("the root object tree needs the persisted-state store");
  if (!_inputs.config) _inputs.config = std::make_shared<AppConfigHolder>();
  if (!_inputs.hub.connections) {
    _ownConnections = std::make_unique<GlobalDeviceConnections>(std::make_shared<NetworkInterfaceRepository>(),
                                                                std::make_shared<MeasurementReceiving>());
    _inputs.hub.connections = _ownConnections.get();
  }
  makeEagerObjects();
  provideRepositories();
  provideStateHolders();
  if (_inputs.fillSlots) _inputs.fillSlots(_providers);
}

GlobalDependencyInjection::~GlobalDependencyInjection() { close(); }

std::shared_ptr<PersistedStateStore> GlobalDependencyInjection::store() const { return _inputs.store; }

void GlobalDependencyInjection::makeEagerObjects() {
  _filePicker = _inputs.filePicker ? _inputs.filePicker
                                   : std::make_shared<FilePicker>(std::make_shared<QtFileDialogs>(), store());
  _cameraPlatform = _inputs.cameraPlatform ? _inputs.cameraPlatform
                                           : oculane::CameraPlatform::create(oculane::CameraPlatformServices{}, channels());
  _autoSettings = std::make_shared<AutoSettingsCubit>(store());
  _eagerOrder.push_back("AutoSettingsCubit");
  _usbHub = _inputs.usb ? _inputs.usb : std::make_shared<NoUsbConnectionHub>();
  _eagerOrder.push_back("UsbConnectionHub");
  _usbDownload = _inputs.usbDownload ? _inputs.usbDownload : std::make_shared<NoUsbDownloadCubit>();
  _eagerOrder.push_back("UsbDownloadCubit");
  _debugSettings = _inputs.debugSettings ? _inputs.debugSettings : std::make_shared<SimulatedDebugSettings>(store());
  _eagerOrder.push_back("SimulatedDebugSettings");
  _pressureHardware = std::make_unique<SimulatedPressureHardwareRegistry>([settings = std::weak_ptr(_debugSettings)] {
    const auto current = settings.lock();
    return current ? current->manometerNoise() : ManometerNoise{};
  });
  if (!_inputs.simulated.registry) _inputs.simulated.registry = _pressureHardware.get();
  // The pressure valve's and the manometer's controllers start their workers on first use.
  auto simulated = [settings = std::weak_ptr(_debugSettings)] {
    auto current = settings.lock();
    return current && current->simulatedDevicesEnabled();
  };
  const auto portClaims = std::make_shared<SerialPortClaims>();
  _valve = std::make_shared<IsolatedSerialPressureValveController>(*_pressureHardware, simulated,
                                                                   PressureWorkerSetup{.claims = portClaims});
  _eagerOrder.push_back("IsolatedSerialPressureValveController");
  _manometer = std::make_shared<IsolatedSerialPressureManometerController>(*_pressureHardware, simulated,
                                                                           PressureWorkerSetup{.claims = portClaims});
  _eagerOrder.push_back("IsolatedSerialPressureManometerController");
  _pressureControlSection = inEffect(*_inputs.config).externalPressureControl;
  _eagerOrder.push_back("ExternalPressureControlRepositoryInput");
  // The simulated cards' recordings live in the temporary folder, not in memory, while they are made.
  if (_inputs.simulated.cardFolder.empty() && _inputs.storage) _inputs.simulated.cardFolder = _inputs.storage->tempDirPath();
  _simulatedRepository = std::make_shared<SimulatedTesmarRepository>(_debugSettings, _inputs.simulated);
  _eagerOrder.push_back("SimulatedTesmarRepository");
  // The .pdo conversion folders that a crashed run left behind.
  runDetached(runInWorker("stale pdo folders", [](const CancellationToken&) {
    std::error_code error;
    const auto root = std::filesystem::temp_directory_path(error);
    if (!error) removeStalePdoFolders(root);
  }));
}

void GlobalDependencyInjection::provideRepositories() {
  auto& p = _providers;
  p.provide<TesmarConnectionHub>("TesmarConnectionHub", Creation::lazy, [this](P&) {
    auto file = StaleDeviceRepositoryKind().path(*_inputs.storage);
    auto stale = std::make_shared<StaleDeviceRepository>(
        std::move(file), TesmarConnectionHub::staleDeviceCodec({_inputs.hub.connections, _inputs.hub.deviceClock}));
    return TesmarConnectionHub::init(std::move(stale), _inputs.hub);
  });
  p.provide<SerializerFactory>("SerializerFactory", Creation::lazy,
                               [this](P&) { return std::make_shared<FlatbufferSerializerFactory>(*_inputs.clock); });
  p.provide<UsbConnectionHub>("UsbConnectionHub", Creation::lazy, [this](P&) { return _usbHub; });
  p.provide<FileEncryptionRepository>("FileEncryptionRepository", Creation::lazy, [this](P&) {
    return std::make_shared<FileEncryptionRepository>(_inputs.keyStorage);
  });
  p.provide<TesmarMeasurementArchiveRepository>("TesmarMeasurementArchiveRepository", Creation::lazy, [this](P&) {
    return TesmarMeasurementArchiveRepository::create(*_inputs.storage, *_inputs.clock);
  });
  p.provide<LoadMeasurementArchiveRepository>("LoadMeasurementArchiveRepository", Creation::lazy, [this](P&) {
    return LoadMeasurementArchiveRepository::create(*_inputs.storage, *_inputs.clock);
  });
  p.provide<OmbrilexIOrepository>("OmbrilexIOrepository", Creation::lazy,
                                  [](P&) { return std::make_shared<OmbrilexIOrepository>(); });
  p.provide<CameraRepository>("CameraRepository", Creation::lazy,
                              [this](P&) { return std::make_shared<CameraRepository>(_cameraPlatform, *_inputs.clock); });
  p.provide<CameraArchiveRepository>("CameraArchiveRepository", Creation::atInsertion, [this](P&) {
    return std::make_shared<CameraArchiveRepository>(std::make_shared<HydratedCameraArchiveStorage>(store()));
  });
  p.provide<FileStorageRepository>("FileStorageRepository", Creation::lazy, [this](P&) { return _inputs.storage; });
  p.provide<ExternalPressureControlRepository>("ExternalPressureControlRepository", Creation::lazy, [this](P&) {
    return ExternalPressureControlRepository::create(
        _valve, _manometer, _pressureControlSection, Clock::system(),
        {.store = store(), .alarm = [this](const PressureAlarm& alarm) { _pressureAlarms.add(alarm); }});
  });
  p.provide<SimulatedDebugSettings>("SimulatedDebugSettings", Creation::givenValue,
                                    [this](P&) { return _debugSettings; });
  p.provide<SimulatedTesmarRepository>("SimulatedTesmarRepository", Creation::lazy,
                                       [this](P&) { return _simulatedRepository; });
  p.provide<GoogleLogIn>("GoogleLogIn", Creation::lazy, [this](P&) {
    auto settings = _inputs.googleSignIn ? *_inputs.googleSignIn : GoogleSignInSettings::fromEnvironment();
    auto desktop = GoogleLoginDesktop::create({std::move(settings), _inputs.keyStorage, _inputs.clock,
                                               [](const QUrl& address) -> Result<std::string> {
                                                 if (QDesktopServices::openUrl(address)) return Success<>::empty();
                                                 return Failure(std::string("no browser could be opened"));
                                               }});
    auto login = std::make_shared<TimeoutGoogleLogIn>(std::move(desktop), *_inputs.clock);
    // Signed in again from the stored credentials as soon as anything asks for the sign-in.
    runDetached(login->silentLogin());
    return std::static_pointer_cast<GoogleLogIn>(login);
  });
  p.provide<GoogleDrive>("GoogleDrive", Creation::lazy, [this](P& providers) {
    const auto settings = _inputs.googleSignIn ? *_inputs.googleSignIn : GoogleSignInSettings::fromEnvironment();
    return std::make_shared<GoogleDrive>(providers.read<GoogleLogIn>(), settings.apiRoot, *_inputs.clock);
  });
  p.provide<TesmarMaskRepository>("TesmarMaskRepository", Creation::lazy, [](P& providers) {
    auto library = std::make_shared<TesmarMaskRepository>(providers.read<FileStorageRepository>()->tesmarMaskDirPath());
    runDetached(library->initialize());
    return library;
  });
  p.provide<CloudSignInClient>("CloudSignInClient", Creation::lazy, [this](P&) {
    return _inputs.cloudSignIn ? _inputs.cloudSignIn
                               : std::make_shared<DeploymentCloudSignIn>(DeploymentCloudSignIn::fromEnvironment());
  });
  p.provide<FirebaseFunctionsRepository>("FirebaseFunctionsRepository", Creation::lazy, [this](P& providers) {
    return std::make_shared<FirebaseFunctionsRepository>(FirebaseFunctionsRepository::Links{
        providers.read<CloudSignInClient>(), providers.read<FileStorageRepository>(),
        providers.read<FileEncryptionRepository>(),
        _inputs.firmwareCloud ? *_inputs.firmwareCloud : FirmwareCloudSettings::fromEnvironment(), _inputs.clock});
  });
}

template <class Tag>
void GlobalDependencyInjection::slotOrLaterHolder(const std::string& name) {
  const auto given = _inputs.laterRoomHolders.find(name);
  if (given == _inputs.laterRoomHolders.end() || !given->second) {
    _providers.slot<Tag>(name);
    return;
  }
  given->second(_providers, store());
}

void GlobalDependencyInjection::provideStateHolders() {
  auto& p = _providers;
  p.provide<LocalizationCubit>("LocalizationCubit", Creation::lazy,
                               [this](P&) { return std::make_shared<LocalizationCubit>(store()); });
  slotOrLaterHolder<root_slots::BasicGaitAnalysisCubit>("BasicGaitAnalysisCubit");
  slotOrLaterHolder<root_slots::AnalysisPageCubit>("AnalysisPageCubit");
  p.provide<GoogleDriveAuthBloc>("GoogleDriveAuthBloc", Creation::lazy, [](P& providers) {
    auto bloc = std::make_shared<GoogleDriveAuthBloc>(providers.read<GoogleLogIn>());
    bloc->add(GoogleDriveSilentLogin{});
    return bloc;
  });
  p.provide<GoogleDriveArchiveCubit>("GoogleDriveArchiveCubit", Creation::lazy, [this](P& providers) {
    auto archive = std::make_shared<GoogleDriveArchiveCubit>(providers.read<GoogleDrive>(), store());
    runDetached(archive->init());
    return archive;
  });
  p.provide<TesmarmeasurementArchiveCubit>("TesmarmeasurementArchiveCubit", Creation::lazy, [](P& providers) {
    auto cubit = std::make_shared<TesmarmeasurementArchiveCubit>(providers.read<TesmarMeasurementArchiveRepository>());
    cubit->init();
    return cubit;
  });
  p.provide<LoadMeasurementArchiveCubit>("LoadMeasurementArchiveCubit", Creation::lazy, [](P& providers) {
    auto cubit = std::make_shared<LoadMeasurementArchiveCubit>(providers.read<LoadMeasurementArchiveRepository>());
    cubit->init();
    return cubit;
  });
  p.provide<PendingArchiveOpenCubit>("PendingArchiveOpenCubit", Creation::lazy,
                                     [](P&) { return std::make_shared<PendingArchiveOpenCubit>(); });
  p.provide<LeftNavigationMenuCubit>("LeftNavigationMenuCubit", Creation::lazy,
                                     [](P&) { return std::make_shared<LeftNavigationMenuCubit>(); });
  p.provide<DeviceInformationCubit>("DeviceInformationCubit", Creation::lazy,
                                    [this](P&) { return std::make_shared<DeviceInformationCubit>(store()); });
  p.provide<FirmwareUpdateCubit>("FirmwareUpdateCubit", Creation::lazy, [this](P& providers) {
    return std::make_shared<FirmwareUpdateCubit>(providers.read<FirebaseFunctionsRepository>(), store(), _inputs.clock);
  });
  p.provide<LeftSidebarCubit>("LeftSidebarCubit", Creation::lazy, [](P&) { return std::make_shared<LeftSidebarCubit>(); });
  p.provide<RightSidebarCubit>("RightSidebarCubit", Creation::lazy,
                               [](P&) { return std::make_shared<RightSidebarCubit>(); });
  p.provide<BottomBarCubit>("BottomBarCubit", Creation::lazy, [](P&) { return std::make_shared<BottomBarCubit>(); });
  p.provide<TopBarCubit>("TopBarCubit", Creation::lazy, [](P&) { return std::make_shared<TopBarCubit>(); });
  p.provide<DevicesOrderCubit>("DevicesOrderCubit", Creation::lazy,
                               [this](P&) { return std::make_shared<DevicesOrderCubit>(DevicesOrderState{}, store()); });
  p.provide<MeasurementTimerCubit>("MeasurementTimerCubit", Creation::lazy,
                                   [this](P&) { return std::make_shared<MeasurementTimerCubit>(*_inputs.clock); });
  p.provide<PersistedMeasurementCubit>("PersistedMeasurementCubit", Creation::lazy,
                                       [this](P&) { return std::make_shared<PersistedMeasurementCubit>(store()); });
  p.provide<LstMatrixTranslationCubit>("LstMatrixTranslationCubit", Creation::lazy,
                                       [this](P&) { return std::make_shared<LstMatrixTranslationCubit>(store()); });
  p.provide<TesmarAsciiConverterCubit>("TesmarAsciiConverterCubit", Creation::lazy,
                                       [](P&) { return std::make_shared<TesmarAsciiConverterCubit>(); });
  p.provide<MaskCalculationSettingsCubit>("MaskCalculationSettingsCubit", Creation::lazy,
                                          [this](P&) { return std::make_shared<MaskCalculationSettingsCubit>(store()); });
  p.provide<ArchivePreviewSettingsCubit>("ArchivePreviewSettingsCubit", Creation::lazy,
                                         [this](P&) { return std::make_shared<ArchivePreviewSettingsCubit>(store()); });
  p.provide<DisplaySettingsCubit>("DisplaySettingsCubit", Creation::lazy, [this](P&) {
    return std::make_shared<DisplaySettingsCubit>(inEffect(*_inputs.config).displaySettings, store());
  });
  p.provide<ExternalPressureControlSettingsCubit>("ExternalPressureControlSettingsCubit", Creation::lazy, [this](P& providers) {
    return ExternalPressureControlSettingsCubit::create(
        _pressureControlSection, providers.read<ExternalPressureControlRepository>(), *_inputs.clock,
        ExternalPressureControlSettingsCubit::configurationFileWriter(_inputs.config, _inputs.config->filePath()));
  });
  p.provide<AutoSettingsCubit>("AutoSettingsCubit", Creation::lazy, [this](P&) { return _autoSettings; });
  p.slot<root_slots::NetworkOverlapCubit>("NetworkOverlapCubit");
  p.provide<DeviceConnectionBloc>("DeviceConnectionBloc", Creation::lazy, [](P& providers) {
    return std::make_shared<DeviceConnectionBloc>(providers.read<TesmarConnectionHub>(),
                                                  providers.read<SimulatedTesmarRepository>(),
                                                  providers.read<UsbConnectionHub>());
  });
  p.provide<BatteryIssueCubit>("BatteryIssueCubit", Creation::atInsertion, [this](P& providers) {
    // The bloc outlives the watcher: it was made first, so it is closed after it.
    return std::make_shared<BatteryIssueCubit>(*providers.read<DeviceConnectionBloc>(), *_inputs.clock);
  });
  p.provide<CameraSettingsCubit>("CameraSettingsCubit", Creation::lazy,
                                 [this](P&) { return std::make_shared<CameraSettingsCubit>(CameraSettingsState{}, store()); });
  p.provide<VideoSynchronizationSettingsCubit>("VideoSynchronizationSettingsCubit", Creation::lazy, [this](P&) {
    return std::make_shared<VideoSynchronizationSettingsCubit>(VideoSynchronizationOptions{}, store());
  });
  p.provide<TesmarMeasuringBloc>("TesmarMeasuringBloc", Creation::lazy, [this](P& providers) {
    auto devices = providers.read<DeviceConnectionBloc>();
    auto synchronization = providers.read<VideoSynchronizationSettingsCubit>();
    std::weak_ptr<DeviceConnectionBloc> weakDevices = devices;
    std::weak_ptr<VideoSynchronizationSettingsCubit> weakSynchronization = synchronization;
    TesmarMeasuringBloc::Links links{_inputs.clock, [weakDevices] {
                                       const auto held = weakDevices.lock();
                                       return held ? held->state().connectedDevices()
                                                   : std::vector<std::shared_ptr<ConnectedTesmarDevice>>{};
                                     }};
    return TesmarMeasuringBloc::create(
        std::make_shared<CameraArchiveForMeasuring>(providers.read<CameraArchiveRepository>()),
        providers.read<CameraSettingsCubit>(), providers.read<PersistedMeasurementCubit>(),
        *providers.read<FileStorageRepository>(),
        [weakSynchronization] {
          const auto held = weakSynchronization.lock();
          return held ? held->state() : VideoSynchronizationOptions{};
        },
        std::move(links));
  });
  p.provide<TesmarMaskCubit>("TesmarMaskCubit", Creation::lazy,
                             [this](P&) { return std::make_shared<TesmarMaskCubit>(store()); });
  p.provide<TesmarSerializerBloc>("TesmarSerializerBloc", Creation::lazy, [this](P& providers) {
    return TesmarSerializerBloc::create(providers.read<SerializerFactory>(), *providers.read<FileStorageRepository>(),
                                        _measurementFileTurns);
  });
  p.provide<LoadConverterCubit>("LoadConverterCubit", Creation::lazy, [](P& providers) {
    return LoadConverterCubit::create(*providers.read<FileStorageRepository>(), forceFileLoadConverter());
  });
  p.provide<UsbDownloadCubit>("UsbDownloadCubit", Creation::lazy, [this](P&) { return _usbDownload; });
  slotOrLaterHolder<root_slots::DeviceManagerPageCubit>("DeviceManagerPageCubit");
  p.provide<OmbrilexAsciiConverterCubit>("OmbrilexAsciiConverterCubit", Creation::lazy, [this](P&) {
    return _inputs.ombrilexAscii ? _inputs.ombrilexAscii
                                 : std::static_pointer_cast<OmbrilexAsciiConverterCubit>(
                                       std::make_shared<NoOmbrilexAsciiConverterCubit>());
  });
  p.provide<TesmarConfigurationArchiveCubit>("TesmarConfigurationArchiveCubit", Creation::lazy, [](P& providers) {
    auto cubit = std::make_shared<TesmarConfigurationArchiveCubit>(providers.read<FileStorageRepository>());
    runDetached([](std::shared_ptr<TesmarConfigurationArchiveCubit> held) -> QCoro::Task<> {
      (void)co_await held->getConfigurationFilesInArchive();
    }(cubit));
    return cubit;
  });
  p.provide<StaticDevicesCubit>("StaticDevicesCubit", Creation::lazy, [this](P&) {
    return std::make_shared<StaticDevicesCubit>(StaticDevicesCubitState{}, store());
  });
  p.provide<SamplingRateCubit>("SamplingRateCubit", Creation::lazy, [this](P&) {
    auto path = _inputs.appConfigPath.empty() ? _inputs.config->filePath() : _inputs.appConfigPath;
    return SamplingRateCubit::fromAppConfig(inEffect(*_inputs.config).measurement,
                                            samplingRatePersistence(_inputs.config, std::move(path)));
  });
  p.provide<TransferConfigurationCubit>("TransferConfigurationCubit", Creation::lazy, [this](P& providers) {
    return std::make_shared<TransferConfigurationCubit>(providers.read<FileStorageRepository>(), *_inputs.clock);
  });
  p.slot<root_slots::AccountPageCubit>("AccountPageCubit");
  p.provide<CameraDevicesCubit>("CameraDevicesCubit", Creation::lazy, [this](P& providers) {
    return std::make_shared<CameraDevicesCubit>(providers.read<CameraRepository>(), *_inputs.clock);
  });
  p.provide<DownloadAllMeasurementsCubit>("DownloadAllMeasurementsCubit", Creation::lazy, [](P& providers) {
    return DownloadAllMeasurementsCubit::create(*providers.read<FileStorageRepository>());
  });
  p.provide<CameraTextureIdCubit>("CameraTextureIdCubit", Creation::atInsertion, [this](P& providers) {
    return std::make_shared<CameraTextureIdCubit>(providers.read<CameraRepository>(), store());
  });
  p.provide<TesmarLiveMeasurementSerializer>("TesmarLiveMeasurementSerializer", Creation::lazy, [this](P& providers) {
    return TesmarLiveMeasurementSerializer::create(*providers.read<FileStorageRepository>(), _measurementFileTurns);
  });
  slotOrLaterHolder<root_slots::BasicGaitAnalysisCalculationBloc>("BasicGaitAnalysisCalculationBloc");
  slotOrLaterHolder<root_slots::LslCubit>("LslCubit");
  p.provide<ArchiveIndexerBloc>("ArchiveIndexerBloc", Creation::lazy, [this](P& providers) {
    const auto storage = providers.read<FileStorageRepository>();
    return ArchiveIndexerBloc::create(ArchiveIndexerBloc::indexFolderOf(*storage), *storage,
                                      {.keyStorage = _inputs.keyStorage});
  });
  if (_inputs.driveUploadAscii) {
    p.provide<DriveUploadCubit>("DriveUploadCubit", Creation::lazy, [this](P& providers) {
      const auto& settings = _autoSettings->state();
      return DriveUploadCubit::create({.login = providers.read<GoogleLogIn>(),
                                       .drive = providers.read<GoogleDrive>(),
                                       .exports = *_inputs.driveUploadAscii,
                                       .switches = {.uploadNewMeasurements = settings.isAutoUploadNewMeasurementsEnabled,
                                                    .createAscii = settings.isAutoCreateAsciiEnabled,
                                                    .uploadAscii = settings.isAutoUploadAsciiEnabled},
                                       .clock = _inputs.clock});
    });
  } else {
    p.slot<root_slots::DriveUploadCubit>("DriveUploadCubit");
  }
  p.provide<TesmarDownloadCubit>("TesmarDownloadCubit", Creation::lazy, [this](P& providers) {
    return TesmarDownloadCubit::create(*providers.read<FileStorageRepository>(), _measurementFileTurns);
  });
  slotOrLaterHolder<root_slots::DeviceManagerBloc>("DeviceManagerBloc");
  p.provide<MeasurementIdentificationCubit>("MeasurementIdentificationCubit", Creation::lazy,
                                            [this](P&) { return std::make_shared<MeasurementIdentificationCubit>(store()); });
  p.provide<StorageConfigCubit>("StorageConfigCubit", Creation::lazy,
                                [this](P&) { return std::make_shared<StorageConfigCubit>(_inputs.config); });
}

void GlobalDependencyInjection::attachTo(QObject* root) {
  _attachedTo = root;
  _providers.insert();
  provideInTree(root, this);
  provideInTree<RootTree>(root, this);
  provideInTree(root, _inputs.config.get());
  provideInTree(root, &_inputs.pages);
  provideInTree(root, &_inputs.usbScreens);
  provideInTree(root, &_inputs.multimedia);
  offerFilePicker(root, _filePicker.get());
}

std::vector<std::string> GlobalDependencyInjection::creationOrder() const {
  auto order = _eagerOrder;
  const auto& made = _providers.creationOrder();
  order.insert(order.end(), made.begin(), made.end());
  return order;
}

void GlobalDependencyInjection::close() {
  if (_closed) return;
  _closed = true;
  _providers.closeAll();
  // The eager objects, whether a provider handed them out or not.
  _usbDownload->close();
  _autoSettings->close();
  _simulatedRepository.reset();
  _usbDownload.reset();
  _usbHub.reset();
  _autoSettings.reset();
  _debugSettings.reset();
}

std::function<void(const EffectiveSamplingRate&)> samplingRatePersistence(std::shared_ptr<AppConfigHolder> config,
                                                                          std::filesystem::path configPath) {
  auto writer = std::make_shared<SamplingRateConfigWriter>(config, std::move(configPath));
  return [writer, config](const EffectiveSamplingRate& rate) {
    auto body = [](std::shared_ptr<SamplingRateConfigWriter> writer, std::shared_ptr<AppConfigHolder> config,
                   EffectiveSamplingRate rate) -> QCoro::Task<> {
      const auto before = config->current();
      const auto result = co_await writer->store(rate);
      if (result.isFailure()) {
        zelvoLog()->error("Error writing sampling rate config: " + 
            failureReason(result, "the configuration could not be stored"));
        // The writer took the new rate as current before writing; a failed write must not leave it.
        config->setCurrent(before);
      }
    };
    runDetached(body(writer, config, rate));
  };
}

}  // namespace quantorium
