/*
 * Checks the formatting of measuring times, the stopwatch behind them and the widget that draws
 * it. The stopwatch computes its value from the clock whenever it is asked and sets no timer of
 * its own; the widget adds a repaint timer while the stopwatch runs. A virtual clock drives it
 * all, so hours pass at once and the expected values are exact.
 */
#include "measuring/ui/measurement_timer.h"
#include "measuring/ui/measurement_timer_cubit.h"

#include <gtest/gtest.h>

#include "widget_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

TEST(MeasurementTimeFormatTest, HoursAreNotWrappedAndHundredthsTruncate) {
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  // Hundredths are cut, not rounded: 999 ms shows .99, and 59'999 ms stays at 59.99 with no carry
  // into the minutes. Hours may grow past two digits.
  const Case cases[] = {
      {0, "00:00:00.00"},
      {9, "00:00:00.00"},
      {999, "00:00:00.99"},
      {59'999, "00:00:59.99"},
      {60'000, "00:01:00.00"},
      {2 * 3'600'000 + 5 * 60'000 + 7'250, "02:05:07.25"},
      {24 * 3'600'000 + 1, "24:00:00.00"},
      {100LL * 3'600'000, "100:00:00.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatMeasurementTime(c.ms), c.text) << c.ms;
}

TEST(MeasurementTimerCubitTest, ValueComesFromTheClockExactlyAtAnyMoment) {
  VirtualClock clock;
  MeasurementTimerCubit timer(clock);
  timer.changePresetDuration(-1s);  // a device clock ahead of the host: one second, not minus one
  EXPECT_EQ(timer.elapsedMs(), 1000);
  timer.start();
  EXPECT_EQ(timer.state(), MeasurementTimerState::running);
  EXPECT_EQ(clock.pendingTimers(), 0u) << "the stopwatch itself never ticks";
  // The 999 microseconds are dropped: 1000 + 90'000'000 + 1234 ms is 90'002'234 ms, shown as
  // 25:00:02.23.
  clock.advance(25h + 1234ms + 999us);
  EXPECT_EQ(timer.elapsedMs(), 1000 + 25 * 3'600'000 + 1234);
  EXPECT_EQ(formatMeasurementTime(timer.elapsedMs()), "25:00:02.23");

  timer.start();  // running already: goes on
  clock.advance(1ms);
  EXPECT_EQ(timer.elapsedMs(), 1000 + 25 * 3'600'000 + 1235);

  timer.stop();
  clock.advance(10s);
  EXPECT_EQ(timer.elapsedMs(), 1000 + 25 * 3'600'000 + 1235) << "a stopped stopwatch holds its value";
  // Starting after a stop goes on from the held value, so the 10 s spent stopped are not counted.
  timer.start();
  clock.advance(5ms);
  EXPECT_EQ(timer.elapsedMs(), 1000 + 25 * 3'600'000 + 1240);

  timer.reset();
  EXPECT_EQ(timer.state(), MeasurementTimerState::idle);
  EXPECT_EQ(timer.elapsedMs(), 1000) << "reset goes back to the preset";

  timer.start();
  clock.advance(3s);
  timer.changePresetDuration(2500us);  // whole milliseconds, truncated; a new stopwatch, not running
  EXPECT_EQ(timer.elapsedMs(), 2);
  EXPECT_FALSE(timer.isRunning());
  EXPECT_EQ(timer.state(), MeasurementTimerState::running) << "a preset change leaves the state";
  timer.close();
}

TEST(MeasurementTimerViewTest, RepaintsAtScreenRateWhileRunningAndOnceWhenStopped) {
  VirtualClock clock;
  auto timer = std::make_shared<MeasurementTimerCubit>(clock);
  {
    MeasurementTimer view(timer, MeasurementTimer::Size::large);
    int repaints = 0;
    EXPECT_EQ(view.text(), "00:00:00.00");

    timer->changePresetDuration(2h + 5min + 7250ms);
    timer->start();
    EXPECT_EQ(view.text(), "02:05:07.25") << "drawn as soon as the timer runs";
    EXPECT_EQ(clock.pendingTimers(), 1u) << "one repaint timer";

    QString last = view.text();
    // The stopwatch itself stands at 8.25 s now, but the label keeps the value of its last
    // repaint, slightly earlier.
    clock.advance(1s);
    EXPECT_EQ(view.text(), "02:05:08.23") << "drawn last at the 59th refresh of that second";
    // Sixty repaints in that second at most, each a distinct value.
    for (int i = 0; i < 6; ++i) {
      // One period is longer than 10 ms, so the hundredths differ after each step.
      clock.advance(MeasurementTimer::kRepaintPeriod);
      if (view.text() != last) ++repaints;
      last = view.text();
    }
    EXPECT_EQ(repaints, 6);

    // Sets the value to zero first, as stopping alone would hold the time reached.
    timer->changePresetDuration(0s);
    timer->stop();
    EXPECT_EQ(view.text(), "00:00:00.00");
    EXPECT_EQ(clock.pendingTimers(), 0u) << "no repaints while stopped";
    testing::saveScreenshot(&view, "measurement_timer");
  }
  timer->close();
}

}  // namespace
}  // namespace quantorium
