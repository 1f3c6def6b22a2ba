/*
 * Drives the settings and log tabs of the main page with simulated mouse clicks and typed keys,
 * then checks what the widgets and cubits hold. The fixture places the page in the window it
 * inherits and ties that window to the language cubit for the length of a test. A test chooses a
 * tab in the navigation menu, finds a widget in the current content by its C++ class, and follows
 * the pages pushed on that tab's navigator. Queued events are drained after tab changes, since the
 * content is read right afterwards.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include "settings/language_page.h"
#include "settings/measurement_identification_cubit.h"
#include "settings/measurement_identification_page.h"
#include "settings/settings_page.h"
#include "shell/left_navigation_menu.h"
#include "shell/main_page.h"
#include "texts/localization_cubit.h"
#include "widgets/log_viewer_page.h"
#include "shell_test_support.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using Tab = LeftNavigationMenuState;

// The first widget of a class at or below `in`: our pages carry no meta-object of their own.
template <class T>
T* widgetOfClass(QWidget* in) {
  // The widget itself is tried first because findChildren returns descendants only. With no match
  // the result is null, so a caller checks it before use.
  if (auto* self = dynamic_cast<T*>(in)) return self;
  for (QWidget* widget : in->findChildren<QWidget*>()) {
    if (auto* match = dynamic_cast<T*>(widget)) return match;
  }
  return nullptr;
}

class SettingsTabTest : public testing::RootWindowTest {
 protected:
  MainPage* showMainPage() {
    following = followLanguage(window.get(), *root->read<LocalizationCubit>());
    auto* page = new MainPage(*root, window.get());
    window->setCentralWidget(page);
    window->show();
    // EXPECT and not ASSERT: the fatal gtest macros return without a value and do not compile in a
    // function that returns a pointer.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return page;
  }

  void choose(MainPage* page, Tab tab) {
    QTest::mouseClick(page->navigation()->entry(tab), Qt::LeftButton);
    testing::drainEvents();
  }

  void TearDown() override {
    // The subscription was made from the window and the root, so it is given up before the base
    // class tears down its part.
    following = {};
    RootWindowTest::TearDown();
  }

  Subscription following;
};

TEST_F(SettingsTabTest, TheSettingsAndLogTabsShowTheirPagesAndTheLanguageSwitchesFromTheSettings) {
  auto* page = showMainPage();
  choose(page, Tab::settings);
  auto* settings = widgetOfClass<SettingsPage>(page->currentContent());
  ASSERT_NE(settings, nullptr);
  EXPECT_FALSE(settings->phoneLayout());
  testing::saveScreenshot(window.get(), "settings_tab");

  QTest::mouseClick(widgetOfClass<LanguageTile>(settings)->actionButton(), Qt::LeftButton);
  auto* languages = dynamic_cast<LanguagePage*>(page->mainContent()->navigator(Tab::settings).top());
  ASSERT_NE(languages, nullptr);
  QTest::mouseClick(languages->tile(SupportedLocale::de), Qt::LeftButton);
  testing::drainEvents();
  // Depth 1 means that choosing a language also took the language page off, leaving the settings
  // page alone on the navigator.
  EXPECT_EQ(page->mainContent()->navigator(Tab::settings).depth(), 1);
  EXPECT_EQ(page->navigation()->entry(Tab::settings)->text(), "Einstellungen");
  // The pointer found before the switch is used again: the settings page is retranslated in place,
  // not rebuilt.
  EXPECT_EQ(widgetOfClass<LanguageTile>(settings)->subtitleLabel()->text(), "Deutsch");
  testing::saveScreenshot(window.get(), "settings_tab_german");

  QTest::mouseClick(widgetOfClass<LanguageTile>(settings)->actionButton(), Qt::LeftButton);
  languages = dynamic_cast<LanguagePage*>(page->mainContent()->navigator(Tab::settings).top());
  ASSERT_NE(languages, nullptr);
  QTest::mouseClick(languages->tile(SupportedLocale::en), Qt::LeftButton);
  testing::drainEvents();
  EXPECT_EQ(page->navigation()->entry(Tab::settings)->text(), "Settings");
  EXPECT_EQ(root->read<LocalizationCubit>()->state(), "en");

  choose(page, Tab::logReader);
  EXPECT_NE(widgetOfClass<LogViewerPage>(page->currentContent()), nullptr);
  testing::saveScreenshot(window.get(), "log_tab");
}

TEST_F(SettingsTabTest, ASlotDefinedInTheSettingsIsAskedForWhenTheMeasureTabShows) {
  auto* page = showMainPage();
  choose(page, Tab::measure);
  // Zero on this first visit shows that the 1 counted at the end comes from the slot enabled in
  // between.
  EXPECT_EQ(page->mainContent()->identificationPrompts(), 0);

  choose(page, Tab::settings);
  auto* settings = widgetOfClass<SettingsPage>(page->currentContent());
  ASSERT_NE(settings, nullptr);
  QTest::mouseClick(widgetOfClass<MeasurementIdentificationTile>(settings)->actionButton(), Qt::LeftButton);
  auto* slots = dynamic_cast<MeasurementIdentificationSettingsPage*>(page->mainContent()->navigator(Tab::settings).top());
  ASSERT_NE(slots, nullptr);
  testing::drainEvents();
  // Without a point QTest clicks the centre of the widget. Here the click goes 6 pixels in from
  // the left edge at half height, where the switch itself is drawn.
  QTest::mouseClick(slots->enableSwitch(0), Qt::LeftButton, {}, QPoint(6, slots->enableSwitch(0)->height() / 2));
  QTest::keyClicks(slots->nameField(0), "Patient");
  QTest::keyClicks(slots->valueField(0), "P-1");
  EXPECT_TRUE(root->read<MeasurementIdentificationCubit>()->state().slots[0].isEnabled);

  choose(page, Tab::measure);
  EXPECT_EQ(page->mainContent()->identificationPrompts(), 1);
  QDialog* prompt = testing::openDialog("measurementIdentificationDialog");
  ASSERT_NE(prompt, nullptr);
  auto* value = prompt->findChild<QLineEdit*>("valueField0");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->text(), "P-1");
  testing::saveScreenshot(prompt, "identification_prompt");
  QTest::mouseClick(prompt->findChild<QPushButton*>("cancel"), Qt::LeftButton);
}

}  // namespace
}  // namespace quantorium
