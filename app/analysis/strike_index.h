#pragma once
// The strike index of a force step: per frame, where along the foot the load lies (percent), the
// force-weighted mean of fixed positions of the sensor's areas. Dropped frames carry no forces and
// get no index.
//
// Thread contract: plain values.

#include <vector>

#include "analysis/gait_model.h"
#include "domain/ombrilex_device.h"

namespace quantorium {

AnatomicDirection anatomicDirectionOf(OmbrilexSensorDivision division);

// One value per frame that is not a dropped frame, in frame order; empty when no weights apply.
std::vector<double> calculateStrikeIndeces(const std::vector<FrameWithIndex>& frames, OmbrilexSensorDivision division);
std::vector<double> calculateStrikeIndecesForOneSensor(const std::vector<FrameWithIndex>& frames);
std::vector<double> calculateStrikeIndecesForTwoSensors(const std::vector<FrameWithIndex>& frames,
                                                        AnatomicDirection direction);
std::vector<double> calculateStrikeIndecesForThreeSensors(const std::vector<FrameWithIndex>& frames,
                                                          AnatomicDirection direction);

}  // namespace quantorium
