/*
 * Checks the bars, sidebars, small views and the main page by showing real widgets, changing the
 * state they listen to, and reading back geometry, text and colour. The bar tests own their cubits
 * and streams directly; the main page tests take a dependency tree and a window from a fixture and
 * reach the cubits through the tree. Closing is followed along its whole path, from the quit
 * question through the phases heard inside the window to the close steps and the messages a valve
 * responder receives. Results that depend on layout, animation, a first frame or a coroutine are
 * waited for.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include <QApplication>
#include <QBoxLayout>
#include <QPushButton>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QStackedWidget>
#include <QTest>
#include <QVariantAnimation>

#include "archive_catalog/archive_indexer_bloc.h"
#include "measuring/tesmar_measuring_state.h"
#include "measuring/ui/measurement_timer.h"
#include "measuring/ui/measurement_timer_cubit.h"
#include "pressure_control/external_pressure_control_repository.h"
#include "settings/measurement_identification_cubit.h"
#include "shell_interface/quit_question.h"
#include "shell/left_navigation_menu.h"
#include "shell/main_page.h"
#include "shell/shell_bar_cubits.h"
#include "shell/shell_bars.h"
#include "shell_interface/shell_dialogs.h"
#include "shell_interface/shell_pages.h"
#include "widgets/screen_locker.h"
#include "widgets/snack_bar.h"
#include "pressure_responder_process.h"
#include "shell_test_support.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using Tab = LeftNavigationMenuState;
using testing::saveScreenshot;
using testing::waitUntil;

// Measuring states set by the test.
class MeasuringStateHolder final : public StateHolder<TesmarMeasuringState> {
 public:
  MeasuringStateHolder() : StateHolder(TesmarMeasuringState()) {}
  // Only the kind varies between calls. The other two arguments stay nullopt and false, so a
  // difference seen in the bar can come only from the kind.
  void set(TesmarMeasuringState::Kind kind) { emit(TesmarMeasuringState(std::move(kind), std::nullopt, false)); }
};

// Owns the state behind one bottom bar. The bar gets shared pointers and a stream through links(),
// while the test keeps changing the same objects through the members, and the destructor closes
// the three holders.
struct BarFixture {
  // Declared ahead of the timer cubit, which is constructed with it: members are initialised in
  // this order and destroyed in the reverse one.
  VirtualClock clock;
  std::shared_ptr<BottomBarCubit> bar = std::make_shared<BottomBarCubit>();
  std::shared_ptr<MeasuringStateHolder> measuring = std::make_shared<MeasuringStateHolder>();
  std::shared_ptr<MeasurementTimerCubit> timer = std::make_shared<MeasurementTimerCubit>(clock);
  ValueStreamController<ArchiveIndexProgress> progress{ArchiveIndexProgress{}};

  BottomBarLinks links() {
    return {.bar = bar, .measuring = measuring, .timer = timer, .archiveProgress = progress.stream()};
  }
  ~BarFixture() {
    bar->close();
    measuring->close();
    timer->close();
  }
};

TEST(BottomBarTest, HidesWithItsHolderTurnsDeepOrangeWhileMeasuringAndShowsTheRunningTimer) {
  // Declared before the frame, so the frame and the bar it owns are destroyed first and the
  // holders close after the widgets that listen to them are gone.
  BarFixture f;
  QWidget frame;
  auto* column = new QVBoxLayout(&frame);
  column->setContentsMargins(0, 0, 0, 0);
  auto* above = new QWidget(&frame);
  // The stretch of 1 sends all spare height to the content. The bar has none, so the room it
  // leaves when hidden goes here.
  column->addWidget(above, 1);
  auto* bar = new BottomBar(f.links(), 40, &frame);
  column->addWidget(bar);
  frame.resize(800, 300);
  frame.show();
  // A widget has its final height only after the layout has run, so the size is not compared
  // before that.
  ASSERT_TRUE(waitUntil([&] { return bar->height() > 0; }));
  EXPECT_LE(bar->height(), 40);
  // The normal colour is read from the bar itself and serves as the reference for the states
  // below, which keeps the test independent of the theme.
  const QColor primary = bar->barColor();
  EXPECT_NE(primary, BottomBar::kMeasuringColor);

  // Colour by measuring state: only a running measurement (with or without error) is orange.
  const std::pair<TesmarMeasuringState::Kind, bool> states[] = {
      {TesmarMeasuringStateStarting{}, false}, {TesmarMeasuringStateMeasuring{}, true},
      {TesmarMeasuringWithError{}, true},      {TesmarMeasuringStateStopping{}, false},
      {TesmarMeasuringStateDone{}, false},     {TesmarMeasuringStateIdle{}, false},
  };
  // The same bar goes through the states in turn, so the test also covers the way back: after the
  // orange of the error state, stopping must restore the primary colour. The variant index names
  // the failing state.
  for (const auto& [kind, orange] : states) {
    f.measuring->set(kind);
    EXPECT_EQ(bar->barColor(), orange ? BottomBar::kMeasuringColor : primary) << kind.index();
  }

  // The timer and its divider only while the timer runs.
  EXPECT_EQ(bar->timerView(), nullptr);
  // The timer view is created on start and removed on stop, so its pointer tells whether it
  // exists, not just whether it is visible. It is read without waiting, which requires the bar to
  // react within the call.
  f.timer->start();
  ASSERT_NE(bar->timerView(), nullptr);
  EXPECT_NE(bar->findChild<QFrame*>("bottomBarTimerDivider"), nullptr);
  saveScreenshot(&frame, "bottom_bar_timer");
  f.timer->stop();
  EXPECT_EQ(bar->timerView(), nullptr);

  // Hidden, it gives its room to the content above.
  const int contentHeight = above->height();
  // Visibility changes at once, the layout only on a later pass, hence the wait. With no margins
  // in a frame 300 high, the content must then reach the full 300.
  f.bar->hide();
  EXPECT_FALSE(bar->isVisible());
  ASSERT_TRUE(waitUntil([&] { return above->height() == frame.height(); }));
  EXPECT_GT(above->height(), contentHeight);
  f.bar->show();
  EXPECT_TRUE(bar->isVisible());
}

TEST(BottomBarTest, TheConsoleShowsTheLatestTextAndANewViewGetsItAtOnce) {
  BottomBarCubit bar;
  ConsoleInformation first(bar);
  EXPECT_EQ(first.text(), "");
  bar.addConsoleInfo("Measuring");
  EXPECT_EQ(first.text(), "Measuring");
  EXPECT_EQ(first.previousText(), "");
  // A missing text arrives as an empty one. It replaces the old text like any other, so
  // "Measuring" moves to previousText.
  bar.addConsoleInfo(std::nullopt);
  EXPECT_EQ(first.text(), "");
  EXPECT_EQ(first.previousText(), "Measuring");
  bar.addConsoleInfo("Saving");
  // This view is made after the text was sent and no further text follows, so "Saving" can reach
  // it only as the replayed latest value.
  ConsoleInformation later(bar);
  EXPECT_EQ(later.text(), "Saving");
  bar.close();
}

TEST(AnimatedTextTest, AChangeSlidesInFromItsBeginningAndTheSameTextChangesNothing) {
  AnimatedText text;
  text.resize(200, 30);
  text.show();
  EXPECT_EQ(text.progress(), 0);
  text.setText("one");
  EXPECT_LT(text.progress(), 1);
  ASSERT_TRUE(waitUntil([&] { return text.progress() == 1; }));
  // Setting the same text again must not restart the slide: progress would drop below 1. The
  // previous text also stays empty, since "one" replaced the empty start, whereas a restart would
  // have put "one" there.
  text.setText("one");
  EXPECT_EQ(text.progress(), 1);
  EXPECT_EQ(text.previousText(), "");
  text.setText("two");
  EXPECT_LT(text.progress(), 1);
  EXPECT_EQ(text.previousText(), "one");
}

TEST(ArchiveIndexingStatusTest, ShowsProgressOrItsWarningAndOtherwiseNothing) {
  ValueStreamController<ArchiveIndexProgress> progress{ArchiveIndexProgress{}};
  QWidget frame;
  auto* row = new QHBoxLayout(&frame);
  auto* status = new ArchiveIndexingStatus(progress.stream(), &frame);
  row->addWidget(status);
  frame.show();
  // The remaining time is fixed at 59 seconds, so the expected text can be written out in full;
  // only the two counts differ between cases.
  auto running = [](int done, int total) {
    ArchiveIndexProgress p;
    p.processed = done;
    p.total = total;
    p.isRunning = true;
    p.remaining = std::chrono::seconds(59);
    return p;
  };
  // Still running with 3 of 40 done, so that progress and warning compete for the same place: the
  // warning has to win.
  auto unavailable = running(3, 40);
  unavailable.cacheUnavailable = true;
  const std::tuple<const char*, ArchiveIndexProgress, QString, bool> cases[] = {
      {"before anything", ArchiveIndexProgress{}, "", false},
      {"active, nothing to do", running(0, 0), "", false},
      {"running", running(12, 40), "Indexing files 12 of 40 (~59s remaining)", false},
      {"unavailable while running", unavailable, "Archive index unavailable", true},
  };
  for (const auto& [name, value, text, warning] : cases) {
    SCOPED_TRACE(name);
    // One status widget takes all the cases one after another, so each also checks that the text,
    // visibility and tooltip of the case before are replaced. A run with a total of 0 has nothing
    // to count and stays hidden.
    progress.add(value);
    EXPECT_EQ(status->text(), text);
    EXPECT_EQ(status->isVisible(), !text.isEmpty());
    EXPECT_EQ(status->showsWarning(), warning);
    EXPECT_EQ(status->toolTip(), warning ? "Archive index unavailable. Recreate it in Settings." : "");
  }
  progress.close();
}

TEST(SidebarTest, TheToggleClosesAndReopensTheLeftSidebarAnimatedAndClipped) {
  // The three cubits are declared before the frame and so outlive the widgets in it, which are
  // constructed with them.
  LeftSidebarCubit sidebarState;
  LeftNavigationMenuCubit tabs;
  RightSidebarCubit rightState;
  QWidget frame;
  auto* row = new QHBoxLayout(&frame);
  row->setContentsMargins(0, 0, 0, 0);
  auto* sidebar = new LeftSidebar(sidebarState, tabs, &frame);
  auto* toggle = new LeftSidebarBottomToggle(sidebarState, &frame);
  auto* right = new RightSidebar(rightState, 270, &frame);
  row->addWidget(sidebar);
  row->addWidget(toggle);
  row->addStretch(1);
  row->addWidget(right);
  frame.resize(900, 600);
  frame.show();
  EXPECT_EQ(sidebar->width(), LeftSidebar::kWidth);
  // The right sidebar's cubit starts hidden, so the sidebar takes no room even though it was made
  // with a width of 270.
  EXPECT_EQ(right->width(), 0);
  EXPECT_EQ(sidebar->animation()->duration(), 150);

  toggle->click();
  EXPECT_TRUE(sidebarState.state().hidden);
  // The target switches to 0 within the click, while the real width gets there through the
  // animation. That is why only the width is waited for.
  EXPECT_EQ(sidebar->targetWidth(), 0);
  ASSERT_TRUE(waitUntil([&] { return sidebar->width() == 0; }));
  // Clipped, not squeezed: the menu keeps its width behind the sidebar's edge.
  EXPECT_EQ(sidebar->navigation()->width(), LeftSidebar::kWidth);
  toggle->click();
  EXPECT_FALSE(sidebarState.state().hidden);
  ASSERT_TRUE(waitUntil([&] { return sidebar->width() == LeftSidebar::kWidth; }));
  EXPECT_EQ(right->width(), 0);

  // The pages below see it as their sidebar.
  static_cast<LeftSidebarControl*>(sidebar)->hide();
  // Called through the interface, hide() changes the cubit and not just the widget, so whatever
  // follows the cubit sees it. QWidget has functions of the same names, hence the cast.
  EXPECT_TRUE(sidebarState.state().hidden);
  static_cast<LeftSidebarControl*>(sidebar)->show();
  EXPECT_FALSE(sidebarState.state().hidden);
}

TEST(SmallViewsTest, ToggleButtonsReportThePressedPositionAndTheHeaderShowsItsTitle) {
  // Declared before the buttons because their callback writes to it by reference.
  std::vector<int> pressed;
  QuantoriumToggleButtons buttons({true, false, false}, [&](int position) { pressed.push_back(position); },
                                  {new QLabel("L"), new QLabel("Both"), new QLabel("R")});
  buttons.show();
  // Each button must keep at least 44 by 44 pixels, even with a label as narrow as "L".
  for (int i = 0; i < buttons.count(); ++i) {
    EXPECT_GE(buttons.button(i)->width(), 44);
    EXPECT_GE(buttons.button(i)->height(), 44);
  }
  buttons.button(2)->click();
  buttons.button(0)->click();
  EXPECT_EQ(pressed, (std::vector<int>{2, 0}));
  EXPECT_TRUE(buttons.button(0)->property("selected").toBool());
  // A new selection replaces the old one as a whole: position 0 loses its mark and position 2
  // gains it.
  buttons.setSelection({false, false, true});
  EXPECT_FALSE(buttons.button(0)->property("selected").toBool());
  EXPECT_TRUE(buttons.button(2)->property("selected").toBool());

  WorkspaceHeader header;
  header.resize(600, 90);
  header.show();
  EXPECT_EQ(header.findChild<QLabel*>("workspaceHeaderTitle")->text(), "AI biomechanics");
  saveScreenshot(&header, "workspace_header");
}

// --- The main page ---------------------------------------------------------------------------------

// Close steps recorded, in pages offered at `at` for the test.
class RecordedCloseSteps {
 public:
  // The recorded steps capture this object by pointer, so it has to stay where it is for as long
  // as the window can still run a close.
  explicit RecordedCloseSteps(QObject* at) : pages(at) {
    // The lambda is a coroutine, and its capture lives in the lambda object, not in the coroutine
    // frame. Keeping it in the offered pages keeps the capture valid while the step runs.
    pages.value.stopManufacturerMeasurements = [this]() -> QCoro::Task<> {
      steps.push_back("manufacturer");
      co_return;
    };
    // The reason is taken by value, so the coroutine owns its copy whatever happens to the
    // caller's string.
    pages.value.emergencyRelease = [this](QWidget*, std::string reason) -> QCoro::Task<> {
      steps.push_back("release: " + reason);
      co_return;
    };
  }
  testing::OfferedPages pages;
  // Holds the steps in the order they ran. A test may let other listeners write here as well,
  // which makes their order relative to the close steps comparable.
  std::vector<std::string> steps;
};

// Builds the main page on the inherited tree and window with the fixture's clock. showPage()
// returns without waiting, so a test can look at the state before the first frame; one that closes
// the window waits for its exposure itself.
class MainPageTest : public testing::RootWindowTest {
 protected:
  MainPage* showPage(std::optional<std::filesystem::path> file = std::nullopt) {
    auto* page = new MainPage(*root, window.get(), std::move(file), fixture.clock);
    window->setCentralWidget(page);
    window->show();
    return page;
  }
  static QDialog* waitForDialog(const char* name) {
    QDialog* dialog = nullptr;
    // Dialogs open from queued work, so this polls while events run. If none appears in time the
    // pointer stays null, which the tests check before using it.
    waitUntil([&] { return (dialog = testing::openDialog(name)) != nullptr; });
    return dialog;
  }
  // Null either when no dialog came or when the one found is not a ShellDialog.
  static ShellDialog* waitForShellDialog(const char* name) { return dynamic_cast<ShellDialog*>(waitForDialog(name)); }
  // A tree made again while the configuration names the valve on `valvePort`.
  void remakeTreeWithTheValveOn(const std::string& valvePort) {
    // The window goes first because its widgets were built on the old tree, which is closed next.
    // Pointers into the old window are invalid from here on, so this helper has to run before
    // showPage().
    window.reset();
    root->close();
    // Starts from the current configuration, or the defaults if there is none, so that only the
    // pressure control section differs.
    AppConfig config = fixture.config->current().value_or(AppConfig::appConfigDefaults());
    config.externalPressureControl = {.enabled = true, .valveSerialPort = valvePort, .valveMaxPressureBar = 3};
    auto inputs = fixture.inputs();
    inputs.config = std::make_shared<AppConfigHolder>(config);
    // The new tree is fully built before the assignment destroys the old one, so both exist for a
    // moment. The old one has been closed by then.
    root = std::make_unique<GlobalDependencyInjection>(std::move(inputs));
    window = std::make_unique<QMainWindow>();
    window->resize(1280, 800);
    root->attachTo(window.get());
  }
};

TEST_F(MainPageTest, LaysOutTheSidebarsTheTabsTheBottomBarAndTheToggle) {
  auto* page = showPage();
  ASSERT_TRUE(waitUntil([&] { return page->bottomBar()->height() == MainPage::kBottomBarHeight; }));
  EXPECT_EQ(page->leftSidebar()->width(), LeftSidebar::kWidth);
  EXPECT_EQ(page->rightSidebar()->width(), 0);
  EXPECT_EQ(page->tabs()->count(), 9);
  auto* centre = page->bottomBar()->parentWidget();
  // The bar at the bottom of the centre, 8 below the content; the toggle 8 from the left and 56
  // from the bottom, above both.
  EXPECT_EQ(page->bottomBar()->geometry().bottom(), centre->height() - 1);
  // QRect::bottom() is the last row inside the rectangle, hence the added 1. If the content covers
  // rows 0 to 99, bottom() is 99 and the bar starts at 99 + 1 + 8 = 108.
  EXPECT_EQ(page->mainContent()->geometry().bottom() + 1 + 8, page->bottomBar()->y());
  EXPECT_EQ(page->sidebarToggle()->x(), 8);
  EXPECT_EQ(page->sidebarToggle()->geometry().bottom() + 1, centre->height() - 56);
  root->read<BottomBarCubit>()->addConsoleInfo("Measuring");
  saveScreenshot(window.get(), "main_page_layout");
  // With the sidebar hidden the toggle is still there to bring it back.
  page->sidebarToggle()->click();
  ASSERT_TRUE(waitUntil([&] { return page->leftSidebar()->width() == 0; }));
  EXPECT_TRUE(page->sidebarToggle()->isVisible());
  page->sidebarToggle()->click();
  ASSERT_TRUE(waitUntil([&] { return page->leftSidebar()->width() == LeftSidebar::kWidth; }));
}

TEST_F(MainPageTest, EachTabKeepsItsBodyAndPagesAndBackAsksTheTopPage) {
  auto* page = showPage();
  auto tabs = root->read<LeftNavigationMenuCubit>();
  tabs->select(Tab::archive);
  QWidget* archive = page->currentContent();
  ASSERT_NE(archive, nullptr);
  auto* navigator = findInTree<PageNavigator>(archive);
  ASSERT_EQ(navigator, &page->mainContent()->navigator(Tab::archive));
  // A locked page refuses the way back and says why in the page's snack bar.
  auto* locker = new ZelvoScreenLocker(new QLabel("busy"), true, "Still working");
  navigator->push(locker);
  // Leaving and returning must bring back the same body widget, with the pushed page still on top
  // of its navigator.
  tabs->select(Tab::measure);
  tabs->select(Tab::archive);
  EXPECT_EQ(page->currentContent(), archive);
  EXPECT_EQ(page->mainContent()->navigator(Tab::archive).top(), locker);
  // Refused: the depth stays 2, the tab's first page and the locked one, and the text given to the
  // locker appears in the messenger. Once unlocked, the same call succeeds.
  navigator->pop();
  EXPECT_EQ(page->mainContent()->navigator(Tab::archive).depth(), 2);
  EXPECT_EQ(page->messenger()->label()->text(), "Still working");
  locker->setLocked(false);
  navigator->pop();
  EXPECT_EQ(page->mainContent()->navigator(Tab::archive).depth(), 1);
  // The first page is never popped; other tabs were never touched.
  navigator->pop();
  EXPECT_EQ(page->mainContent()->navigator(Tab::archive).depth(), 1);
  EXPECT_EQ(page->mainContent()->body(Tab::ai), nullptr);
}

TEST_F(MainPageTest, AStartupFileShowsTheArchiveTabAfterTheFirstFrame) {
  auto tabs = root->read<LeftNavigationMenuCubit>();
  {
    // A page gone before its first frame hands nothing over.
    auto* early = new MainPage(*root, nullptr, std::filesystem::path("/data/gone.tesmar"), fixture.clock);
    // Deleted before the event loop has run. Draining afterwards would deliver a hand-over still
    // queued, and the tab must stay where it started.
    delete early;
    testing::drainEvents();
    EXPECT_EQ(tabs->state(), Tab::manageDevices);
  }
  showPage(fixture.folder.path() / "walk.tesmar");
  // Right after show() the tab is unchanged; the switch comes only once events run.
  EXPECT_EQ(tabs->state(), Tab::manageDevices);
  ASSERT_TRUE(waitUntil([&] { return tabs->state() == Tab::archive; }));
}

// A page in the window that drives the bench: it hears the quit question's phases.
class QuitQuestionListener final : public QWidget {
 public:
  // Keeps a reference to the caller's vector, which therefore has to exist for as long as phases
  // can arrive.
  QuitQuestionListener(std::vector<std::string>& heard, QWidget* parent) : QWidget(parent), _heard(heard) {}

 protected:
  bool event(QEvent* event) override {
    if (event->type() != QuitQuestionEvent::type()) return QWidget::event(event);
    // The cast relies on the type check above; other events have already gone to the base class.
    const auto phase = static_cast<QuitQuestionEvent*>(event)->phase();
    _heard.push_back(phase == QuitQuestionEvent::Phase::asked      ? "asked"
                     : phase == QuitQuestionEvent::Phase::declined ? "declined"
                                                                   : "quitting");
    return true;
  }

 private:
  std::vector<std::string>& _heard;
};

TEST_F(MainPageTest, ClosingTheWindowAsksAndOnlyQuitStopsTheHardwareAndCloses) {
  RecordedCloseSteps steps(window.get());
  showPage();
  // Writes into the same vector as the close steps, so one comparison covers the order of both.
  // The window owns the listener as its parent.
  new QuitQuestionListener(steps.steps, window.get());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // This call does not close the window yet; it only brings up the question, and the window stays
  // visible until the answer.
  window->close();
  auto* dialog = waitForShellDialog("closeConfirmation");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Exit?");
  EXPECT_EQ(dialog->findChild<QLabel*>("dialogText")->text(), "Are you sure you want to quit?");
  saveScreenshot(dialog, "close_confirmation");
  // A second close while it asks opens no second dialog.
  window->close();
  dialog->button("cancel")->click();
  testing::drainEvents();
  EXPECT_TRUE(window->isVisible());
  // One "asked" for two close calls: the second, made while the dialog was open, started nothing.
  EXPECT_EQ(steps.steps, (std::vector<std::string>{"asked", "declined"})) << "no hardware step on Cancel";

  window->close();
  dialog = waitForShellDialog("closeConfirmation");
  ASSERT_NE(dialog, nullptr);
  dialog->button("quit")->click();
  ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
  // The pages end what they run on the bench before the release.
  EXPECT_EQ(steps.steps, (std::vector<std::string>{"asked", "declined", "asked", "quitting", "manufacturer",
                                                   "release: application window closing"}));
}

TEST_F(MainPageTest, AFailedCloseStepLeavesTheWindowOpenAndTheNextCloseAsksAgain) {
  RecordedCloseSteps steps(window.get());
  bool fail = true;
  steps.pages.value.stopManufacturerMeasurements = [&]() -> QCoro::Task<> {
    // exchange returns the old value and stores false, so the first run throws before recording
    // anything and the next one records its step.
    if (std::exchange(fail, false)) throw std::runtime_error("the measurement did not stop");
    steps.steps.push_back("manufacturer");
    co_return;
  };
  showPage();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->close();
  auto* dialog = waitForShellDialog("closeConfirmation");
  ASSERT_NE(dialog, nullptr);
  // The dialog may be deleted after the answer. The QPointer turns null then, so the wait below
  // can test it without touching freed memory.
  QPointer<QDialog> asked(dialog);
  dialog->button("quit")->click();
  ASSERT_TRUE(waitUntil([&] { return !asked || !asked->isVisible(); }));
  testing::drainEvents();
  EXPECT_TRUE(window->isVisible());
  // Empty also means that the pressure release did not run: a failure in the first step ends the
  // sequence.
  EXPECT_TRUE(steps.steps.empty());

  window->close();
  dialog = waitForShellDialog("closeConfirmation");
  ASSERT_NE(dialog, nullptr) << "the close guard stuck after the failed step";
  dialog->button("quit")->click();
  ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
  EXPECT_EQ(steps.steps, (std::vector<std::string>{"manufacturer", "release: application window closing"}));
}

TEST_F(MainPageTest, QuittingReleasesThePressureAtTheValve) {
  testing::SocatPair pair;
  ASSERT_TRUE(pair.ready);
  testing::PressureResponderProcess valve(pair.far, "valve");
  ASSERT_TRUE(valve.ready);
  // Has to come before showPage(), since it replaces both the tree and the window.
  remakeTreeWithTheValveOn(pair.near);

  showPage();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->close();
  auto* dialog = waitForShellDialog("closeConfirmation");
  ASSERT_NE(dialog, nullptr);
  dialog->button("quit")->click();
  ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
  // The responder is a separate process, so its two messages are waited for before their content
  // and order are compared.
  ASSERT_TRUE(valve.waitForReceived(2));
  EXPECT_EQ(valve.received(), (std::vector<std::string>{"02 25 00 25", "02 26 00 26"}));
  EXPECT_FALSE(root->read<ExternalPressureControlRepository>()->isValveConnected());
}

// The valve's responder ended while the valve holds 50 kPa, then Quit: the Exit question says that
// quitting waits on the bench, the release goes out and is not answered, and exactly one alarm is
// on top of the window, which stays until the alarm is acknowledged.
TEST_F(MainPageTest, QuittingWithTheValveEndedInAHoldSaysSoAndAlarmsOnceBeforeTheWindowGoes) {
  testing::SocatPair pair;
  ASSERT_TRUE(pair.ready);
  testing::PressureResponderProcess valve(pair.far, "valve");
  ASSERT_TRUE(valve.ready);
  remakeTreeWithTheValveOn(pair.near);
  showPage();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  auto pressure = root->read<ExternalPressureControlRepository>();
  // Runs the task to its end, so the valve is known to hold the pressure before its responder is
  // ended. In the other order there would be no hold to warn about.
  ASSERT_EQ(testing::runTask(pressure->setPressureForLevelKpa(50)).phase, ExternalPressureControlPhase::pressureSet);
  ASSERT_TRUE(valve.terminate());

  window->close();
  auto* dialog = waitForShellDialog("closeConfirmation");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLabel*>("dialogText")->text(),
            "Are you sure you want to quit? The bench may still be under pressure: before the program ends it sends "
            "the valve its release once more and waits for the answer.");
  dialog->button("quit")->click();
  const auto visibleAlarms = [] {
    int shown = 0;
    // Each comparison adds 0 or 1. All top-level widgets are counted, because looking up one
    // dialog by name could not reveal a second alarm.
    for (QWidget* w : QApplication::topLevelWidgets()) shown += w->objectName() == "pressureValveAlarm" && w->isVisible();
    return shown;
  };
  // The long limit leaves room for the release to go unanswered first, as the alarm follows only
  // after that.
  ASSERT_TRUE(waitUntil([&] { return visibleAlarms() > 0; }, 30000));
  // Keeps events running for another second, so that a second alarm would have time to appear
  // before the count.
  testing::pumpFor(1s);
  EXPECT_EQ(visibleAlarms(), 1);
  EXPECT_EQ(QApplication::activeWindow(), testing::openDialog("pressureValveAlarm")) << "on top";
  EXPECT_TRUE(window->isVisible()) << "the window waits for the acknowledgement";
  EXPECT_TRUE(pressure->pressureLeft());
  testing::openDialog("pressureValveAlarm")->findChild<QPushButton*>("acknowledge")->click();
  ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }, 30000));
  EXPECT_EQ(visibleAlarms(), 0) << "no second alarm for the same way out";
}

TEST_F(MainPageTest, TheMeasureTabAsksForTheIdentificationEachTimeItShows) {
  auto settings = root->read<MeasurementIdentificationCubit>();
  auto tabs = root->read<LeftNavigationMenuCubit>();
  auto* page = showPage();
  // No slot enabled: nothing is asked.
  tabs->select(Tab::measure);
  testing::drainEvents();
  EXPECT_EQ(page->mainContent()->identificationPrompts(), 0);
  // The tab is left so that selecting it below is a real change; selecting the current tab again
  // notifies nobody.
  tabs->select(Tab::manageDevices);

  settings->toggleSlot(0, true);
  // Two rounds show that Cancel does not settle the question: the count goes to 1, then to 2, with
  // a visit to another tab in between.
  for (int round = 1; round <= 2; ++round) {
    tabs->select(Tab::measure);
    auto* dialog = waitForDialog("measurementIdentificationDialog");
    ASSERT_NE(dialog, nullptr) << round;
    EXPECT_EQ(page->mainContent()->identificationPrompts(), round);
    dialog->findChild<QPushButton*>("cancel")->click();
    testing::drainEvents();
    tabs->select(Tab::archive);
  }
}

TEST_F(MainPageTest, AStartOnTheMeasureTabAsksOnceAtTheFirstFrame) {
  // Slot and tab are both set before the page exists, so the page sees no tab change and has to
  // ask on its own when it first shows.
  root->read<MeasurementIdentificationCubit>()->toggleSlot(1, true);
  root->read<LeftNavigationMenuCubit>()->select(Tab::measure);
  auto* page = showPage();
  ASSERT_NE(waitForDialog("measurementIdentificationDialog"), nullptr);
  EXPECT_EQ(page->mainContent()->identificationPrompts(), 1);
}

}  // namespace
}  // namespace quantorium
