#pragma once
// The events of an adjustment flow: plain immutable records, sent by the adjustment screens or by
// the flow itself. A device index is the device's position in the state's devices(); pressures
// are in kPa.

#include <filesystem>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "adjustment_records/adjustment_mask_session.h"
#include "domain/sensor_geometry.h"
#include "domain/tesmar_configuration.h"

namespace quantorium {

// Sensor preparation.
struct DeviceSelectConfiguration {
  std::size_t deviceIndex = 0;
  TesmarConfiguration configuration;
  std::optional<std::filesystem::path> file;
};
struct AdjustmentFlowSetFile {
  TesmarSensorGeometry geometry;
  std::optional<std::filesystem::path> file;
  std::size_t deviceIndex = 0;
};
struct DeviceAdjustmentAddSensorGeometries {
  TesmarSensorGeometry geometry;
  std::size_t deviceIndex = 0;
};
struct FinishAddingSensorGeometries {};
struct ResetGeometryDone {};
struct ResetGeometryShown {};
struct FinishShowSensorGeometry {};
struct DeviceAdjustmentUpdateSensorGeometry {
  TesmarSensorGeometry geometry;
  std::size_t deviceIndex = 0;
};
struct SetSelectedAdjustmentCells {
  std::size_t deviceIndex = 0;
  std::vector<int> cellIds;
};
struct FinishSelectingAdjustmentCells {};
struct ResetToCellSelection {};
struct SetSensorSettings {
  TesmarSettings settings;
  double pressureCutOff = 0;
  double pressureResolution = 0;
};
struct ResetSettingsDone {};
struct SetPressureCutoff {
  TesmarSensorGeometry geometry;
  double pressureCutOff = 0;
};
struct SetPressureResolution {
  TesmarSensorGeometry geometry;
  double pressureResolution = 0;
};
struct SetTesmarColorPalette {
  TesmarSensorGeometry geometry;
  CellGroupPalettes palette;
};
struct WarmupDevice {
  std::size_t deviceIndex = 0;
};
struct AbortWarmUp {
  std::size_t deviceIndex = 0;
};
struct AdjustmentFlowZeroDevice {
  std::size_t deviceIndex = 0;
};
struct ResetZero {};

// Reference points and level capture.
struct AddRequiredReferencePoint {
  double pressureKpa = 0;
};
struct RemoveRequiredReferencePoint {
  double pressureKpa = 0;
};
struct SetRequiredReferencePoints {
  std::vector<double> points;
};
struct ToggleUsePredefinedReferencePoints {};
struct FinishAddingRequiredReferencePoints {};
struct SetExternalPressureForReferencePoint {
  double pressureKpa = 0;
};
struct AddMeasuredReferencePoint {
  double pressureKpa = 0;
};
struct FinishAdjustmentTables {};

// The flow as a whole.
struct ConfirmAdjustmentSensorPartsReplaced {};
struct ReturnToAdjustmentGeometryPreview {};
struct SetAutomaticCalibrationCycleCount {
  int count = 1;
};
struct SetForceManualManometerTara {
  bool enabled = true;
};
struct SetRunAutomaticCalibrationAfterAdjustment {
  bool enabled = false;
};
struct AbortAdjustmentFlow {};

// The automated run. The screens send the start, the cancel, the settle time and the tare
// confirmation; the continue, tick and measure events are the run's own steps.
struct StartAutomatedAdjustmentRun {};
struct CancelAutomatedAdjustmentRun {};
struct SetAutomatedRunSettleSeconds {
  int seconds = 5;
};
struct ContinueAfterManualManometerTara {};
struct ContinueAutomatedAdjustmentRun {};
struct AutomatedAdjustmentSettleTick {
  double pressureKpa = 0;
  int remainingSeconds = 0;
};
struct MeasureAutomatedAdjustmentLevel {
  double pressureKpa = 0;
};

// Calibration without a new adjustment: the devices' own configurations, one per device in the
// order of the flow's devices, and the files they came from.
struct BootstrapAutoCalibrationOnlyFlow {
  std::vector<TesmarConfiguration> configurations;
  std::vector<std::optional<std::filesystem::path>> files;
};
struct StartAutomaticCalibrationOnly {};
// A calibration whose pressures the user applies by hand and confirms one by one.
struct StartManualCalibration {};
struct ConfirmManualCalibrationPressure {};

// Mask passes: the mask (none clears it), a pass over chosen areas, the retry of a failed release
// before the sensor replacement, and the end of the session.
struct SetAdjustmentMask {
  std::shared_ptr<const TesmarMask> mask;
};
struct StartAdjustmentMaskPass {
  AdjustmentMaskOperation operation = AdjustmentMaskOperation::adjustment;
  AreaIdSet areaIds;
  bool wholeObject = false;
};
struct RetryAdjustmentPressureRelease {};
struct FinalizeAdjustmentMaskSession {};

using AdjustmentFlowEvent =
    std::variant<DeviceSelectConfiguration, AdjustmentFlowSetFile, DeviceAdjustmentAddSensorGeometries,
                 FinishAddingSensorGeometries, ResetGeometryDone, ResetGeometryShown, FinishShowSensorGeometry,
                 DeviceAdjustmentUpdateSensorGeometry, SetSelectedAdjustmentCells, FinishSelectingAdjustmentCells,
                 ResetToCellSelection, SetSensorSettings, ResetSettingsDone, SetPressureCutoff, SetPressureResolution,
                 SetTesmarColorPalette, WarmupDevice, AbortWarmUp, AdjustmentFlowZeroDevice, ResetZero,
                 AddRequiredReferencePoint, RemoveRequiredReferencePoint, SetRequiredReferencePoints,
                 ToggleUsePredefinedReferencePoints, FinishAddingRequiredReferencePoints,
                 SetExternalPressureForReferencePoint, AddMeasuredReferencePoint, FinishAdjustmentTables,
                 ConfirmAdjustmentSensorPartsReplaced, ReturnToAdjustmentGeometryPreview,
                 SetAutomaticCalibrationCycleCount, SetForceManualManometerTara,
                 SetRunAutomaticCalibrationAfterAdjustment, AbortAdjustmentFlow, StartAutomatedAdjustmentRun,
                 CancelAutomatedAdjustmentRun, SetAutomatedRunSettleSeconds, ContinueAfterManualManometerTara,
                 ContinueAutomatedAdjustmentRun, AutomatedAdjustmentSettleTick, MeasureAutomatedAdjustmentLevel,
                 BootstrapAutoCalibrationOnlyFlow, StartAutomaticCalibrationOnly, StartManualCalibration,
                 ConfirmManualCalibrationPressure, SetAdjustmentMask, StartAdjustmentMaskPass,
                 RetryAdjustmentPressureRelease, FinalizeAdjustmentMaskSession>;

}  // namespace quantorium
