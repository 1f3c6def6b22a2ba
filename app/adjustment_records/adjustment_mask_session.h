#pragma once
// An area-by-area adjustment over a mask: the mask and every device's configuration, the passes
// that adjust and calibrate chosen areas (or the whole object), and the phase with its
// sensor-replacement interlock. Immutable: every operation returns a new session or a refusal and
// leaves the session as it was.
//
//   auto session = ~AdjustmentMaskSession::create(configurations, mask, operation);
//   session = ~session.select({areaId}, AdjustmentMaskOperation::adjustment, false);
//   auto config = session.passConfiguration(deviceId, AdjustmentMaskOperation::adjustment);
//   ... run the stage ...
//   session = ~session.completeStage(files, reports, results, AdjustmentMaskOperation::adjustment, true);

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "adjustment_records/automatic_calibration_report.h"
#include "adjustment_records/ordered_set.h"
#include "domain/enum_names.h"
#include "domain/insertion_ordered_map.h"
#include "domain/tesmar_configuration.h"
#include "domain/tesmar_mask.h"
#include "foundation/result.h"

namespace quantorium {

enum class AdjustmentMaskOperation { adjustment, calibration, adjustmentAndCalibration };

template <>
struct EnumNames<AdjustmentMaskOperation> {
  static constexpr std::string_view typeName = "AdjustmentMaskOperation";
  static constexpr std::array<std::string_view, 3> names = {"adjustment", "calibration", "adjustmentAndCalibration"};
};

enum class AdjustmentMaskPhase { selection, running, review, releasingPressure, replacingSensorParts, finalized };

template <>
struct EnumNames<AdjustmentMaskPhase> {
  static constexpr std::string_view typeName = "AdjustmentMaskPhase";
  static constexpr std::array<std::string_view, 6> names = {"selection",         "running",
                                                            "review",            "releasingPressure",
                                                            "replacingSensorParts", "finalized"};
};

using CellIdSet = OrderedSet<int>;
using AreaIdSet = OrderedSet<std::string>;
// Per device id, in the order of the session's configurations.
using DeviceCellSets = InsertionOrderedMap<std::string, CellIdSet>;
using DeviceConfigurations = InsertionOrderedMap<std::string, TesmarConfiguration>;
using DeviceCalibrationReports = InsertionOrderedMap<std::string, std::shared_ptr<const AutomaticCalibrationReport>>;
using DeviceMeasurementFiles = InsertionOrderedMap<std::string, std::string>;

inline constexpr std::string_view kWholeObjectLabel = "Whole object";

// The refusal of an operation: an argument error (the session cannot meet the request) or a state
// error (wrong phase, or results that do not fit the pass). Shown as "Invalid argument(s): " or
// "Bad state: " and the message.
struct AdjustmentMaskRefusal {
  enum class Kind { argument, state };
  Kind kind;
  std::string message;

  std::string toString() const;
  bool operator==(const AdjustmentMaskRefusal&) const = default;
};

// One finished stage.
struct AdjustmentMaskPass {
  int number = 0;  // 1-based
  AdjustmentMaskOperation stage = AdjustmentMaskOperation::adjustment;
  AreaIdSet areaIds;
  bool wholeObject = false;
  bool successful = false;
  // Every device of the session, perhaps with no cells.
  DeviceCellSets cells;
  // Only devices that had cells and a report or a file.
  DeviceCalibrationReports reports;
  DeviceMeasurementFiles measurementFiles;

  // "Whole object", or the labels of the mask's areas in areaIds, in mask order, joined by ", ".
  std::string label(const TesmarMask& mask) const;

  // Reports compare by value.
  friend bool operator==(const AdjustmentMaskPass& a, const AdjustmentMaskPass& b);
};

// One successful pass's maps of a level and the cells that pass covered on the device.
struct PassLevelCellMaps {
  const AutomaticCalibrationLevelCellMaps* maps = nullptr;
  const CellIdSet* cells = nullptr;
};

// The maps of one level (direction, target) over passes in session order: each cell shows the
// last pass that covered it; the AD reference is the mean of the shown values, the pressure
// reference the mean over the shown cells of their pass's reference (the target when it had none).
AutomaticCalibrationLevelCellMaps mergeLevelCellMaps(const std::string& directionLabel, double targetPressureKpa,
                                                     const std::vector<PassLevelCellMaps>& passes);

class AdjustmentMaskSession;
using AdjustmentMaskResult = Result<AdjustmentMaskRefusal, AdjustmentMaskSession>;

class AdjustmentMaskSession {
 public:
  // A session in phase selection over the mask re-bound to the devices and reduced to the areas
  // with an active cell on some device; refused when nothing is left, the mask does not fit, or
  // its area ids repeat.
  static AdjustmentMaskResult create(const DeviceConfigurations& configurations,
                                     const std::shared_ptr<const TesmarMask>& mask, AdjustmentMaskOperation operation);

  const std::shared_ptr<const TesmarMask>& mask() const { return _mask; }
  const DeviceConfigurations& initialConfigurations() const { return _initialConfigurations; }
  const DeviceConfigurations& configurations() const { return _configurations; }
  AdjustmentMaskOperation operation() const { return _operation; }
  AdjustmentMaskPhase phase() const { return _phase; }
  bool wholeObject() const { return _wholeObject; }
  const AreaIdSet& selectedAreaIds() const { return _selectedAreaIds; }
  const DeviceCellSets& passCells() const { return _passCells; }
  const DeviceCellSets& adjustedCells() const { return _adjustedCells; }
  const DeviceCellSets& calibratedCells() const { return _calibratedCells; }
  const AreaIdSet& adjustedAreaIds() const { return _adjustedAreaIds; }
  const AreaIdSet& calibratedAreaIds() const { return _calibratedAreaIds; }
  const std::vector<AdjustmentMaskPass>& passes() const { return _passes; }

  // Starts a pass over the areas (or the whole object, only before the first successful pass).
  AdjustmentMaskResult select(const AreaIdSet& areaIds, AdjustmentMaskOperation operation, bool wholeObject) const;
  // Records a finished stage of the running pass; a successful adjustment lays the covered cells
  // of each device's result over its table.
  AdjustmentMaskResult completeStage(const DeviceMeasurementFiles& measurementFiles,
                                     const DeviceCalibrationReports& reports, const DeviceConfigurations& results,
                                     AdjustmentMaskOperation stage, bool successful) const;
  AdjustmentMaskResult finalize() const;

  AdjustmentMaskSession review() const;
  AdjustmentMaskSession beginSensorReplacement() const;
  AdjustmentMaskResult pressureReleased() const;
  AdjustmentMaskResult confirmSensorPartsReplaced() const;

  // The cells the pass still has to process on the device for the operation.
  CellIdSet remainingCells(const std::string& deviceId, AdjustmentMaskOperation operation) const;
  // The area's cells that are active on the device's current configuration; none for a device the
  // session does not hold.
  CellIdSet areaCells(const TesmarArea& area, const std::string& deviceId) const;
  bool areaCompleted(const TesmarArea& area, AdjustmentMaskOperation operation) const;
  // Whether the pass's next stage is the calibration.
  bool needsCalibration() const;

  // The device's reports of every pass of the operation joined into one: all cycles numbered on
  // across passes and labelled with their pass, one curve over every adjusted and calibrated cell,
  // one curve per successful pass, and per level the cell maps where each cell shows the last
  // successful pass that covered it. None when no such pass holds a report for the device; a
  // device the session does not hold is a caller error (std::invalid_argument).
  std::optional<AutomaticCalibrationReport> combinedReport(const std::string& deviceId,
                                                           AdjustmentMaskOperation operation) const;

  // The device's initial configuration with the current settings, cut-off and resolution.
  std::optional<TesmarConfiguration> adjustmentConfiguration(const std::string& deviceId) const;
  // The stage's base configuration with exactly the remaining cells ok and every other inactive.
  std::optional<TesmarConfiguration> passConfiguration(const std::string& deviceId,
                                                       AdjustmentMaskOperation operation) const;
  AdjustmentMaskSession withAdjustmentSettings(const TesmarSettings& settings, double pressureCutOffkPa,
                                               double pressureResolutionkPa) const;

  friend bool operator==(const AdjustmentMaskSession& a, const AdjustmentMaskSession& b);

 private:
  AdjustmentMaskSession() = default;

  AreaIdSet completedScopeIds() const;
  const TesmarConfiguration* configurationOf(const std::string& deviceId) const;

  std::shared_ptr<const TesmarMask> _mask;
  DeviceConfigurations _initialConfigurations;
  DeviceConfigurations _configurations;
  AdjustmentMaskOperation _operation = AdjustmentMaskOperation::adjustment;
  AdjustmentMaskPhase _phase = AdjustmentMaskPhase::selection;
  bool _wholeObject = false;
  AreaIdSet _selectedAreaIds;
  DeviceCellSets _passCells;
  DeviceCellSets _adjustedCells;
  DeviceCellSets _calibratedCells;
  AreaIdSet _adjustedAreaIds;
  AreaIdSet _calibratedAreaIds;
  std::vector<AdjustmentMaskPass> _passes;
};

}  // namespace quantorium
