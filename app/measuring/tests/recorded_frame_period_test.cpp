// The time between a device's recorded frames, from the frames' numbers and times as they arrive.

#include "measuring/recorded_frame_period.h"

#include <gtest/gtest.h>

#include <string>

#include "arrival_patterns.h"

namespace quantorium {
namespace {

TEST(RecordedFramePeriodTest, FollowsTheDeviceWhateverItsFramesArrivalPattern) {
  using namespace testing::arrival;
  struct Case {
    std::string name;
    ArrivalPattern pattern;
    double periodUs;
  };
  const Case cases[] = {
      {"steady", steady(1000, kDevicePeriodUs), 10'000},
      {"stamped when a late timer lets them go", sentByALateTimer(1000, 10'000, 2000), 10'000},
      // One frame in some ticks, two in others: the arrival intervals are the timer's.
      {"stamped by a 16 ms timer", sentByALateTimer(1000, 16'000, 1000), 10'000},
      {"in bursts of three", inBursts(999), 10'000},
      {"with frames 300 ... 399 lost", sentByALateTimer(1000, 10'000, 2000, [](std::int64_t n) { return n >= 300 && n < 400; }),
       10'000},
      {"every fifth frame streamed", everyFifthStreamed(200), 50'000},
      {"reconnecting with numbers from 0 again", reconnecting(), 10'000},
      // Frames that carry no usable numbers keep the median arrival interval.
      {"no numbers, a frame every 50 ms", withoutNumbers(100, 50'000), 50'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedFramePeriod period;
    period.startStream();
    for (const auto& frame : c.pattern) {
      if (frame.newStream) period.startStream();
      period.add(frame.number, 1'700'000'000'000'000 + frame.timeUs);
    }
    const auto estimate = period.periodUs();
    ASSERT_TRUE(estimate.has_value());
    EXPECT_NEAR(*estimate, c.periodUs, 0.001 * c.periodUs);
  }
}

TEST(RecordedFramePeriodTest, NothingBeforeTwoFramesApart) {
  RecordedFramePeriod period;
  EXPECT_FALSE(period.periodUs().has_value());
  period.add(7, 1'000'000);
  EXPECT_FALSE(period.periodUs().has_value());
  period.add(8, 1'000'000);  // the same time: no interval, no slope
  EXPECT_FALSE(period.periodUs().has_value());
  period.add(9, 1'020'000);
  ASSERT_TRUE(period.periodUs().has_value());
  EXPECT_NEAR(*period.periodUs(), 10'000, 1e-6);
}

// Times from a damaged file or device can lie at the int64 ends: their interval is still the one
// between them, and no period an int64 of microseconds cannot hold is offered to be written.
TEST(RecordedFramePeriodTest, FrameTimesAtTheEndsOfTheNumbersGiveTheirOwnIntervalAndNoPeriodToWrite) {
  RecordedFramePeriod period;
  period.add(0, -9'000'000'000'000'000'000);
  period.add(1, 9'000'000'000'000'000'000);
  ASSERT_TRUE(period.periodUs().has_value());
  EXPECT_NEAR(*period.periodUs(), 1.8e19, 1e6);
  EXPECT_FALSE(period.correcting(std::chrono::microseconds(10'000)).has_value());
}

}  // namespace
}  // namespace quantorium
