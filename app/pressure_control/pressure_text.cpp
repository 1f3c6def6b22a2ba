/*
 * Turns a message key, its values and its nested texts into the words of one catalogue. A single
 * function holds the wording of the keys and calls itself for nested texts with the same
 * catalogue, so a reason comes out in the language of the message around it. The English form is
 * that function run with the English catalogue, and both equality and stream output are built on
 * the English form. Nothing is kept between calls.
 */
#include "pressure_control/pressure_text.h"

#include <ostream>

#include "texts/app_localizations.h"

namespace quantorium {

// The values stay empty, so the order of `texts` is all that tells them apart: for
// autoDetectionCompleted the first is worded as the manometer's part and the second as the
// valve's.
PressureText PressureText::naming(PressureTextKey key, std::vector<PressureText> texts) {
  PressureText text(key);
  text._texts = std::move(texts);
  return text;
}

// The reason goes into the nested texts, not behind the values, so the two lists are indexed
// separately: because(valveOpenFailedBecause, {"COM3"}, r) is read back as value(0) = "COM3" and
// reason(0) = r.
PressureText PressureText::because(PressureTextKey key, std::vector<std::string> values, PressureText reason) {
  PressureText text(key, std::move(values));
  text._texts.push_back(std::move(reason));
  return text;
}

// Compares the rendered words, not the fields, so two different keys with the same English wording
// are equal, and so are two texts that differ only in a value their wording leaves out. Each
// comparison renders both sides in full, which costs more than comparing keys and values.
bool operator==(const PressureText& a, const PressureText& b) {
  return englishPressureText(a) == englishPressureText(b);
}

// The recursion through the nested texts ends because a text owns them by value and so cannot
// contain itself.
QString pressureText(const AppLocalizations& t, const PressureText& text) {
  // A missing value reads as empty rather than failing: the text still names what went wrong.
  const auto value = [&text](std::size_t index) {
    return index < text.values().size() ? QString::fromStdString(text.values()[index]) : QString();
  };
  // Counts in the nested texts only, so reason(0) is the first text however many values come
  // before it. A controlDisabledBecause made without a reason still gives its sentence, with that
  // place empty.
  const auto reason = [&](std::size_t index) {
    return index < text.texts().size() ? pressureText(t, text.texts()[index]) : QString();
  };
  // There is no default case, so a compiler that warns about unhandled enumerators points at a new
  // key without wording. The positions must follow the order noted at the enumerator:
  // valveRangeExceeded takes the pressure at 0 and the range at 1, and swapping them would still
  // compile because both are strings.
  switch (text.key()) {
    // A default-constructed text also lands here and, having no values, reads as empty.
    case PressureTextKey::reason: return value(0);
    case PressureTextKey::manometerInvalidCode: return t.pressureManometerInvalidCode(value(0));
    case PressureTextKey::manometerValueOverflow: return t.pressureManometerValueOverflow(value(0), value(1));
    case PressureTextKey::manometerValueAnswerLength: return t.pressureManometerValueAnswerLength(value(0));
    case PressureTextKey::manometerValueNotFinite: return t.pressureManometerValueNotFinite();
    case PressureTextKey::manometerValueOutOfRange: return t.pressureManometerValueOutOfRange(value(0));
    case PressureTextKey::manometerUnitAnswerLength: return t.pressureManometerUnitAnswerLength(value(0));
    case PressureTextKey::manometerUnsupportedUnit: return t.pressureManometerUnsupportedUnit(value(0));
    case PressureTextKey::manometerValueCommandIncomplete: return t.pressureManometerValueCommandIncomplete();
    case PressureTextKey::manometerUnitCommandIncomplete: return t.pressureManometerUnitCommandIncomplete();
    case PressureTextKey::manometerOpenFailed: return t.pressureManometerOpenFailed(value(0));
    case PressureTextKey::manometerOpenFailedBecause: return t.pressureManometerOpenFailedBecause(value(0), reason(0));
    case PressureTextKey::manometerNotConnected: return t.pressureManometerNotConnected();
    case PressureTextKey::manometerNoPressure: return t.pressureManometerNoPressure();
    case PressureTextKey::manometerNotConfigured: return t.pressureManometerNotConfigured();
    case PressureTextKey::valveUnsupportedRange: return t.pressureValveUnsupportedRange(value(0));
    case PressureTextKey::valveStepOutOfRange: return t.pressureValveStepOutOfRange();
    case PressureTextKey::valveNegativePressure: return t.pressureValveNegativePressure();
    case PressureTextKey::valveRangeExceeded: return t.pressureValveRangeExceeded(value(0), value(1));
    case PressureTextKey::valveRejected: return t.pressureValveRejected();
    case PressureTextKey::valveUnexpectedAnswer: return t.pressureValveUnexpectedAnswer(value(0));
    case PressureTextKey::valveNoAnswer: return t.pressureValveNoAnswer();
    case PressureTextKey::valveOpenFailed: return t.pressureValveOpenFailed(value(0));
    case PressureTextKey::valveOpenFailedBecause: return t.pressureValveOpenFailedBecause(value(0), reason(0));
    case PressureTextKey::valveWorkerOpenFailed: return t.pressureValveWorkerOpenFailed(value(0));
    case PressureTextKey::valveWorkerOpenFailedBecause: return t.pressureValveWorkerOpenFailedBecause(value(0), reason(0));
    case PressureTextKey::valveNotConnected: return t.pressureValveNotConnected();
    case PressureTextKey::valveNotConfigured: return t.pressureValveNotConfigured();
    case PressureTextKey::devicesNotConfigured: return t.pressureDevicesNotConfigured();
    case PressureTextKey::connectNeedsPort: return t.pressureConnectNeedsPort();
    case PressureTextKey::portStillHeld: return t.pressurePortStillHeld();
    case PressureTextKey::valveWorkerTimedOut: return t.pressureValveWorkerTimedOut(value(0), value(1));
    case PressureTextKey::manometerWorkerTimedOut: return t.pressureManometerWorkerTimedOut(value(0), value(1));
    case PressureTextKey::controlDisabled: return t.pressureControlDisabled();
    case PressureTextKey::controlDisabledBecause: return t.pressureControlDisabledBecause(reason(0));
    case PressureTextKey::setCancelledByRelease: return t.pressureSetCancelledByRelease();
    case PressureTextKey::setTo: return t.pressureSetTo(value(0));
    case PressureTextKey::readingStoppedForRelease: return t.pressureReadingStoppedForRelease();
    case PressureTextKey::readingSkippedWhileDisconnecting: return t.pressureReadingSkippedWhileDisconnecting();
    case PressureTextKey::manometerReadFailed: return t.pressureManometerReadFailed(reason(0));
    case PressureTextKey::manometerMeasured: return t.pressureManometerMeasured(value(0));
    case PressureTextKey::setting: return t.pressureSetting(value(0));
    case PressureTextKey::verifying: return t.pressureVerifying(value(0));
    case PressureTextKey::released: return t.pressureReleased();
    case PressureTextKey::controlReady: return t.pressureControlReady();
    case PressureTextKey::noReadingsInWindow: return t.pressureNoReadingsInWindow();
    case PressureTextKey::configWriteFailed: return t.pressureConfigWriteFailed(reason(0));
    case PressureTextKey::configNotReplaced: return t.pressureConfigNotReplaced();
    case PressureTextKey::portListFailed: return t.pressurePortListFailed(reason(0));
    case PressureTextKey::noPortsFound: return t.pressureNoPortsFound();
    case PressureTextKey::autoDetectionFailed: return t.pressureAutoDetectionFailed(reason(0));
    case PressureTextKey::autoDetectionCompleted: return t.pressureAutoDetectionCompleted(reason(0), reason(1));
    case PressureTextKey::portNotFound: return t.pressurePortNotFound();
    case PressureTextKey::valveTestFailed: return t.pressureValveTestFailed(reason(0));
    case PressureTextKey::twoMessages: return t.pressureTwoMessages(reason(0), reason(1));
    case PressureTextKey::valveStopFailed: return t.pressureValveStopFailed(reason(0));
    case PressureTextKey::valveStopped: return t.pressureValveStopped();
    case PressureTextKey::actionCancelled: return t.pressureActionCancelled();
    case PressureTextKey::benchRecordNotSaved: return t.pressureBenchRecordNotSaved(value(0), reason(0));
  }
  // Reached only if the key holds a number that is no enumerator, since each case above returns.
  return value(0);
}

std::string englishPressureText(const PressureText& text) {
  // The loaded catalogue is needed only within this expression; the returned string owns its UTF-8
  // words.
  return pressureText(*AppLocalizations::delegate().load(Locale{"en", "", ""}), text).toStdString();
}

std::ostream& operator<<(std::ostream& out, const PressureText& text) { return out << englishPressureText(text); }

}  // namespace quantorium
