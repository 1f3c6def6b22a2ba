/*
 * Exercises two schedulers that put work off: a manual one whose work runs when the test calls
 * pump(), and an event-loop one that holds work until the widget has painted or a wait is over.
 * The event-loop tests see the paint through an event filter that sets a flag, and most copy that
 * flag inside the scheduled work, so the order of paint and work can be checked afterwards. The
 * lookup of the nearest scheduler runs on plain QObjects, as it needs no more than a parent chain.
 */
#include "widgets/after_paint_scheduler.h"
#include "widgets/widget_tree.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

#include <test_support.h>

namespace quantorium {
namespace {

TEST(AfterPaintSchedulerTest, ManualRunsInOrderOnlyWhenPumpedAndDropsDestroyedContexts) {
  ManualAfterPaintScheduler scheduler;
  QObject window;
  provideInTree<AfterPaintScheduler>(&window, &scheduler);
  std::vector<int> ran;
  auto* kept = new QObject(&window);
  auto gone = std::make_unique<QObject>();
  ASSERT_EQ(afterPaintSchedulerOf(kept), &scheduler);
  afterPaintSchedulerOf(kept)->schedule(kept, [&] {
    ran.push_back(1);
    // Scheduled while pumping: waits for the next pump.
    afterPaintSchedulerOf(kept)->schedule(kept, [&] { ran.push_back(3); });
  });
  // This context is destroyed before the first pump, so its work is dropped and not counted: three
  // entries are scheduled, yet pump() returns 2.
  scheduler.schedule(gone.get(), [&] { ran.push_back(99); });
  scheduler.schedule(kept, [&] { ran.push_back(2); });
  gone.reset();
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(scheduler.pump(), 2u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(scheduler.pump(), 1u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(AfterPaintSchedulerTest, EventLoopRunsABurstOnceAfterThePostedPaint) {
  QWidget widget;
  widget.resize(50, 50);
  widget.show();
  std::vector<int> ran;
  bool painted = false;
  struct PaintSpy : QObject {
    bool* painted;
    explicit PaintSpy(bool* p) : painted(p) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) *painted = true;
      return false;
    }
  } spy(&painted);
  widget.installEventFilter(&spy);
  // Lets the paint caused by show() go by, so that after the reset below the flag can only be set
  // by a paint that comes later.
  testing::drainEvents();
  painted = false;
  widget.update();
  bool paintedFirst = false;
  EventLoopAfterPaintScheduler scheduler;
  scheduler.schedule(&widget, [&] {
    // Copied at the moment the work runs. Reading the flag after the loop would prove nothing, as
    // it would also be true had the paint come second.
    paintedFirst = painted;
    ran.push_back(1);
  });
  scheduler.schedule(&widget, [&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty());
  ASSERT_TRUE(testing::pumpUntil([&] { return ran.size() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_TRUE(paintedFirst);
  widget.removeEventFilter(&spy);
}

// A paint held back past the default 100 ms still comes first when the wait is longer; a widget
// that is never painted gets its work once the wait is over.
TEST(AfterPaintSchedulerTest, AGivenWaitHoldsTheWorkForALatePaint) {
  QWidget widget;
  widget.resize(50, 50);
  widget.show();
  testing::drainEvents();
  bool painted = false;
  struct PaintSpy : QObject {
    bool* painted;
    explicit PaintSpy(bool* p) : painted(p) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) *painted = true;
      return false;
    }
  } spy(&painted);
  widget.installEventFilter(&spy);
  struct Case {
    int waitMs;
    bool paintComes;
  };
  // The 60 s wait is longer than the 30 s the test is ready to pump, so the first case can pass
  // only through the paint. In the second no paint can come, and the work must run once the 200 ms
  // are over.
  for (const auto& [waitMs, paintComes] : {Case{60'000, true}, Case{200, false}}) {
    painted = false;
    widget.setUpdatesEnabled(false);  // the paint it asks for waits until updates are on again
    EventLoopAfterPaintScheduler scheduler(waitMs);
    bool ran = false;
    bool paintedFirst = false;
    scheduler.schedule(&widget, [&] {
      ran = true;
      paintedFirst = painted;
    });
    // Context of the timer: it dies at the end of the round, so a shot still pending cannot fire
    // into the next one.
    QObject late;
    if (paintComes) QTimer::singleShot(3 * EventLoopAfterPaintScheduler::kPaintWaitMs, &late, [&] { widget.setUpdatesEnabled(true); });
    ASSERT_TRUE(testing::pumpUntil([&] { return ran; }, std::chrono::seconds(30))) << waitMs;
    EXPECT_EQ(paintedFirst, paintComes) << waitMs;
    widget.setUpdatesEnabled(true);
    testing::drainEvents();
  }
  widget.removeEventFilter(&spy);
}

TEST(AfterPaintSchedulerTest, WorkOfAnEventLoopSchedulerEndsWithIt) {
  QWidget widget;
  widget.resize(50, 50);
  widget.show();
  testing::drainEvents();
  bool ran = false;
  auto scheduler = std::make_unique<EventLoopAfterPaintScheduler>();
  scheduler->schedule(&widget, [&] { ran = true; });  // waits for the paint it asks for
  scheduler->schedule(nullptr, [&] { ran = true; });  // and for the next turn
  scheduler.reset();
  // The paint it asked for still comes; neither it nor the turn after reaches the gone scheduler.
  bool painted = false;
  struct PaintSpy : QObject {
    bool* painted;
    explicit PaintSpy(bool* p) : painted(p) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) *painted = true;
      return false;
    }
  } spy(&painted);
  widget.installEventFilter(&spy);
  widget.update();
  ASSERT_TRUE(testing::pumpUntil([&] { return painted; }, std::chrono::seconds(10)));
  testing::drainEvents();
  EXPECT_FALSE(ran);
  widget.removeEventFilter(&spy);
}

TEST(AfterPaintSchedulerTest, TheNearestOfferedSchedulerServesAWidget) {
  ManualAfterPaintScheduler outer;
  ManualAfterPaintScheduler inner;
  QObject window;
  auto* panel = new QObject(&window);
  auto* field = new QObject(panel);
  QObject elsewhere;
  provideInTree<AfterPaintScheduler>(&window, &outer);
  EXPECT_EQ(afterPaintSchedulerOf(field), &outer);
  provideInTree<AfterPaintScheduler>(panel, &inner);
  EXPECT_EQ(afterPaintSchedulerOf(field), &inner);
  // The search goes upwards only, so the offer made on the panel does not reach the window above
  // it.
  EXPECT_EQ(afterPaintSchedulerOf(&window), &outer);
  EXPECT_EQ(afterPaintSchedulerOf(&elsewhere), nullptr);
}

}  // namespace
}  // namespace quantorium
