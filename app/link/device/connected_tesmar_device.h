#pragma once
// The form in which the application holds a connected Wi-Fi device: a decorator with a cached
// copy of the device's properties, kept current by the operations that change or read them, a
// guard against overlapping zeroing, and refusals of shutdown operations on firmware before 1.0.
//
// Thread contract: the owner's event loop.

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <string>

#include "foundation/logger.h"
#include "foundation/stream.h"
#include "domain/tesmar_device.h"
#include "link/device/connected_device_properties.h"
#include "link/device/tesmar_wifi_device.h"

namespace quantorium {

// The event of the change stream: the properties were replaced.
struct PropertiesChanged {};

// Its operations keep the wrapper alive while they wait (the hub may drop it meanwhile), so it is
// always held by a shared_ptr when an operation runs.
class ConnectedTesmarDevice : public TesmarDeviceDecorator,
                              public std::enable_shared_from_this<ConnectedTesmarDevice> {
 public:
  ConnectedTesmarDevice(std::shared_ptr<TesmarWifiDevice> device, ConnectedDeviceProperties properties);
  // Any other kind of device (the simulated mats); it must write its own JSON form.
  ConnectedTesmarDevice(std::shared_ptr<TesmarDevice> device, ConnectedDeviceProperties properties);

  // {"device": the device's JSON, "properties": the properties}
  nlohmann::ordered_json toJson() const;
  // The device starts Stale.
  static Result<std::string, std::shared_ptr<ConnectedTesmarDevice>> fromJson(const nlohmann::json& json,
                                                                               TesmarWifiDevice::Links links = {});

  // Null when the wrapped device is not a Wi-Fi device.
  const std::shared_ptr<TesmarWifiDevice>& wifiDevice() const { return _wifiDevice; }
  const ConnectedDeviceProperties& properties() const { return _properties; }
  // Replaces the properties (the hub, e.g. to carry over a confirmed zeroing) and tells listeners.
  void setProperties(ConnectedDeviceProperties properties);
  Stream<PropertiesChanged> changes() const { return _changes.stream(); }
  const std::string& name() const { return _properties.name; }
  // "name" 10.0.0.7:4000 (with the trailing blank)
  std::string deviceInfo() const;
  std::string toString() const;

  DeviceTask<> setName(std::string name) override;
  DeviceTask<> setMask(std::vector<bool> mask) override;
  DeviceTask<> setAmplificationLevel(int level) override;
  DeviceTask<> setGainAndOffset(double gain, double offset) override;
  DeviceTask<TesmarSystemStatus> systemStatus() override;
  DeviceTask<SamplingRateInfo> samplingRateInfo() override;
  DeviceTask<int> getSampleRateInHz() override;
  DeviceTask<> setSampleRateInHz(int rateInHz) override;
  DeviceTask<> setAveragingFactor(int factor) override;
  DeviceTask<TesmarWifiPower> getWifiTxPower() override;
  DeviceTask<> setWifiTxPower(SetTesmarWifiPower power) override;
  DeviceTask<Stream<TesmarFrame>> startMeasurement(std::optional<std::string> obmFilename) override;
  DeviceTask<> stopMeasurement() override;
  DeviceTask<> zero() override;
  DeviceTask<> restart() override;
  DeviceTask<> restartIntoBootMode() override;
  DeviceTask<> powerOff() override;

 private:
  using Update = std::function<ConnectedDeviceProperties(const ConnectedDeviceProperties&)>;
  // Awaits the operation; on success replaces the properties with update(current) and tells listeners.
  template <class T>
  DeviceTask<T> _setValues(DeviceTask<T> operation, Update update);
  void replace(ConnectedDeviceProperties properties);
  Logger& log();
  bool shutdownSupported() const { return _properties.firmwareVersion.major() >= 1; }

  std::shared_ptr<TesmarWifiDevice> _wifiDevice;
  ConnectedDeviceProperties _properties;
  StreamController<PropertiesChanged> _changes;
  std::unique_ptr<PrefixLogger> _log;
};

}  // namespace quantorium
