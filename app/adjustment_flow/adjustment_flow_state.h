#pragma once
// The one immutable value that describes an adjustment (calibration) of one or more mats at a given
// moment. It has no status: the steps of the flow are flags and per-device lists, each with one
// entry per device at the device's position in devices().
//
// Copies go through with… setters (see foundation/cleared.h): withX(value) for every field but the
// three fixed ones (devices, predefinedReferencePoints, isExternalPressureControlConfigured), and
// for the ten optional fields also withX(cleared). Equality covers every field except devices,
// so a state holder publishes nothing for a change that leaves the other fields as they were.
//
// Objects held by reference (devices, streams, builders, timers, the mask) are shared with the state
// holder and the screens; reports and the mask session compare by value.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pressure_control/external_pressure_control_types.h"
#include "adjustment_records/adjustment_mask_session.h"
#include "adjustment_records/adjustment_table_builder.h"
#include "adjustment_records/automatic_calibration_report.h"
#include "adjustment_flow/flow_error.h"
#include "domain/sensor_geometry.h"
#include "domain/tesmar_configuration.h"
#include "domain/tesmar_frame.h"
#include "domain/tesmar_mask.h"
#include "foundation/cleared.h"
#include "foundation/result.h"
#include "foundation/stream.h"
#include "link/device/connected_tesmar_device.h"

namespace quantorium {

inline constexpr int kMinimumAutomaticCalibrationCycles = 1;
inline constexpr int kMaximumAutomaticCalibrationCycles = 100;

// A failed pressure operation's words as a flow error, or none where it gave no reason.
inline std::optional<FlowError> reasonOf(const ExternalPressureControlSnapshot& snapshot) {
  if (!snapshot.message) return std::nullopt;
  return FlowError::pressure(*snapshot.message);
}

// A device's warm-up count-down, as the state reads it.
class WarmupCountDown {
 public:
  virtual ~WarmupCountDown() = default;
  virtual bool isRunning() const = 0;
};

// A failure (the warm-up could not be prepared; its text is in errors) or the running count-down.
using WarmupEntry = Result<std::monostate, std::shared_ptr<WarmupCountDown>>;

// Which waiting flow asked the user to tare the manometer by hand.
enum class ManualManometerTaraContext { automatedAdjustment, automaticCalibration };

template <>
struct EnumNames<ManualManometerTaraContext> {
  static constexpr std::string_view typeName = "_ManualManometerTaraContext";
  static constexpr std::array<std::string_view, 2> names = {"automatedAdjustment", "automaticCalibration"};
};

// What the report's row of one device holds for a measured level: its average and its verdict.
struct CapturedLevelReading {
  std::size_t deviceIndex = 0;
  double averageKpa = 0;
  std::string result;  // "Ok", or the row's error codes
  bool withinTolerances = true;

  bool operator==(const CapturedLevelReading&) const = default;
};

// One level an automatic calibration has measured, in the order measured: what the screens tick.
struct CapturedCalibrationLevel {
  int cycle = 1;
  std::string direction;  // "Up" or "Down"
  double targetPressureKpa = 0;
  std::optional<double> manometerPressureKpa;
  std::vector<CapturedLevelReading> readings;  // one per device that captured, in device order

  bool operator==(const CapturedCalibrationLevel&) const = default;
};

// A release the valve did not answer: the chamber may still hold what was last set. The user is
// alarmed until they acknowledge it, since nothing the program can send reaches the valve.
struct PressureLeftInChamber {
  std::optional<double> lastSetKpa;  // the highest the valve may hold
  std::optional<double> manometerKpa;
  std::optional<double> confirmedKpa;   // the last level the valve answered
  std::optional<double> unansweredKpa;  // a level sent after it, not answered

  bool operator==(const PressureLeftInChamber&) const = default;
};

using AdjustmentFlowDevices = std::vector<std::shared_ptr<ConnectedTesmarDevice>>;
using SharedCalibrationReport = std::shared_ptr<const AutomaticCalibrationReport>;
template <class T>
using PerDevice = std::vector<T>;

// X(kind, type, name, Name). Kinds: VALUE (withName(value)), OPTIONAL (std::optional<type>:
// withName(value) and withName(cleared)), FIXED (no setter). In declaration order, which is the equality order.
#define QUANTORIUM_ADJUSTMENT_FLOW_STATE_FIELDS(X) \
  X(VALUE, PerDevice<std::optional<std::filesystem::path>>, files, Files) \
  X(VALUE, PerDevice<std::optional<TesmarSensorGeometry>>, geometries, Geometries) \
  X(VALUE, bool, geometryDone, GeometryDone) \
  X(OPTIONAL, TesmarSettings, settings, Settings) \
  X(VALUE, bool, settingsDone, SettingsDone) \
  X(VALUE, bool, isGeometryBeenShown, IsGeometryBeenShown) \
  X(VALUE, PerDevice<bool>, isZeroing, IsZeroing) \
  X(VALUE, PerDevice<bool>, isZeroed, IsZeroed) \
  X(OPTIONAL, std::vector<double>, requiredReferencePoints, RequiredReferencePoints) \
  X(OPTIONAL, std::vector<double>, finishedReferencePoints, FinishedReferencePoints) \
  X(VALUE, PerDevice<std::optional<Stream<TesmarFrame>>>, frameStreams, FrameStreams) \
  X(VALUE, PerDevice<std::shared_ptr<AdjustmentTableBuilder>>, adjustmentTableBuilders, AdjustmentTableBuilders) \
  X(VALUE, PerDevice<std::optional<TesmarConfiguration>>, configurations, Configurations) \
  X(VALUE, PerDevice<std::optional<TesmarConfiguration>>, userSelectedConfigurations, UserSelectedConfigurations) \
  X(VALUE, PerDevice<std::optional<FlowError>>, errors, Errors) \
  X(VALUE, bool, isBusy, IsBusy) \
  X(VALUE, PerDevice<std::optional<WarmupEntry>>, warmupTimers, WarmupTimers) \
  X(VALUE, PerDevice<std::optional<std::vector<int>>>, selectedCells, SelectedCells) \
  X(VALUE, bool, cellSelectionDone, CellSelectionDone) \
  X(VALUE, bool, shouldAbortAdjustmentFlow, ShouldAbortAdjustmentFlow) \
  X(VALUE, bool, isUsingPredefinedReferencePoints, IsUsingPredefinedReferencePoints) \
  X(FIXED, std::vector<double>, predefinedReferencePoints, PredefinedReferencePoints) \
  X(VALUE, double, pressureCutOff, PressureCutOff) \
  X(VALUE, double, pressureResolution, PressureResolution) \
  X(VALUE, PerDevice<bool>, abortWarmUp, AbortWarmUp) \
  X(FIXED, bool, isExternalPressureControlConfigured, IsExternalPressureControlConfigured) \
  X(VALUE, bool, externalPressureControlDisabledForFlow, ExternalPressureControlDisabledForFlow) \
  X(VALUE, ExternalPressureControlSnapshot, externalPressureControlSnapshot, ExternalPressureControlSnapshot) \
  X(VALUE, int, automatedRunSettleSeconds, AutomatedRunSettleSeconds) \
  X(VALUE, bool, runAutomaticCalibrationAfterAdjustment, RunAutomaticCalibrationAfterAdjustment) \
  X(VALUE, bool, forceManualManometerTara, ForceManualManometerTara) \
  X(VALUE, int, automaticCalibrationCycleCount, AutomaticCalibrationCycleCount) \
  X(VALUE, bool, isAutomatedRunActive, IsAutomatedRunActive) \
  X(VALUE, bool, isAutomaticCalibrationInProgress, IsAutomaticCalibrationInProgress) \
  X(VALUE, PerDevice<SharedCalibrationReport>, automaticCalibrationReports, AutomaticCalibrationReports) \
  X(VALUE, PerDevice<std::optional<std::filesystem::path>>, automaticCalibrationMeasurementFiles, AutomaticCalibrationMeasurementFiles) \
  X(OPTIONAL, double, automatedRunCurrentPressureKpa, AutomatedRunCurrentPressureKpa) \
  X(OPTIONAL, int, automatedRunRemainingSettleSeconds, AutomatedRunRemainingSettleSeconds) \
  X(OPTIONAL, std::string, automatedRunStatusMessage, AutomatedRunStatusMessage) \
  X(OPTIONAL, std::string, automaticCalibrationStatusMessage, AutomaticCalibrationStatusMessage) \
  X(OPTIONAL, std::shared_ptr<const TesmarMask>, adjustmentMask, AdjustmentMask) \
  X(OPTIONAL, AdjustmentMaskSession, maskSession, MaskSession) \
  X(VALUE, bool, calibrationOnly, CalibrationOnly) \
  X(VALUE, std::vector<CapturedCalibrationLevel>, capturedCalibrationLevels, CapturedCalibrationLevels) \
  X(OPTIONAL, double, manualCalibrationPressureKpa, ManualCalibrationPressureKpa) \
  X(OPTIONAL, PressureLeftInChamber, pressureLeftInChamber, PressureLeftInChamber)

// What the state holder gathers for a new flow: persisted settings, the adjustment section of the
// configuration file and whether the pressure hardware is configured.
struct AdjustmentFlowStart {
  AdjustmentFlowDevices devices;
  bool isUsingPredefinedReferencePoints = false;
  std::vector<double> predefinedReferencePoints;
  std::optional<std::vector<double>> requiredReferencePoints;  // absent: [0.0]
  double pressureCutOff = 0;
  double pressureResolution = 0;
  bool isExternalPressureControlConfigured = false;
  int automatedRunSettleSeconds = 5;
  bool runAutomaticCalibrationAfterAdjustment = false;
  bool forceManualManometerTara = true;
  int automaticCalibrationCycleCount = 1;
};

class AdjustmentFlowState {
 public:
  // Devices ordered by body side (left, none, right, by name), every per-device list one entry per
  // device, the snapshot "ready" or "disabled" by the pressure hardware; a persisted cycle count
  // outside 1..100 is brought into it.
  static AdjustmentFlowState initial(const AdjustmentFlowStart& start);

  const AdjustmentFlowDevices& devices() const { return _devices; }

#define QUANTORIUM_FIELD_GETTER_VALUE(type, name) \
  const type& name() const { return _##name; }
#define QUANTORIUM_FIELD_GETTER_FIXED(type, name) QUANTORIUM_FIELD_GETTER_VALUE(type, name)
#define QUANTORIUM_FIELD_GETTER_OPTIONAL(type, name) \
  const std::optional<type>& name() const { return _##name; }
#define QUANTORIUM_FIELD_GETTER(kind, type, name, Name) QUANTORIUM_FIELD_GETTER_##kind(type, name)
  QUANTORIUM_ADJUSTMENT_FLOW_STATE_FIELDS(QUANTORIUM_FIELD_GETTER)
#undef QUANTORIUM_FIELD_GETTER
#undef QUANTORIUM_FIELD_GETTER_OPTIONAL
#undef QUANTORIUM_FIELD_GETTER_FIXED
#undef QUANTORIUM_FIELD_GETTER_VALUE

// withFiles(...), withSettings(...) and withSettings(cleared), ...
#define QUANTORIUM_FIELD_SETTER_VALUE(type, name, Name) AdjustmentFlowState with##Name(type name) const;
#define QUANTORIUM_FIELD_SETTER_FIXED(type, name, Name)
#define QUANTORIUM_FIELD_SETTER_OPTIONAL(type, name, Name) \
  AdjustmentFlowState with##Name(type name) const;        \
  AdjustmentFlowState with##Name(Cleared) const;
#define QUANTORIUM_FIELD_SETTER(kind, type, name, Name) QUANTORIUM_FIELD_SETTER_##kind(type, name, Name)
  QUANTORIUM_ADJUSTMENT_FLOW_STATE_FIELDS(QUANTORIUM_FIELD_SETTER)
#undef QUANTORIUM_FIELD_SETTER
#undef QUANTORIUM_FIELD_SETTER_OPTIONAL
#undef QUANTORIUM_FIELD_SETTER_FIXED
#undef QUANTORIUM_FIELD_SETTER_VALUE

  // A calibration-only flow, or a mask session whose next stage is the calibration.
  bool isCalibrationPass() const;
  // Predefined points, or at least 3 required ones.
  bool canStartAdjustment() const;
  // The device's warm-up count-down exists and runs.
  bool isWarmingUp(std::size_t deviceIndex) const;
  const std::vector<double>& currentRequiredReferencePoints() const;

  // Every field but devices; reports and mask sessions by value.
  friend bool operator==(const AdjustmentFlowState& a, const AdjustmentFlowState& b);

 private:
  AdjustmentFlowState() = default;

  AdjustmentFlowDevices _devices;
#define QUANTORIUM_FIELD_MEMBER_VALUE(type, name) type _##name{};
#define QUANTORIUM_FIELD_MEMBER_FIXED(type, name) QUANTORIUM_FIELD_MEMBER_VALUE(type, name)
#define QUANTORIUM_FIELD_MEMBER_OPTIONAL(type, name) std::optional<type> _##name;
#define QUANTORIUM_FIELD_MEMBER(kind, type, name, Name) QUANTORIUM_FIELD_MEMBER_##kind(type, name)
  QUANTORIUM_ADJUSTMENT_FLOW_STATE_FIELDS(QUANTORIUM_FIELD_MEMBER)
#undef QUANTORIUM_FIELD_MEMBER
#undef QUANTORIUM_FIELD_MEMBER_OPTIONAL
#undef QUANTORIUM_FIELD_MEMBER_FIXED
#undef QUANTORIUM_FIELD_MEMBER_VALUE
};

}  // namespace quantorium
