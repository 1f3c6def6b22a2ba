// The automatic calibration run: cycles of rising and falling pressure levels over every taking
// part device, a 2-second window per level, one report and one recorded measurement per device.
// The frames of a level go straight into the per-level accumulators on a worker; a cycle's report
// is made there when the cycle ends, so the run holds no frames beyond the current window.

#include <algorithm>
#include <cmath>
#include <set>

#include "adjustment_flow/adjustment_flow_bloc.h"
#include "adjustment_flow/adjustment_flow_lists.h"
#include "adjustment_records/automatic_calibration_analysis.h"
#include "adjustment_records/calibration_curves.h"
#include "foundation/async.h"
#include "foundation/formatting.h"
#include "foundation/stack_trace.h"
#include "foundation/worker.h"

namespace quantorium {

using adjustment_lists::replaced;

namespace {

constexpr std::string_view kCalibrationFailed = "Automatic calibration failed";
constexpr std::string_view kCalibrationStopped = "Automatic calibration stopped";
constexpr std::string_view kCalibrationCancelled = "Automatic calibration cancelled";

// One device's cycles: the accumulator of the running cycle, the reports of the finished ones.
struct DeviceCycles {
  std::shared_ptr<AutomaticCalibrationCycleAccumulator> current;
  std::vector<int> rowCounts;  // per cycle
  std::vector<AutomaticCalibrationCycleReport> completed;
};

}  // namespace

QCoro::Task<> AdjustmentFlowBloc::runAutomaticCalibration() {
  auto self = shared_from_this();
  _calibrationSucceeded = false;
  std::exception_ptr failure;
  try {
    co_await captureCalibration();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!isClosed() && state().maskSession() && state().maskSession()->phase() == AdjustmentMaskPhase::running) {
    bool succeeded = _calibrationSucceeded && !shouldStopAutomation();
    for (std::size_t i = 0; i < state().devices().size(); ++i) {
      const auto& cells = state().selectedCells()[i];
      const auto& files = state().automaticCalibrationMeasurementFiles();
      if (cells && !cells->empty() && (i >= files.size() || !files[i])) succeeded = false;
    }
    co_await completeMaskStage(AdjustmentMaskOperation::calibration, succeeded);
  } else if (!isClosed() && !state().maskSession()) {
    (void)co_await releaseExternalPressureAfterAdjustment();
  }
  if (!isClosed()) {
    publish(state().withIsAutomaticCalibrationInProgress(false).withManualCalibrationPressureKpa(cleared));
  }
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> AdjustmentFlowBloc::captureCalibration() {
  auto self = shared_from_this();
  const std::vector<PressureLevel> sequence = automaticCalibrationPressureSequence(state().requiredReferencePoints());
  if (sequence.empty()) co_return;
  const std::size_t n = state().devices().size();
  publish(state()
              .withIsAutomaticCalibrationInProgress(true)
              .withAutomatedRunStatusMessage(cleared)
              .withAutomatedRunCurrentPressureKpa(cleared)
              .withAutomatedRunRemainingSettleSeconds(cleared)
              .withAutomaticCalibrationStatusMessage(std::string("Starting automatic calibration report"))
              .withCapturedCalibrationLevels({})
              .withAutomaticCalibrationReports(PerDevice<SharedCalibrationReport>(n))
              .withAutomaticCalibrationMeasurementFiles(PerDevice<std::optional<std::filesystem::path>>(n)));
  _automationStopRequested = false;

  for (std::size_t i = 0; i < n; ++i) {
    if (!deviceTakesPartInCalibration(i)) continue;
    try {
      std::optional<TesmarConfiguration> configuration;
      if (const auto& session = state().maskSession()) {
        const auto& entries = session->configurations();
        const std::string id = device(i).id();
        const auto found = std::find_if(entries.begin(), entries.end(), [&id](const auto& e) { return e.first == id; });
        if (found != entries.end()) configuration = found->second;
      }
      if (!configuration) configuration = state().configurations()[i];
      if (!configuration) throw std::runtime_error("Bad state: Missing configuration for calibration");
      (void)co_await sharedDevice(i)->stopMeasurement();
      co_await prepareDeviceForMeasurementConfiguration(i, *configuration);
    } catch (const std::exception& e) {
      publish(state()
                  .withErrors(replaced(state().errors(), i,
                                       std::optional<std::string>("Could not prepare calibration device: " +
                                                                  std::string(e.what()))))
                  .withAutomaticCalibrationStatusMessage(std::string(kCalibrationFailed)));
      co_return;
    }
  }
  auto stopped = [this] {
    publish(state()
                .withIsAutomaticCalibrationInProgress(false)
                .withAutomaticCalibrationStatusMessage(std::string(kCalibrationStopped)));
  };
  // Brings the valve to the level; false when the run cannot go on (its texts are emitted).
  auto applyPressure = [this, stopped](double target) -> QCoro::Task<bool> {
    co_await setExternalPressureForReferencePoint(target);
    if (isClosed()) co_return false;
    if (state().externalPressureControlDisabledForFlow()) {
      stopped();
      co_return false;
    }
    const int settle = state().automatedRunSettleSeconds();
    if (settle >= 1) co_await sleepFor(_clock, std::chrono::seconds(settle));
    if (isClosed()) co_return false;
    if (!co_await verifyAutomatedPressureAfterSet(target)) {
      if (!isClosed()) stopped();
      co_return false;
    }
    co_return true;
  };
  const bool manual = _manualCalibration;
  // By hand the user applies the level and confirms it; the settle time then still passes.
  auto applyByHand = [this](double target) -> QCoro::Task<bool> {
    if (!co_await waitForManualCalibrationPressure(target)) co_return false;
    const int settle = state().automatedRunSettleSeconds();
    if (settle >= 1) co_await sleepFor(_clock, std::chrono::seconds(settle));
    co_return !isClosed();
  };
  if (manual) {
    if (!co_await waitForManualCalibrationPressure(0.0)) co_return;
  } else if (!co_await applyPressure(0.0)) {
    co_return;
  }
  if (!co_await zeroDevicesForAutomaticCalibration()) {
    stopped();
    co_return;
  }
  const PerDevice<std::optional<TesmarConfiguration>> configurations = state().configurations();
  if (!co_await uploadAutomaticCalibrationConfigurations()) co_return;

  const int cycleCount = std::clamp(state().automaticCalibrationCycleCount(), kMinimumAutomaticCalibrationCycles,
                                    kMaximumAutomaticCalibrationCycles);
  const std::size_t levelCount = sequence.size();
  double highest = 0.0;
  for (const auto& level : sequence) highest = std::max(highest, level.targetPressureKpa);
  std::vector<DeviceCycles> cycles(n);
  for (auto& device : cycles) device.rowCounts.assign(static_cast<std::size_t>(cycleCount), 0);
  std::vector<AutomaticCalibrationMeasurementCapture> captures;
  std::vector<Stream<AdjustedTesmarFrame>> adjustedStreams;
  bool completed = false;
  std::optional<std::string> errorReason;
  std::exception_ptr unexpected;
  // The accumulators are touched only on this worker, one piece of work at a time.
  WorkerThread analysis("automatic-calibration-analysis");

  auto endRun = [this](std::string_view status) {
    publish(state().withIsAutomaticCalibrationInProgress(false).withAutomaticCalibrationStatusMessage(std::string(status)));
  };
  auto failDevice = [this](std::size_t i, std::string text) {
    publish(state()
                .withErrors(replaced(state().errors(), i, std::optional<std::string>(std::move(text))))
                .withIsAutomaticCalibrationInProgress(false)
                .withAutomaticCalibrationStatusMessage(std::string(kCalibrationFailed)));
  };

  try {
    auto body = [&]() -> QCoro::Task<> {
      for (std::size_t i = 0; i < n; ++i) {
        if (!deviceTakesPartInCalibration(i)) continue;
        if (shouldStopAutomation()) {
          endRun(kCalibrationCancelled);
          co_return;
        }
        if ((co_await setupMeasurementSettingsForAdjustment(i)).isFailure()) {
          failDevice(i, "Could not start automatic calibration");
          co_return;
        }
        const auto started = co_await startMeasurementForAutomaticCalibration(sharedDevice(i));
        if (!started) continue;
        if (started->isFailure()) {
          failDevice(i, "Could not start automatic calibration");
          co_return;
        }
        if (!configurations[i]) {
          failDevice(i, "Could not start automatic calibration capture");
          co_return;
        }
        auto capture = startAutomaticCalibrationMeasurementCapture(*configurations[i], i, started->value());
        adjustedStreams.push_back(capture.adjustedFrames());
        publish(state().withFrameStreams(replaced(state().frameStreams(), i,
                                                  std::optional<Stream<TesmarFrame>>(capture.rawFrames->stream()))));
        zelvoLog()->debug("Automatic calibration capture started for " + device(i).name() +
                          ": index=" + std::to_string(i) + " sampleRate=" + formatDouble(capture.sampleRateInHz));
        captures.push_back(std::move(capture));
      }

      for (int c = 1; c <= cycleCount; ++c) {
        const auto cycleIndex = static_cast<std::size_t>(c - 1);
        // One accumulator per device for the whole run, so every cycle's maps share its outlines;
        // no worker holds it between cycles.
        for (const auto& capture : captures) {
          const auto& configuration = *configurations[capture.deviceIndex];
          auto& current = cycles[capture.deviceIndex].current;
          if (current) {
            current->restart();
          } else {
            current = std::make_shared<AutomaticCalibrationCycleAccumulator>(configuration.sensorGeometry(),
                                                                             configuration.pressureResolutionkPa());
          }
        }
        for (const auto& level : sequence) {
          if (shouldStopAutomation()) {
            endRun(kCalibrationCancelled);
            co_return;
          }
          const double target = level.targetPressureKpa;
          const std::string label = "cycle " + std::to_string(c) + "/" + std::to_string(cycleCount) + " " +
                                    level.directionLabel + ": " + formatFixed(target, 2) + " kPa";
          publish(state().withAutomaticCalibrationStatusMessage("Automatic calibration " + label));
          if (manual) {
            if (!co_await applyByHand(target)) co_return;
          } else if (!co_await applyPressure(target)) {
            co_return;
          }
          if (!manual && shouldRequestManualTaraForCalibration(level, state().forceManualManometerTara()) &&
              !co_await waitForManualManometerTara(ManualManometerTaraContext::automaticCalibration)) {
            if (!isClosed()) stopped();
            co_return;
          }
          if (isClosed()) co_return;
          publish(state().withAutomaticCalibrationStatusMessage("Measuring automatic calibration level " + label));
          CalibrationMeasurementWindow window = co_await collectCalibrationMeasurementWindow(adjustedStreams, target);
          if (isClosed()) co_return;
          if (window.manometer.rejected) {
            publish(state()
                        .withErrors(replaced(state().errors(), 0, window.manometer.snapshot.message))
                        .withExternalPressureControlDisabledForFlow(true)
                        .withExternalPressureControlSnapshot(window.manometer.snapshot)
                        .withIsAutomaticCalibrationInProgress(false)
                        .withAutomaticCalibrationStatusMessage(std::string(kCalibrationStopped)));
            co_return;
          }
          auto captured = state().capturedCalibrationLevels();
          captured.push_back({.cycle = c,
                              .direction = level.directionLabel,
                              .targetPressureKpa = target,
                              .manometerPressureKpa = window.manometer.snapshot.measuredPressureKpa});
          publish(state()
                      .withExternalPressureControlSnapshot(window.manometer.snapshot)
                      .withCapturedCalibrationLevels(std::move(captured))
                      .withAutomaticCalibrationStatusMessage("Automatic calibration captured " + label));
          for (std::size_t k = 0; k < window.frames.size(); ++k) {
            if (!window.frames[k].empty()) continue;
            const std::size_t d = captures[k].deviceIndex;
            const std::string text =
                "No current frames received from " + device(d).name() + " during the measurement window";
            zelvoLog()->error("[measurement-window] calibration rejected: " + text + " targetKpa=" + formatDouble(target));
            publish(state()
                        .withErrors(replaced(state().errors(), d, std::optional<std::string>(text)))
                        .withIsAutomaticCalibrationInProgress(false)
                        .withAutomaticCalibrationStatusMessage(std::string(kCalibrationStopped)));
            co_return;
          }
          const double reference = window.manometer.averagePressureKpaOrNull().value_or(target);
          const double deviation = window.manometer.standardDeviationKpa;
          for (std::size_t k = 0; k < window.frames.size(); ++k) {
            auto& capture = captures[k];
            const std::size_t d = capture.deviceIndex;
            auto& stats = *capture.stats;
            stats.collectedTotal += static_cast<int>(window.frames[k].size());
            zelvoLog()->debug(
                "Automatic calibration frames for " + device(d).name() + ": cycle=" + std::to_string(c) + "/" +
                std::to_string(cycleCount) + " " + level.directionLabel + " target=" + formatFixed(target, 2) +
                "kPa collectedThisStep=" + std::to_string(window.frames[k].size()) +
                " collectedTotal=" + std::to_string(stats.collectedTotal) + " rawSeen=" + std::to_string(stats.rawSeen) +
                " adjustedSeen=" + std::to_string(stats.adjustedSeen) +
                " lastRawFrame=" + (stats.lastRawFrame ? std::to_string(*stats.lastRawFrame) : std::string("null")) +
                " lastAdjustedFrame=" +
                (stats.lastAdjustedFrame ? std::to_string(*stats.lastAdjustedFrame) : std::string("null")));
            co_await runOnWorker(analysis, [accumulator = cycles[d].current, frames = std::move(window.frames[k]),
                                            direction = level.directionLabel, target, reference, deviation,
                                            spent = _analysisNanoseconds] {
              const auto started = std::chrono::steady_clock::now();
              accumulator->beginLevel(direction, target);
              for (const auto& frame : frames) accumulator->addFrame(frame);
              accumulator->endLevel(reference, deviation);
              *spent += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
            });
            ++cycles[d].rowCounts[cycleIndex];
          }
        }
        // The cycle is complete for every device that captured: its report replaces its sums.
        for (const auto& capture : captures) {
          auto& device = cycles[capture.deviceIndex];
          device.completed.push_back(co_await runOnWorker(analysis, [accumulator = device.current, c,
                                                                     spent = _analysisNanoseconds] {
            const auto started = std::chrono::steady_clock::now();
            auto report = accumulator->report(c);
            *spent += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
            return report;
          }));
        }
      }
      _calibrationSucceeded = true;
      completed = true;
    };
    co_await body();
  } catch (const std::exception& e) {
    errorReason = "Unexpected error: " + std::string(e.what());
    zelvoLog()->error("Automatic calibration stopped by an unexpected error: " + std::string(e.what()),
                      {.error = e.what(), .stackTrace = StackTrace::current()});
    unexpected = std::current_exception();
  }

  // Clean-up: on every way out of the run.
  const auto devices = state().devices();
  for (const auto& each : devices) {
    (void)co_await each->stopMeasurement();
    (void)co_await resetMeasurementSettingsToDefault(each);
  }
  PerDevice<std::optional<std::filesystem::path>> files(n);
  for (auto& capture : captures) {
    const auto written = co_await finishAutomaticCalibrationCapture(capture);
    if (written.isSuccess() && capture.deviceIndex < n) files[capture.deviceIndex] = written.value();
  }
  if (isClosed()) {
    analysis.stop();
    if (unexpected) std::rethrow_exception(unexpected);
    co_return;
  }
  int completedCycles = n == 0 ? 0 : cycleCount;
  for (std::size_t d = 0; d < n; ++d) {
    const auto& counts = cycles[d].rowCounts;
    const int full = static_cast<int>(
        std::count_if(counts.begin(), counts.end(), [levelCount](int rows) { return rows == static_cast<int>(levelCount); }));
    completedCycles = std::min(completedCycles, full);
  }
  std::string status = "Automatic calibration finished";
  std::optional<std::string> reason;
  if (!completed) {
    const std::string counted = std::to_string(completedCycles) + "/" + std::to_string(cycleCount);
    status = "Automatic calibration stopped; " + counted + " cycles completed";
    reason = errorReason ? *errorReason : automaticCalibrationInterruptionReason();
    zelvoLog()->warning("Automatic calibration stopped before all cycles completed; preserving " + counted +
                        " completed cycles");
  }
  std::set<double> distinct;
  for (const auto& level : sequence) distinct.insert(level.targetPressureKpa);
  const std::vector<double> levelSet(distinct.begin(), distinct.end());
  PerDevice<SharedCalibrationReport> reports(n);
  for (std::size_t d = 0; d < n; ++d) {
    AutomaticCalibrationReport report;
    if (configurations[d]) {
      report.geometryName = automaticCalibrationGeometryName(*configurations[d]);
      report.calibrationCurve = buildAutomaticCalibrationCurve(configurations[d]->adjustmentTable().adjustmentCells());
    } else {
      report.geometryName = "Not specified";
    }
    report.cycles = std::move(cycles[d].completed);
    report.requestedCycleCount = cycleCount;
    report.pressureLevelSets = {levelSet};
    report.interruptionReason = reason;
    reports[d] = std::make_shared<const AutomaticCalibrationReport>(std::move(report));
  }
  analysis.stop();
  publish(state()
              .withIsAutomaticCalibrationInProgress(false)
              .withAutomaticCalibrationStatusMessage(status)
              .withAutomaticCalibrationMeasurementFiles(std::move(files))
              .withAutomaticCalibrationReports(std::move(reports)));
  if (unexpected) std::rethrow_exception(unexpected);
}

QCoro::Task<bool> AdjustmentFlowBloc::waitForManualCalibrationPressure(double pressureKpa) {
  auto self = shared_from_this();
  Completer<std::optional<double>> completer;
  _manualCalibrationPressureCompleter = completer;
  publish(state()
              .withManualCalibrationPressureKpa(pressureKpa)
              .withAutomaticCalibrationStatusMessage(
                  std::string("Apply the indicated pressure and confirm to measure this level.")));
  const std::optional<double> confirmed = co_await completer.future();
  _confirmedManualCalibrationPressureKpa = confirmed;
  _manualCalibrationPressureCompleter.reset();
  if (!isClosed()) publish(state().withManualCalibrationPressureKpa(cleared));
  co_return confirmed.has_value() && !shouldStopAutomation();
}

void AdjustmentFlowBloc::confirmManualCalibrationPressure() {
  if (!_manualCalibrationPressureCompleter || _manualCalibrationPressureCompleter->isDone()) return;
  if (const auto pressure = state().manualCalibrationPressureKpa()) _manualCalibrationPressureCompleter->complete(*pressure);
}

void AdjustmentFlowBloc::cancelManualCalibrationPressure() {
  if (_manualCalibrationPressureCompleter) _manualCalibrationPressureCompleter->complete(std::nullopt);
}

}  // namespace quantorium
