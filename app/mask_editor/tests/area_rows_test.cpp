// Area colours, the colour dialog as a user drives it, the side marker and the area list width.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QPushButton>
#include <QToolButton>

#include "mask_editor/area_colors.h"
#include "mask_fixtures.h"
#include "widget_test_support.h"
#include "widgets/ui_texts.h"

namespace quantorium::area_rows_tests {
namespace {

using testing::configurationOn;
using testing::maskOf;
using testing::partOn;
using testing::squareGridGeometry;

TEST(AreaColors, AreaNumbersCycleThroughTheEightColours) {
  const std::vector<std::pair<int, std::uint32_t>> cases = {
      {1, 0xFF4CAF50}, {2, 0xFFFF9800}, {8, 0xFF795548}, {9, 0xFF4CAF50}, {16, 0xFF795548}, {0, 0xFF795548}, {-6, 0xFFFF9800}};
  for (const auto& [number, color] : cases) EXPECT_EQ(defaultAreaColor(number), color) << number;
}

TEST(AreaRows, SideMarkerAndTooltipFollowTheSelectingParts) {
  const auto& texts = uiTexts(nullptr);
  const auto left = configurationOn("L", squareGridGeometry(1, 2, 10, " Left "));
  const auto right = configurationOn("R", squareGridGeometry(1, 2, 10, "RIGHT"));
  const auto none = configurationOn("N", squareGridGeometry(1, 2, 10, "none"));
  struct Case {
    const char* what;
    TesmarArea area;
    QString text;
    QString tooltip;
  };
  const std::vector<Case> cases = {
      {"both sides", TesmarArea({partOn(left, {0}), partOn(right, {1})}, "a", "Heel"), "L/R", "Heel (left), Heel (right)"},
      {"left only, raw name with blanks", TesmarArea({partOn(left, {0}), partOn(right, {})}, "b", " Toe "), "L", " Toe  (left)"},
      {"right only, no name", TesmarArea({partOn(right, {1})}, "c"), "R", " (right)"},
      {"only other sides", TesmarArea({partOn(none, {0})}, "d", "X"), "-", ""},
      {"no selected cell", TesmarArea({partOn(left, {}), partOn(right, {})}, "e", "Y"), "-", ""},
  };
  for (const auto& c : cases) {
    AreaSideIndicator indicator(c.area);
    EXPECT_EQ(indicator.text(), c.text) << c.what;
    EXPECT_EQ(indicator.toolTip(), c.tooltip) << c.what;
    EXPECT_EQ(indicator.objectName(), QString::fromStdString("side-" + c.area.uuid()));
    EXPECT_EQ(indicator.width(), 48);
  }
  EXPECT_EQ(areaSideTooltip(cases[0].area, texts), "Heel (left), Heel (right)");
}

TEST(AreaRows, ListWidthIsTheWidestNamePlusTheRowUpToTheLimit) {
  const QFont font = QApplication::font();
  const QFontMetrics metrics(font);
  const QString newArea = uiTexts(nullptr).newArea();
  EXPECT_EQ(computeAreaListWidth(metrics, {"A"}, newArea), std::max(metrics.horizontalAdvance("A"), metrics.horizontalAdvance(newArea)) + 332);
  EXPECT_EQ(computeAreaListWidth(metrics, {}, newArea), metrics.horizontalAdvance(newArea) + 332);
  EXPECT_EQ(computeAreaListWidth(metrics, {QString(200, 'W')}, newArea), 428);

  AreaSelectionButton button(QString(200, 'W'), true, [] {});
  button.resize(120, 30);
  EXPECT_TRUE(button.text().endsWith(QChar(0x2026))) << "a long name is cut with an ellipsis";
  EXPECT_EQ(button.fullLabel(), QString(200, 'W'));
}

class AreaColorDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto config = configurationOn("L", squareGridGeometry(1, 2, 10, "left"));
    editor = std::make_unique<TesmarMaskEditorState>(
        maskOf({TesmarArea({partOn(config, {0})}, "a", "Heel", 0xFF9C27B0), TesmarArea({partOn(config, {})}, "b")}),
        MaskEditorConfigurations{{"L", config}});
    host.show();
  }

  AreaColorPickerDialog* open(std::size_t row) {
    selectAreaColor(&host, *editor, row);
    return dynamic_cast<AreaColorPickerDialog*>(testing::openDialog("area-color-dialog"));
  }

  void press(QWidget* dialog, const char* name) {
    auto* button = dialog->findChild<QAbstractButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    button->click();
    QApplication::processEvents();
  }

  QWidget host;
  std::unique_ptr<TesmarMaskEditorState> editor;
};

TEST_F(AreaColorDialogTest, APresetThenSelectIsOneEdit) {
  auto* dialog = open(0);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->selectedColor(), 0xFF9C27B0u) << "starts at the area's colour";
  EXPECT_EQ(dialog->findChild<QToolButton*>("area-color-preset-1")->toolTip(), "FF9800");
  EXPECT_TRUE(dialog->findChild<QToolButton*>("area-color-preset-2")->property("chosen").toBool());
  testing::saveScreenshot(dialog, "mask_area_color_dialog");
  press(dialog, "area-color-preset-1");
  EXPECT_TRUE(dialog->findChild<QToolButton*>("area-color-preset-1")->property("chosen").toBool());
  press(dialog, "area-color-select");
  EXPECT_EQ(editor->mask()->areas()[0].colorAsArgb(), 0xFFFF9800u);
  EXPECT_EQ(editor->history().undoDepth(), 1u);
  editor->undo();
  EXPECT_EQ(editor->mask()->areas()[0].colorAsArgb(), 0xFF9C27B0u);
}

TEST_F(AreaColorDialogTest, RemoveCancelAndTheSameColourAgain) {
  auto* dialog = open(0);
  ASSERT_NE(dialog, nullptr);
  press(dialog, "area-color-cancel");
  EXPECT_EQ(editor->mask()->areas()[0].colorAsArgb(), 0xFF9C27B0u);
  EXPECT_FALSE(editor->canUndo()) << "cancel changes nothing";

  dialog = open(0);
  press(dialog, "area-color-remove");
  EXPECT_EQ(editor->mask()->areas()[0].colorAsArgb(), std::nullopt);

  dialog = open(0);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->selectedColor(), 0xFF4CAF50u) << "an area without colour starts at green";
  EXPECT_EQ(dialog->findChild<QPushButton*>("area-color-remove"), nullptr) << "nothing to remove";
  press(dialog, "area-color-preset-0");
  press(dialog, "area-color-select");
  EXPECT_EQ(editor->mask()->areas()[0].colorAsArgb(), 0xFF4CAF50u);

  const auto depth = editor->history().undoDepth();
  dialog = open(0);
  press(dialog, "area-color-preset-0");
  press(dialog, "area-color-select");
  EXPECT_EQ(editor->history().undoDepth(), depth + 1) << "the same colour again is still an edit";
}

TEST_F(AreaColorDialogTest, TheColourButtonShowsTheIndicatorAndOpensTheDialog) {
  bool pressed = false;
  auto* button = buildAreaColorButton(editor->mask()->areas()[1], [&] { pressed = true; }, &host);
  EXPECT_EQ(button->toolTip(), "Select color");
  button->click();
  EXPECT_TRUE(pressed);
  AreaColorIndicator none(std::nullopt);
  AreaColorIndicator green(0xFF4CAF50);
  EXPECT_EQ(none.size(), QSize(22, 22));
  const QImage empty = AreaColorIndicator::pixmap(std::nullopt, Qt::black).toImage();
  const QImage filled = AreaColorIndicator::pixmap(0xFF4CAF50, Qt::black).toImage();
  EXPECT_EQ(filled.pixel(11, 4), 0xFF4CAF50u);
  EXPECT_EQ(qAlpha(empty.pixel(11, 4)), 0) << "no colour: transparent inside";
}

}  // namespace
}  // namespace quantorium::area_rows_tests
