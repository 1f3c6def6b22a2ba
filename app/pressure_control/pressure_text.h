#pragma once
// A text of the pressure control as a catalogue key and the values it names, made where the
// failure or the outcome is known; the screens word it in the language in force, logs and the
// failure's what() take its English words. A value that is itself a text (a reason, a port or
// "not found") is kept as a text, so it is worded in the same language.
// Plain values: made, copied and compared on any thread (a worker raises them).

#include <iosfwd>
#include <string>
#include <vector>

#include <QString>

namespace quantorium {

class AppLocalizations;

// Each key's values in order; "text" ones are the nested texts, in order.
enum class PressureTextKey {
  reason,  // words from elsewhere (the system, the serial library): shown as they are
  manometerInvalidCode,  // code
  manometerValueOverflow,  // mantissa, exponent
  manometerValueAnswerLength,  // length
  manometerValueNotFinite,
  manometerValueOutOfRange,  // value
  manometerUnitAnswerLength,  // length
  manometerUnsupportedUnit,  // unit
  manometerValueCommandIncomplete,
  manometerUnitCommandIncomplete,
  manometerOpenFailed,  // port
  manometerOpenFailedBecause,  // port, text reason
  manometerNotConnected,
  manometerNoPressure,
  manometerNotConfigured,
  valveUnsupportedRange,  // range
  valveStepOutOfRange,
  valveNegativePressure,
  valveRangeExceeded,  // pressure, range
  valveRejected,
  valveUnexpectedAnswer,  // answer
  valveNoAnswer,
  valveOpenFailed,  // port
  valveOpenFailedBecause,  // port, text reason
  valveWorkerOpenFailed,  // port
  valveWorkerOpenFailedBecause,  // port, text reason
  valveNotConnected,
  valveNotConfigured,
  devicesNotConfigured,
  connectNeedsPort,
  portStillHeld,
  valveWorkerTimedOut,  // operation, milliseconds
  manometerWorkerTimedOut,  // operation, milliseconds
  controlDisabled,
  controlDisabledBecause,  // text reason
  setCancelledByRelease,
  setTo,  // pressure
  readingStoppedForRelease,
  readingSkippedWhileDisconnecting,
  manometerReadFailed,  // text reason
  manometerMeasured,  // pressure
  setting,  // pressure
  verifying,  // pressure
  released,
  controlReady,
  noReadingsInWindow,
  configWriteFailed,  // text reason
  configNotReplaced,
  portListFailed,  // text reason
  noPortsFound,
  autoDetectionFailed,  // text reason
  autoDetectionCompleted,  // text manometer, text valve
  portNotFound,
  valveTestFailed,  // text reason
  twoMessages,  // text first, text second
  valveStopFailed,  // text reason
  valveStopped,
  actionCancelled,
  benchRecordNotSaved,  // pressure, text reason
};

class PressureText {
 public:
  PressureText() = default;
  PressureText(PressureTextKey key, std::vector<std::string> values = {}) : _key(key), _values(std::move(values)) {}
  // Words from elsewhere (the system's own error text, a port name), passed on as they are.
  PressureText(std::string words) : _values{std::move(words)} {}
  PressureText(const char* words) : PressureText(std::string(words)) {}
  // A text that names other texts (its reason, the ports found).
  static PressureText naming(PressureTextKey key, std::vector<PressureText> texts);
  // A text whose last argument is its reason.
  static PressureText because(PressureTextKey key, std::vector<std::string> values, PressureText reason);

  PressureTextKey key() const { return _key; }
  const std::vector<std::string>& values() const { return _values; }
  const std::vector<PressureText>& texts() const { return _texts; }

  // Equal when they read the same: a reason passed on as words equals the keyed text it was worded
  // from, so a snapshot made from either compares as the same message.
  friend bool operator==(const PressureText& a, const PressureText& b);

 private:
  PressureTextKey _key = PressureTextKey::reason;
  std::vector<std::string> _values;
  std::vector<PressureText> _texts;
};

// The text in the catalogue `texts`.
QString pressureText(const AppLocalizations& texts, const PressureText& text);
// Its English words, for logs, files and the failure's what().
std::string englishPressureText(const PressureText& text);

// The English words, for test messages and logs.
std::ostream& operator<<(std::ostream& out, const PressureText& text);

}  // namespace quantorium
