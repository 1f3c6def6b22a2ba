/*
 * Drives the playback buttons with simulated mouse events and checks the frame number that the
 * playback state ends up with. The fixture feeds a hand-made loaded chart to a PlaybackBloc, and
 * bloc and widget share one VirtualClock, so playing and holding advance only when a test moves
 * that clock. The tap and hold helpers drain the event queue after their input, so that a test
 * reads a settled state.
 */
#include "chart_views/tesmar_chart_playback_controls.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QToolButton>
#include <QtTest/QTest>

#include "pressure_charts/playback_bloc.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

class PlaybackControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TesmarChartLoaded loaded;
    // With 100 frames the last index is 99, the value the tests expect after "Last".
    loaded.minimumMeasurementLengthInFrames = 100;
    loaded.sampleRate = 10ms;
    playback = PlaybackBloc::create(clock, {}, false);
    playback->add(playback::Initialize{loaded});
    testing::drainEvents();
    controls = std::make_unique<TesmarChartPlaybackControls>(playback, nullptr, clock);
    controls->resize(controls->sizeHint());
    controls->show();
  }
  void TearDown() override {
    // The widget goes before the bloc it was given is closed, and the drain lets queued events run
    // while the clock member still exists.
    controls.reset();
    playback->close();
    testing::drainEvents();
  }
  void tap(const char* label) {
    QTest::mouseClick(controls->button(label), Qt::LeftButton);
    testing::drainEvents();
  }
  void hold(const char* label, Duration forHowLong) {
    auto* b = controls->button(label);
    QTest::mousePress(b, Qt::LeftButton);
    // The clock moves while the button is down, so the repeated steps happen between press and
    // release.
    clock.advance(forHowLong);
    QTest::mouseRelease(b, Qt::LeftButton);
    testing::drainEvents();
  }
  std::int64_t frame() const { return playback->state().frameNumber; }
  bool playing() const { return playback->state().measurementStreamSource->isPlaying(); }

  VirtualClock clock;
  std::shared_ptr<PlaybackBloc> playback;
  std::unique_ptr<TesmarChartPlaybackControls> controls;
};

TEST_F(PlaybackControlsTest, TapsStepAndJump) {
  struct Step {
    const char* label;
    std::int64_t frame;
  };
  // Stepping clamps at both ends: "Next" at 99 stays at 99, and "Prev" at 0 stays at 0.
  for (const auto& s : {Step{"Next", 1}, Step{"Next", 2}, Step{"Prev", 1}, Step{"Last", 99}, Step{"Next", 99},
                        Step{"First", 0}, Step{"Prev", 0}}) {
    tap(s.label);
    EXPECT_EQ(frame(), s.frame) << s.label;
  }
}

TEST_F(PlaybackControlsTest, PlayRunsOnTheClockAndStopKeepsTheFrame) {
  tap("Play");
  clock.advance(160ms);
  const auto reached = frame();
  // At 10 ms a frame, 160 ms is worth 16 frames; the bound of 10 tolerates coarser refresh steps.
  EXPECT_GE(reached, 10);
  tap("Stop");
  EXPECT_FALSE(playing());
  clock.advance(500ms);
  EXPECT_EQ(frame(), reached);
}

TEST_F(PlaybackControlsTest, PlayAtTheLastFrameRestartsOnlyWhenLooping) {
  tap("Last");
  ASSERT_TRUE(controls->loopSwitch()->isChecked());
  tap("Play");
  EXPECT_TRUE(playing());
  clock.advance(48ms);
  // 48 ms is worth about 4 frames, and without a restart the frame would still be 99.
  EXPECT_LT(frame(), 10);  // started again from frame 0
  tap("Stop");

  QTest::mouseClick(controls->loopSwitch(), Qt::LeftButton);
  testing::drainEvents();
  EXPECT_FALSE(playback->state().loopPlayback);
  tap("Last");
  tap("Play");
  EXPECT_FALSE(playing());
  EXPECT_EQ(frame(), 99);
}

TEST_F(PlaybackControlsTest, HoldingStepsFrameByFrameUntilReleased) {
  hold("Next", 500ms + 1s);  // the hold starts stepping at 0.5 s, then one step every 250 ms
  const auto reached = frame();
  // Steps fall due at 500, 750, 1000, 1250 and 1500 ms. Accepting 4 as well as 5 leaves open
  // whether the one due exactly at release counts.
  EXPECT_GE(reached, 4);
  EXPECT_LE(reached, 5);
  clock.advance(1s);
  EXPECT_EQ(frame(), reached);  // released: no more steps
  hold("Prev", 500ms + 500ms);
  EXPECT_LT(frame(), reached);
  // Steps fall due at 500, 750 and 1000 ms, so at most three frames back.
  EXPECT_GE(frame(), reached - 3);

  // At the ends the stepping stops at its first step.
  tap("Last");
  hold("Next", 2s);
  EXPECT_EQ(frame(), 99);
  // A step that cannot move ends the repetition, so the timer is already gone from the state.
  EXPECT_EQ(playback->state().frameByFrameTimer, nullptr);
  tap("First");
  hold("Prev", 2s);
  EXPECT_EQ(frame(), 0);
}

TEST_F(PlaybackControlsTest, LoopSwitchFollowsTheStateAndChangesNoFrame) {
  tap("Next");
  QTest::mouseClick(controls->loopSwitch(), Qt::LeftButton);
  testing::drainEvents();
  EXPECT_FALSE(playback->state().loopPlayback);
  EXPECT_EQ(frame(), 1);
  // Set through the bloc rather than by a click, so the switch can only know of it by following
  // the state.
  playback->add(playback::SetLoopPlayback{true});
  testing::drainEvents();
  EXPECT_TRUE(controls->loopSwitch()->isChecked());
}

TEST_F(PlaybackControlsTest, WrapsIntoMoreLinesWhenNarrow) {
  const int wide = controls->heightForWidth(2000);
  const int narrow = controls->heightForWidth(120);
  EXPECT_GT(narrow, 2 * wide);
  controls->resize(120, narrow);
  // Every control stays inside the widget.
  for (const char* label : {"First", "Prev", "Play", "Stop", "Next", "Last"}) {
    EXPECT_TRUE(controls->rect().contains(controls->button(label)->geometry())) << label;
  }
}

}  // namespace
}  // namespace quantorium
