#include "pressure_views/chart_axis_scale.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace quantorium {
namespace {

TEST(ChartAxisScaleTest, NiceIntervalsAndMaxima) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double lower, upper;
    double interval, maximum;
  };
  const std::vector<Case> cases = {
      {0, 100, 10, 100},
      {0, 101, 10, 110},
      {0, 73, 5, 75},  // no multiplier gives 4 to 12 steps: 5 times the magnitude
      {0, 1234, 200, 1400},
      {0, 7, 0.5, 7},
      {0, 0.03, 0.005, 0.03},
      {0, 12, 1, 12},
      {0, 2.5e6, 500000, 2.5e6},
      {1000, 1100, 10, 1100},  // a time range from its start to its end
      {-50, 50, 10, 50},
      {0, 0, 1, 0},
      {5, 5, 1, 5},
      {10, 3, 1, 3},  // upper not above lower
      {0, inf, 1, inf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lower << " .. " << c.upper);
    EXPECT_DOUBLE_EQ(niceAxisInterval(c.lower, c.upper), c.interval);
    EXPECT_DOUBLE_EQ(niceAxisMaximum(c.lower, c.upper), c.maximum);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(niceAxisInterval(0, nan), 1);
  EXPECT_EQ(niceAxisInterval(-inf, 0), 1);
  // Spans so small their magnitude underflows still get a positive interval.
  EXPECT_GT(niceAxisInterval(0, 4e-323), 0);
}

// An eighth of the span lies in [magnitude, 10 * magnitude), so even the fallback of 5 times the
// magnitude cuts it into 1.6 to 16 steps; the maximum is a whole number of intervals above the
// lower value and not below the upper one.
TEST(ChartAxisScaleTest, EveryIntervalCutsTheSpanSensibly) {
  for (double upper = 0.001; upper < 1e7; upper *= 1.37) {
    const double interval = niceAxisInterval(0, upper);
    ASSERT_GT(interval, 0);
    const double steps = upper / interval;
    EXPECT_GE(steps, 1.6 - 1e-9) << upper;
    EXPECT_LT(steps, 16.0) << upper;
    const double maximum = niceAxisMaximum(0, upper);
    EXPECT_GE(maximum, upper);
    EXPECT_LT(maximum - upper, interval + 1e-9 * upper);
  }
}

}  // namespace
}  // namespace quantorium
