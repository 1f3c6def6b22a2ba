#pragma once
// The bench's steps that the flow's runs share: bring the valve to a level, wait for the manometer
// to confirm it, read it over a window, release the pressure after an adjustment, wait for the
// user's manual tare, and the stop that ends the automation's waits.
//
// Thread contract: the flow's event loop, as every run; no locks.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "adjustment_flow/flow_run.h"
#include "adjustment_flow/measurement_windows.h"
#include "foundation/clock.h"
#include "foundation/completer.h"
#include "pressure_control/external_pressure_control_repository.h"

namespace quantorium {

inline constexpr std::string_view kManualManometerTaraPrompt =
    "Press the Tara button on the physical manometer. Continue when the display is zero.";

// Whether the absolute 10 kPa tolerance applies: the target lies below a tenth of the valve's range.
bool usesAbsoluteLowPressureLimit(double valveRangeKpa, double targetKpa);

class PressureSteps : private FlowRun {
 public:
  PressureSteps(FlowRunContext& flow, std::shared_ptr<ExternalPressureControlRepository> pressureControl, Clock& clock)
      : FlowRun(flow), _pressureControl(std::move(pressureControl)), _clock(clock) {}

  ExternalPressureControlRepository& pressureControl() const { return *_pressureControl; }

  // Asks the valve for the level unless it holds it already; a failure disables the pressure
  // control for the flow and sets errors[0].
  QCoro::Task<> setForLevel(double pressureKpa);
  // True when the manometer reads the target within tolerance before the settle time passes
  // again; otherwise the hardware is stopped and disconnected and errors[0] says why.
  QCoro::Task<bool> verifyAfterSet(double targetKpa);
  // The manometer read for a measurement window, each reading shown in the state.
  ManometerSampling sampling();
  // Releases the pressure after an adjustment: the repository's stopAndDisconnect (or its release
  // for a sensor replacement); a failure disables the pressure control for the flow and is
  // reported in errors[0], a later success clears that text. True when released.
  QCoro::Task<bool> releaseExternalPressureAfterAdjustment(bool forSensorReplacement = false);

  // True when the user pressed Tara and continued; false when the wait was ended.
  QCoro::Task<bool> waitForManualTara(ManualManometerTaraContext context);
  void continueAfterManualTara();
  void endManualTara(bool confirmed);

  // Raises the flow's alarm of a chamber that may still be under pressure, once, with the
  // manometer's last reading before the failure.
  void pressureNotReleased(std::optional<double> manometerKpa);
  // Held while a failed release's error and alarm are published: the release of that new error
  // raises no second alarm over the page's. Dropped with nothing shown, the pressure control alarms.
  std::shared_ptr<const void> holdAlarmWhileTelling(bool releaseFailed);
  bool stopRequested() const { return _stopRequested; }
  void requestStop() { _stopRequested = true; }
  void clearStop() { _stopRequested = false; }

  // While a hold stands no level is set: a set waits until the last hold goes. Once the sets are
  // ended none is sent any more, and one that waits returns without sending.
  std::shared_ptr<const void> holdSets();
  void endSets();

 private:
  struct SetGate {
    int holds = 0;
    bool ended = false;
    std::vector<Completer<bool>> waiting;
    void open();
  };
  // False once the sets are ended.
  QCoro::Task<bool> setMayGo();

  std::shared_ptr<ExternalPressureControlRepository> _pressureControl;
  Clock& _clock;
  bool _stopRequested = false;
  std::optional<double> _lastSetKpa;  // the last level the valve accepted
  std::optional<double> _unansweredSetKpa;  // a level sent since, not answered
  std::optional<Completer<bool>> _manualTaraCompleter;
  std::optional<ManualManometerTaraContext> _manualTaraContext;
  // Each tare wait has its number: a wait that resumes late leaves a newer one in place.
  std::uint64_t _manualTaraWait = 0;
  // Shared with the holds, which may outlive the flow.
  std::shared_ptr<SetGate> _setGate = std::make_shared<SetGate>();
};

}  // namespace quantorium
