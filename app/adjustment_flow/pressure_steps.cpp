// The flow's pressure steps, shared by the hand-made levels, the automated run and the
// calibrations: bring the valve to a level, then wait for the manometer to confirm it.
//
// Thread contract: the event loop of the state holder, as every part of it.

#include <algorithm>
#include <cmath>

#include "adjustment_flow/adjustment_flow_bloc.h"
#include "adjustment_flow/adjustment_flow_lists.h"
#include "foundation/async.h"
#include "foundation/formatting.h"

namespace quantorium {

using adjustment_lists::replaced;

namespace {

constexpr std::chrono::milliseconds kPressurePollInterval{250};
constexpr double kPressureRelativeTolerance = 0.1;
constexpr double kPressureAbsoluteToleranceKpa = 10;

std::string formatFixed2(double pressure) { return formatFixed(pressure, 2); }

}  // namespace

QCoro::Task<> AdjustmentFlowBloc::setExternalPressureForReferencePoint(double pressureKpa) {
  auto self = shared_from_this();
  if (!state().isExternalPressureControlConfigured() || state().externalPressureControlDisabledForFlow()) co_return;
  const auto& current = state().externalPressureControlSnapshot();
  if (current.phase == ExternalPressureControlPhase::pressureSet && current.targetPressureKpa == pressureKpa) co_return;
  publish(state().withExternalPressureControlSnapshot(
      {ExternalPressureControlPhase::settingPressure,
       PressureText(PressureTextKey::setting, {formatFixed2(pressureKpa)}), pressureKpa,
       current.measuredPressureKpa, std::nullopt}));
  auto result = co_await _deps.externalPressureControl->setPressureForLevelKpa(pressureKpa);
  if (result.phase == ExternalPressureControlPhase::error) {
    publish(state()
                .withExternalPressureControlDisabledForFlow(true)
                .withExternalPressureControlSnapshot(result)
                .withErrors(replaced(state().errors(), 0, reasonOf(result))));
    co_return;
  }
  publish(state().withExternalPressureControlSnapshot(result));
}

QCoro::Task<bool> AdjustmentFlowBloc::verifyAutomatedPressureAfterSet(double targetKpa) {
  auto self = shared_from_this();
  const auto repository = _deps.externalPressureControl;
  const int settle = std::max(0, state().automatedRunSettleSeconds());
  const MonotonicTime deadline = _clock.monotonicNow() + std::chrono::seconds(settle);
  publish(state().withExternalPressureControlSnapshot(
      {ExternalPressureControlPhase::readingManometer, PressureText(PressureTextKey::verifying, {formatFixed2(targetKpa)}),
       targetKpa, state().externalPressureControlSnapshot().measuredPressureKpa, std::nullopt}));
  const bool absolute = usesAbsoluteLowPressureLimit(repository->config().valveMaxPressureBar * 100, targetKpa);
  const double tolerance = absolute ? kPressureAbsoluteToleranceKpa : kPressureRelativeTolerance * std::abs(targetKpa);
  std::optional<double> lastMeasured;
  for (;;) {
    const ExternalPressureControlSnapshot reading = co_await repository->readAppliedPressureKpa(targetKpa);
    if (isClosed()) co_return false;
    if (reading.phase == ExternalPressureControlPhase::error) {
      publish(state()
                  .withExternalPressureControlDisabledForFlow(true)
                  .withExternalPressureControlSnapshot(reading)
                  .withErrors(replaced(state().errors(), 0, reasonOf(reading))));
      co_return false;
    }
    lastMeasured = reading.measuredPressureKpa;
    // No pressure (pressure control disabled, a release running) proves nothing about the chamber.
    const bool tooLarge = !lastMeasured || std::abs(*lastMeasured - targetKpa) > tolerance;
    publish(state().withExternalPressureControlSnapshot(reading));
    if (!tooLarge) co_return true;
    if (settle < 1 || _clock.monotonicNow() >= deadline) break;
    co_await sleepFor(_clock, kPressurePollInterval);
    // A cancelled run keeps the pressure it set.
    if (isClosed() || shouldStopAutomation()) co_return false;
  }
  co_await repository->stopAndDisconnect();
  if (isClosed()) co_return false;
  const std::string toleranceText = absolute ? "10 kPa" : "10%";
  const FlowError error =
      lastMeasured ? FlowError(FlowErrorKind::pressureDiffers,
                               {formatFixed2(*lastMeasured), formatFixed2(targetKpa), toleranceText})
                   : FlowError(FlowErrorKind::noPressureForTarget, {formatFixed2(targetKpa)});
  const std::string message = englishFlowErrorText(error);
  publish(state()
              .withExternalPressureControlDisabledForFlow(true)
              .withExternalPressureControlSnapshot(
                  {ExternalPressureControlPhase::disabledForFlow, message, targetKpa, lastMeasured, std::nullopt})
              .withErrors(replaced(state().errors(), 0, std::optional<FlowError>(error))));
  co_return false;
}

}  // namespace quantorium
