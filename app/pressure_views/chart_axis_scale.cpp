#include "pressure_views/chart_axis_scale.h"

#include <cmath>

#include "foundation/checked_int.h"

namespace quantorium {

double niceAxisInterval(double lower, double upper) {
  const double span = upper - lower;
  if (!(span > 0)) return 1;
  // Decimal exponent of an eighth of the span; an infinite span has none.
  const auto exponent = checkedInt(std::log(span / 8) / 2.302585092994046, IntRounding::floor);
  if (exponent.isNone()) return 1;
  const int k = exponent.value();
  double magnitude = 1;
  if (k >= 0) {
    for (int i = 0; i < k; ++i) magnitude *= 10;
  } else {
    magnitude = std::pow(10.0, k);
    // Spans near the smallest double underflow to no magnitude at all.
    if (!(magnitude > 0)) return 1;
  }
  for (double multiplier : {1.0, 2.0, 5.0}) {
    const double interval = multiplier * magnitude;
    const double steps = span / interval;
    if (steps >= 4 && steps <= 12) return interval;
  }
  return 5 * magnitude;
}

double niceAxisMaximum(double lower, double upper) {
  const double interval = niceAxisInterval(lower, upper);
  if (!(interval > 0)) return upper;
  return lower + std::ceil((upper - lower) / interval) * interval;
}

}  // namespace quantorium
