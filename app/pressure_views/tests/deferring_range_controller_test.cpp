#include "pressure_views/deferring_range_controller.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <vector>

#include "pressure_views/deferred_widget.h"
#include "test_support.h"

namespace quantorium {
namespace {

// One pass over what is posted to the event loop now: one turn.
void oneTurn() { QCoreApplication::processEvents(); }

TEST(DeferringRangeControllerTest, ABurstOfChangesIsOneNotificationOnTheNextTurn) {
  DeferringRangeController controller;
  EXPECT_EQ(controller.range(), (VisibleRange{0, 1}));
  std::vector<VisibleRange> seen;
  std::vector<VisibleRange> readInListener;
  auto sub = controller.changes().listen([&](const VisibleRange& r) {
    seen.push_back(r);
    readInListener.push_back(controller.range());
  });

  controller.setStart(100);
  controller.setEnd(900);
  controller.setRange(150, 950);
  controller.notifyListeners();
  EXPECT_TRUE(seen.empty());  // never at once
  EXPECT_TRUE(controller.isNotifyScheduled());
  oneTurn();
  EXPECT_EQ(seen, (std::vector<VisibleRange>{{150, 950}}));
  EXPECT_EQ(readInListener, seen);
  EXPECT_FALSE(controller.isNotifyScheduled());

  // The next burst gets its own notification.
  controller.setEnd(1000);
  controller.setEnd(1200);
  testing::drainEvents();
  EXPECT_EQ(seen, (std::vector<VisibleRange>{{150, 950}, {150, 1200}}));
  testing::drainEvents();
  EXPECT_EQ(seen.size(), 2u);
}

TEST(DeferringRangeControllerTest, NothingAfterDispose) {
  // Disposed while a notification is pending.
  DeferringRangeController pending;
  int notified = 0;
  auto sub = pending.changes().listen([&](const VisibleRange&) { ++notified; });
  pending.setStart(5);
  pending.dispose();
  testing::drainEvents();
  EXPECT_EQ(notified, 0);
  // Changes and notifications on a disposed controller do nothing and raise nothing.
  pending.setEnd(9);
  pending.notifyListeners();
  EXPECT_FALSE(pending.isNotifyScheduled());
  testing::drainEvents();
  EXPECT_EQ(notified, 0);
  pending.dispose();

  // Destroyed while a notification is pending: the single shot goes with it.
  auto destroyed = std::make_unique<DeferringRangeController>(60000);
  destroyed->setStart(1);
  destroyed.reset();
  testing::drainEvents();
}

TEST(DeferredWidgetTest, TheChildIsBuiltOnTheTurnAfterInsertion) {
  int builds = 0;
  DeferredWidget deferred([&]() -> QWidget* {
    ++builds;
    return new QLabel("chart");
  });
  EXPECT_FALSE(deferred.isReady());
  EXPECT_EQ(deferred.child(), nullptr);
  EXPECT_EQ(deferred.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
  oneTurn();
  ASSERT_TRUE(deferred.isReady());
  ASSERT_NE(deferred.child(), nullptr);
  EXPECT_EQ(deferred.child()->parentWidget(), &deferred);
  EXPECT_EQ(builds, 1);

  // Once ready, another child replaces the first at once.
  QPointer<QWidget> first = deferred.child();
  deferred.setChildBuilder([] { return new QLabel("other chart"); });
  EXPECT_TRUE(first.isNull());
  ASSERT_NE(deferred.child(), nullptr);
  EXPECT_EQ(static_cast<QLabel*>(deferred.child())->text(), "other chart");
}

TEST(DeferredWidgetTest, AWidgetGoneBeforeItsTurnNeverBuildsItsChild) {
  int builds = 0;
  auto deferred = std::make_unique<DeferredWidget>([&]() -> QWidget* {
    ++builds;
    return new QLabel("chart");
  });
  deferred->setChildBuilder([&]() -> QWidget* {
    builds += 10;
    return new QLabel("late chart");
  });
  EXPECT_EQ(builds, 0);  // not ready: the new builder waits
  deferred.reset();
  testing::drainEvents();
  EXPECT_EQ(builds, 0);
}

}  // namespace
}  // namespace quantorium
