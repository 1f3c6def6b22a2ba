/*
 * Turns two uniform draws into one normal sample, scaled to the requested deviation.
 */
#include "pressure_control/simulation_random.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quantorium {

double SimulationRandom::gaussian(double standardDeviation) {
  if (standardDeviation == 0) return 0;
  // The floor also limits samples to about 7.4 deviations.
  const double u1 = std::clamp(uniform(), 1e-12, 1.0);  // no logarithm of 0
  const double u2 = uniform();
  return std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2) * standardDeviation;
}

}  // namespace quantorium
