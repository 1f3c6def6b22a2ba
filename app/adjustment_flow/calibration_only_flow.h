#pragma once
// Two ways into the automatic calibration besides the one after an adjustment: a calibration-only
// flow over the configurations the devices already carry, and a manual calibration whose
// pressures the user applies by hand.
//
// Thread contract: the flow's event loop, as every run; no locks.

#include <QCoro/QCoroTask>

#include "adjustment_flow/automated_adjustment_run.h"
#include "adjustment_flow/automatic_calibration_run.h"
#include "adjustment_flow/flow_run.h"
#include "adjustment_flow/pressure_steps.h"

namespace quantorium {

class CalibrationOnlyFlow : private FlowRun {
 public:
  CalibrationOnlyFlow(FlowRunContext& flow, PressureSteps& pressure, AutomatedAdjustmentRun& automated,
                      AutomaticCalibrationRun& calibration)
      : FlowRun(flow), _pressure(pressure), _automated(automated), _calibration(calibration) {}

  // The devices' configurations as the flow's, every step before the calibration done.
  void bootstrapAutoCalibrationOnlyFlow(BootstrapAutoCalibrationOnlyFlow event);
  QCoro::Task<> startAutomaticCalibrationOnly();
  QCoro::Task<> startManualCalibration();

 private:
  PressureSteps& _pressure;
  AutomatedAdjustmentRun& _automated;
  AutomaticCalibrationRun& _calibration;
};

}  // namespace quantorium
