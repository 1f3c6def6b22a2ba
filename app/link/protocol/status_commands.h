#pragma once
// The commands whose replies decode into the device status records (battery, system status,
// sampling rates, Wi-Fi power, measurement settings), and the shared command groups.

#include <memory>
#include <string>

#include "domain/device_status.h"
#include "domain/tesmar_device_types.h"
#include "link/protocol/commands.h"

namespace quantorium {

// Reply decoders; each throws ReplyDecodeError on a payload that does not fit.
Battery batteryStatusParser(ByteView payload);
TesmarSystemStatus systemStatusParser(ByteView payload);
TesmarWifiPower wifiTxPowerParser(ByteView payload);
SamplingRateInfo samplingRateInfoParser(ByteView payload);
// The mode is read with the wire values SetMeasurementSettingsCommand writes (online 1, hybrid 2,
// localStorage 3), so that settings the program sets read back unchanged.
TesmarMeasurementSettings measurementSettingsParser(ByteView payload);

// The mode's wire value, its position: online 0, hybrid 1, localStorage 2.
int wireValueOf(DataCollectionMode mode);

class GetBatteryStatusCommand : public GetCommand<Battery> {
 public:
  static constexpr int kCode = 2301;
  GetBatteryStatusCommand();
};
class GetSystemStatusCommand : public GetCommand<TesmarSystemStatus> {
 public:
  static constexpr int kCode = 2302;
  GetSystemStatusCommand();
};
class GetWifiTxPowerCommand : public GetCommand<TesmarWifiPower> {
 public:
  static constexpr int kCode = 2113;
  GetWifiTxPowerCommand();
};
class GetSamplingRateInfoCommand : public GetCommand<SamplingRateInfo> {
 public:
  static constexpr int kCode = 2461;
  GetSamplingRateInfoCommand();
  std::string toString() const override { return "GetSamplingRateInfo(commandCode: " + std::to_string(kCode) + ")"; }
};
class GetMeasurementSettingsCommand : public GetCommand<TesmarMeasurementSettings> {
 public:
  static constexpr int kCode = 2441;
  GetMeasurementSettingsCommand();
};

class SetMeasurementSettingsCommand : public SettingsConfirmationCommand {
 public:
  static constexpr int kCode = 441;
  explicit SetMeasurementSettingsCommand(const TesmarMeasurementSettings& settings);
  std::string toString() const override;

 private:
  std::string _settingsText;
};


class SetWifiTxPowerCommand : public SettingsConfirmationCommand {
 public:
  static constexpr int kCode = 113;
  static constexpr int kMinPowerQdbm = 8;
  static constexpr int kMaxPowerQdbm = 84;
  // Throws std::invalid_argument when a power lies outside 8..84.
  explicit SetWifiTxPowerCommand(const SetTesmarWifiPower& power);
  std::string toString() const override;

 private:
  int _normal;
  int _measurement;
};

// ---------------------------------------------------------------------------------------------
// Command groups: the shared instances of the commands without arguments and the builders of the
// others. Each group is created on first use.

struct SystemStatusCommands {
  GetBatteryStatusCommand getBatteryStatus;
  GetSystemStatusCommand getSystemStatus;
  GetDateTimeCommand getDateTime;
  SetDateTimeCommand setDateTime(SystemTime dateTime) const { return SetDateTimeCommand(dateTime); }
};

struct WifiCommunicationCommands {
  GetMacAddressCommand getMacAddress;
  GetPortNumbersCommand getPortNumbers;
  SetDisconnectCommand setDisconnect;
  SetRestartCommand setRestart;
  SetBootModeCommand setBootMode;
  PowerOffCommand powerOff;
  GetWifiTxPowerCommand getWifiTxPower;
  SetPortNumbersCommand setPortNumbers(PortNumbers ports) const { return SetPortNumbersCommand(ports); }
  SetWifiTxPowerCommand setWifiTxPower(const SetTesmarWifiPower& power) const { return SetWifiTxPowerCommand(power); }
};

struct DeviceInfoCommands {
  GetDeviceIdCommand getDeviceId;
  GetPlugIdCommand getPlugId;
  GetDeviceNameCommand getDeviceName;
  GetDeviceFirmwareVersionCommand getDeviceFirmwareVersion() const { return {}; }
  GetDeviceHardwareVersionCommand getDeviceHardwareVersion() const { return {}; }
  SetDeviceNameCommand setDeviceName(std::string name) const { return SetDeviceNameCommand(std::move(name)); }
};

struct SdCardOperationCommands {
  GetSdCardInfoCommand getCardInfo() const { return {}; }
  SetDeleteFileCommand setDeleteFile(std::string fileName) const { return SetDeleteFileCommand(std::move(fileName)); }
  SetSaveSettingsToSdCardsCommand setSaveSettingsToSdCards() const { return {}; }
  SetNewFolderCommand setNewFolder(std::string folderName) const { return SetNewFolderCommand(std::move(folderName)); }
  GetListFoldersCommand getListFolders(std::string path) const { return GetListFoldersCommand(std::move(path)); }
  SetInterruptTransferCommand interruptTransfer() const { return {}; }
};

struct SettingsCommands {
  GetReceiverSignalAmplificationCommand getReceiverSignalAmplification;
  GetMeasurementSettingsCommand getMeasurementSettings;
  GetMatrixMaskCommand getMatrixMask;
  GetAveragingSamplingCommand getAveragingSampling;
  GetSamplingRateInfoCommand getSamplingRateInfo;
  GetSamplingRateCommand getSamplingRate;
  GetConfigFileNameCommand getConfigFileName;
};

struct ActionCommands {
  StopCommand stop;
  SetZeroCommand setZero() const { return {}; }
  StartCommand setStartMeasurement() const { return {}; }
};

struct Commands {
  static const SystemStatusCommands& systemStatusCommands();
  static const WifiCommunicationCommands& wifiCommunicationCommands();
  static const DeviceInfoCommands& deviceInfoCommands();
  static const SdCardOperationCommands& sdCardOperationCommands();
  static const SettingsCommands& settingsCommands();
  static const ActionCommands& actionCommands();
};

}  // namespace quantorium
