/*
 * Checks how a configuration's sensor cells are drawn and picked, from the shared helpers up to
 * the widget. Cell outlines are scaled into paths for a canvas size, a pressure is turned into one
 * AD value per cell, and the painter combines both with a selected cell number and its colours.
 * Clicks and pixel reads use fixed coordinates, so they depend on the 10 px margin and the scaling
 * that the first test pins down.
 */
#include "pressure_views/configuration_geometry_view.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTest>

#include "geometry_fixtures.h"
#include "tesmar_measurement_fixtures.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

TEST(ConfigurationGeometryViewTest, FitsTheCellsCentredWithAMargin) {
  const auto geometry = testing::calibratedGridConfiguration("TM-1", 2, 4).sensorGeometry();  // 40 x 20 mm
  // The scale is the smaller of (220 - 20) / 40 = 5 and (300 - 20) / 20 = 14 px per mm, so the 20
  // mm height takes 100 px, centred from y = 100 to y = 200.
  const auto paths = configurationGeometryPaths(geometry, QSizeF(220, 300));
  ASSERT_EQ(paths.size(), 8u);
  QRectF all;
  for (const auto& path : paths) all |= path.boundingRect();
  EXPECT_NEAR(all.left(), 10, 1e-9);
  EXPECT_NEAR(all.right(), 210, 1e-9);
  EXPECT_NEAR(all.center().y(), 150, 1e-9);
  EXPECT_NEAR(all.height(), 100, 1e-9) << "one scale for both axes";
  EXPECT_TRUE(configurationGeometryPaths(TesmarSensorGeometry::empty(), QSizeF(100, 100)).empty());
}

TEST(ConfigurationGeometryViewTest, ReadsTheAdValueOfEachCellAtThePressure) {
  // 1 count per kPa up to 1000 kPa from a zero reading of 0; the fourth cell has no calibration.
  auto configuration = testing::calibratedGridConfiguration("TM-1", 2, 2);
  auto cells = configuration.adjustmentTable().adjustmentCells();
  // A cell without calibration keeps its place in the result with the value 0, so values and cells
  // stay aligned by index. Above the calibrated range the count stops at its end: 5000 kPa reads
  // 1000.
  cells.pop_back();
  configuration = configuration.withAdjustmentTable(AdjustmentTable(cells));
  const std::pair<double, std::vector<int>> cases[] = {
      {250, {250, 250, 250, 0}}, {0, {0, 0, 0, 0}}, {1000, {1000, 1000, 1000, 0}}, {5000, {1000, 1000, 1000, 0}}};
  for (const auto& [kPa, expected] : cases) EXPECT_EQ(adValuesAtPressure(configuration, kPa), expected) << kPa;
}

TEST(ConfigurationGeometryViewTest, LabelsContrastWithTheirFill) {
  const std::pair<QColor, QColor> cases[] = {{QColor(Qt::white), QColor(Qt::black)},
                                             {QColor(Qt::yellow), QColor(Qt::black)},
                                             {QColor(0x1B, 0x5E, 0x20), QColor(Qt::white)},
                                             {QColor(Qt::black), QColor(Qt::white)},
                                             // The threshold lies between these two greys.
                                             {QColor(0x9D, 0x9D, 0x9D), QColor(Qt::white)},
                                             {QColor(0x9E, 0x9E, 0x9E), QColor(Qt::black)}};
  for (const auto& [fill, text] : cases) EXPECT_EQ(configurationLabelColor(fill), text) << fill.name().toStdString();
}

TEST(ConfigurationGeometryViewTest, PaintsTheSelectionAndSelectsTheTopmostCellOnClick) {
  // Cell 2 lies over the right half of cell 0, and both others share number 1.
  std::vector<TesmarSensorCell> cells = {testing::cellWithOutline(0, {{0, 0, 0}, {20, 0, 0}, {20, 10, 0}, {0, 10, 0}}),
                                         testing::cellWithOutline(1, {{0, 10, 0}, {10, 10, 0}, {10, 20, 0}, {0, 20, 0}}),
                                         testing::cellWithOutline(2, {{10, 0, 0}, {20, 0, 0}, {20, 10, 0}, {10, 10, 0}}),
                                         testing::cellWithOutline(1, {{10, 10, 0}, {20, 10, 0}, {20, 20, 0}, {10, 20, 0}})};
  auto configuration = testing::calibratedGridConfiguration("TM-1", 2, 2).withSensorGeometry(testing::geometryOf(cells));
  ConfigurationGeometryView view;
  view.resize(220, 220);
  view.setConfiguration(configuration);
  view.setPressure(500);
  std::vector<int> picked;
  view.onCellSelected = [&](int n) { picked.push_back(n); };
  // 20 mm on 200 px gives 10 px per mm after the margin: (150, 50) is (14, 4) mm, inside both cell
  // 0 and cell 2, and the later one in the list wins. (50, 50) is (4, 4) mm, where only cell 0
  // lies.
  QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(150, 50));
  QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_EQ(picked, (std::vector<int>{2, 0}));

  view.setSelectedCell(1);
  QImage image(220, 220, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  const std::vector<QPainterPath> paths = configurationGeometryPaths(configuration.sensorGeometry(), QSizeF(220, 220));
  const std::vector<int> ad = adValuesAtPressure(configuration, 500);
  ConfigurationGeometryPainter{paths, configuration.sensorGeometry().allCells(), ad, 1, QColor(0xFF, 0xEE, 0x58),
                               QColor(0x30, 0x30, 0x30)}
      .paint(painter, {220, 220});
  painter.end();
  // Selection goes by cell number, not by list position: this pixel is (1, 14) mm, in the second
  // outline, and the next is (19, 19) mm, in the fourth.
  EXPECT_EQ(image.pixel(20, 150), 0xFFFFEE58u) << "both cells numbered 1 are selected";
  EXPECT_EQ(image.pixel(200, 200), 0xFFFFEE58u);
  EXPECT_EQ(image.pixel(20, 20), 0xFF303030u);
  int white = 0, black = 0;
  // Cell 2 covers 110 to 210 px across and 10 to 110 px down, and the loops stay 2 px inside its
  // border. Shifting by (-100, +100) lands at the same place in the second cell of the list.
  for (int y = 12; y < 108; ++y) {
    for (int x = 112; x < 208; ++x) {
      const QRgb dark = image.pixel(x, y);  // cell 2
      // Anti-aliased glyph edges blend into the fill, so loose limits count nearly white and
      // nearly black pixels instead of exact colours.
      if (qRed(dark) > 0xC0 && qGreen(dark) > 0xC0 && qBlue(dark) > 0xC0) ++white;
      const QRgb light = image.pixel(x - 100, y + 100);  // the selected cell 1
      if (qRed(light) < 0x60 && qGreen(light) < 0x60 && qBlue(light) < 0x60) ++black;
    }
  }
  EXPECT_GT(white, 5) << "white text on the dark cell 2";
  EXPECT_GT(black, 5) << "black text on the light selection";
  testing::saveScreenshot(&view, "configuration_geometry");
}

}  // namespace
}  // namespace quantorium
