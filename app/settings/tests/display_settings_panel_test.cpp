/*
 * Tests the display settings panel in both directions: a choice made in a control must reach the
 * cubit at once, and a change in the cubit must show in the control. The option lists are checked
 * first by themselves, then the panel is operated with simulated keys and clicks, its colour
 * dialog is opened, and its layout is tried at several widths. The fixture's store outlives the
 * cubits made on it, so a test can read back what was stored.
 */
#include "settings/display_settings_panel.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

std::vector<QString> entries(const QComboBox* box) {
  std::vector<QString> texts;
  for (int i = 0; i < box->count(); ++i) texts.push_back(box->itemText(i));
  return texts;
}

// Picks an entry as a user does with the keyboard: focus the box and step to it.
void choose(QComboBox* box, int index) {
  // Keys are used because setting the index in code does not count as a user's choice in a combo
  // box. Going from entry 2 to entry 0 passes entry 1, so values in between may be stored on the
  // way. The index must exist in the box, since the loops end only when it is reached.
  box->setFocus();
  while (box->currentIndex() < index) QTest::keyClick(box, Qt::Key_Down);
  while (box->currentIndex() > index) QTest::keyClick(box, Qt::Key_Up);
}

class DisplaySettingsPanelTest : public ::testing::Test {
 protected:
  // Further calls in a test share the store, so a record written by an earlier cubit wins over the
  // configuration passed here.
  std::shared_ptr<DisplaySettingsCubit> cubit(DisplaySettingsAppConfig config = {}) {
    return std::make_shared<DisplaySettingsCubit>(config, store);
  }

  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
};

TEST_F(DisplaySettingsPanelTest, BorderWidthOptionsAddTheCurrentValueAndKeepOneFractionDigit) {
  struct Case {
    double current;
    std::vector<QString> labels;
  };
  // There are eleven fixed widths. The current value is not added twice (1), is put in its sorted
  // place (2.5 between 2.0 and 3.0), and keeps a second digit if it has one (0.25).
  const Case cases[] = {
      {1, {"0.0", "0.5", "1.0", "1.5", "2.0", "3.0", "4.0", "5.0", "6.0", "8.0", "10.0"}},
      {2.5, {"0.0", "0.5", "1.0", "1.5", "2.0", "2.5", "3.0", "4.0", "5.0", "6.0", "8.0", "10.0"}},
      {0.25, {"0.0", "0.25", "0.5", "1.0", "1.5", "2.0", "3.0", "4.0", "5.0", "6.0", "8.0", "10.0"}},
  };
  for (const Case& c : cases) {
    std::vector<QString> labels;
    for (double option : borderWidthOptions(c.current)) labels.push_back(borderWidthLabel(option));
    EXPECT_EQ(labels, c.labels) << c.current;
  }
  // 0xFF808080 is one of the seven fixed colours, so the list does not grow. An unknown colour is
  // appended at the end and not sorted in, which makes it entry 7 of 8 in the panel.
  EXPECT_EQ(surfaceEdgeColorOptions(0xFF808080ll).size(), 7u);
  EXPECT_EQ(surfaceEdgeColorOptions(0xFF123456ll).back(), 0xFF123456ll);
}

TEST_F(DisplaySettingsPanelTest, ValuesFromTheConfigurationShowWithoutBeingChanged) {
  DisplaySettingsAppConfig config;
  config.borderWidth = 2.5;
  config.chartMaxPressure = 700;
  config.pressure3dSurfaceEdgeColor = 0xFF123456ll;
  auto settings = cubit(config);
  DisplaySettingsPanel panel(settings);

  EXPECT_EQ(panel.borderWidth()->count(), 12);
  EXPECT_EQ(panel.borderWidth()->currentText(), "2.5");
  // 700 is no option: the menu shows the first one and the state keeps 700.
  EXPECT_EQ(entries(panel.chartMaxPressure()),
            (std::vector<QString>{"300", "500", "600", "800", "1000", "1250", "1500", "1800", "2000"}));
  EXPECT_EQ(panel.chartMaxPressure()->currentText(), "300");
  // Filling a menu also selects an entry. If that counted as a choice, building the panel would
  // store 300 over the configured 700.
  EXPECT_EQ(settings->state().chartMaxPressure, 700);
  EXPECT_EQ(panel.surfaceEdgeColor()->count(), 8);
  EXPECT_EQ(panel.surfaceEdgeColor()->currentIndex(), 7);
  EXPECT_EQ(panel.fractionDigitsPressure()->currentText(), "1");
  EXPECT_EQ(panel.pressure3DMode()->currentText(), "Surface");
}

TEST_F(DisplaySettingsPanelTest, EveryControlStoresItsValueAtOnceAndFollowsChangesMadeElsewhere) {
  auto settings = cubit();
  DisplaySettingsPanel panel(settings);
  panel.resize(700, 1400);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  testing::saveScreenshot(&panel, "display_settings_panel");

  // The click is aimed at the box at the left edge, as the middle of a wide check box can lie
  // beyond its label.
  QTest::mouseClick(panel.smoothPressure(), Qt::LeftButton, {}, QPoint(6, panel.smoothPressure()->height() / 2));
  EXPECT_FALSE(settings->state().smoothedPressureColors);
  QTest::mouseClick(panel.swapLeftRight(), Qt::LeftButton, {}, QPoint(6, panel.swapLeftRight()->height() / 2));
  EXPECT_TRUE(settings->state().swapLeftRightColors);
  QTest::mouseClick(panel.liveChart(), Qt::LeftButton, {}, QPoint(6, panel.liveChart()->height() / 2));
  EXPECT_FALSE(settings->state().showLiveCharts);

  choose(panel.borderWidth(), 0);
  EXPECT_EQ(settings->state().borderWidth, 0);
  choose(panel.maskBorderWidth(), panel.maskBorderWidth()->findText("8.0"));
  EXPECT_EQ(settings->state().maskBorderWidth, 8);
  choose(panel.pressure3DMode(), 0);
  EXPECT_EQ(settings->state().pressure3DMode, Pressure3DMode::columns);
  choose(panel.surfaceEdgeColor(), 3);
  EXPECT_EQ(settings->state().pressure3DSurfaceEdgeColor, 0xFFFF0000ll);
  // For digit counts the index equals the value, so entry 3 means three digits.
  choose(panel.fractionDigitsForce(), 3);
  EXPECT_EQ(settings->state().fractionDigitsForce, 3);
  choose(panel.chartMaxForce(), panel.chartMaxForce()->findText("1500"));
  EXPECT_EQ(settings->state().chartMaxForce, 1500);
  choose(panel.chartMaxArea(), 0);
  EXPECT_EQ(settings->state().chartMaxArea, 80);

  // The holder changed elsewhere: the panel shows it, including a width that is no option.
  settings->setBorderWidth(2.5);
  settings->setFractionDigitsArea(0);
  EXPECT_EQ(panel.borderWidth()->currentText(), "2.5");
  EXPECT_EQ(panel.fractionDigitsArea()->currentText(), "0");
  // Stored as the user left it.
  EXPECT_EQ(DisplaySettingsCubit({}, store).state(), settings->state());
}

TEST_F(DisplaySettingsPanelTest, TheColourDialogStoresTheColourOnOkAndNothingOnCancel) {
  auto settings = cubit();
  DisplaySettingsPanel panel(settings);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  EXPECT_EQ(panel.cellBorderColorButton()->toolTip(), "Select color");

  struct Case {
    const char* button;
    std::int64_t expected;
  };
  // Cancel has to come first: both rounds expect the picker to open in black, and OK changes the
  // colour. The picked 0x20, 0x80, 0xC0 is stored with full opacity in front, as 0xFF2080C0.
  const Case cases[] = {{"cancelCellBorderColor", 0xFF000000ll}, {"okCellBorderColor", 0xFF2080C0ll}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    QTest::mouseClick(panel.cellBorderColorButton(), Qt::LeftButton);
    // A QPointer becomes null if the dialog is deleted on closing, so the wait below can accept a
    // deleted dialog as well as a hidden one.
    QPointer<QDialog> dialog = testing::openDialog("cellBorderColorDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Cell border color (without masks)");
    auto* picker = dialog->findChild<QColorDialog*>("cellBorderColorPicker");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->currentColor(), QColor(Qt::black));
    EXPECT_FALSE(picker->testOption(QColorDialog::ShowAlphaChannel));
    picker->setCurrentColor(QColor(0x20, 0x80, 0xC0));
    QTest::mouseClick(testing::buttonNamed(dialog, c.button), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return !dialog || !dialog->isVisible(); }));
    testing::drainEvents();
    EXPECT_EQ(settings->state().cellBorderColorArgb, c.expected);
  }
}

TEST_F(DisplaySettingsPanelTest, DropDownTitlesStandAboveTheirControlsBelow520Pixels) {
  auto settings = cubit();
  DisplaySettingsPanel panel(settings);
  // 519 and 520 are the two sides of the limit. The 400 comes last so that the tiles must also go
  // back from the wide form to the stacked one.
  for (const auto& [width, stacked] : {std::pair{519, true}, std::pair{520, false}, std::pair{400, true}}) {
    panel.resize(width, 1400);
    panel.show();
    // Resizing and layout are finished through events, so the positions are read after those have
    // run.
    testing::drainEvents();
    for (auto* tile : panel.dropdownTiles()) {
      EXPECT_EQ(tile->isStacked(), stacked) << width << " " << tile->titleLabel()->text().toStdString();
      // Compares the real positions as well, since the flag alone would not show that the control
      // moved.
      const bool below = tile->control()->geometry().top() >= tile->titleLabel()->geometry().bottom();
      EXPECT_EQ(below, stacked) << width;
    }
  }
}

}  // namespace
}  // namespace quantorium
