#include "pressure_views/pressure_isobar_layers.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "geometry_fixtures.h"
#include "mask_fixtures.h"
#include "pressure_scene_fixtures.h"
#include "pressure_views/sensor_painter_cache.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using testing::cellWithOutline;
using testing::geometryOf;

// One 10 mm square: a 6 x 6 node grid 2.5 mm apart, the inner 4 x 4 nodes fully covered.
TesmarSensorGeometry squareCell() { return geometryOf({cellWithOutline(0, testing::squareOutline(0, 0, 10))}); }

TEST(PressureIsobarLayersTest, RaisesPartlyCoveredNodesFromHalfTheCutOff) {
  // A right triangle: the squares on its long side are half covered.
  PressureIsobarLayers layers(geometryOf({cellWithOutline(0, {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}})}));
  const std::vector<double> values{12};
  layers.update(values, 0);
  const std::vector<double> free = layers.field().nodeValues();
  std::vector<std::size_t> partial;
  for (std::size_t i = 0; i < free.size(); ++i)
    if (free[i] > 0 && free[i] < 5) partial.push_back(i);
  ASSERT_FALSE(partial.empty());
  const double share = free[partial[0]];  // about 2.6 kPa
  struct Case {
    double cutOff;
    double expected;
  };
  // From half the cut-off up a node is raised to it; below half it keeps its share.
  for (const Case c : {Case{5, 5}, Case{2 * share + 0.01, share}, Case{2 * share - 1e-6, 2 * share - 1e-6}}) {
    layers.update(values, c.cutOff);
    for (auto i : partial) EXPECT_NEAR(layers.field().nodeValues()[i], c.expected, 1e-9) << c.cutOff;
  }
  layers.update(values, 13);  // the cell is below the cut-off
  const auto& nodes = layers.field().nodeValues();
  EXPECT_EQ(std::count(nodes.begin(), nodes.end(), 0.0), static_cast<long>(nodes.size()));
}

TEST(PressureIsobarLayersTest, SpacesLevelsFromTheCutOffToTheTop) {
  struct Case {
    const char* name;
    double value, cutOff, maxLevel;
    double first, step;
    std::size_t count;
  };
  const Case cases[] = {
      {"a 300 kPa palette", 100, 0, 300, 1, 300.0 / 256, 85},  // 1 + 84 * 1.171875 = 99.4
      {"a small palette", 100, 5, 200, 5, 1, 96},              // 5 .. 100
      {"capped by the palette", 400, 5, 50, 5, 1, 46},         // 5 .. 50
      {"all below the cut-off", 4, 5, 300, 0, 0, 0},
      {"no palette", 100, 5, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    PressureIsobarLayers layers(squareCell());
    const std::vector<double> values{c.value};
    const auto& list = layers.layers(values, c.cutOff, c.maxLevel);
    ASSERT_EQ(list.size(), c.count) << c.name;
    if (list.empty()) continue;
    EXPECT_DOUBLE_EQ(list[0].level, c.first) << c.name;
    EXPECT_DOUBLE_EQ(list[1].level - list[0].level, c.step) << c.name;
    EXPECT_FALSE(list.back().path.isEmpty()) << c.name;
  }
}

TEST(PressureIsobarLayersTest, ReusesTheLayersOfTheSameFrame) {
  PressureIsobarLayers layers(squareCell());
  const std::vector<double> values{100};
  const auto* first = &layers.layers(values, 5, 300);
  const auto firstCount = first->size();
  EXPECT_EQ(&layers.layers(values, 5, 300), first);
  EXPECT_EQ(layers.computations(), 1);
  layers.layers(std::vector<double>{101}, 5, 300);
  layers.layers(std::vector<double>{101}, 6, 300);
  EXPECT_EQ(layers.computations(), 3);
  EXPECT_NE(layers.layers(values, 5, 300).size(), 0u);
  EXPECT_EQ(layers.layers(values, 5, 300).size(), firstCount);
}

TEST(PressureIsobarLayersTest, SplitsOrJoinsSaddlesByTheCentreEstimate) {
  // Square between nodes 7, 8, 14, 13 (top left, top right, bottom right, bottom left) at level 1.
  struct Case {
    const char* name;
    double diagonal;  // the value of nodes 7 and 14; nodes 8 and 13 stay 0
    bool joined;
  };
  const Case cases[] = {{"s = 0 keeps the diagonal apart", 2, false}, {"s > 0 joins it", 3, true}};
  for (const auto& c : cases) {
    PressureIsobarLayers layers(squareCell());
    auto& nodes = layers.field().nodeValues();
    std::fill(nodes.begin(), nodes.end(), 0.0);
    nodes[7] = nodes[14] = c.diagonal;
    const QPainterPath path = layers.contour(1);
    const auto node = [&](int i) {
      const auto& f = layers.field();
      return f.origin() + QPointF(i % f.columns(), i / f.columns()) * f.step();
    };
    EXPECT_TRUE(path.contains(node(7))) << c.name;
    EXPECT_TRUE(path.contains(node(14))) << c.name;
    EXPECT_EQ(path.contains((node(7) + node(14)) / 2), c.joined) << c.name;
  }
}

TEST(PressureIsobarLayersTest, AGeometryWithoutCellsHasNoLayers) {
  PressureIsobarLayers layers(TesmarSensorGeometry::empty());
  EXPECT_TRUE(layers.layers(std::vector<double>{}, 5, 300).empty());
  EXPECT_EQ(layers.drawingBounds(), QRectF(0, 0, 0, 0));
}

TEST(PressureIsobarLayersTest, ThePainterFillsLayersInPlaceOfCells) {
  auto inputs = SensorPainterCacheInputs{testing::squareGridGeometry(4, 4), testing::pressureFrame(std::vector<double>(16, 150)),
                                         TesmarColorPalette({{10, 0xFF0000FF}, {100, 0xFF00FF00}, {200, 0xFFFF0000}}),
                                         {}, true};
  inputs.settings.pressureCutOffkPa = 5;
  inputs.settings.showValues = true;
  inputs.settings.drawBorder = true;
  SensorPainterCache cache(inputs);
  const QImage image = cache.render({200, 200});
  ASSERT_TRUE(cache.isobarField());
  // Halfway between the 100 and 200 kPa colours at about 150 kPa, smoothed.
  const QRgb centre = image.pixel(100, 100);
  EXPECT_GT(qRed(centre), 0x60);
  EXPECT_GT(qGreen(centre), 0x60);
  EXPECT_EQ(qBlue(centre), 0);
  EXPECT_EQ(image.pixel(1, 1), 0u) << "no cell fill at the mat's corner";
  EXPECT_TRUE(cache.caches().textSpans.empty()) << "no labels on isobars";
}

TEST(PressureIsobarLayersTest, ScreenshotOfStandingIsobars) {
  auto source = testing::standingOnMat();
  SensorPainterCacheInputs inputs{source.geometry, source.frame, source.palette, {}, true};
  inputs.settings.pressureCutOffkPa = 5;
  SensorPainterCache cache(inputs);
  cache.resize(480, 480);
  const QImage image = cache.render({480, 480});
  EXPECT_GT(cache.isobarField()->computations(), 0);
  testing::saveScreenshot(&cache, "sensor_painter_isobars");
  EXPECT_NE(image.pixel(240, 240), image.pixel(150, 360));
}

// The layers trace only the squares each level crosses; they must be the contours a scan of the
// whole grid gives, level by level, also where cells are saddles or steep.
TEST(PressureIsobarLayersTest, LayersMatchTheContourOfTheWholeGridAtEveryLevel) {
  const auto geometry = testing::builtGridGeometry(24, 24);
  struct Case {
    const char* name;
    std::vector<double> pressures;
    double cutOff;
  };
  std::vector<double> checker(geometry.allCells().size());
  for (std::size_t i = 0; i < checker.size(); ++i) checker[i] = (i / 24 + i % 24) % 2 ? 280 : 3;
  const Case cases[] = {
      {"two feet", testing::footprintPressures(geometry), 5},
      {"saddles everywhere", checker, 0},
      {"one steep cell", [&] { std::vector<double> v(checker.size(), 0); v[300] = 299; return v; }(), 5},
  };
  for (const auto& c : cases) {
    PressureIsobarLayers layers(geometry);
    const auto& traced = layers.layers(c.pressures, c.cutOff, 300);
    ASSERT_FALSE(traced.empty()) << c.name;
    for (const auto& layer : traced) {
      ASSERT_EQ(layer.path, layers.contour(layer.level)) << c.name << " at " << layer.level << " kPa";
    }
  }
}

// The picture drawn the plain way, from public pieces only: every level's contour traced over the
// whole grid and filled in ascending order in its smoothed colour, then the cells outside the
// active areas shaded.
QImage plainIsobarPicture(const TesmarSensorGeometry& geometry, const std::vector<double>& pressures,
                          const TesmarColorPalette& palette, double cutOff, const std::vector<int>* activeCells,
                          QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  PressureIsobarLayers field(geometry);
  field.update(pressures, cutOff);
  const auto& nodes = field.field().nodeValues();
  double maxLevel = 0;
  for (const auto& level : palette.levels()) maxLevel = std::max(maxLevel, level.pressure);
  const double top = std::min(maxLevel, *std::max_element(nodes.begin(), nodes.end()));
  SensorGeometryPainterHelper helper(geometry, field.drawingBounds());
  helper.computeTransformFromMMtoPixel(size);
  QPainter painter(&image);
  painter.setClipRect(QRect(QPoint(0, 0), size));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  const Point3& min = helper.minGeomPointMm();
  painter.translate(helper.sx() - min.x * helper.dx(), helper.sy() - min.y * helper.dy());
  painter.scale(helper.dx(), helper.dy());
  for (double level = std::max(cutOff, 1.0); level <= top; level += std::max(maxLevel / 256, 1.0)) {
    painter.fillPath(field.contour(level),
                     QColor::fromRgba(tesmarPalettePressureColor(palette, level, cutOff, PaletteBlend::smoothed)));
  }
  painter.restore();
  if (!activeCells) return image;
  for (const auto& cell : geometry.allCells()) {
    if (std::ranges::find(*activeCells, cell.scanningOrderNumber()) != activeCells->end()) continue;
    QPainterPath outline;
    const auto& vertices = cell.polygonVectors();
    outline.moveTo(helper.toPixel(vertices[0].x, vertices[0].y));
    for (std::size_t i = 1; i < vertices.size(); ++i) outline.lineTo(helper.toPixel(vertices[i].x, vertices[i].y));
    outline.closeSubpath();
    painter.fillPath(outline, QColor::fromRgba(0xCC353535));
  }
  return image;
}

// How far a picture lies from the traced one. Inside a band (the reference's pixel and its eight
// neighbours alike) the colour is one and the same; across band edges the pixels are computed
// rather than traced, the smoothing of the traced lines is not followed, and many thin bands in
// one pixel are blended as a whole.
struct PictureDifference {
  long painted = 0;        // pixels either picture paints
  long inside = 0;         // of them, inside a band of the reference
  int worstInside = 0;     // largest channel difference inside a band
  long over8 = 0, over32 = 0;
  double meanDifference = 0;  // mean largest channel difference over the painted pixels
  double coverage = 0;        // painted alpha over the reference's
};

PictureDifference differenceOf(const QImage& image, const QImage& expected) {
  PictureDifference d;
  double sum = 0, alpha = 0, expectedAlpha = 0;
  const auto channels = [](QRgb p, QRgb q) {
    return std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)),
                     std::abs(qAlpha(p) - qAlpha(q))});
  };
  for (int y = 0; y < expected.height(); ++y) {
    for (int x = 0; x < expected.width(); ++x) {
      const QRgb p = image.pixel(x, y), q = expected.pixel(x, y);
      alpha += qAlpha(p), expectedAlpha += qAlpha(q);
      if (p == 0 && q == 0) continue;
      ++d.painted;
      const int difference = channels(p, q);
      sum += difference;
      d.over8 += difference > 8;
      d.over32 += difference > 32;
      bool band = x > 0 && y > 0 && x + 1 < expected.width() && y + 1 < expected.height();
      for (int j = -1; band && j <= 1; ++j)
        for (int i = -1; band && i <= 1; ++i) band = expected.pixel(x + i, y + j) == q;
      if (!band) continue;
      ++d.inside;
      d.worstInside = std::max(d.worstInside, difference);
    }
  }
  d.meanDifference = d.painted ? sum / static_cast<double>(d.painted) : 0;
  d.coverage = expectedAlpha > 0 ? alpha / expectedAlpha : (alpha > 0 ? 2 : 1);
  return d;
}

// The painter writes the isobar picture into pixels; it must look like the layers traced over the
// whole grid and filled one by one with antialiasing, also where cells are steep, masked or flat,
// and it must be kept, not drawn anew, while nothing changes.
TEST(PressureIsobarLayersTest, ThePictureFollowsTheTracedLayers) {
  const auto geometry = testing::builtGridGeometry(32, 32);
  const auto cells = geometry.allCells().size();
  std::vector<double> peaks(cells, 0);
  for (const std::size_t i : {40u, 41u, 300u, 777u}) peaks[i] = 299;  // steep single cells, two side by side
  std::vector<int> leftHalf;
  for (const auto& cell : geometry.allCells())
    if (cell.center().x < geometry.minPointMm().x + 16 * 5.08) leftHalf.push_back(cell.scanningOrderNumber());
  // Bounds over the painted pixels: the shares that differ by more than 8 and by more than 32 per
  // channel, the mean difference, and how far the painted area may stray. Tiny steep spots are all
  // edge, and the traced smoothing rounds them most.
  struct Bounds {
    double over8, over32, mean, coverage;
  };
  struct Case {
    const char* name;
    std::vector<double> pressures;
    double cutOff;
    const std::vector<int>* active;
    Bounds bounds;
  };
  const Case cases[] = {
      {"two feet", testing::footprintPressures(geometry), 5, nullptr, {0.3, 0.07, 11, 0.02}},
      {"steep single cells", peaks, 5, nullptr, {0.85, 0.7, 65, 0.07}},
      {"flat", std::vector<double>(cells, 150), 5, nullptr, {0.01, 0.005, 1, 0.005}},
      {"two feet, right half masked", testing::footprintPressures(geometry, testing::Feet::both, 0.03), 5, &leftHalf,
       {0.1, 0.03, 4, 0.01}},
      {"nothing above the cut-off", std::vector<double>(cells, 4), 5, nullptr, {0, 0, 0, 0}},
  };
  const auto palette = testing::pressureTestPalette();
  for (const auto& c : cases) {
    for (const QSize size : {QSize(300, 200), QSize(157, 311)}) {
      const std::string name = std::string(c.name) + " at " + std::to_string(size.width()) + " x " + std::to_string(size.height());
      SensorPainterCacheInputs inputs{geometry, testing::pressureFrame(c.pressures), palette, {}, true};
      inputs.settings.pressureCutOffkPa = c.cutOff;
      if (c.active) {
        std::vector<TesmarAreaCell> active;
        for (const auto& cell : geometry.allCells())
          if (std::ranges::find(*c.active, cell.scanningOrderNumber()) != c.active->end()) active.push_back({cell});
        inputs.settings.activeAreaCells = active;
      }
      SensorPainterCache cache(inputs);
      const QImage expected = plainIsobarPicture(geometry, c.pressures, palette, c.cutOff, c.active, size);
      const QImage image = cache.render(size);
      const auto d = differenceOf(image, expected);
      const auto& b = c.bounds;
      EXPECT_LE(d.worstInside, 2) << name;
      EXPECT_LE(static_cast<double>(d.over8), b.over8 * static_cast<double>(d.painted)) << name;
      EXPECT_LE(static_cast<double>(d.over32), b.over32 * static_cast<double>(d.painted)) << name;
      EXPECT_LE(d.meanDifference, b.mean) << name;
      EXPECT_NEAR(d.coverage, 1, b.coverage) << name;
      // Painted again, the kept picture is drawn unchanged.
      EXPECT_EQ(cache.render(size), image) << name;
    }
  }
}

// One painter's picture of a frame: the painter scaled by `scale` draws at size / scale.
QImage paintedIsobars(const TesmarSensorGeometry& geometry, const std::vector<double>& pressures,
                      const std::shared_ptr<PressureIsobarLayers>& field, SensorPainterCaches& caches, QSize size,
                      double scale = 1) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.scale(scale, scale);
  SensorPainterSettings settings;
  settings.pressureCutOffkPa = 5;
  settings.isobarField = field;
  SensorPainter(testing::pressureFrame(pressures), geometry, testing::pressureTestPalette(), settings, &caches, {})
      .paint(painter, QSize(static_cast<int>(size.width() / scale), static_cast<int>(size.height() / scale)));
  return image;
}

TEST(PressureIsobarLayersTest, AKeptPictureGivesWayToANewFrameOrSize) {
  const auto geometry = testing::builtGridGeometry(16, 16);
  const auto field = std::make_shared<PressureIsobarLayers>(geometry);
  SensorPainterCaches caches(geometry.allCells().size());
  const auto feet = testing::footprintPressures(geometry);
  const auto other = testing::footprintPressures(geometry, testing::Feet::both, 0.03);
  const QImage first = paintedIsobars(geometry, feet, field, caches, {200, 200});
  const QImage second = paintedIsobars(geometry, other, field, caches, {200, 200});
  EXPECT_NE(second, first);
  EXPECT_EQ(paintedIsobars(geometry, feet, field, caches, {200, 200}), first);
  // Another size: as a fresh painter draws it.
  SensorPainterCaches fresh(geometry.allCells().size());
  EXPECT_EQ(paintedIsobars(geometry, feet, field, caches, {240, 180}),
            paintedIsobars(geometry, feet, std::make_shared<PressureIsobarLayers>(geometry), fresh, {240, 180}));
}

// A zoomed painter (a scaled canvas) gets the picture drawn at its pixels, not a scaled-up one.
TEST(PressureIsobarLayersTest, AScaledPainterGetsThePictureAtItsOwnPixels) {
  const auto geometry = testing::builtGridGeometry(16, 16);
  const auto feet = testing::footprintPressures(geometry);
  SensorPainterCaches plain(geometry.allCells().size()), scaled(geometry.allCells().size());
  const QImage expected = paintedIsobars(geometry, feet, std::make_shared<PressureIsobarLayers>(geometry), plain, {400, 300});
  const QImage image = paintedIsobars(geometry, feet, std::make_shared<PressureIsobarLayers>(geometry), scaled, {400, 300}, 2);
  int worst = 0;
  for (int y = 0; y < expected.height(); ++y)
    for (int x = 0; x < expected.width(); ++x) {
      const QRgb p = image.pixel(x, y), q = expected.pixel(x, y);
      worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)),
                        std::abs(qAlpha(p) - qAlpha(q))});
    }
  EXPECT_LE(worst, 2);
}

// A map that is one widget among others is painted at its place in the window.
TEST(PressureIsobarLayersTest, AMapInsideAWindowGetsThePictureAtItsPlace) {
  const auto geometry = testing::builtGridGeometry(16, 16);
  SensorPainterCacheInputs inputs{geometry, testing::pressureFrame(testing::footprintPressures(geometry)),
                                  testing::pressureTestPalette(), {}, true};
  inputs.settings.pressureCutOffkPa = 5;
  SensorPainterCache alone(inputs);
  const QImage expected = alone.render({200, 150});
  QWidget window;
  window.resize(300, 250);
  auto* map = new SensorPainterCache(inputs, &window);
  map->setGeometry(60, 40, 200, 150);
  QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  map->QWidget::render(&image, QPoint(60, 40), QRegion(), QWidget::DrawChildren);
  EXPECT_EQ(image.copy(60, 40, 200, 150), expected);
}

}  // namespace
}  // namespace quantorium
