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

}  // namespace
}  // namespace quantorium
