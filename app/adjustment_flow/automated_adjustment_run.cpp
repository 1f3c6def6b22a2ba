/*
 * Drives the adjustment through the unfinished required pressures, lowest first: set the pressure,
 * let it settle, verify it, measure, then go on. The steps follow one another through posted
 * events, so each rechecks the state before acting. A generation number, raised at each start,
 * tells a coroutine that wakes from a wait whether its run is still the current one. Finishing and
 * stopping both end in cancel, which clears the run's fields in the state.
 */
#include "adjustment_flow/automated_adjustment_run.h"

#include <algorithm>
#include <cmath>

#include "adjustment_flow/adjustment_flow_settings.h"
#include "foundation/formatting.h"

namespace quantorium {

namespace {

std::string kpa(double pressure) { return formatFixed(pressure, 2); }
std::string settlingText(double pressure) { return "Settling at " + kpa(pressure) + " kPa"; }

constexpr std::string_view kRunStopped = "Automated run stopped";

}  // namespace

// Picks the smallest required point not among the finished ones, by exact value, so the list's
// order does not matter: required 100, 0, 50 with finished 0 gives 50. Empty when no points are
// required or none remain.
std::optional<double> nextUnfinishedPressureKpa(const AdjustmentFlowState& state) {
  if (!state.requiredReferencePoints()) return std::nullopt;
  const std::vector<double> finished = state.finishedReferencePoints().value_or(std::vector<double>{});
  std::optional<double> next;
  for (const double p : *state.requiredReferencePoints()) {
    if (std::find(finished.begin(), finished.end(), p) != finished.end()) continue;
    if (!next || p < *next) next = p;
  }
  return next;
}

void AutomatedAdjustmentRun::start() {
  if (state().isAutomatedRunActive() || state().isBusy()) return;
  _tablesAutomated = true;
  // A stop request left from before would make continueRun return at once.
  _pressure.clearStop();
  if (!state().isExternalPressureControlConfigured() || state().externalPressureControlDisabledForFlow()) {
    setError(0, FlowErrorKind::runNeedsPressureControl);
    return;
  }
  // Told before the first level goes out, not after the chamber held the lower ones.
  if (const auto beyond = levelsBeyondValveRange(state(), _pressure.pressureControl().config()); !beyond.empty()) {
    setError(0, beyond.error());
    return;
  }
  const auto next = nextUnfinishedPressureKpa(state());
  if (!next) {
    publish(state().withAutomatedRunStatusMessage("Automated run has no remaining pressure levels"));
    return;
  }
  ++_generation;
  // Published before the event is posted, since continueRun does nothing while the run is
  // inactive.
  publish(state()
              .withIsAutomatedRunActive(true)
              .withAutomatedRunCurrentPressureKpa(*next)
              .withAutomatedRunRemainingSettleSeconds(cleared)
              .withAutomatedRunStatusMessage("Starting automated run"));
  add(ContinueAutomatedAdjustmentRun{});
}

QCoro::Task<> AutomatedAdjustmentRun::continueRun() {
  const auto alive = holdFlow();
  if (!state().isAutomatedRunActive() || _pressure.stopRequested()) co_return;
  // The flag is picked up by resumeAfterBusy, which posts the event again.
  if (state().isBusy()) {
    // Dropping it would leave the run active with nothing to drive it.
    _continueAfterBusy = true;
    co_return;
  }
  const auto generation = _generation;
  const auto pressure = nextUnfinishedPressureKpa(state());
  if (!pressure) {
    cancel("Automated run finished");
    co_return;
  }
  co_await _pressure.setForLevel(*pressure);
  // Setting the pressure can take long enough for another run to start; its state must not be
  // cancelled from here.
  if (isClosed() || generation != _generation) co_return;
  if (!state().isAutomatedRunActive() || state().externalPressureControlDisabledForFlow()) {
    cancel(std::string(kRunStopped));
    co_return;
  }
  const int settle = state().automatedRunSettleSeconds();
  publish(state()
              .withAutomatedRunCurrentPressureKpa(*pressure)
              .withAutomatedRunRemainingSettleSeconds(settle)
              .withAutomatedRunStatusMessage(settlingText(*pressure)));
  scheduleMeasurement(settle, *pressure);
}

// Counts down in one-second ticks and then posts the measurement: 3 seconds give ticks with 2 and
// 1 remaining, and the third second measures. Zero or less measures without a timer.
void AutomatedAdjustmentRun::scheduleMeasurement(int settleSeconds, double pressureKpa) {
  // Ends an earlier countdown, so that two timers can't post measurements side by side.
  _settleTimer.cancel();
  if (settleSeconds <= 0) {
    add(MeasureAutomatedAdjustmentLevel{pressureKpa});
    return;
  }
  // Shared with the callback, which runs after this function has returned.
  auto remaining = std::make_shared<int>(settleSeconds);
  // The flow owns this run: while the flow lives, so does the run.
  const std::weak_ptr<const void> flow = holdFlow();
  _settleTimer = _clock.periodic(std::chrono::seconds(1), [this, flow, remaining, pressureKpa] {
    const auto alive = flow.lock();
    if (!alive) return;
    --*remaining;
    if (isClosed()) {
      _settleTimer.cancel();
      return;
    }
    if (*remaining > 0) {
      add(AutomatedAdjustmentSettleTick{pressureKpa, *remaining});
      return;
    }
    _settleTimer.cancel();
    add(MeasureAutomatedAdjustmentLevel{pressureKpa});
  });
}

// A tick still queued when the run ended or moved to another level is dropped, so it can't
// overwrite the newer status.
void AutomatedAdjustmentRun::settleTick(AutomatedAdjustmentSettleTick tick) {
  if (!state().isAutomatedRunActive() || state().automatedRunCurrentPressureKpa() != tick.pressureKpa) return;
  publish(state()
              .withAutomatedRunRemainingSettleSeconds(tick.remainingSeconds)
              .withAutomatedRunStatusMessage(settlingText(tick.pressureKpa)));
}

// Takes one settled level from verification to capture. The pressure must still be the run's
// current one, which discards a measurement event queued for an earlier level.
QCoro::Task<> AutomatedAdjustmentRun::measureLevel(double pressureKpa) {
  const auto alive = holdFlow();
  if (!state().isAutomatedRunActive() || _pressure.stopRequested() ||
      state().automatedRunCurrentPressureKpa() != pressureKpa) {
    co_return;
  }
  const auto generation = _generation;
  // A newer run owns the state once this one was cancelled and another started.
  auto sameRun = [this, generation] { return !isClosed() && generation == _generation; };
  const bool verified = co_await _pressure.verifyAfterSet(pressureKpa);
  if (!sameRun()) co_return;
  if (!verified || !state().isAutomatedRunActive() || state().externalPressureControlDisabledForFlow()) {
    cancel(std::string(kRunStopped));
    co_return;
  }
  publish(state()
              .withAutomatedRunRemainingSettleSeconds(cleared)
              .withAutomatedRunStatusMessage("Measuring " + kpa(pressureKpa) + " kPa"));
  // Pressures close to zero on either side count as the zero level and are recorded as exactly 0.
  // If a manual tara is demanded, it has to be done before the capture.
  const bool zeroLevel = std::abs(pressureKpa) < kZeroLevelKpa;
  if (zeroLevel && state().forceManualManometerTara()) {
    const bool tared = co_await _pressure.waitForManualTara(ManualManometerTaraContext::automatedAdjustment);
    if (!sameRun()) co_return;
    if (!tared) {
      cancel(std::string(kRunStopped));
      co_return;
    }
  }
  co_await _levels.addMeasuredReferencePoint(zeroLevel ? 0.0 : pressureKpa, true);
  // The run may have been ended during the capture; whoever ended it has already set the status.
  if (!sameRun() || !state().isAutomatedRunActive()) co_return;
  if (state().externalPressureControlDisabledForFlow()) {
    cancel(std::string(kRunStopped));
    co_return;
  }
  // Posted rather than called, so this coroutine ends before the next level begins.
  if (nextUnfinishedPressureKpa(state())) {
    add(ContinueAutomatedAdjustmentRun{});
    co_return;
  }
  // No closing message when a calibration follows, as the work is not over yet.
  cancel(calibrationFollows() ? std::nullopt : std::optional<std::string>("Automated run finished"));
}

// Stops the timer first so that no further tick is posted, then clears the run's fields. Without a
// status the old message is removed too. The generation stays as it is, so waiting steps notice
// the end by the inactive flag.
void AutomatedAdjustmentRun::cancel(std::optional<std::string> status) {
  _settleTimer.cancel();
  auto next = state()
                  .withIsAutomatedRunActive(false)
                  .withAutomatedRunCurrentPressureKpa(cleared)
                  .withAutomatedRunRemainingSettleSeconds(cleared);
  publish(status ? next.withAutomatedRunStatusMessage(std::move(*status)) : next.withAutomatedRunStatusMessage(cleared));
}

// Stores and publishes the same clamped value: -5 becomes 0, which means measuring without a
// settling time.
void AutomatedAdjustmentRun::setSettleSeconds(int seconds) {
  const int clamped = std::clamp(seconds, 0, kMaximumAutomatedRunSettleSeconds);
  persistAutomatedRunSettleSeconds(*_store, clamped);
  publish(state().withAutomatedRunSettleSeconds(clamped));
}

// Decides whether an automatic calibration takes over after the tables. It needs a run started
// here, the option switched on, usable pressure control and a configuration for each device.
bool AutomatedAdjustmentRun::calibrationFollows() const {
  const auto& s = state();
  const auto& configurations = s.configurations();
  return _tablesAutomated && s.runAutomaticCalibrationAfterAdjustment() && s.isExternalPressureControlConfigured() &&
         !s.externalPressureControlDisabledForFlow() &&
         std::all_of(configurations.begin(), configurations.end(), [](const auto& c) { return c.has_value(); });
}

void AutomatedAdjustmentRun::resumeAfterBusy() {
  if (!_continueAfterBusy) return;
  // Cleared before posting, so one postponed step is resumed once.
  _continueAfterBusy = false;
  add(ContinueAutomatedAdjustmentRun{});
}

}  // namespace quantorium
