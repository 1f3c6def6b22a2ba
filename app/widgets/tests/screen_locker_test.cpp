/*
 * Checks that a locked page refuses back navigation, gives its reason in the snack bar and, if
 * asked to, hides and shows the left sidebar. A small page stack asks whether the current page may
 * be left before removing it, and a recording sidebar notes the calls it gets. Snack bar and
 * sidebar are both provided on the window. A virtual clock controls how long a message stays, so
 * the tests do not wait in real time.
 */
#include "widgets/screen_locker.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <chrono>

#include "foundation/clock.h"
#include "widgets/snack_bar.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

class RecordingSidebar final : public LeftSidebarControl {
 public:
  void hide() override { calls.push_back("hide"); }
  void show() override { calls.push_back("show"); }
  std::vector<std::string> calls;
};

// A small stand-in for the shell's page navigation: Alt+Left goes back one page, unless the page
// refuses.
class PageStack : public QStackedWidget {
 public:
  // addWidget() returns the index of the new page, so a pushed page becomes the current one at
  // once.
  void push(QWidget* page) { setCurrentIndex(addWidget(page)); }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // The guard is asked last, because a refusal shows a message, and that should happen only when
    // there is a page to go back to.
    if (event->matches(QKeySequence::Back) && count() > 1 && pageAllowsLeaving(currentWidget())) {
      QWidget* page = currentWidget();
      removeWidget(page);
      // removeWidget() does not delete the page. Deletion is deferred until control is back in the
      // event loop, after this key event.
      page->deleteLater();
      return;
    }
    QStackedWidget::keyPressEvent(event);
  }
};

class ScreenLockerTest : public ::testing::Test {
 protected:
  ScreenLockerTest() {
    window.resize(800, 600);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(stack);
    SnackBarMessenger::provide(&window, &snackBar);
    LeftSidebarControl::provide(&window, &sidebar);
    stack->push(new QLabel("devices"));
    window.show();
  }

  void pressBack() { QTest::keyClick(stack, Qt::Key_Left, Qt::AltModifier); }

  QWidget window;
  // Created without a parent. The layout in the constructor places it in the window, which then
  // owns it.
  PageStack* stack = new PageStack;
  // Declared before the snack bar, which is built with it.
  VirtualClock clock;
  SnackBarOverlay snackBar{&window, clock};
  RecordingSidebar sidebar;
};

TEST_F(ScreenLockerTest, ALockedPageRefusesBackNavigationAndSaysWhy) {
  auto* locker = new ZelvoScreenLocker(new QLabel("USB download"), true, "Wait for the download to finish");
  stack->push(locker);

  pressBack();
  EXPECT_EQ(stack->currentWidget(), locker);
  EXPECT_TRUE(snackBar.label()->isVisible());
  EXPECT_EQ(snackBar.label()->text(), "Wait for the download to finish");
  // Four virtual seconds are enough for the message to disappear.
  clock.advance(4s);
  EXPECT_FALSE(snackBar.label()->isVisible());

  locker->setLocked(false);
  pressBack();
  EXPECT_EQ(stack->count(), 1);
  EXPECT_FALSE(snackBar.label()->isVisible());
}

TEST_F(ScreenLockerTest, AGuardDeepInsideThePageCounts) {
  // The page on the stack is a plain widget with the locker inside its layout, so the guard has to
  // be found among its descendants.
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  auto* locker = new ZelvoScreenLocker(new QLabel("converting"), true, "Conversion running");
  layout->addWidget(locker);
  stack->push(page);
  pressBack();
  EXPECT_EQ(stack->currentWidget(), page);
  EXPECT_EQ(snackBar.label()->text(), "Conversion running");
}

TEST_F(ScreenLockerTest, HidesAndShowsTheSidebarOncePerChangeWhenAskedTo) {
  auto* locker = new ZelvoScreenLocker(new QLabel("page"), false, "busy", true);
  stack->push(locker);
  EXPECT_TRUE(sidebar.calls.empty());
  locker->setLocked(true);
  // Setting the same value again is no change and must not add a second "hide".
  locker->setLocked(true);
  locker->setLocked(false);
  locker->setLocked(false);
  EXPECT_EQ(sidebar.calls, (std::vector<std::string>{"hide", "show"}));
}

TEST_F(ScreenLockerTest, NeverTouchesTheSidebarOtherwiseOrOnItsFirstBuild) {
  auto* lockedFromStart = new ZelvoScreenLocker(new QLabel("page"), true, "busy", true);
  stack->push(lockedFromStart);
  // The first locker asks for sidebar handling but its lock does not change, while this one
  // changes its lock without asking.
  auto* plain = new ZelvoScreenLocker(new QLabel("page"), false, "busy", false);
  stack->push(plain);
  plain->setLocked(true);
  plain->setLocked(false);
  EXPECT_TRUE(sidebar.calls.empty());
}

}  // namespace
}  // namespace quantorium
