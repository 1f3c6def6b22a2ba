/*
 * Checks three small widgets by their reported geometry, text and colours: the scrolling marquee,
 * the zeroing pill and the page warning. The marquee runs on a virtual clock that the test
 * advances, so positions and pauses are checked without real waiting. The other two are driven by
 * tables of cases.
 */
#include "widgets/smart_marquee.h"
#include "measuring/ui/warning_on_page.h"
#include "measuring/ui/zero_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "widget_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// A text whose width is known to the pixel under the test's font.
QString textOfWidth(const QFontMetrics& metrics, int width) {
  // Adds letters until one more would pass the width, so the result may fall short of it. With a
  // letter 8 px wide and a limit of 150, it stops at 18 letters, or 144 px.
  QString text;
  while (metrics.horizontalAdvance(text + "x") <= width) text += "x";
  return text;
}

TEST(SmartMarqueeTest, ScrollsTextThatDoesNotFitAndStandsStillWhenItFits) {
  VirtualClock clock;
  SmartMarquee marquee({}, nullptr, clock);
  const QString text = textOfWidth(marquee.fontMetrics(), 150);
  // The real width is measured again, because the expected distance and duration must match to the
  // pixel. For 144 px the distance is 176 px and a pass takes 3520 ms.
  const int tw = marquee.fontMetrics().horizontalAdvance(text);
  marquee.setText(text);
  marquee.resize(100, 20);
  marquee.show();
  ASSERT_TRUE(marquee.isScrolling());
  EXPECT_EQ(marquee.scrollDistance(), tw + 32);
  EXPECT_EQ(marquee.passDuration().count(), std::llround((tw + 32) / 50.0 * 1000)) << "50 px per second";

  clock.advance(marquee.passDuration() / 2);
  EXPECT_NEAR(marquee.offset(), marquee.scrollDistance() / 2.0, marquee.scrollDistance() * 0.02);
  // Ends 100 ms after the pass, inside the pause, where the offset must be exactly zero. The next
  // 300 ms then carry the clock past the pause.
  clock.advance(marquee.passDuration() / 2 + 100ms);
  EXPECT_EQ(marquee.offset(), 0.0) << "jumped back, pausing";
  clock.advance(300ms);  // the pause is over: the next pass moves again
  EXPECT_GT(marquee.offset(), 0.0);
  testing::saveScreenshot(&marquee, "smart_marquee_scrolling");

  // Another text that still does not fit: a new loop with the new distance.
  const QString longer = textOfWidth(marquee.fontMetrics(), 220);
  marquee.setText(longer);
  EXPECT_TRUE(marquee.isScrolling());
  EXPECT_EQ(marquee.scrollDistance(), marquee.fontMetrics().horizontalAdvance(longer) + 32);
  // A loop left over from the old text would show up here as a second timer.
  EXPECT_EQ(clock.pendingTimers(), 1u) << "one loop per marquee";

  // Ten pixels wider than the text: the resize alone must stop the loop, reset the offset and
  // cancel the timer.
  marquee.resize(marquee.fontMetrics().horizontalAdvance(longer) + 10, 20);
  EXPECT_FALSE(marquee.isScrolling());
  EXPECT_EQ(marquee.offset(), 0.0);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ZeroLabelTest, EachZeroingStateHasItsTextAndColours) {
  struct Case {
    ZeroingState state;
    const char* text;
    QColor fill;
  };
  const Case cases[] = {
      {ZeroingState::unZeroed, "Not zeroed", QColor(0xB3, 0x26, 0x1E)},
      {ZeroingState::zeroing, "Device is zeroing", QColor(Qt::yellow)},
      {ZeroingState::zeroed, "Device is zeroed", QColor(0x7D, 0x52, 0x60)},
  };
  QWidget strip;
  auto* row = new QHBoxLayout(&strip);
  for (const auto& c : cases) {
    auto* label = new ZeroLabel(c.state);
    // The layout hands the label to the strip, which then owns and deletes it.
    row->addWidget(label);
    EXPECT_EQ(label->text(), c.text);
    EXPECT_EQ(label->fill(), c.fill);
  }
  strip.show();
  testing::saveScreenshot(&strip, "zero_labels");
}

TEST(WarningOnPageTest, RowFrom520AndColumnBelow) {
  struct Case {
    int width;
    bool row;
    int icon;
    int content;
  };
  // 520 and 519 sit on either side of the switch. At 300 the content shrinks to the widget's
  // width, while at 900 it stays at its cap of 400.
  const Case cases[] = {{520, true, 60, 400}, {519, false, 44, 400}, {300, false, 44, 300}, {900, true, 60, 400}};
  for (const auto& c : cases) {
    WarningOnPage warning(WarningLevel::warning, new QLabel("Before you can conduct a measurement you need to connect at least one device."));
    warning.resize(c.width, 200);
    warning.show();
    EXPECT_EQ(warning.isRowLayout(), c.row) << c.width;
    EXPECT_EQ(warning.iconSize(), c.icon) << c.width;
    EXPECT_EQ(warning.content()->width(), c.content) << c.width;
    if (c.width == 900) testing::saveScreenshot(&warning, "warning_row");
    if (c.width == 300) testing::saveScreenshot(&warning, "warning_column");
  }
  EXPECT_EQ(WarningOnPage(WarningLevel::error, new QLabel("x")).iconColour(), QColor(Qt::red));
  EXPECT_EQ(WarningOnPage(WarningLevel::warning, new QLabel("x")).iconColour(), QColor(Qt::yellow));
}

}  // namespace
}  // namespace quantorium
