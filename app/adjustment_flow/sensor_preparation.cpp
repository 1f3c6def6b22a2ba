/*
 * Carries out the steps that make the devices ready to measure: geometry and mask, sensor
 * settings, warm-up and zeroing, plus edits of the stored configurations. A step reads state(),
 * derives a changed copy through its with... calls and publishes that copy; per-device lists
 * change in one slot through replaced(). A refused mask, setting, start or zeroing becomes an
 * error in the slot of its device. The settings step queues the warm-ups, and a warm-up and its
 * abort cooperate through two per-device lists: the count-down entries and the abort marks.
 */
#include "adjustment_flow/sensor_preparation.h"

#include <algorithm>

#include "adjustment_flow/adjustment_flow_lists.h"
#include "adjustment_flow/warmup_count_down.h"
#include "device_config/import_configuration_file.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"

namespace quantorium {

using adjustment_lists::replaced;

namespace {

// std::all_of is true for an empty list, so with no devices the geometries count as complete.
bool allPresent(const PerDevice<std::optional<TesmarSensorGeometry>>& geometries) {
  return std::all_of(geometries.begin(), geometries.end(), [](const auto& g) { return g.has_value(); });
}

}  // namespace

// The device gets the mask first and the state changes only once it has accepted, so after a
// refusal the slot keeps its earlier geometry, file and cells.
QCoro::Task<> SensorPreparation::selectConfiguration(DeviceSelectConfiguration event) {
  const auto alive = holdFlow();
  const std::size_t i = event.deviceIndex;
  const TesmarSensorGeometry geometry = event.configuration.sensorGeometry();
  auto applied = co_await applyGeometryTo(geometry, sharedDevice(i));
  if (applied.isFailure()) {
    setError(i, FlowErrorKind::couldNotApplyConfigurationMask);
    co_return;
  }
  // state() is read again after the await, so whatever other handlers published in the meantime is
  // carried over.
  auto next = state()
                  .withUserSelectedConfigurations(replaced(state().userSelectedConfigurations(), i,
                                                           std::optional<TesmarConfiguration>(event.configuration)))
                  .withFiles(replaced(state().files(), i, event.file))
                  .withSelectedCells(replaced(state().selectedCells(), i, selectedCellIdsForGeometry(geometry)))
                  .withGeometries(replaced(state().geometries(), i, std::optional<TesmarSensorGeometry>(geometry)));
  // Judged on next, because state() does not hold this geometry yet. With two devices the first
  // selection gives {geometry, none} and false, the second gives true.
  const bool done = allPresent(next.geometries());
  publish(next.withGeometryDone(done));
}

// Sends nothing to the device and leaves the geometry-done flag alone;
// finishAddingSensorGeometries() settles that flag. The user's configuration is cleared because
// the slot's geometry now comes from the file.
void SensorPreparation::setFile(AdjustmentFlowSetFile event) {
  const std::size_t i = event.deviceIndex;
  publish(state()
              .withGeometries(replaced(state().geometries(), i, std::optional<TesmarSensorGeometry>(event.geometry)))
              .withFiles(replaced(state().files(), i, event.file))
              .withSelectedCells(replaced(state().selectedCells(), i, selectedCellIdsForGeometry(event.geometry)))
              .withUserSelectedConfigurations(
                  replaced(state().userSelectedConfigurations(), i, std::optional<TesmarConfiguration>())));
}

void SensorPreparation::addSensorGeometry(DeviceAdjustmentAddSensorGeometries event) {
  const std::size_t i = event.deviceIndex;
  publish(state()
              .withGeometries(replaced(state().geometries(), i, std::optional<TesmarSensorGeometry>(event.geometry)))
              .withSelectedCells(replaced(state().selectedCells(), i, selectedCellIdsForGeometry(event.geometry)))
              .withUserSelectedConfigurations(
                  replaced(state().userSelectedConfigurations(), i, std::optional<TesmarConfiguration>()))
              .withIsGeometryBeenShown(false));
}

// Publishes in both cases, so an incomplete set also takes an earlier done flag back to false.
void SensorPreparation::finishAddingSensorGeometries() {
  const bool all = allPresent(state().geometries());
  if (!all) zelvoLog()->warning("Not all geometries are set");
  publish(state().withGeometryDone(all));
}

// Unlike addSensorGeometry(), this sends the mask to the device before publishing, and it keeps
// the slot's user-selected configuration.
QCoro::Task<> SensorPreparation::updateSensorGeometry(DeviceAdjustmentUpdateSensorGeometry event) {
  const auto alive = holdFlow();
  const std::size_t i = event.deviceIndex;
  auto applied = co_await applyGeometryTo(event.geometry, sharedDevice(i));
  if (applied.isFailure()) {
    setError(i, FlowErrorKind::couldNotApplySensorGeometryMask);
    co_return;
  }
  publish(state()
              .withGeometries(replaced(state().geometries(), i, std::optional<TesmarSensorGeometry>(event.geometry)))
              .withSelectedCells(replaced(state().selectedCells(), i, selectedCellIdsForGeometry(event.geometry))));
}

QCoro::Task<> SensorPreparation::addSensorSettings(SetSensorSettings event) {
  const auto alive = holdFlow();
  // The lambda is a coroutine, so this and event live in its closure and not in its frame; the
  // closure has to outlast the run.
  co_await busy([this, event]() -> QCoro::Task<> {
    for (std::size_t i = 0; i < state().devices().size(); ++i) {
      auto applied = co_await applySettings(event.settings, sharedDevice(i));
      // One refusal ends the whole step. If device 1 of two refuses, device 0 already has the new
      // settings and has lost its zeroed mark, but the flow's settings stay as they were and no
      // warm-up is queued.
      if (applied.isFailure()) {
        zelvoLog()->warning("Could not apply settings");
        setError(i, FlowErrorKind::couldNotApplySettings);
        co_return;
      }
      publish(state().withIsZeroed(replaced(state().isZeroed(), i, false)));
    }
    // A second loop, so that warm-ups are queued only after the last device has accepted its
    // settings.
    for (std::size_t i = 0; i < state().devices().size(); ++i) add(WarmupDevice{i});
    // No co_await lies between this read of state() and the publish of next, so next cannot
    // overwrite a newer state.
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

void SensorPreparation::resetSettingsDone() {
  // Warm-ups stopped here carry no abort mark, so warmupDevice() itself stops the measurement and
  // empties the entry when its wait returns.
  stopWarmUps();
  publish(state().withSettingsDone(false).withCellSelectionDone(false).withIsGeometryBeenShown(true));
}

// An entry has three forms: none when no warm-up is under way, a success holding the count-down,
// and a failure left by refused measurement settings. The last passes the guard below, so the
// warm-up can be tried again.
QCoro::Task<> SensorPreparation::warmupDevice(std::size_t i) {
  const auto alive = holdFlow();
  const auto& entry = state().warmupTimers()[i];
  // A count-down that is made but not yet started counts too, so one device never warms up twice.
  if (state().isWarmingUp(i) || (entry && entry->isSuccess())) {
    zelvoLog()->debug("already warming up");
    co_return;
  }
  // Nothing in this class takes the mark back, so after abortWarmUp() later requests for this
  // device end here.
  if (state().abortWarmUp()[i]) {
    zelvoLog()->debug("warmup is aborted, not starting");
    co_return;
  }
  // Awaited outside the try block below: an exception from this call leaves the coroutine, while
  // one from the start or the stop is only logged.
  auto prepared = co_await setupMeasurementSettingsForAdjustment(sharedDevice(i));
  if (prepared.isFailure()) {
    publish(state()
                .withErrors(replaced(state().errors(), i,
                                     std::optional<FlowError>(FlowError::device(
                                         FlowErrorKind::couldNotSetMeasurementSettings,
                                         prepared.failure().value_or(DeviceRefusal{})))))
                .withWarmupTimers(replaced(state().warmupTimers(), i, std::optional<WarmupEntry>(Failure()))));
    co_return;
  }
  auto timer = std::make_shared<CountDownTimer>(_clock, std::chrono::duration_cast<Duration>(kWarmupDuration));
  // Published before the start is awaited, so a second request arriving during that wait meets the
  // guard above.
  publish(state().withWarmupTimers(replaced(
      state().warmupTimers(), i, std::optional<WarmupEntry>(Success(std::shared_ptr<WarmupCountDown>(timer))))));
  const auto device = sharedDevice(i);
  try {
    auto started = co_await device->startMeasurement(std::nullopt);
    if (started.isSuccess()) {
      timer->start();
      // Resumes when the count-down has run its 60 s or when stopWarmUps() or abortWarmUp() stops
      // it.
      co_await timer->stopped();
    } else {
      // Does not return: the stop below is still sent, and the last publish replaces this failure
      // entry by none. The error stays.
      publish(state()
                  .withErrors(
                      replaced(state().errors(), i, std::optional<FlowError>(FlowErrorKind::couldNotStartWarmup)))
                  .withWarmupTimers(replaced(state().warmupTimers(), i, std::optional<WarmupEntry>(Failure()))));
    }
    // With the abort mark set, abortWarmUp() sends the stop, and a second one from here would be
    // redundant.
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

void SensorPreparation::stopWarmUps() {
  for (const auto& entry : state().warmupTimers()) {
    if (entry && entry->isSuccess()) {
      if (auto timer = std::dynamic_pointer_cast<CountDownTimer>(entry->value())) timer->stop();
    }
  }
}

QCoro::Task<> SensorPreparation::abortWarmUp(std::size_t i) {
  const auto alive = holdFlow();
  // A copy, since the publish below replaces the state it is read from.
  const auto entry = state().warmupTimers()[i];
  // Marked before the count-down stops: the warm-up it lets go on leaves the stop to this one.
  publish(state().withAbortWarmUp(replaced(state().abortWarmUp(), i, true)));
  if (entry && entry->isSuccess()) {
    if (auto timer = std::dynamic_pointer_cast<CountDownTimer>(entry->value())) timer->stop();
  }
  (void)co_await device(i).stopMeasurement();
  // The released warm-up also empties this entry; both write none, so it does not matter which
  // comes last.
  publish(state().withWarmupTimers(replaced(state().warmupTimers(), i, std::optional<WarmupEntry>())));
}

// A request that arrives while the flow is busy is dropped without an error. The zeroing flag is
// set before the wait and taken back on success, refusal and exception alike, unless the flow has
// closed by then.
QCoro::Task<> SensorPreparation::zeroDevice(std::size_t i) {
  const auto alive = holdFlow();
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
    // Without this the device would stay marked as zeroing, because the rethrow skips the last
    // line.
    if (!isClosed()) publish(state().withIsZeroing(replaced(state().isZeroing(), i, false)));
    throw;
  }
  if (!isClosed()) publish(state().withIsZeroing(replaced(state().isZeroing(), i, false)));
}

void SensorPreparation::setPressureCutoff(const SetPressureCutoff& event) {
  const double cutOff = event.pressureCutOff;
  editConfigurations(event.geometry, [cutOff](const TesmarConfiguration& c) { return c.withPressureCutOffkPa(cutOff); });
}

void SensorPreparation::setPressureResolution(const SetPressureResolution& event) {
  const double resolution = event.pressureResolution;
  editConfigurations(event.geometry,
                     [resolution](const TesmarConfiguration& c) { return c.withPressureResolutionkPa(resolution); });
  // Set for the flow as well, whether or not a configuration matched the geometry.
  publish(state().withPressureResolution(resolution));
}

void SensorPreparation::setColorPalette(const SetTesmarColorPalette& event) {
  const CellGroupPalettes& palette = event.palette;
  // Capturing by reference is enough, as editConfigurations() calls the function before it returns
  // and does not keep it.
  editConfigurations(event.geometry,
                     [&palette](const TesmarConfiguration& c) { return c.withCellGroupToColorPalette(palette); });
}

// Works on a copy of the list and publishes once. Matching is by equal geometry, not by device:
// with slots {A, none, A} and geometry A, slots 0 and 2 change and the empty one is skipped.
void SensorPreparation::editConfigurations(const TesmarSensorGeometry& geometry,
                                            const std::function<TesmarConfiguration(const TesmarConfiguration&)>& change) {
  auto configurations = state().configurations();
  for (auto& configuration : configurations) {
    if (configuration && configuration->sensorGeometry() == geometry) configuration = change(*configuration);
  }
  publish(state().withConfigurations(std::move(configurations)));
}

}  // namespace quantorium
