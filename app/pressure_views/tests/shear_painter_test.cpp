/*
 * These tests paint the flat and the 3D shear views into transparent images and compare single
 * pixels with expected colours. Raw channel readings go through a sensor map and a calibration
 * into a frame of vectors, which a painter then draws. The expected pixel positions come from the
 * same planar transform or 3D projection class that the tests also check by themselves, with fixed
 * numbers. Other tests cover the angle colours, the raw value text and the conditions for a
 * repaint.
 */
#include "pressure_views/shear_painter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <QImage>
#include <QPainter>

#include "shear_fixtures.h"

namespace quantorium {
namespace {

using testing::shearGrid;
using testing::shearRaw;

constexpr QRgb kTransparent = 0x00000000;

// Works for either painter type, as it needs only a paint(painter, size) method. A new QImage
// holds uninitialised memory, so without the fill the checks for untouched pixels would read
// garbage.
QImage painted(const auto& painter, QSize size) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter on(&image);
  painter.paint(on, size);
  return image;
}

// Rounds to the nearest pixel; the position must lie inside the image, as QImage::pixel is
// undefined outside it.
QRgb at(const QImage& image, QPointF p) { return image.pixel(p.toPoint()); }

// Compares channel by channel, for colours that come from blending and may be off by rounding.
// With the default tolerance a red of 0x7E accepts 0x7B to 0x81.
bool nearColor(QRgb a, QRgb b, int tolerance = 3) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance && std::abs(qAlpha(a) - qAlpha(b)) <= tolerance;
}

TEST(ShearPainterTest, ColourFollowsTheAngle) {
  struct Case {
    double angle;
    QRgb rgb;
  };
  // The hue is the angle in degrees, wrapped into 0 to 360: -pi/2 becomes 270, and 2 pi/3 becomes
  // 120, which is green.
  const Case cases[] = {
      {0, 0xFFFF3838},                          // red
      {std::numbers::pi / 2, 0xFF9CFF38},       // hue 90
      {-std::numbers::pi / 2, 0xFF9C38FF},      // hue 270
      {std::numbers::pi, 0xFF38FFFF},           // cyan
      {2 * std::numbers::pi / 3, 0xFF38FF38},   // green
  };
  for (const auto& c : cases) EXPECT_EQ(shearColorForAngle(c.angle).rgba(), c.rgb) << c.angle;
}

TEST(ShearPainterTest, AverageCellWidthAndRawText) {
  EXPECT_EQ(shearAverageCellWidth({}), 1);
  const auto map = ShearSensorMap::tryParse(shearGrid(2, 1));
  ASSERT_TRUE(map);
  EXPECT_DOUBLE_EQ(shearAverageCellWidth(map->cellMaps()), 10);  // two 10 mm display cells

  // The last four numbers are xp, xn, yp and yn, and the text shows each axis as
  // positive/negative.
  ShearVector v{map->cellMaps().front().displayCell(), 0, 0, 120, 80, 0, 5};
  EXPECT_EQ(shearRawValuesText(v), "x 120/80\ny 0/5");
  // 2.5 must come out as 3, which rounding halves to the nearest even number would not give.
  v.xp = std::nan(""), v.xn = -INFINITY, v.yp = 2.5;
  EXPECT_EQ(shearRawValuesText(v), "x NaN/-Infinity\ny 3/5");
}

// Two sensors side by side, 10 mm wide with a 10 mm gap: sensor 1 at x 0..10, sensor 2 at 20..30.
class FlatShearTest : public ::testing::Test {
 protected:
  std::shared_ptr<const ShearSensorMap> map = testing::shearMap(shearGrid(2, 1));
  QSize size{300, 200};
  // Members initialise in declaration order, so the map and the size must stay above the
  // transform.
  ShearPlanarTransform transform{map->geometry(), QSizeF(size), 10};

  // The calibration goes in twice: it turns raw readings into vectors here, and the painter gets
  // it again for drawing.
  QImage paint(std::vector<std::int16_t> raw, ShearCalibration calibration = {}, bool showRaw = false) {
    auto frame = std::make_shared<const ShearVectorFrame>(map->frameFromRawData(calibration, raw));
    return painted(ShearPainter(map, frame, calibration, showRaw), size);
  }
  QPointF centre(int sensor) const { return transform.point(map->cellMaps()[sensor].displayCell().center()); }
  // Two cell widths on the canvas: the length of a full arrow.
  double fullLength() const { return transform.scale() * 10 * 2; }
};

TEST_F(FlatShearTest, FitsTheGeometryWithACellWidthOfRoom) {
  // 30 mm wide plus two cell widths: 300 / 50 limits the scale (200 / 30 would allow more).
  EXPECT_DOUBLE_EQ(transform.scale(), 6);
  // The 30 x 10 mm plane becomes 180 x 60 px and is centred: (300 - 180) / 2 = 60 and (200 - 60) /
  // 2 = 70.
  EXPECT_EQ(transform.point({0, 0, 0}), QPointF(60, 70));
  EXPECT_EQ(transform.point({30, 10, 0}), QPointF(240, 130));
}

TEST_F(FlatShearTest, ArrowsPointFromTheAngleAndScaleWithTheMagnitude) {
  // A raw 50 times the gain of 0.01 is 0.5. Against a full scale of 1 that is half an arrow;
  // against 0.2 it would be a full one.
  ShearCalibration underOne;
  underOne.fullScale = 0.2;
  underOne.gainX = underOne.gainY = 0.01;
  struct Case {
    const char* name;
    std::vector<std::int16_t> raw;  // sensor 1's channels; sensor 2 stays at rest
    ShearCalibration calibration;
    QPointF direction;
    // A full arrow is 120 px long, 0.58 of it ahead of the centre and 0.42 behind. At half scale
    // the reach halves to 0.29.
    double reach;  // of the full length, from the centre
    // 0 skips the exact colour check, for the arrows that are drawn partly transparent.
    QRgb colour;
  };
  ShearCalibration full;
  full.fullScale = 50;
  const Case cases[] = {
      {"+x at full scale", shearRaw({{100, 0, 0, 0}, {}}), full, {1, 0}, 0.58, 0xFFFF3838},
      {"beyond full scale is full length", shearRaw({{500, 0, 0, 0}, {}}), full, {1, 0}, 0.58, 0xFFFF3838},
      {"+y points down", shearRaw({{0, 0, 80, 0}, {}}), full, {0, 1}, 0.58, 0xFF9CFF38},
      {"-x", shearRaw({{0, 60, 0, 0}, {}}), full, {-1, 0}, 0.58, 0xFF38FFFF},
      {"half scale is half length", shearRaw({{25, 0, 0, 0}, {}}), full, {1, 0}, 0.29, 0},
      {"full scale under 1 counts as 1", shearRaw({{50, 0, 0, 0}, {}}), underOne, {1, 0}, 0.29, 0},
  };
  for (const auto& c : cases) {
    const QImage image = paint(c.raw, c.calibration);
    const QPointF p = centre(0);
    const double length = fullLength();
    // Inside the shaft towards the head, nothing beyond the head, and the tail is shorter.
    const QRgb shaft = at(image, p + c.direction * (c.reach - 0.06) * length);
    EXPECT_NE(shaft, kTransparent) << c.name;
    // At half scale the sample sits 0.23 * 120 = 27.6 px from the centre, still over the 60 px
    // wide cell, so it must differ from the cell fill as well.
    EXPECT_NE(shaft, 0xFF2F3437u) << c.name;
    if (c.colour != 0) EXPECT_EQ(shaft, c.colour) << c.name;
    // For a full arrow along +x this is 0.73 * 120 = 87.6 px from the centre at x 90, just short
    // of sensor 2's cell, which starts at x 180. A larger margin would hit that cell.
    EXPECT_EQ(qAlpha(at(image, p + c.direction * (c.reach + 0.15) * length)), 0) << c.name << ": past the head";
    EXPECT_EQ(qAlpha(at(image, p - c.direction * (c.reach * 0.42 / 0.58 + 0.15) * length)), 0)
        << c.name << ": past the tail";
  }
  // Half scale is paler: its head reaches just past the cell, over nothing.
  const QImage half = paint(shearRaw({{25, 0, 0, 0}, {}}), full);
  // 0.27 * 120 = 32.4 px lies beyond the cell's edge at 30 px, so the alpha read is the arrow's
  // own and not that of the cell beneath.
  const int alpha = qAlpha(at(half, centre(0) + QPointF(0.27 * fullLength(), 0)));
  EXPECT_GT(alpha, 150);
  EXPECT_LT(alpha, 195);
}

TEST_F(FlatShearTest, CellsAtRestShowADotAndNoArrow) {
  ShearCalibration calibration;
  // Sensor 1 reads 120 - 20 = 100 along x and 50 - 50 = 0 along y, a magnitude of 100. That is
  // below the minimum of 150, so it counts as at rest, like the all-zero sensor 2.
  calibration.minimumMagnitude = 150;
  const QImage image = paint(shearRaw({{120, 20, 50, 50}, {0, 0, 0, 0}}), calibration);
  for (int sensor : {0, 1}) {
    const QPointF p = centre(sensor);
    EXPECT_TRUE(nearColor(at(image, p), 0xFF7E8183)) << "white dot over the cell fill, sensor " << sensor;
    // 12 px is clear of the dot but inside the cell, and 40 px is outside it, as the cell reaches
    // 30 px from its centre.
    EXPECT_EQ(at(image, p + QPointF(12, 0)), 0xFF2F3437u) << "cell fill, sensor " << sensor;
    EXPECT_EQ(at(image, p + QPointF(40, 0)), kTransparent);
  }
}

TEST_F(FlatShearTest, RawValuesAreWrittenBelowTheCentre) {
  const auto raw = shearRaw({{0, 0, 0, 0}, {0, 0, 0, 0}});
  const QImage without = paint(raw);
  const QImage with = paint(raw, {}, true);
  const auto lightPixels = [](const QImage& image, QRectF area) {
    int count = 0;
    for (int y = static_cast<int>(area.top()); y < area.bottom(); ++y) {
      // The threshold separates text from the rest: the cell fill has a red of 0x2F and the dot
      // about 0x7E, both below 0x80.
      for (int x = static_cast<int>(area.left()); x < area.right(); ++x) count += qRed(image.pixel(x, y)) > 0x80;
    }
    return count;
  };
  // Starts 8 px below the centre and ends at 28 px, so it stays within the cell.
  const QRectF below(centre(0) + QPointF(-28, 8), QSizeF(56, 20));
  EXPECT_EQ(lightPixels(without, below), 0);
  EXPECT_GT(lightPixels(with, below), 10);
  EXPECT_EQ(lightPixels(with, QRectF(centre(0) + QPointF(-28, -28), QSizeF(56, 20))), 0) << "nothing above";
}

TEST(ShearPainterTest, AFrameWithoutVectorsPaintsNothing) {
  const auto map = testing::shearMap(shearGrid(2, 2));
  const auto none = std::make_shared<const ShearVectorFrame>();
  const QImage flat = painted(ShearPainter(map, none, {}, true), {120, 120});
  const QImage surface = painted(ShearSurface3DPainter(map, none, 0.5, 0.4, {}, true), {120, 120});
  for (const QImage& image : {flat, surface}) {
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) ASSERT_EQ(image.pixel(x, y), kTransparent) << x << "," << y;
    }
  }
  // A size without width paints nothing either.
  const auto some = std::make_shared<const ShearVectorFrame>(map->frameFromRawData({}, std::vector<std::int16_t>{}));
  QImage image(120, 120, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the image is compared.
    QPainter on(&image);
    ShearSurface3DPainter(map, some, 0.5, 0.4, {}, false).paint(on, QSizeF(0, 120));
  }
  // The loop above has shown that flat is fully transparent, so equality means that nothing was
  // drawn.
  EXPECT_EQ(image, flat);
}

TEST(ShearPainterTest, RepaintsOnlyForOtherInputs) {
  const auto map = testing::shearMap(shearGrid(1, 1));
  const auto frame = std::make_shared<const ShearVectorFrame>();
  const auto sameValues = std::make_shared<const ShearVectorFrame>();
  ShearCalibration other;
  other.fullScale = 3;
  const ShearPainter flat(map, frame, {}, false);
  EXPECT_FALSE(ShearPainter(map, frame, {}, false).shouldRepaint(flat));
  EXPECT_TRUE(ShearPainter(map, sameValues, {}, false).shouldRepaint(flat)) << "frames compare by identity";
  EXPECT_TRUE(ShearPainter(testing::shearMap(shearGrid(1, 1)), frame, {}, false).shouldRepaint(flat));
  EXPECT_TRUE(ShearPainter(map, frame, other, false).shouldRepaint(flat));
  EXPECT_TRUE(ShearPainter(map, frame, {}, true).shouldRepaint(flat));

  const ShearSurface3DPainter surface(map, frame, 0.5, 0.4, {}, false);
  EXPECT_FALSE(ShearSurface3DPainter(map, frame, 0.5, 0.4, {}, false).shouldRepaint(surface));
  EXPECT_TRUE(ShearSurface3DPainter(map, frame, 0.6, 0.4, {}, false).shouldRepaint(surface));
  EXPECT_TRUE(ShearSurface3DPainter(map, frame, 0.5, 0.3, {}, false).shouldRepaint(surface));
  // NaN is unequal to itself, so even the same NaN angle asks for a repaint.
  const ShearSurface3DPainter notANumber(map, frame, std::nan(""), 0.4, {}, false);
  EXPECT_TRUE(ShearSurface3DPainter(map, frame, std::nan(""), 0.4, {}, false).shouldRepaint(notANumber));
  EXPECT_TRUE(ShearSurface3DPainter(map, sameValues, 0.5, 0.4, {}, false).shouldRepaint(surface));
  EXPECT_TRUE(ShearSurface3DPainter(map, frame, 0.5, 0.4, other, false).shouldRepaint(surface));
}

TEST(ShearSurfaceTest, ProjectionTurnsTiltsAndLiftsByDepth) {
  // A 100 x 50 mm plane on a 216 x 116 canvas: 200 / 100 and 100 / 50 give the same scale.
  const Point3 low{0, 0, 0};
  const Point3 high{100, 50, 0};
  const QSizeF size(216, 116);
  // The last two arguments are the tilt and then the turn, in radians. The scale leaves 8 px free
  // on each side: (216 - 16) / 100 and (116 - 16) / 50 are both 2, then reduced by 0.82.
  const Surface3DHelper above(size, high, low, 0, 0);
  EXPECT_DOUBLE_EQ(above.scale(), 2 * 0.82);
  const QPointF centre = above.project({50, 25, 0}, 0);
  EXPECT_DOUBLE_EQ(centre.x(), 100);
  EXPECT_DOUBLE_EQ(centre.y(), 60);
  EXPECT_DOUBLE_EQ(above.project({60, 25, 0}, 0).x() - centre.x(), 10 * above.scale()) << "+x to the right";
  EXPECT_DOUBLE_EQ(above.project({50, 35, 0}, 0).y() - centre.y(), 10 * above.scale()) << "+y down";
  EXPECT_DOUBLE_EQ(centre.y() - above.project({50, 25, 99}, 5).y(), 0.18 * 5 * above.scale())
      << "a raised point sits 0.18 of its height higher; the point's own z is not used";

  const Surface3DHelper turned(size, high, low, 0, std::numbers::pi / 2);
  const QPointF x = turned.project({60, 25, 0}, 0);
  // Needs a tolerance because the cosine of the floating-point pi/2 is not exactly 0.
  EXPECT_NEAR(x.x(), 100, 1e-9) << "a quarter turn takes +x to +y";
  EXPECT_NEAR(x.y() - 60, 10 * turned.scale(), 1e-9);

  const Surface3DHelper tilted(size, high, low, std::numbers::pi / 2, 0);
  EXPECT_NEAR(tilted.project({50, 35, 0}, 0).y() - 60, -0.18 * 10 * tilted.scale(), 1e-9)
      << "seen from the side, depth only lifts";
  EXPECT_NEAR(tilted.project({50, 25, 0}, 4).y() - 60, -4 * tilted.scale(), 1e-9);

  // Equal corners would otherwise mean dividing by a zero extent.
  const Surface3DHelper flat(size, {10, 10, 0}, {10, 10, 0}, 0, 0);
  EXPECT_DOUBLE_EQ(flat.scale(), 0.82) << "no extent: scale 1";
}

TEST(ShearSurfaceTest, DrawsThePlaneAndArrowsStandingOverIt) {
  const auto map = testing::shearMap(shearGrid(2, 1));
  ShearCalibration calibration;
  calibration.fullScale = 50;
  const auto frame = std::make_shared<const ShearVectorFrame>(
      map->frameFromRawData(calibration, shearRaw({{100, 0, 0, 0}, {0, 0, 0, 0}})));
  const QSize size(216, 116);
  const QImage image = painted(ShearSurface3DPainter(map, frame, 0, 0, calibration, false), size);
  const auto& geometry = map->geometry();
  const Surface3DHelper projection(QSizeF(size), geometry.maxPointMm(), geometry.minPointMm(), 0, 0);
  // Projected points leave out the 8 px margin, so it has to be added to get image pixels.
  const QPointF shift(8, 8);
  const double z = 1;  // max(0.08 * 10 mm, 1)
  const QPointF rest = projection.project(map->cellMaps()[1].displayCell().center(), z) + shift;
  EXPECT_TRUE(nearColor(at(image, rest), 0xFF7C7F81)) << "white dot over the plane";
  EXPECT_EQ(at(image, rest + QPointF(0, 6)), 0xFF2B3033u) << "plane fill";
  const Point3 moving = map->cellMaps()[0].displayCell().center();
  // The arrow is 20 mm long at full scale and its head ends 0.58 * 20 = 11.6 mm from the centre: 8
  // mm is on it, 14 mm is past it.
  const QPointF shaft = projection.project({moving.x + 8, moving.y, 0}, z) + shift;
  EXPECT_EQ(at(image, shaft), 0xFFFF3838u) << "a full, opaque red arrow along +x";
  const QPointF beyond = projection.project({moving.x + 14, moving.y, 0}, z) + shift;
  EXPECT_NE(at(image, beyond), 0xFFFF3838u) << "the head ends at 0.58 of two cell widths";
  EXPECT_EQ(at(image, QPointF(2, 2)), kTransparent) << "the 8 px margin stays free";
}

}  // namespace
}  // namespace quantorium
