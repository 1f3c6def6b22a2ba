/*
 * Paints mats of known size into images and compares pixels with colours worked out by hand, for
 * cell fills, darkened areas, labels, the centre of pressure and area borders. A fixture plays the
 * owner of the painter: it holds the caches and the status, passes both in and lets the painter's
 * callbacks record what was built, so later paints can reuse it. Other tests look into the caches
 * directly to see how often paths are built and which label texts are kept. The mask overlay is
 * also tested on its own, on outlines taken from caches that a normal paint has filled.
 */
#include "pressure_views/sensor_painter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "foundation/named_loggers.h"
#include "geometry_fixtures.h"
#include "log_capture.h"
#include "mask_fixtures.h"
#include "pressure_views/tesmar_mask_overlay.h"

namespace quantorium {
namespace {

using testing::configurationOn;
using testing::partOn;
using testing::squareGridGeometry;

// Pure green is in no palette and no cell colour of these tests, so finding it means that nothing
// was painted there.
constexpr std::uint32_t kBackground = 0xFF00FF00;
const TesmarColorPalette kPainterPalette({{10, 0xFF0000FF}, {100, 0xFFFF0000}});

AdjustedTesmarFrame frameOf(std::vector<double> pressures, std::int64_t number = 0,
                            std::optional<TesmarFrame::RawValues> raw = std::nullopt) {
  // Made before the pressures are moved away, since the default raw values take their count from
  // them. Given raw values may have another length, which the raw mode test uses.
  auto values = raw ? *raw : TesmarFrame::RawValues(pressures.size(), 0);
  return AdjustedTesmarFrame(TesmarFrame(DateTime::local(0), std::move(values), number), std::move(pressures));
}

TesmarResultsForFrame resultsAt(double xMm, double yMm, double forceN) {
  // The frame inside the results is empty; force and position are what the tests set.
  return TesmarResultsForFrame(forceN, 0, Point3{xMm, yMm, 0}, 0, 0, 0, 0, 0, frameOf({}));
}

// A 2 x 2 mat of 10 mm cells painted on 200 x 200 pixels: each cell is 100 px square, cell k centred
// at (50 + 100 (k % 2), 50 + 100 (k / 2)).
struct MapFixture {
  TesmarSensorGeometry geometry = squareGridGeometry(2, 2);
  SensorPainterCaches caches{4};
  // Kept between calls of paint: the painter is new each time and learns from here whether the
  // paths and offsets in the caches still fit.
  SensorPainterCacheStatus status;

  QImage paint(const AdjustedTesmarFrame& frame, SensorPainterSettings settings = {}, QSize size = {200, 200}) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(kBackground);
    QPainter painter(&image);
    // The painter does not own the caches and reports finished work through the two callbacks.
    // Without them the status would stay unset and each paint would build the paths again.
    SensorPainter(frame, geometry, kPainterPalette, std::move(settings), &caches, status,
                  [this](QSize s) { status.isPathsCalculated = true, status.pathsSize = s; },
                  [this](QSize s) { status.isOffsetsCalculated = true, status.offsetsSize = s; })
        .paint(painter, size);
    return image;
  }
};

// The cell comes from a geometry built anew, so a painter given it must recognise the cell by its
// contents and not by its address.
TesmarAreaCell areaCell(int k) { return TesmarAreaCell{squareGridGeometry(2, 2).allCells()[static_cast<std::size_t>(k)]}; }

QPoint cellCentreOf(int cell) { return {50 + 100 * (cell % 2), 50 + 100 * (cell / 2)}; }

// Both limits include their own value: 5 counts as loaded and 10 takes the first palette colour.
// Between them, as at 9.9, a loaded cell is mid grey, and 250 keeps the colour of the last level
// at 100.
TEST(SensorPainterTest, FillsEachCellWithThePressureColour) {
  struct Case {
    const char* name;
    double pressure;
    std::uint32_t expected;
  };
  // Cut-off 5, lowest palette level 10.
  const Case cases[] = {
      {"unloaded", 0, 0xFF353535},          {"below the cut-off", 4.9, 0xFF353535},
      {"at the cut-off", 5, 0xFF7F7F7F},    {"below the palette", 9.9, 0xFF7F7F7F},
      {"first level", 10, 0xFF0000FF},      {"top level", 250, 0xFFFF0000},
  };
  for (const auto& c : cases) {
    MapFixture map;
    SensorPainterSettings settings;
    settings.pressureCutOffkPa = 5;
    const QImage image = map.paint(frameOf({c.pressure, c.pressure, c.pressure, c.pressure}), settings);
    for (int cell = 0; cell < 4; ++cell) EXPECT_EQ(image.pixel(cellCentreOf(cell)), c.expected) << c.name << " " << cell;
  }
}

// A 64 x 64 mat in a small picture: its cells of under 2 px keep their colour instead of
// disappearing under their outlines; large cells keep the outline.
TEST(SensorPainterTest, CellsTooSmallForAnOutlineShowTheirColour) {
  // 64 cells on 110 px are about 1.7 px each, whereas 2 cells on 200 px are 100 px each. Both must
  // show red, the colour for 150.
  const struct {
    int side;
    QSize size;
    std::uint32_t atCentre;
  } cases[] = {{64, {110, 110}, 0xFFFF0000}, {2, {200, 200}, 0xFFFF0000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side);
    const auto geometry = squareGridGeometry(c.side, c.side, 7.5);
    const auto cells = static_cast<std::size_t>(c.side * c.side);
    SensorPainterCaches caches{cells};
    QImage image(c.size, QImage::Format_ARGB32_Premultiplied);
    image.fill(kBackground);
    QPainter painter(&image);
    SensorPainterSettings settings;
    settings.drawBorder = true;
    settings.borderColor = 0xFF000000;
    // An empty status makes the painter build its paths here, and the empty callbacks mean that
    // nobody is told about it.
    SensorPainter(frameOf(std::vector<double>(cells, 150)), geometry, kPainterPalette, settings, &caches, {}, {}, {})
        .paint(painter, c.size);
    painter.end();
    // The middle of the 2 x 2 mat is the corner where four outlines meet, so the sample is taken
    // one pixel further on, at (101, 101) inside cell 3.
    EXPECT_EQ(image.pixel(c.size.width() / 2 + 1, c.size.height() / 2 + 1), c.atCentre);
    int coloured = 0;
    for (int y = 0; y < c.size.height(); ++y)
      for (int x = 0; x < c.size.width(); ++x) coloured += image.pixel(x, y) == 0xFFFF0000 ? 1 : 0;
    // One red pixel could be luck, so more than half of the picture must be red: over 6050 of the
    // 12100 pixels for the small one.
    EXPECT_GT(coloured, c.size.width() * c.size.height() / 2);
  }
}

// Without a list of active cells they come from the areas on this device, and with neither list
// nor areas nothing is darkened. An empty list, or areas on another device alone, leaves no cell
// active, so all loaded cells go dark. Cell 0 is below the cut-off and keeps the unloaded colour
// throughout.
TEST(SensorPainterTest, DarkensLoadedCellsOutsideTheActiveAreas) {
  const auto configuration = configurationOn("dev", squareGridGeometry(2, 2));
  const TesmarArea area({partOn(configuration, {1})}, "a", "A", 0xFF00FFFF);
  struct Case {
    const char* name;
    std::optional<std::vector<TesmarAreaCell>> activeCells;
    std::vector<TesmarArea> areas;
    std::string deviceId;
    std::uint32_t expected[4];
  };
  // 0xFF0000FF under 0.8 of 0xFF353535: 0x2A, 0x2A, 0x5D.
  const std::uint32_t dark = 0xFF2A2A5D;
  const Case cases[] = {
      {"no areas", std::nullopt, {}, "dev", {0xFF353535, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF}},
      {"no active cells", std::vector<TesmarAreaCell>{}, {}, "dev", {0xFF353535, dark, dark, dark}},
      {"given cells", std::vector<TesmarAreaCell>{areaCell(2)}, {}, "dev", {0xFF353535, dark, 0xFF0000FF, dark}},
      {"area on this device", std::nullopt, {area}, "dev", {0xFF353535, 0xFF0000FF, dark, dark}},
      {"area on another device", std::nullopt, {area}, "other", {0xFF353535, dark, dark, dark}},
  };
  for (const auto& c : cases) {
    MapFixture map;
    SensorPainterSettings settings;
    settings.pressureCutOffkPa = 5;
    settings.activeAreaCells = c.activeCells;
    settings.areasForBorderColor = c.areas;
    settings.deviceId = c.deviceId;
    const QImage image = map.paint(frameOf({0, 20, 20, 20}), settings);
    for (int cell = 0; cell < 4; ++cell) EXPECT_EQ(image.pixel(cellCentreOf(cell)), c.expected[cell]) << c.name << " " << cell;
  }
}

// The pressures of 500 would be red in normal mode, so the unloaded grey shows that raw mode
// ignores them for the fill.
TEST(SensorPainterTest, RawModeFillsEveryCellUnloadedAndLabelsTheRawValues) {
  MapFixture map;
  SensorPainterSettings settings;
  settings.showRawData = true;
  settings.showValues = true;
  settings.resultsForFrame = resultsAt(10, 10, 100);
  // Three raw values for four cells: the last is labelled with a dash.
  const QImage image = map.paint(frameOf({500, 500, 500, 500}, 0, TesmarFrame::RawValues{7, 70, 700}), settings);
  EXPECT_EQ(image.pixel(5, 5), 0xFF353535u);
  // Taken 40 px below the cell centre, clear of the label in the middle.
  EXPECT_EQ(image.pixel(cellCentreOf(0) + QPoint(0, 40)), 0xFF353535u);
  // No centre of pressure: the centre of the mat shows the cell colour.
  EXPECT_EQ(image.pixel(100 + 20, 100 + 20), 0xFF353535u);
  for (int cell : {0, 3}) {
    int white = 0;
    for (int y = -20; y <= 20; ++y)
      for (int x = -30; x <= 30; ++x)
        if (image.pixel(cellCentreOf(cell) + QPoint(x, y)) != 0xFF353535u) ++white;
    EXPECT_GT(white, 10) << "cell " << cell << " has a label";
  }
  // Stops the test if the label is missing, as the lookup after it would throw.
  ASSERT_TRUE(map.caches.textSpans.contains(3));
  EXPECT_EQ(map.caches.textSpans.at(3).shown, QString::fromUtf8("\u2014"));
  EXPECT_EQ(map.caches.textSpans.at(2).shown, "700");
}

// The cut-off includes its own value: 4.9 gets no label and 5 reads 5.0. The text colour follows
// the fill of the cell, not the pressure itself.
TEST(SensorPainterTest, LabelsValuesFromTheCutOffInAContrastingColour) {
  MapFixture map;
  SensorPainterSettings settings;
  settings.pressureCutOffkPa = 5;
  settings.showValues = true;
  settings.fractionDigits = 1;
  // Below the cut-off, at it (0x7F grey: white text), dark blue (white text), red (black text).
  const QImage image = map.paint(frameOf({4.9, 5, 20, 150}), settings);
  const auto count = [&](int cell, std::uint32_t color) {
    int n = 0;
    for (int y = -40; y <= 40; ++y)
      for (int x = -45; x <= 45; ++x)
        if (image.pixel(cellCentreOf(cell) + QPoint(x, y)) == color) ++n;
    return n;
  };
  EXPECT_FALSE(map.caches.textSpans.contains(0));
  // The window is 81 rows of 91 pixels, and all of them must have the fill colour, so not even a
  // smoothed edge of a label may be there.
  EXPECT_EQ(count(0, 0xFF353535), 81 * 91);
  EXPECT_EQ(map.caches.textSpans.at(1).shown, "5.0");
  EXPECT_GT(count(1, 0xFFFFFFFF), 10);
  EXPECT_GT(count(2, 0xFFFFFFFF), 10);
  EXPECT_EQ(count(2, 0xFF000000), 0);
  EXPECT_GT(count(3, 0xFF000000), 10);
  // The label sits centred on the cell.
  const QPointF offset = map.caches.offsets[3];
  const QSizeF size = map.caches.textSpans.at(3).text.size();
  EXPECT_NEAR(offset.x() + size.width() / 2, 150, 0.5);
  EXPECT_NEAR(offset.y() + size.height() / 2, 150, 0.5);
}

// The position (10, 5) mm lands on pixel (100, 50), on the line between cells 0 and 1, so the
// marker must be drawn above the cell fills.
TEST(SensorPainterTest, MarksTheCentreOfPressureWithARingedDot) {
  MapFixture map;
  SensorPainterSettings settings;
  settings.pressureCutOffkPa = 5;
  settings.resultsForFrame = resultsAt(10, 5, 12);
  // dx = 10 px per mm: radius 20 px, the dot 19 px.
  QImage image = map.paint(frameOf({0, 0, 0, 0}), settings);
  EXPECT_EQ(image.pixel(100, 50), 0xFFF44336u);
  EXPECT_EQ(image.pixel(100 + 15, 50), 0xFFF44336u);
  const QRgb ring = image.pixel(100, 50 - 20);  // 19.5 px out, smoothed against the dot
  // The ring shows blue against the red dot. Limits instead of exact values are used because
  // smoothing mixes the two colours here.
  EXPECT_GT(qBlue(ring), 0xC0);
  EXPECT_LT(qRed(ring), 0x60);
  // 23 px out is past the radius of 20, so the unloaded cell shows again.
  EXPECT_EQ(image.pixel(100, 50 + 23), 0xFF353535u);

  // Results are still given, with the same position; a force of 0 is enough to drop the marker.
  settings.resultsForFrame = resultsAt(10, 5, 0);
  image = map.paint(frameOf({0, 0, 0, 0}), settings);
  EXPECT_EQ(image.pixel(100, 50), 0xFF353535u) << "no force, no marker";
}

TEST(SensorPainterTest, LeavesCellsBeyondTheFrameUnfilledAndSaysWhich) {
  MapFixture map;
  // Must exist before the paint call, since the message is logged while painting.
  testing::LogCapture log(vizLog());
  // Two pressures for four cells: cells 0 and 1 are filled, the others keep the background and not
  // the unloaded grey.
  const QImage image = map.paint(frameOf({20, 20}));
  EXPECT_EQ(image.pixel(cellCentreOf(1)), 0xFF0000FFu);
  EXPECT_EQ(image.pixel(cellCentreOf(2)), kBackground);
  EXPECT_TRUE(log.contains("Cell ID 3 is out of bounds for frame data."));
}

TEST(SensorPainterTest, KeepsCellsWhoseNumberLiesBeyondTheCachesOutOfThem) {
  // A file's cell numbers are not trusted: one far beyond the geometry's cell count.
  MapFixture map;
  auto cells = map.geometry.allCells();
  // The caches have 4 slots and the frame 4 pressures, both looked up by this number, so 4096 fits
  // neither. The cell is skipped and its neighbour is still painted.
  cells[1] = cells[1].withScanningOrderNumber(4096);
  map.geometry = map.geometry.withAllCells(cells);
  const QImage image = map.paint(frameOf({20, 20, 20, 20}));
  EXPECT_EQ(image.pixel(cellCentreOf(0)), 0xFF0000FFu);
  EXPECT_EQ(image.pixel(cellCentreOf(1)), kBackground);
}

// The scale is the smaller of 400 / 20 and 100 / 10, so 10 px per mm and a mat 200 px wide. It
// starts at (400 - 200) / 2 = 100 and ends at 300, which is why 95 and 305 are background.
TEST(SensorPainterTest, FitsTheMatCentredAndFillsOutlinesOfAnyShape) {
  // A triangle beside a square on a wide canvas: both 10 mm high, 20 mm wide in all, so 10 px per
  // mm on 400 x 100 with 100 px free on either side.
  MapFixture map;
  map.geometry = testing::geometryOf({testing::cellWithOutline(0, {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}),
                                      testing::cellWithOutline(1, {{10, 0, 0}, {20, 0, 0}, {20, 10, 0}, {10, 10, 0}})});
  const QImage image = map.paint(frameOf({20, 150}), {}, {400, 100});
  EXPECT_EQ(image.pixel(95, 50), kBackground);
  // Pixel (120, 20) is (2, 2) mm, inside the triangle as 2 + 2 is below 10. Pixel (190, 90) is (9,
  // 9) mm, where the sum of 18 lies beyond the long side.
  EXPECT_EQ(image.pixel(120, 20), 0xFF0000FFu);
  EXPECT_EQ(image.pixel(190, 90), kBackground) << "beyond the triangle's long side";
  EXPECT_EQ(image.pixel(250, 50), 0xFFFF0000u);
  EXPECT_EQ(image.pixel(305, 50), kBackground);
}

TEST(SensorPainterTest, BuildsPathsOncePerCanvasSize) {
  MapFixture map;
  // Counts calls of the callback for finished paths, which stands for the number of builds.
  int builds = 0;
  const auto paintAt = [&](QSize size) {
    // The image is not filled beforehand, so its unpainted pixels have no defined value; a test
    // may read just those that a cell covers.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    SensorPainter(frameOf({20, 20, 20, 20}), map.geometry, kPainterPalette, {}, &map.caches, map.status,
                  [&](QSize s) { ++builds, map.status.isPathsCalculated = true, map.status.pathsSize = s; })
        .paint(painter, size);
    return image;
  };
  paintAt({200, 200});
  paintAt({200, 200});
  EXPECT_EQ(builds, 1);
  const QImage larger = paintAt({400, 400});
  EXPECT_EQ(builds, 2);
  // This is the centre of cell 3 at the new size and lies outside the old 200 px square, so paths
  // kept from before would miss it.
  EXPECT_EQ(larger.pixel(300, 300), 0xFF0000FFu) << "paths of the new size";
  // The canvas size still matches, so the cleared flag alone must cause the third build.
  map.status.isPathsCalculated = false;
  paintAt({400, 400});
  EXPECT_EQ(builds, 3) << "the owner reports them missing";
}

// A frame is recognised by its number and raw values, not by its pressures: other pressures under
// the same number cause no repaint. Whoever changes them has to give the frame a new number.
// Switching labels or their digits does not count as a change here either.
TEST(SensorPainterTest, RepaintsOnlyForChangesThatShow) {
  SensorPainterCaches caches(4);
  const auto geometry = squareGridGeometry(2, 2);
  // Geometry and caches are shared by all painters made here, so a difference can come from the
  // frame, the settings or the palette alone.
  const auto painter = [&](AdjustedTesmarFrame frame, SensorPainterSettings settings,
                           TesmarColorPalette palette = kPainterPalette) {
    return SensorPainter(std::move(frame), geometry, std::move(palette), std::move(settings), &caches, {});
  };
  const SensorPainter base = painter(frameOf({1, 2, 3, 4}, 7), {});
  struct Case {
    const char* name;
    SensorPainter next;
    bool repaint;
  };
  SensorPainterSettings digits;
  digits.fractionDigits = 2;
  digits.showValues = true;
  SensorPainterSettings cutOff;
  cutOff.pressureCutOffkPa = 3;
  SensorPainterSettings raw;
  raw.showRawData = true;
  SensorPainterSettings border;
  border.drawBorder = true;
  SensorPainterSettings active;
  active.activeAreaCells = std::vector<TesmarAreaCell>{};
  const Case cases[] = {
      {"same", painter(frameOf({1, 2, 3, 4}, 7), {}), false},
      {"fraction digits and labels", painter(frameOf({1, 2, 3, 4}, 7), digits), false},
      {"pressures alone", painter(frameOf({9, 9, 9, 9}, 7), {}), false},
      {"frame number", painter(frameOf({1, 2, 3, 4}, 8), {}), true},
      {"raw values", painter(frameOf({1, 2, 3, 4}, 7, TesmarFrame::RawValues{0, 0, 0, 1}), {}), true},
      {"cut-off", painter(frameOf({1, 2, 3, 4}, 7), cutOff), true},
      {"raw mode", painter(frameOf({1, 2, 3, 4}, 7), raw), true},
      {"border", painter(frameOf({1, 2, 3, 4}, 7), border), true},
      {"active areas", painter(frameOf({1, 2, 3, 4}, 7), active), true},
      {"palette", painter(frameOf({1, 2, 3, 4}, 7), {}, TesmarColorPalette({{1, 0xFF000000}})), true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.next.shouldRepaint(base), c.repaint) << c.name;
}

// The text has as many decimals as the value needs and at least one: 7 becomes 7.0, 13.75 keeps
// both digits, and 0.1 shows no trace of its binary rounding.
TEST(SensorPainterTest, ShortestDecimalTexts) {
  const std::pair<double, const char*> cases[] = {{12.5, "12.5"}, {13.75, "13.75"}, {7, "7.0"}, {0, "0.0"}, {0.1, "0.1"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(shortestDecimalText(value), text);
}

// Cell 0's border bands read along the line from its left outline inwards, at mid height.
std::vector<std::uint32_t> bandsOf(const QImage& image, int depth) {
  // Row 50 is the middle of a 100 px cell, far from the bands along its top and bottom edges, so
  // the colours read are those of the left edge.
  std::vector<std::uint32_t> colours;
  for (int x = 0; x < depth; ++x) colours.push_back(image.pixel(x, 50));
  return colours;
}

// Bands of several areas lie side by side from the outline inwards, in the order of the list, and
// the selected one is twice as deep. The default border is for cells in no area of this device.
TEST(TesmarMaskOverlayTest, DrawsOneBandPerAreaInward) {
  const auto configuration = configurationOn("dev", squareGridGeometry(2, 2));
  const std::uint32_t red = 0xFFFF0000, cyan = 0xFF00FFFF, black = 0xFF000000, fill = 0xFF0000FF;
  struct Case {
    const char* name;
    std::vector<TesmarArea> areas;
    TesmarMaskOverlayStyle style;
    std::vector<std::uint32_t> cell0;  // pixels 0 .. 7 from the outline inwards
    std::uint32_t cell3;               // the first pixel inside cell 3's left outline
  };
  const auto style = [](double defaultWidth, double band, bool coloured = true,
                        std::optional<std::string> selected = std::nullopt) {
    TesmarMaskOverlayStyle s;
    s.deviceId = "dev";
    s.defaultWidth = defaultWidth;
    s.bandWidth = band;
    s.coloured = coloured;
    s.selectedAreaUuid = selected;
    return s;
  };
  // Cell 0 is listed twice in one area and must still get one band, not two.
  const TesmarArea first({partOn(configuration, {0, 0, 1})}, "first", "1", red);
  const TesmarArea second({partOn(configuration, {0})}, "second", "2", cyan);
  const TesmarArea plain({partOn(configuration, {0})}, "plain");
  const TesmarArea elsewhere({partOn(configurationOn("other", squareGridGeometry(2, 2)), {0})}, "x", "x", red);
  const std::vector<std::uint32_t> none(8, fill);
  // Two cases traced: with band width 2 and the second area selected, cell 0 has 2 red pixels,
  // then 4 cyan. With band width 0 it has no border at all, because a cell in an area does not
  // fall back to the default one. Cell 3 is in none of the areas, so its first pixel is black
  // wherever the default width is above 0.
  const Case cases[] = {
      {"in no area", {}, style(2, 3), {black, black, fill, fill, fill, fill, fill, fill}, black},
      {"no default width", {}, style(0, 3), none, fill},
      {"one area, listed twice", {first}, style(1, 3), {red, red, red, fill, fill, fill, fill, fill}, black},
      {"two areas", {first, second}, style(1, 2), {red, red, cyan, cyan, fill, fill, fill, fill}, black},
      {"selected", {first, second}, style(1, 2, true, "second"), {red, red, cyan, cyan, cyan, cyan, fill, fill}, black},
      {"colours off", {first}, style(1, 3, false), {black, black, black, fill, fill, fill, fill, fill}, black},
      {"area without colour", {plain}, style(1, 3), {black, black, black, fill, fill, fill, fill, fill}, black},
      {"band width 0", {first}, style(1, 0), none, black},
      {"other device's part", {elsewhere}, style(1, 3), {black, fill, fill, fill, fill, fill, fill, fill}, black},
  };
  for (const auto& c : cases) {
    MapFixture map;
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    QPainter painter(&image);
    // The picture from this call is dropped. It is needed because the overlay draws along outlines
    // that the painter has put into the caches.
    map.paint(frameOf({0, 0, 0, 0}));  // builds the paths
    std::vector<const TesmarSensorCell*> cells;
    for (const auto& cell : map.geometry.allCells()) cells.push_back(&cell);
    drawTesmarMaskOverlay(c.areas, painter, cells, c.style, [&](const TesmarSensorCell& cell) {
      const auto k = static_cast<std::size_t>(cell.scanningOrderNumber());
      // The rectangle is handed over just for cells that are rectangular; a null pointer tells the
      // overlay to use the path instead.
      return TesmarCellOutline{&map.caches.paths[k], map.caches.rectangular[k] ? &map.caches.rects[k] : nullptr};
    });
    painter.end();
    EXPECT_EQ(bandsOf(image, 8), c.cell0) << c.name;
    EXPECT_EQ(image.pixel(100, 150), c.cell3) << c.name;
  }
}

// At 10 px per mm the triangle has its corners at (0, 0), (100, 0) and (0, 100). A pen centred on
// the outline would also colour pixels outside it, so the stroke is clipped to the inside.
TEST(TesmarMaskOverlayTest, ClipsBandsToOutlinesOfAnyShape) {
  // A triangle's band through the clipped stroke: inside along its left edge, nothing outside.
  const auto geometry = testing::geometryOf({testing::cellWithOutline(0, {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}})});
  SensorPainterCaches caches(1);
  QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
  image.fill(kBackground);
  QPainter painter(&image);
  SensorPainterSettings settings;
  settings.drawBorder = true;
  // A border 4 px wide reaches pixel 1 from the left edge and from the top edge, while at x = 10
  // the fill shows.
  settings.borderWidth = 4;
  SensorPainter(frameOf({20}), geometry, kPainterPalette, settings, &caches, {}).paint(painter, {100, 100});
  painter.end();
  EXPECT_EQ(image.pixel(1, 50), 0xFF000000u);
  EXPECT_EQ(image.pixel(10, 50), 0xFF0000FFu);
  // The coordinates add up to 120, beyond the long side at 100, so neither fill nor border may
  // reach this pixel.
  EXPECT_EQ(image.pixel(60, 60), kBackground);
  EXPECT_EQ(image.pixel(30, 1), 0xFF000000u);
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

// Label texts are laid out once and shared: after frames with other values, other texts in the
// same cells and another size (another font), each picture is the one fresh caches paint.
TEST(SensorPainterLabelTest, SharedLabelsPaintAsFreshOnes) {
  SensorPainterSettings settings;
  settings.pressureCutOffkPa = 5;
  settings.showValues = true;
  // The values trade places between frames. The same text, such as 20, then appears in another
  // cell, and a cell switches between white text on blue and black text on red.
  const AdjustedTesmarFrame frames[] = {frameOf({20, 150, 20, 7.5}, 0), frameOf({150, 20, 7.5, 20}, 1),
                                        frameOf({20, 150, 20, 7.5}, 2), frameOf({99, 99, 99, 99}, 3)};
  // Lives through all sizes and frames, so its caches carry over; going back to 200 px at the end
  // checks that nothing from the 120 px round remains.
  MapFixture kept;
  for (const QSize size : {QSize(200, 200), QSize(120, 120), QSize(200, 200)}) {
    for (const auto& frame : frames) {
      MapFixture fresh;
      // Compares whole images, so a label that is shifted, stale or in the wrong colour anywhere
      // fails the test.
      EXPECT_EQ(kept.paint(frame, settings, size), fresh.paint(frame, settings, size))
          << "frame " << frame.frameNumber() << " at " << size.width();
    }
  }
}

// A mat of more cells than the text table's floor keeps the texts of two frames, so playing two
// frames back and forth formats no label anew; the table still stays bounded.
TEST(SensorPainterLabelTest, ALargeMatKeepsTheTextsOfTwoFrames) {
  constexpr int kSide = 80;  // 6400 cells
  MapFixture big;
  big.geometry = squareGridGeometry(kSide, kSide, 1);
  // The fixture starts with four slots, so the caches are replaced together with the geometry; a
  // cell without a slot is not painted.
  big.caches = SensorPainterCaches(kSide * kSide);
  SensorPainterSettings settings;
  settings.showValues = true;
  settings.fractionDigits = 3;
  std::vector<double> first(kSide * kSide), second(kSide * kSide);
  for (std::size_t i = 0; i < first.size(); ++i) {
    // Steps of 0.001 with three fraction digits make each value and each text unique: 10.000 to
    // 16.399 in the first frame, 20.000 to 26.399 in the second. No two cells can share an entry,
    // so the table size equals the number of values.
    first[i] = 10 + 0.001 * static_cast<double>(i);
    second[i] = 20 + 0.001 * static_cast<double>(i);
  }
  const QSize size(800, 800);
  big.paint(frameOf(first, 0), settings, size);
  big.paint(frameOf(second, 1), settings, size);
  // 6400 texts per frame make 12800, so painting the second frame has removed none of the first.
  EXPECT_EQ(big.caches.labelTexts.size(), first.size() + second.size());
  // The table is keyed by the pressure itself, so the lookup uses the stored value and does not
  // compute it again. Index 6399 gives 20 + 6.399.
  EXPECT_EQ(big.caches.labelTexts.at(second.back()), "26.399");
  std::vector<double> third(first.size());
  for (std::size_t i = 0; i < third.size(); ++i) third[i] = 30 + 0.001 * static_cast<double>(i);
  big.paint(frameOf(third, 2), settings, size);
  // Keeping all three frames would need 19200 entries; the limit stays at the 12800 of two frames.
  EXPECT_LE(big.caches.labelTexts.size(), first.size() + second.size()) << "a third frame empties the table first";
}

}  // namespace
}  // namespace quantorium
