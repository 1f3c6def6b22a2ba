/*
 * Checks whether a calibration may start and then hands over to the shared calibration run, either
 * with controlled pressure or by hand. The bootstrap comes before a calibration-only start: it
 * publishes a state in which geometry, cell selection and settings already count as done, so the
 * run finds the configurations it needs. Both start methods leave without effect while an
 * automated run, a calibration or another operation is active.
 */
#include "adjustment_flow/calibration_only_flow.h"

#include <algorithm>

namespace quantorium {

namespace {

bool anyAbsent(const PerDevice<std::optional<TesmarConfiguration>>& configurations) {
  return std::any_of(configurations.begin(), configurations.end(), [](const auto& c) { return !c.has_value(); });
}

}  // namespace

void CalibrationOnlyFlow::bootstrapAutoCalibrationOnlyFlow(BootstrapAutoCalibrationOnlyFlow event) {
  const std::size_t n = state().devices().size();
  // Configurations are matched to devices by index, so the counts must agree before the loop reads
  // them.
  if (event.configurations.size() != n) {
    setError(0, FlowErrorKind::bootstrapDeviceCountMismatch);
    return;
  }
  if (n == 0) {
    // Nothing to calibrate and no configuration to take the settings from.
    setError(0, FlowErrorKind::bootstrapWithoutDevices);
    return;
  }
  PerDevice<std::optional<std::filesystem::path>> files(n);
  PerDevice<std::optional<TesmarSensorGeometry>> geometries(n);
  PerDevice<std::optional<std::vector<int>>> cells(n);
  PerDevice<std::optional<TesmarConfiguration>> configurations(n);
  PerDevice<std::optional<TesmarConfiguration>> picked(n);
  for (std::size_t i = 0; i < n; ++i) {
    const TesmarConfiguration& configuration = event.configurations[i];
    // The file list may be shorter than the device list; the devices beyond its end have no file.
    if (i < event.files.size()) files[i] = event.files[i];
    geometries[i] = configuration.sensorGeometry();
    cells[i] = selectedCellIdsForGeometry(geometries[i]);
    // The flow works with a copy that carries the identifiers of the device at this index, while
    // the user's selection below keeps the configuration as it was given.
    configurations[i] = configuration.withHardwareIdentifiers(device(i).properties().hardwareIdentifiersFromProperties());
    picked[i] = configuration;
  }
  // Settings, pressure cut-off and resolution apply to the whole flow and come from the first
  // device's configuration. The checks above guarantee that there is one.
  const TesmarConfiguration& first = event.configurations.front();
  // Everything goes out in one publish, so no intermediate state pairs new configurations with
  // results of an earlier run. Reports, table builders, zeroing flags and measurement files are
  // reset to one blank entry per device.
  publish(state()
              .withFiles(std::move(files))
              .withGeometries(std::move(geometries))
              .withSelectedCells(std::move(cells))
              .withGeometryDone(true)
              .withIsGeometryBeenShown(false)
              .withCellSelectionDone(true)
              .withSettings(first.settings())
              .withSettingsDone(true)
              .withCalibrationOnly(true)
              .withFinishedReferencePoints(cleared)
              .withConfigurations(std::move(configurations))
              .withUserSelectedConfigurations(std::move(picked))
              .withPressureCutOff(first.pressureCutOffkPa())
              .withPressureResolution(first.pressureResolutionkPa())
              .withIsZeroed(PerDevice<bool>(n, false))
              .withAdjustmentTableBuilders(PerDevice<std::shared_ptr<AdjustmentTableBuilder>>(n))
              .withAutomatedRunCurrentPressureKpa(cleared)
              .withAutomatedRunRemainingSettleSeconds(cleared)
              .withAutomatedRunStatusMessage(cleared)
              .withAutomaticCalibrationStatusMessage(cleared)
              .withAutomaticCalibrationReports(PerDevice<SharedCalibrationReport>(n))
              .withAutomaticCalibrationMeasurementFiles(PerDevice<std::optional<std::filesystem::path>>(n)));
}

QCoro::Task<> CalibrationOnlyFlow::startAutomaticCalibrationOnly() {
  const auto alive = holdFlow();
  const auto& s = state();
  if (s.isAutomatedRunActive() || s.isAutomaticCalibrationInProgress() || s.isBusy()) co_return;
  if (!s.isExternalPressureControlConfigured() || s.externalPressureControlDisabledForFlow()) {
    setError(0, FlowErrorKind::calibrationNeedsPressureControl);
    co_return;
  }
  if (anyAbsent(s.configurations())) {
    setError(0, FlowErrorKind::missingCalibrationConfiguration);
    co_return;
  }
  // Levels are checked against the valve range before anything is started, so an unreachable level
  // sets an error rather than surfacing midway through the run.
  if (const auto beyond = levelsBeyondValveRange(s, _pressure.pressureControl().config()); !beyond.empty()) {
    setError(0, beyond.error());
    co_return;
  }
  _automated.forgetAutomation();
  _pressure.clearStop();
  co_await _calibration.run(CalibrationMode::automatic);
}

QCoro::Task<> CalibrationOnlyFlow::startManualCalibration() {
  const auto alive = holdFlow();
  const auto& s = state();
  if (s.isAutomatedRunActive() || s.isAutomaticCalibrationInProgress() || s.isBusy()) co_return;
  // Unlike the automatic start, a missing configuration ends this one without setting an error, as
  // does a mask session that needs no calibration.
  if (anyAbsent(s.configurations())) co_return;
  if (s.maskSession() && !s.maskSession()->needsCalibration()) co_return;
  // The exception is held so that the manual pressure wait is cancelled whether the run succeeds
  // or throws; the caller still receives it afterwards.
  std::exception_ptr failure;
  try {
    co_await _calibration.run(CalibrationMode::byHand);
  } catch (...) {
    failure = std::current_exception();
  }
  _calibration.cancelManualCalibrationPressure();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quantorium
