#pragma once
// A device whose every operation is refused, with an identity, a state and open streams: the base
// of test devices that script only the operations their test drives.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "domain/tesmar_device.h"

namespace quantorium::testing {

class RefusingTesmarDevice : public TesmarDevice {
 public:
  RefusingTesmarDevice(std::string id, TesmarState state, std::string ip = "127.0.0.9", int port = 4000)
      : deviceId(std::move(id)), deviceIp(std::move(ip)), devicePort(port), deviceState(state) {}

  std::string id() const override { return deviceId; }
  std::string ip() const override { return deviceIp; }
  int port() const override { return devicePort; }
  std::optional<std::string> hostname() const override { return std::nullopt; }
  int commandPort() const override { return devicePort; }
  TesmarState state() const override { return deviceState; }
  Stream<TesmarFrame> measurementStream() const override { return _frames.stream(); }
  Stream<Battery> batteryStream() const override { return _batteries.stream(); }
  Stream<ConnectionHealth> connectionHealthStream() const override { return _health.stream(); }

  DeviceTask<ConnectCommandSuccess> connect() override { co_return refused(); }
  DeviceTask<> disconnect() override { co_return refused(); }
  DeviceTask<> startHeartbeat() override { co_return refused(); }
  DeviceTask<std::string> getName() override { co_return refused(); }
  DeviceTask<> setName(std::string) override { co_return refused(); }
  DeviceTask<std::string> getDeviceId() override { co_return refused(); }
  DeviceTask<std::string> getPlugId() override { co_return refused(); }
  DeviceTask<VersionNumber> getFirmwareVersion() override { co_return refused(); }
  DeviceTask<VersionNumber> getHardwareVersion() override { co_return refused(); }
  DeviceTask<std::string> getMacAddress() override { co_return refused(); }
  DeviceTask<Battery> battery() override { co_return refused(); }
  DeviceTask<TesmarSystemStatus> systemStatus() override { co_return refused(); }
  DeviceTask<SamplingRateInfo> samplingRateInfo() override { co_return refused(); }
  DeviceTask<int> getSampleRateInHz() override { co_return refused(); }
  DeviceTask<> setSampleRateInHz(int) override { co_return refused(); }
  DeviceTask<TesmarMeasurementSettings> measurementSettings() override { co_return refused(); }
  DeviceTask<> setMeasurementSettings(TesmarMeasurementSettings) override { co_return refused(); }
  DeviceTask<std::vector<bool>> mask() override { co_return refused(); }
  DeviceTask<> setMask(std::vector<bool>) override { co_return refused(); }
  DeviceTask<int> amplificationLevel() override { co_return refused(); }
  DeviceTask<> setAmplificationLevel(int) override { co_return refused(); }
  DeviceTask<int> averagingFactor() override { co_return refused(); }
  DeviceTask<> setAveragingFactor(int) override { co_return refused(); }
  DeviceTask<> setGainAndOffset(double, double) override { co_return refused(); }
  DeviceTask<std::optional<ConfigFileNameResponse>> getConfigFileName() override { co_return refused(); }
  DeviceTask<> setConfigFileName(std::string) override { co_return refused(); }
  DeviceTask<TesmarWifiPower> getWifiTxPower() override { co_return refused(); }
  DeviceTask<> setWifiTxPower(SetTesmarWifiPower) override { co_return refused(); }
  DeviceTask<DateTime> datetime() override { co_return refused(); }
  DeviceTask<> setDatetime(DateTime) override { co_return refused(); }
  DeviceTask<TimeSync> setTimeSync() override { co_return refused(); }
  DeviceTask<TimeSync> getTimeSync() override { co_return refused(); }
  DeviceTask<Stream<TesmarFrame>> startMeasurement(std::optional<std::string>) override { co_return refused(); }
  DeviceTask<> stopMeasurement() override { co_return refused(); }
  DeviceTask<> zero() override { co_return refused(); }
  DeviceTask<SdCardSpace> sdCardInfo() override { co_return refused(); }
  DeviceTask<TesmarDirectory> getFolders(std::string) override { co_return refused(); }
  DeviceTask<> setNewFolder(std::string) override { co_return refused(); }
  DeviceTask<> deleteFile(std::string) override { co_return refused(); }
  DeviceTask<std::string> uploadFile(std::filesystem::path, std::string, TransferCancellationToken) override { co_return refused(); }
  DeviceTask<std::string> uploadBytes(std::vector<std::uint8_t>, std::string, TransferCancellationToken) override { co_return refused(); }
  DeviceTask<std::filesystem::path> downloadFile(std::string, std::filesystem::path, DownloadProgress, TransferCancellationToken) override { co_return refused(); }
  DeviceTask<> setSaveSettingsToSdCard(std::optional<std::string>) override { co_return refused(); }
  DeviceTask<> restart() override { co_return refused(); }
  DeviceTask<> restartIntoBootMode() override { co_return refused(); }
  DeviceTask<> powerOff() override { co_return refused(); }

  std::string deviceId;
  std::string deviceIp;
  int devicePort;
  TesmarState deviceState;

 protected:
  static Failure<SensorControllerFailure> refused() { return Failure(SensorControllerFailure(std::string("refused by the test device"))); }
  StreamController<TesmarFrame> _frames;
  StreamController<Battery> _batteries;
  StreamController<ConnectionHealth> _health;
};

}  // namespace quantorium::testing
