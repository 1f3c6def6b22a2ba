#pragma once
// Which cells of a device's adjustment table make its calibration curve: all of them, or, during a
// mask session, only those that are active cells of the configuration's geometry.

#include <vector>

#include "adjustment_flow/adjustment_flow_state.h"
#include "adjustment_records/automatic_calibration_report.h"
#include "domain/tesmar_configuration.h"

namespace quantorium {

std::vector<AutomaticCalibrationCurvePoint> automaticCalibrationCurveFor(const AdjustmentFlowState& state,
                                                                         const TesmarConfiguration& configuration);

}  // namespace quantorium
