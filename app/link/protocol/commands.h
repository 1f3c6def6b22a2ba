/*
 * Pairs the requests sent to a device with the type of their reply. A class derived from
 * SettingsConfirmationCommand expects a result code back; one derived from GetCommand<T> expects a
 * payload that becomes a T, either a plain value or one of the reply records. The number that
 * identifies a command is its static kCode. Arguments enter through the constructor and the
 * classes declare no setters for them, so a changed value means a new command object.
 */
#pragma once
// The TESMAR command catalogue: every command the program sends, with its argument bytes and the
// decoder of its reply. Commands without arguments are shared instances in the command groups
// (Commands::actionCommands() ...); commands with arguments are built where they are sent.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/formatting.h"
#include "domain/tesmar_device_types.h"
#include "domain/version_number.h"
#include "link/protocol/command_frame.h"

namespace quantorium {

// ---------------------------------------------------------------------------------------------
// Reply records

struct PortNumbers {
  int interfacePort = 0;
  int dataPort = 0;
  int logPort = 0;
  // Compares member by member, so ports 5000, 5001, 5002 differ from 5000, 5002, 5001.
  bool operator==(const PortNumbers&) const = default;
  std::string toString() const;
};

struct SdCardInfo {
  std::int64_t totalSpace = 0;
  std::int64_t freeSpace = 0;
  bool operator==(const SdCardInfo&) const = default;
  // The second value is the used space, not the free space held here: a total of 32000 with 12000
  // free becomes {32000, 20000}.
  SdCardSpace toSpace() const { return {totalSpace, totalSpace - freeSpace}; }
};

// ---------------------------------------------------------------------------------------------
// Reply decoders of the catalogue; each throws ReplyDecodeError on a payload that does not fit.

PortNumbers portNumbersParser(ByteView payload);
// "0a:1b:2c:3d:4e:5f"
std::string macAddressParser(ByteView payload);
SdCardInfo sdCardInfoParser(ByteView payload);
// Every byte gives 8 flags, bit 7 first.
std::vector<bool> matrixMaskParser(ByteView payload);
ConfigFileNameResponse configFileNameParser(ByteView payload);
TesmarDirectory listFoldersParser(ByteView payload);

// Packs flags 8 to a byte, the first flag in bit 7; the count must be a multiple of 8.
Bytes packMatrixMask(const std::vector<bool>& flags);

// ---------------------------------------------------------------------------------------------
// Set-style commands answered with a result code

class SetZeroCommand : public SettingsConfirmationCommand {
 public:
  SetZeroCommand();
  static constexpr int kCode = 1;
  // The same 50 for every instance; the constructor takes no value, so a caller cannot choose
  // another.
  int amountOfAveraging() const { return 50; }
  std::string toString() const override;
};

class StartCommand : public SettingsConfirmationCommand {
 public:
  StartCommand();
  static constexpr int kCode = 11;
  const std::optional<std::string>& obmFileName() const { return _obmFileName; }
  std::string toString() const override;

 private:
  std::optional<std::string> _obmFileName;
};

// A command without arguments, answered with a result code.
class PlainSetCommand : public SettingsConfirmationCommand {
 public:
  // The code is the only input to the request. The class name is passed as text because a base
  // constructor cannot see the derived type, so renaming a subclass means changing its string too.
  PlainSetCommand(std::string className, int code) : SettingsConfirmationCommand(std::move(className), SetCommandRequest(code)) {}
};

class StopCommand : public PlainSetCommand {
 public:
  static constexpr int kCode = 21;
  // kCode is a static constant, so it can be handed to the base constructor although no part of
  // the object exists yet. The subclasses below rely on the same rule.
  StopCommand() : PlainSetCommand("StopCommand", kCode) {}
};
class SetRestartCommand : public PlainSetCommand {
 public:
  static constexpr int kCode = 93;
  SetRestartCommand() : PlainSetCommand("SetRestartCommand", kCode) {}
  std::string toString() const override;
};
class PowerOffCommand : public PlainSetCommand {
 public:
  static constexpr int kCode = 94;
  PowerOffCommand() : PlainSetCommand("PowerOffCommand", kCode) {}
};
class SetBootModeCommand : public PlainSetCommand {
 public:
  static constexpr int kCode = 95;
  SetBootModeCommand() : PlainSetCommand("SetBootModeCommand", kCode) {}
};
class SetDisconnectCommand : public PlainSetCommand {
 public:
  static constexpr int kCode = 112;
  SetDisconnectCommand() : PlainSetCommand("SetDisconnectCommand", kCode) {}
};
class SetInterruptTransferCommand : public PlainSetCommand {
 public:
  static constexpr int kCode = 631;
  SetInterruptTransferCommand() : PlainSetCommand("SetInterruptTransferCommand", kCode) {}
  std::string toString() const override { return "InterruptTransfer()"; }
};
class SetSaveSettingsToSdCardsCommand : public PlainSetCommand {
 public:
  static constexpr int kCode = 642;
  SetSaveSettingsToSdCardsCommand() : PlainSetCommand("SetSaveSettingsToSdCardsCommand", kCode) {}
  const std::optional<std::string>& settingsFileName() const { return _settingsFileName; }
  std::string toString() const override;

 private:
  std::optional<std::string> _settingsFileName;
};

class SetPortNumbersCommand : public SettingsConfirmationCommand {
 public:
  static constexpr int kCode = 105;
  // Being explicit keeps a bare PortNumbers from turning into a command by implicit conversion.
  explicit SetPortNumbersCommand(PortNumbers portNumbers);
  const PortNumbers& portNumbers() const { return _portNumbers; }
  std::string toString() const override;

 private:
  PortNumbers _portNumbers;
};

class SetDateTimeCommand : public SettingsConfirmationCommand {
 public:
  static constexpr int kCode = 321;
  // The time is fixed at construction, so a command built early and sent late carries the earlier
  // moment.
  explicit SetDateTimeCommand(SystemTime dateTime);
  SystemTime dateTime() const { return _dateTime; }
  std::string toString() const override;

 private:
  SystemTime _dateTime;
};

class SetReceiverSignalAmplificationCommand : public SettingsConfirmationCommand {
 public:
  static constexpr int kCode = 401;
  // Takes an int, while GetReceiverSignalAmplificationCommand reads the level back as 16 unsigned
  // bits, so a value outside 0 to 65535 cannot come back unchanged.
  explicit SetReceiverSignalAmplificationCommand(int amplificationLevel);
  int amplificationLevel() const { return _level; }
  std::string toString() const override;

 private:
  int _level;
};

class SetGainAndOffsetCommand : public SettingsConfirmationCommand {
 public:
  static constexpr int kCode = 410;
  // Gain comes first, offset second; both are doubles, so swapped arguments still compile.
  SetGainAndOffsetCommand(double gain, double offset);
  std::string toString() const override;

 private:
  double _gain;
  double _offset;
};

// The flags are not kept as a member, so a caller that needs them later must hold its own copy.
// Sixteen flags fill two bytes; ten are refused.
class SetMatrixMaskCommand : public SettingsConfirmationCommand {
 public:
  static constexpr int kCode = 452;
  // Throws std::invalid_argument when the flag count is not a multiple of 8.
  explicit SetMatrixMaskCommand(const std::vector<bool>& flags);
};

class SetAveragingSamplingCommand : public SettingsConfirmationCommand {
 public:
  static constexpr int kCode = 471;
  explicit SetAveragingSamplingCommand(int averagingSamplingRate);
  std::string toString() const override;

 private:
  int _rate;
};

class SetSamplingRateCommand : public SettingsConfirmationCommand {
 public:
  static constexpr int kCode = 473;
  explicit SetSamplingRateCommand(int rateInHz);
  std::string toString() const override;

 private:
  int _rateInHz;
};

class SetConfigFileNameCommand : public SettingsConfirmationCommand {
 public:
  static constexpr int kCode = 481;
  // The base class is initialised before _name, so the request has to be built from the parameter
  // before that is moved into _name. The same order binds the other commands that keep a string
  // argument.
  explicit SetConfigFileNameCommand(std::string name);
  bool isPersistent() const { return true; }
  const std::string& name() const { return _name; }
  std::string toString() const override;

 private:
  std::string _name;
};

class SetNewFolderCommand : public SettingsConfirmationCommand {
 public:
  static constexpr int kCode = 602;
  explicit SetNewFolderCommand(std::string folderName);
  // A folder called run1 gives NewFolder(folderName: run1); the name is inserted without quotes or
  // escaping.
  std::string toString() const override { return "NewFolder(folderName: " + _folderName + ")"; }

 private:
  std::string _folderName;
};

class SetDeleteFileCommand : public SettingsConfirmationCommand {
 public:
  static constexpr int kCode = 623;
  explicit SetDeleteFileCommand(std::string fileName);
  std::string toString() const override { return "DeleteFile(fileName: " + _fileName + ")"; }

 private:
  std::string _fileName;
};

// ---------------------------------------------------------------------------------------------
// Commands answered with a value

class SetDeviceNameCommand : public GetCommand<std::string> {
 public:
  static constexpr int kCode = 203;
  // Although it changes a setting, this derives from GetCommand<std::string>: the reply is text
  // instead of a result code, so it cannot be passed where a SettingsConfirmationCommand is
  // expected.
  explicit SetDeviceNameCommand(std::string deviceName);
  std::string toString() const override;

 private:
  std::string _deviceName;
};

class GetMacAddressCommand : public GetCommand<std::string> {
 public:
  static constexpr int kCode = 2104;
  GetMacAddressCommand();
};
class GetPortNumbersCommand : public GetCommand<PortNumbers> {
 public:
  // Where a setting has both a writing and a reading command, the reading code is the writing code
  // plus 2000: 105 and 2105 for the ports, 473 and 2473 for the sampling rate.
  static constexpr int kCode = 2105;
  GetPortNumbersCommand();
};
class GetDeviceIdCommand : public GetCommand<std::string> {
 public:
  static constexpr int kCode = 2201;
  GetDeviceIdCommand();
};
class GetPlugIdCommand : public GetCommand<std::string> {
 public:
  static constexpr int kCode = 2202;
  GetPlugIdCommand();
};
class GetDeviceNameCommand : public GetCommand<std::string> {
 public:
  static constexpr int kCode = 2203;
  GetDeviceNameCommand();
};
class GetDeviceFirmwareVersionCommand : public GetCommand<VersionNumber> {
 public:
  static constexpr int kCode = 2205;
  GetDeviceFirmwareVersionCommand();
};
class GetDeviceHardwareVersionCommand : public GetCommand<VersionNumber> {
 public:
  static constexpr int kCode = 2207;
  GetDeviceHardwareVersionCommand();
};
class GetSdCardInfoCommand : public GetCommand<SdCardInfo> {
 public:
  static constexpr int kCode = 2231;
  GetSdCardInfoCommand();
};
class GetDateTimeCommand : public GetCommand<SystemTime> {
 public:
  static constexpr int kCode = 2321;
  GetDateTimeCommand();
};
class GetReceiverSignalAmplificationCommand : public GetCommand<std::uint16_t> {
 public:
  static constexpr int kCode = 2401;
  GetReceiverSignalAmplificationCommand();
};
class GetMatrixMaskCommand : public GetCommand<std::vector<bool>> {
 public:
  static constexpr int kCode = 2452;
  GetMatrixMaskCommand();
};
class GetAveragingSamplingCommand : public GetCommand<std::uint16_t> {
 public:
  static constexpr int kCode = 2471;
  GetAveragingSamplingCommand();
};
// The reply is 32 bits wide, unlike the 16-bit averaging value, so a rate beyond 65535 such as
// 100000 can be represented.
class GetSamplingRateCommand : public GetCommand<std::uint32_t> {
 public:
  static constexpr int kCode = 2473;
  GetSamplingRateCommand();
};
class GetConfigFileNameCommand : public GetCommand<ConfigFileNameResponse> {
 public:
  static constexpr int kCode = 2481;
  static constexpr const char* kNoConfigFile = "NoConfigFile";
  GetConfigFileNameCommand();
};
// Sent Set-style: the path travels as arguments.
class GetListFoldersCommand : public GetCommand<TesmarDirectory> {
 public:
  static constexpr int kCode = 2601;
  explicit GetListFoldersCommand(std::string path);
};

}  // namespace quantorium
