// Mask previews on sensor geometries: the path list, the darkened scope, value labels, device order
// and the live frame view.

#include <gtest/gtest.h>

#include <QApplication>

#include "mask_fixtures.h"
#include "mask_results/mask_geometry_preview.h"
#include "pressure_views/sensor_painter_cache.h"
#include "widget_test_support.h"

namespace quantorium::mask_geometry_preview_tests {
namespace {

using testing::configurationOn;
using testing::partOn;
using testing::squareGridGeometry;

// Draws small grids and checks what a mask preview paints, labels and darkens, in which order a
// row shows its devices, and when the live view redraws. Cells are tied to pressures by their
// scanning number, so several tests renumber a grid to reach past the end of a frame or past what
// can be drawn. Colours are compared by rendering the same grid with and without a scope, so no
// palette value is fixed here.
AdjustedTesmarFrame frameOf(std::vector<double> pressures) {
  return AdjustedTesmarFrame(TesmarFrame(DateTime::local(0), TesmarFrame::RawValues(pressures.size()), 0), std::move(pressures));
}

// Works on a copy of the cells and returns a new geometry, leaving the one passed in as it was.
// Cells beyond the end of the number list keep their own number.
TesmarSensorGeometry withNumbers(const TesmarSensorGeometry& geometry, const std::vector<int>& numbers) {
  auto cells = geometry.allCells();
  for (std::size_t i = 0; i < cells.size() && i < numbers.size(); ++i) cells[i] = cells[i].withScanningOrderNumber(numbers[i]);
  return geometry.withAllCells(std::move(cells));
}

TEST(MaskGeometryPreview, PathsFollowTheLargestDrawableNumber) {
  const auto grid = squareGridGeometry(1, 3);
  struct Case {
    const char* what;
    std::vector<int> numbers;
    std::size_t paths;
  };
  const std::vector<Case> cases = {
      {"numbers 0, 1 and 5", {0, 1, 5}, 6},
      {"a negative number is not drawn", {0, -4, 2}, 3},
      {"a huge number is not drawn", {0, 1'000'000'000, 2}, 3},
      {"the largest a stored geometry holds", {0, 65'535, 2}, 65'536},
      {"nothing drawable", {-1, -2, -3}, 0},
  };
  // The count is the largest drawable number plus one, not the number of cells: 0, 1 and 5 need 6
  // paths. Refused numbers must not enter that maximum, or a single cell numbered 1'000'000'000
  // would ask for a billion paths.
  for (const auto& c : cases) EXPECT_EQ(previewPathCount(withNumbers(grid, c.numbers)), c.paths) << c.what;
  EXPECT_EQ(previewPathCount(TesmarSensorGeometry()), 0u);

  // A geometry from outside with such numbers is drawn without the refused cells, never crashing.
  TesmarMaskGeometryPreview preview({.deviceId = "A", .configuration = configurationOn("A", withNumbers(grid, {0, -4, 1'000'000'000}))});
  // One drawable cell, number 0, is enough for the geometry to count as drawn.
  EXPECT_TRUE(preview.drawsGeometry());
  EXPECT_FALSE(preview.render(QSize(120, 60)).isNull());
  TesmarMaskGeometryPreview empty({.deviceId = "E", .configuration = configurationOn("E", TesmarSensorGeometry())});
  EXPECT_FALSE(empty.drawsGeometry()) << "no cells: the empty box";
}

TEST(MaskGeometryPreview, LabelsShowValuesWithDecimalsAndBlankBeyondTheFrame) {
  const auto config = configurationOn("A", withNumbers(squareGridGeometry(1, 3), {0, 1, 5}));
  TesmarMaskGeometryPreview values({.deviceId = "A", .configuration = config, .frame = frameOf({1.25, 30}),
                                    .showValues = true, .pressureDecimals = 1});
  const auto& cells = config.sensorGeometry().allCells();
  // 1.25 is exact in binary, so this is a true tie; rounding half to even would give 1.2.
  EXPECT_EQ(values.cellLabel(cells[0]), "1.3") << "ties away from zero";
  EXPECT_EQ(values.cellLabel(cells[1]), "30.0");
  // This cell has number 5 and the frame holds two pressures, so the text stays blank rather than
  // showing a zero that was not measured.
  EXPECT_EQ(values.cellLabel(cells[2]), "") << "beyond a short frame";
  TesmarMaskGeometryPreview labels({.deviceId = "A", .configuration = config, .frame = frameOf({1.25, 30})});
  // The label is the cell's own, not its scanning number, which is 5 here.
  EXPECT_EQ(labels.cellLabel(cells[2]), "2") << "values off: the cell's label";
}

// The colour at the centre of cell c of a 1 x 3 grid drawn at 300 x 100.
QRgb centreOf(const QImage& image, int c) { return image.pixel(image.width() * (2 * c + 1) / 6, image.height() / 2); }

TEST(MaskGeometryPreview, TheScopeDarkensEveryOtherCell) {
  const auto config = configurationOn("A", squareGridGeometry(1, 3));
  const QSize size(300, 100);
  const auto plain = TesmarMaskGeometryPreview({.deviceId = "A", .configuration = config}).render(size);
  const auto scoped = TesmarMaskGeometryPreview({.deviceId = "A", .configuration = config, .cellsInScope = std::set<int>{1}}).render(size);
  // An empty set is not the same as no set: no set leaves the picture plain, an empty one puts
  // every cell out of scope.
  const auto none = TesmarMaskGeometryPreview({.deviceId = "A", .configuration = config, .cellsInScope = std::set<int>{}}).render(size);
  const auto darkened = [](QRgb plainPixel) {
    // Black at 0xCC over the plain colour.
    return qRgb(qRed(plainPixel) * 0x33 / 0xFF, qGreen(plainPixel) * 0x33 / 0xFF, qBlue(plainPixel) * 0x33 / 0xFF);
  };
  // The centres lie at x = 50, 150 and 250. Black at 0xCC leaves 0x33 / 0xFF, a fifth, of each
  // colour channel, so 200 becomes 40; the tolerance of 2 absorbs rounding in the blend.
  for (int c = 0; c < 3; ++c) {
    const QRgb expected = c == 1 ? centreOf(plain, c) : darkened(centreOf(plain, c));
    EXPECT_NEAR(qRed(centreOf(scoped, c)), qRed(expected), 2) << c;
    EXPECT_NEAR(qGreen(centreOf(scoped, c)), qGreen(expected), 2) << c;
    EXPECT_NEAR(qGreen(centreOf(none, c)), qGreen(darkened(centreOf(plain, c))), 2) << "an empty scope darkens every cell";
  }
}

TEST(MaskGeometryPreview, TheRowListsDevicesInDisplayOrderWithTheirScope) {
  const auto right = configurationOn("A-right", squareGridGeometry(1, 3, 10, "right"));
  const auto left = configurationOn("Z-left", squareGridGeometry(1, 3, 10, "Left"));
  const auto extra = configurationOn("M-extra", squareGridGeometry(1, 2, 10, ""));
  const std::vector<TesmarArea> areas = {TesmarArea({partOn(right, {0}), partOn(left, {1, 2})}, "a", "Heel", 0xFFFF9800),
                                         TesmarArea({partOn(right, {2})}, "b")};
  // Z-left is absent from the configurations on purpose: its geometry has to come from the mask
  // part that names it.
  AreaGeometryPreview row({.allAreas = areas, .areasToDraw = {areas[0]},
                           .configurations = InsertionOrderedMap<std::string, TesmarConfiguration>{{"M-extra", extra}, {"A-right", right}},
                           .scope = true},
                          nullptr);
  const auto previews = row.previews();
  ASSERT_EQ(previews.size(), 3u);
  // Z-left comes first although its id sorts last and the area lists it second, so neither id nor
  // list order decides.
  EXPECT_EQ(previews[0]->inputs().deviceId, "Z-left") << "the left insole first at the same x";
  EXPECT_EQ(previews[1]->inputs().deviceId, "A-right");
  EXPECT_EQ(previews[2]->inputs().deviceId, "M-extra");
  EXPECT_EQ(previews[0]->inputs().cellsInScope, (std::set<int>{1, 2}));
  // Cell 2 of this device belongs to the second area, which is not drawn, so it stays out of the
  // scope.
  EXPECT_EQ(previews[1]->inputs().cellsInScope, (std::set<int>{0})) << "only the drawn areas' cells";
  // A device no drawn area touches gets an empty set, and is therefore darkened as a whole.
  EXPECT_EQ(previews[2]->inputs().cellsInScope, std::set<int>{});
  EXPECT_EQ(previews[0]->inputs().maskBorderWidth, 3);
  row.resize(900, 300);
  row.show();
  QApplication::processEvents();
  testing::saveScreenshot(&row, "mask_area_geometry_preview");

  AreaGeometryPreview plain({.allAreas = {}, .areasToDraw = {},
                             .configurations = InsertionOrderedMap<std::string, TesmarConfiguration>{{"A-right", right}}, .scope = false},
                            nullptr);
  ASSERT_EQ(plain.previews().size(), 1u);
  EXPECT_EQ(plain.previews()[0]->inputs().cellsInScope, std::nullopt) << "without the scope flag nothing is darkened";
}

TEST(MaskGeometryPreview, TheLiveViewWaitsThenFollowsTheStream) {
  StreamController<AdjustedTesmarFrame> frames;
  const auto geometry = squareGridGeometry(2, 2);
  MaskLiveFrameView view({.frames = frames.stream(), .geometry = geometry, .palette = TesmarColorPalette({{1, 0xFF00FF00}}),
                          .pressureCutOffkPa = 0, .pressureDecimals = 1},
                         nullptr);
  view.resize(300, 300);
  view.show();
  QApplication::processEvents();
  EXPECT_TRUE(view.isWaiting());
  testing::saveScreenshot(&view, "mask_live_frame_view_waiting");
  // Set before the first frame, so that the burst below falls within one short interval.
  view.setRefreshIntervalMs(40);
  frames.add(frameOf({10, 20, 30, 40}));
  ASSERT_FALSE(view.isWaiting()) << "the first frame shows at once";
  // A burst within one refresh interval: drawn once, as its newest frame, when the interval ends.
  for (int k = 11; k <= 15; ++k) frames.add(frameOf({double(k), 21, 31, 41}));
  // No events have run since the burst, so the picture still holds the first frame.
  EXPECT_EQ(view.map()->inputs().frame.pressures()[0], 10);
  EXPECT_EQ(view.framesDrawn(), 1);
  // Pumping events lets the refresh timer fire. A count of 2 shows that frames 11 to 14 were
  // dropped, not drawn late.
  ASSERT_TRUE(testing::pumpUntil([&] { return view.framesDrawn() == 2; }));
  EXPECT_EQ(view.map()->inputs().frame.pressures()[0], 15);
  EXPECT_EQ(view.map()->inputs().settings.fractionDigits, 1);
  // 100 ms spans more than two refresh intervals, enough for a needless redraw to show.
  testing::pumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(view.framesDrawn(), 2) << "nothing new, nothing drawn";
  QApplication::processEvents();
  testing::saveScreenshot(&view, "mask_live_frame_view");
}

}  // namespace
}  // namespace quantorium::mask_geometry_preview_tests
