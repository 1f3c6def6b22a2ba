/*
 * Turns flow errors into display text and joins failures that happened one after another. An error
 * carries its kind, its arguments and a flat list of the failures that followed it. Chaining keeps
 * that list in order and free of repeats, and the text functions walk it from front to back.
 * Wording comes from the localizations passed in, so the same error can be shown in the user's
 * language or in English.
 */
#include "adjustment_flow/flow_error.h"

#include <algorithm>

#include "texts/app_localizations.h"

namespace quantorium {

namespace {

// A missing argument reads as empty rather than failing: the text still names what went wrong.
QString argument(const FlowError& error, std::size_t index) {
  return index < error.arguments.size() ? QString::fromStdString(error.arguments[index]) : QString();
}

// The text of the failure alone, without what followed it.
QString failureText(const AppLocalizations& t, const FlowError& error) {
  const auto a = [&error](std::size_t index) { return argument(error, index); };
  // Evaluated only by the kinds that name a refusal; an error without one falls back to a default
  // DeviceRefusal.
  const auto refusal = [&] { return deviceRefusalText(t, error.deviceRefusal.value_or(DeviceRefusal{})); };
  switch (error.kind) {
    // A structured pressure text takes precedence because it can be localized; otherwise the first
    // argument is shown as it was given.
    case FlowErrorKind::reason: return error.pressureText ? pressureText(t, *error.pressureText) : a(0);
    case FlowErrorKind::internalError: return t.flowInternalError();
    case FlowErrorKind::couldNotZeroDevice: return t.flowCouldNotZeroDevice(a(0));
    case FlowErrorKind::couldNotApplyConfigurationMask: return t.flowCouldNotApplyConfigurationMask();
    case FlowErrorKind::couldNotApplySensorGeometryMask: return t.flowCouldNotApplySensorGeometryMask();
    case FlowErrorKind::couldNotApplySettings: return t.flowCouldNotApplySettings();
    case FlowErrorKind::couldNotSetMeasurementSettings: return t.flowCouldNotSetMeasurementSettings(refusal());
    case FlowErrorKind::couldNotStartWarmup: return t.flowCouldNotStartWarmup();
    case FlowErrorKind::couldNotSetAdjustmentSettings: return t.flowCouldNotSetAdjustmentSettings(refusal());
    case FlowErrorKind::couldNotStartMeasurement: return t.flowCouldNotStartMeasurement();
    case FlowErrorKind::noFirstFrame: return t.flowNoFirstFrame();
    case FlowErrorKind::noFramesReceived: return t.flowNoFramesReceived();
    case FlowErrorKind::unequalFrames: return t.flowUnequalFrames();
    case FlowErrorKind::cellOutsideFrames: return t.flowCellOutsideFrames();
    case FlowErrorKind::incompleteMaskFrames: return t.flowIncompleteMaskFrames();
    case FlowErrorKind::measureAllReferencePressures: return t.flowMeasureAllReferencePressures();
    case FlowErrorKind::notEnoughReferencePoints: return t.flowNotEnoughReferencePoints();
    case FlowErrorKind::couldNotBuildTable: return t.flowCouldNotBuildTable();
    case FlowErrorKind::missingZeroLevel: return t.flowMissingZeroLevel(a(0));
    case FlowErrorKind::incompleteMaskData: return t.flowIncompleteMaskData();
    case FlowErrorKind::couldNotUploadCalibration: return t.flowCouldNotUploadCalibration();
    case FlowErrorKind::runNeedsPressureControl: return t.flowRunNeedsPressureControl();
    case FlowErrorKind::calibrationNeedsPressureControl: return t.flowCalibrationNeedsPressureControl();
    case FlowErrorKind::missingCalibrationConfiguration: return t.flowMissingCalibrationConfiguration();
    case FlowErrorKind::bootstrapDeviceCountMismatch: return t.flowBootstrapDeviceCountMismatch();
    case FlowErrorKind::bootstrapWithoutDevices: return t.flowBootstrapWithoutDevices();
    case FlowErrorKind::couldNotSaveMaskSession: return t.flowCouldNotSaveMaskSession(a(0));
    case FlowErrorKind::noCalibrationFrames: return t.flowNoCalibrationFrames(a(0));
    case FlowErrorKind::couldNotReleasePressure: return t.flowCouldNotReleasePressure(a(0));
    case FlowErrorKind::couldNotPrepareCalibrationDevice: return t.flowCouldNotPrepareCalibrationDevice(a(0));
    case FlowErrorKind::couldNotStartCalibration: return t.flowCouldNotStartCalibration();
    case FlowErrorKind::couldNotStartCalibrationCapture: return t.flowCouldNotStartCalibrationCapture();
    case FlowErrorKind::couldNotPrepareCalibrationConfiguration:
      return t.flowCouldNotPrepareCalibrationConfiguration();
    case FlowErrorKind::pressureDiffers: return t.flowPressureDiffers(a(0), a(1), a(2));
    case FlowErrorKind::noPressureForTarget: return t.flowNoPressureForTarget(a(0));
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind lacks its text.
  return t.flowInternalError();
}

// The failure alone: what followed it is compared entry by entry.
bool sameFailure(const FlowError& a, const FlowError& b) {
  // Leaving out followedBy lets a failure be recognized again even after others have been chained
  // to it.
  return a.kind == b.kind && a.arguments == b.arguments && a.pressureText == b.pressureText &&
         a.deviceRefusal == b.deviceRefusal;
}

}  // namespace

// Returns a new chain and leaves both errors unchanged. If A is followed by B and next is C
// followed by B and D, the incoming list is C, B, D; B is already named, so the result is A
// followed by B, C, D.
FlowError FlowError::then(const FlowError& next) const {
  FlowError chained = *this;
  std::vector<FlowError> incoming{next};
  // The followers of next are appended as entries of their own on the next line. Left nested here
  // as well, they would be carried twice, and the text would not show the nested ones because it
  // reads only the top list.
  incoming.front().followedBy.clear();
  incoming.insert(incoming.end(), next.followedBy.begin(), next.followedBy.end());
  for (const auto& failure : incoming) {
    const auto named = [&failure](const FlowError& shown) { return sameFailure(shown, failure); };
    // Compares with the head as well as the list, so chaining an error to itself adds nothing.
    // Entries appended earlier in this loop count too, which also drops repeats within next.
    if (named(chained) || std::any_of(chained.followedBy.begin(), chained.followedBy.end(), named)) continue;
    chained.followedBy.push_back(failure);
  }
  return chained;
}

QString flowErrorText(const AppLocalizations& t, const FlowError& error) {
  QString text = failureText(t, error);
  // Each round wraps the text so far as the first part of the next sentence: for A followed by B
  // and C, A is joined with B, and that result with C.
  for (const auto& next : error.followedBy) text = t.flowErrorThen(text, failureText(t, next));
  return text;
}

std::string englishFlowErrorText(const FlowError& error) {
  // Loads the English texts explicitly, so the result does not depend on the language the user
  // interface runs in.
  return flowErrorText(*AppLocalizations::delegate().load(Locale{"en", "", ""}), error).toStdString();
}

}  // namespace quantorium
