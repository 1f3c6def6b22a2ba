#pragma once
// The result codes a TESMAR device answers to a command. Each member's value is its wire value.

#include <array>
#include <optional>
#include <string>

namespace quantorium {

enum class SetCommandResponses : int {
  success = 0,
  generalError = 1,
  argumentError = 2,
  argumentValueError = 3,
  alreadyConnected = 10,
  notConnected = 11,
  noSyncBytes = 12,
  zeroDataLength = 13,
  wrongLength = 14,
  measurementOrFiletransferInProgress = 20,
  notIdle = 21,
  noMeasurementFile = 22,
  notEnoughBattery = 31,
  commandNotFound = 100,
  // 1000 plus the POSIX error numbers 1 to 34.
  operationNotPermitted = 1001,
  noSuchFileOrDirectory = 1002,
  noSuchProcess = 1003,
  interruptedSystemCall = 1004,
  inputOutputError = 1005,
  noSuchDeviceOrAddress = 1006,
  argumentListTooLong = 1007,
  executableFormatError = 1008,
  badFileDescriptor = 1009,
  noChildProcesses = 1010,
  resourceTemporarilyUnavailable = 1011,
  outOfMemory = 1012,
  permissionDenied = 1013,
  badAddress = 1014,
  blockDeviceRequired = 1015,
  deviceOrResourceBusy = 1016,
  fileExists = 1017,
  crossDeviceLink = 1018,
  noSuchDevice = 1019,
  notADirectory = 1020,
  isADirectory = 1021,
  invalidArgument = 1022,
  fileTableOverflow = 1023,
  tooManyOpenFiles = 1024,
  notATty = 1025,
  textFileBusy = 1026,
  fileTooLarge = 1027,
  noSpaceLeftOnDevice = 1028,
  illegalSeek = 1029,
  readOnlyFileSystem = 1030,
  tooManyLinks = 1031,
  brokenPipe = 1032,
  mathArgumentOutOfDomainOfFunction = 1033,
  mathResultNotRepresentable = 1034,
};

// Every member in declaration order.
const std::array<SetCommandResponses, 48>& allSetCommandResponses();

constexpr int valueOf(SetCommandResponses code) { return static_cast<int>(code); }

// The member's name alone ("notIdle").
std::string nameOf(SetCommandResponses code);
// "SetCommandResponses.notIdle"
std::string toString(SetCommandResponses code);

// The member with that wire value; a value without a member throws std::invalid_argument.
SetCommandResponses setCommandResponseFromValue(int value);
std::optional<SetCommandResponses> setCommandResponseFromValueOrNull(int value);

}  // namespace quantorium
