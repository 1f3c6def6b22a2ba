/*
 * Keeps the state of adjusting and calibrating the mats of one mask in several passes, and
 * combines the passes' reports for a device. A session is treated as a value: each step works on a
 * copy and returns it, or returns a refusal and leaves the caller's session as it was. The usual
 * path is create, select, completeStage, then beginSensorReplacement, pressureReleased and
 * confirmSensorPartsReplaced back to review, and at the end finalize. The selected areas, together
 * with the areas already completed for a stage, decide which cells a stage still has to cover.
 */
#include "adjustment_records/adjustment_mask_session.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <stdexcept>

#include "adjustment_records/adjustment_table_builder.h"
#include "adjustment_records/calibration_curves.h"
#include "mask_model/mask_for_measurement.h"

namespace quantorium {

namespace {

constexpr const char* kMaskUnusable = "Mask is empty, invalid, or incompatible with the configurations.";
constexpr const char* kPassRunning = "The current pass must finish before choosing another scope.";
constexpr const char* kWholeObjectAfterPass = "Select remaining areas after the first completed pass.";
constexpr const char* kNoAvailableArea = "Choose at least one available mask area.";
constexpr const char* kAreaCompleted = "Completed areas cannot be selected again.";
constexpr const char* kNoUnprocessedCells = "There are no unprocessed cells in this scope.";
constexpr const char* kAdjustBeforeCalibration = "Adjust the selected cells before calibration.";
constexpr const char* kStageNotOfPass = "This stage does not belong to the active pass.";
constexpr const char* kMissingResult = "Missing device result.";
constexpr const char* kAdjustmentIncomplete = "The adjustment does not cover every selected cell.";
constexpr const char* kCalibrationIncomplete = "Calibration did not finish every requested cycle.";
constexpr const char* kNothingToFinalize = "Finish at least one stage before finalizing.";
constexpr const char* kStopRegulationFirst = "Stop valve regulation before replacing sensor parts.";
constexpr const char* kReleasePressureFirst = "Release pressure before confirming sensor replacement.";

// For a choice that cannot be accepted, such as unknown areas; stateError is for a step taken in
// the wrong phase or with an incomplete result.
AdjustmentMaskResult argumentError(const char* message) {
  return Failure(AdjustmentMaskRefusal{AdjustmentMaskRefusal::Kind::argument, message});
}
AdjustmentMaskResult stateError(const char* message) {
  return Failure(AdjustmentMaskRefusal{AdjustmentMaskRefusal::Kind::state, message});
}

// Searches entry by entry and returns null for an unknown key. The pointer leads into the map, so
// it must not be used after the map has changed.
template <class V>
const V* find(const InsertionOrderedMap<std::string, V>& map, const std::string& key) {
  for (const auto& [k, v] : map) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Replaces the value in place, so a known key keeps its position; a new key goes to the end. The
// order matters because sessions are compared entry by entry.
template <class V>
void put(InsertionOrderedMap<std::string, V>& map, const std::string& key, V value) {
  for (auto& [k, v] : map) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  map.emplace_back(key, std::move(value));
}

CellIdSet activeCellsOf(const TesmarConfiguration& configuration) {
  CellIdSet cells;
  for (const auto& cell : configuration.sensorGeometry().activeCells()) cells.insert(cell.scanningOrderNumber());
  return cells;
}

// Cells of the table calibrated beyond their zero level.
CellIdSet adjustedCellsOf(const AdjustmentTable& table) {
  CellIdSet cells;
  for (const auto& cell : table.adjustmentCells()) {
    // A cell with a single level has no second point to relate counts to pressure, so it does not
    // count as adjusted.
    if (cell.levels().size() >= 2) cells.insert(cell.cellId());
  }
  return cells;
}

// Compares the reports themselves and not their addresses, so two sessions with equal copies are
// equal. Two null reports are equal, a null and a real one are not, and the order of the devices
// counts.
bool reportsEqual(const DeviceCalibrationReports& a, const DeviceCalibrationReports& b) {
  return std::ranges::equal(a, b, [](const auto& x, const auto& y) {
    return x.first == y.first && (x.second == y.second || (x.second && y.second && *x.second == *y.second));
  });
}

std::string areaLabel(const TesmarArea& area) { return area.name().value_or(area.uuid()); }

}  // namespace

std::string AdjustmentMaskRefusal::toString() const {
  return (kind == Kind::argument ? "Invalid argument(s): " : "Bad state: ") + message;
}

// Lists the areas in the mask's order, whatever order they were chosen in, separated by commas.
std::string AdjustmentMaskPass::label(const TesmarMask& mask) const {
  if (wholeObject) return std::string(kWholeObjectLabel);
  std::string text;
  for (const auto& area : mask.areas()) {
    if (!areaIds.contains(area.uuid())) continue;
    if (!text.empty()) text += ", ";
    text += areaLabel(area);
  }
  return text;
}

bool operator==(const AdjustmentMaskPass& a, const AdjustmentMaskPass& b) {
  return a.number == b.number && a.stage == b.stage && a.areaIds == b.areaIds && a.wholeObject == b.wholeObject &&
         a.successful == b.successful && a.cells == b.cells && reportsEqual(a.reports, b.reports) &&
         a.measurementFiles == b.measurementFiles;
}

bool operator==(const AdjustmentMaskSession& a, const AdjustmentMaskSession& b) {
  return a._mask == b._mask && a._initialConfigurations == b._initialConfigurations &&
         a._configurations == b._configurations && a._operation == b._operation && a._phase == b._phase &&
         a._wholeObject == b._wholeObject && a._selectedAreaIds == b._selectedAreaIds &&
         a._passCells == b._passCells && a._adjustedCells == b._adjustedCells &&
         a._calibratedCells == b._calibratedCells && a._adjustedAreaIds == b._adjustedAreaIds &&
         a._calibratedAreaIds == b._calibratedAreaIds && a._passes == b._passes;
}

// Refuses a mask that does not fit the configurations, has two areas with the same id or has no
// usable cell. Areas without a usable cell are left out of the session's mask, so they cannot be
// selected later.
AdjustmentMaskResult AdjustmentMaskSession::create(const DeviceConfigurations& configurations,
                                                   const std::shared_ptr<const TesmarMask>& mask,
                                                   AdjustmentMaskOperation operation) {
  const auto bound = mask ? maskForMeasurement(mask, configurations) : nullptr;
  if (!bound) return argumentError(kMaskUnusable);

  std::set<std::string> ids;
  for (const auto& area : bound->areas()) {
    // Completed and selected areas are remembered by id alone, so two areas sharing one could not
    // be told apart.
    if (!ids.insert(area.uuid()).second) return argumentError(kMaskUnusable);
  }

  std::vector<TesmarArea> kept;
  for (const auto& area : bound->areas()) {
    // One cell is enough to keep an area: it must be active in the area's part and in the
    // configuration of the same device. A part for an unknown device does not help.
    const bool usable = std::ranges::any_of(area.areasForDevices(), [&](const TesmarAreaForDevice& part) {
      const auto* configuration = find(configurations, part.deviceId());
      if (!configuration) return false;
      const auto active = activeCellsOf(*configuration);
      return std::ranges::any_of(part.activeCells(), [&](const TesmarAreaCell& areaCell) {
        return active.contains(areaCell.cell.scanningOrderNumber());
      });
    });
    if (usable) kept.push_back(area);
  }
  if (kept.empty()) return argumentError(kMaskUnusable);

  AdjustmentMaskSession session;
  session._mask = std::make_shared<const TesmarMask>(bound->withAreas(std::move(kept)));
  // Both start equal. The initial configurations stay as they are as the base for adjusting, while
  // the others take in the results of each pass.
  session._initialConfigurations = configurations;
  session._configurations = configurations;
  session._operation = operation;
  return Success(std::move(session));
}

const TesmarConfiguration* AdjustmentMaskSession::configurationOf(const std::string& deviceId) const {
  return find(_configurations, deviceId);
}

// The area's cells on one device, limited to those active in both the area and the device's
// configuration. Several parts for the same device are joined, and an unknown device gives an
// empty set.
CellIdSet AdjustmentMaskSession::areaCells(const TesmarArea& area, const std::string& deviceId) const {
  CellIdSet cells;
  const auto* configuration = configurationOf(deviceId);
  if (!configuration) return cells;
  const auto active = activeCellsOf(*configuration);
  for (const auto& part : area.areasForDevices()) {
    if (part.deviceId() != deviceId) continue;
    for (const auto& areaCell : part.activeCells()) {
      const int id = areaCell.cell.scanningOrderNumber();
      if (active.contains(id)) cells.insert(id);
    }
  }
  return cells;
}

// For the combined operation an area is complete when it is both adjusted and calibrated, so an
// area that was just adjusted may still be selected for it.
bool AdjustmentMaskSession::areaCompleted(const TesmarArea& area, AdjustmentMaskOperation operation) const {
  switch (operation) {
    case AdjustmentMaskOperation::adjustment:
      return _adjustedAreaIds.contains(area.uuid());
    case AdjustmentMaskOperation::calibration:
      return _calibratedAreaIds.contains(area.uuid());
    case AdjustmentMaskOperation::adjustmentAndCalibration:
      break;
  }
  return _adjustedAreaIds.contains(area.uuid()) && _calibratedAreaIds.contains(area.uuid());
}

// The cells that a stage still has to cover on a device. Completed areas drop out per operation:
// after the adjustment stage of a combined pass on area A, nothing remains to adjust, but all of
// A's cells remain to calibrate. A cell in two selected areas is counted once.
CellIdSet AdjustmentMaskSession::remainingCells(const std::string& deviceId, AdjustmentMaskOperation operation) const {
  // A whole-object pass has no selected areas to go by, so it uses the cells stored by select for
  // every stage.
  if (_wholeObject) {
    const auto* cells = find(_passCells, deviceId);
    return cells ? *cells : CellIdSet{};
  }
  CellIdSet cells;
  for (const auto& area : _mask->areas()) {
    if (_selectedAreaIds.contains(area.uuid()) && !areaCompleted(area, operation)) {
      cells.insertAll(areaCells(area, deviceId));
    }
  }
  return cells;
}

// Tells whether the selected pass is at its calibration stage. For the combined operation this
// depends on progress: it becomes true once the scope has been adjusted.
bool AdjustmentMaskSession::needsCalibration() const {
  switch (_operation) {
    case AdjustmentMaskOperation::calibration:
      return true;
    case AdjustmentMaskOperation::adjustment:
      return false;
    case AdjustmentMaskOperation::adjustmentAndCalibration:
      break;
  }
  if (!_wholeObject) return _adjustedAreaIds.containsAll(_selectedAreaIds);
  // For the whole object the cells are compared, since cells outside the mask's areas belong to it
  // too. A device without a record passes only when it has no active cells.
  return std::ranges::all_of(_configurations, [&](const auto& entry) {
    const auto* adjusted = find(_adjustedCells, entry.first);
    const auto active = activeCellsOf(entry.second);
    return adjusted ? adjusted->containsAll(active) : active.empty();
  });
}

// The areas to mark as completed after a successful stage. A whole-object pass covers all active
// cells, so each area with at least one cell on some device is completed with it.
AreaIdSet AdjustmentMaskSession::completedScopeIds() const {
  if (!_wholeObject) return _selectedAreaIds;
  AreaIdSet ids;
  for (const auto& area : _mask->areas()) {
    const bool covered = std::ranges::any_of(
        _configurations, [&](const auto& entry) { return !areaCells(area, entry.first).empty(); });
    if (covered) ids.insert(area.uuid());
  }
  return ids;
}

// Starts a pass over the given areas or the whole object. All checks come before a result is
// returned, so a refusal changes nothing.
AdjustmentMaskResult AdjustmentMaskSession::select(const AreaIdSet& areaIds, AdjustmentMaskOperation operation,
                                                   bool wholeObject) const {
  // A pass may start at the beginning or after a review. While pressure is being released or parts
  // are replaced it is refused, just as during a running pass.
  if (_phase != AdjustmentMaskPhase::selection && _phase != AdjustmentMaskPhase::review) {
    return stateError(kPassRunning);
  }
  // After a successful pass some areas are already done, and a whole-object pass would cover them
  // again. Failed passes do not block it.
  if (wholeObject && std::ranges::any_of(_passes, [](const auto& pass) { return pass.successful; })) {
    return argumentError(kWholeObjectAfterPass);
  }
  const auto& areas = _mask->areas();
  const bool unknownArea = std::ranges::any_of(areaIds, [&](const std::string& id) {
    return std::ranges::none_of(areas, [&](const TesmarArea& area) { return area.uuid() == id; });
  });
  // A single unknown id refuses the whole choice, even when the other ids are known.
  if (unknownArea || (!wholeObject && areaIds.empty())) return argumentError(kNoAvailableArea);
  if (!wholeObject && std::ranges::any_of(areas, [&](const TesmarArea& area) {
        return areaIds.contains(area.uuid()) && areaCompleted(area, operation);
      })) {
    return argumentError(kAreaCompleted);
  }

  // Every device gets an entry, even an empty one, so a later look-up can tell a device without
  // work from an unknown one.
  DeviceCellSets scopes;
  bool anyCell = false;
  for (const auto& [deviceId, configuration] : _configurations) {
    CellIdSet scope;
    if (wholeObject) {
      scope = activeCellsOf(configuration);
    } else {
      for (const auto& area : areas) {
        if (areaIds.contains(area.uuid())) scope.insertAll(areaCells(area, deviceId));
      }
    }
    anyCell = anyCell || !scope.empty();
    scopes.emplace_back(deviceId, std::move(scope));
  }
  if (!anyCell) return argumentError(kNoUnprocessedCells);

  // The copy is filled in before the last check, because needsCalibration and remainingCells read
  // the operation, scope and cells from their own session. On a refusal the copy is simply
  // dropped.
  AdjustmentMaskSession next = *this;
  next._operation = operation;
  next._phase = AdjustmentMaskPhase::running;
  next._wholeObject = wholeObject;
  next._selectedAreaIds = areaIds;
  next._passCells = std::move(scopes);
  if (next.needsCalibration()) {
    for (const auto& [deviceId, configuration] : next._configurations) {
      // Judged by the table and not by the session's own record, so cells that came with an
      // adjusted table can be calibrated without an adjusting pass.
      const auto adjusted = adjustedCellsOf(configuration.adjustmentTable());
      if (!adjusted.containsAll(next.remainingCells(deviceId, AdjustmentMaskOperation::calibration))) {
        return argumentError(kAdjustBeforeCalibration);
      }
    }
  }
  return Success(std::move(next));
}

// Records the result of one stage. A successful stage must cover all its cells on every device
// that has any; otherwise it is refused and nothing is recorded. An unsuccessful one is recorded
// as a pass without any progress.
AdjustmentMaskResult AdjustmentMaskSession::completeStage(const DeviceMeasurementFiles& measurementFiles,
                                                          const DeviceCalibrationReports& reports,
                                                          const DeviceConfigurations& results,
                                                          AdjustmentMaskOperation stage, bool successful) const {
  // A stage is either adjustment or calibration, never the combined operation, which consists of
  // the two. A pass with a single operation accepts just that one.
  if (_phase != AdjustmentMaskPhase::running || stage == AdjustmentMaskOperation::adjustmentAndCalibration ||
      (_operation != AdjustmentMaskOperation::adjustmentAndCalibration && _operation != stage)) {
    return stateError(kStageNotOfPass);
  }
  const bool adjustmentStage = stage == AdjustmentMaskOperation::adjustment;

  // Taken before the areas are marked as completed, since remainingCells would leave them out
  // afterwards.
  DeviceCellSets stageCells;
  for (const auto& [deviceId, configuration] : _configurations) {
    stageCells.emplace_back(deviceId, remainingCells(deviceId, stage));
  }

  DeviceConfigurations configurations = _configurations;
  if (successful) {
    for (auto& [deviceId, current] : configurations) {
      const CellIdSet& cells = *find(stageCells, deviceId);
      // A device without cells in this stage needs no result and keeps its configuration.
      if (cells.empty()) continue;
      const auto* result = find(results, deviceId);
      if (!result) return stateError(kMissingResult);
      if (adjustmentStage) {
        std::vector<AdjustmentCell> covered;
        CellIdSet coveredIds;
        for (const auto& cell : result->adjustmentTable().adjustmentCells()) {
          // Values for cells outside the pass are ignored, so they cannot replace what an earlier
          // pass has stored for those cells.
          if (cells.contains(cell.cellId())) {
            covered.push_back(cell);
            coveredIds.insert(cell.cellId());
          }
        }
        if (!coveredIds.containsAll(cells)) return stateError(kAdjustmentIncomplete);
        // Settings and pressure limits come from the result, but the geometry stays the session's
        // own: the pass worked on one where the cells out of scope were inactive, and taking that
        // over would shut them out of later passes. The merge keeps the cells of earlier passes in
        // the table.
        current = TesmarConfiguration(
            result->hardwareIdentifiers(), result->settings(), result->cellGroupToColorPalette(),
            mergeAdjustmentTables(current.adjustmentTable(), AdjustmentTable(std::move(covered))),
            current.sensorGeometry(), result->pressureCutOffkPa(), result->pressureResolutionkPa());
      } else {
        const auto* entry = find(reports, deviceId);
        const AutomaticCalibrationReport* report = entry ? entry->get() : nullptr;
        // A report that names no cycle count stands for one cycle. A negative count is raised to 0
        // before the conversion, where it would otherwise become a huge unsigned number.
        const auto requested = static_cast<std::size_t>(std::max(report ? report->requestedCycleCount.value_or(1) : 1, 0));
        // A calibration has to have rows, no interruption and at least the requested number of
        // cycles. It changes no configuration, as its outcome is the report itself.
        if (!report || !report->hasRows() || report->interruptionReason || report->cycles.size() < requested) {
          return stateError(kCalibrationIncomplete);
        }
      }
    }
  }

  AdjustmentMaskSession next = *this;
  // After a successful adjustment a combined pass goes on running, so that its calibration can be
  // completed next. Every other outcome, a failed adjustment included, ends in review.
  next._phase = successful && adjustmentStage && _operation == AdjustmentMaskOperation::adjustmentAndCalibration
                    ? AdjustmentMaskPhase::running
                    : AdjustmentMaskPhase::review;
  DeviceCellSets& grown = adjustmentStage ? next._adjustedCells : next._calibratedCells;
  for (const auto& [deviceId, cells] : stageCells) {
    const auto* old = find(grown, deviceId);
    // A failed stage still gets an entry for each device, but with the cells known before.
    CellIdSet updated = old ? *old : CellIdSet{};
    if (successful) updated.insertAll(cells);
    put(grown, deviceId, std::move(updated));
  }
  // Areas are marked along with their cells. In a combined pass this is what moves
  // needsCalibration to true for the second stage.
  if (successful) (adjustmentStage ? next._adjustedAreaIds : next._calibratedAreaIds).insertAll(completedScopeIds());
  next._configurations = std::move(configurations);
  // Numbers run from 1 without gaps over all recorded stages, so a combined pass takes two of
  // them. The cells are moved in last, after the loops above have read them.
  next._passes.push_back({static_cast<int>(_passes.size()) + 1, stage, _selectedAreaIds, _wholeObject, successful,
                          std::move(stageCells), reports, measurementFiles});
  return Success(std::move(next));
}

// One successful stage is enough. It may be called from review or while parts are being replaced,
// but not with a pass running or pressure still being released.
AdjustmentMaskResult AdjustmentMaskSession::finalize() const {
  const bool anySuccess = std::ranges::any_of(_passes, [](const auto& pass) { return pass.successful; });
  if ((_phase != AdjustmentMaskPhase::review && _phase != AdjustmentMaskPhase::replacingSensorParts) || !anySuccess) {
    return stateError(kNothingToFinalize);
  }
  AdjustmentMaskSession next = *this;
  next._phase = AdjustmentMaskPhase::finalized;
  return Success(std::move(next));
}

// Sets the phase without looking at the present one; the caller decides when a return to review is
// right.
AdjustmentMaskSession AdjustmentMaskSession::review() const {
  AdjustmentMaskSession next = *this;
  next._phase = AdjustmentMaskPhase::review;
  return next;
}

// Leads to releasingPressure, from which pressureReleased is the step on to the replacement. The
// present phase is not checked here.
AdjustmentMaskSession AdjustmentMaskSession::beginSensorReplacement() const {
  AdjustmentMaskSession next = *this;
  next._phase = AdjustmentMaskPhase::releasingPressure;
  return next;
}

// Called when the release has succeeded. Until then the phase stays at releasingPressure, and a
// confirmed replacement is refused.
AdjustmentMaskResult AdjustmentMaskSession::pressureReleased() const {
  if (_phase != AdjustmentMaskPhase::releasingPressure) return stateError(kStopRegulationFirst);
  AdjustmentMaskSession next = *this;
  next._phase = AdjustmentMaskPhase::replacingSensorParts;
  return Success(std::move(next));
}

AdjustmentMaskResult AdjustmentMaskSession::confirmSensorPartsReplaced() const {
  if (_phase != AdjustmentMaskPhase::replacingSensorParts) return stateError(kReleasePressureFirst);
  AdjustmentMaskSession next = *this;
  next._phase = AdjustmentMaskPhase::review;
  return Success(std::move(next));
}

// The configuration that an adjustment starts from: the initial table, without the results of
// earlier passes, but with the settings and pressure limits in force now. The results of earlier
// passes are not lost, because completeStage merges the new cells into the current table.
std::optional<TesmarConfiguration> AdjustmentMaskSession::adjustmentConfiguration(const std::string& deviceId) const {
  const auto* initial = find(_initialConfigurations, deviceId);
  const auto* current = configurationOf(deviceId);
  if (!initial || !current) return std::nullopt;
  return initial->withSettings(current->settings())
      .withPressureCutOffkPa(current->pressureCutOffkPa())
      .withPressureResolutionkPa(current->pressureResolutionkPa());
}

// The configuration a stage works with. Adjustment starts from the initial table, while
// calibration needs the current one with the adjusted cells in it. Gives nothing for an unknown
// device.
std::optional<TesmarConfiguration> AdjustmentMaskSession::passConfiguration(const std::string& deviceId,
                                                                            AdjustmentMaskOperation operation) const {
  std::optional<TesmarConfiguration> base;
  if (operation == AdjustmentMaskOperation::adjustment) {
    base = adjustmentConfiguration(deviceId);
  } else if (const auto* current = configurationOf(deviceId)) {
    base = *current;
  }
  if (!base) return std::nullopt;
  const auto remaining = remainingCells(deviceId, operation);
  std::vector<TesmarSensorCell> cells;
  cells.reserve(base->sensorGeometry().allCells().size());
  // Cells out of scope are switched off rather than removed, so the layout and the cell numbers
  // stay the same. On a 1 x 4 mat with cells 0 and 1 remaining, these become ok and cells 2 and 3
  // inactive.
  for (const auto& cell : base->sensorGeometry().allCells()) {
    cells.push_back(cell.withStatus(remaining.contains(cell.scanningOrderNumber()) ? TesmarSensorCellStatus::ok
                                                                                    : TesmarSensorCellStatus::inactive));
  }
  return base->withSensorGeometry(base->sensorGeometry().withAllCells(std::move(cells)));
}

// Changes the current configurations of all devices alike. The initial ones need no change, since
// adjustmentConfiguration takes these values from the current ones.
AdjustmentMaskSession AdjustmentMaskSession::withAdjustmentSettings(const TesmarSettings& settings,
                                                                    double pressureCutOffkPa,
                                                                    double pressureResolutionkPa) const {
  AdjustmentMaskSession next = *this;
  for (auto& [deviceId, configuration] : next._configurations) {
    configuration = configuration.withSettings(settings)
                        .withPressureCutOffkPa(pressureCutOffkPa)
                        .withPressureResolutionkPa(pressureResolutionkPa);
  }
  return next;
}

// ---- the combined report of a device over the passes ------------------------------------------

namespace {

constexpr const char* kInterruptedPasses = "Includes interrupted passes; see mask pass coverage.";
constexpr const char* kWholeObjectKey = "whole-object";

// Needs at least one value: an empty list divides zero by zero and gives NaN, so callers check
// first.
double meanOf(const std::vector<double>& values) {
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

std::string areaKeyOf(const AdjustmentMaskPass& pass) {
  if (pass.wholeObject) return kWholeObjectKey;
  // Sorted, so that passes over the same areas share a key whatever order the areas were chosen
  // in.
  auto ids = pass.areaIds.values();
  std::ranges::sort(ids);
  std::string key;
  for (const auto& id : ids) {
    if (!key.empty()) key += ",";
    key += id;
  }
  return key;
}

// Returns a reference to a shared empty set for a device without an entry. It has to outlive the
// call, because combinedReport keeps the address of the result.
const CellIdSet& cellsOf(const AdjustmentMaskPass& pass, const std::string& deviceId) {
  static const CellIdSet kNone;
  const auto* cells = find(pass.cells, deviceId);
  return cells ? *cells : kNone;
}

// The pass's report curve reduced to the pass's own cells; a repeated cell keeps its first place
// and its last value, and a point left without cells is dropped.
std::vector<AutomaticCalibrationCurvePoint> passCalibrationCurve(const AdjustmentMaskPass& pass,
                                                                 const AutomaticCalibrationReport& report,
                                                                 const std::string& deviceId) {
  const auto& cells = cellsOf(pass, deviceId);
  std::vector<AutomaticCalibrationCurvePoint> points;
  for (const auto& point : report.calibrationCurve) {
    // A point that names no cells cannot be reduced, so it is kept as it is.
    if (point.cellIds.empty()) {
      points.push_back(point);
      continue;
    }
    AutomaticCalibrationCurvePoint kept{.pressureKpa = point.pressureKpa};
    std::map<int, std::size_t> position;
    // Stops at the shorter of the two lists, so an id without a value is ignored.
    for (std::size_t m = 0; m < point.cellIds.size() && m < point.adValues.size(); ++m) {
      const int id = point.cellIds[m];
      if (!cells.contains(id)) continue;
      // Remembers where each cell was put. Ids {0, 1, 0} with values {10, 20, 30} give ids {0, 1}
      // with values {30, 20}, and the average is then 25.
      const auto [at, fresh] = position.emplace(id, kept.cellIds.size());
      if (fresh) {
        kept.cellIds.push_back(id);
        kept.adValues.push_back(point.adValues[m]);
      } else {
        kept.adValues[at->second] = point.adValues[m];
      }
    }
    if (kept.cellIds.empty()) continue;
    // Calculated anew, since the report's average also counted the cells dropped here.
    kept.averageAd = meanOf(kept.adValues);
    points.push_back(std::move(kept));
  }
  return points;
}

using LevelKey = std::pair<std::string, double>;

// The points of one map kind from every contribution, a later pass replacing an earlier one's cell.
std::vector<AutomaticCalibrationCellMapPoint> mergedPoints(
    const std::vector<PassLevelCellMaps>& contributions,
    const AutomaticCalibrationCellMap AutomaticCalibrationLevelCellMaps::*kind) {
  // Keyed by cell, so each cell appears once and the points come out in rising cell order.
  // Contributions are in pass order, which lets the later pass win.
  std::map<int, AutomaticCalibrationCellMapPoint> byCell;
  for (const auto& [maps, cells] : contributions) {
    for (const auto& point : ((*maps).*kind).points) {
      if (cells->contains(point.cellId)) byCell.insert_or_assign(point.cellId, point);
    }
  }
  std::vector<AutomaticCalibrationCellMapPoint> points;
  points.reserve(byCell.size());
  for (auto& [id, point] : byCell) points.push_back(std::move(point));
  return points;
}

}  // namespace

// Joins the cell maps of several passes for one level, taking from each just the cells in that
// pass's scope. Contributions have to come in pass order.
AutomaticCalibrationLevelCellMaps mergeLevelCellMaps(const std::string& directionLabel, double targetPressureKpa,
                                                     const std::vector<PassLevelCellMaps>& contributions) {
  AutomaticCalibrationLevelCellMaps merged{.directionLabel = directionLabel, .targetPressureKpa = targetPressureKpa};

  merged.adMap.points = mergedPoints(contributions, &AutomaticCalibrationLevelCellMaps::adMap);
  merged.adMap.unit = kCellMapUnitAd;
  if (!merged.adMap.points.empty()) {
    std::vector<double> values;
    for (const auto& point : merged.adMap.points) values.push_back(point.value);
    const double reference = meanOf(values);
    merged.adMap.referenceValue = reference;
    // The band is 5 percent of the mean: a mean of 400 counts gives a tolerance of 20.
    merged.adMap.tolerance = std::abs(reference) * 0.05;
  }

  // Each cell counts its own pass's reference, so a pass over more cells weighs more.
  std::map<int, double> referenceByCell;
  // With three cells at reference 100 and one at 104 the mean is (300 + 104) / 4 = 101, where the
  // mean of the two references would be 102. A pass that gives no reference counts with the target
  // pressure.
  for (const auto& [maps, cells] : contributions) {
    for (const auto& point : maps->pressureMap.points) {
      if (cells->contains(point.cellId)) {
        referenceByCell.insert_or_assign(point.cellId, maps->pressureMap.referenceValue.value_or(targetPressureKpa));
      }
    }
  }
  std::optional<double> reference;
  std::optional<double> tolerance;
  if (!referenceByCell.empty()) {
    std::vector<double> values;
    for (const auto& [id, value] : referenceByCell) values.push_back(value);
    reference = meanOf(values);
    // Near zero pressure 5 percent would leave a band of almost no width, so no tolerance is given
    // there.
    if (std::abs(*reference) >= 1e-6) tolerance = std::abs(*reference) * 0.05;
  }

  merged.pressureMap.points = mergedPoints(contributions, &AutomaticCalibrationLevelCellMaps::pressureMap);
  merged.pressureMap.referenceValue = reference;
  merged.pressureMap.tolerance = tolerance;
  merged.pressureMap.unit = kCellMapUnitKpa;
  merged.deviationMap.points = mergedPoints(contributions, &AutomaticCalibrationLevelCellMaps::deviationMap);
  // The deviation map uses the tolerance of the pressure map, as both are in the same unit, and
  // gets no reference value.
  merged.deviationMap.tolerance = tolerance;
  merged.deviationMap.unit = kCellMapUnitKpa;
  return merged;
}

// Joins the reports that a device has for one stage kind over all passes. An unknown device
// throws, while a known one without a report gives nothing. Passes are recorded per stage, so the
// combined operation matches none of them.
std::optional<AutomaticCalibrationReport> AdjustmentMaskSession::combinedReport(const std::string& deviceId,
                                                                                AdjustmentMaskOperation operation) const {
  const auto* configuration = configurationOf(deviceId);
  if (!configuration) throw std::invalid_argument("No configuration for device " + deviceId);

  // Points into the session's own passes, which do not change during this call.
  std::vector<std::pair<const AdjustmentMaskPass*, const AutomaticCalibrationReport*>> passes;
  for (const auto& pass : _passes) {
    if (pass.stage != operation) continue;
    const auto* report = find(pass.reports, deviceId);
    if (report && *report) passes.emplace_back(&pass, report->get());
  }
  if (passes.empty()) return std::nullopt;

  AutomaticCalibrationReport combined{.geometryName = passes.front().second->geometryName};

  // The overall curve covers cells that this session has adjusted or calibrated; other cells that
  // came with the table are left out.
  CellIdSet curveCells;
  if (const auto* cells = find(_adjustedCells, deviceId)) curveCells.insertAll(*cells);
  if (const auto* cells = find(_calibratedCells, deviceId)) curveCells.insertAll(*cells);
  std::vector<const AdjustmentCell*> tableCells;
  for (const auto& cell : configuration->adjustmentTable().adjustmentCells()) {
    if (curveCells.contains(cell.cellId())) tableCells.push_back(&cell);
  }
  combined.calibrationCurve = buildAutomaticCalibrationCurve(tableCells);

  int requested = 0;
  bool interrupted = false;
  int cycleNumber = 0;
  std::vector<LevelKey> levelOrder;
  std::map<LevelKey, std::vector<PassLevelCellMaps>> levels;
  for (const auto& [pass, report] : passes) {
    const auto label = pass->label(*_mask);
    // Failed passes give no curve of their own, but their cycles and pressure levels are still
    // included below.
    if (pass->successful && !report->calibrationCurve.empty()) {
      combined.passCurves.push_back({.passNumber = pass->number,
                                     .areaLabel = label,
                                     .points = passCalibrationCurve(*pass, *report, deviceId),
                                     .areaKey = areaKeyOf(*pass)});
    }
    if (!report->pressureLevelSets.empty()) {
      combined.pressureLevelSets.insert(combined.pressureLevelSets.end(), report->pressureLevelSets.begin(),
                                        report->pressureLevelSets.end());
    } else {
      // A report without stored level sets gets one for each cycle, read from the targets of its
      // rows.
      for (const auto& cycle : report->cycles) {
        std::vector<double> targets;
        for (const auto& row : cycle.rows) targets.push_back(row.targetPressureKpa);
        combined.pressureLevelSets.push_back(std::move(targets));
      }
    }
    // A report that names no request counts with the cycles it holds.
    requested += report->requestedCycleCount.value_or(static_cast<int>(report->cycles.size()));
    interrupted = interrupted || !pass->successful || report->interruptionReason.has_value();
    for (const auto& cycle : report->cycles) {
      auto copy = cycle;
      // Cycles are numbered through all passes: two cycles in the first and one in the second
      // become 1, 2 and 3. The label tells which areas each belongs to.
      copy.cycleNumber = ++cycleNumber;
      copy.scopeLabel = label;
      combined.cycles.push_back(std::move(copy));
    }
    // Only a finished, successful pass shows its cells, from its last cycle.
    if (pass->successful && !report->interruptionReason && !report->cycles.empty()) {
      const auto& cells = cellsOf(*pass, deviceId);
      for (const auto& maps : report->cycles.back().levelCellMaps) {
        // Direction and target form the key, so 50 kPa on the way up and 50 kPa on the way down
        // stay separate levels.
        const LevelKey key{maps.directionLabel, maps.targetPressureKpa};
        auto [at, fresh] = levels.try_emplace(key);
        // Keeps the order in which levels first appear; the map alone would sort by text and put
        // "Down" before "Up".
        if (fresh) levelOrder.push_back(key);
        // Stores addresses of the maps and cells and copies neither; both live in the session's
        // passes or in the shared empty set.
        at->second.push_back({&maps, &cells});
      }
    }
  }
  for (const auto& key : levelOrder) combined.combinedLevelCellMaps.push_back(mergeLevelCellMaps(key.first, key.second, levels.at(key)));
  combined.requestedCycleCount = requested;
  // One failed or interrupted pass is enough to mark the whole combined report.
  if (interrupted) combined.interruptionReason = kInterruptedPasses;
  return combined;
}

}  // namespace quantorium
