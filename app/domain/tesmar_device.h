#pragma once
// The one interface through which the rest of the program drives a TESMAR device, whatever kind it
// is (Wi-Fi device, its per-state objects, the simulated device, the connected-device wrapper).
// Every operation that talks to the device completes with a Result whose failure side is a
// SensorControllerFailure; device- and link-side problems never arrive as exceptions.
//
// Thread contract: the owner's event loop.

#include <QCoro/QCoroTask>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "foundation/stream.h"
#include "domain/date_time.h"
#include "domain/device_status.h"
#include "domain/sensor_controller_failure.h"
#include "domain/tesmar_device_types.h"
#include "domain/tesmar_frame.h"
#include "domain/version_number.h"

namespace quantorium {

template <class T = void>
using DeviceTask = QCoro::Task<Result<SensorControllerFailure, T>>;

// Bytes received so far and the total, as a download reports them.
using DownloadProgress = std::function<void(std::int64_t received, std::int64_t total)>;

class TesmarDevice {
 public:
  virtual ~TesmarDevice() = default;

  // Identity unless a kind says otherwise; a decorator compares the device it wraps.
  virtual bool equals(const TesmarDevice* other) const { return other == this; }

  // Synchronous properties. port() and commandPort() are the TCP command port of a Wi-Fi device.
  virtual std::string id() const = 0;
  virtual std::string ip() const = 0;
  virtual int port() const = 0;
  virtual std::optional<std::string> hostname() const = 0;
  virtual int commandPort() const = 0;
  virtual TesmarState state() const = 0;
  virtual Stream<TesmarFrame> measurementStream() const = 0;
  virtual Stream<Battery> batteryStream() const = 0;
  virtual Stream<ConnectionHealth> connectionHealthStream() const = 0;

  virtual DeviceTask<ConnectCommandSuccess> connect() = 0;
  virtual DeviceTask<> disconnect() = 0;
  virtual DeviceTask<> startHeartbeat() = 0;
  virtual DeviceTask<std::string> getName() = 0;
  virtual DeviceTask<> setName(std::string name) = 0;
  virtual DeviceTask<std::string> getDeviceId() = 0;
  virtual DeviceTask<std::string> getPlugId() = 0;
  virtual DeviceTask<VersionNumber> getFirmwareVersion() = 0;
  virtual DeviceTask<VersionNumber> getHardwareVersion() = 0;
  virtual DeviceTask<std::string> getMacAddress() = 0;
  virtual DeviceTask<Battery> battery() = 0;
  virtual DeviceTask<TesmarSystemStatus> systemStatus() = 0;
  virtual DeviceTask<SamplingRateInfo> samplingRateInfo() = 0;
  virtual DeviceTask<int> getSampleRateInHz() = 0;
  virtual DeviceTask<> setSampleRateInHz(int rateInHz) = 0;
  virtual DeviceTask<TesmarMeasurementSettings> measurementSettings() = 0;
  virtual DeviceTask<> setMeasurementSettings(TesmarMeasurementSettings settings) = 0;
  virtual DeviceTask<std::vector<bool>> mask() = 0;
  virtual DeviceTask<> setMask(std::vector<bool> mask) = 0;
  virtual DeviceTask<int> amplificationLevel() = 0;
  virtual DeviceTask<> setAmplificationLevel(int level) = 0;
  virtual DeviceTask<int> averagingFactor() = 0;
  virtual DeviceTask<> setAveragingFactor(int factor) = 0;
  virtual DeviceTask<> setGainAndOffset(double gain, double offset) = 0;
  virtual DeviceTask<std::optional<ConfigFileNameResponse>> getConfigFileName() = 0;
  virtual DeviceTask<> setConfigFileName(std::string fileName) = 0;
  virtual DeviceTask<TesmarWifiPower> getWifiTxPower() = 0;
  virtual DeviceTask<> setWifiTxPower(SetTesmarWifiPower power) = 0;
  virtual DeviceTask<DateTime> datetime() = 0;
  virtual DeviceTask<> setDatetime(DateTime dateTime) = 0;
  virtual DeviceTask<TimeSync> setTimeSync() = 0;
  virtual DeviceTask<TimeSync> getTimeSync() = 0;
  virtual DeviceTask<Stream<TesmarFrame>> startMeasurement(std::optional<std::string> obmFilename) = 0;
  virtual DeviceTask<> stopMeasurement() = 0;
  virtual DeviceTask<> zero() = 0;
  virtual DeviceTask<SdCardSpace> sdCardInfo() = 0;
  virtual DeviceTask<TesmarDirectory> getFolders(std::string path) = 0;
  virtual DeviceTask<> setNewFolder(std::string path) = 0;
  virtual DeviceTask<> deleteFile(std::string path) = 0;
  virtual DeviceTask<std::string> uploadFile(std::filesystem::path localPath, std::string devicePath, TransferCancellationToken token) = 0;
  virtual DeviceTask<std::string> uploadBytes(std::vector<std::uint8_t> bytes, std::string devicePath, TransferCancellationToken token) = 0;
  virtual DeviceTask<std::filesystem::path> downloadFile(std::string devicePath, std::filesystem::path localPath, DownloadProgress progress, TransferCancellationToken token) = 0;
  virtual DeviceTask<> setSaveSettingsToSdCard(std::optional<std::string> path) = 0;
  virtual DeviceTask<> restart() = 0;
  virtual DeviceTask<> restartIntoBootMode() = 0;
  virtual DeviceTask<> powerOff() = 0;

 protected:
  TesmarDevice() = default;
};

// Forwards every operation to the device it wraps; subclasses override what they guard or cache.
class TesmarDeviceDecorator : public TesmarDevice {
 public:
  explicit TesmarDeviceDecorator(std::shared_ptr<TesmarDevice> device) : _device(std::move(device)) {}

  const std::shared_ptr<TesmarDevice>& decorated() const { return _device; }

  // Never equal to null; equal to itself; against another decorator the two wrapped devices are
  // compared, against anything else the wrapped device is compared with it.
  bool equals(const TesmarDevice* other) const override;

  std::string id() const override { return _device->id(); }
  std::string ip() const override { return _device->ip(); }
  int port() const override { return _device->port(); }
  std::optional<std::string> hostname() const override { return _device->hostname(); }
  int commandPort() const override { return _device->commandPort(); }
  TesmarState state() const override { return _device->state(); }
  Stream<TesmarFrame> measurementStream() const override { return _device->measurementStream(); }
  Stream<Battery> batteryStream() const override { return _device->batteryStream(); }
  Stream<ConnectionHealth> connectionHealthStream() const override { return _device->connectionHealthStream(); }

  DeviceTask<ConnectCommandSuccess> connect() override { return _device->connect(); }
  DeviceTask<> disconnect() override { return _device->disconnect(); }
  DeviceTask<> startHeartbeat() override { return _device->startHeartbeat(); }
  DeviceTask<std::string> getName() override { return _device->getName(); }
  DeviceTask<> setName(std::string name) override { return _device->setName(std::move(name)); }
  DeviceTask<std::string> getDeviceId() override { return _device->getDeviceId(); }
  DeviceTask<std::string> getPlugId() override { return _device->getPlugId(); }
  DeviceTask<VersionNumber> getFirmwareVersion() override { return _device->getFirmwareVersion(); }
  DeviceTask<VersionNumber> getHardwareVersion() override { return _device->getHardwareVersion(); }
  DeviceTask<std::string> getMacAddress() override { return _device->getMacAddress(); }
  DeviceTask<Battery> battery() override { return _device->battery(); }
  DeviceTask<TesmarSystemStatus> systemStatus() override { return _device->systemStatus(); }
  DeviceTask<SamplingRateInfo> samplingRateInfo() override { return _device->samplingRateInfo(); }
  DeviceTask<int> getSampleRateInHz() override = 0;
  DeviceTask<> setSampleRateInHz(int rateInHz) override { return _device->setSampleRateInHz(rateInHz); }
  DeviceTask<TesmarMeasurementSettings> measurementSettings() override { return _device->measurementSettings(); }
  DeviceTask<> setMeasurementSettings(TesmarMeasurementSettings settings) override { return _device->setMeasurementSettings(std::move(settings)); }
  DeviceTask<std::vector<bool>> mask() override { return _device->mask(); }
  DeviceTask<> setMask(std::vector<bool> mask) override { return _device->setMask(std::move(mask)); }
  DeviceTask<int> amplificationLevel() override { return _device->amplificationLevel(); }
  DeviceTask<> setAmplificationLevel(int level) override { return _device->setAmplificationLevel(level); }
  DeviceTask<int> averagingFactor() override { return _device->averagingFactor(); }
  DeviceTask<> setAveragingFactor(int factor) override { return _device->setAveragingFactor(factor); }
  DeviceTask<> setGainAndOffset(double gain, double offset) override { return _device->setGainAndOffset(gain, offset); }
  DeviceTask<std::optional<ConfigFileNameResponse>> getConfigFileName() override { return _device->getConfigFileName(); }
  DeviceTask<> setConfigFileName(std::string fileName) override { return _device->setConfigFileName(std::move(fileName)); }
  DeviceTask<TesmarWifiPower> getWifiTxPower() override { return _device->getWifiTxPower(); }
  DeviceTask<> setWifiTxPower(SetTesmarWifiPower power) override { return _device->setWifiTxPower(power); }
  DeviceTask<DateTime> datetime() override { return _device->datetime(); }
  DeviceTask<> setDatetime(DateTime dateTime) override { return _device->setDatetime(dateTime); }
  DeviceTask<TimeSync> setTimeSync() override { return _device->setTimeSync(); }
  DeviceTask<TimeSync> getTimeSync() override { return _device->getTimeSync(); }
  DeviceTask<Stream<TesmarFrame>> startMeasurement(std::optional<std::string> obmFilename) override { return _device->startMeasurement(std::move(obmFilename)); }
  DeviceTask<> stopMeasurement() override { return _device->stopMeasurement(); }
  DeviceTask<> zero() override { return _device->zero(); }
  DeviceTask<SdCardSpace> sdCardInfo() override { return _device->sdCardInfo(); }
  DeviceTask<TesmarDirectory> getFolders(std::string path) override { return _device->getFolders(std::move(path)); }
  DeviceTask<> setNewFolder(std::string path) override { return _device->setNewFolder(std::move(path)); }
  DeviceTask<> deleteFile(std::string path) override { return _device->deleteFile(std::move(path)); }
  DeviceTask<std::string> uploadFile(std::filesystem::path localPath, std::string devicePath, TransferCancellationToken token) override { return _device->uploadFile(std::move(localPath), std::move(devicePath), std::move(token)); }
  DeviceTask<std::string> uploadBytes(std::vector<std::uint8_t> bytes, std::string devicePath, TransferCancellationToken token) override { return _device->uploadBytes(std::move(bytes), std::move(devicePath), std::move(token)); }
  DeviceTask<std::filesystem::path> downloadFile(std::string devicePath, std::filesystem::path localPath, DownloadProgress progress, TransferCancellationToken token) override { return _device->downloadFile(std::move(devicePath), std::move(localPath), std::move(progress), std::move(token)); }
  DeviceTask<> setSaveSettingsToSdCard(std::optional<std::string> path) override { return _device->setSaveSettingsToSdCard(std::move(path)); }
  DeviceTask<> restart() override { return _device->restart(); }
  DeviceTask<> restartIntoBootMode() override { return _device->restartIntoBootMode(); }
  DeviceTask<> powerOff() override { return _device->powerOff(); }

 private:
  std::shared_ptr<TesmarDevice> _device;
};

// A device kind that has its own JSON form (the Wi-Fi device).
class JsonWritableTesmarDevice {
 public:
  virtual ~JsonWritableTesmarDevice() = default;
  virtual nlohmann::json toJson() const = 0;
};

// Writes devices as JSON: a decorator is unwrapped, a device with its own form writes it, any
// other kind throws std::logic_error. Devices are read back by the Wi-Fi device's own reader.
struct TesmarDeviceConverter {
  static nlohmann::json toJson(const TesmarDevice& device);
};

}  // namespace quantorium
