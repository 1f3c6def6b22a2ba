#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "domain/date_time.h"

namespace quantorium {
namespace {

TEST(DateTimeTest, MillisecondsAreRoundedDownForEveryTimeUpToTheLimits) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::int64_t micros;
    std::int64_t millis;
  } cases[] = {
      {0, 0},
      {999, 0},
      {1000, 1},
      {-1, -1},
      {-999, -1},
      {-1000, -1},
      {-1001, -2},
      {kMax, kMax / 1000},
      // Within a millisecond of the smallest time: nothing to negate, nothing past the range.
      {kMin, kMin / 1000 - 1},
      {kMin + 808, kMin / 1000},
      {kMin + 807, kMin / 1000 - 1},
      {kMin + 999, kMin / 1000},
  };
  for (const auto& [micros, millis] : cases) {
    SCOPED_TRACE(micros);
    EXPECT_EQ(DateTime::utc(micros).millisecondsSinceEpoch(), millis);
    EXPECT_EQ(DateTime::local(micros).millisecondsSinceEpoch(), millis);
  }
}

}  // namespace
}  // namespace quantorium
