/*
 * Pins the text forms of doubles, durations and ISO 8601 times, and the way back from text to a
 * time. Most tests walk a table of inputs and exact texts. The time tests count in microseconds
 * since 1970 and cover moments before it, fractions of differing length and the ends of the system
 * clock's range.
 */
#include "foundation/formatting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace quantorium {
namespace {

TEST(FormattingTest, ShortestRoundTripDoubles) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole numbers keep a ".0", and the exponent form appears only at the extremes: 0.000001 is
  // written out, 1.5e-7 is not.
  const Case cases[] = {
      {1.0, "1.0"},         {0.1, "0.1"},        {-2.5, "-2.5"},   {100.0, "100.0"},
      {1e21, "1e+21"},      {1.5e-7, "1.5e-7"},  {0.000001, "0.000001"},
      {123456789.125, "123456789.125"},          {0.0, "0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDouble(c.value), c.text) << c.text;
    // NaN is unequal even to itself, so only finite values are read back; for those the equality
    // is meant to be exact.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::strtod(formatDouble(c.value).c_str(), nullptr), c.value);
    }
  }
}

TEST(FormattingTest, FixedDecimalsRoundTiesAwayFromZero) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  // 2.5, 0.125 and 99.5 are exact in binary and so real ties, while 9.995 is stored slightly below
  // its tie and gives 9.99. A negative value that rounds to zero loses its sign, as -0.0001 does.
  const Case cases[] = {
      {2.5, 0, "3"},     {-2.5, 0, "-3"},    {0.125, 2, "0.13"}, {-0.125, 2, "-0.13"},
      {1.005, 2, "1.00"},  // 1.005 is slightly below the tie in binary
      {9.995, 2, "9.99"},  {9.999, 2, "10.00"}, {0.0, 3, "0.000"}, {-0.0001, 2, "0.00"},
      {1234.5678, 1, "1234.6"}, {0.5, 0, "1"},  {99.5, 0, "100"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatFixed(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
}

TEST(FormattingTest, Durations) {
  using std::chrono::microseconds;
  // 3'723'000'004 us are 3723 s and 4 us, which is 1 h, 2 min and 3 s. Hours are not carried into
  // days, so 360'000 s below read as 100 hours.
  EXPECT_EQ(formatDuration(microseconds(3'723'000'004)), "1:02:03.000004");
  EXPECT_EQ(formatDuration(microseconds(0)), "0:00:00.000000");
  EXPECT_EQ(formatDuration(microseconds(-1'500'000)), "-0:00:01.500000");
  EXPECT_EQ(formatDuration(microseconds(360'000'000'000)), "100:00:00.000000");
}

TEST(FormattingTest, IsoTimesWithMillisecondsAndOptionalMicroseconds) {
  // Local time is made equal to UTC so that the local texts can be fixed here; tzset makes the C
  // library take up the change. The setting stays for whatever runs later in this process.
  setenv("TZ", "UTC", 1);
  tzset();
  const auto base = fromMicrosecondsSinceEpoch(1'700'000'000'000'000);  // 2023-11-14T22:13:20Z
  // Three decimals are written when the microseconds are whole milliseconds, six otherwise; only
  // the UTC form ends in Z.
  EXPECT_EQ(formatIso8601Local(base), "2023-11-14T22:13:20.000");
  EXPECT_EQ(formatIso8601Local(base + std::chrono::microseconds(123'000)), "2023-11-14T22:13:20.123");
  EXPECT_EQ(formatIso8601Local(base + std::chrono::microseconds(123'456)), "2023-11-14T22:13:20.123456");
  EXPECT_EQ(formatIso8601Utc(base + std::chrono::microseconds(7)), "2023-11-14T22:13:20.000007Z");
  // Before 1970 a fraction belongs to the second before the whole one: -1.75 s is 23:59:58.250.
  EXPECT_EQ(formatIso8601Utc(fromMicrosecondsSinceEpoch(-1'750'000)), "1969-12-31T23:59:58.250Z");
  EXPECT_EQ(formatIso8601Local(fromMicrosecondsSinceEpoch(-1)), "1969-12-31T23:59:59.999999");
  EXPECT_EQ(formatIso8601Utc(fromMicrosecondsSinceEpoch(-2'000'000)), "1969-12-31T23:59:58.000Z");

  SystemTime parsed;
  // A text without a Z is read as local time, which matches the UTC count only because of the zone
  // set above.
  ASSERT_TRUE(parseIso8601("2023-11-14T22:13:20.123456", parsed));
  EXPECT_EQ(toMicrosecondsSinceEpoch(parsed), 1'700'000'000'123'456);
  ASSERT_TRUE(parseIso8601("2023-11-14T22:13:20Z", parsed));
  EXPECT_EQ(parsed, base);
  ASSERT_TRUE(parseIso8601("1969-12-31T23:59:58.250Z", parsed));
  EXPECT_EQ(toMicrosecondsSinceEpoch(parsed), -1'750'000);
  for (const char* bad : {"", "2023-11-14", "2023-11-14T22:13:20.", "2023-13-14T22:13:20", "2023-11-14T22:13:20x"}) {
    EXPECT_FALSE(parseIso8601(bad, parsed)) << bad;
  }
}

TEST(FormattingTest, IsoFractionsOfEveryLengthAreReadAsDecimalFractions) {
  // Digits after the sixth are cut, not rounded: .1234567 gives 123'456. Leading zeros count, so
  // .05 is 50'000 and not 5.
  const struct {
    const char* fraction;
    std::int64_t micros;
  } cases[] = {{".1", 100'000}, {".12", 120'000},    {".123", 123'000},  {".1234", 123'400},
               {".12345", 123'450}, {".123456", 123'456}, {".1234567", 123'456}, {".000001", 1},
               {".05", 50'000}};
  for (const auto& c : cases) {
    SystemTime parsed;
    ASSERT_TRUE(parseIso8601(std::string("2023-11-14T22:13:20") + c.fraction + "Z", parsed)) << c.fraction;
    EXPECT_EQ(toMicrosecondsSinceEpoch(parsed), 1'700'000'000'000'000 + c.micros) << c.fraction;
  }
}

// Times the system clock cannot hold are refused on reading, and converted times stay at the
// clock's ends instead of overflowing.
TEST(FormattingTest, TimesBeyondTheClocksRangeAreRefusedOrHeldAtItsEnds) {
  SystemTime parsed;
  // A 64-bit count of nanoseconds ends on 11 April 2262 and begins in September 1677, so this time
  // fits and the three below do not.
  EXPECT_TRUE(parseIso8601("2261-12-31T23:59:59.999999Z", parsed));
  for (const char* far : {"2262-04-12T00:00:00Z", "9999-12-31T23:59:59Z", "1677-01-01T00:00:00Z"}) {
    EXPECT_FALSE(parseIso8601(far, parsed)) << far;
  }
  EXPECT_FALSE(fitsSystemTime(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(fromMicrosecondsSinceEpoch(std::numeric_limits<std::int64_t>::max()), SystemTime::max());
  EXPECT_EQ(fromMicrosecondsSinceEpoch(std::numeric_limits<std::int64_t>::min()), SystemTime::min());
  // -1 is an ordinary moment, one microsecond before 1970, and must not be taken for an error
  // mark.
  EXPECT_EQ(toMicrosecondsSinceEpoch(fromMicrosecondsSinceEpoch(-1)), -1);

  // Calendar fields beyond the clock (a file name's digits read as a date) are held at its ends;
  // the conversion used to overflow. Month and day counts past their range roll over as mktime's do.
  struct Far {
    int year, month, day;
    SystemTime expected;
  };
  // The month count rolls over into more than eleven million years and so lands at the upper end.
  // The year 1000 is a valid date, yet lies before the clock's first moment.
  for (const auto& far : {Far{40305, 1, 1, SystemTime::max()}, Far{2023, 140740305, 11, SystemTime::max()},
                          Far{-300, 1, 1, SystemTime::min()}, Far{1000, 1, 1, SystemTime::min()}}) {
    EXPECT_EQ(localDateTime(far.year, far.month, far.day), far.expected) << far.year << "-" << far.month;
  }
  // Taking the difference of two local times cancels the zone's offset, leaving just the 5 ms of
  // the last argument.
  EXPECT_EQ(localDateTime(2023, 11, 14, 22, 13, 20, 5) - localDateTime(2023, 11, 14, 22, 13, 20),
            std::chrono::milliseconds(5));
  // This date still fits, so it must come out as itself and not be held at the end.
  EXPECT_LT(localDateTime(2261, 12, 31), SystemTime::max());
}

}  // namespace
}  // namespace quantorium
