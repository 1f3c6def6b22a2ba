/*
 * Translates the integer result codes of device replies into enum members and members into text.
 * The lookup from number to member scans one shared list, while the names come from a separate
 * switch, so a new member has to be entered in both. The throwing lookup is built on the one that
 * returns an optional, and the qualified text is built on the plain name, so each rule sits in one
 * place.
 */
#include "link/protocol/set_command_responses.h"

#include <stdexcept>

namespace quantorium {

// The list lives in a function-local static, so it is built once on the first call, safely even
// with several threads, and the returned reference stays valid afterwards. The size is written in
// the declaration, in this signature and on the array itself, and all three have to change
// together with the enum.
const std::array<SetCommandResponses, 48>& allSetCommandResponses() {
  // 14 device codes and 34 codes from 1001 upward make 48 entries. More than 48 would not compile,
  // but fewer would: the unfilled tail would be zero, which is the value of success, and the list
  // would then hold success more than once.
  static const std::array<SetCommandResponses, 48> all = {
    SetCommandResponses::success,
    SetCommandResponses::generalError,
    SetCommandResponses::argumentError,
    SetCommandResponses::argumentValueError,
    SetCommandResponses::alreadyConnected,
    SetCommandResponses::notConnected,
    SetCommandResponses::noSyncBytes,
    SetCommandResponses::zeroDataLength,
    SetCommandResponses::wrongLength,
    SetCommandResponses::measurementOrFiletransferInProgress,
    SetCommandResponses::notIdle,
    SetCommandResponses::noMeasurementFile,
    SetCommandResponses::notEnoughBattery,
    SetCommandResponses::commandNotFound,
    SetCommandResponses::operationNotPermitted,
    SetCommandResponses::noSuchFileOrDirectory,
    SetCommandResponses::noSuchProcess,
    SetCommandResponses::interruptedSystemCall,
    SetCommandResponses::inputOutputError,
    SetCommandResponses::noSuchDeviceOrAddress,
    SetCommandResponses::argumentListTooLong,
    SetCommandResponses::executableFormatError,
    SetCommandResponses::badFileDescriptor,
    SetCommandResponses::noChildProcesses,
    SetCommandResponses::resourceTemporarilyUnavailable,
    SetCommandResponses::outOfMemory,
    SetCommandResponses::permissionDenied,
    SetCommandResponses::badAddress,
    SetCommandResponses::blockDeviceRequired,
    SetCommandResponses::deviceOrResourceBusy,
    SetCommandResponses::fileExists,
    SetCommandResponses::crossDeviceLink,
    SetCommandResponses::noSuchDevice,
    SetCommandResponses::notADirectory,
    SetCommandResponses::isADirectory,
    SetCommandResponses::invalidArgument,
    SetCommandResponses::fileTableOverflow,
    SetCommandResponses::tooManyOpenFiles,
    SetCommandResponses::notATty,
    SetCommandResponses::textFileBusy,
    SetCommandResponses::fileTooLarge,
    SetCommandResponses::noSpaceLeftOnDevice,
    SetCommandResponses::illegalSeek,
    SetCommandResponses::readOnlyFileSystem,
    SetCommandResponses::tooManyLinks,
    SetCommandResponses::brokenPipe,
    SetCommandResponses::mathArgumentOutOfDomainOfFunction,
    SetCommandResponses::mathResultNotRepresentable,
  };
  return all;
}

// The switch has no default label, which lets compilers with the matching warning switched on
// point out a member that has no case. The strings repeat the identifiers exactly, so renaming a
// member means editing its string as well.
std::string nameOf(SetCommandResponses code) {
  switch (code) {
    case SetCommandResponses::success: return "success";
    case SetCommandResponses::generalError: return "generalError";
    case SetCommandResponses::argumentError: return "argumentError";
    case SetCommandResponses::argumentValueError: return "argumentValueError";
    case SetCommandResponses::alreadyConnected: return "alreadyConnected";
    case SetCommandResponses::notConnected: return "notConnected";
    case SetCommandResponses::noSyncBytes: return "noSyncBytes";
    case SetCommandResponses::zeroDataLength: return "zeroDataLength";
    case SetCommandResponses::wrongLength: return "wrongLength";
    case SetCommandResponses::measurementOrFiletransferInProgress: return "measurementOrFiletransferInProgress";
    case SetCommandResponses::notIdle: return "notIdle";
    case SetCommandResponses::noMeasurementFile: return "noMeasurementFile";
    case SetCommandResponses::notEnoughBattery: return "notEnoughBattery";
    case SetCommandResponses::commandNotFound: return "commandNotFound";
    case SetCommandResponses::operationNotPermitted: return "operationNotPermitted";
    case SetCommandResponses::noSuchFileOrDirectory: return "noSuchFileOrDirectory";
    case SetCommandResponses::noSuchProcess: return "noSuchProcess";
    case SetCommandResponses::interruptedSystemCall: return "interruptedSystemCall";
    case SetCommandResponses::inputOutputError: return "inputOutputError";
    case SetCommandResponses::noSuchDeviceOrAddress: return "noSuchDeviceOrAddress";
    case SetCommandResponses::argumentListTooLong: return "argumentListTooLong";
    case SetCommandResponses::executableFormatError: return "executableFormatError";
    case SetCommandResponses::badFileDescriptor: return "badFileDescriptor";
    case SetCommandResponses::noChildProcesses: return "noChildProcesses";
    case SetCommandResponses::resourceTemporarilyUnavailable: return "resourceTemporarilyUnavailable";
    case SetCommandResponses::outOfMemory: return "outOfMemory";
    case SetCommandResponses::permissionDenied: return "permissionDenied";
    case SetCommandResponses::badAddress: return "badAddress";
    case SetCommandResponses::blockDeviceRequired: return "blockDeviceRequired";
    case SetCommandResponses::deviceOrResourceBusy: return "deviceOrResourceBusy";
    case SetCommandResponses::fileExists: return "fileExists";
    case SetCommandResponses::crossDeviceLink: return "crossDeviceLink";
    case SetCommandResponses::noSuchDevice: return "noSuchDevice";
    case SetCommandResponses::notADirectory: return "notADirectory";
    case SetCommandResponses::isADirectory: return "isADirectory";
    case SetCommandResponses::invalidArgument: return "invalidArgument";
    case SetCommandResponses::fileTableOverflow: return "fileTableOverflow";
    case SetCommandResponses::tooManyOpenFiles: return "tooManyOpenFiles";
    case SetCommandResponses::notATty: return "notATty";
    case SetCommandResponses::textFileBusy: return "textFileBusy";
    case SetCommandResponses::fileTooLarge: return "fileTooLarge";
    case SetCommandResponses::noSpaceLeftOnDevice: return "noSpaceLeftOnDevice";
    case SetCommandResponses::illegalSeek: return "illegalSeek";
    case SetCommandResponses::readOnlyFileSystem: return "readOnlyFileSystem";
    case SetCommandResponses::tooManyLinks: return "tooManyLinks";
    case SetCommandResponses::brokenPipe: return "brokenPipe";
    case SetCommandResponses::mathArgumentOutOfDomainOfFunction: return "mathArgumentOutOfDomainOfFunction";
    case SetCommandResponses::mathResultNotRepresentable: return "mathResultNotRepresentable";
  }
  // Reached by an enum value that equals no member. Such a value is legal because the enum has int
  // as its fixed underlying type; 500 cast to the enum comes back as "500".
  return std::to_string(valueOf(code));
}

// A value without a member yields its number after the dot, such as "SetCommandResponses.500",
// because nameOf falls back to the number.
std::string toString(SetCommandResponses code) { return "SetCommandResponses." + nameOf(code); }

// The values have gaps, for instance 4 to 9 and 15 to 19, so a plain cast could produce a value
// that is no member. Comparing against the list rules that out: 1021 gives isADirectory, 15 gives
// nullopt.
std::optional<SetCommandResponses> setCommandResponseFromValueOrNull(int value) {
  for (SetCommandResponses code : allSetCommandResponses()) {
    if (valueOf(code) == value) return code;
  }
  return std::nullopt;
}

SetCommandResponses setCommandResponseFromValue(int value) {
  // The condition asks whether the optional holds a member, not whether the code is nonzero, so
  // value 0 correctly returns success.
  if (auto code = setCommandResponseFromValueOrNull(value)) return *code;
  // The rejected number goes into the message, since the caller receives no member to report.
  throw std::invalid_argument("No device result code has the value " + std::to_string(value));
}

}  // namespace quantorium
