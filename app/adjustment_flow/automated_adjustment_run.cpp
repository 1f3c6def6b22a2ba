// The automated run: the valve applies every unfinished reference pressure, lowest first, the
// manometer confirms it after a settle count-down (pressure_steps.cpp), and the level is captured as a hand-made
// capture is. Also the manual manometer tare wait that the automatic calibration shares.

#include <algorithm>
#include <cmath>

#include "adjustment_flow/adjustment_flow_bloc.h"
#include "adjustment_flow/adjustment_flow_lists.h"
#include "adjustment_flow/adjustment_flow_settings.h"
#include "foundation/async.h"
#include "foundation/formatting.h"

namespace quantorium {

using adjustment_lists::replaced;

namespace {

std::string kpa(double pressure) { return formatFixed(pressure, 2); }
std::string settlingText(double pressure) { return "Settling at " + kpa(pressure) + " kPa"; }

constexpr std::string_view kRunStopped = "Automated run stopped";

}  // namespace

bool usesAbsoluteLowPressureLimit(double valveRangeKpa, double targetKpa) {
  if (std::isnan(valveRangeKpa) || std::isnan(targetKpa)) return false;
  return std::abs(targetKpa) < 0.1 * std::abs(valveRangeKpa);
}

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

void AdjustmentFlowBloc::startAutomatedAdjustmentRun() {
  if (state().isAutomatedRunActive() || state().isBusy()) return;
  _adjustmentAutomated = true;
  _automationStopRequested = false;
  if (!state().isExternalPressureControlConfigured() || state().externalPressureControlDisabledForFlow()) {
    setError(0, FlowErrorKind::runNeedsPressureControl);
    return;
  }
  const auto next = nextUnfinishedPressureKpa(state());
  if (!next) {
    publish(state().withAutomatedRunStatusMessage("Automated run has no remaining pressure levels"));
    return;
  }
  ++_automatedRunGeneration;
  publish(state()
              .withIsAutomatedRunActive(true)
              .withAutomatedRunCurrentPressureKpa(*next)
              .withAutomatedRunRemainingSettleSeconds(cleared)
              .withAutomatedRunStatusMessage("Starting automated run"));
  add(ContinueAutomatedAdjustmentRun{});
}

QCoro::Task<> AdjustmentFlowBloc::continueAutomatedAdjustmentRun() {
  auto self = shared_from_this();
  if (!state().isAutomatedRunActive() || shouldStopAutomation()) co_return;
  if (state().isBusy()) {
    // Dropping it would leave the run active with nothing to drive it.
    _continueAutomatedRunAfterBusy = true;
    co_return;
  }
  const auto generation = _automatedRunGeneration;
  const auto pressure = nextUnfinishedPressureKpa(state());
  if (!pressure) {
    cancelAutomatedAdjustmentRun("Automated run finished");
    co_return;
  }
  co_await setExternalPressureForReferencePoint(*pressure);
  if (isClosed() || generation != _automatedRunGeneration) co_return;
  if (!state().isAutomatedRunActive() || state().externalPressureControlDisabledForFlow()) {
    cancelAutomatedAdjustmentRun(std::string(kRunStopped));
    co_return;
  }
  const int settle = state().automatedRunSettleSeconds();
  publish(state()
              .withAutomatedRunCurrentPressureKpa(*pressure)
              .withAutomatedRunRemainingSettleSeconds(settle)
              .withAutomatedRunStatusMessage(settlingText(*pressure)));
  scheduleAutomatedMeasurement(settle, *pressure);
}

void AdjustmentFlowBloc::scheduleAutomatedMeasurement(int settleSeconds, double pressureKpa) {
  _automatedRunTimer.cancel();
  if (settleSeconds <= 0) {
    add(MeasureAutomatedAdjustmentLevel{pressureKpa});
    return;
  }
  auto remaining = std::make_shared<int>(settleSeconds);
  std::weak_ptr<AdjustmentFlowBloc> weak = weak_from_this();
  _automatedRunTimer = _clock.periodic(std::chrono::seconds(1), [weak, remaining, pressureKpa] {
    const auto flow = weak.lock();
    if (!flow) return;
    --*remaining;
    if (flow->isClosed()) {
      flow->_automatedRunTimer.cancel();
      return;
    }
    if (*remaining > 0) {
      flow->add(AutomatedAdjustmentSettleTick{pressureKpa, *remaining});
      return;
    }
    flow->_automatedRunTimer.cancel();
    flow->add(MeasureAutomatedAdjustmentLevel{pressureKpa});
  });
}

void AdjustmentFlowBloc::automatedAdjustmentSettleTick(AutomatedAdjustmentSettleTick tick) {
  if (!state().isAutomatedRunActive() || state().automatedRunCurrentPressureKpa() != tick.pressureKpa) return;
  publish(state()
              .withAutomatedRunRemainingSettleSeconds(tick.remainingSeconds)
              .withAutomatedRunStatusMessage(settlingText(tick.pressureKpa)));
}

QCoro::Task<> AdjustmentFlowBloc::measureAutomatedAdjustmentLevel(double pressureKpa) {
  auto self = shared_from_this();
  if (!state().isAutomatedRunActive() || shouldStopAutomation() ||
      state().automatedRunCurrentPressureKpa() != pressureKpa) {
    co_return;
  }
  const auto generation = _automatedRunGeneration;
  // A newer run owns the state once this one was cancelled and another started.
  auto sameRun = [this, generation] { return !isClosed() && generation == _automatedRunGeneration; };
  const bool verified = co_await verifyAutomatedPressureAfterSet(pressureKpa);
  if (!sameRun()) co_return;
  if (!verified || !state().isAutomatedRunActive() || state().externalPressureControlDisabledForFlow()) {
    cancelAutomatedAdjustmentRun(std::string(kRunStopped));
    co_return;
  }
  publish(state()
              .withAutomatedRunRemainingSettleSeconds(cleared)
              .withAutomatedRunStatusMessage("Measuring " + kpa(pressureKpa) + " kPa"));
  const bool zeroLevel = std::abs(pressureKpa) < kZeroLevelKpa;
  if (zeroLevel && state().forceManualManometerTara()) {
    const bool tared = co_await waitForManualManometerTara(ManualManometerTaraContext::automatedAdjustment);
    if (!sameRun()) co_return;
    if (!tared) {
      cancelAutomatedAdjustmentRun(std::string(kRunStopped));
      co_return;
    }
  }
  co_await addMeasuredReferencePoint(zeroLevel ? 0.0 : pressureKpa, true);
  if (!sameRun() || !state().isAutomatedRunActive()) co_return;
  if (state().externalPressureControlDisabledForFlow()) {
    cancelAutomatedAdjustmentRun(std::string(kRunStopped));
    co_return;
  }
  if (nextUnfinishedPressureKpa(state())) {
    add(ContinueAutomatedAdjustmentRun{});
    co_return;
  }
  cancelAutomatedAdjustmentRun(automaticCalibrationFollows() ? std::nullopt : std::optional<std::string>("Automated run finished"));
}

QCoro::Task<bool> AdjustmentFlowBloc::waitForManualManometerTara(ManualManometerTaraContext context) {
  auto self = shared_from_this();
  endManualManometerTara(false);
  Completer<bool> completer;
  const auto wait = ++_manualManometerTaraWait;
  _manualManometerTaraCompleter = completer;
  _manualManometerTaraContext = context;
  const std::string prompt(kManualManometerTaraPrompt);
  auto next = state().withAutomatedRunRemainingSettleSeconds(cleared);
  if (context == ManualManometerTaraContext::automatedAdjustment) next = next.withAutomatedRunStatusMessage(prompt);
  if (context == ManualManometerTaraContext::automaticCalibration) {
    next = next.withAutomaticCalibrationStatusMessage(prompt);
  }
  publish(std::move(next));
  const bool confirmed = co_await completer.future();
  if (wait == _manualManometerTaraWait) {
    _manualManometerTaraCompleter.reset();
    _manualManometerTaraContext.reset();
  }
  co_return confirmed;
}

void AdjustmentFlowBloc::endManualManometerTara(bool confirmed) {
  if (_manualManometerTaraCompleter) _manualManometerTaraCompleter->complete(confirmed);
}

void AdjustmentFlowBloc::continueAfterManualManometerTara() {
  if (!_manualManometerTaraCompleter || _manualManometerTaraCompleter->isDone()) return;
  auto next = state();
  if (_manualManometerTaraContext == ManualManometerTaraContext::automatedAdjustment) {
    next = next.withAutomatedRunStatusMessage("Continuing automated run after Tara");
  } else if (_manualManometerTaraContext == ManualManometerTaraContext::automaticCalibration) {
    next = next.withAutomaticCalibrationStatusMessage("Continuing automatic calibration after Tara");
  }
  publish(std::move(next));
  endManualManometerTara(true);
}

void AdjustmentFlowBloc::cancelAutomatedAdjustmentRun(std::optional<std::string> status) {
  _automatedRunTimer.cancel();
  auto next = state()
                  .withIsAutomatedRunActive(false)
                  .withAutomatedRunCurrentPressureKpa(cleared)
                  .withAutomatedRunRemainingSettleSeconds(cleared);
  publish(status ? next.withAutomatedRunStatusMessage(std::move(*status)) : next.withAutomatedRunStatusMessage(cleared));
}

void AdjustmentFlowBloc::cancelAutomatedAdjustmentRunOnRequest() {
  _automationStopRequested = true;
  cancelManualCalibrationPressure();
  // The run ends first, so a step that was waiting ends it once more with its own text.
  cancelAutomatedAdjustmentRun("Automated run cancelled");
  endManualManometerTara(false);
  if (state().isAutomaticCalibrationInProgress()) {
    publish(state().withIsAutomaticCalibrationInProgress(false).withAutomaticCalibrationStatusMessage(
        "Automatic calibration cancelled"));
  }
}

void AdjustmentFlowBloc::stopPendingAutomationWaits() {
  cancelManualCalibrationPressure();
  _automatedRunTimer.cancel();
  endManualManometerTara(false);
}

void AdjustmentFlowBloc::requestAutomationStop() {
  if (!state().isAutomatedRunActive() && !state().isAutomaticCalibrationInProgress()) return;
  _automationStopRequested = true;
  stopPendingAutomationWaits();
  add(CancelAutomatedAdjustmentRun{});
}

void AdjustmentFlowBloc::setAutomatedRunSettleSeconds(int seconds) {
  const int clamped = std::clamp(seconds, 0, kMaximumAutomatedRunSettleSeconds);
  persistAutomatedRunSettleSeconds(clamped);
  publish(state().withAutomatedRunSettleSeconds(clamped));
}

}  // namespace quantorium
