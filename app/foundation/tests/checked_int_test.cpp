/*
 * Checks the conversion of doubles to int against one table of values, rounding modes and expected
 * Options, then the variant that takes a fallback.
 */
#include "foundation/checked_int.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace quantorium {
namespace {

TEST(CheckedIntTest, RoundsAsAskedAndRefusesWhatNoIntHolds) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    IntRounding rounding;
    Option<int> expected;
  };
  // The range is judged after rounding: 2147483647.4 goes to 2147483647 and fits, while
  // 2147483647.5 goes to 2147483648 and is refused. Ties under nearest move away from zero, so
  // -2.5 gives -3. The lowest int is written as a subtraction because 2147483648 is itself no int
  // literal.
  const std::vector<Case> cases = {
      {2.5, IntRounding::nearest, Some(3)},
      {-2.5, IntRounding::nearest, Some(-3)},
      {2.4999, IntRounding::nearest, Some(2)},
      {-0.4, IntRounding::nearest, Some(0)},
      {2.7, IntRounding::floor, Some(2)},
      {-2.2, IntRounding::floor, Some(-3)},
      {2.2, IntRounding::ceil, Some(3)},
      {-2.7, IntRounding::ceil, Some(-2)},
      {-2.7, IntRounding::truncate, Some(-2)},
      {2147483647.0, IntRounding::nearest, Some(2147483647)},
      {2147483647.4, IntRounding::nearest, Some(2147483647)},
      {-2147483648.0, IntRounding::floor, Some(-2147483647 - 1)},
      // Values whose rounded form leaves the range.
      {2147483647.5, IntRounding::nearest, None<int>()},
      {2147483647.2, IntRounding::ceil, None<int>()},
      {-2147483648.5, IntRounding::floor, None<int>()},
      {-2147483648.7, IntRounding::truncate, Some(-2147483647 - 1)},
      {1e300, IntRounding::truncate, None<int>()},
      {inf, IntRounding::nearest, None<int>()},
      {-inf, IntRounding::floor, None<int>()},
      {nan, IntRounding::ceil, None<int>()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.value << " rounding " << static_cast<int>(c.rounding));
    EXPECT_EQ(checkedInt(c.value, c.rounding), c.expected);
  }
  // The fallback stands in only for a refused value: NaN gives -7, while 1.6 is rounded to 2 as
  // usual.
  EXPECT_EQ(checkedIntOr(nan, IntRounding::nearest, -7), -7);
  EXPECT_EQ(checkedIntOr(1.6, IntRounding::nearest, -7), 2);
}

}  // namespace
}  // namespace quantorium
