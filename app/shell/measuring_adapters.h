#pragma once
// The root tree's holders in the shape the measuring rooms read them: the device records as the
// configuration per device, the recording holders a reset returns to their start, the selected
// main tab, the measuring holder as the automatic configuration sees the live measurement, and the
// clinical database over the bridge channel.
// Each adapter keeps its holders alive and follows them only while it exists.
//
//   LiveMeasuringViews views = liveMeasuringViewsOf(placeBelowTheRoot);
//
// Thread contract: the UI event loop.

#include <memory>
#include <optional>
#include <string>

#include "device_config/auto_apply_configuration_mediator.h"
#include "device_config/device_information.h"
#include "core/method_channel.h"
#include "foundation/stream.h"
#include "measuring/live/measurement_done_overview.h"
#include "measuring/ui/measuring_views.h"
#include "sd_download/download_state_holders.h"
#include "shell_interface/left_navigation_menu_cubit.h"

class QObject;

namespace quantorium {

// A device has an entry once it was ever configured (restored entries count); its current entry is
// the one set in this run, and only with its configuration loaded.
class DeviceInformationConfigurations final : public MeasuringDeviceConfigurations {
 public:
  explicit DeviceInformationConfigurations(std::shared_ptr<DeviceInformationCubit> information);

  bool hasEntry(const std::string& deviceId) const override;
  std::optional<MeasuringDeviceInformation> currentEntry(const std::string& deviceId) const override;
  Stream<int> changes() const override { return _changes.stream(); }

 private:
  std::shared_ptr<DeviceInformationCubit> _information;
  StreamController<int> _changes;
  int _revision = 0;
  Subscription _states;
};

// The serializer holder, the live serializer and (when the tree has one) the download holder.
class RootRecordingSide final : public MeasuringRecordingSide {
 public:
  RootRecordingSide(std::shared_ptr<TesmarSerializerBloc> serializer,
                    std::shared_ptr<TesmarLiveMeasurementSerializer> liveSerializer,
                    std::shared_ptr<TesmarDownloadCubit> download = nullptr);

  QCoro::Task<bool> updateMaskForMeasurement(std::shared_ptr<const TesmarMask> mask, std::string measurementId) override;
  void resetSerializing() override;
  void resetLiveSerializer() override;
  void resetDownload() override {
    if (_download) _download->reset();
  }

 private:
  std::shared_ptr<TesmarSerializerBloc> _serializer;
  std::shared_ptr<TesmarLiveMeasurementSerializer> _liveSerializer;
  std::shared_ptr<TesmarDownloadCubit> _download;
};

// The done overview's SD download over the root's download holder.
class RootSdDownload final : public MeasurementSdDownload {
 public:
  explicit RootSdDownload(std::shared_ptr<TesmarDownloadCubit> download) : _download(std::move(download)) {}

  Status status() const override;
  Subscription listen(std::function<void(const Status&)> changed) override;
  QCoro::Task<> download(std::string comment, std::vector<std::pair<ConnectedDevicePtr, TesmarConfiguration>> devices,
                         std::optional<MeasurementIdentification> identification, std::shared_ptr<const TesmarMask> mask,
                         std::string measurementId, std::optional<DeviceRecordingWindow> window) override;
  void cancel() override { _download->cancelDownload(); }

 private:
  std::shared_ptr<TesmarDownloadCubit> _download;
  // Device id -> name, of the devices of the running download.
  std::map<std::string, std::string> _names;
};

// Whether the measure tab is the selected main tab.
class NavigationMeasureTabSelection final : public MeasureTabSelection {
 public:
  explicit NavigationMeasureTabSelection(std::shared_ptr<LeftNavigationMenuCubit> tabs);

 private:
  std::shared_ptr<LeftNavigationMenuCubit> _tabs;
  Subscription _selected;
};

// The live measurement for the automatic configuration: the measuring holder's devices and
// reservations, its events, and the measure tab.
class MeasuringBlocLink final : public LiveMeasurementLink {
 public:
  MeasuringBlocLink(std::shared_ptr<TesmarMeasuringBloc> measuring, std::shared_ptr<LeftNavigationMenuCubit> tabs);

  LiveMeasurementSnapshot snapshot() const override;
  bool isReserved(const std::string& deviceId) const override;
  void deviceStoppedMeasurement(const std::string& deviceId) override;
  void staleDevicesReconnected(DeviceConfigurations devices) override;
  void attachRunningDevices(DeviceConfigurations devices) override;
  void showMeasureTab() override;

 private:
  std::weak_ptr<TesmarMeasuringBloc> _measuring;
  std::weak_ptr<LeftNavigationMenuCubit> _tabs;
};

// The clinical database over the runner's bridge channel. Without a partner on the channel (no
// runner, or a runner without a database program) the state reads as not connected and a
// registration fails quietly into the log.
class VireloDatabaseBridge final : public ClinicalDatabaseBridge {
 public:
  explicit VireloDatabaseBridge(MethodChannelRegistry& registry) : _registry(registry) {}

  QCoro::Task<nlohmann::json> getDatabaseConnectionState() override;
  QCoro::Task<> sendFileToDatabaseIfConnected(std::filesystem::path file,
                                              std::optional<std::int64_t> visitIdFromFile) override;

 private:
  MethodChannelRegistry& _registry;
};

// Everything the measure tab reads, from the root tree above `place`; none when the tree lacks the
// measuring holders.
std::optional<LiveMeasuringViews> liveMeasuringViewsOf(const QObject* place);

}  // namespace quantorium
