/*
 * Wires the application's state holders to one another for as long as one RootMediators lives. Its
 * constructor reads the holders from the root tree and places the mediators one after another,
 * each under a name; the destructor releases them in the reverse order. The listeners reach their
 * targets through weak pointers or plain references, so the tree that owns the holders has to
 * outlive the mediators that use references. The bench watch is made before the recovery, because
 * the recovery's report queues behind the watch's check at start. Uploads to Drive take part when
 * the tree provides their holder.
 */
#include "shell/root_mediators.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <array>

#include "archive_catalog/archive_indexer_bloc.h"
#include "archive_catalog/archive_indexer_mediator.h"
#include "google_drive/drive_upload_cubit.h"
#include "google_drive/google_drive_state.h"
#include "archive_catalog/measurement_archive_repository.h"
#include "camera/camera.h"
#include "camera/camera_devices_cubit.h"
#include "camera/camera_repository.h"
#include "camera/camera_settings_cubit.h"
#include "camera/ueye_saved_properties.h"
#include "camera/ui/camera_devices_column.h"
#include "core/file_storage_repository.h"
#include "device_config/auto_apply_configuration_mediator.h"
#include "device_config/sampling_rate_mediator.h"
#include "device_config/configuration_archive_cubit.h"
#include "device_config/configuration_dialogs.h"
#include "device_config/device_information.h"
#include "device_config/root_configuration_context.h"
#include "device_config/transfer_configuration_cubit.h"
#include "foundation/detached_task.h"
#include "hub/device_connection_bloc.h"
#include "hub/tesmar_connection_hub.h"
#include "mask_model/tesmar_mask_cubit.h"
#include "sd_download/download_state_holders.h"
#include "settings/auto_settings_cubit.h"
#include "measuring/live_recording_serializer_bloc.h"
#include "measuring/persisted_measurement_cubit.h"
#include "measuring/recording_fan_out_mediator.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "shell/global_dependency_injection.h"
#include "shell_interface/shell_dialogs.h"
#include "shell_interface/usb_download_cubit.h"
#include "shell/measurement_reconnection_mediator.h"
#include "shell/measurement_recovery_mediator.h"
#include "shell/measuring_adapters.h"
#include "shell/recovery_report.h"
#include "shell/bench_pressure_watch.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace {

// A recording pauses the archive's background indexing until its file is written, so the two
// do not compete for the disk.
struct RecordingPausesArchiveIndexing {
  // The serializer is used during construction alone, while the indexer is held weakly, so this
  // link does not keep the archive's indexing alive.
  RecordingPausesArchiveIndexing(TesmarSerializerBloc& serializer, std::weak_ptr<ArchiveIndexerBloc> indexer)
      : indexer(std::move(indexer)) {
    // Takes over the present state before listening, so a recording already under way pauses the
    // indexing at once instead of at the next change.
    follow(serializer.state());
    subscription = serializer.stream().listen([this](const TesmarSerializerState& state) { follow(state); });
  }
  ~RecordingPausesArchiveIndexing() {
    // Cancelled before the resume, so no late state can pause the indexer again once this object
    // is going. The resume itself runs just when this object's own pause is still open.
    subscription.cancel();
    if (const auto held = indexer.lock(); held && paused) held->resumeBackgroundIndexing();
  }

  // Turns a run of states into matched calls. Serializing, serializing, then another state gives
  // one pause and one resume, because the second serializing state finds `paused` already true.
  void follow(const TesmarSerializerState& state) {
    const bool recording = std::holds_alternative<TesmarSerializerStateSerializing>(state);
    const auto held = indexer.lock();
    // With the indexer gone, `paused` keeps its value and nothing is called.
    if (!held || recording == paused) return;
    paused = recording;
    if (recording) {
      held->pauseBackgroundIndexing();
    } else {
      held->resumeBackgroundIndexing();
    }
  }

  std::weak_ptr<ArchiveIndexerBloc> indexer;
  bool paused = false;
  Subscription subscription;
};

// Outermost first.
constexpr std::array<const char*, 16> kMediatorOrder = {
    "CameraDevicesMediator",           "ArchiveIndexerMediator",
    "RecordingPausesArchiveIndexing",  "MeasurementBlocAndSerializerBlocMediator",
    "GoogleDriveAutoUploadMediator",
    "GoogleDriveAuthMediator",         "DriveUploadAutoSettingsMediator",
    "MeasurementRecoveryMediator",     "MeasurementReconnectionMediator",
    "MeasuringListener",               "LeftNavigationListener",
    "SamplingRateMediator",            "AutoApplyConfigurationMediator",
    "StaticDeviceIpHubMediator",       "ActiveAreaMediator",
    "UsbSelectionFollowsDeviceList",
};

// Collects what the automatic configuration needs from the root tree. `measuring` is moved into
// the link and must not be used in here after that.
std::shared_ptr<AutoApplyConfigurationMediator> autoApplyConfiguration(GlobalDependencyInjection& root,
                                                                       std::shared_ptr<TesmarMeasuringBloc> measuring) {
  auto devices = root.read<DeviceConnectionBloc>();
  AutoApplyConfigurationMediator::Links links;
  links.devices = devices;
  links.configuration = rootConfigurationContext(root);
  // Copied out of the context assigned one line above, so these two lines have to stay in this
  // order.
  links.initializationFinished = links.configuration.initializationFinished;
  links.measurement = std::make_shared<MeasuringBlocLink>(std::move(measuring), root.read<LeftNavigationMenuCubit>());
  // The anchor is looked up when the dialog opens, not when the links are made.
  links.showSearchError = [] { return showDeviceSearchErrorDialog(dialogAnchor()); };
  return AutoApplyConfigurationMediator::create(std::move(links));
}

// The snack bar nearest below `root` (the main page's, not a tab's own), or null.
SnackBarMessenger* outermostMessengerBelow(const QObject* root) {
  if (!root) return nullptr;
  // Searches the object tree breadth first, one whole level at a time. A messenger two levels
  // below `root` is therefore found before one five levels below, whichever branch is older; on
  // the same level the earlier one in child order wins.
  std::vector<const QObject*> level{root};
  while (!level.empty()) {
    std::vector<const QObject*> next;
    for (const QObject* object : level) {
      for (QObject* child : object->children()) {
        auto* provision = dynamic_cast<detail::TreeProvision*>(child);
        // The stored type is compared first because the cast itself checks nothing; it is valid
        // just for a provision registered as exactly SnackBarMessenger.
        if (provision && provision->type == typeid(SnackBarMessenger)) return static_cast<SnackBarMessenger*>(provision->object);
        next.push_back(child);
      }
    }
    level = std::move(next);
  }
  return nullptr;
}

// Picks the text at compile time for each alternative of the state. An alternative without a
// branch, such as DriveUploadIdle, gives an empty string, which is why the caller filters the idle
// state before it asks for a message.
QString driveUploadMessage(const DriveUploadState& state, const AppLocalizations& texts) {
  return std::visit(
      [&texts](const auto& outcome) -> QString {
        using Outcome = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<Outcome, MeasurementUploadedToDrive>) return texts.measurementUploadedToDrive();
        if constexpr (std::is_same_v<Outcome, AsciiCreatedAutomatically>) return texts.asciiCreatedAutomatically();
        if constexpr (std::is_same_v<Outcome, AsciiUploadToDriveSuccess>) return texts.asciiUploadedToDrive();
        if constexpr (std::is_same_v<Outcome, AsciiUploadToDriveFailure>) return texts.asciiConversionFailedBody();
        if constexpr (std::is_same_v<Outcome, AutomaticDriveUploadFailure>) return texts.sdFailedToUploadFile();
        return {};
      },
      state);
}

}  // namespace

DriveUploadAutoSettingsMediator::DriveUploadAutoSettingsMediator(AutoSettingsCubit& settings,
                                                                 std::shared_ptr<DriveUploadCubit> uploads)
    : _subscription(settings.stream().listen([weak = std::weak_ptr<DriveUploadCubit>(uploads)](const AutoSettingsState& state) {
        if (const auto held = weak.lock()) {
          // Hands over the three switches together, so turning one of them off in the settings
          // leaves no older value of another behind.
          held->setSwitches({.uploadNewMeasurements = state.isAutoUploadNewMeasurementsEnabled,
                             .createAscii = state.isAutoCreateAsciiEnabled,
                             .uploadAscii = state.isAutoUploadAsciiEnabled});
        }
      })) {}

GoogleDriveAutoUploadMediator::GoogleDriveAutoUploadMediator(std::shared_ptr<DriveUploadCubit> uploads,
                                                             TesmarDownloadCubit& sdDownloads, UsbDownloadCubit& usbDownloads,
                                                             MessengerFinder messenger)
    : _uploads(std::move(uploads)) {
  // The two file listeners capture this weak pointer, although the mediator itself keeps the
  // uploads alive through `_uploads`.
  std::weak_ptr<DriveUploadCubit> weak = _uploads;
  _sd = sdDownloads.stream().listen([weak](const TesmarDownloadState& state) {
    const auto* done = std::get_if<TesmarDownloadSuccess>(&state);
    const auto held = weak.lock();
    // Progress and failure states of the download leave `done` null and start nothing. The upload
    // runs detached because a stream listener cannot wait for it; its outcome comes back through
    // the state stream below.
    if (done && held) runDetached(held->uploadTesmar(done->file));
  });
  _usb = usbDownloads.ombrilexFileStream().listen([weak](const std::filesystem::path& file) {
    if (const auto held = weak.lock()) runDetached(held->uploadLoad(file));
  });
  _states = _uploads->stream().listen([messenger = std::move(messenger)](const DriveUploadState& state) {
    // Idle is no outcome, so it shows no message; an empty finder switches the messages off
    // altogether.
    if (std::holds_alternative<DriveUploadIdle>(state) || !messenger) return;
    // Asked anew for each outcome, since the window's snack bar may not exist yet when the
    // mediator is made or may be gone later. A null answer drops the message.
    auto* snackBar = messenger();
    if (!snackBar) return;
    // The messenger's own place in the object tree decides which texts are used for the message.
    const auto* place = dynamic_cast<const QObject*>(snackBar);
    snackBar->showSnackBar(driveUploadMessage(state, uiTexts(place)));
  });
}

// The selected tab does not matter, just that a state arrived. `bottomBar` is captured by
// reference and has to live longer than the subscription.
LeftNavigationListener::LeftNavigationListener(LeftNavigationMenuCubit& tabs, BottomBarCubit& bottomBar)
    : _subscription(tabs.stream().listen([&bottomBar](LeftNavigationMenuState) { bottomBar.show(); })) {}

RootMediators::RootMediators(GlobalDependencyInjection& root)
    : RootMediators(root, StaticDeviceIpHubMediator::defaultScanFactory()) {}

RootMediators::RootMediators(GlobalDependencyInjection& root, StaticDeviceIpHubMediator::ScanFactory scans) {
  // The camera layer's hooks, before the first camera opens.
  _cameras = root.read<CameraRepository>();
  installUeyeSavedPropertiesApplier(*_cameras);
  installCameraPropertiesDialogLauncher(*_cameras, root.clock());
  // This local pointer ends with the constructor, while two listeners below keep plain references
  // to the cubit, so it is the root tree that must keep it alive.
  auto bottomBar = root.read<BottomBarCubit>();
  auto cameras = std::make_shared<CameraDevicesMediator>(root.read<CameraDevicesCubit>(), *root.read<CameraSettingsCubit>(),
                                                         root.read<CameraRepository>());
  cameras->start();
  add("CameraDevicesMediator", cameras);
  add("ArchiveIndexerMediator",
      std::make_shared<ArchiveIndexerMediator>(root.read<ArchiveIndexerBloc>(), root.read<TesmarMeasurementArchiveRepository>(),
                                               root.read<LoadMeasurementArchiveRepository>()));
  add("RecordingPausesArchiveIndexing",
      std::make_shared<RecordingPausesArchiveIndexing>(*root.read<TesmarSerializerBloc>(), root.read<ArchiveIndexerBloc>()));
  auto measuring = root.read<TesmarMeasuringBloc>();
  // The mask is asked for at the moment the mediator calls the function, so a mask loaded after
  // the start is found too. A cubit that is gone, or one with no stored mask, gives null.
  std::weak_ptr<TesmarMaskCubit> activeMask = root.read<TesmarMaskCubit>();
  add("MeasurementBlocAndSerializerBlocMediator",
      std::make_shared<MeasurementBlocAndSerializerBlocMediator>(
          measuring, root.read<TesmarSerializerBloc>(), [activeMask]() -> std::shared_ptr<const TesmarMask> {
            const auto held = activeMask.lock();
            const auto& stored = held ? held->state().stored() : nullptr;
            return stored ? stored->mask : nullptr;
          },
          MeasurementBlocAndSerializerBlocMediator::stopsRunning(measuring)));
  // The holder is optional in the tree. Without it neither this mediator nor
  // DriveUploadAutoSettingsMediator is placed, and pending() lists both.
  if (root.providers().isProvided(typeid(DriveUploadCubit))) {
    auto uploads = root.read<DriveUploadCubit>();
    add("GoogleDriveAutoUploadMediator",
        std::make_shared<GoogleDriveAutoUploadMediator>(
            uploads, *root.read<TesmarDownloadCubit>(), *root.read<UsbDownloadCubit>(),
            [place = QPointer<QObject>(root.attachedTo())] { return outermostMessengerBelow(place.data()); }));
  }
  add("GoogleDriveAuthMediator", std::make_shared<GoogleDriveAuthMediator>(root.read<GoogleDriveAuthBloc>(),
                                                                          root.read<GoogleDriveArchiveCubit>()));
  // Made before the recovery: its report waits for the bench's check at start, whose alarm comes first.
  auto bench = BenchPressureWatch::start(root);
  // A weak pointer is enough here: the watch is owned by its entry in `_mediators`, and once that
  // entry goes afterStartCheck() runs its callback at once.
  _bench = bench;
  auto recovery = MeasurementRecoveryMediator::create(
      {.persisted = root.read<PersistedMeasurementCubit>(),
       .measuring = measuring,
       .deviceInformation = root.read<DeviceInformationCubit>(),
       .tabs = root.read<LeftNavigationMenuCubit>(),
       .deviceLinks = root.deviceLinks(),
       .storage = *root.read<FileStorageRepository>(),
       .report = [place = QPointer<QObject>(root.attachedTo()),
                  watch = std::weak_ptr<BenchPressureWatch>(bench)](const RecoveredRecordings& recovered) {
         // The recovery must not keep the watch alive through its own callback. If the watch is
         // already gone, the report is not shown.
         const auto bench = watch.lock();
         if (!bench) return;
         // `recovered` is captured by value, since the box may open long after this call has
         // returned and the reference has ended. The place is a QPointer, so a window closed in
         // the meantime reads as null and nothing opens.
         bench->afterStartCheck([place, recovered] {
           if (auto* window = qobject_cast<QWidget*>(place.data())) showRecoveryReport(window, recovered);
         });
       }});
  if (root.providers().isProvided(typeid(DriveUploadCubit))) {
    auto uploads = root.read<DriveUploadCubit>();
    add("DriveUploadAutoSettingsMediator",
        std::make_shared<DriveUploadAutoSettingsMediator>(*root.read<AutoSettingsCubit>(), uploads));
  }
  // The deleter frees nothing itself: it calls close(), then its captured pointer is released. So
  // close() runs when the entry is dropped, even if something else still holds the mediator, for
  // instance one of its running tasks.
  add("MeasurementRecoveryMediator", std::shared_ptr<void>(recovery.get(), [recovery](void*) mutable { recovery->close(); }));
  // Placed after the recovery and therefore closed before it. The name is not in kMediatorOrder,
  // so pending() never reports it.
  add("BenchPressureWatch", std::shared_ptr<void>(bench.get(), [bench](void*) mutable { bench->close(); }));
  add("MeasurementReconnectionMediator",
      std::make_shared<MeasurementReconnectionMediator>(measuring, root.read<DeviceConnectionBloc>(),
                                                        root.read<TesmarConnectionHub>(), root.clock()));
  // The lambda is wrapped in a std::function by hand because the listener's template deduces its
  // state type from this argument as well, and deduction does not look through a bare lambda.
  add("MeasuringListener",
      std::make_shared<MeasuringListener>(
          *measuring, std::function<bool(const TesmarMeasuringState&)>([](const TesmarMeasuringState& state) {
            return state.isRunning();
          }),
          *bottomBar));
  add("LeftNavigationListener",
      std::make_shared<LeftNavigationListener>(*root.read<LeftNavigationMenuCubit>(), *bottomBar));
  auto rates = SamplingRateMediator::create(
      {.devices = root.read<DeviceConnectionBloc>(),
       .rates = root.read<SamplingRateCubit>(),
       .isMeasurementRunning = [weak = std::weak_ptr<TesmarMeasuringBloc>(measuring)] {
         // Counts as not running once the measuring bloc is gone.
         const auto held = weak.lock();
         return held && held->state().isRunning();
       }});
  add("SamplingRateMediator", std::shared_ptr<void>(rates.get(), [rates](void*) mutable { rates->close(); }));
  // Closed when the mediators go: its running passes stop at their next step.
  auto configuration = autoApplyConfiguration(root, measuring);
  // Uses the same closing deleter as the recovery's entry above.
  add("AutoApplyConfigurationMediator",
      std::shared_ptr<void>(configuration.get(), [configuration](void*) mutable { configuration->close(); }));
  add("StaticDeviceIpHubMediator",
      std::make_shared<StaticDeviceIpHubMediator>(*root.read<StaticDevicesCubit>(), root.read<TesmarConnectionHub>(),
                                                  std::move(scans)));
  add("ActiveAreaMediator",
      std::make_shared<ActiveAreaMediator>(*root.read<DeviceConnectionBloc>(), *root.read<TesmarMaskCubit>()));
  if (auto downloads = root.read<UsbDownloadCubit>()) {
    // Members are destroyed in reverse order, so `selection`, which is built on references to the
    // other two, goes first. Moving it up would leave it with dangling references during the
    // teardown.
    struct Guard {
      std::shared_ptr<UsbDownloadCubit> downloads;
      std::shared_ptr<UsbDeviceListCubit> list;
      std::unique_ptr<UsbSelectionFollowsDeviceList> selection;
    };
    auto guard = std::make_shared<Guard>();
    guard->downloads = downloads;
    guard->list = std::make_shared<UsbDeviceListCubit>(root.read<DeviceConnectionBloc>());
    guard->selection = std::make_unique<UsbSelectionFollowsDeviceList>(*guard->list, *downloads);
    add("UsbSelectionFollowsDeviceList", guard);
  }
}

RootMediators::~RootMediators() {
  // Innermost first.
  while (!_mediators.empty()) _mediators.pop_back();
  // The launcher runs on the tree's clock, which may go with the tree.
  _cameras->hooks().propertiesDialog = nullptr;
}

// `then` must hold a callable, since it is called without a check. It may run before this returns,
// or later from the watch.
void RootMediators::afterStartCheck(std::function<void()> then) {
  if (const auto bench = _bench.lock()) {
    bench->afterStartCheck(std::move(then));
  } else {
    then();
  }
}

void RootMediators::add(std::string name, std::shared_ptr<void> mediator) {
  // Copies the name before the next line moves it away; the other way round an empty name could be
  // recorded.
  _placed.push_back(name);
  _mediators.emplace_back(std::move(name), std::move(mediator));
}

// Compares by exact spelling, so a name passed to add() has to match its entry in kMediatorOrder.
// With every holder but DriveUploadCubit present, the result is "GoogleDriveAutoUploadMediator",
// then "DriveUploadAutoSettingsMediator", in the table's order.
std::vector<std::string> RootMediators::pending() const {
  std::vector<std::string> names;
  for (const char* name : kMediatorOrder) {
    if (std::find(_placed.begin(), _placed.end(), name) == _placed.end()) names.push_back(name);
  }
  return names;
}

}  // namespace quantorium
