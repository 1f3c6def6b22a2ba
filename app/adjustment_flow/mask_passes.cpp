/*
 * Takes a mask session from the chosen mask through its passes to the finalized reports. Each step
 * copies the session out of the state, asks it for its next form and publishes that, so the
 * session decides which phase may follow. startMaskPass opens a pass, completeMaskStage records a
 * stage and saves it, and a pass that ends goes on to the pressure release and the replacement of
 * the sensor parts. Coroutines hold the flow across their waits and look at isClosed() before they
 * publish again. A session that could not be saved is kept aside and must be saved before the next
 * pass starts.
 */
#include "adjustment_flow/mask_passes.h"

#include <algorithm>

#include "adjustment_flow/adjustment_flow_lists.h"
#include "foundation/named_loggers.h"

namespace quantorium {

using adjustment_lists::replaced;

namespace {

// A linear search by key, null when the key is absent. The pointer leads into the map passed in,
// so it holds only while that map lives unchanged; the callers here copy the configuration out at
// once.
template <class V>
const V* maskEntryOf(const InsertionOrderedMap<std::string, V>& map, const std::string& key) {
  const auto found = std::find_if(map.begin(), map.end(), [&key](const auto& e) { return e.first == key; });
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace

// The busy mark alone is not enough: an automated run or an automatic calibration may be active
// without it, and a mask change or a new pass would replace the state they work on.
bool MaskPasses::isIdle() const {
  const auto& s = state();
  return !s.isBusy() && !s.isAutomatedRunActive() && !s.isAutomaticCalibrationInProgress();
}

void MaskPasses::setAdjustmentMask(std::shared_ptr<const TesmarMask> mask) {
  const auto& current = state().maskSession();
  // Once a pass is recorded or running, the session is bound to its mask; another mask would
  // discard the results gathered so far.
  if (current && (!current->passes().empty() || current->phase() == AdjustmentMaskPhase::running)) return;
  if (!isIdle()) return;
  const std::size_t n = state().devices().size();
  std::optional<AdjustmentMaskSession> session;
  const auto& known = state().geometries();
  // all_of is true for an empty list, so the device count is tested as well. With a geometry still
  // missing the mask is stored without a session, and refreshMaskSessionForGeometries() makes one
  // later.
  if (mask && n > 0 && std::all_of(known.begin(), known.end(), [](const auto& g) { return g.has_value(); })) {
    const auto operation =
        state().calibrationOnly() ? AdjustmentMaskOperation::calibration : AdjustmentMaskOperation::adjustment;
    auto created = AdjustmentMaskSession::create(maskConfigurations(), mask, operation);
    if (created.isFailure()) {
      // Returning before the publish below leaves the earlier mask and session in the state, with
      // the reason added to the first entry.
      setError(0, FlowError::reason(created.failure()->toString()));
      return;
    }
    session = created.value();
    // Each new session gets a folder of its own, so its checkpoints do not land in that of an
    // earlier session.
    _maskStore.emplace(AdjustmentMaskSessionStore::newSessionFolder(_fileStorage->tesmarConfigDirPath()));
  }
  // A fresh list with one empty entry per device drops the failures of the earlier choice. Mask,
  // session and errors change in one publish, so no state shows a new mask beside an old session.
  auto next = state().withErrors(PerDevice<std::optional<FlowError>>(n));
  next = mask ? next.withAdjustmentMask(mask) : next.withAdjustmentMask(cleared);
  next = session ? next.withMaskSession(*session) : next.withMaskSession(cleared);
  publish(std::move(next));
}

// Does nothing once a session exists, so it can be called after each geometry arrives. The idle
// check in setAdjustmentMask() still applies: while the flow is busy no session is made, and a
// later call has to do it.
void MaskPasses::refreshMaskSessionForGeometries() {
  if (isClosed()) return;
  const auto& s = state();
  if (!s.adjustmentMask() || s.maskSession()) return;
  const auto& known = s.geometries();
  if (!std::all_of(known.begin(), known.end(), [](const auto& g) { return g.has_value(); })) return;
  setAdjustmentMask(*s.adjustmentMask());
}

// Gives each device a configuration to start the session from: the user's choice first, then the
// one in the state, else a default one. The result is keyed by device id, under which the passes
// look their entries up again.
DeviceConfigurations MaskPasses::maskConfigurations() const {
  DeviceConfigurations result;
  const auto& s = state();
  for (std::size_t i = 0; i < s.devices().size(); ++i) {
    TesmarConfiguration base;
    if (s.userSelectedConfigurations()[i]) {
      base = *s.userSelectedConfigurations()[i];
    } else if (s.configurations()[i]) {
      base = *s.configurations()[i];
    }
    // A geometry in the state wins over the one in the chosen configuration, and the identifiers
    // are rewritten to those of the connected device. A configuration picked from another device
    // thus does not carry that device's id into the session.
    const TesmarSensorGeometry geometry = s.geometries()[i] ? *s.geometries()[i] : base.sensorGeometry();
    const auto& properties = device(i).properties();
    auto identifiers = base.hardwareIdentifiers().withTesmarId(device(i).id());
    if (properties.plugId) identifiers = identifiers.withPlugId(*properties.plugId);
    result.emplace_back(device(i).id(), base.withHardwareIdentifiers(std::move(identifiers)).withSensorGeometry(geometry));
  }
  return result;
}

// The state of a pass's start: its geometries, remaining cells, configurations and cleared results.
AdjustmentFlowState MaskPasses::maskPassState(const AdjustmentMaskSession& next, AdjustmentMaskOperation stage,
                                                      const std::vector<TesmarConfiguration>& passConfigurations,
                                                      AdjustmentMaskOperation requested) {
  // Needs at least one configuration, since the pressure limits and settings come from the first;
  // startMaskPass() refuses an empty device list before it calls this. Entry i belongs to device i
  // in every list built here.
  const std::size_t n = passConfigurations.size();
  PerDevice<std::optional<TesmarSensorGeometry>> geometries;
  PerDevice<std::optional<std::vector<int>>> cells;
  PerDevice<std::optional<TesmarConfiguration>> picked;
  PerDevice<std::optional<TesmarConfiguration>> configurations;
  PerDevice<bool> zeroed;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string id = device(i).id();
    const auto& pass = passConfigurations[i];
    geometries.emplace_back(pass.sensorGeometry());
    auto remaining = next.remainingCells(id, stage);
    std::vector<int> sorted(remaining.begin(), remaining.end());
    std::sort(sorted.begin(), sorted.end());
    cells.emplace_back(std::move(sorted));
    // An adjustment has its configuration still to make, so that entry stays empty and the
    // session's adjustment configuration becomes the picked one. A calibration needs a finished
    // one: the pass's own goes in, with the session's held configuration as the picked one.
    if (stage == AdjustmentMaskOperation::adjustment) {
      picked.push_back(next.adjustmentConfiguration(id));
      configurations.emplace_back();
    } else {
      const auto* held = maskEntryOf(next.configurations(), id);
      picked.push_back(held ? std::optional<TesmarConfiguration>(*held) : std::nullopt);
      configurations.emplace_back(pass);
    }
    const auto& all = pass.sensorGeometry().allCells();
    // A device without an ok cell in this pass has nothing to zero and counts as zeroed at once;
    // otherwise it would hold up the others. With one ok cell or more it starts as not zeroed.
    zeroed.push_back(std::none_of(all.begin(), all.end(),
                                  [](const auto& cell) { return cell.status() == TesmarSensorCellStatus::ok; }));
  }
  const auto& first = passConfigurations.front();
  const bool calibrationStage = stage == AdjustmentMaskOperation::calibration;
  // Whether a calibration follows depends on the requested operation, not on the stage: a request
  // for adjustmentAndCalibration starts in the adjustment stage with the flag set, one for
  // adjustment alone leaves it unset. The busy mark taken by startMaskPass() is given back in this
  // same state.
  auto published = state()
                       .withMaskSession(next)
                       .withIsBusy(false)
                       .withRunAutomaticCalibrationAfterAdjustment(requested ==
                                                                   AdjustmentMaskOperation::adjustmentAndCalibration)
                       .withGeometries(std::move(geometries))
                       .withSelectedCells(std::move(cells))
                       .withUserSelectedConfigurations(std::move(picked))
                       .withConfigurations(std::move(configurations))
                       .withGeometryDone(true)
                       .withIsGeometryBeenShown(true)
                       .withCellSelectionDone(true)
                       .withPressureCutOff(first.pressureCutOffkPa())
                       .withPressureResolution(first.pressureResolutionkPa())
                       .withIsZeroed(std::move(zeroed))
                       .withAdjustmentTableBuilders(PerDevice<std::shared_ptr<AdjustmentTableBuilder>>(n))
                       .withFrameStreams(PerDevice<std::optional<Stream<TesmarFrame>>>(n))
                       .withAutomaticCalibrationReports(PerDevice<SharedCalibrationReport>(n))
                       .withAutomaticCalibrationMeasurementFiles(PerDevice<std::optional<std::filesystem::path>>(n))
                       .withErrors(PerDevice<std::optional<FlowError>>(n))
                       .withFinishedReferencePoints(cleared)
                       .withAutomaticCalibrationStatusMessage(cleared)
                       .withAutomatedRunStatusMessage(cleared);
  // An adjustment always takes the first device's settings. A calibration keeps the settings
  // already in the state and takes the first device's only when there are none.
  if (!calibrationStage || !state().settings()) published = published.withSettings(first.settings());
  if (calibrationStage) published = published.withSettingsDone(true);
  return published;
}

QCoro::Task<> MaskPasses::startMaskPass(StartAdjustmentMaskPass event) {
  const auto alive = holdFlow();
  if (!isIdle() || !state().maskSession()) co_return;
  // A copy, because each publish replaces the state this session came from.
  const AdjustmentMaskSession session = *state().maskSession();
  if (session.phase() != AdjustmentMaskPhase::selection && session.phase() != AdjustmentMaskPhase::review) co_return;
  publish(state().withIsBusy(true));
  std::optional<FlowError> failure;
  try {
    // The results of the last stage go to disk before new ones are made. If they still cannot be
    // saved the pass does not start, and persistMaskCheckpoint() has already set the error.
    if (_unsavedMaskCheckpoint && !co_await persistMaskCheckpoint(*_unsavedMaskCheckpoint)) {
      if (!isClosed()) publish(state().withIsBusy(false));
      co_return;
    }
    const std::size_t n = state().devices().size();
    if (n == 0) throw std::runtime_error("Bad state: No devices");
    auto selected = session.select(event.areaIds, event.operation, event.wholeObject);
    if (selected.isFailure()) throw std::runtime_error(selected.failure()->toString());
    const AdjustmentMaskSession next = selected.value();
    // A pass that still waits for its calibration resumes there, whatever operation was asked for;
    // otherwise the adjustment comes first.
    const auto stage = next.needsCalibration() ? AdjustmentMaskOperation::calibration : AdjustmentMaskOperation::adjustment;
    std::vector<TesmarConfiguration> passConfigurations;
    // All configurations are gathered before any device is touched, so a missing one ends the
    // start with the devices as they were.
    for (std::size_t i = 0; i < n; ++i) {
      auto configuration = next.passConfiguration(device(i).id(), stage);
      if (!configuration) throw std::runtime_error("Bad state: Missing configuration for " + device(i).name());
      passConfigurations.push_back(std::move(*configuration));
    }
    // A device that refuses to stop does not end the start; the result is dropped on purpose by
    // the cast.
    for (std::size_t i = 0; i < n; ++i) (void)co_await sharedDevice(i)->stopMeasurement();
    if (stage == AdjustmentMaskOperation::adjustment) {
      for (std::size_t i = 0; i < n; ++i) {
        // A device with no cells left to adjust in this pass needs no preparation. The others get
        // their configuration one after another, and an exception from any of them ends in the
        // handler below.
        if (next.remainingCells(device(i).id(), AdjustmentMaskOperation::adjustment).empty()) continue;
        co_await _capture.prepareDeviceForMeasurementConfiguration(i, *next.adjustmentConfiguration(device(i).id()));
      }
    }
    if (isClosed()) co_return;
    // Results, settle timer, stop mark and automation of the previous pass go before the new state
    // is published, so whatever reacts to that state does not meet leftovers.
    _results.clear(n);
    _automated.cancelSettleTimer();
    _pressure.clearStop();
    _automated.forgetAutomation();

    auto published = maskPassState(next, stage, passConfigurations, event.operation);
    publish(std::move(published));
    co_return;
  } catch (const std::exception& e) {
    failure = FlowError::reason(e.what());
  }
  if (isClosed()) co_return;
  // The session was not published, so the flow is back in the phase it had before and the pass can
  // be started again.
  publish(state().withIsBusy(false).withErrors(replaced(state().errors(), 0, failure)));
}

void MaskPasses::prepareMaskCalibration() {
  const auto& session = state().maskSession();
  if (!session) return;
  PerDevice<std::optional<TesmarConfiguration>> configurations;
  PerDevice<std::optional<TesmarSensorGeometry>> geometries;
  PerDevice<std::optional<std::vector<int>>> cells;
  // A device without a calibration configuration gets empty entries instead of being skipped,
  // which keeps the three lists in step with the device indexes.
  for (std::size_t i = 0; i < state().devices().size(); ++i) {
    auto configuration = session->passConfiguration(device(i).id(), AdjustmentMaskOperation::calibration);
    if (configuration) {
      geometries.emplace_back(configuration->sensorGeometry());
      cells.push_back(selectedCellIdsForGeometry(configuration->sensorGeometry()));
    } else {
      geometries.emplace_back();
      cells.emplace_back();
    }
    configurations.push_back(std::move(configuration));
  }
  publish(state().withConfigurations(std::move(configurations)).withGeometries(std::move(geometries)).withSelectedCells(std::move(cells)));
}

QCoro::Task<> MaskPasses::completeMaskStage(AdjustmentMaskOperation stage, bool successful) {
  const auto alive = holdFlow();
  if (!state().maskSession()) co_return;
  const AdjustmentMaskSession session = *state().maskSession();
  const bool adjustment = stage == AdjustmentMaskOperation::adjustment;
  // An adjustment stage already recorded (the pass now waits for its calibration) is not recorded again.
  if (adjustment && session.needsCalibration()) co_return;
  // Adjustment results are held in _results and calibration results in the state, so the stage
  // decides where its reports and files are read.
  const auto reports = adjustment ? _results.reports : state().automaticCalibrationReports();
  const auto files = adjustment ? _results.measurementFiles : state().automaticCalibrationMeasurementFiles();
  DeviceConfigurations results;
  DeviceCalibrationReports stageReports;
  DeviceMeasurementFiles stageFiles;
  for (std::size_t i = 0; i < state().devices().size(); ++i) {
    const std::string id = device(i).id();
    // The configuration is handed over even for a device with no cells in this stage; its report
    // and file are not, as they would not belong to this pass. The size checks allow for result
    // lists shorter than the device list.
    if (const auto& configuration = state().configurations()[i]) results.emplace_back(id, *configuration);
    if (session.remainingCells(id, stage).empty()) continue;
    if (i < reports.size() && reports[i]) stageReports.emplace_back(id, reports[i]);
    if (i < files.size() && files[i]) stageFiles.emplace_back(id, files[i]->string());
  }
  auto completed = session.completeStage(stageFiles, stageReports, results, stage, successful);
  if (completed.isFailure()) {
    // A new error text releases the pressure; the pass stays open with its old session.
    setError(0, FlowError::reason(completed.failure()->toString()));
    co_return;
  }
  const AdjustmentMaskSession next = completed.value();
  // The pass is over: the replacement phase and the busy mark are published before the save, so no
  // other step can start during that wait.
  if (next.phase() == AdjustmentMaskPhase::review) {
    publish(state().withMaskSession(next.beginSensorReplacement()).withIsBusy(true));
  }
  const bool saved = co_await persistMaskCheckpoint(next);
  if (isClosed()) co_return;
  // Only a saved pass goes on to its calibration. When the save fails with the pass still running,
  // it is ended here and sent to the sensor replacement, and its results wait in
  // _unsavedMaskCheckpoint.
  const bool goesOn = next.phase() == AdjustmentMaskPhase::running && saved;
  const AdjustmentMaskSession shown = goesOn ? next : next.review().beginSensorReplacement();
  PerDevice<std::optional<TesmarConfiguration>> configurations;
  PerDevice<std::optional<TesmarSensorGeometry>> geometries;
  for (std::size_t i = 0; i < state().devices().size(); ++i) {
    const auto* held = maskEntryOf(next.configurations(), device(i).id());
    configurations.push_back(held ? std::optional<TesmarConfiguration>(*held) : std::nullopt);
    geometries.push_back(held ? std::optional<TesmarSensorGeometry>(held->sensorGeometry()) : std::nullopt);
  }
  publish(state().withMaskSession(shown).withConfigurations(std::move(configurations)).withGeometries(std::move(geometries)));
  // Without this an automated run could carry on into the calibration of a pass that has just been
  // ended.
  if (!saved && next.phase() == AdjustmentMaskPhase::running) _automated.forgetAutomation();
  if (state().maskSession() && state().maskSession()->phase() == AdjustmentMaskPhase::releasingPressure) {
    co_await releasePressureForMaskReplacement();
  }
}

// Takes the session by value: startMaskPass() passes the content of _unsavedMaskCheckpoint, which
// is reset below while the session is still read.
QCoro::Task<bool> MaskPasses::persistMaskCheckpoint(AdjustmentMaskSession session) {
  const auto alive = holdFlow();
  std::string failure = "Bad state: No mask session folder";
  if (_maskStore) {
    const auto saved = co_await _maskStore->save(session);
    if (saved.isSuccess()) {
      _unsavedMaskCheckpoint.reset();
      // The session's folder holds a copy of every pass's capture.
      for (const auto& pass : session.passes()) {
        for (const auto& [deviceId, source] : pass.measurementFiles) {
          const auto copy = _maskStore->measurementFile(session, pass, deviceId);
          if (copy.isSuccess()) _captureFiles.kept(source, copy.value());
        }
      }
      co_return true;
    }
    failure = *saved.failure();
  }
  // Kept for the next startMaskPass(), which tries the save again. A repeated failure with the
  // same words is not listed twice, as setError() joins errors through then().
  _unsavedMaskCheckpoint = std::move(session);
  zelvoLog()->warning("Could not save mask session results: " + failure);
  if (!isClosed()) setError(0, {FlowErrorKind::couldNotSaveMaskSession, {failure}});
  co_return false;
}

void MaskPasses::confirmSensorPartsReplaced() {
  const auto& s = state();
  if (!s.isBusy() && !s.isAutomaticCalibrationInProgress() && !s.isAutomatedRunActive() && s.maskSession() &&
      s.maskSession()->phase() == AdjustmentMaskPhase::replacingSensorParts) {
    // The session may refuse the step; the state then stays as it is and no error is set.
    auto confirmed = s.maskSession()->confirmSensorPartsReplaced();
    if (confirmed.isSuccess()) publish(state().withMaskSession(confirmed.value()));
  }
}

void MaskPasses::returnToGeometryPreview() {
  const auto& s = state();
  // Going back is open only in the selection phase, before a pass has begun on the geometry shown.
  if (!s.isBusy() && s.maskSession() && s.maskSession()->phase() == AdjustmentMaskPhase::selection) {
    publish(state().withIsGeometryBeenShown(false));
  }
}

// A failed release leaves the session in the releasingPressure phase, and that phase is what
// allows another try here.
QCoro::Task<> MaskPasses::retryPressureRelease() {
  if (!state().isBusy() && state().maskSession() &&
      state().maskSession()->phase() == AdjustmentMaskPhase::releasingPressure) {
    co_await releasePressureForMaskReplacement();
  }
}

QCoro::Task<> MaskPasses::releasePressureForMaskReplacement() {
  const auto alive = holdFlow();
  publish(state().withIsBusy(true));
  const bool released = co_await _pressure.releaseExternalPressureAfterAdjustment(true);
  if (isClosed()) co_return;
  if (released) {
    // Measurement stops only after the pressure is released; after a failed release the devices
    // are left measuring.
    for (std::size_t i = 0; i < state().devices().size(); ++i) (void)co_await sharedDevice(i)->stopMeasurement();
    if (isClosed()) co_return;
  }
  // Built from the state as it is after the waits, not from one read earlier, so changes made
  // meanwhile are kept. The phase moves on only if the release succeeded.
  auto next = state().withIsBusy(false);
  if (released && next.maskSession()) {
    auto replacing = next.maskSession()->pressureReleased();
    if (replacing.isSuccess()) next = next.withMaskSession(replacing.value());
  }
  publish(std::move(next));
}

QCoro::Task<> MaskPasses::finalizeMaskSession() {
  const auto alive = holdFlow();
  if (!isIdle() || !state().maskSession()) co_return;
  publish(state().withIsBusy(true));
  auto finalized = state().maskSession()->finalize();
  if (finalized.isFailure()) {
    publish(state().withIsBusy(false).withErrors(
        replaced(state().errors(), 0, std::optional<FlowError>(FlowError::reason(finalized.failure()->toString())))));
    co_return;
  }
  const AdjustmentMaskSession session = finalized.value();
  // The finalized session is saved before it is published. If the save fails, the state keeps the
  // session it had and the finalizing can be tried again.
  if (!co_await persistMaskCheckpoint(session)) {
    if (!isClosed()) publish(state().withIsBusy(false));
    co_return;
  }
  if (isClosed()) co_return;
  const std::size_t n = state().devices().size();
  std::optional<FlowError> failure;
  try {
    PerDevice<SharedCalibrationReport> adjustmentReports(n);
    PerDevice<SharedCalibrationReport> calibrationReports(n);
    PerDevice<std::optional<TesmarConfiguration>> configurations;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string id = device(i).id();
      // A device without a combined report keeps a null entry, so the reports stay aligned with
      // the devices.
      if (auto report = session.combinedReport(id, AdjustmentMaskOperation::adjustment)) {
        adjustmentReports[i] = std::make_shared<const AutomaticCalibrationReport>(std::move(*report));
      }
      if (auto report = session.combinedReport(id, AdjustmentMaskOperation::calibration)) {
        calibrationReports[i] = std::make_shared<const AutomaticCalibrationReport>(std::move(*report));
      }
      const auto* held = maskEntryOf(session.configurations(), id);
      configurations.push_back(held ? std::optional<TesmarConfiguration>(*held) : std::nullopt);
    }
    // The same split as in completeMaskStage(): adjustment reports to _results, calibration
    // reports to the state.
    _results.reports = std::move(adjustmentReports);
    publish(state()
                .withMaskSession(session)
                .withIsBusy(false)
                .withConfigurations(std::move(configurations))
                .withAutomaticCalibrationReports(std::move(calibrationReports)));
    co_return;
  } catch (const std::exception& e) {
    failure = FlowError::reason(e.what());
  }
  publish(state().withIsBusy(false).withErrors(replaced(state().errors(), 0, failure)));
}

// Only puts the path together; whether the page exists on disk is not looked at.
std::optional<std::filesystem::path> MaskPasses::combinedMaskReportFile() const {
  const auto& session = state().maskSession();
  if (!session || session->phase() != AdjustmentMaskPhase::finalized || !_maskStore) return std::nullopt;
  return _maskStore->directory() / "final" / "session_report.html";
}

QCoro::Task<Result<std::string, MeasurementFileLinks>> MaskPasses::exportMaskMeasurementFiles(
    std::string deviceId, std::filesystem::path targetFolder, std::string baseName) {
  const auto alive = holdFlow();
  const auto& session = state().maskSession();
  if (!session || !_maskStore) co_return Success(MeasurementFileLinks{});
  // A copy of the store, because setAdjustmentMask() may put another one in _maskStore while the
  // export waits.
  const AdjustmentMaskSessionStore store = *_maskStore;
  co_return co_await store.exportMeasurementFiles(*session, std::move(deviceId), std::move(targetFolder),
                                                  std::move(baseName));
}

}  // namespace quantorium
