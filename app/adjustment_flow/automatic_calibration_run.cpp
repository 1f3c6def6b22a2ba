// The frames of a level go straight into the per-level accumulators on a worker; a cycle's report
// is made there when the cycle ends, so the run holds no frames beyond the current window.

#include "adjustment_flow/automatic_calibration_run.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "adjustment_flow/adjustment_flow_lists.h"
#include "adjustment_flow/calibration_curve_cells.h"
#include "adjustment_records/automatic_calibration_analysis.h"
#include "foundation/async.h"
#include "foundation/formatting.h"
#include "foundation/stack_trace.h"
#include "foundation/worker.h"

namespace quantorium {

using adjustment_lists::replaced;

namespace {

// Counts the run's wait for work on a worker (its analysis, its recordings' files) for as long as
// it lasts, also when the work throws.
struct WorkerHandOver {
  // The constructor and destructor keep the count balanced across a co_await, since the guard
  // lives in the coroutine frame until its block ends. Copying is deleted because a copy would
  // lower the count without having raised it. isWaitingForAnalysis() is true while the count is
  // above zero.
  explicit WorkerHandOver(int& handOvers) : count(handOvers) { ++count; }
  ~WorkerHandOver() { --count; }
  WorkerHandOver(const WorkerHandOver&) = delete;
  WorkerHandOver& operator=(const WorkerHandOver&) = delete;
  int& count;
};

// Failed is for a device that could not be prepared or started, stopped for a pressure, zeroing or
// measuring step that did not succeed, and cancelled for a stop request.
constexpr std::string_view kCalibrationFailed = "Automatic calibration failed";
constexpr std::string_view kCalibrationStopped = "Automatic calibration stopped";
constexpr std::string_view kCalibrationCancelled = "Automatic calibration cancelled";

}  // namespace

// Runs the capture, then settles what surrounds it: the mask stage or the pressure release, and
// the state's progress flag. The exception is stored rather than handled in the catch block
// because C++ allows no co_await inside a handler and the closing steps must be awaited first.
QCoro::Task<> AutomaticCalibrationRun::run(CalibrationMode mode) {
  const auto alive = holdFlow();
  _mode = mode;
  _succeeded = false;
  std::exception_ptr failure;
  try {
    co_await captureCalibration();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!isClosed() && state().maskSession() && state().maskSession()->phase() == AdjustmentMaskPhase::running) {
    // Finishing the cycles is not enough for a mask pass: a stop request, or a device with
    // selected cells but no recorded file, turns the stage into a failure. The size check covers a
    // file list shorter than the device list, where a missing entry counts as no file.
    bool succeeded = _succeeded && !_pressure.stopRequested();
    for (std::size_t i = 0; i < state().devices().size(); ++i) {
      const auto& cells = state().selectedCells()[i];
      const auto& files = state().automaticCalibrationMeasurementFiles();
      if (cells && !cells->empty() && (i >= files.size() || !files[i])) succeeded = false;
    }
    co_await _masks.completeMaskStage(AdjustmentMaskOperation::calibration, succeeded);
  } else if (!isClosed() && !state().maskSession()) {
    (void)co_await _pressure.releaseExternalPressureAfterAdjustment();
  }
  // Published again here because some ways out, such as a failed device preparation or an
  // exception, leave the progress flag set. It also removes a pressure prompt that is still
  // showing.
  if (!isClosed()) {
    publish(state().withIsAutomaticCalibrationInProgress(false).withManualCalibrationPressureKpa(cleared));
  }
  // Rethrown last, so that a failing run still completes its mask stage or releases the pressure
  // before the caller sees the error.
  if (failure) std::rethrow_exception(failure);
}

// What one automatic calibration run carries from its start to its reports.
struct AutomaticCalibrationRun::Cycles {
  // One device's cycles: the accumulator of the running cycle, the reports of the finished ones.
  struct DeviceCycles {
    std::shared_ptr<AutomaticCalibrationCycleAccumulator> current;
    // Entry cycle - 1 counts the levels accumulated in that cycle. The cycle is full when the
    // count equals the length of the sequence.
    std::vector<int> rowCounts;  // per cycle
    std::vector<AutomaticCalibrationCycleReport> completed;
  };

  std::vector<PressureLevel> sequence;
  std::size_t deviceCount = 0;
  bool manual = false;
  PerDevice<std::optional<TesmarConfiguration>> configurations;
  int cycleCount = 0;
  std::vector<DeviceCycles> cycles;
  // captures[k], adjustedStreams[k] and a window's frames[k] belong together. k is not the device
  // index, since devices that take no part are skipped: with devices 0 and 2 taking part,
  // captures[1].deviceIndex is 2.
  std::vector<AutomaticCalibrationMeasurementCapture> captures;
  std::vector<Stream<AdjustedTesmarFrame>> adjustedStreams;
  bool completed = false;
  std::optional<std::string> errorReason;
  // Held until the devices are stopped, the files finished and the reports published, then
  // rethrown by finishCalibrationRun.
  std::exception_ptr unexpected;
  // The accumulators are touched only on this worker, one piece of work at a time.
  WorkerThread analysis{"automatic-calibration-analysis"};
};

// Prepares the devices, brings them to 0 kPa, zeroes them and uploads the configurations before
// any capture starts. Up to the upload a failing step simply returns, as there is nothing recorded
// to finish. Once the Cycles object exists, control goes through finishCalibrationRun, whether the
// cycles completed or not.
QCoro::Task<> AutomaticCalibrationRun::captureCalibration() {
  const auto alive = holdFlow();
  const std::vector<PressureLevel> sequence = automaticCalibrationPressureSequence(state().requiredReferencePoints());
  if (sequence.empty()) co_return;
  const std::size_t n = state().devices().size();
  // The results of the previous run are dropped here, and the per-device lists get one empty entry
  // per device so that they can be indexed by device from the start.
  publish(state()
              .withIsAutomaticCalibrationInProgress(true)
              .withAutomatedRunStatusMessage(cleared)
              .withAutomatedRunCurrentPressureKpa(cleared)
              .withAutomatedRunRemainingSettleSeconds(cleared)
              .withAutomaticCalibrationStatusMessage(std::string("Starting automatic calibration report"))
              .withCapturedCalibrationLevels({})
              .withAutomaticCalibrationReports(PerDevice<SharedCalibrationReport>(n))
              .withAutomaticCalibrationMeasurementFiles(PerDevice<std::optional<std::filesystem::path>>(n)));
  // A stop request left from earlier would otherwise end this run at its first check.
  _pressure.clearStop();
  if (!co_await prepareCalibrationDevices()) co_return;
  const bool manual = _mode == CalibrationMode::byHand;
  // Zeroing takes the present load as the zero point, so 0 kPa has to be reached first, confirmed
  // by the user or set by the valve.
  if (manual) {
    if (!co_await waitForManualCalibrationPressure(0.0)) co_return;
  } else if (!co_await applyCalibrationPressure(0.0)) {
    co_return;
  }
  if (!co_await _capture.zeroDevicesForAutomaticCalibration()) {
    endCalibration(kCalibrationStopped);
    co_return;
  }
  // The configurations as they were before the upload.
  auto configurations = state().configurations();
  if (!co_await _capture.uploadAutomaticCalibrationConfigurations()) co_return;
  Cycles run;
  run.sequence = sequence;
  run.deviceCount = n;
  run.manual = manual;
  run.configurations = std::move(configurations);
  // The cycle count is fixed here for the whole run. A later change of the setting in the state
  // alters neither the loop nor the rowCounts sized from it.
  run.cycleCount = std::clamp(state().automaticCalibrationCycleCount(), kMinimumAutomaticCalibrationCycles,
                              kMaximumAutomaticCalibrationCycles);
  run.cycles.resize(n);
  for (auto& device : run.cycles) device.rowCounts.assign(static_cast<std::size_t>(run.cycleCount), 0);
  try {
    // When a capture fails to start, the cycles are skipped, but the captures already in
    // run.captures are still finished below.
    if (co_await startCalibrationCaptures(run)) co_await runCalibrationCycles(run);
  } catch (const std::exception& e) {
    run.errorReason = "Unexpected error: " + std::string(e.what());
    zelvoLog()->error("Automatic calibration stopped by an unexpected error: " + std::string(e.what()),
                      {.error = e.what(), .stackTrace = StackTrace::current()});
    run.unexpected = std::current_exception();
  }
  co_await finishCalibrationRun(run);
}

// Stops a running measurement and prepares the participating devices one after the other, ending
// at the first failure. The exception thrown for a missing configuration is caught in the same
// loop pass, so it becomes that device's error like a failure of the device itself.
QCoro::Task<bool> AutomaticCalibrationRun::prepareCalibrationDevices() {
  const auto alive = holdFlow();
  for (std::size_t i = 0; i < state().devices().size(); ++i) {
    if (!_capture.deviceTakesPartInCalibration(i)) continue;
    try {
      std::optional<TesmarConfiguration> configuration;
      // A mask session's configuration for this device id takes precedence. The state's own
      // configuration is the fallback when there is no session or the session has no entry for the
      // id.
      if (const auto& session = state().maskSession()) {
        const auto& entries = session->configurations();
        const std::string id = device(i).id();
        const auto found = std::find_if(entries.begin(), entries.end(), [&id](const auto& e) { return e.first == id; });
        if (found != entries.end()) configuration = found->second;
      }
      if (!configuration) configuration = state().configurations()[i];
      if (!configuration) throw std::runtime_error("Bad state: Missing configuration for calibration");
      (void)co_await sharedDevice(i)->stopMeasurement();
      co_await _capture.prepareDeviceForMeasurementConfiguration(i, *configuration);
    } catch (const std::exception& e) {
      publish(state()
                  .withErrors(withErrorAdded(state().errors(), i,
                                       std::optional<FlowError>(
                                           {FlowErrorKind::couldNotPrepareCalibrationDevice, {e.what()}})))
                  .withAutomaticCalibrationStatusMessage(std::string(kCalibrationFailed)));
      co_return false;
    }
  }
  co_return true;
}

// Before the captures start, this text stays as the final one. During the cycles it is shown for a
// while only, because finishCalibrationRun replaces it with the count of completed cycles.
void AutomaticCalibrationRun::endCalibration(std::string_view status) {
  publish(state().withIsAutomaticCalibrationInProgress(false).withAutomaticCalibrationStatusMessage(std::string(status)));
}

void AutomaticCalibrationRun::failCalibrationDevice(std::size_t index, FlowError error) {
  publish(state()
              .withErrors(withErrorAdded(state().errors(), index, std::optional<FlowError>(std::move(error))))
              .withIsAutomaticCalibrationInProgress(false)
              .withAutomaticCalibrationStatusMessage(std::string(kCalibrationFailed)));
}

// Sets the pressure, lets it settle and then verifies it, in that order, since a check before the
// settle time would judge a pressure that is still moving. The flow can close during any of these
// waits, so isClosed() is asked again before the state is touched.
QCoro::Task<bool> AutomaticCalibrationRun::applyCalibrationPressure(double target) {
  const auto alive = holdFlow();
  co_await _pressure.setForLevel(target);
  if (isClosed()) co_return false;
  if (state().externalPressureControlDisabledForFlow()) {
    endCalibration(kCalibrationStopped);
    co_return false;
  }
  const int settle = state().automatedRunSettleSeconds();
  // A settle time of 0 goes straight on to the verification without a sleep.
  if (settle >= 1) co_await sleepFor(_clock, std::chrono::seconds(settle));
  if (isClosed()) co_return false;
  if (!co_await _pressure.verifyAfterSet(target)) {
    if (!isClosed()) endCalibration(kCalibrationStopped);
    co_return false;
  }
  co_return true;
}

QCoro::Task<bool> AutomaticCalibrationRun::applyCalibrationPressureByHand(double target) {
  const auto alive = holdFlow();
  // The user applies the level and confirms it; the settle time then still passes.
  if (!co_await waitForManualCalibrationPressure(target)) co_return false;
  const int settle = state().automatedRunSettleSeconds();
  if (settle >= 1) co_await sleepFor(_clock, std::chrono::seconds(settle));
  co_return !isClosed();
}

// Configures, starts and records the participating devices in index order. A false return leaves
// the captures made so far in the run, and finishCalibrationRun closes them.
QCoro::Task<bool> AutomaticCalibrationRun::startCalibrationCaptures(Cycles& run) {
  const auto alive = holdFlow();
  for (std::size_t i = 0; i < run.deviceCount; ++i) {
    if (!_capture.deviceTakesPartInCalibration(i)) continue;
    if (_pressure.stopRequested()) {
      endCalibration(kCalibrationCancelled);
      co_return false;
    }
    auto prepared = co_await setupMeasurementSettingsForAdjustment(sharedDevice(i));
    if (prepared.isFailure()) {
      failCalibrationDevice(i, FlowError::device(FlowErrorKind::couldNotSetMeasurementSettings,
                                                 prepared.failure().value_or(DeviceRefusal{})));
      co_return false;
    }
    const auto started = co_await _capture.startMeasurementForAutomaticCalibration(sharedDevice(i));
    // No result at all means that the device is passed over without an error. It gets no capture,
    // so the cycles neither wait for its frames nor add to its report.
    if (!started) continue;
    if (started->isFailure()) {
      failCalibrationDevice(i, FlowErrorKind::couldNotStartCalibration);
      co_return false;
    }
    if (!run.configurations[i]) {
      failCalibrationDevice(i, FlowErrorKind::couldNotStartCalibrationCapture);
      co_return false;
    }
    auto capture = _capture.startAutomaticCalibrationMeasurementCapture(*run.configurations[i], i, started->value());
    // Pushed in the same pass as the capture below, with no way out between them. This keeps both
    // lists in step, which the window's frame index relies on.
    run.adjustedStreams.push_back(capture.adjustedFrames());
    publish(state().withFrameStreams(
        replaced(state().frameStreams(), i, std::optional<Stream<TesmarFrame>>(capture.rawFrames->stream()))));
    zelvoLog()->debug("Automatic calibration capture started for " + device(i).name() + ": index=" + std::to_string(i) +
                      " sampleRate=" + formatDouble(capture.sampleRateInHz));
    run.captures.push_back(std::move(capture));
  }
  co_return true;
}

// Walks the cycles, numbered from 1, and the levels within them. A level that returns false ends
// the run at once, and the unfinished cycle gets no report: a stop during cycle 3 of 5 leaves two
// reports per captured device.
QCoro::Task<> AutomaticCalibrationRun::runCalibrationCycles(Cycles& run) {
  const auto alive = holdFlow();
  for (int c = 1; c <= run.cycleCount; ++c) {
    // One accumulator per device for the whole run, so every cycle's maps share its outlines;
    // no worker holds it between cycles.
    for (const auto& capture : run.captures) {
      const auto& configuration = *run.configurations[capture.deviceIndex];
      auto& current = run.cycles[capture.deviceIndex].current;
      if (current) {
        current->restart();
      } else {
        current = std::make_shared<AutomaticCalibrationCycleAccumulator>(configuration.sensorGeometry(),
                                                                         configuration.pressureResolutionkPa());
      }
    }
    for (const auto& level : run.sequence) {
      if (!co_await captureCalibrationLevel(run, c, level)) co_return;
    }
    // The cycle is complete for every device that captured: its report replaces its sums.
    for (const auto& capture : run.captures) {
      auto& device = run.cycles[capture.deviceIndex];
      const WorkerHandOver waiting(_workerHandOvers);
      // The lambda holds its own shares of the accumulator and the time counter, so the worker
      // does not depend on locals of this coroutine. Waiting for the report before going on is
      // what lets the next cycle restart the accumulator.
      device.completed.push_back(
          co_await runOnWorker(run.analysis, [accumulator = device.current, c, spent = _analysisNanoseconds] {
            const auto started = std::chrono::steady_clock::now();
            auto report = accumulator->report(c);
            *spent += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
            return report;
          }));
    }
  }
  // Reached only after the last level of the last cycle. _succeeded decides the mask stage in
  // run(), while run.completed decides the status text and the interruption reason.
  _succeeded = true;
  run.completed = true;
}

// Takes one level from its pressure to its readings: stop check, pressure, manual tara if
// required, measuring window, then the analysis. A false return means that the run must not
// continue, and it comes with a published status unless the flow has closed or a wait for the user
// ended unconfirmed.
QCoro::Task<bool> AutomaticCalibrationRun::captureCalibrationLevel(Cycles& run, int cycle, const PressureLevel& level) {
  const auto alive = holdFlow();
  if (_pressure.stopRequested()) {
    endCalibration(kCalibrationCancelled);
    co_return false;
  }
  const double target = level.targetPressureKpa;
  // Cycle 2 of 5 rising to 50 kPa gives "cycle 2/5 Up: 50.00 kPa". The bench reads direction and
  // target back out of the status text, so the space before the direction and the colon after it
  // matter.
  const std::string label = "cycle " + std::to_string(cycle) + "/" + std::to_string(run.cycleCount) + " " +
                            level.directionLabel + ": " + formatFixed(target, 2) + " kPa";
  publish(state().withAutomaticCalibrationStatusMessage("Automatic calibration " + label));
  if (run.manual) {
    if (!co_await applyCalibrationPressureByHand(target)) co_return false;
  } else if (!co_await applyCalibrationPressure(target)) {
    co_return false;
  }
  if (!run.manual && shouldRequestManualTaraForCalibration(level, state().forceManualManometerTara()) &&
      !co_await _pressure.waitForManualTara(ManualManometerTaraContext::automaticCalibration)) {
    if (!isClosed()) endCalibration(kCalibrationStopped);
    co_return false;
  }
  if (isClosed()) co_return false;
  publish(state().withAutomaticCalibrationStatusMessage("Measuring automatic calibration level " + label));
  // By hand, the pressure the user confirmed is passed along with the target. With the valve no
  // such value is given.
  CalibrationMeasurementWindow window = co_await _capture.collectCalibrationMeasurementWindow(
      run.adjustedStreams, target,
      run.manual ? std::optional<PressureByHand>({_confirmedManualPressureKpa}) : std::nullopt);
  if (isClosed()) co_return false;
  // A rejected manometer reading also switches external pressure control off for the flow, which
  // makes a later applyCalibrationPressure() stop as well. The reading belongs to no single
  // device, so its error is entered under index 0.
  if (window.manometer.rejected) {
    publish(state()
                .withErrors(withErrorAdded(state().errors(), 0, reasonOf(window.manometer.snapshot)))
                .withExternalPressureControlDisabledForFlow(true)
                .withExternalPressureControlSnapshot(window.manometer.snapshot)
                .withIsAutomaticCalibrationInProgress(false)
                .withAutomaticCalibrationStatusMessage(std::string(kCalibrationStopped)));
    co_return false;
  }
  // The level is listed before its frames are checked or analysed, so it can appear without
  // readings for a time. They are filled in at the end of this method.
  auto captured = state().capturedCalibrationLevels();
  captured.push_back({.cycle = cycle,
                      .direction = level.directionLabel,
                      .targetPressureKpa = target,
                      .manometerPressureKpa = window.manometer.snapshot.measuredPressureKpa});
  publish(state()
              .withExternalPressureControlSnapshot(window.manometer.snapshot)
              .withCapturedCalibrationLevels(std::move(captured))
              .withAutomaticCalibrationStatusMessage("Automatic calibration captured " + label));
  for (std::size_t k = 0; k < window.frames.size(); ++k) {
    // One captured device without frames stops the run for the others too, before any frame of
    // this level reaches an accumulator.
    if (!window.frames[k].empty()) continue;
    const std::size_t d = run.captures[k].deviceIndex;
    const FlowError error(FlowErrorKind::noCalibrationFrames, {device(d).name()});
    zelvoLog()->error("[measurement-window] calibration rejected: " + englishFlowErrorText(error) +
                      " targetKpa=" + formatDouble(target));
    publish(state()
                .withErrors(withErrorAdded(state().errors(), d, std::optional<FlowError>(error)))
                .withIsAutomaticCalibrationInProgress(false)
                .withAutomaticCalibrationStatusMessage(std::string(kCalibrationStopped)));
    co_return false;
  }
  // The window is moved away here, so its snapshot and frames have to be used before this call.
  auto readings = co_await accumulateCalibrationWindow(run, cycle, level, std::move(window));
  if (isClosed()) co_return false;
  // The tick shows what the report's rows will say of the level.
  auto measured = state().capturedCalibrationLevels();
  // The list is read afresh because the state may have been replaced during the analysis. The
  // check for an empty list guards back().
  if (!measured.empty()) {
    measured.back().readings = std::move(readings);
    publish(state().withCapturedCalibrationLevels(std::move(measured)));
  }
  co_return true;
}

QCoro::Task<std::vector<CapturedLevelReading>> AutomaticCalibrationRun::accumulateCalibrationWindow(
    Cycles& run, int cycle, const PressureLevel& level, CalibrationMeasurementWindow window) {
  const auto alive = holdFlow();
  std::vector<CapturedLevelReading> readings;
  const double target = level.targetPressureKpa;
  // Without a manometer average the target itself is the reference: a 50 kPa level is then judged
  // against 50 kPa.
  const double reference = window.manometer.averagePressureKpaOrNull().value_or(target);
  const double deviation = window.manometer.standardDeviationKpa;
  for (std::size_t k = 0; k < window.frames.size(); ++k) {
    auto& capture = run.captures[k];
    const std::size_t d = capture.deviceIndex;
    auto& stats = *capture.stats;
    stats.collectedTotal += static_cast<int>(window.frames[k].size());
    zelvoLog()->debug(
        "Automatic calibration frames for " + device(d).name() + ": cycle=" + std::to_string(cycle) + "/" +
        std::to_string(run.cycleCount) + " " + level.directionLabel + " target=" + formatFixed(target, 2) +
        "kPa collectedThisStep=" + std::to_string(window.frames[k].size()) +
        " collectedTotal=" + std::to_string(stats.collectedTotal) + " rawSeen=" + std::to_string(stats.rawSeen) +
        " adjustedSeen=" + std::to_string(stats.adjustedSeen) +
        " lastRawFrame=" + (stats.lastRawFrame ? std::to_string(*stats.lastRawFrame) : std::string("null")) +
        " lastAdjustedFrame=" + (stats.lastAdjustedFrame ? std::to_string(*stats.lastAdjustedFrame) : std::string("null")));
    const WorkerHandOver waiting(_workerHandOvers);
    // The frames are moved into the lambda, which is why their number is counted and logged first.
    // The level must be opened before frames are added and closed after the last one, when the
    // reference and deviation are handed over.
    auto row = co_await runOnWorker(run.analysis, [accumulator = run.cycles[d].current, frames = std::move(window.frames[k]),
                                                   direction = level.directionLabel, target, reference, deviation,
                                                   spent = _analysisNanoseconds] {
      const auto started = std::chrono::steady_clock::now();
      accumulator->beginLevel(direction, target);
      for (const auto& frame : frames) accumulator->addFrame(frame);
      accumulator->endLevel(reference, deviation);
      // The verdicts as the cycle's report gives them: a Down row is judged against its Up row.
      auto analysed = analyzeAutomaticCalibrationRows(accumulator->rows());
      *spent += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
      // The rows cover the cycle so far, so the last one is the level just closed. With no rows a
      // default row is returned instead of reading back() of an empty list.
      return analysed.empty() ? AutomaticCalibrationReportRow{} : analysed.back();
    });
    // Counted only once the worker has returned, so a level whose analysis throws does not make
    // its cycle look full.
    ++run.cycles[d].rowCounts[static_cast<std::size_t>(cycle - 1)];
    readings.push_back({.deviceIndex = d,
                        .averageKpa = row.averageKpa,
                        .result = row.result,
                        .withinTolerances = row.result == kCalibrationResultOk});
  }
  co_return readings;
}

// Stops the devices, finishes the recordings, and then publishes status, files and reports
// together. It serves complete and interrupted runs alike, so cycles finished before an
// interruption are still reported.
QCoro::Task<> AutomaticCalibrationRun::finishCalibrationRun(Cycles& run) {
  const auto alive = holdFlow();
  // Clean-up: on every way out of the run.
  const auto devices = state().devices();
  // The loop runs over a copy of the device list, because the state may be replaced while it
  // waits.
  for (const auto& each : devices) {
    (void)co_await each->stopMeasurement();
    (void)co_await resetMeasurementSettingsToDefault(each);
  }
  const std::size_t n = run.deviceCount;
  PerDevice<std::optional<std::filesystem::path>> files(n);
  for (auto& capture : run.captures) {
    // The file is finished on the recording's worker: its time limit is for a stuck writer, not
    // for a clock that runs ahead of the writing.
    const WorkerHandOver waiting(_workerHandOvers);
    const auto written = co_await _capture.finishAutomaticCalibrationCapture(capture);
    // A recording that fails to finish leaves its entry empty. In a mask pass, run() then counts
    // the calibration as failed if that device has selected cells.
    if (written.isSuccess() && capture.deviceIndex < n) files[capture.deviceIndex] = written.value();
  }
  // With the flow closed there is no state left to publish to, so only the worker is stopped and a
  // stored exception passed on.
  if (isClosed()) {
    run.analysis.stop();
    if (run.unexpected) std::rethrow_exception(run.unexpected);
    co_return;
  }
  std::string status = "Automatic calibration finished";
  std::optional<std::string> reason;
  if (!run.completed) {
    // Starts at the full count and is lowered to the smallest number of full cycles among the
    // devices. With five levels and three cycles, row counts of 5, 5, 2 and 5, 5, 1 both hold two
    // full cycles, giving "2/3". Without devices nothing would lower it, hence the 0.
    int completedCycles = n == 0 ? 0 : run.cycleCount;
    for (const auto& device : run.cycles) {
      const int full = static_cast<int>(std::count(device.rowCounts.begin(), device.rowCounts.end(),
                                                   static_cast<int>(run.sequence.size())));
      completedCycles = std::min(completedCycles, full);
    }
    const std::string counted = std::to_string(completedCycles) + "/" + std::to_string(run.cycleCount);
    status = "Automatic calibration stopped; " + counted + " cycles completed";
    // The text of an unexpected exception takes precedence over the reason the capture object
    // gives.
    reason = run.errorReason ? *run.errorReason : _capture.automaticCalibrationInterruptionReason();
    zelvoLog()->warning("Automatic calibration stopped before all cycles completed; preserving " + counted +
                        " completed cycles");
  }
  auto reports = calibrationReports(run, reason);
  run.analysis.stop();
  publish(state()
              .withIsAutomaticCalibrationInProgress(false)
              .withAutomaticCalibrationStatusMessage(status)
              .withAutomaticCalibrationMeasurementFiles(std::move(files))
              .withAutomaticCalibrationReports(std::move(reports)));
  if (run.unexpected) std::rethrow_exception(run.unexpected);
}

// Builds one report per device, also for a device without cycles, so that the list can be indexed
// by device. It moves the finished cycles out of the run and can therefore be called only once per
// run.
PerDevice<SharedCalibrationReport> AutomaticCalibrationRun::calibrationReports(Cycles& run,
                                                                          const std::optional<std::string>& reason) {
  std::set<double> distinct;
  // The set removes repeats and sorts: a sequence of 0, 50, 100, 50, 0 is reported as the levels
  // 0, 50, 100.
  for (const auto& level : run.sequence) distinct.insert(level.targetPressureKpa);
  const std::vector<double> levelSet(distinct.begin(), distinct.end());
  PerDevice<SharedCalibrationReport> reports(run.deviceCount);
  for (std::size_t d = 0; d < run.deviceCount; ++d) {
    AutomaticCalibrationReport report;
    // These are the configurations saved before the upload, so geometry name and curve describe
    // the device as it was when the run began.
    if (run.configurations[d]) {
      report.geometryName = automaticCalibrationGeometryName(*run.configurations[d]);
      report.calibrationCurve = automaticCalibrationCurveFor(state(), *run.configurations[d]);
    } else {
      report.geometryName = "Not specified";
    }
    report.cycles = std::move(run.cycles[d].completed);
    report.requestedCycleCount = run.cycleCount;
    report.pressureLevelSets = {levelSet};
    report.interruptionReason = reason;
    reports[d] = std::make_shared<const AutomaticCalibrationReport>(std::move(report));
  }
  return reports;
}

QCoro::Task<bool> AutomaticCalibrationRun::waitForManualCalibrationPressure(double pressureKpa) {
  const auto alive = holdFlow();
  Completer<std::optional<double>> completer;
  // Stored before the prompt is published, so that a confirmation sent in answer to that very
  // state finds something to complete.
  _manualPressureCompleter = completer;
  publish(state()
              .withManualCalibrationPressureKpa(pressureKpa)
              .withAutomaticCalibrationStatusMessage(
                  std::string("Apply the indicated pressure and confirm to measure this level.")));
  const std::optional<double> confirmed = co_await completer.future();
  // Empty after a cancel, otherwise the confirmed level. captureCalibrationLevel() hands it to the
  // measuring window, so it has to outlive this wait.
  _confirmedManualPressureKpa = confirmed;
  _manualPressureCompleter.reset();
  if (!isClosed()) publish(state().withManualCalibrationPressureKpa(cleared));
  co_return confirmed.has_value() && !_pressure.stopRequested();
}

// Completes the wait with the pressure the prompt asked for, not with a measured one. A
// confirmation without a pending wait, or a second one for the same level, has no effect.
void AutomaticCalibrationRun::confirmManualCalibrationPressure() {
  if (!_manualPressureCompleter || _manualPressureCompleter->isDone()) return;
  if (const auto pressure = state().manualCalibrationPressureKpa()) _manualPressureCompleter->complete(*pressure);
}

void AutomaticCalibrationRun::cancelManualCalibrationPressure() {
  // The empty value makes waitForManualCalibrationPressure() return false, which ends the run
  // through its usual way out.
  if (_manualPressureCompleter) _manualPressureCompleter->complete(std::nullopt);
}

}  // namespace quantorium
