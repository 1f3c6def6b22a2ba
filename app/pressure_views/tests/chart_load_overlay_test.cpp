/*
 * Tests the card shown over a chart during a long load, and the interaction tracking that holds it
 * back while the user scrolls or presses. Time comes from a virtual clock and after-paint work
 * from a manual scheduler, so each wait is checked to the millisecond without sleeping. The
 * fixture builds a window with scope, gesture region and overlay; a test then drives the load
 * controller or sends input and calls settle() before looking at the widgets.
 */
#include "pressure_views/chart_load_overlay.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QWheelEvent>

#include <memory>

#include <test_support.h>

#include "widgets/widget_tree.h"
#include <widget_test_support.h>

#include "pressure_views/chart_load_interaction.h"
#include "widgets/after_paint_scheduler.h"
#include "widgets/page_navigator.h"
#include "widgets/widget_tree.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// One notch of an ordinary wheel, 120 eighths of a degree, sent directly so that it is handled
// before the function returns.
void wheelOver(QWidget* widget) {
  QWheelEvent wheel(QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &wheel);
}

TEST(ChartLoadInteractionControllerTest, PointersPulsesAndRelease) {
  VirtualClock clock;
  ChartLoadInteractionController controller(clock);
  int a = 0, b = 0;
  // Pointers are told apart by owner and id, and the flag holds until the last one has ended.
  controller.begin(&a, 1);
  controller.begin(&b, 7);
  controller.end(&a, 1);
  clock.advance(0ms);
  EXPECT_TRUE(controller.interacting());  // the second finger is still down
  controller.end(&b, 7);
  EXPECT_TRUE(controller.interacting());  // drops only on a later turn
  // Advancing by 0 ms runs what is due now without letting time pass; the flag drops in that turn,
  // not inside end().
  clock.advance(0ms);
  EXPECT_FALSE(controller.interacting());
  // A pointer that goes down again before the release keeps the flag without a flicker.
  std::vector<bool> changes;
  auto sub = controller.changes().listen([&](bool v) { changes.push_back(v); });
  controller.begin(&a, 1);
  controller.end(&a, 1);
  controller.begin(&a, 2);
  clock.advance(0ms);
  // A single change to true and none to false: the second begin came before the pending release
  // could run.
  EXPECT_EQ(changes, std::vector<bool>{true});
  // Releases the owner's pointer without naming its id, as is needed when a widget goes while
  // pressed.
  controller.release(&a);
  clock.advance(0ms);
  EXPECT_FALSE(controller.interacting());
  // A wheel step holds it for 200 ms.
  controller.pulse();
  clock.advance(199ms);
  EXPECT_TRUE(controller.interacting());
  clock.advance(1ms);
  EXPECT_FALSE(controller.interacting());
  controller.dispose();
  // After dispose the calls are still accepted but no longer raise the flag.
  controller.begin(&a, 1);
  controller.release(&a);
  controller.pulse();
  EXPECT_FALSE(controller.interacting());
}

class ChartLoadOverlayTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Widgets go before the controllers they observe.
    _window.reset();
  }
  // A window with a scope, a gesture region over the chart and the overlay above it.
  ChartLoadOverlay* build(ChartLoadController* controller, double inset = 0) {
    _window = std::make_unique<QWidget>();
    // The scheduler is provided on the window before the overlay is built beneath it, so
    // after-paint work waits for settle().
    provideInTree<AfterPaintScheduler>(_window.get(), &_paints);
    _window->resize(600, 400);
    _scope = new ChartLoadInteractionScope(_window.get(), _clock);
    _scope->setGeometry(0, 0, 600, 400);
    _chart = new QLabel("chart");
    _region = new ChartLoadGestureRegion(_chart, _scope);
    auto* overlay = new ChartLoadOverlay(_region, controller, inset, _scope, _clock);
    overlay->setGeometry(0, 0, 600, 400);
    _window->show();
    settle();
    return overlay;
  }
  // Runs the callbacks that are due first and the after-paint work second, so work queued by the
  // former is done too. No time passes, so settling between two advances does not shift a
  // deadline.
  void settle() {
    _clock.advance(0ms);
    _paints.pump();
  }
  // isVisible() is true only when all ancestors are shown as well, which is why build() shows the
  // window.
  static bool shownCard(ChartLoadOverlay* overlay) { return overlay->findChild<QWidget*>("chartLoadCard")->isVisible(); }
  static QString text(ChartLoadOverlay* overlay, const char* name) { return overlay->findChild<QLabel*>(name)->text(); }

  VirtualClock _clock;
  ManualAfterPaintScheduler _paints;
  ChartLoadController _controller;
  std::unique_ptr<QWidget> _window;
  ChartLoadInteractionScope* _scope = nullptr;
  ChartLoadGestureRegion* _region = nullptr;
  QLabel* _chart = nullptr;
};

TEST_F(ChartLoadOverlayTest, CardAfterThreeSecondsDeferredWhileScrollingAndCancelEndsTheLoad) {
  auto* overlay = build(&_controller);
  bool loadEnded = false;
  const int id = _controller.begin(ChartLoadText::of(ChartLoadMessage::loadingMeasurement), [&] { loadEnded = true; });
  settle();
  // Stops one millisecond short of the three seconds, so the next advance hits the limit exactly.
  _clock.advance(2999ms);
  settle();
  EXPECT_FALSE(shownCard(overlay));
  _clock.advance(1ms);
  settle();
  ASSERT_TRUE(shownCard(overlay));
  EXPECT_TRUE(overlay->findChild<QWidget*>("chartLoadBarrier")->isVisible());
  EXPECT_EQ(text(overlay, "chartLoadText"), "Loading measurement");
  // A progress bar with minimum and maximum both 0 shows a busy indicator instead of a fraction.
  EXPECT_EQ(overlay->findChild<QProgressBar*>("chartLoadProgress")->maximum(), 0);  // no fraction: running
  EXPECT_FALSE(overlay->findChild<QLabel*>("chartLoadPercent")->isVisible());
  EXPECT_LE(overlay->findChild<QWidget*>("chartLoadCard")->width(), 440);
  testing::saveScreenshot(_window.get(), "chart_load_overlay_foreground");

  // Scrolling over the chart hides the card; it comes back 3 s after the pulse ends.
  wheelOver(_chart);
  settle();
  EXPECT_FALSE(shownCard(overlay));
  // Reported while the card is hidden; the percentage has to be there when it returns.
  _controller.report(id, 0.5, ChartLoadText::of(ChartLoadMessage::loadingMeasurement));
  _clock.advance(200ms);  // the pulse ends
  settle();
  // The full wait starts over when the 200 ms pulse ends, so the card is back 3200 ms after the
  // wheel step.
  _clock.advance(2999ms);
  settle();
  EXPECT_FALSE(shownCard(overlay));
  _clock.advance(1ms);
  settle();
  ASSERT_TRUE(shownCard(overlay));
  EXPECT_EQ(text(overlay, "chartLoadPercent"), "50%");

  // For a running load the button cancels: the callback given to begin() runs, the status is
  // cleared and the card goes.
  QTest::mouseClick(overlay->findChild<QPushButton*>("chartLoadButton"), Qt::LeftButton);
  settle();
  EXPECT_TRUE(loadEnded);
  EXPECT_EQ(_controller.status(), nullptr);
  EXPECT_FALSE(shownCard(overlay));
}

TEST_F(ChartLoadOverlayTest, QuickLoadNeverShowsAndAFailureShowsAtOnce) {
  auto* overlay = build(&_controller);
  const int quick = _controller.begin(ChartLoadText::of(ChartLoadMessage::readingFrames), {});
  _clock.advance(2s);
  _controller.finish(quick);
  // Well past the three seconds counted from the start: finishing at 2 s must have dropped the
  // wait.
  _clock.advance(5s);
  settle();
  EXPECT_FALSE(shownCard(overlay));

  // A failed load that opened the page: Back clears it, calls the cancel callback and leaves.
  QStackedWidget stack;
  StackedPageNavigator navigator(&stack);
  stack.addWidget(new QLabel("first"));
  // Provided only after the overlay was built, so the overlay has to find it later than its own
  // construction.
  provideInTree<PageNavigator>(_window.get(), &navigator);
  stack.addWidget(new QLabel("chart page"));
  int cancelled = 0;
  const int id = _controller.begin(ChartLoadText::of(ChartLoadMessage::readingFrames), [&] { ++cancelled; }, false, true);
  _controller.fail(id, ChartLoadText::unableToLoad("0:00:00.000000 \u2013 0:00:01.000000", std::nullopt));
  // settle() lets no time pass, so a visible card shows that a failure skips the three second
  // wait.
  settle();
  ASSERT_TRUE(shownCard(overlay));
  // With no detail given, the second line falls back to the general sentence.
  EXPECT_EQ(text(overlay, "chartLoadText").toStdString(),
            "Unable to load 0:00:00.000000 \u2013 0:00:01.000000.\nCould not read measurement data.");
  EXPECT_FALSE(overlay->findChild<QProgressBar*>("chartLoadProgress")->isVisible());
  auto* button = overlay->findChild<QPushButton*>("chartLoadButton");
  EXPECT_EQ(button->text(), "Back");
  testing::saveScreenshot(_window.get(), "chart_load_overlay_failed");
  QTest::mouseClick(button, Qt::LeftButton);
  settle();
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(_controller.status(), nullptr);
  // Only the first page is left: Back has taken the chart page off the stack.
  EXPECT_EQ(stack.count(), 1);
}

TEST_F(ChartLoadOverlayTest, BackgroundLoadSitsAtTheBottomWithoutBarrier) {
  auto* overlay = build(&_controller, 130);
  const int id = _controller.begin(ChartLoadText::of(ChartLoadMessage::calculatingStatistics), {}, true);
  struct Case {
    double progress;
    const char* percent;
  };
  // 0.125 is exact in binary, so 12.5 is a true tie and must round up to 13; rounding half to even
  // would give 12.
  for (const auto& c : {Case{0.456, "46%"}, Case{0.125, "13%"}}) {
    _controller.report(id, c.progress, ChartLoadText::of(ChartLoadMessage::calculatingStatistics));
    _clock.advance(3s);
    settle();
    ASSERT_TRUE(shownCard(overlay));
    EXPECT_EQ(text(overlay, "chartLoadPercent"), c.percent);
  }
  EXPECT_FALSE(overlay->findChild<QWidget*>("chartLoadBarrier")->isVisible());
  const auto* card = overlay->findChild<QWidget*>("chartLoadCard");
  // QRect::bottom() is the last row inside the rectangle, one less than top plus height. With the
  // inset of 130 the card ends at 270.
  EXPECT_EQ(card->geometry().bottom() + 1, 400 - 130);
  // QRect::center() rounds down for an even width: a card 200 wide covers 200 to 399 and has its
  // center at 299.
  EXPECT_EQ(card->geometry().center().x(), 300 - (card->width() % 2 == 0 ? 1 : 0));
  testing::saveScreenshot(_window.get(), "chart_load_overlay_background");
  // Cleared and set again in the same turn: the card stays without a new wait.
  _controller.finish(id);
  const int again = _controller.begin(ChartLoadText::of(ChartLoadMessage::calculatingStatistics), {}, true);
  settle();
  // Again no time has passed, so the card can only be visible if the second load took over the
  // first one's wait.
  EXPECT_TRUE(shownCard(overlay));
  _controller.finish(again);
  settle();
  EXPECT_FALSE(shownCard(overlay));
}

TEST_F(ChartLoadOverlayTest, AnotherControllerStartsOverTheSameKeepsTheCard) {
  auto* overlay = build(&_controller);
  _controller.begin(ChartLoadText::of(ChartLoadMessage::readingFrames), {});
  _clock.advance(3s);
  settle();
  ASSERT_TRUE(overlay->cardShown());
  // Checked without settling, since setting the same controller must not hide the card even for a
  // moment.
  overlay->setController(&_controller);
  EXPECT_TRUE(overlay->cardShown());
  // Lives on the test's stack and is gone before TearDown() drops the window, so the overlay must
  // have let go of it by then.
  ChartLoadController other;
  other.begin(ChartLoadText::of(ChartLoadMessage::preparingChart), {});
  overlay->setController(&other);
  settle();
  EXPECT_FALSE(shownCard(overlay));
  _clock.advance(3s);
  settle();
  EXPECT_TRUE(shownCard(overlay));
  EXPECT_EQ(text(overlay, "chartLoadText"), "Preparing chart");
  // A controller disposed before the overlay is forgotten.
  other.dispose();
  settle();
  EXPECT_FALSE(shownCard(overlay));
  EXPECT_EQ(overlay->controller(), nullptr);
}

TEST_F(ChartLoadOverlayTest, GestureRegions) {
  build(&_controller);
  auto& interaction = _scope->controller();
  // A press without a release keeps the pointer counted until the region is deleted.
  QTest::mousePress(_chart, Qt::LeftButton);
  EXPECT_TRUE(interaction.interacting());
  // The region goes while its pointer is down: nothing stays counted.
  delete _region;
  _region = nullptr;
  // The label is the region's child and was deleted with it, so both pointers are cleared.
  _chart = nullptr;
  EXPECT_TRUE(interaction.interacting());
  _clock.advance(0ms);
  EXPECT_FALSE(interaction.interacting());

  // Outside any scope a region passes its child through and reports nothing.
  QWidget loose;
  auto* child = new QLabel("loose");
  auto* region = new ChartLoadGestureRegion(child, &loose);
  loose.show();
  int pressed = 0;
  // Counts the presses that arrive at the child; returning false lets each event go on to it.
  struct Counter : QObject {
    int* pressed;
    explicit Counter(int* p) : pressed(p) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::MouseButtonPress) ++*pressed;
      return false;
    }
  } counter(&pressed);
  child->installEventFilter(&counter);
  QTest::mousePress(child, Qt::LeftButton);
  EXPECT_EQ(pressed, 1);
  // The press outside the scope must not reach the controller of the fixture's scope either.
  EXPECT_FALSE(interaction.interacting());
  child->removeEventFilter(&counter);
  (void)region;
}

TEST_F(ChartLoadOverlayTest, PlaceholderShowsItsOwnLoadAfterThreeSeconds) {
  // Set up without build(): the placeholder brings its own controller and overlay, and its load is
  // running from construction.
  _window = std::make_unique<QWidget>();
  _window->resize(400, 300);
  auto* placeholder = new ChartLoadPlaceholder(_window.get(), _clock);
  placeholder->setGeometry(0, 0, 400, 300);
  _window->show();
  ASSERT_TRUE(placeholder->controller().status());
  EXPECT_TRUE(placeholder->controller().status()->initial);
  settle();
  EXPECT_FALSE(placeholder->overlay()->cardShown());
  _clock.advance(3s);
  settle();
  ASSERT_TRUE(placeholder->overlay()->cardShown());
  EXPECT_EQ(placeholder->overlay()->findChild<QLabel*>("chartLoadText")->text(), "Reading measurement metadata");
  // Deleted before the clock turns again, so the last settle() runs whatever is still pending with
  // the widget gone.
  delete placeholder;
  settle();
}

}  // namespace
}  // namespace quantorium
