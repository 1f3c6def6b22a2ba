/*
 * Checks the bars at the top of the measuring page, in the wide and the phone form, with the label
 * breaking and the timer driver that serve them. Measuring states lead the way: the driver turns
 * them into timer calls, and the wide bar dims its settings row and shows the mask areas menu
 * according to them. User input goes the other way, from a click through a dialog to an event that
 * the fixture records. Dialog results arrive through the event loop, so the tests wait for them
 * before checking.
 */
#include "measuring/ui/measuring_page_app_bars.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <fstream>

#include <gtest/gtest.h>

#include "mask_editor/active_mask_areas_menu.h"
#include "mask_fixtures.h"
#include "widgets/disable_widget.h"
#include "widgets/two_line_label.h"
#include "measuring/ui/measurement_controls.h"
#include "measuring/ui/measurement_identification_dialog.h"
#include "measuring/ui/measurement_settings_row.h"
#include "measuring/ui/measurement_timer.h"
#include "measuring/ui/measuring_bar_group.h"
#include "measuring_ui_test_support.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::configurationOn;
using testing::maskOf;
using testing::partOn;
using testing::squareGridGeometry;

// Outer blanks are trimmed and a line break already in the text is kept. Otherwise the label is
// broken at a blank, or inside the word if a long text has none.
TEST(TwoLineLabelTest, BreaksNearTheMiddle) {
  struct Case {
    const char* text;
    const char* label;
  };
  // Fourteen letters without a blank are cut into seven and seven, while ten stay on one line. The
  // last case shows that a blank is preferred even far from the middle.
  const Case cases[] = {
      {"Measurement identification", "Measurement\nidentification"},
      {"Abcdefghijklmn", "Abcdefg\nhijklmn"},
      {"Abcde", "Abcde"},
      {"Abcdefghij", "Abcdefghij"},
      {"  Two\nlines ", "Two\nlines"},
      {"   ", ""},
      {"a bcdefghijklmnop", "a\nbcdefghijklmnop"},
  };
  for (const auto& c : cases) EXPECT_EQ(twoLineLabel(c.text), c.label) << c.text;
}

// A source of measuring states driven by hand. The other parts of the state stay the same at each
// call, so what the driver does can depend on the kind alone.
class StateFeed : public Cubit<TesmarMeasuringState> {
 public:
  StateFeed() : Cubit(TesmarMeasuringState()) {}
  void set(TesmarMeasuringState::Kind kind) { emit(TesmarMeasuringState(std::move(kind), std::nullopt, false)); }
};

// The driver is not called directly after its construction: it listens to the states and acts on
// the timer, and the test reads the timer or the view drawn from it.
TEST(MeasurementTimerDriverTest, FollowsTheKindOfTheMeasuringState) {
  VirtualClock clock;
  StateFeed states;
  auto timer = std::make_shared<MeasurementTimerCubit>(clock);
  MeasurementTimerDriver driver(states, timer, clock);
  MeasurementTimer view(timer, MeasurementTimer::Size::small);

  TesmarMeasuringStateMeasuring measuring;
  measuring.measurementId = "m";
  // Placed 2:05:07.25 in the past, so the count has to begin at that value and not at zero.
  measuring.startedAt = DateTime::fromSystemTime(clock.now() - (2h + 5min + 7250ms), true);
  // What the device's clock said: 30 s behind, which the user is not shown.
  measuring.startingTimestamp = DateTime::fromSystemTime(clock.now() - (2h + 5min + 37250ms), true);
  states.set(TesmarMeasuringStateStarting{});
  EXPECT_EQ(timer->state(), MeasurementTimerState::idle) << "Starting changes nothing";
  states.set(measuring);
  EXPECT_EQ(view.text(), "02:05:07.25");
  clock.advance(1s);
  // 2 h, 5 min and 8 s are 7508 s, so the timer reads 7'508'250 ms.
  EXPECT_EQ(timer->elapsedMs(), (2 * 3600 + 5 * 60 + 8) * 1000 + 250);

  // A second measuring state of the same measurement (a device rejoined) neither resets nor restarts.
  auto rejoined = measuring;
  rejoined.problematicDeviceId = "B";
  states.set(rejoined);
  EXPECT_EQ(timer->elapsedMs(), (2 * 3600 + 5 * 60 + 8) * 1000 + 250);

  // The reading goes to zero as soon as stopping begins, before Done arrives, and the second that
  // passes in between adds nothing.
  states.set(TesmarMeasuringStateStopping{});
  EXPECT_EQ(view.text(), "00:00:00.00");
  clock.advance(1s);
  states.set(TesmarMeasuringStateDone{});
  EXPECT_EQ(view.text(), "00:00:00.00");
  EXPECT_EQ(timer->state(), MeasurementTimerState::idle);

  // A start time a second in the future (a sync's error): one second, not minus one.
  auto ahead = measuring;
  ahead.startedAt = DateTime::fromSystemTime(clock.now() + 1s, true);
  states.set(ahead);
  EXPECT_EQ(timer->elapsedMs(), 1000);
  // Without a start time the count starts at zero.
  states.set(TesmarMeasuringStateError{});
  // The error state just before this ends the previous count. Without it this would be a measuring
  // state following another, which leaves the timer as it is, like the rejoined device above.
  auto attached = measuring;
  attached.startingTimestamp.reset();
  attached.startedAt.reset();
  states.set(attached);
  EXPECT_EQ(timer->elapsedMs(), 0);
  timer->close();
  states.close();
}

// Two connected devices with one configuration on each, and a mask over both. The heel area spans
// the two devices, the toe lies on B alone and the arch on A alone. The configurations are
// declared before the mask because its initializer uses them.
struct AppBarFixture : testing::MeasuringViewsFixture {
  AppBarFixture() { states->setConnected({devices.make({"A"}), devices.make({"B"})}); }
  TesmarConfiguration left = configurationOn("A", squareGridGeometry(2, 3, 10, "left"));
  TesmarConfiguration right = configurationOn("B", squareGridGeometry(3, 3, 10, "right"));
  std::shared_ptr<const TesmarMask> threeAreas = maskOf(
      {TesmarArea({partOn(left, {0, 1}), partOn(right, {1, 2})}, "heel", "Heel"), TesmarArea({partOn(right, {5})}, "toe", "Toe"),
       TesmarArea({partOn(left, {3})}, "arch", "Arch")},
      "three");
};

// Goes through the three outcomes of a press on one bar: no slot enabled, a value typed, and
// blanks typed.
TEST(MeasuringPageAppBarTest, IdentificationIsAskedOnlyWithEnabledSlotsAndSentAsTyped) {
  AppBarFixture f;
  QWidget window;
  window.resize(1300, 120);
  auto* bar = new MeasuringPageAppBar(f.views, &window);
  // The window has no layout, so the bar needs its size set by hand.
  bar->resize(1300, MeasuringPageAppBar::kPreferredHeight);
  window.show();
  EXPECT_EQ(bar->identificationItem()->label(), "Measurement\nidentification");
  testing::saveScreenshot(&window, "measuring_app_bar_idle");

  QTest::mouseClick(bar->identificationItem(), Qt::LeftButton);
  testing::drainEvents();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    EXPECT_FALSE(w->objectName() == "measurementIdentificationDialog" && w->isVisible()) << "no slot enabled";
  }
  // Instead the press says why nothing is asked; with a way to the settings, it leads there.
  auto* none = testing::openDialog("noIdentificationFieldDialog");
  ASSERT_NE(none, nullptr);
  bool shown = false;
  for (auto* label : none->findChildren<QLabel*>()) shown |= label->text().contains("No identification field is defined yet.");
  EXPECT_TRUE(shown);
  EXPECT_EQ(none->findChild<QAbstractButton*>("openIdentificationSettings"), nullptr) << "no way given";
  none->findChild<QAbstractButton*>("ok")->click();
  ASSERT_TRUE(testing::waitUntil([&] { return !testing::openDialog("noIdentificationFieldDialog"); }));
  int opened = 0;
  f.views.openIdentificationSettings = [&] { ++opened; };
  // A second bar, built after the way to the settings has been set, has to offer the button that
  // the first dialog lacked.
  auto* withWay = new MeasuringPageAppBar(f.views);
  withWay->resize(1300, MeasuringPageAppBar::kPreferredHeight);
  withWay->show();
  QTest::mouseClick(withWay->identificationItem(), Qt::LeftButton);
  none = testing::openDialog("noIdentificationFieldDialog");
  ASSERT_NE(none, nullptr);
  auto* leads = none->findChild<QAbstractButton*>("openIdentificationSettings");
  ASSERT_NE(leads, nullptr);
  testing::saveScreenshot(none, "no_identification_field");
  QTest::mouseClick(leads, Qt::LeftButton);
  ASSERT_TRUE(testing::waitUntil([&] { return opened == 1; }));
  // This bar has no parent, so the test deletes it. Processing events afterwards lets deferred
  // work finish before the first bar is used again.
  delete withWay;
  testing::drainEvents();

  // The bar built before this change now asks for the value, so the enabled slots are not fixed at
  // its construction.
  f.views.identificationSettings->toggleSlot(1, true);
  QTest::mouseClick(bar->identificationItem(), Qt::LeftButton);
  auto* dialog = static_cast<MeasurementIdentificationDialog*>(testing::openDialog("measurementIdentificationDialog"));
  ASSERT_NE(dialog, nullptr);
  QTest::keyClicks(dialog->valueField(1), "Ann Berg");
  QTest::mouseClick(dialog->findChild<QPushButton*>("continue"), Qt::LeftButton);
  // The event is sent after the dialog has completed, not during the click, hence the wait.
  ASSERT_TRUE(testing::waitUntil([&] { return !f.sent<SetMeasurementIdentification>().empty(); }));
  const auto sent = f.sent<SetMeasurementIdentification>().front();
  EXPECT_FALSE(sent.identificationFromDatabase);
  // Neither the user nor the settings named the slot, so it carries the display name of index 1,
  // "ID 2".
  EXPECT_EQ(sent.measurementIdentification->field1(), (MeasurementIdentificationField{"Ann Berg", "ID 2"}));

  // Only blanks: nothing is sent.
  f.events.clear();
  QTest::mouseClick(bar->identificationItem(), Qt::LeftButton);
  dialog = static_cast<MeasurementIdentificationDialog*>(testing::openDialog("measurementIdentificationDialog"));
  ASSERT_NE(dialog, nullptr);
  QTest::keyClicks(dialog->valueField(1), "   ");
  QTest::mouseClick(dialog->findChild<QPushButton*>("continue"), Qt::LeftButton);
  // Waits for the dialog to close and then processes events, so that an event sent late would
  // still be caught by the check for none.
  testing::waitUntil([&] { return !dialog->isVisible(); });
  testing::drainEvents();
  EXPECT_TRUE(f.sent<SetMeasurementIdentification>().empty());
}

// Follows one bar from idle through measuring to Done. The settings row is dimmed just for the
// measurement, and the areas menu exists just during it.
TEST(MeasuringPageAppBarTest, SettingsRowOnlyInIdleDoneAndErrorAndTheMaskGroupWhileMeasuring) {
  AppBarFixture f;
  f.forward = true;
  QWidget window;
  window.resize(1400, 120);
  auto* bar = new MeasuringPageAppBar(f.views, &window);
  bar->resize(1400, MeasuringPageAppBar::kPreferredHeight);
  window.show();

  // The mask label: none, a saved file, a file that is gone.
  EXPECT_EQ(bar->maskItem()->label(), "No active TESMAR mask");
  // The file is really written because the label depends on its being there: its name without the
  // extension is shown while it exists, and plain "Mask" once it is gone.
  const auto file = f.dir.path() / "heel-and-toe.tesmarmask";
  std::ofstream(file) << "mask";
  f.views.mask->setMask(f.threeAreas, file);
  EXPECT_EQ(bar->maskItem()->label(), "heel-and-toe");
  EXPECT_EQ(bar->areasMenu(), nullptr) << "no menu without a measurement";
  EXPECT_FALSE(bar->settingsRowFrame()->isDisabledLook());

  ASSERT_TRUE(f.startMeasuring({f.left, f.right}));
  EXPECT_TRUE(bar->settingsRowFrame()->isDisabledLook()) << "dimmed while measuring";
  EXPECT_FALSE(bar->settingsRow()->segments()[0]->isEnabled());
  // Null outside a measurement, so it is asserted before its entries are read.
  ASSERT_NE(bar->areasMenu(), nullptr);
  auto entries = bar->areasMenu()->findChildren<QCheckBox*>();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(f.views.timer->state(), MeasurementTimerState::running);
  testing::saveScreenshot(&window, "measuring_app_bar_measuring");

  QCheckBox* toe = bar->areasMenu()->findChild<QCheckBox*>("mask-area-toe");
  ASSERT_NE(toe, nullptr);
  EXPECT_TRUE(toe->isChecked());
  toe->click();
  // The click on the entry reaches the shared mask state: unticking the toe leaves the other two
  // areas active.
  EXPECT_EQ(f.views.mask->state().activeAreaIds(), (std::set<std::string>{"heel", "arch"}));
  // Looked up anew, as the change of the mask may have replaced the entries and left the earlier
  // pointer dangling.
  toe = bar->areasMenu()->findChild<QCheckBox*>("mask-area-toe");
  ASSERT_NE(toe, nullptr);
  EXPECT_FALSE(toe->isChecked()) << "the check marks follow at once";

  // Removing the file does not by itself update the label; the toggle after it does. The new text
  // may take a moment, so events are pumped until it shows.
  std::filesystem::remove(file);
  f.views.mask->toggleArea("toe");  // any change rebuilds the label
  EXPECT_TRUE(testing::pumpUntil([&] { return bar->maskItem()->label() == "Mask"; })) << "the file is gone";

  // Stopping undoes what the measurement changed in the bar: the row is active, the menu is gone
  // and the timer is back at zero.
  ASSERT_TRUE(f.stopMeasuring());
  EXPECT_FALSE(bar->settingsRowFrame()->isDisabledLook()) << "active again in Done";
  EXPECT_EQ(bar->areasMenu(), nullptr);
  EXPECT_EQ(bar->timer()->text(), "00:00:00.00");
}

TEST(PhoneMeasuringPageAppBarTest, FourActionsAndTheSampleRateSheet) {
  AppBarFixture f;
  // Makes the views take the platform for a phone 390 wide, whatever machine the test runs on.
  f.views.platform = [](const QWidget*) { return QuantoriumPlatformCapabilities{TargetPlatform::iOS, 390}; };
  QWidget phone;
  phone.resize(390, 700);
  auto* bar = new PhoneMeasuringPageAppBar(f.views, &phone);
  bar->resize(390, PhoneMeasuringPageAppBar::kPreferredHeight);
  phone.show();
  EXPECT_EQ(bar->height(), 56);
  EXPECT_EQ(bar->findChild<QLabel*>("title")->text(), "Measure");
  EXPECT_EQ(bar->maskButton()->toolTip(), "Mask");
  EXPECT_EQ(bar->identificationButton()->toolTip(), "Measurement identification");
  EXPECT_EQ(bar->sampleRateButton()->toolTip(), "Sample rate");
  // Measured in the timer's own font. A wider text would not fit the box reserved for it.
  EXPECT_LE(bar->timer()->fontMetrics().horizontalAdvance("00:00:00.00"), PhoneMeasuringPageAppBar::kTimerBoxWidth);
  testing::saveScreenshot(bar, "phone_app_bar");

  QTest::mouseClick(bar->sampleRateButton(), Qt::LeftButton);
  auto* sheet = testing::openDialog("sampleRateSheet");
  ASSERT_NE(sheet, nullptr);
  // Found by object name as a plain widget and then cast, so the name has to belong to a settings
  // row.
  auto* row = static_cast<MeasurementSettingsRow*>(sheet->findChild<QWidget*>("measurementSettingsRow"));
  ASSERT_NE(row, nullptr);
  // Seven segments mean the rates in hertz, the same set the row offers outside averaging mode.
  EXPECT_EQ(row->segments().size(), 7u);
  testing::saveScreenshot(sheet, "phone_sample_rate_sheet");
  // Closes the sheet and waits until it is hidden, so that it is not still open when the phone
  // widget is destroyed.
  sheet->reject();
  testing::waitUntil([&] { return !sheet->isVisible(); });
}

}  // namespace
}  // namespace quantorium
