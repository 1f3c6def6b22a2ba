// The toolbar drawer over a toolbar state holder, driven by clicks.

#include "chart_views/tesmar_chart_toolbar_views.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include "foundation/persisted_state_store.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

// A click on a switch's or choice's indicator (a stretched box takes clicks only there and on its text).
void clickIndicator(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(8, w->height() / 2)); }

// A window with the drawer in it over a placeholder label. The callbacks write into opened, told
// and fitAll through this, so the drawer must not outlive those members.
struct DrawerPage {
  explicit DrawerPage(std::shared_ptr<TesmarChartToolbarCubit> cubit) : cubit(std::move(cubit)) {
    window.resize(900, 600);
    TesmarToolbarActions actions;
    actions.onFitAllData = [this] { ++fitAll; };
    drawer = new TesmarToolbarCubitOverlayDrawer(
        actions, new QLabel("charts"), this->cubit, [this](bool open) { opened.push_back(open); },
        [this](const TesmarChartToolbarState& s) { told.push_back(s); }, true, &window);
    drawer->resize(900, 600);
    window.show();
    // The panel may not exist right after show(), hence the wait. It is an EXPECT because gtest's
    // ASSERT macros return from the function and cannot be used in a constructor.
    EXPECT_TRUE(testing::waitUntil([&] { return drawer->panel() != nullptr; }));
  }
  ~DrawerPage() {
    // Members are destroyed in reverse order, so told and opened would go before window and its
    // children. Deleting the drawer here keeps its callbacks from reaching destroyed vectors, and
    // also removes it from its parent, so it is not deleted twice.
    delete drawer;
    cubit->close();
  }
  template <class T>
  T* control(const char* name) const {
    // The lookup is by object name and type together; if either does not match, the result is
    // null.
    return drawer->overlayContent()->findChild<T*>(name);
  }

  std::shared_ptr<TesmarChartToolbarCubit> cubit;
  QWidget window;
  TesmarToolbarCubitOverlayDrawer* drawer = nullptr;
  std::vector<bool> opened;
  std::vector<TesmarChartToolbarState> told;
  int fitAll = 0;
};

TEST(TesmarToolbarDrawerTest, TheOnlyChartCannotBeSwitchedOff) {
  // With the pressure chart off, force is the only chart left on.
  DrawerPage page(std::make_shared<TesmarChartToolbarCubit>(TesmarChartToolbarState().withShowPressureChart(false)));
  auto* force = page.control<QCheckBox>("showForceChart");
  ASSERT_TRUE(force->isChecked());
  clickIndicator(force);
  // The refused click is still reported once, with the force chart still on. A click toggles a
  // QCheckBox by itself, so the drawer also has to put the tick back.
  ASSERT_EQ(page.told.size(), 1u);
  EXPECT_TRUE(page.told[0].isShowForceChartEnabled);
  EXPECT_TRUE(force->isChecked());
}

TEST(TesmarToolbarDrawerTest, ModesOptionsAndActionsEditTheState) {
  DrawerPage page(std::make_shared<TesmarChartToolbarCubit>());
  auto* pan = page.control<QRadioButton>("modePan");
  clickIndicator(pan);
  EXPECT_EQ(page.cubit->state().workMode, ChartWorkMode::pan);
  EXPECT_TRUE(pan->isChecked());
  EXPECT_FALSE(page.control<QRadioButton>("modePosition")->isChecked());
  // The option switches invert the state's value.
  clickIndicator(page.control<QCheckBox>("linkCharts"));
  // Linking is on in a default state, so one click turns it off.
  EXPECT_FALSE(page.cubit->state().isLinkChartsEnabled);
  EXPECT_FALSE(page.control<QCheckBox>("linkCharts")->isChecked());
  QTest::mouseClick(page.control<QPushButton>("actionFitAll"), Qt::LeftButton);
  EXPECT_EQ(page.fitAll, 1);
  // A change made elsewhere shows at once.
  page.cubit->setToolbarState(page.cubit->state().withShowAreaChart(true).withWorkMode(ChartWorkMode::zoomIn));
  EXPECT_TRUE(page.control<QCheckBox>("showAreaChart")->isChecked());
  EXPECT_TRUE(page.control<QRadioButton>("modeZoomIn")->isChecked());
  testing::saveScreenshot(&page.window, "toolbar_drawer_open");
}

TEST(TesmarToolbarDrawerTest, ATapOutsideThePanelOrOnCloseAsksToCloseTheDrawer) {
  DrawerPage page(std::make_shared<TesmarChartToolbarCubit>());
  QWidget* layer = page.drawer->overlayContent();
  // Each point is relative to its own target. (100, 300) lies inside the panel when sent to the
  // panel, but on the layer it is far left of the panel, which sits at the right edge. An empty
  // asked list means the callback must not run.
  struct Case {
    QWidget* target;
    QPoint at;
    std::vector<bool> asked;
  } cases[] = {
      {page.drawer->panel(), QPoint(100, 300), {}},  // inside the panel
      {layer, QPoint(100, 300), {false}},
      {page.control<QToolButton>("toolbarDrawerClose"), QPoint(5, 5), {false}},
  };
  for (const auto& c : cases) {
    // The page's callback only records the request, so the drawer stays open and the same target
    // pointers serve the following cases. Clearing keeps one case's requests out of the next
    // comparison.
    page.opened.clear();
    QTest::mouseClick(c.target, Qt::LeftButton, {}, c.at);
    EXPECT_EQ(page.opened, c.asked);
  }
  EXPECT_EQ(page.drawer->panel()->width(), TesmarToolbarCubitOverlayDrawer::kPanelWidth);
  EXPECT_EQ(page.drawer->panel()->x(), 900 - TesmarToolbarCubitOverlayDrawer::kPanelWidth);
}

TEST(TesmarToolbarDrawerTest, ChartsToggledInTheDrawerAreKeptAfterReopening) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  {
    DrawerPage page(std::make_shared<TesmarChartToolbarCubitHydrated>(store));
    // Both clicks move away from the defaults, area from off to on and force from on to off, so a
    // state that was not restored could not pass the checks below.
    clickIndicator(page.control<QCheckBox>("showAreaChart"));
    clickIndicator(page.control<QCheckBox>("showForceChart"));
    // Work still queued by the clicks gets its chance to run before the page closes the cubit.
    testing::drainEvents();
  }
  DrawerPage reopened(std::make_shared<TesmarChartToolbarCubitHydrated>(store));
  // The stored state need not be there right after construction, so the test waits for the area
  // chart before it reads the rest.
  ASSERT_TRUE(testing::waitUntil([&] { return reopened.cubit->state().isShowAreaChartEnabled; }));
  EXPECT_FALSE(reopened.cubit->state().isShowForceChartEnabled);
  EXPECT_TRUE(reopened.control<QCheckBox>("showAreaChart")->isChecked());
  EXPECT_FALSE(reopened.control<QCheckBox>("showForceChart")->isChecked());
}

}  // namespace
}  // namespace quantorium
