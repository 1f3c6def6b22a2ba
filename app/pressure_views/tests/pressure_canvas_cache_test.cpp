/*
 * Tests how a 3D pressure scene is fitted into a canvas and how the results for one view are
 * cached. The projection turns reference points, canvas size and angles into a scale, an origin
 * and axes. The cache sits on a tree of footprint polygons: updateView() recomputes the
 * projection, draw order and edge shades when its inputs differ from the last call, and
 * updateHeights() then lifts the vertices with that projection. The tests therefore set a view
 * before they read shades or heights, and count tree visits to prove that unchanged views and new
 * heights cost none.
 */
#include "pressure_views/pressure_canvas_cache.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "pressure_scene_fixtures.h"
#include "pressure_views/pressure_columns.h"
#include "pressure_views/pressure_connected_surface.h"

namespace quantorium {
namespace {

// Values are x, y, z triples. Each call allocates its own array, so two calls with equal numbers
// still give different pointers, which the cache treats as a change.
PressureReferencePoints pointsOf(std::vector<float> values) {
  return std::make_shared<const std::vector<float>>(std::move(values));
}

TEST(PressureSurfaceProjectionTest, FitsTheReferenceBoxIntoTheCanvas) {
  struct Case {
    const char* name;
    std::vector<float> points;
    double width, height;
    // cx and cy are where the world origin lands on screen, not the middle of the box. For the
    // large canvas cx = 200 - 184 = 16, exactly the margin, because the box starts at x = 0.
    double scale, cx, cy;
  };
  // One NaN coordinate is enough to fall back to the unit box. That box is taken in screen
  // direction, y down, so its cy subtracts half the scale, while boxes made from points add it.
  const float nan = std::nanf("");
  // Seen from straight ahead (azimuth 0, elevation 0): screen x is world x, screen up is z.
  const std::vector<Case> cases = {
      // The unit box: margin 0.04 * 100 = 4, fit (100 - 8) / 1.
      {"no points", {}, 100, 200, 92, 50 - 0.5 * 92, 100 - 0.5 * 92},
      {"a NaN", {nan, 0, 0, 1, 0, 1}, 100, 200, 92, 50 - 0.5 * 92, 100 - 0.5 * 92},
      // A side of 400 or more has the margin 16: (400 - 32) / 10.
      {"large canvas", {0, 0, 0, 10, 0, 10}, 400, 500, 36.8, 200 - 5 * 36.8, 250 + 5 * 36.8},
      // All on one screen row: the height counts as 1e-6, the width alone limits.
      {"flat", {0, 0, 0, 20, 0, 0}, 200, 100, (200 - 8) / 20.0, 100 - 10 * (192 / 20.0), 50},
      // No width: nothing fits.
      {"no width", {0, 0, 0, 1, 0, 1}, 0, 100, 0, 0, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PressureSurfaceProjection p(c.points, c.width, c.height, 0, 0, 1, 0, 0);
    EXPECT_NEAR(p.scale, c.scale, 1e-9);
    EXPECT_NEAR(p.cx, c.cx, 1e-9);
    EXPECT_NEAR(p.cy, c.cy, 1e-9);
  }
  // Zoom scales about the box's centre; screenY and pivotY move the scene down.
  const std::vector<float> box = {0, 0, 0, 10, 0, 10};
  const PressureSurfaceProjection fitted(box, 400, 500, 0, 0, 1, 0, 0);
  const PressureSurfaceProjection zoomed(box, 400, 500, 0, 0, 2, 0, 0);
  // The last two arguments shift by different measures: 0.5 is a share of the fitted 10-unit box,
  // 0.1 a share of the canvas height, here 0.1 * 500 = 50 pixels.
  const PressureSurfaceProjection moved(box, 400, 500, 0, 0, 1, 0.5, 0.1);
  EXPECT_DOUBLE_EQ(zoomed.scale, 2 * fitted.scale);
  // The box's centre is at x = 5, so its screen position must be the same before and after
  // zooming, although cx itself moves.
  EXPECT_DOUBLE_EQ(zoomed.cx + 5 * zoomed.scale, fitted.cx + 5 * fitted.scale);
  EXPECT_DOUBLE_EQ(moved.cy, fitted.cy + 50 + 10 * fitted.scale * 0.5);
}

TEST(PressureSurfaceProjectionTest, AxesFollowTheAngles) {
  const std::vector<float> none;
  // A quarter turn puts the eye on the +x side, so screen right is world -y. Elevation pi/6 gives
  // sin = 0.5 for the tilt of the up axis and cos = sqrt(3)/2 for uz and eyeX.
  const PressureSurfaceProjection p(none, 100, 100, std::numbers::pi / 2, std::numbers::pi / 6, 1, 0, 0);
  EXPECT_NEAR(p.rx, 0, 1e-12);
  EXPECT_NEAR(p.ry, -1, 1e-12);
  EXPECT_NEAR(p.ux, -0.5, 1e-12);
  EXPECT_NEAR(p.uy, 0, 1e-12);
  EXPECT_NEAR(p.uz, std::sqrt(3) / 2, 1e-12);
  EXPECT_NEAR(p.eyeX, std::sqrt(3) / 2, 1e-12);
  EXPECT_NEAR(p.eyeY, 0, 1e-12);
}

// One square column (two triangles) for the cache's bookkeeping.
struct SquareScene {
  std::vector<PressureSceneSource> sources = {testing::sceneSource(
      testing::geometryOf({testing::cellWithOutline(0, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}})}),
      testing::pressureFrame({50}))};
  // Members are initialised in declaration order, and each one here is built from the one above
  // it, so they must not be reordered.
  PressureColumns columns{sources};
  PressureColumnBsp bsp{columns};
  PressureCanvasCache cache{bsp};
};

TEST(PressureCanvasCacheTest, AViewChangeCostsOneVertexPassAndOneVisit) {
  SquareScene scene;
  auto& cache = scene.cache;
  const auto visitsAtStart = scene.bsp.visitCount();  // the numbering visit
  const auto points = pointsOf({0, 0, 0, 10, 10, 5});
  struct Step {
    const char* name;
    PressureReferencePoints points;
    QSize size;
    double elevation, azimuth, zoom;
    bool changes;
  };
  const double nan = std::nan("");
  // Each row is compared with the row before it, so order matters. The first NaN row also returns
  // to the first array; the last row repeats it exactly, so there NaN != NaN alone forces the new
  // pass.
  const std::vector<Step> steps = {
      {"first view", points, {200, 100}, 0.5, 0.2, 1, true},
      {"the same again", points, {200, 100}, 0.5, 0.2, 1, false},
      {"turned", points, {200, 100}, 0.5, 0.3, 1, true},
      {"resized", points, {300, 100}, 0.5, 0.3, 1, true},
      {"zoomed", points, {300, 100}, 0.5, 0.3, 1.5, true},
      {"equal values in a new array", pointsOf({0, 0, 0, 10, 10, 5}), {300, 100}, 0.5, 0.3, 1.5, true},
      {"a NaN never compares equal", points, {300, 100}, nan, 0.3, 1.5, true},
      {"and again", points, {300, 100}, nan, 0.3, 1.5, true},
  };
  std::uint64_t passes = 0;
  std::uint64_t visits = visitsAtStart;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Elevation comes before azimuth here, unlike in the projection's constructor, and both are
    // plain doubles, so a swap would compile.
    EXPECT_EQ(cache.updateView(step.points, step.size, step.elevation, 0, 0, step.azimuth, step.zoom), step.changes);
    passes += step.changes ? 1 : 0;
    visits += step.changes ? 1 : 0;
    EXPECT_EQ(cache.viewPassCount(), passes);
    EXPECT_EQ(scene.bsp.visitCount(), visits);
    // Both triangles must stay in the draw order even when the elevation is NaN.
    EXPECT_EQ(cache.drawOrder().size(), 2u);
  }
  // Heights of a new frame cost no visit.
  const std::vector<float> positions;
  cache.updateHeights(positions);
  EXPECT_EQ(scene.bsp.visitCount(), visits);
}

TEST(PressureCanvasCacheTest, ShadesOnlyBoundaryEdgesFacingTheViewer) {
  SquareScene scene;
  auto& cache = scene.cache;
  const auto points = pointsOf({0, 0, 0, 10, 10, 5});
  // Azimuth 0, elevation 0: the viewer looks from +y, the eye direction is (0, 1).
  cache.updateView(points, {200, 200}, 0, 0, 0, 0, 1);
  // The counts at the end guard the loop: without them, a tree with no matching edges would pass
  // every check inside it.
  int facing = 0, inner = 0;
  for (int p = 0; p < scene.bsp.polygonCount(); ++p) {
    const auto boundary = scene.bsp.polygonBoundary(p);
    const auto shade = cache.shade(p);
    const auto ny = cache.normalY(p);
    const auto nx = cache.normalX(p);
    for (std::size_t i = 0; i < shade.size(); ++i) {
      if (!boundary[i]) {
        ++inner;
        // -1 marks an edge without a shaded side. Inner edges also keep a zero normal, which tells
        // them apart from outline edges that merely face away.
        EXPECT_EQ(shade[i], -1);  // the diagonal
        EXPECT_EQ(nx[i], 0);
        EXPECT_EQ(ny[i], 0);
      } else if (ny[i] > 0.5) {
        ++facing;
        EXPECT_DOUBLE_EQ(shade[i], 0.9);  // the edge at y = 10, normal (0, 1) facing the eye
      } else {
        // Edges facing away, or perpendicular to the view (b = 0 is not > 0).
        EXPECT_EQ(shade[i], -1);
      }
    }
  }
  EXPECT_EQ(facing, 1);
  // The one diagonal is counted twice, once from each triangle that shares it.
  EXPECT_EQ(inner, 2);
}

TEST(PressureCanvasCacheTest, SurfaceHeightsComeFromTheWeightTable) {
  const std::vector<PressureSceneSource> sources = {testing::sceneSource(
      testing::geometryOf({testing::cellWithOutline(0, {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}})}),
      testing::pressureFrame({60}))};
  PressureConnectedSurface surface(sources);
  surface.update(sources, 0.5, 0);
  const PressureSurfaceBsp bsp(surface);
  PressureCanvasCache cache(bsp);
  // A copy of the current positions serves as the reference, so the view is fitted to the surface
  // at its present height.
  const auto reference = std::make_shared<const std::vector<float>>(surface.mesh().positions());
  cache.updateView(reference, {300, 300}, 0.7, 0, 0, 0.4, 1);
  cache.updateHeights(surface.mesh().positions());
  // Screen pixels per unit of world height: the fit's scale times the vertical part of the
  // screen's up axis.
  const double lift = cache.projection().scale * cache.projection().uz;
  for (int i = 0; i < cache.vertexCount(); ++i) {
    // The cache has its own vertex numbering, so an index must be mapped to the tree's vertex
    // before its weights are looked up.
    const int v = cache.bspVertex(i);
    double h = 0;
    // A tree vertex takes its height as the weighted sum of mesh nodes; 3 * node + 2 picks the z
    // of a node's triple. Screen y grows downwards, hence the subtraction below.
    for (const auto& w : bsp.weights(v)) h += surface.mesh().positions()[static_cast<std::size_t>(3 * w.node + 2)] * w.weight;
    EXPECT_NEAR(cache.y()[static_cast<std::size_t>(i)], cache.groundY()[static_cast<std::size_t>(i)] - lift * h, 1e-9);
  }
  // A columns cache has no weights: y stays at ground level.
  SquareScene columns;
  columns.cache.updateView(reference, {300, 300}, 0.7, 0, 0, 0.4, 1);
  columns.cache.updateHeights(surface.mesh().positions());
  EXPECT_EQ(columns.cache.y(), columns.cache.groundY());
}

}  // namespace
}  // namespace quantorium
