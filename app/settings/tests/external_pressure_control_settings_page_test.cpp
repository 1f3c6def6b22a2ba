// The pressure-control page as a user meets it: the tile on the settings page opens it, the ports
// of the simulated pair are offered under their catalogue names, a port no listing shows is typed,
// the valve range keeps only the valve sizes, a 70 kPa test shows target, reading and difference,
// and Back releases the valve first; a release that fails keeps the page.
#include "settings/external_pressure_control_settings_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "pressure_control/pressure_worker_client.h"
#include "settings/settings_page.h"
#include "test_support.h"
#include "texts/app_localizations.h"
#include "texts/localizations.h"
#include "widget_test_support.h"
#include "widgets/page_navigator.h"
#include "widgets/widget_tree.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// A valve whose stop can be made to fail; every command is kept.
class RecordingValve : public PressureValveController {
 public:
  // Connecting succeeds for whatever port and range it is given, so in these tests a failure can
  // only start at stop().
  QCoro::Task<> connect(std::string, double) override { co_return; }
  QCoro::Task<> setPressureKpa(double kPa) override {
    // The level is kept as the text formatDouble gives it. Zero is therefore recorded as "set
    // 0.0", the exact string a later test looks for among the commands.
    commands.push_back("set " + formatDouble(kPa));
    co_return;
  }
  QCoro::Task<> stop() override {
    // The command is recorded before the throw, so a refused stop still counts. The test that
    // leaves without a release relies on this when it compares the number of stops before and
    // after.
    commands.push_back("stop");
    if (failStop) throw ExternalPressureControlException(PressureTextKey::valveRejected);
    co_return;
  }
  QCoro::Task<> disconnect() override { co_return; }
  // One listed port is enough here, and it is deliberately none of the /dev/pts names the tests
  // use. Those reach the configuration by typing or through the starting section.
  QCoro::Task<std::vector<std::string>> listPorts() override { co_return std::vector<std::string>{"/dev/ttyUSB0"}; }
  std::vector<std::string> commands;
  bool failStop = false;
};

// Answers 70.25 kPa to each reading, whatever the valve was set to, so a test can compare a whole
// message with its number. It lists no ports.
class SteadyManometer : public PressureManometerController {
 public:
  QCoro::Task<> connect(std::string) override { co_return; }
  QCoro::Task<double> readPressureKpa() override { co_return 70.25; }
  QCoro::Task<> disconnect() override { co_return; }
  QCoro::Task<std::vector<std::string>> listPorts() override { co_return std::vector<std::string>{}; }
};

// Shows the real settings page in a window-sized stack and collects what leaves the cubit:
// configurations to be saved go to `writes`, alarms of the repository go to `alarms`. A test
// supplies the two controllers and the starting section through make(), then reaches the page
// through openFromTheSettingsPage().
class ExternalPressureControlSettingsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stack.resize(1280, 900);
    // The navigator and the English texts are attached to the stack before a page is added to it.
    // Pages are children of the stack and are built with both already in place.
    provideInTree<PageNavigator>(&stack, &navigator);
    Localizations::install(&stack, localeOfTag("en"), {&AppLocalizations::delegate()});
  }
  // Builds the repository over the two controllers and the cubit over the repository, both
  // starting from the same section. Both callbacks capture the fixture, so what they collect can
  // be read at any point in the test body.
  std::shared_ptr<ExternalPressureControlSettingsCubit> make(std::shared_ptr<PressureValveController> valve,
                                                             std::shared_ptr<PressureManometerController> manometer,
                                                             ExternalPressureControlAppConfig section) {
    auto repository = ExternalPressureControlRepository::create(
        std::move(valve), std::move(manometer), section, Clock::system(),
        {.alarm = [this](const PressureAlarm& alarm) { alarms.push_back(alarm); }});
    return ExternalPressureControlSettingsCubit::create(section, repository, Clock::system(),
                                                        [this](ExternalPressureControlAppConfig written)
                                                            -> QCoro::Task<Result<std::string>> {
                                                          // The write is kept and answered with success, so
                                                          // saving never fails here. The last element is the
                                                          // newest configuration.
                                                          writes.push_back(written);
                                                          co_return Success<>::empty();
                                                        });
  }
  // The settings page with the tile, and the page the tile opens.
  ExternalPressureControlSettingsPage* openFromTheSettingsPage(std::shared_ptr<ExternalPressureControlSettingsCubit> cubit) {
    // The cubit is moved into the dependencies. A test that needs its state afterwards keeps its
    // own shared pointer, as the callers here do.
    SettingsPageDependencies dependencies{.simulatedDevices = simulation, .pressureControl = std::move(cubit)};
    auto* settings = new SettingsPage(dependencies, false, new QLabel("app bar"), &stack);
    stack.addWidget(settings);
    stack.show();
    // The click below needs a window that is really on screen. EXPECT is used because the ASSERT
    // macros return without a value and cannot stand in a function that returns a pointer.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&stack));
    ExternalPressureControlSettingsTile* tile = nullptr;
    for (auto* widget : settings->findChildren<QWidget*>()) {
      // The tile is found by its C++ type among all descendants. If there were several, the last
      // one would be used; with none the function returns null, which callers check before going
      // on.
      if (auto* found = dynamic_cast<ExternalPressureControlSettingsTile*>(widget)) tile = found;
    }
    if (!tile) return nullptr;
    QTest::mouseClick(tile->actionButton(), Qt::LeftButton);
    // Null as well when the click left some other page on top, so a non-null result proves that
    // the tile opened the right page.
    return dynamic_cast<ExternalPressureControlSettingsPage*>(stack.currentWidget());
  }
  // Picks an entry by the words the user sees. setCurrentIndex() alone does not emit activated(),
  // which Qt keeps for a choice made by the user, so the signal is emitted by hand. A missing
  // entry ends only this helper, not the calling test.
  static void choose(QComboBox* field, const QString& shown) {
    const int index = field->findText(shown);
    ASSERT_GE(index, 0) << shown.toStdString();
    field->setCurrentIndex(index);
    Q_EMIT field->activated(index);
  }
  // Replaces the content as a user would and commits it with Return. Without selectAll() the keys
  // would be added to the old text: "5" typed into a field holding "16" would not give "5".
  static void type(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
  }

  // The order of these members matters: `simulation` is built from `store` and `navigator` from
  // `stack`, and members are initialised in the order they are declared.
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  std::shared_ptr<SimulatedDebugSettings> simulation = std::make_shared<SimulatedDebugSettings>(store);
  QStackedWidget stack;
  StackedPageNavigator navigator{&stack};
  std::vector<ExternalPressureControlAppConfig> writes;
  std::vector<PressureAlarm> alarms;
};

TEST_F(ExternalPressureControlSettingsPageTest, TheSimulatedPairIsChosenTestedAndReleasedOnBack) {
  simulation->setSimulatedDevicesEnabled(true);
  // Both controllers get the same registry, which is what makes the valve and the manometer a
  // pair. The test also reads the pressure the valve was really given from it.
  SimulatedPressureHardwareRegistry registry{[] { return ManometerNoise{}; }};
  const auto simulated = [] { return true; };
  // A maximum of 0 bar stands for a range not chosen yet, so the 70 kPa button has to stay
  // disabled until a size is typed.
  auto cubit = make(std::make_shared<IsolatedSerialPressureValveController>(registry, simulated, PressureWorkerSetup{}),
                    std::make_shared<IsolatedSerialPressureManometerController>(registry, simulated, PressureWorkerSetup{}),
                    {.valveMaxPressureBar = 0});
  auto* page = openFromTheSettingsPage(cubit);
  ASSERT_NE(page, nullptr);
  auto* card = page->card();
  // The port list is filled some time after the page opens. Choosing before the entry is there
  // would fail inside choose().
  ASSERT_TRUE(testing::pumpUntil([&] { return card->valvePortField()->findText("Simulation valve port (paired)") >= 0; }, 10s));

  // A stretched box takes a press only on its mark and words.
  QTest::mouseClick(card->enabledSwitch(), Qt::LeftButton, {}, QPoint(8, card->enabledSwitch()->height() / 2));
  choose(card->valvePortField(), "Simulation valve port (paired)");
  choose(card->manometerPortField(), "Simulation manometer port (paired)");
  EXPECT_FALSE(card->button("setSeventyKpa")->isEnabled()) << "no valve range yet";

  // The range keeps only the valve sizes: 16,0 is 16 bar; 5 bar is refused and 16 stays.
  type(card->valveRangeField(), "16,0");
  EXPECT_EQ(cubit->state().config.valveMaxPressureBar, 16);
  // The accepted value is written back in its plain form, so the field shows "16" after "16,0" was
  // typed.
  EXPECT_EQ(card->valveRangeField()->text(), "16");
  type(card->valveRangeField(), "5");
  // A refused entry leaves the configuration alone: 16 is still in force while the error is shown,
  // and the next valid entry, 3, hides the error again.
  EXPECT_EQ(cubit->state().config.valveMaxPressureBar, 16);
  EXPECT_FALSE(card->valveRangeError()->isHidden());
  type(card->valveRangeField(), "3");
  EXPECT_TRUE(card->valveRangeError()->isHidden());
  const auto& config = cubit->state().config;
  EXPECT_TRUE(config.enabled);
  // The lists show catalogue names, but the configuration must hold the port identifiers of the
  // registry. Storing the displayed words would leave nothing to connect to.
  EXPECT_EQ(config.valveSerialPort, SimulatedPressureHardwareRegistry::kValvePort);
  EXPECT_EQ(config.manometerSerialPort, SimulatedPressureHardwareRegistry::kManometerPort);
  EXPECT_EQ(config.valveMaxPressureBar, 3);

  // The connection test at 70 kPa: target, reading and their difference.
  ASSERT_TRUE(card->button("setSeventyKpa")->isEnabled());
  QTest::mouseClick(card->button("setSeventyKpa"), Qt::LeftButton);
  // The test runs asynchronously, and the reading comes last of what is checked here. If it does
  // not arrive within 20 s, the failure prints the cubit's message.
  ASSERT_TRUE(testing::pumpUntil([&] { return cubit->state().lastManometerPressureKpa.has_value(); }, 20s))
      << cubit->state().message.value_or("");
  EXPECT_TRUE(card->resultLabel()->text().contains("Valve target: <b>70.00 kPa</b>"));
  EXPECT_TRUE(card->resultLabel()->text().contains("Difference: <b>"));
  // The pair is fetched now and kept, so its target can still be read after the page has gone.
  auto pair = registry.pairForValvePort(SimulatedPressureHardwareRegistry::kValvePort);
  // The simulated valve takes exactly 70. The tests below use a RecordingValve on the same 3 bar
  // range, where the setpoint becomes 69.
  EXPECT_EQ(pair->targetPressureKpa(), 70);
  testing::saveScreenshot(&stack, "external_pressure_control_page");
  stack.resize(1100, 720);
  // The resize takes effect through events. They are processed first, so that the geometry checked
  // below belongs to the new size.
  testing::drainEvents();
  testing::saveScreenshot(&stack, "external_pressure_control_page_1100x720");
  // Nothing cut at the right edge (the list scrolls downwards) and every label whole.
  for (auto* button : card->findChildren<QPushButton*>()) {
    // Hidden buttons may have no settled geometry, so only visible ones are measured.
    if (!button->isVisible()) continue;
    // The button's right edge is translated into window coordinates: a button 180 wide starting at
    // 900 ends at 1080 and fits into 1100.
    EXPECT_LE(button->mapTo(&stack, QPoint(button->width(), 0)).x(), stack.width()) << button->objectName().toStdString();
    EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()) + button->iconSize().width())
        << button->objectName().toStdString() << ": its words are wider than the button";
  }

  // Back releases the valve before the page goes.
  QTest::mouseClick(page->bar()->backButton(), Qt::LeftButton);
  // The old page is only compared by address and not dereferenced, so the wait holds even if the
  // page has been deleted by then.
  ASSERT_TRUE(testing::pumpUntil([&] { return stack.currentWidget() != page; }, 20s));
  // Read as soon as the page is off the top, with no further wait. A release that merely started
  // on the way out could still show 70 here.
  EXPECT_EQ(pair->targetPressureKpa(), 0);
  ASSERT_TRUE(testing::pumpUntil([&] { return !writes.empty(); }, 5s)) << "the edits were written after their pause";
  EXPECT_EQ(writes.back().valveMaxPressureBar, 3);
}

TEST_F(ExternalPressureControlSettingsPageTest, APortTypedByHandIsKeptAndAFailedReleaseKeepsThePage) {
  auto valve = std::make_shared<RecordingValve>();
  // The range and the switch are set from the start and only the ports are empty, so typing two
  // ports is all that is needed before the 70 kPa test.
  auto cubit = make(valve, std::make_shared<SteadyManometer>(),
                    {.enabled = true, .valveSerialPort = "", .valveMaxPressureBar = 3, .manometerSerialPort = ""});
  auto* page = openFromTheSettingsPage(cubit);
  ASSERT_NE(page, nullptr);
  auto* card = page->card();
  // Pseudo-terminals are not listed: their names are typed.
  type(card->valvePortField()->lineEdit(), "/dev/pts/17");
  // The spaces around this name are part of the test: " /dev/pts/19 " has to be stored as
  // "/dev/pts/19".
  type(card->manometerPortField()->lineEdit(), " /dev/pts/19 ");
  EXPECT_EQ(cubit->state().config.valveSerialPort, "/dev/pts/17");
  EXPECT_EQ(cubit->state().config.manometerSerialPort, "/dev/pts/19");

  QTest::mouseClick(card->button("setSeventyKpa"), Qt::LeftButton);
  // The valve on a wire is given its step: 70 kPa on 3 bar is 69 kPa.
  ASSERT_TRUE(testing::pumpUntil([&] { return cubit->state().lastSetpointKpa == 69.0 && !cubit->state().isBusy; }));
  // The valve starts to refuse only after the setpoint is reached and the cubit is idle, so the
  // failure hits the release and not the pressure test before it.
  valve->failStop = true;
  QTest::mouseClick(page->bar()->backButton(), Qt::LeftButton);
  // isShuttingDown() returning to false marks the end of the release attempt. The message may be
  // visible from the earlier test already, so its visibility alone would not show that.
  ASSERT_TRUE(testing::pumpUntil([&] { return !page->isShuttingDown() && card->messageLabel()->isVisible(); }));
  EXPECT_EQ(stack.currentWidget(), page) << "the page stays over a valve that may hold its pressure";
  // The sentence has two parts: what failed, and after the colon the wording of the valveRejected
  // key that stop() threw.
  EXPECT_EQ(card->messageLabel()->text(), "Could not stop pressure valve: Pressure valve rejected the command");
  // Zero pressure was asked of the valve as well, so a refused stop is not the only thing the
  // release attempted.
  EXPECT_NE(std::find(valve->commands.begin(), valve->commands.end(), "set 0.0"), valve->commands.end());

  // The same Back button has to work again after a failed attempt. With stop() succeeding, the
  // page now closes.
  valve->failStop = false;
  QTest::mouseClick(page->bar()->backButton(), Qt::LeftButton);
  ASSERT_TRUE(testing::pumpUntil([&] { return stack.currentWidget() != page; }));
}

// A valve that does not answer its release never locks the user in: the page says why it stays
// and how to leave, Back tries again, and leaving without the release raises the bench's alarm
// once where the chamber may still hold pressure.
TEST_F(ExternalPressureControlSettingsPageTest, AFailedReleaseSaysHowToLeaveAndLeavingWithoutItRaisesTheAlarm) {
  auto valve = std::make_shared<RecordingValve>();
  auto cubit = make(valve, std::make_shared<SteadyManometer>(),
                    {.enabled = true, .valveSerialPort = "/dev/pts/17", .valveMaxPressureBar = 3,
                     .manometerSerialPort = "/dev/pts/19"});
  auto* page = openFromTheSettingsPage(cubit);
  ASSERT_NE(page, nullptr);
  // Leaving may delete the page. The QPointer turns null in that case, which lets the wait further
  // down test it without touching a dead object.
  QPointer<ExternalPressureControlSettingsPage> watched(page);
  auto* card = page->card();
  QTest::mouseClick(card->button("setSeventyKpa"), Qt::LeftButton);
  ASSERT_TRUE(testing::pumpUntil([&] { return cubit->state().lastSetpointKpa == 69.0 && !cubit->state().isBusy; }));
  valve->failStop = true;
  // The notice must not be there before a release has failed; otherwise its visibility after Back
  // would prove nothing.
  EXPECT_TRUE(page->notReleasedNotice()->isHidden());
  QTest::mouseClick(page->bar()->backButton(), Qt::LeftButton);
  ASSERT_TRUE(testing::pumpUntil([&] { return !page->isShuttingDown() && card->messageLabel()->isVisible(); }));
  EXPECT_EQ(stack.currentWidget(), page);
  ASSERT_TRUE(page->notReleasedNotice()->isVisible()) << "why it stays and how to leave";
  // The hint and the leave button have no accessor on the page and are found by object name, so
  // renaming either object breaks this test.
  auto* hint = page->findChild<QLabel*>("valveNotReleasedHint");
  ASSERT_TRUE(hint);
  EXPECT_TRUE(hint->text().startsWith("The valve did not answer its release.")) << hint->text().toStdString();
  auto* leave = page->findChild<QPushButton*>("leaveUnreleased");
  ASSERT_TRUE(leave);
  EXPECT_TRUE(leave->isVisible());
  EXPECT_EQ(leave->text(), "Leave without releasing");
  EXPECT_TRUE(alarms.empty()) << "the page says it itself while it stays";
  testing::saveScreenshot(&stack, "external_pressure_control_not_released");
  stack.resize(1100, 720);
  testing::drainEvents();
  EXPECT_LE(leave->mapTo(&stack, QPoint(leave->width(), 0)).x(), stack.width()) << "in view at 1100 x 720";
  EXPECT_GE(leave->width(), leave->fontMetrics().horizontalAdvance(leave->text())) << "its words whole";
  testing::saveScreenshot(&stack, "external_pressure_control_not_released_1100x720");

  // Counted after the first failed release, so that only a stop sent while leaving can raise the
  // number.
  const auto stopsBefore = std::count(valve->commands.begin(), valve->commands.end(), "stop");
  QTest::mouseClick(leave, Qt::LeftButton);
  // Leaving counts as done either when the page was deleted or when another widget is on top. The
  // null check comes first.
  ASSERT_TRUE(testing::pumpUntil([&] { return !watched || stack.currentWidget() != watched; }));
  // The release is tried once more on the way out and, unanswered, raises the alarm once.
  ASSERT_TRUE(testing::pumpUntil([&] { return !alarms.empty(); }));
  // Pending events are processed before counting, so a second alarm already on its way would be
  // seen. The size is asserted because front() needs an element.
  testing::drainEvents();
  ASSERT_EQ(alarms.size(), 1u);
  // The alarm carries the 70 kPa that was requested, not the 69 kPa setpoint the valve's step made
  // of it.
  EXPECT_EQ(alarms.front().lastSetKpa, 70.0) << "the level asked of the valve";
  EXPECT_GT(std::count(valve->commands.begin(), valve->commands.end(), "stop"), stopsBefore);
}

// The page words the bench's messages in the installed language, their reasons included.
TEST_F(ExternalPressureControlSettingsPageTest, MessagesAreWordedInTheInstalledLanguage) {
  // Replaces the English texts of SetUp before a page exists, so the pages are built in German
  // from the start.
  Localizations::install(&stack, localeOfTag("de"), {&AppLocalizations::delegate()});
  auto valve = std::make_shared<RecordingValve>();
  auto cubit = make(valve, std::make_shared<SteadyManometer>(),
                    {.enabled = true, .valveSerialPort = "/dev/pts/17", .valveMaxPressureBar = 3,
                     .manometerSerialPort = "/dev/pts/19"});
  auto* page = openFromTheSettingsPage(cubit);
  ASSERT_NE(page, nullptr);
  auto* card = page->card();
  QTest::mouseClick(card->button("setSeventyKpa"), Qt::LeftButton);
  // The valve on a wire is given its step: 70 kPa on 3 bar is 69 kPa.
  ASSERT_TRUE(testing::pumpUntil([&] { return cubit->state().lastSetpointKpa == 69.0 && !cubit->state().isBusy; }));
  // The message names the requested 70.00 kPa although the setpoint is 69, and the 70.25 comes
  // from SteadyManometer. Numbers keep the decimal point in German too.
  EXPECT_EQ(card->messageLabel()->text(), "Externer Druck auf 70.00 kPa eingestellt. Manometer hat 70.25 kPa gemessen");

  valve->failStop = true;
  QTest::mouseClick(page->bar()->backButton(), Qt::LeftButton);
  ASSERT_TRUE(testing::pumpUntil([&] { return !page->isShuttingDown() && card->messageLabel()->isVisible(); }));
  EXPECT_EQ(card->messageLabel()->text(),
            "Das Druckventil konnte nicht gestoppt werden: Das Druckventil hat den Befehl abgelehnt");
  valve->failStop = false;
  QTest::mouseClick(page->bar()->backButton(), Qt::LeftButton);
  ASSERT_TRUE(testing::pumpUntil([&] { return stack.currentWidget() != page; }));
}

}  // namespace
}  // namespace quantorium
