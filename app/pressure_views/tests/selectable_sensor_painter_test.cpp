/*
 * Paints a small mat into an image and reads single pixels to check the colours of selected and
 * unselected cells, area bands, labels and the darkening outside a scope. The helpers fix one
 * geometry, one palette and one cut-off, and each test changes just the inputs it is about. The
 * painters work on caches that the test owns and hands over by pointer, so the caches must outlive
 * them. The last test compares painters with each other without painting.
 */
#include "pressure_views/selectable_sensor_painter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "mask_fixtures.h"
#include "pressure_scene_fixtures.h"

namespace quantorium {
namespace {

using testing::squareGridGeometry;

// A 2 x 2 mat of 10 mm cells at 200 x 200 px, cells 1 and 3 selected.
TesmarSensorGeometry selection() {
  // Cells 0 and 2, the left column, become inactive while 1 and 3 keep the status the grid gave
  // them. The cells are changed in a copy and put into a new geometry.
  auto cells = squareGridGeometry(2, 2).allCells();
  for (int k : {0, 2}) cells[static_cast<std::size_t>(k)] = cells[static_cast<std::size_t>(k)].withStatus(TesmarSensorCellStatus::inactive);
  return squareGridGeometry(2, 2).withAllCells(cells);
}

// Cell 3 gives (50 + 100 * 1, 50 + 100 * 1) = (150, 150): odd cells lie on the right, and cells 2
// and 3 in the lower row.
QPoint centreOf(int cell) { return {50 + 100 * (cell % 2), 50 + 100 * (cell / 2)}; }

SelectableSensorPainterInputs inputsOf(std::optional<AdjustedTesmarFrame> frame = std::nullopt) {
  SelectableSensorPainterInputs inputs;
  inputs.geometryWithSelectedCells = selection();
  inputs.palette = TesmarColorPalette({{10, 0xFF0000FF}, {100, 0xFFFF0000}});
  inputs.pressureCutOffkPa = 5;
  inputs.frame = std::move(frame);
  inputs.borderWidth = 1;
  return inputs;
}

template <class Painter>
QImage paintWith(Painter painter) {
  QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
  // Green occurs in none of the palettes or cell colours used here, so a pixel the painter left
  // out cannot pass for a painted one.
  image.fill(0xFF00FF00);
  QPainter p(&image);
  painter.paint(p, {200, 200});
  return image;
}

// With the cut-off at 5, pressure 0 gives the unloaded grey, 20 falls to the level at 10 (blue)
// and 150 lies above the last level and stays red.
TEST(SelectableSensorPainterTest, ColoursCellsByPressureOrBySelection) {
  struct Case {
    const char* name;
    std::optional<AdjustedTesmarFrame> frame;
    std::uint32_t expected[4];
  };
  const Case cases[] = {
      {"selection only", std::nullopt, {0xFF9E9E9E, 0xFF546E7A, 0xFF9E9E9E, 0xFF546E7A}},
      // Values for the first three cells only: the fourth shows its selection.
      {"pressures", testing::pressureFrame({0, 20, 150}), {0xFF353535, 0xFF0000FF, 0xFFFF0000, 0xFF546E7A}},
  };
  for (const auto& c : cases) {
    SensorPainterCaches caches(4);
    const QImage image = paintWith(SelectableSensorPainter(inputsOf(c.frame), &caches));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(image.pixel(centreOf(k)), c.expected[k]) << c.name << " " << k;
    EXPECT_EQ(image.pixel(0, 50), 0xFF000000u) << c.name << ": the cell border";
  }
}

// The band is 3 px deep and covers x = 0 to 2, so x = 4 shows the grey of the unselected cell 0.
// Once the area is selected the band is 6 px deep: x = 4 turns red and x = 7 is still grey.
TEST(SelectableSensorPainterTest, DrawsTheSelectedAreaTwiceAsDeep) {
  const auto configuration = testing::configurationOn("dev", squareGridGeometry(2, 2));
  auto inputs = inputsOf();
  inputs.deviceId = "dev";
  inputs.maskBorderWidth = 3;
  inputs.areasForBorderColor = {TesmarArea({testing::partOn(configuration, {0})}, "heel", "Heel", 0xFFFF0000)};
  SensorPainterCaches caches(4);
  QImage image = paintWith(SelectableSensorPainter(inputs, &caches));
  EXPECT_EQ(image.pixel(2, 50), 0xFFFF0000u);
  EXPECT_EQ(image.pixel(4, 50), 0xFF9E9E9Eu);
  inputs.selectedAreaUuid = "heel";
  image = paintWith(SelectableSensorPainter(inputs, &caches));
  EXPECT_EQ(image.pixel(4, 50), 0xFFFF0000u);
  EXPECT_EQ(image.pixel(7, 50), 0xFF9E9E9Eu);
}

TEST(SelectableSensorPainterTest, LabelsContrastWithTheFill) {
  auto inputs = inputsOf(testing::pressureFrame({0, 20, 150, 0}));
  inputs.palette = TesmarColorPalette({{10, 0xFF0000FF}, {100, 0xFFFFFF00}});
  inputs.labelOptions = std::make_shared<SensorLabelOptions>(
      SensorLabelOptions{[](const TesmarSensorCell& cell) { return QString::number(cell.scanningOrderNumber() + 1); }});
  SensorPainterCaches caches(4);
  const QImage image = paintWith(SelectableSensorPainter(inputs, &caches));
  const auto count = [&](int cell, QRgb colour) {
    int n = 0;
    // The window reaches 30 px from the centre of a 100 px cell, so the black cell border at 50 px
    // cannot be counted as label text. Smoothed glyph edges have mixed colours and do not match
    // either, hence the low threshold.
    for (int y = -30; y <= 30; ++y)
      for (int x = -30; x <= 30; ++x) n += image.pixel(centreOf(cell) + QPoint(x, y)) == colour;
    return n;
  };
  EXPECT_GT(count(1, 0xFFFFFFFF), 5) << "white on blue";
  EXPECT_GT(count(2, 0xFF000000), 5) << "black on yellow";
  // Cell 3 has pressure 0 and still gets its label, since the text comes from the cell and not
  // from its pressure.
  EXPECT_EQ(caches.textSpans.at(3).shown, "4");
}

TEST(SelectableSensorPainterTest, TheScopeDarkensEveryCellOutsideIt) {
  SensorPainterCaches caches(4);
  const QImage image = paintWith(MaskScopePainter(inputsOf(), &caches, std::set<int>{1, 2}));
  // 0xCC000000 over the grey: 0x9E * 0.2 = 0x20.
  EXPECT_EQ(image.pixel(centreOf(0)), 0xFF202020u);
  EXPECT_EQ(image.pixel(centreOf(1)), 0xFF546E7Au);
  EXPECT_EQ(image.pixel(centreOf(2)), 0xFF9E9E9Eu);
  // No scope at all differs from a scope without cell 0: nothing is darkened.
  const QImage all = paintWith(MaskScopePainter(inputsOf(), &caches, std::nullopt));
  EXPECT_EQ(all.pixel(centreOf(0)), 0xFF9E9E9Eu);
}

TEST(SelectableSensorPainterTest, RepaintsWhenTheSelectionOrScopeChanges) {
  SensorPainterCaches caches(4);
  const MaskScopePainter base(inputsOf(), &caches, std::set<int>{1});
  auto reselected = inputsOf();
  // This geometry has no inactive cells, so it differs from the base in cell status alone.
  reselected.geometryWithSelectedCells = squareGridGeometry(2, 2);
  auto restyled = inputsOf();
  restyled.style.activeCellColor = 0xFF000000;  // the scope painter always takes the default style
  EXPECT_FALSE(MaskScopePainter(inputsOf(), &caches, std::set<int>{1}).shouldRepaint(base));
  EXPECT_FALSE(MaskScopePainter(restyled, &caches, std::set<int>{1}).shouldRepaint(base));
  EXPECT_TRUE(MaskScopePainter(reselected, &caches, std::set<int>{1}).shouldRepaint(base));
  EXPECT_TRUE(MaskScopePainter(inputsOf(), &caches, std::set<int>{1, 2}).shouldRepaint(base));
  EXPECT_TRUE(MaskScopePainter(inputsOf(), &caches, std::nullopt).shouldRepaint(base));
}

}  // namespace
}  // namespace quantorium
