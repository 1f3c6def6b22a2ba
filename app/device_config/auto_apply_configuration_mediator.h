#pragma once
// Gives every connected TESMAR device its configuration without the user doing anything. On each
// change of the device list it sorts the connected devices: measuring ones are left alone (and
// handed to the live measurement when they reconnected or measure on their own), devices on
// firmware 0.9.4.0 or newer get the main configuration of their SD card or, without one, the
// computer's file uploaded, older devices only get their stored file applied. It then ends each
// device's initialisation.
//
// Passes start on every change and overlap, but a device is handled by one pass at a time: a pass
// that finds a device in another pass's hands leaves it, and a fresh pass follows once the device
// is free, so a stale file is never uploaded over what another pass has just fetched.
//
//   auto mediator = AutoApplyConfigurationMediator::create({.devices = bloc, ...});
//   ...
//   mediator->close();   // the element left the tree: passes stop at their next step
//
// Thread contract: the UI event loop.

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "device_config/configuration.h"
#include "domain/version_number.h"
#include "foundation/state_holder.h"
#include "foundation/stream.h"
#include "hub/device_connection_bloc.h"

namespace quantorium {

using DeviceConfigurations = std::vector<std::pair<std::shared_ptr<ConnectedTesmarDevice>, TesmarConfiguration>>;

// One device of the running measurement.
struct MeasuringDevice {
  std::string id;
  std::shared_ptr<ConnectedTesmarDevice> device;
  TesmarConfiguration configuration;
};

// The live measurement as the mediator reads it.
struct LiveMeasurementSnapshot {
  // A measurement runs (with or without an error).
  bool measuring = false;
  // It was adopted from devices that were already measuring.
  bool adopted = false;
  std::vector<MeasuringDevice> devices;

  const MeasuringDevice* find(const std::string& id) const;
};

// The measuring side: its state, its reservations and its events, and the main tab. The root
// tree implements it over the measuring state holder and the navigation holder.
class LiveMeasurementLink {
 public:
  virtual ~LiveMeasurementLink() = default;
  virtual LiveMeasurementSnapshot snapshot() const = 0;
  // Reserved by an adjustment run.
  virtual bool isReserved(const std::string& deviceId) const = 0;
  virtual void deviceStoppedMeasurement(const std::string& deviceId) = 0;
  virtual void staleDevicesReconnected(DeviceConfigurations devices) = 0;
  virtual void attachRunningDevices(DeviceConfigurations devices) = 0;
  virtual void showMeasureTab() = 0;
};

// The configuration of no sensor: empty identifiers, zero settings, no geometry, 5 kPa resolution.
TesmarConfiguration emptyConfiguration();

inline constexpr VersionNumber kMinimumAutomaticConfigurationFirmware{0, 9, 4, 0};

// inProgress, obmInProgress and warmingUp count as measuring.
bool isMeasuring(const ConnectedTesmarDevice& device);

class AutoApplyConfigurationMediator : public std::enable_shared_from_this<AutoApplyConfigurationMediator> {
 public:
  struct Links {
    std::shared_ptr<StateHolder<DeviceConnectionState>> devices;
    // DeviceInitializationFinished to the device hub.
    std::function<void(const std::string& deviceId)> initializationFinished;
    // The holders the configuration flows use (deviceInformation, transfer, archive, storage).
    ConfigurationContext configuration;
    // Required: a mediator without the measuring side is refused.
    std::shared_ptr<LiveMeasurementLink> measurement;
    // Shows the search error and completes when it is closed.
    std::function<QCoro::Task<>()> showSearchError;
  };

  static std::shared_ptr<AutoApplyConfigurationMediator> create(Links links);
  ~AutoApplyConfigurationMediator();

  // Stops listening; running passes stop at their next step.
  void close();
  bool isMounted() const { return _mounted; }
  // No pass runs.
  bool isIdle() const { return _runningPasses == 0; }

 private:
  explicit AutoApplyConfigurationMediator(Links links);

  void start();
  // `only`: the devices a pass left to another one (nullopt: every connected device).
  QCoro::Task<> pass(DeviceConnectionState state, std::optional<std::set<std::string>> only = std::nullopt);
  QCoro::Task<> updateConfigurations(std::vector<std::shared_ptr<ConnectedTesmarDevice>> candidates);
  QCoro::Task<> handleUsableDevices(std::vector<std::shared_ptr<ConnectedTesmarDevice>> devices,
                                    DeviceInformationMap active);
  QCoro::Task<> handleUsableDevice(std::shared_ptr<ConnectedTesmarDevice> device, DeviceInformationMap active);
  QCoro::Task<> handleOldFirmwareDevices(std::vector<std::shared_ptr<ConnectedTesmarDevice>> devices,
                                         DeviceInformationMap active);
  QCoro::Task<> attachUnknownMeasuringDevices(std::vector<std::shared_ptr<ConnectedTesmarDevice>> devices);
  QCoro::Task<DeviceConfigurations> loadConfigFilesForDevices(std::vector<std::shared_ptr<ConnectedTesmarDevice>> connected,
                                                              std::set<std::string> ids, bool verifyDeviceConfig);
  // Applies the file where it lies; the result is only logged.
  QCoro::Task<> apply(std::shared_ptr<ConnectedTesmarDevice> device, std::filesystem::path file, bool upload);

  // The device is this pass's until released; false when another pass holds it.
  bool claim(const std::string& deviceId);
  void release(const std::string& deviceId);
  void finished(const std::string& deviceId);
  ConfigurationContext context() const;

  Links _links;
  Subscription _subscription;
  std::set<std::string> _handling;
  // Devices a pass found held by another: each is handled once more after its release.
  std::set<std::string> _left;
  bool _mounted = true;
  int _runningPasses = 0;
};

}  // namespace quantorium
