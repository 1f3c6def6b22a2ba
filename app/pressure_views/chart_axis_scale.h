#pragma once
// Value-axis scaling shared by every chart of a pressure measurement: a nice tick interval (1, 2
// or 5 times a power of ten, 4 to 12 ticks over the span) and the axis maximum rounded up to it.

namespace quantorium {

// Always positive; 1 for a span that is not above 0 or not finite.
double niceAxisInterval(double lower, double upper);

// lower + ceil((upper - lower) / interval) * interval.
double niceAxisMaximum(double lower, double upper);

}  // namespace quantorium
