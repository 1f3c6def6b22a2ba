/*
 * Connects the root tree's holders to the interfaces of the measuring views. liveMeasuringViewsOf
 * looks the holders up from a widget, wraps some in the adapters defined here and passes others on
 * directly. Reads go to the holders' current state, changes come back through stream
 * subscriptions, and commands become events or direct calls on the holder. The adapters that own
 * their holders share them with the tree, whereas MeasuringBlocLink and the navigation callbacks
 * hold theirs weakly and do nothing once these are gone. Tab switches asked for by the views run
 * in a later turn of the event loop.
 */
#include "shell/measuring_adapters.h"

#include "measuring/live/mask_live_measuring.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "archive_browser/archive_open.h"
#include "camera/camera_devices_cubit.h"
#include "core/file_storage_repository.h"
#include "foundation/named_loggers.h"
#include "hub/device_connection_bloc.h"
#include "hub/tesmar_connection_hub.h"
#include "hub/devices_order_cubit.h"
#include "hub/sampling_rate_cubit.h"
#include "mask_model/tesmar_mask_cubit.h"
#include "mask_model/tesmar_mask_repository.h"
#include "mask_results/mask_calculation_settings_cubit.h"
#include "measuring/live_recording_saving.h"
#include "measuring/live_recording_serializer_bloc.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "measuring/ui/measurement_timer_cubit.h"
#include "settings/display_settings_cubit.h"
#include "settings/measurement_identification_cubit.h"
#include "shell/dde_events.h"
#include "shell/global_dependency_injection.h"
#include "shell/mask_tab.h"
#include "shell_interface/shell_pages.h"

namespace quantorium {

// Each change of the device records emits the next number, 1, 2, 3 and so on, so listeners learn
// that something changed and read the entries again. The listener uses _changes and _revision,
// which are declared before _states and so exist before it is set up and outlast it on
// destruction.
DeviceInformationConfigurations::DeviceInformationConfigurations(std::shared_ptr<DeviceInformationCubit> information)
    : _information(std::move(information)),
      _states(_information->stream().listen([this](const DeviceInformationState&) { _changes.add(++_revision); })) {}

// Counts stale entries as well as active ones, unlike currentEntry, so a device can have an entry
// here and still yield none there.
bool DeviceInformationConfigurations::hasEntry(const std::string& deviceId) const {
  const auto& state = _information->state();
  return state.stale(deviceId).has_value() || state.active(deviceId).has_value();
}

std::optional<MeasuringDeviceInformation> DeviceInformationConfigurations::currentEntry(const std::string& deviceId) const {
  const auto entry = _information->state().active(deviceId);
  // An active entry whose configuration is not loaded is treated like no entry, so callers never
  // receive a null configuration.
  if (!entry || !entry->configuration()) return std::nullopt;
  MeasuringDeviceInformation information{entry->configuration(), std::nullopt};
  // An empty path is left out as nullopt, so a reader has one way to recognise a configuration
  // without a file.
  if (!entry->configurationFilePath().empty()) information.configurationFilePath = entry->configurationFilePath();
  return information;
}

RootRecordingSide::RootRecordingSide(std::shared_ptr<TesmarSerializerBloc> serializer,
                                     std::shared_ptr<TesmarLiveMeasurementSerializer> liveSerializer,
                                     std::shared_ptr<TesmarDownloadCubit> download)
    : _serializer(std::move(serializer)), _liveSerializer(std::move(liveSerializer)), _download(std::move(download)) {}

// Built anew from the holder at each call. A holder state that matches none of the branches leaves
// the phase at the default of Status.
MeasurementSdDownload::Status RootSdDownload::status() const {
  using P = MeasurementSdDownload::Phase;
  Status status;
  std::visit(
      [&](const auto& state) {
        using S = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<S, TesmarDownloading>) status.phase = P::downloading;
        if constexpr (std::is_same_v<S, TesmarSyncing>) status.phase = P::syncing;
        if constexpr (std::is_same_v<S, TesmarApplyingMetadata>) status.phase = P::applyingMetadata;
        // Turns ids into the names noted by download, keeping the id where no name is known: with
        // only a named Left, the ids a and b become Left and b.
        const auto named = [&](const std::vector<std::string>& ids) {
          for (const auto& id : ids) {
            const auto name = _names.find(id);
            status.withoutRecording.push_back(name == _names.end() ? id : name->second);
          }
        };
        if constexpr (std::is_same_v<S, TesmarDownloadSuccess>) {
          status.phase = P::succeeded;
          status.file = state.file;
          named(state.withoutRecording);
        }
        if constexpr (std::is_same_v<S, TesmarDownloadFailed>) {
          status.phase = P::failed;
          status.reason = state.reason;
          named(state.withoutRecording);
        }
        if constexpr (std::is_same_v<S, TesmarDownloadCancelled>) status.phase = P::cancelled;
      },
      _download->state());
  // Independent of the phase: whatever progress the holder last had is listed, also after the
  // download has ended.
  if (const auto& progress = _download->latestDeviceProgress()) {
    for (const auto& [id, bytes] : *progress) {
      const auto name = _names.find(id);
      status.devices.push_back({name == _names.end() ? id : name->second, bytes.first, bytes.second});
    }
  }
  return status;
}

// The callbacks read this adapter, so the returned subscription must be cancelled before the
// adapter is destroyed.
Subscription RootSdDownload::listen(std::function<void(const Status&)> changed) {
  // Both streams end in one callback; the status is read afresh each time.
  auto subscriptions = std::make_shared<std::pair<Subscription, Subscription>>();
  subscriptions->first = _download->stream().listen([this, changed](const TesmarDownloadState&) { changed(status()); });
  subscriptions->second = _download->deviceProgress().listen(
      [this, changed](const std::optional<DeviceByteProgress>&) { changed(status()); });
  // The shared pair lives inside the returned subscription's callback, so a single cancel ends
  // both streams.
  return Subscription([subscriptions] {
    subscriptions->first.cancel();
    subscriptions->second.cancel();
  });
}

QCoro::Task<> RootSdDownload::download(std::string comment,
                                       std::vector<std::pair<ConnectedDevicePtr, TesmarConfiguration>> devices,
                                       std::optional<MeasurementIdentification> identification,
                                       std::shared_ptr<const TesmarMask> mask, std::string measurementId,
                                       std::optional<DeviceRecordingWindow> window) {
  // Copied into the coroutine frame, and no member is used after the wait below, so the holder
  // outlives the download even if this adapter is destroyed meanwhile.
  auto holder = _download;
  std::vector<std::pair<SdCardDevice, TesmarConfiguration>> cards;
  for (const auto& [device, configuration] : devices) {
    // Noted before the holder starts, so the first status it triggers can already show names
    // instead of ids.
    _names[device->id()] = device->name();
    cards.push_back({SdCardDevice{device, device->name()}, configuration});
  }
  co_await holder->download(std::move(comment), std::move(cards), std::move(identification), std::move(mask),
                            std::move(measurementId), window);
}

QCoro::Task<bool> RootRecordingSide::updateMaskForMeasurement(std::shared_ptr<const TesmarMask> mask,
                                                              std::string measurementId) {
  // A local copy keeps the serializer alive until the update is finished, even if this object goes
  // away during the wait.
  auto serializer = _serializer;
  co_return co_await serializer->updateMaskForMeasurement(std::move(mask), std::move(measurementId));
}

void RootRecordingSide::resetSerializing() { _serializer->add(TesmarSerializerEventResetSerializing{}); }

void RootRecordingSide::resetLiveSerializer() { _liveSerializer->reset(); }

// The base is initialised before the members, so tabs->state() is read while the parameter still
// holds the pointer; it is moved into _tabs only afterwards. The initial value is needed because
// the listener below reacts to later tab changes.
NavigationMeasureTabSelection::NavigationMeasureTabSelection(std::shared_ptr<LeftNavigationMenuCubit> tabs)
    : MeasureTabSelection(tabs->state() == LeftNavigationMenuState::measure), _tabs(std::move(tabs)) {
  _selected = _tabs->stream().listen(
      [this](const LeftNavigationMenuState& tab) { setSelected(tab == LeftNavigationMenuState::measure); });
}

// Stores weak pointers, so this link does not keep the holders alive. When the measuring holder is
// gone, the snapshot is the default one, no device counts as reserved and events are dropped.
MeasuringBlocLink::MeasuringBlocLink(std::shared_ptr<TesmarMeasuringBloc> measuring,
                                     std::shared_ptr<LeftNavigationMenuCubit> tabs)
    : _measuring(measuring), _tabs(tabs) {}

LiveMeasurementSnapshot MeasuringBlocLink::snapshot() const {
  LiveMeasurementSnapshot snapshot;
  const auto measuring = _measuring.lock();
  if (!measuring) return snapshot;
  const auto& state = measuring->state();
  // Starting and stopping count: the devices report measuring before the holder says so and until
  // it is done, and devices measuring outside a measurement would be adopted into a new one.
  const DeviceToConfig* devices = nullptr;
  // Declared outside the branch because devices points to it until the loop at the end; a copy
  // local to the if block would leave that pointer dangling.
  DeviceToConfig running;
  if (const auto* measuringState = state.measuring()) {
    snapshot.adopted = measuringState->continuedWithoutStart;
    running = measuringState->deviceToConfig();
    devices = &running;
  } else if (const auto* starting = state.as<TesmarMeasuringStateStarting>()) {
    // adopted keeps its default here; only a running or stopping measurement carries the
    // continuedWithoutStart flag.
    devices = &starting->deviceToConfig;
  } else if (const auto* stopping = state.as<TesmarMeasuringStateStopping>()) {
    snapshot.adopted = stopping->continuedWithoutStart;
    devices = &stopping->deviceToConfig;
  }
  if (!devices) return snapshot;
  // Depends on the state alone: a measurement in one of the three states counts as measuring even
  // when its device list is empty.
  snapshot.measuring = true;
  for (const auto& [device, configuration] : *devices) {
    snapshot.devices.push_back(MeasuringDevice{device->id(), device, configuration});
  }
  return snapshot;
}

bool MeasuringBlocLink::isReserved(const std::string& deviceId) const {
  const auto measuring = _measuring.lock();
  return measuring && measuring->reservations().isReserved(deviceId);
}

void MeasuringBlocLink::deviceStoppedMeasurement(const std::string& deviceId) {
  if (const auto measuring = _measuring.lock()) measuring->add(MeasuringDeviceStoppedMeasurement{deviceId});
}

void MeasuringBlocLink::staleDevicesReconnected(DeviceConfigurations devices) {
  if (const auto measuring = _measuring.lock()) measuring->add(StaleDevicesReconnected{std::move(devices)});
}

void MeasuringBlocLink::attachRunningDevices(DeviceConfigurations devices) {
  if (const auto measuring = _measuring.lock()) measuring->add(AttachRunningDevices{std::move(devices)});
}

void MeasuringBlocLink::showMeasureTab() {
  if (const auto tabs = _tabs.lock()) tabs->select(LeftNavigationMenuState::measure);
}

// The bridge keeps only a reference to the registry, so the registry must outlive the bridge and
// any call still waiting on it.
QCoro::Task<nlohmann::json> VireloDatabaseBridge::getDatabaseConnectionState() {
  co_return co_await VireloWindowsApi::getDatabaseConnectionState(_registry);
}

QCoro::Task<> VireloDatabaseBridge::sendFileToDatabaseIfConnected(std::filesystem::path file,
                                                                  std::optional<std::int64_t> visitIdFromFile) {
  co_await VireloWindowsApi::sendFileToDatabaseIfConnected(file.string(), kDefaultConnection, visitIdFromFile, _registry);
}

std::optional<LiveMeasuringViews> liveMeasuringViewsOf(const QObject* place) {
  auto measuring = rootRead<TesmarMeasuringBloc>(place);
  auto devices = rootRead<DeviceConnectionBloc>(place);
  auto information = rootRead<DeviceInformationCubit>(place);
  auto serializer = rootRead<TesmarSerializerBloc>(place);
  auto liveSerializer = rootRead<TesmarLiveMeasurementSerializer>(place);
  auto storage = rootRead<FileStorageRepository>(place);
  auto tabs = rootRead<LeftNavigationMenuCubit>(place);
  auto* channels = channelsOf(place);
  // These eight are required, and without any one of them there are no views. The other holders
  // are looked up below and passed on without a check, so a reader must expect them to be missing.
  if (!measuring || !devices || !information || !serializer || !liveSerializer || !storage || !tabs || !channels) {
    return std::nullopt;
  }

  LiveMeasuringViews live;
  auto& views = live.views;
  views.measuring = measuring;
  views.devices = devices;
  views.devicesOrder = rootRead<DevicesOrderCubit>(place);
  views.database = std::make_shared<VireloDatabaseBridge>(*channels);
  views.samplingRates = rootRead<SamplingRateCubit>(place);
  views.identificationSettings = rootRead<MeasurementIdentificationCubit>(place);
  views.deviceConfigurations = std::make_shared<DeviceInformationConfigurations>(information);
  views.cameras = rootRead<CameraDevicesCubit>(place);
  views.mask = rootRead<TesmarMaskCubit>(place);
  views.maskLibrary = rootRead<TesmarMaskRepository>(place);
  views.timer = rootRead<MeasurementTimerCubit>(place);
  auto sdDownload = rootRead<TesmarDownloadCubit>(place);
  // sdDownload may be null: resetDownload then does nothing, and live.sdDownload is left unset
  // further down.
  views.recording = std::make_shared<RootRecordingSide>(serializer, liveSerializer, sdDownload);
  views.storage = *storage;
  views.tab = std::make_shared<NavigationMeasureTabSelection>(tabs);
  views.displaySettings = rootRead<DisplaySettingsCubit>(place);
  views.meanPressureMode = rootRead<MaskCalculationSettingsCubit>(place);
  views.hub = rootRead<TesmarConnectionHub>(place);
  views.maskConfigurationSelection = deviceConfigurationSelectionOf(place);
  views.maskLive = maskLiveMeasuringOf(measuring);
  // Points into the root object and does not own the clock, so the views must not be used after
  // the root is gone. Without a root the field keeps its default.
  if (auto* root = findInTree<GlobalDependencyInjection>(place)) views.clock = &root->clock();
  const auto* pages = shellPagesOf(place);
  // The opener is always callable: without shell pages, or when they have no opener, the
  // placeholder takes its place.
  views.openFirmwarePage =
      pages && pages->openFirmwarePage ? pages->openFirmwarePage : FirmwarePageOpener(openFirmwarePagePlaceholder);
  if (pages) views.streamingNotice = pages->measureStreamingNotice;
  {
    // The settings tab, then its identification page, as the tile's own button opens it.
    std::weak_ptr<LeftNavigationMenuCubit> tabsHeld = tabs;
    auto* placeWidget = qobject_cast<const QWidget*>(place);
    // Becomes null by itself when the window is deleted, which the inner timer checks. If place is
    // not a widget it is null from the start, and only the tab is switched.
    QPointer<QWidget> window = placeWidget ? placeWidget->window() : nullptr;
    views.openIdentificationSettings = [tabsHeld, window] {
      // Two turns are used: the first lets the click that asked for this finish before the tab
      // changes, the second lets the settings tab appear before its button is searched by object
      // name. If the button is not found, the settings tab simply stays open.
      QTimer::singleShot(0, [tabsHeld, window] {
        const auto held = tabsHeld.lock();
        if (!held) return;
        held->select(LeftNavigationMenuState::settings);
        QTimer::singleShot(0, [window] {
          if (!window) return;
          if (auto* open = window->findChild<QAbstractButton*>("openMeasurementIdentification")) open->click();
        });
      });
    };
  }
  live.serializer = serializer;
  live.liveSerializer = liveSerializer;
  if (sdDownload) live.sdDownload = std::make_shared<RootSdDownload>(sdDownload);
  // Later, not now: the press that asks for it sits on the measure tab, which the switch deletes.
  std::weak_ptr<LeftNavigationMenuCubit> weakTabs = tabs;
  // Holds the tabs weakly, so a press followed by the teardown of the tree does not keep them
  // alive or switch anything.
  live.manageDevices = [weakTabs] {
    QTimer::singleShot(0, [weakTabs] {
      if (const auto held = weakTabs.lock()) held->select(LeftNavigationMenuState::manageDevices);
    });
  };
  // The archive watches its folder, so the saved file appears there by itself.
  live.onSaved = [](const std::filesystem::path& file) { zelvoLog()->info("Measurement saved to " + file.string()); };
  // Stays empty when the tree has no such holder; openInArchive then just switches to the archive
  // tab.
  std::weak_ptr<PendingArchiveOpenCubit> weakPending = rootRead<PendingArchiveOpenCubit>(place);
  live.openInArchive = [weakPending, weakTabs](const std::filesystem::path& file) {
    // The path is copied into the timer's lambda, since the file reference may be gone by the time
    // it runs.
    QTimer::singleShot(0, [weakPending, weakTabs, path = file.string()] {
      // Placed before the tab switch, so the request is already waiting when the archive tab is
      // shown.
      if (const auto pending = weakPending.lock()) pending->open(path);
      if (const auto held = weakTabs.lock()) held->select(LeftNavigationMenuState::archive);
    });
  };
  return live;
}

}  // namespace quantorium
