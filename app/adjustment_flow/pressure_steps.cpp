/*
 * Drives the pressure hardware for a flow and turns each outcome into published flow state. A
 * level is set first and verified afterwards; sets also pass a gate that holders can close.
 * _lastSetKpa and _unansweredSetKpa record what the valve may be holding, and pressureNotReleased
 * reads them when a release fails. A manual tare suspends its run on a completer until the user
 * continues or the wait is ended.
 */
#include "adjustment_flow/pressure_steps.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "adjustment_flow/adjustment_flow_lists.h"
#include "foundation/async.h"
#include "foundation/formatting.h"
#include "foundation/named_loggers.h"

namespace quantorium {


namespace {

constexpr std::chrono::milliseconds kPressurePollInterval{250};
constexpr double kPressureRelativeTolerance = 0.1;
constexpr double kPressureAbsoluteToleranceKpa = 10;

// A valve that stops answering also fails the zero and stop that the pressure control sends after
// the failed step, and that failure reaches us as an exception. It is the bench's reason all the
// same, shown as a failed step shows it, not a fault of the program.
ExternalPressureControlSnapshot failedStep(const ExternalPressureControlException& failure, double targetKpa) {
  // No measured pressure is filled in, so publishing this snapshot drops the reading shown until
  // then. Callers that still need that reading take it from the state beforehand.
  return {.phase = ExternalPressureControlPhase::error,
          .message = PressureText::because(PressureTextKey::controlDisabledBecause, {}, failure.text()),
          .targetPressureKpa = targetKpa};
}

using PressureCall = QCoro::Task<ExternalPressureControlSnapshot> (ExternalPressureControlRepository::*)(double);

// The call's snapshot, or that failure as a failed step; `step` names the call in the log.
struct Answer {
  ExternalPressureControlSnapshot snapshot;
  bool releaseFailed = false;  // the zero and stop after a failed step were not answered
};

// Runs either repository call of this shape. Only ExternalPressureControlException becomes an
// answer; other exceptions pass on to the awaiting caller. The repository and the step name are
// held by value, so they last while the call is suspended.
QCoro::Task<Answer> answerOf(std::shared_ptr<ExternalPressureControlRepository> repository, PressureCall call,
                             double targetKpa, std::string step) {
  try {
    // A step can also fail without an exception: it then returns an error snapshot and
    // releaseFailed stays false. Callers therefore check the phase first and releaseFailed second.
    co_return Answer{co_await ((*repository).*call)(targetKpa)};
  } catch (const ExternalPressureControlException& failure) {
    zelvoLog()->warning("The release after a failed " + step + " failed too: " + std::string(failure.what()));
    co_return Answer{failedStep(failure, targetKpa), true};
  }
}

QCoro::Task<Answer> setPressure(std::shared_ptr<ExternalPressureControlRepository> repository, double targetKpa) {
  return answerOf(std::move(repository), &ExternalPressureControlRepository::setPressureForLevelKpa, targetKpa,
                  "pressure set");
}

QCoro::Task<Answer> readApplied(std::shared_ptr<ExternalPressureControlRepository> repository, double targetKpa) {
  return answerOf(std::move(repository), &ExternalPressureControlRepository::readAppliedPressureKpa, targetKpa,
                  "manometer reading");
}

// A reading for a window; a release that failed with it is told to `unreleased`.
QCoro::Task<ExternalPressureControlSnapshot> readWatchingTheRelease(
    std::shared_ptr<ExternalPressureControlRepository> repository, double targetKpa, std::function<void()> unreleased) {
  const Answer answer = co_await readApplied(std::move(repository), targetKpa);
  if (answer.releaseFailed) unreleased();
  co_return answer.snapshot;
}

}  // namespace

bool usesAbsoluteLowPressureLimit(double valveRangeKpa, double targetKpa) {
  if (std::isnan(valveRangeKpa) || std::isnan(targetKpa)) return false;
  // The comparison is strict and ignores signs. With a range of 500 kPa, 49 kPa counts as low,
  // while 50 kPa already gets the relative tolerance.
  return std::abs(targetKpa) < 0.1 * std::abs(valveRangeKpa);
}

void PressureSteps::SetGate::open() {
  // The list is emptied before the first waiter is completed, so a waiter added meanwhile goes
  // into a fresh list and does not disturb this loop. Each waiter receives false once the sets are
  // ended.
  for (auto& waiter : std::exchange(waiting, {})) waiter.complete(!ended);
}

// The returned token is the hold: destroying it lowers the count. With two holds, dropping the
// first takes the count from 2 to 1 and changes nothing; dropping the second reaches 0 and wakes
// the waiting sets.
std::shared_ptr<const void> PressureSteps::holdSets() {
  struct Hold {
    std::shared_ptr<SetGate> gate;
    ~Hold() {
      if (gate && --gate->holds == 0) gate->open();
    }
  };
  auto hold = std::make_shared<Hold>();
  hold->gate = _setGate;
  ++_setGate->holds;
  return hold;
}

void PressureSteps::endSets() {
  // The flag must be set before open, which passes !ended to the waiters; the other way round they
  // would be told to go ahead.
  _setGate->ended = true;
  _setGate->open();
}

QCoro::Task<bool> PressureSteps::setMayGo() {
  // This copy of the shared pointer keeps the gate alive while the coroutine is suspended.
  const auto gate = _setGate;
  if (gate->holds > 0 && !gate->ended) {
    Completer<bool> opened;
    gate->waiting.push_back(opened);
    co_await opened.future();
  }
  // The flag is read again instead of using the completer's value, so an end that comes between
  // the wake-up and the resumption still counts.
  co_return !gate->ended;
}

QCoro::Task<> PressureSteps::setForLevel(double pressureKpa) {
  const auto alive = holdFlow();
  if (!co_await setMayGo()) co_return;
  // Checked after the gate, because another step may have disabled the pressure control while this
  // set was waiting.
  if (!state().isExternalPressureControlConfigured() || state().externalPressureControlDisabledForFlow()) co_return;
  const auto current = state().externalPressureControlSnapshot();
  // Phase and level must both match: a level that is still being set, or whose set failed, is sent
  // again.
  if (current.phase == ExternalPressureControlPhase::pressureSet && current.targetPressureKpa == pressureKpa) co_return;
  publish(state().withExternalPressureControlSnapshot({ExternalPressureControlPhase::settingPressure,
                                                       PressureText(PressureTextKey::setting, {formatFixed(pressureKpa, 2)}),
                                                       pressureKpa, current.measuredPressureKpa, std::nullopt}));
  // A set that goes unanswered may still have reached the valve: until it is answered, the chamber
  // may be held at it.
  _unansweredSetKpa = pressureKpa;
  const Answer answer = co_await setPressure(_pressureControl, pressureKpa);
  const auto& result = answer.snapshot;
  if (result.phase == ExternalPressureControlPhase::error) {
    // The hold lasts until the co_return below, and so covers both the published error and the
    // alarm from pressureNotReleased.
    const auto alarm = holdAlarmWhileTelling(answer.releaseFailed);
    publish(state()
                .withExternalPressureControlDisabledForFlow(true)
                .withExternalPressureControlSnapshot(result)
                .withErrors(withErrorAdded(state().errors(), 0, reasonOf(result))));
    // current was taken before the set, so it still has the manometer's reading after the failed
    // snapshot has replaced it in the state.
    if (answer.releaseFailed) pressureNotReleased(current.measuredPressureKpa);
    co_return;
  }
  // Only a confirmed set moves the level to _lastSetKpa. Any other outcome leaves it marked as
  // unanswered.
  if (result.phase == ExternalPressureControlPhase::pressureSet) {
    _lastSetKpa = pressureKpa;
    _unansweredSetKpa.reset();
  }
  publish(state().withExternalPressureControlSnapshot(result));
}

std::shared_ptr<const void> PressureSteps::holdAlarmWhileTelling(bool releaseFailed) {
  // An empty pointer holds nothing: there is no failed release to tell, or the flow is closed and
  // pressureNotReleased would return at once.
  if (!releaseFailed || isClosed()) return nullptr;
  return _pressureControl->holdAlarms("a failed pressure step of the adjustment");
}

void PressureSteps::pressureNotReleased(std::optional<double> manometerKpa) {
  if (isClosed()) return;
  // The highest the valve may hold: what it last accepted, or a set sent since that it did not answer.
  std::optional<double> lastSet = _lastSetKpa;
  // With 50 kPa accepted and 80 kPa unanswered the result is 80. With 80 accepted and 50
  // unanswered it stays 80, since the valve may never have acted on the lower set. With neither it
  // stays unset.
  if (_unansweredSetKpa && (!lastSet || *_unansweredSetKpa > *lastSet)) lastSet = _unansweredSetKpa;
  zelvoLog()->error("The pressure valve did not answer its release; last set the valve confirmed " +
                    (_lastSetKpa ? formatDouble(*_lastSetKpa) + " kPa" : std::string("nothing")) +
                    (_unansweredSetKpa ? ", then " + formatDouble(*_unansweredSetKpa) + " kPa sent without an answer" : std::string()));
  // The flow's page shows the first; a later failure in the same flow is the pressure control's
  // to alarm (once the caller's hold is dropped), unless an alarm on screen covers it.
  if (state().pressureLeftInChamber()) {
    _pressureControl->raiseAlarmIfDue("a failed release of the adjustment");
    return;
  }
  publish(state().withPressureLeftInChamber(PressureLeftInChamber{lastSet, manometerKpa, _lastSetKpa, _unansweredSetKpa}));
}

// Polls the manometer until a reading fits, a reading fails, the run is closed or stopped, or the
// settle time is over. Only the last case leaves the loop for the code below, which stops the
// hardware and reports the deviation; the others return from inside the loop.
QCoro::Task<bool> PressureSteps::verifyAfterSet(double targetKpa) {
  const auto alive = holdFlow();
  const auto repository = _pressureControl;
  // A negative setting counts as 0, which still allows one reading.
  const int settle = std::max(0, state().automatedRunSettleSeconds());
  const MonotonicTime deadline = _clock.monotonicNow() + std::chrono::seconds(settle);
  publish(state().withExternalPressureControlSnapshot(
      {ExternalPressureControlPhase::readingManometer, PressureText(PressureTextKey::verifying, {formatFixed(targetKpa, 2)}),
       targetKpa, state().externalPressureControlSnapshot().measuredPressureKpa, std::nullopt}));
  // The range is converted from bar to kPa. A 5 bar valve has 500 kPa: a target of 40 kPa may be
  // off by 10 kPa, one of 200 kPa by 20 kPa. At a target of 0 a purely relative tolerance would be
  // 0 and demand an exact reading.
  const bool absolute = usesAbsoluteLowPressureLimit(repository->config().valveMaxPressureBar * 100, targetKpa);
  const double tolerance = absolute ? kPressureAbsoluteToleranceKpa : kPressureRelativeTolerance * std::abs(targetKpa);
  std::optional<double> lastMeasured;
  for (;;) {
    // Taken before each read, because the failure branch publishes its snapshot first and
    // pressureNotReleased needs the reading from before it.
    const auto before = state().externalPressureControlSnapshot().measuredPressureKpa;
    const Answer answer = co_await readApplied(repository, targetKpa);
    const ExternalPressureControlSnapshot& reading = answer.snapshot;
    if (isClosed()) co_return false;
    if (reading.phase == ExternalPressureControlPhase::error) {
      const auto alarm = holdAlarmWhileTelling(answer.releaseFailed);
      publish(state()
                  .withExternalPressureControlDisabledForFlow(true)
                  .withExternalPressureControlSnapshot(reading)
                  .withErrors(withErrorAdded(state().errors(), 0, reasonOf(reading))));
      if (answer.releaseFailed) pressureNotReleased(before);
      co_return false;
    }
    lastMeasured = reading.measuredPressureKpa;
    // No pressure (pressure control disabled, a release running) proves nothing about the chamber.
    const bool tooLarge = !lastMeasured || std::abs(*lastMeasured - targetKpa) > tolerance;
    publish(state().withExternalPressureControlSnapshot(reading));
    // A fitting reading wins even if a stop was requested while it was being taken.
    if (!tooLarge) co_return true;
    // The deadline is tested only after a reading, so the last attempt may finish past it.
    if (settle < 1 || _clock.monotonicNow() >= deadline) break;
    co_await sleepFor(_clock, kPressurePollInterval);
    // A cancelled run keeps the pressure it set.
    if (isClosed() || _stopRequested) co_return false;
  }
  std::optional<ExternalPressureControlSnapshot> stopFailed;
  try {
    co_await repository->stopAndDisconnect();
  } catch (const ExternalPressureControlException& failure) {
    // The failure is stored rather than reported here, so that the isClosed check below comes
    // first for both outcomes of the stop.
    stopFailed = failedStep(failure, targetKpa);
  }
  if (isClosed()) co_return false;
  const std::string toleranceText = absolute ? "10 kPa" : "10%";
  // lastMeasured belongs to the final poll only. If that one brought no pressure, the error says
  // so even when earlier polls had a value.
  const FlowError error = lastMeasured
                              ? FlowError(FlowErrorKind::pressureDiffers, {formatFixed(*lastMeasured, 2), formatFixed(targetKpa, 2), toleranceText})
                              : FlowError(FlowErrorKind::noPressureForTarget, {formatFixed(targetKpa, 2)});
  const std::string message = englishFlowErrorText(error);
  if (stopFailed) {
    // The pressure may still be held: the user learns that the valve does not answer, the log keeps the deviation.
    zelvoLog()->warning(message + "; the stop that followed failed too: " + englishPressureText(*stopFailed->message));
    const auto alarm = holdAlarmWhileTelling(true);
    publish(state()
                .withExternalPressureControlDisabledForFlow(true)
                .withExternalPressureControlSnapshot(*stopFailed)
                .withErrors(withErrorAdded(state().errors(), 0, reasonOf(*stopFailed))));
    pressureNotReleased(lastMeasured);
    co_return false;
  }
  // The stop was answered, so 0 replaces the old level; otherwise a later failed release would
  // report a pressure that is already gone.
  _lastSetKpa = 0.0;
  _unansweredSetKpa.reset();
  publish(state()
              .withExternalPressureControlDisabledForFlow(true)
              .withExternalPressureControlSnapshot(
                  {ExternalPressureControlPhase::disabledForFlow, message, targetKpa, lastMeasured, std::nullopt})
              .withErrors(withErrorAdded(state().errors(), 0, std::optional<FlowError>(error))));
  co_return false;
}

// Supplies the callbacks that collectManometerSamples calls. A failed reading is published as a
// snapshot, but nothing here disables the pressure control or adds an error; the run learns of it
// from the rejected result.
ManometerSampling PressureSteps::sampling() {
  auto repository = _pressureControl;
  // The run that samples holds the flow, and so these steps, until its window ends.
  return {_clock,
          [this, repository](double target) {
            // Called before the failed reading is shown: the state still holds the last one.
            return readWatchingTheRelease(repository, target, [this] {
              pressureNotReleased(state().externalPressureControlSnapshot().measuredPressureKpa);
            });
          },
          [this](const ExternalPressureControlSnapshot& snapshot) {
            if (!isClosed()) publish(state().withExternalPressureControlSnapshot(snapshot));
          }};
}

QCoro::Task<bool> PressureSteps::releaseExternalPressureAfterAdjustment(bool forSensorReplacement) {
  const auto alive = holdFlow();
  const auto isReleaseFailure = [](const FlowError& error) {
    return error.kind == FlowErrorKind::couldNotReleasePressure;
  };
  // One entry of the error list can carry further failures in followedBy, so a release failure may
  // sit behind another error. Both the entry itself and its followers are searched.
  const auto holdsReleaseFailure = [&isReleaseFailure](const std::optional<FlowError>& error) {
    return error && (isReleaseFailure(*error) ||
                     std::any_of(error->followedBy.begin(), error->followedBy.end(), isReleaseFailure));
  };
  // Looked up before the release is tried, so it tells only of failures that were there earlier.
  const bool earlierFailed = std::any_of(state().errors().begin(), state().errors().end(), holdsReleaseFailure);
  std::optional<std::string> failure;
  try {
    if (forSensorReplacement) {
      co_await _pressureControl->releaseForSensorReplacement();
    } else {
      co_await _pressureControl->stopAndDisconnect();
    }
  } catch (const std::exception& e) {
    // Any standard exception counts as a failed release here, while answerOf accepts only the
    // pressure control's own type. The text is copied because e ends with the handler.
    failure = e.what();
  }
  // Read before either outcome is published, since both replace the snapshot and carry this value
  // over.
  const auto measured = state().externalPressureControlSnapshot().measuredPressureKpa;
  if (failure) {
    const FlowError error(FlowErrorKind::couldNotReleasePressure, {*failure});
    const auto alarm = holdAlarmWhileTelling(true);
    publish(state()
                .withExternalPressureControlDisabledForFlow(true)
                .withExternalPressureControlSnapshot(
                    {ExternalPressureControlPhase::error, englishFlowErrorText(error), 0.0, measured, std::nullopt})
                .withErrors(withErrorAdded(state().errors(), 0, std::optional<FlowError>(error))));
    pressureNotReleased(measured);
    co_return false;
  }
  _lastSetKpa = 0.0;
  _unansweredSetKpa.reset();
  auto errors = state().errors();
  if (earlierFailed) {
    // A release answered now ends what an earlier one left; every other failure stays, in its order.
    for (auto& error : errors) {
      if (!holdsReleaseFailure(error)) continue;
      // Flattens the chain, filters it and joins it again. With R as the release failure, the
      // chain A, R, B becomes A, B; R, B becomes B; R alone leaves the entry empty, and the other
      // entries keep their index.
      std::vector<FlowError> failures{*error};
      // The copied head still carries its followers, which the next line adds one by one. Left in
      // place they would appear twice, and a release failure among them would escape the filter.
      failures.front().followedBy.clear();
      failures.insert(failures.end(), error->followedBy.begin(), error->followedBy.end());
      std::erase_if(failures, isReleaseFailure);
      error.reset();
      for (const auto& failure : failures) error = error ? error->then(failure) : failure;
    }
  }
  // The pressure control is enabled again only if an earlier release had failed. Otherwise the
  // flag stays as it is, for example after a target that verifyAfterSet could not confirm.
  publish(state()
              .withExternalPressureControlDisabledForFlow(earlierFailed ? false
                                                                        : state().externalPressureControlDisabledForFlow())
              .withErrors(std::move(errors))
              .withExternalPressureControlSnapshot(
                  {ExternalPressureControlPhase::idle, PressureTextKey::released, 0.0, measured, std::nullopt}));
  co_return true;
}

QCoro::Task<bool> PressureSteps::waitForManualTara(ManualManometerTaraContext context) {
  const auto alive = holdFlow();
  // Ends an older wait with false before its completer is replaced; otherwise the run behind it
  // would stay suspended.
  endManualTara(false);
  Completer<bool> completer;
  const auto wait = ++_manualTaraWait;
  // The member and the local completer share one outcome, so completing the member from
  // endManualTara resumes the await below.
  _manualTaraCompleter = completer;
  _manualTaraContext = context;
  const std::string prompt(kManualManometerTaraPrompt);
  auto next = state().withAutomatedRunRemainingSettleSeconds(cleared);
  if (context == ManualManometerTaraContext::automatedAdjustment) next = next.withAutomatedRunStatusMessage(prompt);
  if (context == ManualManometerTaraContext::automaticCalibration) {
    next = next.withAutomaticCalibrationStatusMessage(prompt);
  }
  // Published after the completer is stored, so that a reaction to the prompt already finds a wait
  // it can answer.
  publish(std::move(next));
  const bool confirmed = co_await completer.future();
  // If wait 1 was replaced by wait 2, it resumes with 1 against 2 and leaves the newer completer
  // and context alone.
  if (wait == _manualTaraWait) {
    _manualTaraCompleter.reset();
    _manualTaraContext.reset();
  }
  co_return confirmed;
}

void PressureSteps::endManualTara(bool confirmed) {
  // The completer is not cleared here; the waiting coroutine does that when it resumes. Until then
  // it is present but done, which is why continueAfterManualTara also tests isDone, so a second
  // press does nothing.
  if (_manualTaraCompleter) _manualTaraCompleter->complete(confirmed);
}

void PressureSteps::continueAfterManualTara() {
  if (!_manualTaraCompleter || _manualTaraCompleter->isDone()) return;
  auto next = state();
  if (_manualTaraContext == ManualManometerTaraContext::automatedAdjustment) {
    next = next.withAutomatedRunStatusMessage("Continuing automated run after Tara");
  } else if (_manualTaraContext == ManualManometerTaraContext::automaticCalibration) {
    next = next.withAutomaticCalibrationStatusMessage("Continuing automatic calibration after Tara");
  }
  // The message goes out before the wait is completed, so it cannot overwrite a status that the
  // resumed run publishes.
  publish(std::move(next));
  endManualTara(true);
}

}  // namespace quantorium
