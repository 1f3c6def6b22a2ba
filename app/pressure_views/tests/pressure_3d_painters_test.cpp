/*
 * Renders the 3D pressure painters into small images and checks single pixels. Columns or a
 * connected surface are built from scene sources, a BSP over them goes into a canvas cache, and a
 * painter combines that cache with a view and reference points. Painting leaves its projection in
 * the cache, and the tests use it to find the pixel of a 3D point, so a projection must be read
 * after the paint it belongs to. The axis painter needs none of this and works from two angles
 * alone.
 */
#include "pressure_views/pressure_3d_painters.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <set>

#include "pressure_scene_fixtures.h"

namespace quantorium {
namespace {

using testing::cellWithOutline;
using testing::geometryOf;
using testing::pressureFrame;

// One 10 mm square column of the given colour and height.
struct OneColumn {
  explicit OneColumn(std::uint32_t color, double heightMm = 20, double pressure = 100) {
    sources[0].palette = TesmarColorPalette({{0, color}});
    sources[0].frame = pressureFrame({pressure});
    // The scale is in mm per unit of pressure, 20 / 100 = 0.2 by default. For the flat column 0 /
    // 1e-9 is 0, where dividing by the zero pressure itself would give NaN.
    columns.update(sources, heightMm / std::max(pressure, 1e-9), 0);
    // Four x, y, z points span the footprint at heights 0 and 20, whatever height the column
    // itself has.
    reference->insert(reference->end(), {-5, -5, 0, 5, 5, 20, -5, 5, 0, 5, -5, 20});
  }
  std::vector<PressureSceneSource> sources = {testing::sceneSource(
      geometryOf({cellWithOutline(0, {{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}})}), pressureFrame({100}))};
  // This member and the next two are each built from the one before, so the declaration order
  // matters: C++ initialises members in that order, sources first.
  PressureColumns columns{sources};
  PressureColumnBsp bsp{columns};
  PressureCanvasCache cache{bsp};
  std::shared_ptr<std::vector<float>> reference = std::make_shared<std::vector<float>>();

  QImage paint(PressureSceneView view, QSize size = {200, 200}, std::uint32_t edgeColor = 0xFF000000) {
    // A QImage without a positive width and height is null and cannot be painted on, so the image
    // is at least 1 x 1 while the painter still receives the size as given.
    QImage image(std::max(size.width(), 1), std::max(size.height(), 1), QImage::Format_ARGB32_Premultiplied);
    // Opaque blue marks the pixels that the painter leaves alone, as it differs from the scene
    // background.
    image.fill(0xFF0000FF);
    QPainter painter(&image);
    PressureColumnsPainter(reference, view, edgeColor, &cache, &columns, 1).paint(painter, size);
    return image;
  }

  // Maps a point in mm to its pixel with the projection of the latest paint. Height has no
  // horizontal term, and the vertical part is subtracted because image rows grow downwards. floor
  // picks the pixel that contains the point.
  QPoint screen(double x, double y, double z) const {
    const auto& p = cache.projection();
    return {static_cast<int>(std::floor(p.cx + p.scale * (p.rx * x + p.ry * y))),
            static_cast<int>(std::floor(p.cy - p.scale * (p.ux * x + p.uy * y + p.uz * z)))};
  }
};

TEST(PressureColumnsPainterTest, FacesAreShadedFromTheColumnColour) {
  struct Case {
    std::uint32_t color;
    double shade;
    std::uint32_t face;
  };
  const std::vector<Case> cases = {
      {0xFF050505, 0.9, 0xFF050505},  // 4.5 rounds away from zero
      {0xFFFF8000, 0.9, 0xFFE67300},  // 229.5 -> 230, 115.2 -> 115
      {0x40646464, 0.65, 0xFF414141},  // always opaque
      {0xFFFFFFFF, 1.2, 0xFFFFFFFF},  // clamped
  };
  // Each colour channel is multiplied by the shade, rounded and limited to 255, and alpha becomes
  // 0xFF. For 0x40646464 that is 100 * 0.65 = 65, or 0x41.
  for (const auto& c : cases) EXPECT_EQ(pressureFaceColor(c.color, c.shade), c.face) << std::hex << c.color;
}

TEST(PressureColumnsPainterTest, BackgroundCapAndSideFacesByPixel) {
  OneColumn scene(0xFFC04000);
  // Seen from +y, 0.5 rad above: the cap on top and below it the front face, whose normal (0, 1)
  // meets the eye direction (0, cos 0.5).
  const double frontShade = 0.65 + 0.25 * std::cos(0.5);
  const auto image = scene.paint({0, 0.5, 1, 0, 0});
  EXPECT_EQ(image.pixel(1, 1), kPressureSceneBackground);
  EXPECT_EQ(image.pixel(scene.screen(0, 0, 20)), 0xFFC04000u);
  // The shade is about 0.869, so red 192 becomes 167 and green 64 becomes 56, which is 0xFFA73800.
  // The point is the middle of the front face, away from its outlines.
  EXPECT_EQ(image.pixel(scene.screen(0, 5, 10)), pressureFaceColor(0xFFC04000, frontShade));

  // From below the cap is the bottom face at ground level; the top is open.
  const auto below = scene.paint({0, -0.5, 1, 0, 0});
  EXPECT_EQ(below.pixel(scene.screen(0, 0, 0)), 0xFFC04000u);
}

TEST(PressureColumnsPainterTest, AFlatColumnIsOnlyItsCap) {
  OneColumn scene(0xFFC04000, 0, 0);
  // White outlines: a black one's anti-aliased pixels would be shades of the colour too.
  const auto image = scene.paint({0, 0.5, 1, 0, 0}, {200, 200}, 0xFFFFFFFF);
  EXPECT_EQ(image.pixel(scene.screen(0, 0, 0)), 0xFFC04000u);
  // No side face anywhere: no pixel in any face shade of the colour.
  std::set<QRgb> faces;
  // The range runs from a face at right angles to the eye direction, 0.65, to one facing it, 0.65
  // + 0.25 = 0.9. A step moves red by 0.192 and green by 0.064, less than one level, so no red or
  // green value is skipped.
  for (double shade = 0.65; shade <= 0.9; shade += 0.001) faces.insert(pressureFaceColor(0xFFC04000, shade));
  faces.erase(0xFFC04000);
  int faceCount = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) faceCount += faces.count(image.pixel(x, y)) > 0 ? 1 : 0;
  }
  EXPECT_EQ(faceCount, 0);
}

TEST(PressureColumnsPainterTest, ATranslucentCapOverOpaqueSides) {
  OneColumn scene(0x80C04000);
  const auto image = scene.paint({0, 0.5, 1, 0, 0});
  EXPECT_EQ(image.pixel(scene.screen(0, 5, 10)), pressureFaceColor(0x80C04000, 0.65 + 0.25 * std::cos(0.5)));
  // The cap lets the background through: half of each.
  const QRgb cap = image.pixel(scene.screen(0, 0, 20));
  EXPECT_EQ(qAlpha(cap), 255);
  EXPECT_NEAR(qRed(cap), (0xC0 + 0x1A) / 2, 2);
  EXPECT_NEAR(qGreen(cap), (0x40 + 0x1D) / 2, 2);
  EXPECT_NEAR(qBlue(cap), 0x1E / 2, 2);
}

TEST(PressureColumnsPainterTest, AnEmptyCanvasDrawsNothingAndKeepsTheCache) {
  OneColumn scene(0xFFC04000);
  // One scene serves all three sizes, so the checks also show that no earlier call left anything
  // in the cache. The fill stays blue because not even the background is drawn.
  for (const QSize size : {QSize(0, 100), QSize(100, 0), QSize(-5, -5)}) {
    const auto image = scene.paint({0, 0.5, 1, 0, 0}, size);
    EXPECT_EQ(image.pixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(scene.cache.viewPassCount(), 0u);
    EXPECT_TRUE(scene.cache.drawOrder().empty());
  }
}

TEST(PressureColumnsPainterTest, RepaintsWhenAnInputDiffers) {
  OneColumn scene(0xFFC04000);
  PressureCanvasCache otherCache(scene.bsp);
  const PressureReferencePoints reference = scene.reference;
  const PressureSceneView view{0.1, 0.5, 1, 0, 0};
  const PressureColumnsPainter base(reference, view, 0xFF000000, &scene.cache, &scene.columns, 3);
  struct Case {
    const char* name;
    PressureColumnsPainter painter;
    bool repaint;
  };
  const double nan = std::nan("");
  // Reference points are compared by pointer, so an equal copy still repaints; passing the same
  // shared array avoids that. Columns can be updated in place at an unchanged address, and the
  // revision is what tells such a change apart.
  const std::vector<Case> cases = {
      {"same inputs", PressureColumnsPainter(reference, view, 0xFF000000, &scene.cache, &scene.columns, 3), false},
      {"revision", PressureColumnsPainter(reference, view, 0xFF000000, &scene.cache, &scene.columns, 4), true},
      {"cache", PressureColumnsPainter(reference, view, 0xFF000000, &otherCache, &scene.columns, 3), true},
      {"equal reference in a new array",
       PressureColumnsPainter(std::make_shared<std::vector<float>>(*scene.reference), view, 0xFF000000, &scene.cache,
                              &scene.columns, 3),
       true},
      {"azimuth", PressureColumnsPainter(reference, {0.2, 0.5, 1, 0, 0}, 0xFF000000, &scene.cache, &scene.columns, 3), true},
      {"pivot", PressureColumnsPainter(reference, {0.1, 0.5, 1, 0.1, 0}, 0xFF000000, &scene.cache, &scene.columns, 3), true},
      {"edge colour", PressureColumnsPainter(reference, view, 0xFFFFFFFF, &scene.cache, &scene.columns, 3), true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.painter.shouldRepaint(base), c.repaint) << c.name;
  // A NaN view value never equals itself.
  const PressureColumnsPainter withNan(reference, {nan, 0.5, 1, 0, 0}, 0xFF000000, &scene.cache, &scene.columns, 3);
  EXPECT_TRUE(withNan.shouldRepaint(withNan));
}

TEST(PressureSurfacePainterTest, DrawsNoBackgroundAndSkipsEdgeOnTriangles) {
  std::vector<PressureSceneSource> sources = {testing::sceneSource(
      geometryOf({cellWithOutline(0, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}})}), pressureFrame({0}))};
  PressureConnectedSurface surface(sources);
  surface.update(sources, 1, 0);
  const PressureSurfaceBsp bsp(surface);
  PressureCanvasCache cache(bsp);
  const auto reference = std::make_shared<const std::vector<float>>(surface.mesh().positions());
  const auto paint = [&](double elevation) {
    QImage image(120, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(0xFF0000FF);
    QPainter painter(&image);
    PressureSurfacePainter(reference, {0, elevation, 1, 0, 0}, 0xFFFFFFFF, &cache, &surface, 1).paint(painter, image.size());
    return image;
  };
  // A flat surface seen exactly from the side is edge-on everywhere: nothing is drawn.
  const auto side = paint(0);
  int changed = 0;
  for (int y = 0; y < side.height(); ++y) {
    for (int x = 0; x < side.width(); ++x) changed += side.pixel(x, y) != 0xFF0000FFu ? 1 : 0;
  }
  EXPECT_EQ(changed, 0);
  // From above: the patches in their colour, and the canvas around them untouched.
  const auto above = paint(1.2);
  EXPECT_EQ(above.pixel(0, 0), 0xFF0000FFu);
  const auto& p = cache.projection();
  // (2.5, 2.5) lies in the middle of one quarter of the cell, off its edges and its centre lines.
  // The surface is flat at height 0, so the uz term of the projection drops out.
  const QPoint inPatch(static_cast<int>(p.cx + p.scale * (p.rx * 2.5 + p.ry * 2.5)),
                       static_cast<int>(p.cy - p.scale * (p.ux * 2.5 + p.uy * 2.5)));
  EXPECT_EQ(above.pixel(inPatch), surface.patches()[0].color);
}

TEST(AxisPainterTest, AxesInTheirColoursAboutTheCentre) {
  const AxisPainter axis(0.6, 0.5);
  const QSize size(100, 100);
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(kPressureSceneBackground);
  QPainter painter(&image);
  axis.paint(painter, size);
  painter.end();
  const auto at = [&](QPointF p) { return image.pixel(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y()))); };
  EXPECT_EQ(at(axis.tip(size, 1, 0, 0)), kAxisXColor);
  EXPECT_EQ(at(axis.tip(size, 0, 1, 0)), kAxisYColor);
  EXPECT_EQ(at(axis.tip(size, 0, 0, 1)), kAxisZColor);
  EXPECT_EQ(at(axis.tip(size, 0, 0, 0)), 0xFFFFFFFFu);
  // Halfway along each axis, its line.
  const QPointF origin = axis.tip(size, 0, 0, 0);
  // The mean of two points is the middle of the line between them, far enough from the marks at
  // both ends to read the line's own colour.
  EXPECT_EQ(at((origin + axis.tip(size, 1, 0, 0)) / 2), kAxisXColor);
  EXPECT_EQ(at((origin + axis.tip(size, 0, 0, 1)) / 2), kAxisZColor);
  // Straight ahead, x points right and z up; y has no length on screen.
  const AxisPainter ahead(0, 0);
  // The canvas centre is (50, 50) and an axis is 18 px long at this size: x ends at 50 + 18 = 68,
  // and z at 50 - 18 = 32 because rows grow downwards.
  EXPECT_EQ(ahead.tip(size, 1, 0, 0), QPointF(68, 50));
  EXPECT_EQ(ahead.tip(size, 0, 0, 1), QPointF(50, 32));
  EXPECT_EQ(ahead.tip(size, 0, 1, 0), QPointF(50, 50));
  EXPECT_TRUE(ahead.shouldRepaint(axis));
  // The angles are compared by value, so a separate painter with equal angles needs no repaint.
  EXPECT_FALSE(axis.shouldRepaint(AxisPainter(0.6, 0.5)));
}

}  // namespace
}  // namespace quantorium
