#pragma once
// A failure of the adjustment flow as the state keeps it: what went wrong and the values its text
// names. The page formats it from the catalogue in force; files and logs take the English words.
// Plain values: made and compared on any thread.

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "device_config/device_refusal.h"
#include "pressure_control/pressure_text.h"

namespace quantorium {

class AppLocalizations;

enum class FlowErrorKind {
  reason,  // a reason that came from elsewhere (a device, the pressure control, a file): its words as they are,
          // or the pressure control's text worded in the same language
  internalError,
  couldNotZeroDevice,  // reason
  couldNotApplyConfigurationMask,
  couldNotApplySensorGeometryMask,
  couldNotApplySettings,
  couldNotSetMeasurementSettings,  // deviceRefusal
  couldNotStartWarmup,
  couldNotSetAdjustmentSettings,  // deviceRefusal
  couldNotStartMeasurement,
  noFirstFrame,
  noFramesReceived,
  unequalFrames,
  cellOutsideFrames,
  incompleteMaskFrames,
  measureAllReferencePressures,
  notEnoughReferencePoints,
  couldNotBuildTable,
  missingZeroLevel,  // cell
  incompleteMaskData,
  couldNotUploadCalibration,
  runNeedsPressureControl,
  calibrationNeedsPressureControl,
  missingCalibrationConfiguration,
  bootstrapDeviceCountMismatch,
  bootstrapWithoutDevices,
  couldNotSaveMaskSession,  // reason
  noCalibrationFrames,      // device
  couldNotReleasePressure,  // reason
  couldNotPrepareCalibrationDevice,  // reason
  couldNotStartCalibration,
  couldNotStartCalibrationCapture,
  couldNotPrepareCalibrationConfiguration,
  pressureDiffers,        // measured, target, tolerance (kPa with two decimals, "10 kPa" or "10%")
  noPressureForTarget,    // target
};

struct FlowError {
  FlowErrorKind kind = FlowErrorKind::internalError;
  std::vector<std::string> arguments;
  std::optional<PressureText> pressureText;  // a reason that the pressure control gave
  std::optional<DeviceRefusal> deviceRefusal;  // why a device did not do what it was asked
  // The failures that came after this one, in order: the first cause stays in front.
  std::vector<FlowError> followedBy;

  FlowError() = default;
  FlowError(FlowErrorKind kind, std::vector<std::string> arguments = {})
      : kind(kind), arguments(std::move(arguments)) {}
  // A reason from elsewhere, shown in its own words.
  static FlowError reason(std::string text) { return {FlowErrorKind::reason, {std::move(text)}}; }
  static FlowError device(FlowErrorKind kind, DeviceRefusal refusal) {
    FlowError error(kind);
    error.deviceRefusal = std::move(refusal);
    return error;
  }
  static FlowError pressure(PressureText text) {
    FlowError error = reason(englishPressureText(text));
    error.pressureText = std::move(text);
    return error;
  }

  // This failure with what `next` names added after it; one it names already is not repeated.
  FlowError then(const FlowError& next) const;

  bool operator==(const FlowError&) const = default;
};

// The text of `error` in the catalogue `texts`, followed by what came after it.
QString flowErrorText(const AppLocalizations& texts, const FlowError& error);
// Its English words, for files and logs.
std::string englishFlowErrorText(const FlowError& error);

}  // namespace quantorium
