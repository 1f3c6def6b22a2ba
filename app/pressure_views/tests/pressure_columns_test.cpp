#include "pressure_views/pressure_columns.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <array>
#include <cmath>
#include <numbers>
#include <random>

#include "geometry_fixtures.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "pressure_scene_fixtures.h"
#include "pressure_views/pressure_3d_painters.h"
#include "pressure_views/pressure_canvas_cache.h"

namespace quantorium {
namespace {

using testing::cellWithOutline;
using testing::geometryOf;
using testing::pressureFrame;

PressureSceneSource sourceOf(std::vector<TesmarSensorCell> cells, std::vector<double> pressures, double offsetX = 0,
                             double cutOff = 0) {
  return PressureSceneSource{geometryOf(std::move(cells)), pressureFrame(std::move(pressures)), std::nullopt,
                             TesmarColorPalette({{0, 0xFF808080}, {50, 0xFFFF0000}}), {}, offsetX, 0, cutOff};
}

// Polygon indexes of a visit, in order.
std::vector<int> visitOrder(const PressureFootprintBsp& bsp, double eyeX, double eyeY) {
  std::vector<int> order;
  bsp.visit([&](int p) { order.push_back(p); }, eyeX, eyeY);
  return order;
}

TEST(PressureColumnsTest, NeighboursShareAnEdgeToTheMicrometre) {
  struct Case {
    const char* name;
    std::vector<Point3> second;
    bool neighbours;
  };
  const std::vector<Case> cases = {
      {"same end points", testing::squareOutline(1, 0, 1), true},
      {"end points within half a micrometre", {{1.0004, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1.0004, 1, 0}}, true},
      {"end points 2 um apart", {{1.002, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1.002, 1, 0}}, false},
      // The second cell's edge is split by a vertex of its own at (1, 0.5): a T-junction.
      {"edge split on one side only", {{1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 0.5, 0}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<PressureSceneSource> sources = {
        sourceOf({cellWithOutline(0, testing::squareOutline(0, 0, 1)), cellWithOutline(1, c.second)}, {0, 0})};
    const PressureColumns columns(sources);
    ASSERT_EQ(columns.columns().size(), 2u);
    EXPECT_EQ(columns.columns()[0].neighbours, c.neighbours ? std::vector<int>{1} : std::vector<int>{});
    EXPECT_EQ(columns.columns()[1].neighbours, c.neighbours ? std::vector<int>{0} : std::vector<int>{});
  }
  // The same outlines in two sources never link, even placed side by side.
  const std::vector<PressureSceneSource> two = {sourceOf({cellWithOutline(0, testing::squareOutline(0, 0, 1))}, {0}),
                                                sourceOf({cellWithOutline(0, testing::squareOutline(1, 0, 1))}, {0}, 0)};
  const PressureColumns columns(two);
  EXPECT_TRUE(columns.columns()[0].neighbours.empty());
  EXPECT_TRUE(columns.columns()[1].neighbours.empty());
}

TEST(PressureColumnsTest, HeightsAreSmoothedTowardsTheNeighboursColoursFollowTheCell) {
  // A row of three cells: 10, 40, 100 kPa; the middle one has both others as neighbours.
  const std::vector<PressureSceneSource> sources = {sourceOf(
      {cellWithOutline(0, testing::squareOutline(0, 0, 1)), cellWithOutline(1, testing::squareOutline(1, 0, 1)), cellWithOutline(2, testing::squareOutline(2, 0, 1))},
      {10, 40, 100})};
  PressureColumns columns(sources);
  struct Case {
    double smooth;
    double middleHeight;  // kPa at heightScale 1
  };
  const std::vector<Case> cases = {{0, 40}, {1, 55}, {0.5, 47.5}, {1.5, 55}, {-0.5, 40}, {std::nan(""), 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.smooth);
    columns.update(sources, 2, c.smooth);
    EXPECT_DOUBLE_EQ(columns.columns()[1].height, 2 * c.middleHeight);
    // Its colour follows its own 40 kPa (below the red level), not the smoothed 55.
    EXPECT_EQ(columns.columns()[1].color, 0xFF808080u);
  }
  // A lone column ignores smooth.
  const std::vector<PressureSceneSource> lone = {sourceOf({cellWithOutline(0, testing::squareOutline(0, 0, 1))}, {30})};
  PressureColumns single(lone);
  single.update(lone, 1, 1);
  EXPECT_DOUBLE_EQ(single.columns()[0].height, 30);
}

TEST(PressureColumnsTest, UnusableValuesStandAtZero) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // Cells 0..4 read NaN, infinity, a negative value, just below the cut-off of 5, and 7; cell 5
  // lies beyond the frame.
  std::vector<TesmarSensorCell> cells;
  for (int i = 0; i < 6; ++i) cells.push_back(cellWithOutline(i, testing::squareOutline(3.0 * i, 0, 1)));
  std::vector<PressureSceneSource> sources = {sourceOf(cells, {nan, inf, -3, 4.999, 7}, 0, 5)};
  sources[0].palette = TesmarColorPalette({{5, 0xFF808080}});
  PressureColumns columns(sources);
  columns.update(sources, 1, 0);
  const std::vector<double> expected = {0, 0, 0, 0, 7, 0};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(columns.columns()[i].height, expected[i]) << i;
  // Below the cut-off has the unloaded colour; 7 kPa reaches the palette.
  EXPECT_EQ(columns.columns()[3].color, 0xFF353535u);
  EXPECT_EQ(columns.columns()[4].color, 0xFF808080u);
}

TEST(PressureColumnsTest, BoundaryEdgesOfTheOutline) {
  PressureColumn column;
  // A square with a collinear point in the middle of its bottom edge.
  column.outline = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
  struct Case {
    int from, to;
    bool boundary;
  };
  const std::vector<Case> cases = {{0, 1, true}, {3, 4, true}, {4, 0, true},
                                   {0, 2, true},  // skips the collinear mid-edge point
                                   {0, 3, false}, {1, 3, false}, {2, 4, false}};
  for (const auto& c : cases) EXPECT_EQ(column.isBoundaryEdge(c.from, c.to), c.boundary) << c.from << "-" << c.to;
}

TEST(PressureColumnsTest, CellsFromFilesThatCannotStandAreLeftOut) {
  testing::LogCapture log(vizLog());
  const double nan = std::nan("");
  const std::vector<PressureSceneSource> sources = {sourceOf(
      {cellWithOutline(0, testing::squareOutline(0, 0, 1)),
       cellWithOutline(1, {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}}),  // crosses itself
       cellWithOutline(2, {{0, 0, 0}, {nan, 0, 0}, {1, 1, 0}}),
       cellWithOutline(3, {{0, 0, 0}, {1, 0, 0}}),
       // Far beyond any integer micrometre count: still a column.
       cellWithOutline(4, {{1e17, 1e17, 0}, {1e17 + 1e9, 1e17, 0}, {1e17, 1e17 + 1e9, 0}}),
       cellWithOutline(5, testing::squareOutline(0, 0, 1), TesmarSensorCellStatus::inactive)},
      {1, 1, 1, 1, 1, 1})};
  const PressureColumns columns(sources);
  EXPECT_EQ(columns.columns().size(), 2u);
  EXPECT_EQ(columns.leftOutCellCount(), 3);
  EXPECT_TRUE(log.contains("3 cell outline(s) are unusable"));
}

TEST(PressureColumnsTest, AnEmptySceneHasTheUnitBoxAndAnEmptyTree) {
  const std::vector<PressureSceneSource> none;
  const PressureColumns columns(none);
  EXPECT_EQ(columns.min(), (Point3{0, 0, 0}));
  EXPECT_EQ(columns.max(), (Point3{1, 1, 0}));
  const PressureColumnBsp bsp(columns);
  EXPECT_EQ(bsp.nodeCount(), 1);
  EXPECT_TRUE(visitOrder(bsp, 1, 0).empty());
}

TEST(PressureFootprintBspTest, TheTwoTrianglesOfASquareSplitAlongTheirDiagonal) {
  const std::vector<PressureSceneSource> sources = {sourceOf({cellWithOutline(0, testing::squareOutline(0, 0, 1))}, {1})};
  const PressureColumns columns(sources);
  ASSERT_EQ(columns.columns()[0].triangles.size(), 6u);
  const PressureColumnBsp bsp(columns);
  // One inner node and two leaves; nothing was cut, so every vertex is a corner.
  EXPECT_EQ(bsp.nodeCount(), 3);
  EXPECT_EQ(bsp.polygonCount(), 2);
  for (int v = 0; v < bsp.vertexCount(); ++v) EXPECT_TRUE(bsp.vertex(v).corner);
  // The diagonal's two sides come in opposite orders for opposite eyes; (0, 0) walks back first.
  const auto forward = visitOrder(bsp, 1, 1);
  const auto backward = visitOrder(bsp, -1, -1);
  EXPECT_EQ(forward.size(), 2u);
  EXPECT_EQ(backward, (std::vector<int>{forward[1], forward[0]}));
  EXPECT_EQ(visitOrder(bsp, 0, 0), (std::vector<int>{0, 1}));
}

double twiceArea(const PressureFootprintBsp& bsp, int polygon) {
  const auto v = bsp.polygonVertices(polygon);
  double sum = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto& a = bsp.vertex(v[(i + v.size() - 1) % v.size()]);
    const auto& b = bsp.vertex(v[i]);
    sum += a.x * b.y - b.x * a.y;
  }
  return sum;
}

// Cut pieces keep their owner, and together the owner's area and outline: an edge marked as
// outline lies on one of the owner's own edges, and the marked edges add up to its perimeter.
TEST(PressureFootprintBspTest, CutPiecesKeepTheirOwnersAreaAndOutline) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> at(0, 20);
  PressureFootprintBsp::Builder builder;
  std::vector<std::array<Point3, 3>> triangles;
  for (int i = 0; i < 30; ++i) {
    const double x = at(random), y = at(random);
    const std::array<Point3, 3> t{Point3{x, y, 0}, Point3{x + 9, y + 1, 0}, Point3{x + 2, y + 8, 0}};
    triangles.push_back(t);
    std::array<int, 3> ids{};
    for (int j = 0; j < 3; ++j) ids[static_cast<std::size_t>(j)] = builder.addVertex(t[static_cast<std::size_t>(j)].x, t[static_cast<std::size_t>(j)].y);
    builder.addPolygon(ids, std::array<bool, 3>{true, true, true}, i);
  }
  const PressureFootprintBsp bsp(std::move(builder), 30);
  ASSERT_GT(bsp.polygonCount(), 30);  // overlapping triangles must be cut
  std::vector<double> area(30, 0), outline(30, 0);
  for (int p = 0; p < bsp.polygonCount(); ++p) {
    const int owner = bsp.polygon(p).owner;
    area[static_cast<std::size_t>(owner)] += twiceArea(bsp, p);
    const auto v = bsp.polygonVertices(p);
    const auto boundary = bsp.polygonBoundary(p);
    for (std::size_t i = 0; i < v.size(); ++i) {
      const auto& a = bsp.vertex(v[(i + v.size() - 1) % v.size()]);
      const auto& b = bsp.vertex(v[i]);
      if (!boundary[i]) continue;
      outline[static_cast<std::size_t>(owner)] += std::hypot(b.x - a.x, b.y - a.y);
      // Both ends on one edge of the owner's triangle.
      const auto& t = triangles[static_cast<std::size_t>(owner)];
      bool onAnEdge = false;
      for (std::size_t e = 0; e < 3; ++e) {
        const Point3& s = t[e];
        const Point3& f = t[(e + 1) % 3];
        const auto off = [&](const SurfaceBspVertex& q) {
          return std::abs((f.x - s.x) * (q.y - s.y) - (f.y - s.y) * (q.x - s.x)) / std::hypot(f.x - s.x, f.y - s.y);
        };
        onAnEdge = onAnEdge || (off(a) < 1e-9 && off(b) < 1e-9);
      }
      EXPECT_TRUE(onAnEdge) << "piece " << p << " of " << owner;
    }
    // A vertex made by a cut is no corner of the input.
    for (int id : v) {
      const auto& q = bsp.vertex(id);
      if (id >= 90) EXPECT_FALSE(q.corner);
    }
  }
  for (std::size_t i = 0; i < 30; ++i) {
    const auto& t = triangles[i];
    const double expectedArea = (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[1].y - t[0].y) * (t[2].x - t[0].x);
    double perimeter = 0;
    for (std::size_t e = 0; e < 3; ++e) perimeter += std::hypot(t[(e + 1) % 3].x - t[e].x, t[(e + 1) % 3].y - t[e].y);
    EXPECT_NEAR(area[i], expectedArea, 1e-9) << i;
    EXPECT_NEAR(outline[i], perimeter, 1e-9) << i;
  }
}

TEST(PressureFootprintBspTest, OverlappingOutlinesStopCuttingWithinTheirBudget) {
  // 400 random overlapping triangles (outlines from a broken file): every line cuts most of them.
  testing::LogCapture log(vizLog());
  std::mt19937 random(7);
  std::uniform_real_distribution<double> at(0, 100);
  std::vector<TesmarSensorCell> cells;
  for (int i = 0; i < 400; ++i) {
    const double x = at(random), y = at(random);
    cells.push_back(cellWithOutline(i, {{x, y, 0}, {x + 60, y + 5, 0}, {x + 10, y + 60, 0}}));
  }
  const std::vector<PressureSceneSource> sources = {sourceOf(cells, std::vector<double>(400, 1))};
  const PressureColumns columns(sources);
  const PressureColumnBsp bsp(columns);
  EXPECT_TRUE(bsp.cutBudgetExhausted());
  EXPECT_LE(bsp.polygonCount(), 400 + 8 * 400 + 64);
  EXPECT_LE(bsp.depth(), PressureFootprintBsp::kMaxDepth);
  // Every piece is still visited exactly once.
  EXPECT_EQ(static_cast<int>(visitOrder(bsp, 0.3, 0.7).size()), bsp.polygonCount());
}

TEST(PressureFootprintBspTest, TheMatGridIsOrderedWithoutCuts) {
  const auto source = testing::standingOnMat();
  const std::vector<PressureSceneSource> sources = {source};
  const PressureColumns columns(sources);
  const PressureColumnBsp bsp(columns);
  EXPECT_EQ(bsp.polygonCount(), 2 * 4096);
  EXPECT_FALSE(bsp.cutBudgetExhausted());
  EXPECT_LE(bsp.depth(), PressureFootprintBsp::kMaxDepth);
}

// The nearer of two columns covers the farther one wherever they overlap on screen, for eight
// view directions around the scene. The near column stands 15 mm from the far one towards the
// viewer, so its cap lies on the far column's side face on screen.
TEST(PressureColumnsPaintTest, TheNearColumnHidesTheFarOne) {
  constexpr std::uint32_t kFar = 0xFFE53935, kNear = 0xFF43A047;
  constexpr double kElevation = 0.5, kHeight = 20;
  for (int step = 0; step < 8; ++step) {
    const double azimuth = step * std::numbers::pi / 4;
    SCOPED_TRACE(azimuth);
    const double ex = std::sin(azimuth), ey = std::cos(azimuth);
    const Point3 nearCentre{15 * ex, 15 * ey, 0};
    const auto build = [&](bool withNear) {
      std::vector<TesmarSensorCell> cells = {cellWithOutline(0, testing::squareOutline(-5, -5, 10)).withGroupId("far")};
      if (withNear) cells.push_back(cellWithOutline(1, testing::squareOutline(nearCentre.x - 5, nearCentre.y - 5, 10)).withGroupId("near"));
      PressureSceneSource source = sourceOf(cells, {100, 100});
      source.groupPalettes = {{"far", TesmarColorPalette({{0, kFar}})}, {"near", TesmarColorPalette({{0, kNear}})}};
      return source;
    };
    // The reference box is the same for both scenes, so both are fitted alike.
    auto reference = std::make_shared<std::vector<float>>();
    for (const auto& corner : {Point3{-5, -5, 0}, Point3{nearCentre.x + 5, nearCentre.y + 5, kHeight},
                               Point3{nearCentre.x - 5, nearCentre.y + 5, 0}, Point3{5, -5, kHeight},
                               Point3{nearCentre.x + 5, nearCentre.y - 5, 0}, Point3{-5, 5, kHeight}}) {
      reference->insert(reference->end(), {float(corner.x), float(corner.y), float(corner.z)});
    }
    const auto paint = [&](bool withNear) {
      const std::vector<PressureSceneSource> sources = {build(withNear)};
      PressureColumns columns(sources);
      columns.update(sources, kHeight / 100, 0);
      const PressureColumnBsp bsp(columns);
      PressureCanvasCache cache(bsp);
      QImage image(400, 400, QImage::Format_ARGB32_Premultiplied);
      QPainter painter(&image);
      PressureColumnsPainter(reference, {azimuth, kElevation, 1, 0, 0}, 0xFF000000, &cache, &columns, 1)
          .paint(painter, image.size());
      painter.end();
      const auto& pr = cache.projection();
      const auto screen = [&](const Point3& p) {
        return QPoint(static_cast<int>(std::floor(pr.cx + pr.scale * (pr.rx * p.x + pr.ry * p.y))),
                      static_cast<int>(std::floor(pr.cy - pr.scale * (pr.ux * p.x + pr.uy * p.y + pr.uz * p.z))));
      };
      return std::make_tuple(image, screen(Point3{nearCentre.x, nearCentre.y, kHeight}), screen(Point3{0, 0, kHeight}));
    };
    const auto [farOnly, nearProbe, farProbe] = paint(false);
    // Without the near column, the far one's side face covers the probe point.
    const QRgb behind = farOnly.pixel(nearProbe);
    EXPECT_NE(behind, kPressureSceneBackground);
    EXPECT_GT(qRed(behind), qGreen(behind));
    const auto [both, nearAgain, farAgain] = paint(true);
    EXPECT_EQ(both.pixel(nearAgain), kNear);
    EXPECT_EQ(both.pixel(farAgain), kFar);
  }
}

}  // namespace
}  // namespace quantorium
