#pragma once
// One detected step of a device, as the gait analysis hands it to the mask step reports: its
// results frames in frame order and its 1-based number among the device's steps. The gait
// analysis builds these; until it exists, tests and the step panel's host make them by hand.

#include <vector>

#include "domain/results_frame.h"

namespace quantorium {

struct TesmarStep {
  std::vector<TesmarResultsForFrame> resultsFrames;
  int stepNumber = 0;
};

}  // namespace quantorium
