/*
 * Maintains the required pressures and turns each measured one into calibration points for the
 * selected cells. startCreatingAdjustmentTable comes first: it gives the devices it can start a
 * frame stream and a fresh builder. captureLevel then gathers one time window from those streams,
 * with the manometer alongside where pressure control is in use. Averages go to the builders, raw
 * frames to _results and the target pressure to the finished list; once that list covers the
 * required points, FinishAdjustmentTables is sent. Streams, builders, cells and errors are matched
 * by device index throughout.
 */
#include "adjustment_flow/adjustment_levels.h"

#include <algorithm>
#include <cmath>

#include "adjustment_flow/adjustment_flow_lists.h"
#include "adjustment_flow/adjustment_flow_settings.h"
#include "foundation/detached_task.h"
#include "foundation/formatting.h"
#include "foundation/named_loggers.h"

namespace quantorium {

using adjustment_lists::replaced;

namespace {

// Exact comparison works because the finished list holds the requested targets, not the measured
// pressures.
bool containsPressure(const std::vector<double>& points, double pressure) {
  return std::any_of(points.begin(), points.end(), [pressure](double p) { return p == pressure; });
}

}  // namespace

// Names the lowest level beyond the range, which is the first because levelsBeyondValveRange sorts
// them. For levels 250 and 300 with a range of 2 bar the texts are "250.00" and "2". An empty list
// has no first element, so it gives an internal error instead.
FlowError LevelsBeyondValveRange::error() const {
  if (levels.empty()) return FlowError(FlowErrorKind::internalError);
  return FlowError::pressure(PressureText(PressureTextKey::valveRangeExceeded,
                                          {formatFixed(levels.front(), 2), formatFixed(rangeBar, 0)}));
}

LevelsBeyondValveRange levelsBeyondValveRange(const AdjustmentFlowState& state,
                                              const ExternalPressureControlAppConfig& config) {
  LevelsBeyondValveRange beyond{.rangeBar = config.valveMaxPressureBar};
  // The early returns give an empty list of levels with rangeBar already filled in, so callers
  // must judge by the levels.
  if (!state.isExternalPressureControlConfigured() || state.externalPressureControlDisabledForFlow()) return beyond;
  // Without a supported range the valve refuses every level, in its own words.
  if (!config.isValveConfigured()) return beyond;
  // Levels are in kPa and the range in bar, hence the division by 100: with a 2 bar valve, 250 kPa
  // is 2.5 bar and is listed.
  for (const double level : state.currentRequiredReferencePoints()) {
    // As the valve decides it: a level exactly at full scale is given.
    if (level / 100 > config.valveMaxPressureBar) beyond.levels.push_back(level);
  }
  std::sort(beyond.levels.begin(), beyond.levels.end());
  return beyond;
}

// Starts from an empty list when none is set, and keeps a pressure that is already there, so the
// same value can occur twice.
void AdjustmentLevels::addRequiredReferencePoint(double pressureKpa) {
  std::vector<double> points = state().requiredReferencePoints().value_or(std::vector<double>{});
  points.push_back(pressureKpa);
  std::sort(points.begin(), points.end());
  publish(state().withRequiredReferencePoints(points));
  persistRequiredReferencePoints(*_store, points);
}

// Removes every entry equal to the pressure, so a value added twice disappears in one call.
void AdjustmentLevels::removeRequiredReferencePoint(double pressureKpa) {
  std::vector<double> points = state().requiredReferencePoints().value_or(std::vector<double>{});
  std::erase_if(points, [pressureKpa](double p) { return p == pressureKpa; });
  publish(state().withRequiredReferencePoints(points));
  persistRequiredReferencePoints(*_store, points);
}

void AdjustmentLevels::setRequiredReferencePoints(std::vector<double> points) {
  std::sort(points.begin(), points.end());
  // std::unique drops only neighbouring equals, so the sort must come first: [20, 0, 20] becomes
  // [0, 20, 20] and then [0, 20].
  points.erase(std::unique(points.begin(), points.end()), points.end());
  persistRequiredReferencePoints(*_store, points);
  persistIsUsingPredefinedReferencePoints(*_store, false);
  // Points and flag go out in one state, so no listener sees the new points while the predefined
  // ones still count as in use.
  publish(state().withRequiredReferencePoints(points).withIsUsingPredefinedReferencePoints(false));
}

// The custom points must be saved before the required ones are overwritten. With [0, 15, 30]
// typed, switching on stores them under the custom key and makes the predefined list the required
// one; switching off reads [0, 15, 30] back.
void AdjustmentLevels::toggleUsePredefinedReferencePoints() {
  const bool using_ = !state().isUsingPredefinedReferencePoints();
  // The points typed by hand are kept while the predefined ones are in use, and come back after.
  if (using_) persistCustomReferencePoints(*_store, state().requiredReferencePoints().value_or(std::vector<double>{0.0}));
  const std::vector<double> points = using_ ? state().predefinedReferencePoints() : readCustomReferencePoints(*_store);
  persistIsUsingPredefinedReferencePoints(*_store, using_);
  persistRequiredReferencePoints(*_store, points);
  publish(state().withIsUsingPredefinedReferencePoints(using_).withRequiredReferencePoints(points));
}

QCoro::Task<> AdjustmentLevels::startCreatingAdjustmentTable() {
  const auto alive = holdFlow();
  co_await busy([this]() -> QCoro::Task<> {
    // Fresh builders: levels of an earlier start no longer belong to them.
    _results.capturedLevels.assign(state().devices().size(), {});
    // Without this, levels finished in an earlier start would count towards the completeness check
    // in captureLevel.
    publish(state().withFinishedReferencePoints(cleared));
    for (std::size_t i = 0; i < state().devices().size(); ++i) {
      // A device without selected cells is not started in a mask session. It still gets a stream
      // that delivers nothing and an empty builder, so its entries are filled and deviceFromFrames
      // can pass over it without an error.
      if (state().maskSession() && hasNoSelectedCells(i)) {
        StreamController<TesmarFrame> none;
        publish(state()
                    .withFrameStreams(replaced(state().frameStreams(), i, std::optional<Stream<TesmarFrame>>(none.stream())))
                    .withAdjustmentTableBuilders(
                        replaced(state().adjustmentTableBuilders(), i, std::make_shared<AdjustmentTableBuilder>())));
        continue;
      }
      auto prepared = co_await setupMeasurementSettingsForAdjustment(sharedDevice(i));
      // A refusal ends the start of this device only; the loop goes on with the next one.
      if (prepared.isFailure()) {
        setError(i, FlowError::device(FlowErrorKind::couldNotSetAdjustmentSettings,
                                      prepared.failure().value_or(DeviceRefusal{})));
        continue;
      }
      auto started = co_await sharedDevice(i)->startMeasurement(std::nullopt);
      if (started.isSuccess()) {
        co_await readSamplingRateAgain(sharedDevice(i));
        Stream<TesmarFrame> stream = started.value();
        // The lists are taken from state() after the awaits. Copies made before them would
        // overwrite whatever was published in the meantime.
        publish(state()
                    .withFrameStreams(replaced(state().frameStreams(), i, std::optional<Stream<TesmarFrame>>(stream)))
                    .withAdjustmentTableBuilders(
                        replaced(state().adjustmentTableBuilders(), i, std::make_shared<AdjustmentTableBuilder>())));
        // Detached, so the next device starts without waiting up to a whole window length for this
        // one's first frame.
        runDetached(watchFirstFrame(i, stream));
      } else {
        zelvoLog()->warning("Could not start measurement");
        setError(i, FlowErrorKind::couldNotStartMeasurement);
      }
    }
  });
}

// Races three outcomes: a frame completes with true, a stopped measurement with false, and the
// clock may run out before either.
QCoro::Task<> AdjustmentLevels::watchFirstFrame(std::size_t index, Stream<TesmarFrame> stream) {
  const auto alive = holdFlow();
  Completer<bool> first;
  Subscription frames = stream.listen([first](const TesmarFrame&) mutable { first.complete(true); });
  // A measurement stopped before its first frame (a calibration taking the devices over) owes
  // none: only one still running when the time is up has failed.
  const std::weak_ptr<ConnectedTesmarDevice> device = sharedDevice(index);
  // Captures the device weakly, because the callback is attached to the device's own change stream
  // and should not be what keeps the device alive.
  Subscription stops = sharedDevice(index)->changes().listen([first, device](const PropertiesChanged&) mutable {
    const auto measuring = device.lock();
    if (measuring && measuring->properties().systemStatus.measurementStatus != TesmarMeasurementStatus::inProgress) {
      first.complete(false);
    }
  });
  const auto arrived = co_await withTimeout(_clock, kMeasurementWindowLength, first);
  frames.cancel();
  stops.cancel();
  // Either completion ends the watch quietly, a stop included; only the timeout goes on to the
  // error.
  if (arrived) co_return;
  zelvoLog()->warning(englishFlowErrorText(FlowErrorKind::noFirstFrame));
  // The flow may have been closed during the wait, and then there is no state left to put the
  // error in.
  if (!isClosed()) setError(index, FlowErrorKind::noFirstFrame);
}

QCoro::Task<> AdjustmentLevels::addMeasuredReferencePoint(double pressureKpa, bool isAutomated) {
  // An absent list is not tied to a device, so the error is shown in the entry of device 0.
  if (!state().requiredReferencePoints()) {
    setError(0, FlowErrorKind::internalError);
    co_return;
  }
  // Copied before the measurement, so completeness is judged by the points required when it began,
  // even if the list is edited meanwhile.
  std::vector<double> required = *state().requiredReferencePoints();
  co_await busy([this, pressureKpa, isAutomated, required]() { return captureLevel(pressureKpa, isAutomated, required); });
}

// Captures one pressure for all devices. The target identifies the level, while the applied
// pressure is what the builders receive: for a target of 20 with 19.8 applied, the builders get
// 19.8 and the finished list gets 20.
QCoro::Task<> AdjustmentLevels::captureLevel(double pressureKpa, bool isAutomated, std::vector<double> required) {
  const auto alive = holdFlow();
  const MeasurementWindowBounds window = measurementWindowFromNow(_clock);
  // A device that failed to start has no stream: it keeps its error and takes no part.
  std::vector<std::optional<Stream<TesmarFrame>>> streams = state().frameStreams();
  // Started here but awaited only after the manometer reading, so both cover the same window.
  // Awaiting it at once would leave the manometer a window that has already passed.
  auto framesTask = collectFrameWindows<TesmarFrame>(_clock, streams, "adjustment", pressureKpa, window);

  double applied = pressureKpa;
  double deviation = 0;
  // A level taken by hand in a mask session reads no manometer, so its target counts as the
  // applied pressure, with a deviation of 0.
  const bool readManometer = state().isExternalPressureControlConfigured() &&
                             !state().externalPressureControlDisabledForFlow() &&
                             (isAutomated || !state().maskSession());
  if (readManometer) {
    // Taken before the publish below replaces the snapshot, and carried into the new one so the
    // last reading is not lost.
    const auto previous = state().externalPressureControlSnapshot().measuredPressureKpa;
    publish(state().withExternalPressureControlSnapshot({ExternalPressureControlPhase::readingManometer,
                                                         std::string("Reading manometer pressure"), pressureKpa,
                                                         previous, std::nullopt}));
    const auto result = co_await collectManometerSamples(_pressure.sampling(), window, pressureKpa,
                                                         state().externalPressureControlSnapshot().measuredPressureKpa);
    // A rejected reading turns pressure control off for the rest of the flow but does not drop the
    // level: it is recorded with the target as applied pressure, and later levels skip the
    // manometer.
    if (result.rejected) {
      publish(state()
                  .withExternalPressureControlDisabledForFlow(true)
                  .withExternalPressureControlSnapshot(result.snapshot)
                  .withErrors(withErrorAdded(state().errors(), 0, reasonOf(result.snapshot))));
    } else {
      applied = appliedPressureKpaForAdjustmentLevel(result.averagePressureKpaOrNull(), pressureKpa);
      deviation = result.standardDeviationKpa;
      publish(state().withExternalPressureControlSnapshot(result.snapshot));
    }
  }
  const auto frames = co_await std::move(framesTask);
  const std::size_t n = state().devices().size();

  // Leaves before anything is recorded, so an incomplete mask level is neither captured nor
  // finished and can be measured again.
  if (state().maskSession() && !maskFramesComplete(frames)) co_return;

  _results.sizeTo(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!streams[i]) continue;
    if (!frames[i].empty()) {
      // Frames are kept with target, applied pressure and deviation, even if deviceFromFrames then
      // finds them unusable for the builder.
      _results.capturedLevels[i].push_back(
          {pressureKpa, applied, deviation, std::make_shared<const std::vector<TesmarFrame>>(frames[i])});
    }
    (void)deviceFromFrames(i, frames[i], applied);
  }

  std::vector<double> finished = state().finishedReferencePoints().value_or(std::vector<double>{});
  finished.push_back(pressureKpa);
  std::sort(finished.begin(), finished.end());
  publish(state().withFinishedReferencePoints(finished));
  // Each required pressure must have been captured; a repeated one does not stand in for another.
  const bool complete = std::all_of(required.begin(), required.end(),
                                    [&finished](double p) { return containsPressure(finished, p); });
  // With [0, 10, 20] required, finished [0, 10, 10] has the right length but lacks 20, so nothing
  // is sent. An empty required list is complete after the first capture.
  if (complete && !isClosed()) add(FinishAdjustmentTables{});
}

// Checks all devices before answering, so each faulty one gets its own error. The error list is
// built afresh, so a complete level also clears errors from before.
bool AdjustmentLevels::maskFramesComplete(const std::vector<std::vector<TesmarFrame>>& frames) {
  const std::size_t n = state().devices().size();
  PerDevice<std::optional<FlowError>> errors(n);
  bool anyFailed = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (hasNoSelectedCells(i)) continue;
    // The dereference relies on hasNoSelectedCells having skipped devices without a selection.
    const auto& cells = *state().selectedCells()[i];
    bool complete = !frames[i].empty();
    for (const auto& frame : frames[i]) {
      // Every frame is checked, not just the first: with 64 values, cells 0 to 63 fit, and a
      // single shorter frame can fail the device.
      const auto width = static_cast<int>(frame.rawData().size());
      if (std::any_of(cells.begin(), cells.end(), [width](int c) { return c < 0 || c >= width; })) complete = false;
    }
    if (!complete) {
      errors[i] = FlowError(FlowErrorKind::incompleteMaskFrames);
      anyFailed = true;
    }
  }
  publish(state().withErrors(std::move(errors)));
  return !anyFailed;
}

// Adds one averaged point per selected cell to the device's builder. False means that nothing was
// added; true can also mean that there was nothing to add.
bool AdjustmentLevels::deviceFromFrames(std::size_t i, const std::vector<TesmarFrame>& frames, double appliedKpa) {
  if (state().maskSession() && hasNoSelectedCells(i)) return true;
  const auto builder = state().adjustmentTableBuilders()[i];
  if (!builder) return false;
  if (frames.empty()) {
    setError(i, FlowErrorKind::noFramesReceived);
    return false;
  }
  const auto averages = averageFrameValues(frames);
  if (!averages) {
    setError(i, FlowErrorKind::unequalFrames);
    return false;
  }
  const auto& cells = state().selectedCells()[i];
  // No selection is not an error: the frames stay in _results, but the builder gets no point.
  if (!cells) return true;
  const auto width = static_cast<int>(averages->size());
  // All cells are checked before the first is added, so a level enters the builder whole or not at
  // all: cells 3 and 70 with 64 values add neither.
  if (std::any_of(cells->begin(), cells->end(), [width](int c) { return c < 0 || c >= width; })) {
    setError(i, FlowErrorKind::cellOutsideFrames);
    return false;
  }
  for (int cell : *cells) builder->addLevel(cell, {appliedKpa, (*averages)[static_cast<std::size_t>(cell)]});
  return true;
}

}  // namespace quantorium
