// Every page the devices tab opens has a way back, as a user takes it: the page's Back button, Esc,
// or the tab's own entry in the left menu chosen again. The snack bar keeps its text clear of the
// sidebar toggle.

#include <gtest/gtest.h>

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "hub/device_connection_bloc.h"
#include "hub/simulated_tesmar_repository.h"
#include "hub/ui/devices_tab_body.h"
#include "shell/left_navigation_menu.h"
#include "shell/main_page.h"
#include "core/sample_data.h"
#include "shell/shell_bar_cubits.h"
#include "shell/shell_bars.h"
#include "shell_test_support.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "widgets/snack_bar.h"

namespace quantorium {
namespace {

// Puts each test at the same starting point: the main page in an active window, one simulated
// device connected, the devices tab open and its card visible. The tests open pages from that card
// and judge the result by the page count of the tab's navigator.
class WayBackTest : public testing::RootWindowTest {
 protected:
  void SetUp() override {
    // A bundled configuration makes "Select config file" usable without any file.
    fixture.bundled.push_back({"assets/configs/way_back.tesmarconfig"});
    RootWindowTest::SetUp();
    // The details and the adjustment are pages of rooms above the shell: stood for by pages that,
    // like theirs, bring a Back button.
    offered = std::make_unique<testing::OfferedPages>(window.get());
    offered->value.deviceDetailsPage = [](QWidget*, std::shared_ptr<TesmarDeviceCubit>,
                                          std::shared_ptr<ConnectedTesmarDevice> device) -> QWidget* {
      return withBackButton(new QLabel(QString::fromStdString(device->name())));
    };
    offered->value.adjustmentFlowPage = [](const ConnectedDeviceList&, const QString& title,
                                           std::optional<AutoCalibrationFlowBootstrap>) -> QWidget* {
      return withBackButton(new QLabel(title));
    };
    fixture.debugSettings->setSimulatedDevicesEnabled(true);
    auto repository = root->read<SimulatedTesmarRepository>();
    (void)testing::runTask(repository->devices()[0]->connect());
    auto bloc = root->read<DeviceConnectionBloc>();
    ASSERT_TRUE(testing::waitUntil([&] { return bloc->state().connectedDevices().size() == 1; }));
    page = new MainPage(*root, window.get());
    // The window owns the page from here on; `page` is only a plain pointer to it.
    window->setCentralWidget(page);
    window->show();
    // Keys reach the window a user works in.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    page->navigation()->entry(LeftNavigationMenuState::manageDevices)->click();
    ASSERT_TRUE(testing::waitUntil([&] { return card() != nullptr; }));
  }
  // The order matters: the page was built from `*root`, so it is taken out of the window and
  // deleted before the base class tears down. takeCentralWidget() hands ownership back, hence the
  // explicit delete. If SetUp() stopped before the page was set, it returns null and the delete
  // does nothing.
  void TearDown() override {
    page = nullptr;
    delete window->takeCentralWidget();
    offered.reset();
    RootWindowTest::TearDown();
  }
  // Returns the first card that is really on screen, or null. findChildren() also finds hidden
  // widgets, so without the visibility check a card that exists but is not shown would count.
  QWidget* card() const {
    for (auto* item : page->currentContent()->findChildren<QWidget*>("connectedDeviceItem"))
      if (item->isVisible()) return item;
    return nullptr;
  }
  // Searched for by type in the content shown at the moment, so it is meant to be called while the
  // devices tab is open.
  DedicatedNavigator* devicesNavigator() const { return page->currentContent()->findChild<DedicatedNavigator*>(); }

  std::unique_ptr<testing::OfferedPages> offered;
  MainPage* page = nullptr;
};

TEST_F(WayBackTest, EveryPageTheDevicesTabOpensHasAWayBack) {
  // Each opener gets the card as an argument rather than capturing it, since the loop looks the
  // card up anew for every round. Three openers times three ways back make nine rounds.
  const std::pair<const char*, std::function<void(QWidget*)>> ways[] = {
      {"selectConfigButton", [](QWidget* c) { c->findChild<QPushButton*>("selectConfigButton")->click(); }},
      {"detailsButton", [](QWidget* c) { c->findChild<QToolButton*>("detailsButton")->click(); }},
      {"adjustSensor", [](QWidget* c) { c->findChild<QPushButton*>("adjustSensor")->click(); }},
  };
  const std::pair<const char*, std::function<void(QWidget* shown)>> backs[] = {
      {"Back", [](QWidget* shown) { shown->findChild<QPushButton*>("backButton")->click(); }},
      {"Esc", [this](QWidget*) { QTest::keyClick(window.get(), Qt::Key_Escape); }},
      {"the tab's entry", [this](QWidget*) { page->navigation()->entry(LeftNavigationMenuState::manageDevices)->click(); }},
  };
  for (const auto& [way, open] : ways) {
    for (const auto& [back, leave] : backs) {
      SCOPED_TRACE(std::string(way) + " then " + back);
      ASSERT_NE(card(), nullptr);
      open(card());
      // The first page plus the opened one make 2. The count is read straight after the click, so
      // opening must not wait for the event loop.
      ASSERT_EQ(devicesNavigator()->count(), 2);
      QWidget* shown = devicesNavigator()->currentWidget();
      ASSERT_NE(shown->findChild<QPushButton*>("backButton"), nullptr);
      // `shown` is not touched after this call, as leaving may delete the page.
      leave(shown);
      EXPECT_EQ(devicesNavigator()->count(), 1);
      testing::drainEvents();
      ASSERT_TRUE(testing::waitUntil([&] { return card() != nullptr; }));
    }
  }
  // At the tab's first page neither Esc nor the entry leaves anything.
  QTest::keyClick(window.get(), Qt::Key_Escape);
  page->navigation()->entry(LeftNavigationMenuState::manageDevices)->click();
  EXPECT_EQ(devicesNavigator()->count(), 1);
  EXPECT_EQ(root->read<LeftNavigationMenuCubit>()->state(), LeftNavigationMenuState::manageDevices);
}

TEST_F(WayBackTest, TheAdjustmentBringsTheBottomBarBackWhenLeft) {
  auto bar = root->read<BottomBarCubit>();
  card()->findChild<QPushButton*>("adjustSensor")->click();
  EXPECT_TRUE(bar->state().hidden);
  // A QPointer turns null when its widget is destroyed, which lets the wait below see the end of
  // the page and not just its removal from the navigator.
  QPointer<QWidget> flow = devicesNavigator()->currentWidget();
  QTest::keyClick(window.get(), Qt::Key_Escape);
  EXPECT_EQ(devicesNavigator()->count(), 1);
  ASSERT_TRUE(testing::waitUntil([&] {
    // Deletions requested with deleteLater() are delivered explicitly here; the bar is checked
    // only once the page is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !flow;
  }));
  EXPECT_FALSE(bar->state().hidden);
}

TEST(TabSnackBarTest, ItsTextStaysClearOfTheToggleAndLongEnoughToRead) {
  // Locals are destroyed in reverse order, so the overlay goes first, while the host and the clock
  // it was given still exist.
  VirtualClock clock;
  QWidget host;
  host.resize(800, 400);
  SnackBarOverlay overlay(&host, clock);
  overlay.setLeftInset(LeftSidebarBottomToggle::kReserve);
  // A child widget reports isVisible() only when its parents are shown too.
  host.show();
  struct Case {
    int characters;
    Duration shown;
  };
  // The time on screen grows with the text but not in proportion: 20 characters get 4 s, 100 get 7
  // s and 400 get 15 s. Each case checks both sides of the limit, for example visible at 6999 ms
  // and gone at 7000 ms.
  for (const auto& c : {Case{20, std::chrono::seconds(4)}, Case{100, std::chrono::milliseconds(7000)},
                        Case{400, std::chrono::seconds(15)}}) {
    SCOPED_TRACE(c.characters);
    overlay.showSnackBar(QString(c.characters, 'x'));
    EXPECT_GE(overlay.label()->contentsRect().left(), LeftSidebarBottomToggle::kReserve);
    clock.advance(c.shown - std::chrono::milliseconds(1));
    EXPECT_TRUE(overlay.label()->isVisible());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(overlay.label()->isVisible());
  }
}

}  // namespace
}  // namespace quantorium
