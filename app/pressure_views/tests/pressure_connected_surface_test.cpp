#include "pressure_views/pressure_connected_surface.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <numbers>
#include <set>

#include "geometry_fixtures.h"
#include "pressure_scene_fixtures.h"
#include "pressure_views/pressure_3d_painters.h"
#include "pressure_views/pressure_canvas_cache.h"

namespace quantorium {
namespace {

using testing::cellWithOutline;
using testing::geometryOf;
using testing::pressureFrame;

PressureSceneSource surfaceSourceOf(std::vector<TesmarSensorCell> cells, std::vector<double> pressures, double offsetX = 0) {
  return PressureSceneSource{geometryOf(std::move(cells)), pressureFrame(std::move(pressures)), std::nullopt,
                             TesmarColorPalette({{0, 0xFF808080}, {50, 0xFFFF0000}}), {}, offsetX, 0, 0};
}

int zeroNodes(const PressureConnectedSurface& surface) {
  int count = 0;
  for (const auto& node : surface.nodes()) count += node.zero ? 1 : 0;
  return count;
}

TEST(PressureConnectedSurfaceTest, ASingleCellIsAPyramidOverItsCentre) {
  const std::vector<PressureSceneSource> sources = {surfaceSourceOf({cellWithOutline(0, testing::squareOutline(0, 0, 4))}, {60})};
  PressureConnectedSurface surface(sources);
  // 4 corners, 4 edge midpoints (all on the open outline) and the centre.
  ASSERT_EQ(surface.nodes().size(), 9u);
  EXPECT_EQ(zeroNodes(surface), 8);
  ASSERT_EQ(surface.patches().size(), 4u);
  for (const auto& patch : surface.patches()) {
    EXPECT_EQ(patch.nodeCount, 4);
    EXPECT_EQ(patch.color, 0xFF000000u);
  }
  surface.update(sources, 0.5, 0);
  const auto& positions = surface.mesh().positions();
  int apex = -1;
  for (std::size_t i = 0; i < surface.nodes().size(); ++i) {
    if (surface.nodes()[i].zero) {
      EXPECT_EQ(positions[3 * i + 2], 0.0f);
    } else {
      apex = static_cast<int>(i);
    }
  }
  ASSERT_GE(apex, 0);
  EXPECT_EQ(surface.nodes()[static_cast<std::size_t>(apex)].position, (Point3{2, 2, 0}));
  EXPECT_FLOAT_EQ(positions[static_cast<std::size_t>(3 * apex + 2)], 30);
  // Every patch takes its highest node: the apex at 60 kPa.
  for (const auto& patch : surface.patches()) EXPECT_EQ(patch.color, 0xFFFF0000u);
  // Only the float copy carries heights.
  for (std::size_t i = 0; i < surface.nodes().size(); ++i) EXPECT_EQ(surface.mesh().coordinates()[3 * i + 2], 0.0);
  EXPECT_EQ(surface.min(), (Point3{0, 0, 0}));
  EXPECT_EQ(surface.max(), (Point3{4, 4, 0}));
}

TEST(PressureConnectedSurfaceTest, NeighbouringCellsAreWeldedIntoOneMesh) {
  // A 2 x 2 block: the 9 grid points, 12 edge midpoints (4 inner ones shared) and 4 centres.
  std::vector<TesmarSensorCell> cells;
  for (int i = 0; i < 4; ++i) cells.push_back(cellWithOutline(i, testing::squareOutline(2.0 * (i % 2), 2.0 * (i / 2), 2)));
  const std::vector<PressureSceneSource> sources = {surfaceSourceOf(cells, {10, 20, 30, 40})};
  PressureConnectedSurface surface(sources);
  EXPECT_EQ(surface.nodes().size(), 25u);
  // Open: the 8 outer grid points and the 8 outer midpoints.
  EXPECT_EQ(zeroNodes(surface), 16);
  for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(surface.cells()[c].neighbours.size(), 2u) << c;
  // The middle point averages all four cells; a shared midpoint its two cells.
  surface.update(sources, 1, 0);
  for (std::size_t i = 0; i < surface.nodes().size(); ++i) {
    const auto& node = surface.nodes()[i];
    if (node.position == Point3{2, 2, 0}) EXPECT_DOUBLE_EQ(surface.nodePressures()[i], 25);
    if (node.position == Point3{1, 2, 0}) EXPECT_DOUBLE_EQ(surface.nodePressures()[i], 20);  // cells 0 and 2
  }
  // A source placed beside it shares nothing with it.
  const std::vector<PressureSceneSource> two = {sources[0], surfaceSourceOf(cells, {10, 20, 30, 40}, 4)};
  const PressureConnectedSurface both(two);
  EXPECT_EQ(both.nodes().size(), 50u);
}

TEST(PressureConnectedSurfaceTest, AVertexOnANeighboursEdgeJoinsBothRings) {
  // A 2 x 2 cell beside two 2 x 1 cells: their common corner (2, 1) lies on the big cell's right
  // edge. The big cell's ring picks it up, so the edge halves are shared and nothing cracks open.
  const std::vector<PressureSceneSource> sources = {surfaceSourceOf(
      {cellWithOutline(0, testing::squareOutline(0, 0, 2)), cellWithOutline(1, {{2, 0, 0}, {4, 0, 0}, {4, 1, 0}, {2, 1, 0}}),
       cellWithOutline(2, {{2, 1, 0}, {4, 1, 0}, {4, 2, 0}, {2, 2, 0}})},
      {30, 60, 90})};
  PressureConnectedSurface surface(sources);
  EXPECT_EQ(surface.cells()[0].ring.size(), 5u);
  EXPECT_EQ(surface.cells()[0].neighbours, (std::vector<int>{1, 2}));
  surface.update(sources, 1, 0);
  // The T-junction point is one node averaging all three cells.
  int atJunction = 0;
  for (std::size_t i = 0; i < surface.nodes().size(); ++i) {
    if (surface.nodes()[i].position == Point3{2, 1, 0}) {
      ++atJunction;
      EXPECT_FALSE(surface.nodes()[i].zero);
      EXPECT_DOUBLE_EQ(surface.nodePressures()[i], 60);
    }
  }
  EXPECT_EQ(atJunction, 1);
}

TEST(PressureConnectedSurfaceTest, ANonStarShapedCellIsCutIntoTriangles) {
  // An L whose vertex average lies outside it.
  const std::vector<Point3> l = {{0, 0, 0}, {6, 0, 0}, {6, 1, 0}, {1, 1, 0}, {1, 6, 0}, {0, 6, 0}};
  const std::vector<PressureSceneSource> sources = {surfaceSourceOf({cellWithOutline(0, l)}, {40})};
  PressureConnectedSurface surface(sources);
  ASSERT_FALSE(surface.patches().empty());
  for (const auto& patch : surface.patches()) EXPECT_EQ(patch.nodeCount, 3);
  surface.update(sources, 1, 0);
  // The triangle centroids carry the cell's value; the outline stays at 0.
  int carrying = 0;
  for (std::size_t i = 0; i < surface.nodes().size(); ++i) {
    const double p = surface.nodePressures()[i];
    if (surface.nodes()[i].zero) EXPECT_EQ(p, 0);
    carrying += p == 40 ? 1 : 0;
  }
  EXPECT_EQ(carrying, 7);  // the centroids of its 4 triangles and the midpoints of its 3 inner diagonals
}

TEST(PressureConnectedSurfaceTest, OutlinesFromFilesAreWeldedWithinBounds) {
  const double nan = std::nan("");
  // Far from the origin (bucket numbers relative to the source stay small), a NaN outline, and a
  // sliver whose points weld into one: none of them may crash or allocate per coordinate.
  const std::vector<PressureSceneSource> sources = {surfaceSourceOf(
      {cellWithOutline(0, testing::squareOutline(1e15, 1e15, 10)), cellWithOutline(1, testing::squareOutline(1e15 + 10, 1e15, 10)),
       cellWithOutline(2, {{0, 0, 0}, {nan, 1, 0}, {1, 1, 0}})},
      {10, 20, 30})};
  PressureConnectedSurface surface(sources);
  EXPECT_EQ(surface.cells().size(), 2u);
  EXPECT_EQ(surface.leftOutCellCount(), 1);
  EXPECT_EQ(surface.cells()[0].neighbours, (std::vector<int>{1}));
  // Without any node: the unit box and an empty tree.
  const std::vector<PressureSceneSource> none;
  const PressureConnectedSurface empty(none);
  EXPECT_EQ(empty.max(), (Point3{1, 1, 1}));
  const PressureSurfaceBsp bsp(empty);
  int visited = 0;
  bsp.visit([&](int) { ++visited; }, 1, 0);
  EXPECT_EQ(visited, 0);
}

TEST(PressureConnectedSurfaceTest, TheTreeLiftsEachVertexByItsNode) {
  const std::vector<PressureSceneSource> sources = {surfaceSourceOf({cellWithOutline(0, testing::squareOutline(0, 0, 4))}, {60})};
  PressureConnectedSurface surface(sources);
  const PressureSurfaceBsp bsp(surface);
  // Mesh vertex i is tree vertex i with the weight {i: 1}; each quad is two fan triangles.
  ASSERT_GE(bsp.vertexCount(), surface.mesh().vertexCount());
  for (int i = 0; i < surface.mesh().vertexCount(); ++i) {
    const auto w = bsp.weights(i);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].node, i);
    EXPECT_EQ(w[0].weight, 1.0);
  }
  EXPECT_GE(bsp.polygonCount(), 8);
}

// A mosaic with T-junctions: 10 mm cells on the left, 5 mm cells on the right, so every corner
// between two small cells lies on a big cell's edge.
PressureSceneSource mosaic() {
  std::vector<TesmarSensorCell> cells;
  int number = 0;
  for (int row = 0; row < 8; ++row) {
    for (int column = 0; column < 4; ++column) cells.push_back(cellWithOutline(number++, testing::squareOutline(10.0 * column, 10.0 * row, 10)));
  }
  for (int row = 0; row < 16; ++row) {
    for (int column = 0; column < 8; ++column) cells.push_back(cellWithOutline(number++, testing::squareOutline(40 + 5.0 * column, 5.0 * row, 5)));
  }
  auto geometry = geometryOf(std::move(cells));
  auto pressures = testing::footprintPressures(geometry, testing::Feet::left);
  return testing::sceneSource(std::move(geometry), pressureFrame(std::move(pressures)));
}

// The welded surface covers its whole footprint: painted over a magenta canvas with invisible
// outlines (so that no line can hide a crack), no magenta pixel is left inside the projected
// outline of the sensor, from eight directions at two elevations. On the standing frame of the
// 64 x 64 mat, and on the mosaic, where a T-junction left unwelded opens a crack.
TEST(PressureConnectedSurfacePaintTest, NoBackgroundShowsThroughTheWeldedSurface) {
  for (const auto& scene : {testing::standingOnMat(), mosaic()}) {
  const std::vector<PressureSceneSource> sources = {scene};
  PressureConnectedSurface surface(sources);
  surface.update(sources, 0.4, 0.2);
  const PressureSurfaceBsp bsp(surface);
  PressureCanvasCache cache(bsp);
  const auto reference = std::make_shared<const std::vector<float>>(surface.mesh().positions());
  const Point3 lo = surface.min(), hi = surface.max();
  constexpr QRgb kMagenta = 0xFFFF00FF;
  for (const double elevation : {0.35, 0.9}) {
    for (int step = 0; step < 8; ++step) {
      const double azimuth = step * std::numbers::pi / 4 + 0.1;
      SCOPED_TRACE(::testing::Message() << scene.geometry.allCells().size() << " cells, azimuth " << azimuth << ", elevation " << elevation);
      QImage image(480, 360, QImage::Format_ARGB32_Premultiplied);
      image.fill(kMagenta);
      QPainter painter(&image);
      PressureSurfacePainter(reference, {azimuth, elevation, 1, 0, 0}, 0x00000000, &cache, &surface, 1)
          .paint(painter, image.size());
      painter.end();
      // The outline at height 0, on screen.
      const auto& pr = cache.projection();
      std::array<QPointF, 4> corners;
      const std::array<Point3, 4> world = {Point3{lo.x, lo.y, 0}, Point3{hi.x, lo.y, 0}, Point3{hi.x, hi.y, 0}, Point3{lo.x, hi.y, 0}};
      for (std::size_t i = 0; i < 4; ++i) {
        corners[i] = QPointF(pr.cx + pr.scale * (pr.rx * world[i].x + pr.ry * world[i].y),
                             pr.cy - pr.scale * (pr.ux * world[i].x + pr.uy * world[i].y));
      }
      // Inside the outline by at least 1.5 px.
      const auto inside = [&](QPointF q) {
        double sign = 0;
        for (std::size_t i = 0; i < 4; ++i) {
          const QPointF a = corners[i], b = corners[(i + 1) % 4];
          const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
          const double d = ((b.x() - a.x()) * (q.y() - a.y()) - (b.y() - a.y()) * (q.x() - a.x())) / length;
          if (sign == 0) sign = d > 0 ? 1 : -1;
          if (d * sign < 1.5) return false;
        }
        return true;
      };
      int checked = 0, holes = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          if (!inside(QPointF(x + 0.5, y + 0.5))) continue;
          ++checked;
          holes += image.pixel(x, y) == kMagenta ? 1 : 0;
        }
      }
      EXPECT_GT(checked, 10000);
      EXPECT_EQ(holes, 0);
    }
  }
  }
}

}  // namespace
}  // namespace quantorium
