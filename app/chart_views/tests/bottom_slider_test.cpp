/*
 * Checks the playback slider from the parsing of typed frame numbers and the formatting of times
 * up to the whole widget. The fixture drives a real PlaybackBloc on a virtual clock with mouse and
 * key events, then compares the bloc's frame with what the widget shows. Bloc events are handled
 * through the event loop, so each step drains it before anything is checked. Frames count from 0
 * in the bloc and from 1 in the texts and the typed input.
 */
#include "chart_views/bottom_slider.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include "fake_video_player.h"
#include "pressure_charts/playback_bloc.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

TEST(TypedFrameTest, ParsesDigitsAndClampsInSixtyFourBits) {
  struct Case {
    const char* text;
    std::int64_t frames;
    // Without a value the text is refused and no seek follows. That is the case for empty text,
    // any non-digit and numbers beyond 64 bits; a number that fits but lies past the end is held
    // to the last frame instead.
    std::optional<std::int64_t> target;
  };
  const Case cases[] = {
      {"1", 100, 0},
      {"57", 100, 56},
      {"100", 100, 99},
      {"101", 100, 99},
      {"0", 100, 0},                    // frame −1, held at the first
      {"4294967297", 100, 99},          // 2^32 + 1 must not wrap to frame 0
      {"4294967296", 5'000'000'000, 4'294'967'295},
      {"9223372036854775807", 100, 99},  // the largest 64-bit value
      {"9223372036854775808", 100, std::nullopt},
      {"99999999999999999999999", 100, std::nullopt},
      {"", 100, std::nullopt},
      {"12a", 100, std::nullopt},
      {"-3", 100, std::nullopt},
      {"7", 0, 0},  // no frames: the first
  };
  for (const auto& c : cases) EXPECT_EQ(typedFrameTarget(c.text, c.frames), c.target) << c.text;
}

// The long form puts the smallest unit on a second line and leaves out milliseconds once there are
// hours: 3004 ms after 1h 2min reads 3s. The compact form stays in seconds below one hour, so
// 754300 ms is 754.3 s, and then changes to the two largest units.
TEST(SliderTimeTextTest, LongAndCompactForms) {
  struct Case {
    Duration d;
    const char* longText;
    const char* compactText;
  };
  const Case cases[] = {
      {0us, "0ms", "0.00 s"},
      {1250ms, "1s\n250ms", "1.25 s"},
      {61500ms, "1min, 1s\n500ms", "61.5 s"},
      {1h + 2min + 3004ms, "1h, 2min\n3s", "1h, 2min"},
      {9870ms, "9s\n870ms", "9.87 s"},
      {754300ms, "12min, 34s\n300ms", "754.3 s"},
      {2h, "2h", "2h"},
      {26h + 5s, "26h\n5s", "26h, 5s"},  // hours are never turned into days
  };
  for (const auto& c : cases) {
    EXPECT_EQ(longDurationText(c.d), c.longText);
    EXPECT_EQ(compactDurationText(c.d), c.compactText);
  }
  // Half the 64-bit maximum times three does not fit, so the total stops at the maximum instead of
  // overflowing.
  EXPECT_EQ(totalPlaybackTime(Duration(std::numeric_limits<std::int64_t>::max() / 2), 3).count(),
            std::numeric_limits<std::int64_t>::max());
}

TesmarChartLoaded loadedOf(std::int64_t frames, Duration sampleRate = 10ms) {
  TesmarChartLoaded loaded;
  loaded.minimumMeasurementLengthInFrames = frames;
  loaded.sampleRate = sampleRate;
  return loaded;
}

class BottomSliderTest : public ::testing::Test {
 protected:
  // The slider goes while its playback is still open; the last drain lets pending events run
  // before the next test.
  void TearDown() override {
    slider.reset();
    if (playback) playback->close();
    testing::drainEvents();
  }
  void build(std::int64_t frames, bool compact, std::vector<std::shared_ptr<VideoStreamSource>> videos = {}) {
    playback = PlaybackBloc::create(clock, std::move(videos), false);
    // Initialisation is drained before the slider is made, so the widget starts from a loaded
    // state. The 10 ms passed to the slider has to match the default sample rate of loadedOf.
    playback->add(playback::Initialize{loadedOf(frames)});
    testing::drainEvents();
    slider = std::make_unique<BottomSlider>(frames, 10ms, compact, playback);
    slider->resize(900, slider->sizeHint().height());
    slider->show();
    testing::drainEvents();
  }
  std::int64_t frame() const { return playback->state().frameNumber; }
  void dragTo(double fraction) {
    auto* s = slider->slider();
    const int y = s->height() / 2;
    const QPoint from(static_cast<int>(s->xOf(s->value())), y);
    // The thumb's centre can travel only the width less one thumb, so 0 lies half a thumb from the
    // left edge and 1 half a thumb from the right.
    const int x = static_cast<int>(FrameSlider::kThumbWidth / 2.0 + fraction * (s->width() - FrameSlider::kThumbWidth));
    QTest::mousePress(s, Qt::LeftButton, {}, from);
    QTest::mouseMove(s, QPoint((from.x() + x) / 2, y));
    QTest::mouseMove(s, QPoint(x, y));
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(x, y));
    testing::drainEvents();
  }
  // Clicking the button opens an empty field, so the typed text is never appended to the old
  // number. Return must end editing whether or not a seek follows.
  void type(const QString& text) {
    auto* field = slider->frameField();
    QTest::mouseClick(field->button(), Qt::LeftButton);
    EXPECT_TRUE(field->isEditing());
    EXPECT_TRUE(field->field()->text().isEmpty());
    QTest::keyClicks(field->field(), text);
    QTest::keyClick(field->field(), Qt::Key_Return);
    testing::drainEvents();
    EXPECT_FALSE(field->isEditing());
  }

  VirtualClock clock;
  std::shared_ptr<PlaybackBloc> playback;
  std::unique_ptr<BottomSlider> slider;
};

TEST_F(BottomSliderTest, DesktopTextsFollowThePlaybackFrame) {
  build(6000, false);
  EXPECT_EQ(slider->frameField()->button()->text(), "Frame: 1/6000 ");
  EXPECT_EQ(slider->valueLabel(), "Frame number: 1");
  // 6000 frames of 10 ms make one minute.
  EXPECT_EQ(slider->totalLabel()->text(), "0:01:00.000000");
  EXPECT_EQ(slider->slider()->maximum(), 5999);
  playback->add(playback::GoToFrame{125});
  testing::drainEvents();
  EXPECT_EQ(slider->slider()->value(), 125);
  EXPECT_EQ(slider->frameField()->button()->text(), "Frame: 126/6000 ");
  EXPECT_EQ(slider->valueLabel(), "Frame number: 126");
}

TEST_F(BottomSliderTest, CompactTexts) {
  build(100, true);
  EXPECT_EQ(slider->frameLabel()->text(), "Frame 1/100");
  EXPECT_EQ(slider->timeLabel()->text(), "Time 0.00 s / 1.00 s");
  EXPECT_EQ(slider->frameField(), nullptr);
  EXPECT_GE(slider->frameLabel()->font().pixelSize(), 16);
}

TEST_F(BottomSliderTest, DraggingSeeksAndTheEndsReachFirstAndLastFrame) {
  build(100, false);
  dragTo(0.5);
  // Half of the range 0 to 99 is 49.5; the tolerance allows for pixel positions being whole
  // numbers.
  EXPECT_NEAR(static_cast<double>(frame()), 49.5, 1.5);
  dragTo(1.0);
  EXPECT_EQ(frame(), 99);
  EXPECT_EQ(slider->slider()->value(), 99);
  dragTo(0.0);
  EXPECT_EQ(frame(), 0);
}

TEST_F(BottomSliderTest, TypedFramesSeekAndAreHeldToTheRange) {
  build(100, false);
  type("42");
  EXPECT_EQ(frame(), 41);
  type("4294967297");
  EXPECT_EQ(frame(), 99);
  type("0");
  EXPECT_EQ(frame(), 0);
  // The seek back to frame 0 just before makes this clamp visible, since the frame was already 99
  // earlier.
  type("250");
  EXPECT_EQ(frame(), 99);
  // Nothing typed: no seek, editing ends.
  type("");
  EXPECT_EQ(frame(), 99);
}

TEST_F(BottomSliderTest, LeavingTheFieldEndsEditingWithoutSeeking) {
  build(100, false);
  auto* field = slider->frameField();
  QTest::mouseClick(field->button(), Qt::LeftButton);
  QTest::keyClicks(field->field(), "5x7");  // the letter is refused
  EXPECT_EQ(field->field()->text(), "57");
  // Had losing focus counted as Return, the 57 would have moved playback to frame 56.
  field->field()->clearFocus();
  testing::drainEvents();
  EXPECT_FALSE(field->isEditing());
  EXPECT_EQ(frame(), 0);
}

TEST_F(BottomSliderTest, OneFrameHasMaximumZero) {
  build(1, false);
  EXPECT_EQ(slider->slider()->maximum(), 0);
  // A full-width drag over a range holding only the value 0 must still end on frame 0.
  dragTo(1.0);
  EXPECT_EQ(frame(), 0);
}

TEST_F(BottomSliderTest, SeeksAreIgnoredUntilEveryVideoIsInitialised) {
  auto player = std::make_shared<testing::FakeVideoPlayer>();
  // The video stays uninitialised for the whole test, so both the drag and the typed 50 reach the
  // playback and leave it at frame 0.
  player->initialiseAtOnce = false;
  build(100, false, {std::make_shared<VideoStreamSource>("/v/a.mp4", player, VideoSync{})});
  dragTo(0.8);
  EXPECT_EQ(frame(), 0);
  EXPECT_EQ(slider->slider()->value(), 0);  // the thumb stays on the playback frame
  type("50");
  EXPECT_EQ(frame(), 0);
}

}  // namespace
}  // namespace quantorium
