#include "link/protocol/commands.h"

#include <cstdio>
#include <stdexcept>

namespace quantorium {

namespace {

std::string code(int value) { return std::to_string(value); }

Bytes u16Bytes(std::uint16_t value) {
  Bytes out;
  appendU16(out, value);
  return out;
}

}  // namespace

std::string PortNumbers::toString() const {
  return "PortNumbers(interfacePort: " + code(interfacePort) + ", dataPort: " + code(dataPort) +
         ", logPort: " + code(logPort) + ")";
}

// ---------------------------------------------------------------------------------------------
// Decoders

PortNumbers portNumbersParser(ByteView payload) {
  const ByteReader r(payload);
  return PortNumbers{r.u16(0), r.u16(2), r.u16(4)};
}

std::string macAddressParser(ByteView payload) {
  const ByteReader r(payload);
  std::string text;
  for (std::size_t i = 0; i < 6; ++i) {
    char part[4];
    std::snprintf(part, sizeof part, "%02x", r.u8(i));
    if (i) text += ':';
    text += part;
  }
  return text;
}

SdCardInfo sdCardInfoParser(ByteView payload) {
  const ByteReader r(payload);
  const SdCardInfo info{r.i64(0), r.i64(8)};
  // The used space is total minus free; a pair whose difference leaves int64 is no card's.
  std::int64_t used = 0;
  if (__builtin_sub_overflow(info.totalSpace, info.freeSpace, &used)) {
    throw ReplyDecodeError("SD card sizes out of range: total " + std::to_string(info.totalSpace) + ", free " +
                           std::to_string(info.freeSpace));
  }
  return info;
}

std::vector<bool> matrixMaskParser(ByteView payload) {
  std::vector<bool> flags;
  flags.reserve(payload.size() * 8);
  for (std::uint8_t byte : payload) {
    for (int bit = 7; bit >= 0; --bit) flags.push_back(((byte >> bit) & 1) != 0);
  }
  return flags;
}

ConfigFileNameResponse configFileNameParser(ByteView payload) {
  const ByteReader r(payload);
  return ConfigFileNameResponse{r.u8(0) == 0, stringResultParser(payload, 1)};
}

TesmarDirectory listFoldersParser(ByteView payload) {
  TesmarDirectory directory;
  std::vector<std::string>* collecting = nullptr;
  std::size_t start = 0;
  auto piece = [&](std::size_t end) {
    if (end == start) return;
    // Every piece is checked as UTF-8; a trailing sentinel keeps its last character.
    Bytes text(payload.begin() + static_cast<std::ptrdiff_t>(start), payload.begin() + static_cast<std::ptrdiff_t>(end));
    text.push_back(0);
    std::string name = stringResultParser(text);
    if (name == "[DIRs]") {
      collecting = &directory.folders;
    } else if (name == "[FILEs]") {
      collecting = &directory.files;
    } else if (collecting) {
      collecting->push_back(std::move(name));
    }
  };
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (payload[i] == 0) {
      piece(i);
      start = i + 1;
    }
  }
  piece(payload.size());
  return directory;
}

Bytes packMatrixMask(const std::vector<bool>& flags) {
  if (flags.size() % 8 != 0) {
    throw std::invalid_argument("A matrix mask needs a multiple of 8 flags, got " + std::to_string(flags.size()));
  }
  Bytes bytes;
  bytes.reserve(flags.size() / 8);
  for (std::size_t i = 0; i < flags.size(); i += 8) {
    std::uint8_t byte = 0;
    for (std::size_t k = 0; k < 8; ++k) byte = static_cast<std::uint8_t>((byte << 1) | (flags[i + k] ? 1 : 0));
    bytes.push_back(byte);
  }
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// Set-style commands

SetZeroCommand::SetZeroCommand() : SettingsConfirmationCommand("SetZeroCommand", SetCommandRequest(kCode, u16Bytes(100))) {}

std::string SetZeroCommand::toString() const {
  return "SetZeroCommand(commandCode: " + code(commandCode()) + " amountOfAveraging: " + code(amountOfAveraging()) +
         " )";
}

StartCommand::StartCommand() : SettingsConfirmationCommand("StartCommand", SetCommandRequest(kCode)) {}

std::string StartCommand::toString() const {
  return "StartCommand(commandCode: " + code(commandCode()) + ", obmFileName: " + textOf(_obmFileName) + ")";
}

std::string SetRestartCommand::toString() const { return "RestartCommand(commandCode: " + code(commandCode()) + ")"; }

std::string SetSaveSettingsToSdCardsCommand::toString() const {
  return "SetSaveSettingsToSdCards(settingsFileName: " + textOf(_settingsFileName) + ")";
}

SetPortNumbersCommand::SetPortNumbersCommand(PortNumbers portNumbers)
    : SettingsConfirmationCommand("SetPortNumbersCommand", SetCommandRequest(kCode, [&] {
                                    Bytes out;
                                    appendU16(out, static_cast<std::uint16_t>(portNumbers.interfacePort));
                                    appendU16(out, static_cast<std::uint16_t>(portNumbers.dataPort));
                                    appendU16(out, static_cast<std::uint16_t>(portNumbers.logPort));
                                    return out;
                                  }())),
      _portNumbers(portNumbers) {}

std::string SetPortNumbersCommand::toString() const {
  return "SetPortNumbersCommand(commandCode: " + code(commandCode()) + ", portNumbers: " + _portNumbers.toString() + ")";
}

SetDateTimeCommand::SetDateTimeCommand(SystemTime dateTime)
    : SettingsConfirmationCommand(
          "SetDateTimeCommand",
          Uint64ArgumentCommandRequest(kCode, static_cast<std::uint64_t>(toMicrosecondsSinceEpoch(dateTime)))),
      _dateTime(dateTime) {}

std::string SetDateTimeCommand::toString() const {
  return "SetDateTimeCommand(commandCode: " + code(commandCode()) + ", dateTime: " + formatIso8601Local(_dateTime) + ")";
}

SetReceiverSignalAmplificationCommand::SetReceiverSignalAmplificationCommand(int amplificationLevel)
    : SettingsConfirmationCommand("SetReceiverSignalAmplificationCommand",
                                  Uint16ArgumentCommandRequest(kCode, static_cast<std::uint16_t>(amplificationLevel))),
      _level(amplificationLevel) {}

std::string SetReceiverSignalAmplificationCommand::toString() const {
  return "SetReceiverSignalAmplificationCommand(commandCode: " + code(commandCode()) +
         ", amplificationLevel: " + code(_level) + ")";
}

SetGainAndOffsetCommand::SetGainAndOffsetCommand(double gain, double offset)
    : SettingsConfirmationCommand("SetGainAndOffsetCommand", SetCommandRequest(kCode, [&] {
                                    Bytes out;
                                    appendF32(out, static_cast<float>(gain));
                                    appendF32(out, static_cast<float>(offset));
                                    return out;
                                  }())),
      _gain(gain),
      _offset(offset) {}

std::string SetGainAndOffsetCommand::toString() const {
  return "SetGainAndOffsetCommand(commandCode: " + code(commandCode()) + ", gain: " + formatDouble(_gain) +
         ", offset: " + formatDouble(_offset) + ")";
}

SetMatrixMaskCommand::SetMatrixMaskCommand(const std::vector<bool>& flags)
    : SettingsConfirmationCommand("SetMatrixMaskCommand", SetCommandRequest(kCode, packMatrixMask(flags))) {}

SetAveragingSamplingCommand::SetAveragingSamplingCommand(int averagingSamplingRate)
    : SettingsConfirmationCommand("SetAveragingSamplingCommand",
                                  Uint16ArgumentCommandRequest(kCode, static_cast<std::uint16_t>(averagingSamplingRate))),
      _rate(averagingSamplingRate) {}

std::string SetAveragingSamplingCommand::toString() const {
  return "SetAveragingSamplingCommand(commandCode: " + code(commandCode()) + ", averagingSamplingRate: " + code(_rate) +
         ")";
}

SetSamplingRateCommand::SetSamplingRateCommand(int rateInHz)
    : SettingsConfirmationCommand("SetSamplingRateCommand", SetCommandRequest(kCode, [&] {
                                    Bytes out;
                                    appendU32(out, static_cast<std::uint32_t>(rateInHz) * 1000u);
                                    return out;
                                  }())),
      _rateInHz(rateInHz) {}

std::string SetSamplingRateCommand::toString() const {
  return "SetSamplingRateCommand(commandCode: " + code(commandCode()) + ", targetFrameRateMilliHz: " + code(_rateInHz) +
         ")";
}

SetConfigFileNameCommand::SetConfigFileNameCommand(std::string name)
    : SettingsConfirmationCommand("SetConfigFileNameCommand", SetCommandRequest(kCode, [&] {
                                    Bytes out = CommandArgumentParser::boolParser(true);
                                    const Bytes text = CommandArgumentParser::stringParser(name);
                                    out.insert(out.end(), text.begin(), text.end());
                                    return out;
                                  }())),
      _name(std::move(name)) {}

std::string SetConfigFileNameCommand::toString() const {
  return "SetConfigFileNameCommand(commandCode: " + code(commandCode()) + ", isPersistent: true, name: " + _name + ")";
}

SetNewFolderCommand::SetNewFolderCommand(std::string folderName)
    : SettingsConfirmationCommand("SetNewFolderCommand", StringArgumentCommandRequest(kCode, folderName)),
      _folderName(std::move(folderName)) {}

SetDeleteFileCommand::SetDeleteFileCommand(std::string fileName)
    : SettingsConfirmationCommand("SetDeleteFileCommand",
                                  SetCommandRequest(kCode, CommandArgumentParser::stringParser(fileName))),
      _fileName(std::move(fileName)) {}

// ---------------------------------------------------------------------------------------------
// Commands answered with a value

namespace {
std::string textReply(ByteView payload) { return stringResultParser(payload); }
}  // namespace

SetDeviceNameCommand::SetDeviceNameCommand(std::string deviceName)
    : GetCommand("SetDeviceNameCommand", StringArgumentCommandRequest(kCode, deviceName),
                 replyOf<std::string>(kCode, textReply)),
      _deviceName(std::move(deviceName)) {}

std::string SetDeviceNameCommand::toString() const {
  return "SetDeviceNameCommand(commandCode: " + code(commandCode()) + ", deviceName: " + _deviceName + ")";
}

GetMacAddressCommand::GetMacAddressCommand()
    : GetCommand("GetMacAddressCommand", GetCommandRequest(kCode), replyOf<std::string>(kCode, macAddressParser, 6)) {}
GetPortNumbersCommand::GetPortNumbersCommand()
    : GetCommand("GetPortNumbersCommand", GetCommandRequest(kCode), replyOf<PortNumbers>(kCode, portNumbersParser)) {}
GetDeviceIdCommand::GetDeviceIdCommand()
    : GetCommand("GetDeviceIdCommand", GetCommandRequest(kCode), replyOf<std::string>(kCode, textReply)) {}
GetPlugIdCommand::GetPlugIdCommand()
    : GetCommand("GetPlugIdCommand", GetCommandRequest(kCode), replyOf<std::string>(kCode, textReply)) {}
GetDeviceNameCommand::GetDeviceNameCommand()
    : GetCommand("GetDeviceNameCommand", GetCommandRequest(kCode), replyOf<std::string>(kCode, textReply)) {}
GetDeviceFirmwareVersionCommand::GetDeviceFirmwareVersionCommand()
    : GetCommand("GetDeviceFirmwareVersionCommand", GetCommandRequest(kCode), VersionNumberResponse(kCode)) {}
GetDeviceHardwareVersionCommand::GetDeviceHardwareVersionCommand()
    : GetCommand("GetDeviceHardwareVersionCommand", GetCommandRequest(kCode), VersionNumberResponse(kCode)) {}
GetSdCardInfoCommand::GetSdCardInfoCommand()
    : GetCommand("GetSdCardInfoCommand", GetCommandRequest(kCode), replyOf<SdCardInfo>(kCode, sdCardInfoParser)) {}
GetDateTimeCommand::GetDateTimeCommand()
    : GetCommand("GetDateTimeCommand", GetCommandRequest(kCode), DateTimeCommandResponse(kCode)) {}
GetReceiverSignalAmplificationCommand::GetReceiverSignalAmplificationCommand()
    : GetCommand("GetReceiverSignalAmplificationCommand", GetCommandRequest(kCode), Uint16CommandResponse(kCode)) {}
GetMatrixMaskCommand::GetMatrixMaskCommand()
    : GetCommand("GetMatrixMaskCommand", GetCommandRequest(kCode),
                 replyOf<std::vector<bool>>(kCode, matrixMaskParser)) {}
GetAveragingSamplingCommand::GetAveragingSamplingCommand()
    : GetCommand("GetAveragingSamplingCommand", GetCommandRequest(kCode), Uint16CommandResponse(kCode)) {}
GetSamplingRateCommand::GetSamplingRateCommand()
    : GetCommand("GetSamplingRateCommand", GetCommandRequest(kCode), Uint32CommandResponse(kCode)) {}
GetConfigFileNameCommand::GetConfigFileNameCommand()
    : GetCommand("GetConfigFileNameCommand", GetCommandRequest(kCode),
                 replyOf<ConfigFileNameResponse>(kCode, configFileNameParser)) {}
GetListFoldersCommand::GetListFoldersCommand(std::string path)
    : GetCommand("GetListFoldersCommand", StringArgumentCommandRequest(kCode, path),
                 replyOf<TesmarDirectory>(kCode, listFoldersParser)) {}

}  // namespace quantorium
