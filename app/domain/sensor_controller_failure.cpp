/*
 * Builds the cause of a failure from a caught exception, and writes a failure as one line of text
 * that starts with the class name of its kind.
 */
#include "domain/sensor_controller_failure.h"

namespace quantorium {

// The exception is rethrown here because a std::exception_ptr can't be inspected directly. A null
// pointer and an exception not derived from std::exception both get the text "unknown error", so
// two such causes compare equal, as equality looks at the text only.
FailureCause FailureCause::fromException(std::exception_ptr error) {
  FailureCause cause;
  cause._exception = error;
  try {
    if (error) std::rethrow_exception(error);
    cause._text = "unknown error";
  } catch (const std::exception& e) {
    cause._text = e.what();
  } catch (...) {
    cause._text = "unknown error";
  }
  return cause;
}

namespace {

const char* className(SensorControllerFailure::Kind kind) {
  using Kind = SensorControllerFailure::Kind;
  switch (kind) {
    case Kind::base: return "SensorControllerFailure";
    case Kind::wifi: return "WifiSensorControllerFailure";
    case Kind::notSupported: return "NotSupportedFailure";
    case Kind::unsupported: return "SensorControllerUnsupportedFailure";
    case Kind::state: return "StateFailure";
    case Kind::bluetooth: return "BluetoothSensorControllerFailure";
    case Kind::fileManagement: return "FileManagementSensorControllerFailure";
    case Kind::fileTooBig: return "FileTooBigSensorControllerFailure";
  }
  // Reached only when the value matches none of the enumerators above.
  return "SensorControllerFailure";
}

}  // namespace

std::string SensorControllerFailure::toString() const {
  std::string text = std::string(className(_kind)) + "(message: " + _message;
  // An absent error is written out, as in "WifiSensorControllerFailure(message: m, error: null)".
  if (_kind == Kind::wifi) text += ", error: " + (_error ? _error->text() : std::string("null"));
  if (_kind == Kind::fileManagement || _kind == Kind::fileTooBig) {
    text += std::string(", cancelled: ") + (_cancelled ? "true" : "false") + ", detail: " + _detail;
  }
  return text + ")";
}

}  // namespace quantorium
