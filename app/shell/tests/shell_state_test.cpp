/*
 * Checks the state behind the shell without a main page: the tab cubit, the bar cubits with their
 * console stream, and the holder that builds a tab's content only while that tab is selected.
 * Listeners and builders record what reaches them, and the tests compare those records after each
 * change. Deferred deletions are carried out by hand, because no event loop runs between the
 * steps.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "shell/active_tab_content.h"
#include "shell/shell_bar_cubits.h"
#include "test_support.h"

namespace quantorium {
namespace {

using Tab = LeftNavigationMenuState;

TEST(ShellStateTest, TheTabsInMenuOrderAndASelectionThatChangesNothingReachesNoListener) {
  EXPECT_EQ(textOf(Tab::manageDevices), "LeftNavigationMenuState.manageDevices");
  // The numbers pin the order of the enum, so inserting or moving a tab shows up here.
  EXPECT_EQ(static_cast<int>(Tab::logReader), 5);
  EXPECT_EQ(static_cast<int>(Tab::account), 8);

  LeftNavigationMenuCubit tabs;
  EXPECT_EQ(tabs.state(), Tab::manageDevices);
  std::vector<Tab> seen;
  // Kept in a named variable so that the subscription lasts through the selections below.
  Subscription listening = tabs.stream().listen([&](const Tab& tab) { seen.push_back(tab); });
  tabs.select(Tab::measure);
  // Already selected, so only two of the three calls reach the listener.
  tabs.select(Tab::measure);
  tabs.select(Tab::archive);
  EXPECT_EQ(seen, (std::vector<Tab>{Tab::measure, Tab::archive}));
}

TEST(ShellStateTest, TheBarsStartShownAndTheConsoleReplaysItsLatestText) {
  BottomBarCubit bottom;
  EXPECT_FALSE(bottom.state().hidden);
  bottom.hide();
  EXPECT_TRUE(bottom.state().hidden);
  bottom.show();
  EXPECT_FALSE(bottom.state().hidden);

  std::vector<std::string> early;
  Subscription first = bottom.consoleInfoStream().listen([&](const std::string& t) { early.push_back(t); });
  EXPECT_TRUE(early.empty()) << "no text before the first";
  bottom.addConsoleInfo("Measuring 2 devices");
  // A missing text is delivered as an empty string, not skipped, and becomes the latest text.
  bottom.addConsoleInfo(std::nullopt);
  EXPECT_EQ(early, (std::vector<std::string>{"Measuring 2 devices", ""}));
  std::vector<std::string> late;
  bool done = false;
  Subscription second = bottom.consoleInfoStream().listen([&](const std::string& t) { late.push_back(t); },
                                                         [&] { done = true; });
  // The late listener gets only the latest text, here the empty one, and not "Measuring 2 devices"
  // before it.
  EXPECT_EQ(late, std::vector<std::string>{""});
  bottom.close();
  EXPECT_TRUE(done) << "closing the holder ends the console stream";

  LeftSidebarCubit left;
  EXPECT_FALSE(left.state().hidden);
  left.toggle();
  EXPECT_TRUE(left.state().hidden);
  left.toggle();
  EXPECT_FALSE(left.state().hidden);
  left.hide();
  left.show();
  EXPECT_FALSE(left.state().hidden);

  EXPECT_TRUE(RightSidebarCubit().state().hidden);
  EXPECT_FALSE(TopBarCubit().state().hidden);
}

TEST(ShellStateTest, ContentIsBuiltOnlyWhileItsTabIsSelected) {
  // Declared before the content, which follows it and is therefore destroyed first.
  LeftNavigationMenuCubit tabs;
  int builds = 0;
  ActiveTabContent content(Tab::measure, tabs, [&](QWidget* parent) {
    ++builds;
    return new QLabel("live measuring", parent);
  });
  content.show();
  EXPECT_EQ(builds, 0);
  EXPECT_EQ(content.content(), nullptr);
  EXPECT_EQ(content.sizeHint(), QSize(0, 0));

  tabs.select(Tab::measure);
  ASSERT_NE(content.content(), nullptr);
  EXPECT_EQ(builds, 1);
  // The QPointer turns null when the label is really deleted, which a plain pointer could not
  // show.
  QPointer<QWidget> built = content.content();
  EXPECT_NE(content.sizeHint(), QSize(0, 0));

  tabs.select(Tab::archive);
  EXPECT_EQ(content.content(), nullptr);
  // The old content is released with a deferred delete, which would otherwise wait for an event
  // loop. Sending those events here carries it out.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(built.isNull()) << "leaving the tab drops the content";
  tabs.select(Tab::mask);
  EXPECT_EQ(builds, 1) << "another hidden tab changes nothing";

  tabs.select(Tab::measure);
  // Coming back builds a fresh widget, so state kept only in the content is lost when its tab is
  // left.
  EXPECT_EQ(builds, 2);

  // Made while its tab is already selected: built at once.
  ActiveTabContent already(Tab::measure, tabs, [&](QWidget* parent) { return new QLabel("again", parent); });
  EXPECT_NE(already.content(), nullptr);
}

TEST(ShellStateTest, APressInsideTheContentMayLeaveItsTab) {
  LeftNavigationMenuCubit tabs;
  tabs.select(Tab::manageDevices);
  ActiveTabContent content(Tab::manageDevices, tabs, [&](QWidget* parent) {
    auto* button = new QPushButton("to the archive", parent);
    QObject::connect(button, &QPushButton::clicked, button, [&tabs, button] {
      tabs.select(Tab::archive);
      // The handler still runs inside the button it pressed.
      button->setText("left");
    });
    return button;
  });
  content.show();
  QPointer<QPushButton> button = dynamic_cast<QPushButton*>(content.content());
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  // The content is let go at once, but the button lives on until the deferred delete below. An
  // immediate delete would destroy it while its own click handler is still running.
  EXPECT_EQ(content.content(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(button.isNull());
}

}  // namespace
}  // namespace quantorium
