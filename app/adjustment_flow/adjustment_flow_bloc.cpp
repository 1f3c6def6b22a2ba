/*
 * Routes the events of an adjustment flow to the run classes and turns their outcomes into
 * published states. An event enters through onEvent, passes the mask-session gate in dispatch and
 * is offered to three dispatchers in turn until one claims it. State changes made here go through
 * publish, which also starts the emergency release on a new error, so a handler that throws ends
 * there too. Stopping has two strengths: a cancel leaves the flow usable, while endRuns shuts the
 * runs out for good and comes before the pressure release in both abort and closeFlow.
 */
#include "adjustment_flow/adjustment_flow_bloc.h"

#include <algorithm>
#include <stdexcept>

#include "adjustment_flow/adjustment_flow_lists.h"
#include "adjustment_flow/adjustment_flow_settings.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"

namespace quantorium {

using adjustment_lists::replaced;

// Builds the initial state from the persisted settings, the app config and the valve and manometer
// setup. A missing store throws before anything is read or reserved. The constructor is protected,
// which rules out std::make_shared, hence the plain new.
std::shared_ptr<AdjustmentFlowBloc> AdjustmentFlowBloc::create(AdjustmentFlowDependencies dependencies) {
  if (!dependencies.store) throw std::invalid_argument("the adjustment flow needs the persisted-state store");
  const auto& stored = *dependencies.store;
  AdjustmentFlowStart start;
  start.devices = dependencies.devices;
  start.isUsingPredefinedReferencePoints = readIsUsingPredefinedReferencePoints(stored);
  start.requiredReferencePoints = readRequiredReferencePoints(stored);
  start.automatedRunSettleSeconds = readAutomatedRunSettleSeconds(stored);
  start.runAutomaticCalibrationAfterAdjustment = readRunAutomaticCalibrationAfterAdjustment(stored);
  start.forceManualManometerTara = readForceManualManometerTara(stored);
  start.automaticCalibrationCycleCount = readAutomaticCalibrationCycleCount(stored);
  start.predefinedReferencePoints = dependencies.adjustment.predefinedReferencePoints;
  start.pressureCutOff = dependencies.adjustment.pressureCutOff;
  start.pressureResolution = dependencies.adjustment.pressureResolution;
  const auto& config = dependencies.externalPressureControl->config();
  // External control counts as configured when both valve and manometer are set up; a valve
  // without a manometer gives false.
  start.isExternalPressureControlConfigured = config.isValveConfigured() && config.isManometerConfigured();
  auto initial = AdjustmentFlowState::initial(start);
  // The dependencies are moved here, after the last read from them; the initial state already
  // holds its own values.
  return std::shared_ptr<AdjustmentFlowBloc>(new AdjustmentFlowBloc(std::move(dependencies), std::move(initial)));
}

// Members are constructed in the order the class declares them, not in the order of this list.
// Runs take references to earlier members, so _context, _results, _captureFiles and _pressure must
// stay declared before the runs that use them. The parameter is moved into _deps at the start, so
// everything after it has to read _deps.
AdjustmentFlowBloc::AdjustmentFlowBloc(AdjustmentFlowDependencies dependencies, AdjustmentFlowState initial)
    : Bloc(std::move(initial), EventProcessing::concurrent),
      _deps(std::move(dependencies)),
      _pressure(_context, _deps.externalPressureControl, *_deps.clock),
      _preparation(_context, *_deps.clock),
      _capture(_context, _pressure, *_deps.clock, _deps.fileStorage, _deps.transferConfigurationCubit, _captureFiles),
      _levels(_context, _pressure, _results, *_deps.clock, _deps.store),
      _automated(_context, _pressure, _levels, *_deps.clock, _deps.store),
      _masks(_context, _pressure, _capture, _automated, _results, _deps.fileStorage, _captureFiles),
      _calibration(_context, _pressure, _capture, _masks, *_deps.clock),
      _calibrationOnly(_context, _pressure, _automated, _calibration),
      _tables(_context, {_pressure, _automated, _masks, _calibration, _calibrationOnly}, _results, *_deps.clock,
              _deps.fileStorage, _captureFiles) {
  std::vector<std::string> ids;
  for (const auto& device : state().devices()) ids.push_back(device->id());
  // Without a reservations object the release function stays empty, which is why closeFlow tests
  // it before calling.
  if (_deps.reservations) _releaseMeasurementReservation = _deps.reservations->reserve(ids);
}

// The results are sized to the device count before they are handed out, so a caller can index by
// device position even before a table was finished. The reference points into _results and lives
// no longer than this holder.
const std::vector<SharedCalibrationReport>& AdjustmentFlowBloc::adjustmentReports() {
  _results.sizeTo(state().devices().size());
  return _results.reports;
}

const std::vector<std::optional<std::filesystem::path>>& AdjustmentFlowBloc::adjustmentMeasurementFiles() {
  _results.sizeTo(state().devices().size());
  return _results.measurementFiles;
}

const std::vector<std::vector<AdjustmentLevelCapture>>& AdjustmentFlowBloc::capturedAdjustmentLevels() {
  _results.sizeTo(state().devices().size());
  return _results.capturedLevels;
}

// Drops the state once the holder is closed. An error is new when its slot is filled and differs
// from the same slot before, or lies past the old end: from {none, A}, the errors {B, A} start a
// release, while {none, A} and {none, none} do not. An error that merely stays or is cleared
// therefore does not release the pressure again.
void AdjustmentFlowBloc::publish(AdjustmentFlowState next) {
  if (isClosed()) return;
  const auto& before = state().errors();
  const auto& after = next.errors();
  bool newError = false;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] && (i >= before.size() || before[i] != after[i])) newError = true;
  }
  // The comparison has to be finished by now: before refers to the errors of the state being
  // replaced, and after to the one being moved away. Emitting first also shows the error before
  // the release begins.
  emit(std::move(next));
  if (newError) runDetached(_deps.externalPressureControl->emergencyRelease("adjustment or calibration error"));
}

// The local shared pointer sits in the coroutine frame and keeps the holder and its runs alive
// while the handler is suspended, even if the last outside owner lets go.
QCoro::Task<> AdjustmentFlowBloc::onEvent(AdjustmentFlowEvent event) {
  auto self = shared_from_this();
  try {
    co_await dispatch(std::move(event));
  } catch (const std::exception& e) {
    // An escaping failure must still reach errors, or nothing would release the pressure; it
    // follows a failure already there, which stays what the user reads first.
    zelvoLog()->error("Adjustment flow event handler failed: " + std::string(e.what()),
                      {.error = e.what(), .stackTrace = StackTrace::current()});
    if (!isClosed()) {
      // The failure is not tied to a device, so it goes into slot 0. Going through publish is what
      // starts the release when this adds a new error.
      publish(state().withErrors(withErrorAdded(state().errors(), 0, std::optional<FlowError>(FlowErrorKind::internalError))));
    }
  }
}

// Runs a long step with isBusy shown, and drops the action when another one is under way. Nothing
// suspends between the check and the publish, so two interleaved handlers cannot both get in. The
// action is taken by value so that its captures live in this coroutine's frame until it has
// finished.
QCoro::Task<> AdjustmentFlowBloc::busy(std::function<QCoro::Task<>()> action) {
  if (state().isBusy()) co_return;
  publish(state().withIsBusy(true));
  try {
    co_await action();
  } catch (...) {
    // isBusy falls before the automated run is resumed, so that the run finds the flow free. This
    // uses the holder's own publish, not the one of the run context, so the flag is cleared even
    // after endRuns.
    if (!isClosed()) publish(state().withIsBusy(false));
    _automated.resumeAfterBusy();
    // Rethrown so that onEvent still records the failure as an error.
    throw;
  }
  if (!isClosed()) publish(state().withIsBusy(false));
  _automated.resumeAfterBusy();
}

// While a mask session exists but its phase is not running, the events that would warm up, zero,
// set pressure, measure or start a run are dropped silently. Other events, among them the start of
// a mask pass, the cancel and the abort, still get through.
QCoro::Task<> AdjustmentFlowBloc::dispatch(AdjustmentFlowEvent event) {
  const auto& session = state().maskSession();
  if (session && session->phase() != AdjustmentMaskPhase::running &&
      (std::holds_alternative<WarmupDevice>(event) || std::holds_alternative<AdjustmentFlowZeroDevice>(event) ||
       std::holds_alternative<SetExternalPressureForReferencePoint>(event) ||
       std::holds_alternative<StartAutomatedAdjustmentRun>(event) ||
       std::holds_alternative<StartAutomaticCalibrationOnly>(event) ||
       std::holds_alternative<StartManualCalibration>(event) ||
       std::holds_alternative<AddMeasuredReferencePoint>(event) ||
       std::holds_alternative<FinishAddingRequiredReferencePoints>(event))) {
    co_return;
  }
  // The event stays in this frame and is passed by reference. A dispatcher moves from it only in
  // the branch that matched, and then returns true, so the next one does not see a moved-from
  // event.
  if (co_await dispatchPreparation(event)) co_return;
  if (co_await dispatchLevels(event)) co_return;
  co_await dispatchRuns(event);
}

// Devices, geometries, cells, settings, warm-up and zero.
QCoro::Task<bool> AdjustmentFlowBloc::dispatchPreparation(AdjustmentFlowEvent& event) {
  auto self = shared_from_this();
  auto indexed = [this](std::size_t index) {
    // Throws for an index outside the state's devices, which onEvent turns into an internal error:
    // with two devices, index 2 throws. Branches call it before they move the event or touch
    // per-device data.
    if (!validIndex(index)) throw std::out_of_range("device index " + std::to_string(index));
    return index;
  };

  if (auto* e = std::get_if<DeviceSelectConfiguration>(&event)) {
    indexed(e->deviceIndex);
    co_await _preparation.selectConfiguration(std::move(*e));
    // The mask session depends on the geometries, so it is refreshed after the change has been
    // awaited; earlier it would still see the old geometry.
    _masks.refreshMaskSessionForGeometries();
  } else if (auto* e = std::get_if<AdjustmentFlowSetFile>(&event)) {
    indexed(e->deviceIndex);
    _preparation.setFile(std::move(*e));
    _masks.refreshMaskSessionForGeometries();
  } else if (auto* e = std::get_if<DeviceAdjustmentAddSensorGeometries>(&event)) {
    indexed(e->deviceIndex);
    _preparation.addSensorGeometry(std::move(*e));
    _masks.refreshMaskSessionForGeometries();
  } else if (std::holds_alternative<FinishAddingSensorGeometries>(event)) {
    _preparation.finishAddingSensorGeometries();
  } else if (std::holds_alternative<ResetGeometryDone>(event)) {
    // Stepping back invalidates what the automated run was based on, so it is forgotten before the
    // step is shown as open again.
    _automated.forgetAutomation();
    publish(state().withGeometryDone(false));
  } else if (std::holds_alternative<ResetGeometryShown>(event)) {
    publish(state().withGeometryDone(false).withCellSelectionDone(false));
  } else if (std::holds_alternative<FinishShowSensorGeometry>(event)) {
    publish(state().withIsGeometryBeenShown(true));
  } else if (auto* e = std::get_if<DeviceAdjustmentUpdateSensorGeometry>(&event)) {
    indexed(e->deviceIndex);
    co_await _preparation.updateSensorGeometry(std::move(*e));
    _masks.refreshMaskSessionForGeometries();
  } else if (auto* e = std::get_if<SetSelectedAdjustmentCells>(&event)) {
    indexed(e->deviceIndex);
    // Only this device's entry changes. An empty cell list is stored as a present but empty
    // choice, which differs from an entry without a value.
    publish(state().withSelectedCells(
        replaced(state().selectedCells(), e->deviceIndex, std::optional<std::vector<int>>(e->cellIds))));
  } else if (std::holds_alternative<FinishSelectingAdjustmentCells>(event)) {
    publish(state().withCellSelectionDone(true));
  } else if (std::holds_alternative<ResetToCellSelection>(event)) {
    publish(state().withCellSelectionDone(false).withIsGeometryBeenShown(true));
  } else if (auto* e = std::get_if<SetSensorSettings>(&event)) {
    co_await _preparation.addSensorSettings(std::move(*e));
  } else if (std::holds_alternative<ResetSettingsDone>(event)) {
    _automated.forgetAutomation();
    _preparation.resetSettingsDone();
  } else if (auto* e = std::get_if<SetPressureCutoff>(&event)) {
    _preparation.setPressureCutoff(*e);
  } else if (auto* e = std::get_if<SetPressureResolution>(&event)) {
    _preparation.setPressureResolution(*e);
  } else if (auto* e = std::get_if<SetTesmarColorPalette>(&event)) {
    _preparation.setColorPalette(*e);
  } else if (auto* e = std::get_if<WarmupDevice>(&event)) {
    co_await _preparation.warmupDevice(indexed(e->deviceIndex));
  } else if (auto* e = std::get_if<AbortWarmUp>(&event)) {
    co_await _preparation.abortWarmUp(indexed(e->deviceIndex));
  } else if (auto* e = std::get_if<AdjustmentFlowZeroDevice>(&event)) {
    co_await _preparation.zeroDevice(indexed(e->deviceIndex));
  } else if (std::holds_alternative<ResetZero>(event)) {
    _automated.forgetAutomation();
    publish(state().withIsZeroed(PerDevice<bool>(state().devices().size(), false)));
  } else {
    co_return false;
  }
  co_return true;
}

// Reference points, level capture, tables and the run options.
QCoro::Task<bool> AdjustmentFlowBloc::dispatchLevels(AdjustmentFlowEvent& event) {
  auto self = shared_from_this();
  if (auto* e = std::get_if<AddRequiredReferencePoint>(&event)) {
    _levels.addRequiredReferencePoint(e->pressureKpa);
  } else if (auto* e = std::get_if<RemoveRequiredReferencePoint>(&event)) {
    _levels.removeRequiredReferencePoint(e->pressureKpa);
  } else if (auto* e = std::get_if<SetRequiredReferencePoints>(&event)) {
    _levels.setRequiredReferencePoints(std::move(e->points));
  } else if (std::holds_alternative<ToggleUsePredefinedReferencePoints>(event)) {
    _levels.toggleUsePredefinedReferencePoints();
  } else if (std::holds_alternative<FinishAddingRequiredReferencePoints>(event)) {
    co_await _levels.startCreatingAdjustmentTable();
  } else if (auto* e = std::get_if<SetExternalPressureForReferencePoint>(&event)) {
    co_await _pressure.setForLevel(e->pressureKpa);
  } else if (auto* e = std::get_if<AddMeasuredReferencePoint>(&event)) {
    _automated.forgetAutomation();
    co_await _levels.addMeasuredReferencePoint(e->pressureKpa, false);
  } else if (std::holds_alternative<FinishAdjustmentTables>(event)) {
    co_await _tables.finishAdjustmentTables();
  } else if (std::holds_alternative<ConfirmAdjustmentSensorPartsReplaced>(event)) {
    _masks.confirmSensorPartsReplaced();
  } else if (std::holds_alternative<ReturnToAdjustmentGeometryPreview>(event)) {
    _masks.returnToGeometryPreview();
  } else if (auto* e = std::get_if<SetAutomaticCalibrationCycleCount>(&event)) {
    // The count is clamped before it is stored and shown, so both hold the same value within the
    // limits. Storing comes first: if it throws, the state keeps the old count.
    const int count = std::clamp(e->count, kMinimumAutomaticCalibrationCycles, kMaximumAutomaticCalibrationCycles);
    persistAutomaticCalibrationCycleCount(*_deps.store, count);
    publish(state().withAutomaticCalibrationCycleCount(count));
  } else if (auto* e = std::get_if<SetForceManualManometerTara>(&event)) {
    persistForceManualManometerTara(*_deps.store, e->enabled);
    publish(state().withForceManualManometerTara(e->enabled));
  } else if (auto* e = std::get_if<SetRunAutomaticCalibrationAfterAdjustment>(&event)) {
    persistRunAutomaticCalibrationAfterAdjustment(*_deps.store, e->enabled);
    publish(state().withRunAutomaticCalibrationAfterAdjustment(e->enabled));
  } else {
    co_return false;
  }
  co_return true;
}

// The automated run, the calibrations, the mask passes and the abort.
QCoro::Task<bool> AdjustmentFlowBloc::dispatchRuns(AdjustmentFlowEvent& event) {
  auto self = shared_from_this();
  if (std::holds_alternative<StartAutomatedAdjustmentRun>(event)) {
    _automated.start();
  } else if (std::holds_alternative<ContinueAutomatedAdjustmentRun>(event)) {
    co_await _automated.continueRun();
  } else if (auto* e = std::get_if<AutomatedAdjustmentSettleTick>(&event)) {
    _automated.settleTick(*e);
  } else if (auto* e = std::get_if<MeasureAutomatedAdjustmentLevel>(&event)) {
    co_await _automated.measureLevel(e->pressureKpa);
  } else if (std::holds_alternative<CancelAutomatedAdjustmentRun>(event)) {
    cancelAutomationOnRequest();
  } else if (auto* e = std::get_if<SetAutomatedRunSettleSeconds>(&event)) {
    _automated.setSettleSeconds(e->seconds);
  } else if (std::holds_alternative<ContinueAfterManualManometerTara>(event)) {
    _pressure.continueAfterManualTara();
  } else if (auto* e = std::get_if<BootstrapAutoCalibrationOnlyFlow>(&event)) {
    _calibrationOnly.bootstrapAutoCalibrationOnlyFlow(std::move(*e));
  } else if (std::holds_alternative<StartAutomaticCalibrationOnly>(event)) {
    co_await _calibrationOnly.startAutomaticCalibrationOnly();
  } else if (std::holds_alternative<StartManualCalibration>(event)) {
    co_await _calibrationOnly.startManualCalibration();
  } else if (std::holds_alternative<ConfirmManualCalibrationPressure>(event)) {
    _calibration.confirmManualCalibrationPressure();
  } else if (auto* e = std::get_if<SetAdjustmentMask>(&event)) {
    _masks.setAdjustmentMask(e->mask);
  } else if (auto* e = std::get_if<StartAdjustmentMaskPass>(&event)) {
    co_await _masks.startMaskPass(std::move(*e));
  } else if (std::holds_alternative<RetryAdjustmentPressureRelease>(event)) {
    co_await _masks.retryPressureRelease();
  } else if (std::holds_alternative<FinalizeAdjustmentMaskSession>(event)) {
    co_await _masks.finalizeMaskSession();
  } else if (std::holds_alternative<AbortAdjustmentFlow>(event)) {
    // The runs end before the release is awaited; otherwise a run resuming during that wait could
    // set pressure again. The abort flag is published last, once the release call has returned.
    endRuns();
    co_await _deps.externalPressureControl->emergencyRelease("adjustment flow aborted");
    publish(state().withShouldAbortAdjustmentFlow(true));
  } else {
    co_return false;
  }
  co_return true;
}

// The first exception from the release or the devices is kept and rethrown at the very end, so
// closing the holder and giving back the reservation still happen. The local shared pointer keeps
// the flow alive until then.
QCoro::Task<> AdjustmentFlowBloc::closeFlow() {
  auto self = shared_from_this();
  std::exception_ptr failure;
  endRuns();
  try {
    // Leaving an aborted flow is the Abort's way out still: its alarm told what the valve left.
    const auto quiet = state().shouldAbortAdjustmentFlow() ? _deps.externalPressureControl->quietAlarms() : nullptr;
    // quiet lives to the end of the try block, so after an abort the alarms stay quiet while the
    // devices are reset as well. Without an abort it is null and alarms sound as usual.
    co_await _deps.externalPressureControl->emergencyRelease("adjustment flow closed");
    // A copy of the list, because the state may be replaced while the loop waits for a device.
    const auto devices = state().devices();
    for (const auto& device : devices) {
      (void)co_await device->stopMeasurement();
      (void)co_await resetMeasurementSettingsToDefault(device);
    }
    _preparation.stopWarmUps();
  } catch (...) {
    failure = std::current_exception();
  }
  // From here on publish does nothing, so handlers still finishing cannot show anything. The
  // reservation goes back after the attempt to stop the devices, not before it.
  close();
  if (_releaseMeasurementReservation) _releaseMeasurementReservation();
  // The flow has ended: its captures whose copies are whole go; the others stay for the next start.
  try {
    (void)co_await _captureFiles.removeKept();
  } catch (const std::exception& e) {
    zelvoLog()->warning("Calibration captures not removed: " + std::string(e.what()));
  }
  if (failure) std::rethrow_exception(failure);
}

// Handles the cancel event. Unlike endRuns it leaves _runsEnded alone, so another run can be
// started in the same flow.
void AdjustmentFlowBloc::cancelAutomationOnRequest() {
  _pressure.requestStop();
  _calibration.cancelManualCalibrationPressure();
  // The run ends first, so a step that was waiting ends it once more with its own text.
  _automated.cancel("Automated run cancelled");
  _pressure.endManualTara(false);
  // The state is read again here, since cancelling the automated run may have published a new one.
  if (state().isAutomaticCalibrationInProgress()) {
    publish(state().withIsAutomaticCalibrationInProgress(false).withAutomaticCalibrationStatusMessage(
        "Automatic calibration cancelled"));
  }
}

// Safe to call repeatedly: abort, close and a leaving page may each call it, and calls after the
// first return at once. The errors are left untouched, so publishing here starts no release; abort
// and closeFlow request that themselves.
void AdjustmentFlowBloc::endRuns() {
  if (_runsEnded) return;
  _pressure.requestStop();
  stopPendingAutomationWaits();
  // Shown at once: a run waiting for a window or a device ends in the background, unseen.
  auto next = state();
  if (next.isAutomatedRunActive()) {
    next = next.withIsAutomatedRunActive(false)
               .withAutomatedRunCurrentPressureKpa(cleared)
               .withAutomatedRunRemainingSettleSeconds(cleared)
               .withAutomatedRunStatusMessage(std::string("Automated run cancelled"));
  }
  if (next.isAutomaticCalibrationInProgress()) {
    next = next.withIsAutomaticCalibrationInProgress(false)
               .withAutomaticCalibrationStatusMessage(std::string("Automatic calibration cancelled"));
  }
  publish(std::move(next));
  // Nothing sets this back. From now on the run context reports itself closed and drops what runs
  // publish, whereas the holder's own publish still works, which the abort flag relies on.
  _runsEnded = true;
  _pressure.endSets();
}

void AdjustmentFlowBloc::stopPendingAutomationWaits() {
  _calibration.cancelManualCalibrationPressure();
  _automated.cancelSettleTimer();
  _pressure.endManualTara(false);
}

// The waits end immediately in the caller's context; the queued event then brings the status texts
// through cancelAutomationOnRequest, which repeats the same stops.
void AdjustmentFlowBloc::requestAutomationStop() {
  if (!state().isAutomatedRunActive() && !state().isAutomaticCalibrationInProgress()) return;
  _pressure.requestStop();
  stopPendingAutomationWaits();
  add(CancelAutomatedAdjustmentRun{});
}

}  // namespace quantorium
