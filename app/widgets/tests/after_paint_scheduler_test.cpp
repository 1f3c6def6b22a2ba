#include "widgets/after_paint_scheduler.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <memory>
#include <vector>

#include <test_support.h>

namespace quantorium {
namespace {

TEST(AfterPaintSchedulerTest, ManualRunsInOrderOnlyWhenPumpedAndDropsDestroyedContexts) {
  ManualAfterPaintScheduler scheduler;
  ScopedAfterPaintScheduler installed(scheduler);
  std::vector<int> ran;
  QObject kept;
  auto gone = std::make_unique<QObject>();
  afterPaintScheduler().schedule(&kept, [&] {
    ran.push_back(1);
    // Scheduled while pumping: waits for the next pump.
    afterPaintScheduler().schedule(&kept, [&] { ran.push_back(3); });
  });
  afterPaintScheduler().schedule(gone.get(), [&] { ran.push_back(99); });
  afterPaintScheduler().schedule(&kept, [&] { ran.push_back(2); });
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
  testing::drainEvents();
  painted = false;
  widget.update();
  bool paintedFirst = false;
  afterPaintScheduler().schedule(&widget, [&] {
    paintedFirst = painted;
    ran.push_back(1);
  });
  afterPaintScheduler().schedule(&widget, [&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty());
  ASSERT_TRUE(testing::pumpUntil([&] { return ran.size() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_TRUE(paintedFirst);
  widget.removeEventFilter(&spy);
}

}  // namespace
}  // namespace quantorium
