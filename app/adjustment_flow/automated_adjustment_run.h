#pragma once
// The automated run: the valve applies every unfinished reference pressure, lowest first, the
// manometer confirms it after a settle count-down, and the level is captured as a hand-made
// capture is. It also remembers whether the tables being made came from it, since only those are
// followed by an automatic calibration.
//
// Thread contract: the flow's event loop, as every run; no locks. The settle timer fires there too.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>
#include <string>

#include "adjustment_flow/adjustment_levels.h"
#include "adjustment_flow/flow_run.h"
#include "adjustment_flow/pressure_steps.h"
#include "foundation/clock.h"
#include "foundation/persisted_state_store.h"

namespace quantorium {

inline constexpr int kMaximumAutomatedRunSettleSeconds = 3600;

// The lowest required pressure that has not been captured yet.
std::optional<double> nextUnfinishedPressureKpa(const AdjustmentFlowState& state);

class AutomatedAdjustmentRun : private FlowRun {
 public:
  AutomatedAdjustmentRun(FlowRunContext& flow, PressureSteps& pressure, AdjustmentLevels& levels, Clock& clock,
                         std::shared_ptr<PersistedStateStore> store)
      : FlowRun(flow), _pressure(pressure), _levels(levels), _clock(clock), _store(std::move(store)) {}

  void start();
  QCoro::Task<> continueRun();
  void settleTick(AutomatedAdjustmentSettleTick tick);
  QCoro::Task<> measureLevel(double pressureKpa);
  void setSettleSeconds(int seconds);
  // Ends the run with the status text (none: no text).
  void cancel(std::optional<std::string> status);
  void cancelSettleTimer() { _settleTimer.cancel(); }

  // A hand-made level, a reset of the preparation or a new mask pass: the tables are no longer the run's.
  void forgetAutomation() { _tablesAutomated = false; }
  // The automatic calibration that follows the tables of an automated adjustment.
  bool calibrationFollows() const;
  // A continue step that met a busy capture runs again when that capture ends.
  void resumeAfterBusy();

 private:
  void scheduleMeasurement(int settleSeconds, double pressureKpa);

  PressureSteps& _pressure;
  AdjustmentLevels& _levels;
  Clock& _clock;
  std::shared_ptr<PersistedStateStore> _store;
  Timer _settleTimer;
  bool _tablesAutomated = false;
  bool _continueAfterBusy = false;
  // Each accepted start has its number; a step that resumes late checks it.
  std::uint64_t _generation = 0;
};

}  // namespace quantorium
