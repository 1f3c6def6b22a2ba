#pragma once
// What the views of the measure tab read and drive, gathered once by the root object tree and
// handed to every view. Holders that another room owns reach the views through the small
// interfaces below, so the views do not depend on rooms built after them:
//   - MeasuringDeviceConfigurations: the configuration in use per device (the device records);
//   - ClinicalDatabaseBridge: the clinical database's connection state and the registration of a
//     saved measurement file (the runner's channel);
//   - MeasuringRecordingSide: the recording holders that a reset returns to their start and that
//     write a mask decision into the measurement file;
//   - MeasureTabSelection: whether the measure tab is the selected main tab.
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mask_pages/mask_pages_context.h"
#include "camera/camera_devices_cubit.h"
#include "core/file_storage_repository.h"
#include "foundation/clock.h"
#include "foundation/state_holder.h"
#include "hub/device_connection_bloc.h"
#include "hub/devices_order_cubit.h"
#include "hub/sampling_rate_cubit.h"
#include "link/protocol/device_recording_name.h"
#include "mask_model/tesmar_mask_cubit.h"
#include "mask_model/tesmar_mask_repository.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "measuring/ui/measurement_settings_row.h"
#include "measuring/ui/measurement_timer_cubit.h"
#include "settings/measurement_identification_cubit.h"
#include "widgets/platform_capabilities.h"

namespace quantorium {

class DisplaySettingsCubit;
class TesmarConnectionHub;
class MaskCalculationSettingsCubit;
class MaskLiveMeasuring;

struct MeasuringDeviceInformation {
  std::optional<TesmarConfiguration> configuration;
  std::optional<std::filesystem::path> configurationFilePath;
};

class MeasuringDeviceConfigurations {
 public:
  virtual ~MeasuringDeviceConfigurations() = default;
  // The device has an entry, also one restored from the persisted state whose configuration is
  // not loaded yet.
  virtual bool hasEntry(const std::string& deviceId) const = 0;
  // The entry set since the application started, or none.
  virtual std::optional<MeasuringDeviceInformation> currentEntry(const std::string& deviceId) const = 0;
  // Tells of every change.
  virtual Stream<int> changes() const = 0;
};

// Entries set by hand: the tests, and the tree until the device records are wired in.
class InMemoryDeviceConfigurations final : public MeasuringDeviceConfigurations {
 public:
  // A restored entry counts for hasEntry only.
  void setRestored(const std::string& deviceId);
  void set(const std::string& deviceId, MeasuringDeviceInformation information);
  void remove(const std::string& deviceId);

  bool hasEntry(const std::string& deviceId) const override;
  std::optional<MeasuringDeviceInformation> currentEntry(const std::string& deviceId) const override;
  Stream<int> changes() const override { return _changes.stream(); }

 private:
  std::map<std::string, std::optional<MeasuringDeviceInformation>> _entries;
  StreamController<int> _changes;
  int _revision = 0;
};

class ClinicalDatabaseBridge {
 public:
  virtual ~ClinicalDatabaseBridge() = default;
  // {"connected", "visitId", "patientId", "patientFirstName", "patientName", "dateOfVisit"}
  virtual QCoro::Task<nlohmann::json> getDatabaseConnectionState() = 0;
  // Registers a saved measurement file with the file's own visit, else the database's current one;
  // never fails towards the caller.
  virtual QCoro::Task<> sendFileToDatabaseIfConnected(std::filesystem::path file,
                                                      std::optional<std::int64_t> visitIdFromFile) = 0;
};

// Without the runner's database channel: never connected, nothing registered.
class DisconnectedDatabaseBridge final : public ClinicalDatabaseBridge {
 public:
  QCoro::Task<nlohmann::json> getDatabaseConnectionState() override;
  QCoro::Task<> sendFileToDatabaseIfConnected(std::filesystem::path, std::optional<std::int64_t>) override { co_return; }
};

class MeasuringRecordingSide {
 public:
  virtual ~MeasuringRecordingSide() = default;
  // Writes the mask (none: no mask) into the file of that measurement; false on failure.
  virtual QCoro::Task<bool> updateMaskForMeasurement(std::shared_ptr<const TesmarMask> mask,
                                                     std::string measurementId) = 0;
  // The serializer holder, the live serializer and the download holder back to their start.
  virtual void resetSerializing() = 0;
  virtual void resetLiveSerializer() = 0;
  virtual void resetDownload() = 0;
};

// The download of a finished measurement's recordings from its devices' SD cards (the root's
// download holder), as the done overview drives and shows it.
class MeasurementSdDownload {
 public:
  enum class Phase { idle, downloading, syncing, applyingMetadata, succeeded, failed, cancelled };
  struct DeviceBytes {
    std::string name;
    std::int64_t received = 0;
    std::int64_t total = 0;
    bool operator==(const DeviceBytes&) const = default;
  };
  struct Status {
    Phase phase = Phase::idle;
    std::optional<std::filesystem::path> file;  // when succeeded
    std::string reason;                         // when failed
    std::vector<DeviceBytes> devices;           // of the running download
    // The devices (names) whose cards hold no recording of the measurement: not in the file.
    std::vector<std::string> withoutRecording;
    bool operator==(const Status&) const = default;
  };

  virtual ~MeasurementSdDownload() = default;
  virtual Status status() const = 0;
  // Told of every change of the status.
  virtual Subscription listen(std::function<void(const Status&)> changed) = 0;
  // `window`: the starts the measurement's own card recordings may have; an older one is never taken.
  virtual QCoro::Task<> download(std::string comment, std::vector<std::pair<ConnectedDevicePtr, TesmarConfiguration>> devices,
                                 std::optional<MeasurementIdentification> identification,
                                 std::shared_ptr<const TesmarMask> mask, std::string measurementId,
                                 std::optional<DeviceRecordingWindow> window) = 0;
  virtual void cancel() = 0;
};

class MeasureTabSelection : public Cubit<bool> {
 public:
  explicit MeasureTabSelection(bool selected = true) : Cubit(selected) {}
  void setSelected(bool selected) { emit(selected); }
};

struct MeasuringViews {
  std::shared_ptr<TesmarMeasuringBloc> measuring;
  std::shared_ptr<StateHolder<DeviceConnectionState>> devices;
  // The order the user gave the device cards of the idle list; unset: an order that is not kept.
  std::shared_ptr<DevicesOrderCubit> devicesOrder;
  std::shared_ptr<SamplingRateCubit> samplingRates;
  std::shared_ptr<MeasurementIdentificationCubit> identificationSettings;
  std::shared_ptr<MeasuringDeviceConfigurations> deviceConfigurations;
  std::shared_ptr<CameraDevicesCubit> cameras;  // none: no camera is recorded
  std::shared_ptr<TesmarMaskCubit> mask;
  std::shared_ptr<TesmarMaskRepository> maskLibrary;
  std::shared_ptr<MeasurementTimerCubit> timer;
  std::shared_ptr<ClinicalDatabaseBridge> database = std::make_shared<DisconnectedDatabaseBridge>();
  std::shared_ptr<MeasuringRecordingSide> recording;  // none: a reset returns only the measuring holder
  std::optional<FileStorageRepository> storage;
  std::shared_ptr<MeasureTabSelection> tab;  // none: always shown
  std::shared_ptr<DisplaySettingsCubit> displaySettings;  // none: the defaults
  std::shared_ptr<MaskCalculationSettingsCubit> meanPressureMode;  // none: loaded cells
  std::shared_ptr<const MaskLiveMeasuring> maskLive;  // the mask editor's live frames; none: no frames
  // The mask wizard's choice of configuration files; none: the configuration folder's files.
  MaskConfigurationFileSelectionFactory maskConfigurationSelection;
  // Reconnects a device lost while measuring; none: the lost device's warning cannot reconnect.
  std::shared_ptr<TesmarConnectionHub> hub;
  Clock* clock = &Clock::system();
  FirmwarePageOpener openFirmwarePage;
  // A notice of the room that sends the measurement elsewhere (the Lab Streaming Layer), shown
  // above the page's body; it shows or hides itself. Empty or null: none.
  std::function<QWidget*(QWidget* parent)> streamingNotice;
  // Leads to the settings where identification fields are defined; none: the message alone.
  std::function<void()> openIdentificationSettings;
  // Tests force a phone here.
  std::function<QuantoriumPlatformCapabilities(const QWidget*)> platform = QuantoriumPlatformCapabilities::fromContext;
  // Where the views' events go; the measuring holder when unset (tests record them on the way).
  std::function<void(TesmarMeasuringEvent)> sendEvent;

  void send(TesmarMeasuringEvent event) const {
    if (sendEvent) {
      sendEvent(std::move(event));
    } else {
      measuring->add(std::move(event));
    }
  }
};

}  // namespace quantorium
