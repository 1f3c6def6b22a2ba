#include "adjustment_flow/adjustment_flow_bloc.h"
#include "adjustment_flow/adjustment_flow_lists.h"

#include <algorithm>

#include "adjustment_flow/adjustment_flow_settings.h"
#include "adjustment_flow/warmup_count_down.h"
#include "device_config/import_configuration_file.h"
#include "foundation/detached_task.h"
#include "foundation/stack_trace.h"
#include "foundation/text_form.h"

namespace quantorium {

using adjustment_lists::replaced;

namespace {

std::optional<std::vector<int>> selectedCellIdsFor(const std::optional<TesmarSensorGeometry>& geometry) {
  if (!geometry) return std::nullopt;
  std::vector<int> ids;
  for (const auto& cell : geometry->allCells()) {
    if (cell.status() == TesmarSensorCellStatus::ok) ids.push_back(cell.scanningOrderNumber());
  }
  return ids;
}

bool allPresent(const PerDevice<std::optional<TesmarSensorGeometry>>& geometries) {
  return std::all_of(geometries.begin(), geometries.end(), [](const auto& g) { return g.has_value(); });
}

}  // namespace

std::optional<std::vector<int>> selectedCellIdsForGeometry(const std::optional<TesmarSensorGeometry>& geometry) {
  return selectedCellIdsFor(geometry);
}

std::shared_ptr<AdjustmentFlowBloc> AdjustmentFlowBloc::create(AdjustmentFlowDependencies dependencies) {
  AdjustmentFlowStart start;
  start.devices = dependencies.devices;
  start.isUsingPredefinedReferencePoints = readIsUsingPredefinedReferencePoints();
  start.requiredReferencePoints = readRequiredReferencePoints();
  start.automatedRunSettleSeconds = readAutomatedRunSettleSeconds();
  start.runAutomaticCalibrationAfterAdjustment = readRunAutomaticCalibrationAfterAdjustment();
  start.forceManualManometerTara = readForceManualManometerTara();
  start.automaticCalibrationCycleCount = readAutomaticCalibrationCycleCount();
  start.predefinedReferencePoints = dependencies.adjustment.predefinedReferencePoints;
  start.pressureCutOff = dependencies.adjustment.pressureCutOff;
  start.pressureResolution = dependencies.adjustment.pressureResolution;
  const auto& config = dependencies.externalPressureControl->config();
  start.isExternalPressureControlConfigured = config.isValveConfigured() && config.isManometerConfigured();
  auto initial = AdjustmentFlowState::initial(start);
  return std::shared_ptr<AdjustmentFlowBloc>(new AdjustmentFlowBloc(std::move(dependencies), std::move(initial)));
}

AdjustmentFlowBloc::AdjustmentFlowBloc(AdjustmentFlowDependencies dependencies, AdjustmentFlowState initial)
    : Bloc(std::move(initial), EventProcessing::concurrent), _deps(std::move(dependencies)), _clock(*_deps.clock) {
  std::vector<std::string> ids;
  for (const auto& device : state().devices()) ids.push_back(device->id());
  if (_deps.reservations) _releaseMeasurementReservation = _deps.reservations->reserve(ids);
}

const std::vector<SharedCalibrationReport>& AdjustmentFlowBloc::adjustmentReports() {
  if (_adjustmentReports.empty()) _adjustmentReports.resize(state().devices().size());
  return _adjustmentReports;
}

const std::vector<std::optional<std::filesystem::path>>& AdjustmentFlowBloc::adjustmentMeasurementFiles() {
  if (_adjustmentMeasurementFiles.empty()) _adjustmentMeasurementFiles.resize(state().devices().size());
  return _adjustmentMeasurementFiles;
}

const std::vector<std::vector<AdjustmentLevelCapture>>& AdjustmentFlowBloc::capturedAdjustmentLevels() {
  if (_capturedAdjustmentLevels.empty()) _capturedAdjustmentLevels.resize(state().devices().size());
  return _capturedAdjustmentLevels;
}

void AdjustmentFlowBloc::publish(AdjustmentFlowState next) {
  if (isClosed()) return;
  const auto& before = state().errors();
  const auto& after = next.errors();
  bool newError = false;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] && (i >= before.size() || before[i] != after[i])) newError = true;
  }
  emit(std::move(next));
  if (newError) runDetached(_deps.externalPressureControl->emergencyRelease("adjustment or calibration error"));
}

void AdjustmentFlowBloc::setError(std::size_t index, FlowError error) {
  publish(state().withErrors(replaced(state().errors(), index, std::optional<FlowError>(std::move(error)))));
}

QCoro::Task<> AdjustmentFlowBloc::onEvent(AdjustmentFlowEvent event) {
  auto self = shared_from_this();
  try {
    co_await dispatch(std::move(event));
  } catch (const std::exception& e) {
    // An escaping failure must still reach errors, or nothing would release the pressure.
    zelvoLog()->error("Adjustment flow event handler failed: " + std::string(e.what()),
                      {.error = e.what(), .stackTrace = StackTrace::current()});
    if (!isClosed()) setError(0, FlowErrorKind::internalError);
  }
}

QCoro::Task<> AdjustmentFlowBloc::busy(std::function<QCoro::Task<>()> action) {
  if (state().isBusy()) co_return;
  publish(state().withIsBusy(true));
  try {
    co_await action();
  } catch (...) {
    if (!isClosed()) publish(state().withIsBusy(false));
    resumeAutomatedRunAfterBusy();
    throw;
  }
  if (!isClosed()) publish(state().withIsBusy(false));
  resumeAutomatedRunAfterBusy();
}

void AdjustmentFlowBloc::resumeAutomatedRunAfterBusy() {
  if (!_continueAutomatedRunAfterBusy) return;
  _continueAutomatedRunAfterBusy = false;
  add(ContinueAutomatedAdjustmentRun{});
}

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
  if (co_await dispatchPreparation(event)) co_return;
  if (co_await dispatchLevels(event)) co_return;
  co_await dispatchRuns(event);
}

// Devices, geometries, cells, settings, warm-up and zero.
QCoro::Task<bool> AdjustmentFlowBloc::dispatchPreparation(AdjustmentFlowEvent& event) {
  auto self = shared_from_this();
  auto indexed = [this](std::size_t index) {
    if (!validIndex(index)) throw std::out_of_range("device index " + std::to_string(index));
    return index;
  };

  if (auto* e = std::get_if<DeviceSelectConfiguration>(&event)) {
    indexed(e->deviceIndex);
    co_await selectConfiguration(std::move(*e));
    refreshMaskSessionForGeometries();
  } else if (auto* e = std::get_if<AdjustmentFlowSetFile>(&event)) {
    indexed(e->deviceIndex);
    setFile(std::move(*e));
    refreshMaskSessionForGeometries();
  } else if (auto* e = std::get_if<DeviceAdjustmentAddSensorGeometries>(&event)) {
    indexed(e->deviceIndex);
    addSensorGeometry(std::move(*e));
    refreshMaskSessionForGeometries();
  } else if (std::holds_alternative<FinishAddingSensorGeometries>(event)) {
    finishAddingSensorGeometries();
  } else if (std::holds_alternative<ResetGeometryDone>(event)) {
    _adjustmentAutomated = false;
    publish(state().withGeometryDone(false));
  } else if (std::holds_alternative<ResetGeometryShown>(event)) {
    publish(state().withGeometryDone(false).withCellSelectionDone(false));
  } else if (std::holds_alternative<FinishShowSensorGeometry>(event)) {
    publish(state().withIsGeometryBeenShown(true));
  } else if (auto* e = std::get_if<DeviceAdjustmentUpdateSensorGeometry>(&event)) {
    indexed(e->deviceIndex);
    co_await updateSensorGeometry(std::move(*e));
    refreshMaskSessionForGeometries();
  } else if (auto* e = std::get_if<SetSelectedAdjustmentCells>(&event)) {
    indexed(e->deviceIndex);
    publish(state().withSelectedCells(
        replaced(state().selectedCells(), e->deviceIndex, std::optional<std::vector<int>>(e->cellIds))));
  } else if (std::holds_alternative<FinishSelectingAdjustmentCells>(event)) {
    publish(state().withCellSelectionDone(true));
  } else if (std::holds_alternative<ResetToCellSelection>(event)) {
    publish(state().withCellSelectionDone(false).withIsGeometryBeenShown(true));
  } else if (auto* e = std::get_if<SetSensorSettings>(&event)) {
    co_await addSensorSettings(std::move(*e));
  } else if (std::holds_alternative<ResetSettingsDone>(event)) {
    resetSettingsDone();
  } else if (auto* e = std::get_if<SetPressureCutoff>(&event)) {
    const double cutOff = e->pressureCutOff;
    editConfigurations(e->geometry, [cutOff](const TesmarConfiguration& c) { return c.withPressureCutOffkPa(cutOff); });
  } else if (auto* e = std::get_if<SetPressureResolution>(&event)) {
    const double resolution = e->pressureResolution;
    editConfigurations(e->geometry,
                       [resolution](const TesmarConfiguration& c) { return c.withPressureResolutionkPa(resolution); });
    publish(state().withPressureResolution(resolution));
  } else if (auto* e = std::get_if<SetTesmarColorPalette>(&event)) {
    const CellGroupPalettes palette = e->palette;
    editConfigurations(e->geometry,
                       [&palette](const TesmarConfiguration& c) { return c.withCellGroupToColorPalette(palette); });
  } else if (auto* e = std::get_if<WarmupDevice>(&event)) {
    co_await warmupDevice(indexed(e->deviceIndex));
  } else if (auto* e = std::get_if<AbortWarmUp>(&event)) {
    co_await abortWarmUp(indexed(e->deviceIndex));
  } else if (auto* e = std::get_if<AdjustmentFlowZeroDevice>(&event)) {
    co_await zeroDevice(indexed(e->deviceIndex));
  } else if (std::holds_alternative<ResetZero>(event)) {
    _adjustmentAutomated = false;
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
    addRequiredReferencePoint(e->pressureKpa);
  } else if (auto* e = std::get_if<RemoveRequiredReferencePoint>(&event)) {
    removeRequiredReferencePoint(e->pressureKpa);
  } else if (auto* e = std::get_if<SetRequiredReferencePoints>(&event)) {
    setRequiredReferencePoints(std::move(e->points));
  } else if (std::holds_alternative<ToggleUsePredefinedReferencePoints>(event)) {
    toggleUsePredefinedReferencePoints();
  } else if (std::holds_alternative<FinishAddingRequiredReferencePoints>(event)) {
    co_await startCreatingAdjustmentTable();
  } else if (auto* e = std::get_if<SetExternalPressureForReferencePoint>(&event)) {
    co_await setExternalPressureForReferencePoint(e->pressureKpa);
  } else if (auto* e = std::get_if<AddMeasuredReferencePoint>(&event)) {
    co_await addMeasuredReferencePoint(e->pressureKpa);
  } else if (std::holds_alternative<FinishAdjustmentTables>(event)) {
    co_await finishAdjustmentTables();
  } else if (std::holds_alternative<ConfirmAdjustmentSensorPartsReplaced>(event)) {
    const auto& s = state();
    if (!s.isBusy() && !s.isAutomaticCalibrationInProgress() && !s.isAutomatedRunActive() && s.maskSession() &&
        s.maskSession()->phase() == AdjustmentMaskPhase::replacingSensorParts) {
      auto confirmed = s.maskSession()->confirmSensorPartsReplaced();
      if (confirmed.isSuccess()) publish(state().withMaskSession(confirmed.value()));
    }
  } else if (std::holds_alternative<ReturnToAdjustmentGeometryPreview>(event)) {
    const auto& s = state();
    if (!s.isBusy() && s.maskSession() && s.maskSession()->phase() == AdjustmentMaskPhase::selection) {
      publish(state().withIsGeometryBeenShown(false));
    }
  } else if (auto* e = std::get_if<SetAutomaticCalibrationCycleCount>(&event)) {
    const int count = std::clamp(e->count, kMinimumAutomaticCalibrationCycles, kMaximumAutomaticCalibrationCycles);
    persistAutomaticCalibrationCycleCount(count);
    publish(state().withAutomaticCalibrationCycleCount(count));
  } else if (auto* e = std::get_if<SetForceManualManometerTara>(&event)) {
    persistForceManualManometerTara(e->enabled);
    publish(state().withForceManualManometerTara(e->enabled));
  } else if (auto* e = std::get_if<SetRunAutomaticCalibrationAfterAdjustment>(&event)) {
    persistRunAutomaticCalibrationAfterAdjustment(e->enabled);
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
    startAutomatedAdjustmentRun();
  } else if (std::holds_alternative<ContinueAutomatedAdjustmentRun>(event)) {
    co_await continueAutomatedAdjustmentRun();
  } else if (auto* e = std::get_if<AutomatedAdjustmentSettleTick>(&event)) {
    automatedAdjustmentSettleTick(*e);
  } else if (auto* e = std::get_if<MeasureAutomatedAdjustmentLevel>(&event)) {
    co_await measureAutomatedAdjustmentLevel(e->pressureKpa);
  } else if (std::holds_alternative<CancelAutomatedAdjustmentRun>(event)) {
    cancelAutomatedAdjustmentRunOnRequest();
  } else if (auto* e = std::get_if<SetAutomatedRunSettleSeconds>(&event)) {
    setAutomatedRunSettleSeconds(e->seconds);
  } else if (std::holds_alternative<ContinueAfterManualManometerTara>(event)) {
    continueAfterManualManometerTara();
  } else if (auto* e = std::get_if<BootstrapAutoCalibrationOnlyFlow>(&event)) {
    bootstrapAutoCalibrationOnlyFlow(std::move(*e));
  } else if (std::holds_alternative<StartAutomaticCalibrationOnly>(event)) {
    co_await startAutomaticCalibrationOnly();
  } else if (std::holds_alternative<StartManualCalibration>(event)) {
    co_await startManualCalibration();
  } else if (std::holds_alternative<ConfirmManualCalibrationPressure>(event)) {
    confirmManualCalibrationPressure();
  } else if (auto* e = std::get_if<SetAdjustmentMask>(&event)) {
    setAdjustmentMask(e->mask);
  } else if (auto* e = std::get_if<StartAdjustmentMaskPass>(&event)) {
    co_await startMaskPass(std::move(*e));
  } else if (std::holds_alternative<RetryAdjustmentPressureRelease>(event)) {
    if (!state().isBusy() && state().maskSession() &&
        state().maskSession()->phase() == AdjustmentMaskPhase::releasingPressure) {
      co_await releasePressureForMaskReplacement();
    }
  } else if (std::holds_alternative<FinalizeAdjustmentMaskSession>(event)) {
    co_await finalizeMaskSession();
  } else if (std::holds_alternative<AbortAdjustmentFlow>(event)) {
    _automationStopRequested = true;
    stopPendingAutomationWaits();
    co_await _deps.externalPressureControl->emergencyRelease("adjustment flow aborted");
    publish(state().withShouldAbortAdjustmentFlow(true));
  } else {
    co_return false;
  }
  co_return true;
}

QCoro::Task<> AdjustmentFlowBloc::closeFlow() {
  auto self = shared_from_this();
  std::exception_ptr failure;
  stopPendingAutomationWaits();
  try {
    co_await _deps.externalPressureControl->emergencyRelease("adjustment flow closed");
    const auto devices = state().devices();
    for (const auto& device : devices) {
      (void)co_await device->stopMeasurement();
      (void)co_await resetMeasurementSettingsToDefault(device);
    }
    for (const auto& entry : state().warmupTimers()) {
      if (entry && entry->isSuccess()) {
        if (auto timer = std::dynamic_pointer_cast<CountDownTimer>(entry->value())) timer->stop();
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  close();
  if (_releaseMeasurementReservation) _releaseMeasurementReservation();
  if (failure) std::rethrow_exception(failure);
}

// Sensor preparation.

QCoro::Task<> AdjustmentFlowBloc::selectConfiguration(DeviceSelectConfiguration event) {
  const std::size_t i = event.deviceIndex;
  const TesmarSensorGeometry geometry = event.configuration.sensorGeometry();
  auto applied = co_await applyGeometryTo(geometry, sharedDevice(i));
  if (applied.isFailure()) {
    setError(i, FlowErrorKind::couldNotApplyConfigurationMask);
    co_return;
  }
  auto next = state()
                  .withUserSelectedConfigurations(replaced(state().userSelectedConfigurations(), i,
                                                           std::optional<TesmarConfiguration>(event.configuration)))
                  .withFiles(replaced(state().files(), i, event.file))
                  .withSelectedCells(replaced(state().selectedCells(), i, selectedCellIdsFor(geometry)))
                  .withGeometries(replaced(state().geometries(), i, std::optional<TesmarSensorGeometry>(geometry)));
  const bool done = allPresent(next.geometries());
  publish(next.withGeometryDone(done));
}

void AdjustmentFlowBloc::setFile(AdjustmentFlowSetFile event) {
  const std::size_t i = event.deviceIndex;
  publish(state()
              .withGeometries(replaced(state().geometries(), i, std::optional<TesmarSensorGeometry>(event.geometry)))
              .withFiles(replaced(state().files(), i, event.file))
              .withSelectedCells(replaced(state().selectedCells(), i, selectedCellIdsFor(event.geometry)))
              .withUserSelectedConfigurations(
                  replaced(state().userSelectedConfigurations(), i, std::optional<TesmarConfiguration>())));
}

void AdjustmentFlowBloc::addSensorGeometry(DeviceAdjustmentAddSensorGeometries event) {
  const std::size_t i = event.deviceIndex;
  publish(state()
              .withGeometries(replaced(state().geometries(), i, std::optional<TesmarSensorGeometry>(event.geometry)))
              .withSelectedCells(replaced(state().selectedCells(), i, selectedCellIdsFor(event.geometry)))
              .withUserSelectedConfigurations(
                  replaced(state().userSelectedConfigurations(), i, std::optional<TesmarConfiguration>()))
              .withIsGeometryBeenShown(false));
}

void AdjustmentFlowBloc::finishAddingSensorGeometries() {
  const bool all = allPresent(state().geometries());
  if (!all) zelvoLog()->warning("Not all geometries are set");
  publish(state().withGeometryDone(all));
}

QCoro::Task<> AdjustmentFlowBloc::updateSensorGeometry(DeviceAdjustmentUpdateSensorGeometry event) {
  const std::size_t i = event.deviceIndex;
  auto applied = co_await applyGeometryTo(event.geometry, sharedDevice(i));
  if (applied.isFailure()) {
    setError(i, FlowErrorKind::couldNotApplySensorGeometryMask);
    co_return;
  }
  publish(state()
              .withGeometries(replaced(state().geometries(), i, std::optional<TesmarSensorGeometry>(event.geometry)))
              .withSelectedCells(replaced(state().selectedCells(), i, selectedCellIdsFor(event.geometry))));
}

QCoro::Task<> AdjustmentFlowBloc::addSensorSettings(SetSensorSettings event) {
  co_await busy([this, event]() -> QCoro::Task<> {
    for (std::size_t i = 0; i < state().devices().size(); ++i) {
      auto applied = co_await applySettings(event.settings, sharedDevice(i));
      if (applied.isFailure()) {
        zelvoLog()->warning("Could not apply settings");
        setError(i, FlowErrorKind::couldNotApplySettings);
        co_return;
      }
      publish(state().withIsZeroed(replaced(state().isZeroed(), i, false)));
    }
    for (std::size_t i = 0; i < state().devices().size(); ++i) add(WarmupDevice{i});
    auto next = state()
                    .withSettings(event.settings)
                    .withPressureCutOff(event.pressureCutOff)
                    .withPressureResolution(event.pressureResolution)
                    .withSettingsDone(true);
    if (state().maskSession()) {
      next = next.withMaskSession(
          state().maskSession()->withAdjustmentSettings(event.settings, event.pressureCutOff, event.pressureResolution));
    } else {
      next = next.withMaskSession(cleared);
    }
    publish(std::move(next));
  });
}

void AdjustmentFlowBloc::resetSettingsDone() {
  _adjustmentAutomated = false;
  for (const auto& entry : state().warmupTimers()) {
    if (entry && entry->isSuccess()) {
      if (auto timer = std::dynamic_pointer_cast<CountDownTimer>(entry->value())) timer->stop();
    }
  }
  publish(state().withSettingsDone(false).withCellSelectionDone(false).withIsGeometryBeenShown(true));
}

QCoro::Task<> AdjustmentFlowBloc::warmupDevice(std::size_t i) {
  const auto& entry = state().warmupTimers()[i];
  // A count-down that is made but not yet started counts too, so one device never warms up twice.
  if (state().isWarmingUp(i) || (entry && entry->isSuccess())) {
    zelvoLog()->debug("already warming up");
    co_return;
  }
  if (state().abortWarmUp()[i]) {
    zelvoLog()->debug("warmup is aborted, not starting");
    co_return;
  }
  auto prepared = co_await setupMeasurementSettingsForAdjustment(i);
  if (prepared.isFailure()) {
    publish(state()
                .withErrors(replaced(state().errors(), i,
                                     std::optional<FlowError>(FlowErrorKind::couldNotSetMeasurementSettings)))
                .withWarmupTimers(replaced(state().warmupTimers(), i, std::optional<WarmupEntry>(Failure()))));
    co_return;
  }
  auto timer = std::make_shared<CountDownTimer>(_clock, std::chrono::duration_cast<Duration>(kWarmupDuration));
  publish(state().withWarmupTimers(replaced(
      state().warmupTimers(), i, std::optional<WarmupEntry>(Success(std::shared_ptr<WarmupCountDown>(timer))))));
  const auto device = sharedDevice(i);
  try {
    auto started = co_await device->startMeasurement(std::nullopt);
    if (started.isSuccess()) {
      timer->start();
      co_await timer->stopped();
    } else {
      publish(state()
                  .withErrors(
                      replaced(state().errors(), i, std::optional<FlowError>(FlowErrorKind::couldNotStartWarmup)))
                  .withWarmupTimers(replaced(state().warmupTimers(), i, std::optional<WarmupEntry>(Failure()))));
    }
    if (!state().abortWarmUp()[i]) (void)co_await device->stopMeasurement();
  } catch (const std::exception& e) {
    zelvoLog()->error(e.what(), {.error = e.what(), .stackTrace = StackTrace::current()});
  }
  if (isClosed()) {
    zelvoLog()->debug("not stopping warmup because bloc is closed");
    co_return;
  }
  publish(state().withWarmupTimers(replaced(state().warmupTimers(), i, std::optional<WarmupEntry>())));
}

QCoro::Task<> AdjustmentFlowBloc::abortWarmUp(std::size_t i) {
  const auto& entry = state().warmupTimers()[i];
  if (entry && entry->isSuccess()) {
    if (auto timer = std::dynamic_pointer_cast<CountDownTimer>(entry->value())) timer->stop();
  }
  (void)co_await device(i).stopMeasurement();
  publish(state()
              .withAbortWarmUp(replaced(state().abortWarmUp(), i, true))
              .withWarmupTimers(replaced(state().warmupTimers(), i, std::optional<WarmupEntry>())));
}

QCoro::Task<> AdjustmentFlowBloc::zeroDevice(std::size_t i) {
  if (state().isBusy()) co_return;
  publish(state().withIsZeroing(replaced(state().isZeroing(), i, true)));
  try {
    zelvoLog()->debug("Zeroing device with amount of averaging: " + std::to_string(kZeroingAveragingCount));
    auto zeroed = co_await sharedDevice(i)->zero();
    if (zeroed.isSuccess()) {
      publish(state().withIsZeroed(replaced(state().isZeroed(), i, true)));
    } else {
      zelvoLog()->warning("Could not zero device with error: " + zeroed.toString());
      setError(i, {FlowErrorKind::couldNotZeroDevice, {zeroed.toString()}});
    }
  } catch (...) {
    if (!isClosed()) publish(state().withIsZeroing(replaced(state().isZeroing(), i, false)));
    throw;
  }
  if (!isClosed()) publish(state().withIsZeroing(replaced(state().isZeroing(), i, false)));
}

void AdjustmentFlowBloc::editConfigurations(const TesmarSensorGeometry& geometry,
                                            const std::function<TesmarConfiguration(const TesmarConfiguration&)>& change) {
  auto configurations = state().configurations();
  for (auto& configuration : configurations) {
    if (configuration && configuration->sensorGeometry() == geometry) configuration = change(*configuration);
  }
  publish(state().withConfigurations(std::move(configurations)));
}

QCoro::Task<Result<std::monostate>> AdjustmentFlowBloc::setupMeasurementSettingsForAdjustment(std::size_t i) {
  const TesmarMeasurementSettings settings(DataCollectionMode::online, std::nullopt, kAdjustmentStreamingRateHz);
  auto done = co_await sharedDevice(i)->setMeasurementSettings(settings);
  if (done.isFailure()) co_return Failure();
  zelvoLog()->debug("Set measurement settings: mode: " + textOf(DataCollectionMode::online) +
                    ", rate: " + std::to_string(kAdjustmentStreamingRateHz));
  co_return Success<>::empty();
}

QCoro::Task<Result<std::monostate>> AdjustmentFlowBloc::resetMeasurementSettingsToDefault(
    std::shared_ptr<ConnectedTesmarDevice> device) {
  const TesmarMeasurementSettings settings(DataCollectionMode::hybrid, std::nullopt, kDefaultStreamingRateHz);
  auto done = co_await device->setMeasurementSettings(settings);
  if (done.isFailure()) co_return Failure();
  zelvoLog()->debug("Set measurement settings for " + device->toString() + ": mode: " +
                    textOf(DataCollectionMode::hybrid) + ", rate: " + std::to_string(kDefaultStreamingRateHz));
  co_return Success<>::empty();
}

}  // namespace quantorium
