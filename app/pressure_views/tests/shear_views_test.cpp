/*
 * Checks two widgets that draw shear readings: a flat one that keeps its painted picture, and a
 * surface that turns when dragged. Small helpers build raw channel values and inputs, the widgets
 * turn these into vectors or a rendered image, and the tests compare numbers, images and paint
 * counts. Mouse events are sent synchronously, so the angles can be read right after a drag. The
 * drags of one test add up on the same view, so their order matters.
 */
#include "pressure_views/shear_views.h"

#include <gtest/gtest.h>

#include <numbers>

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>

#include "shear_fixtures.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using testing::shearGrid;
using testing::shearMap;
using testing::shearRaw;

// The fixed time and the full scale of 100 leave the map, the raw values, the frame number and
// showRaw as the differences between two inputs.
ShearViewInputs inputsOf(std::shared_ptr<const ShearSensorMap> map, std::vector<std::int16_t> raw,
                         std::int64_t number = 0, bool showRaw = false) {
  ShearCalibration calibration;
  calibration.fullScale = 100;
  return {std::move(map), TesmarFrame(DateTime::local(0), std::move(raw), number), calibration, showRaw};
}

// Sensors of a 4 x 3 mat turned all round, some at rest, some beyond full scale.
std::vector<std::int16_t> swirl() {
  std::vector<std::array<std::int16_t, 4>> sensors;
  for (int k = 0; k < 12; ++k) {
    const double angle = k * std::numbers::pi / 6;
    // Magnitudes run 25, 50, 75, 100, 0 and then repeat.
    const double magnitude = k % 5 == 4 ? 0 : 25.0 * (k % 5 + 1);
    const auto x = static_cast<std::int16_t>(std::lround(magnitude * std::cos(angle)));
    const auto y = static_cast<std::int16_t>(std::lround(magnitude * std::sin(angle)));
    // A signed component is split over two non-negative channels, in the order +x, -x, +y, -y.
    // Sensor k = 6 has the angle pi and the magnitude 50, so x is -50 and the channels become {0,
    // 50, 0, 0}.
    sensors.push_back({static_cast<std::int16_t>(std::max<int>(x, 0)), static_cast<std::int16_t>(std::max<int>(-x, 0)),
                       static_cast<std::int16_t>(std::max<int>(y, 0)), static_cast<std::int16_t>(std::max<int>(-y, 0))});
  }
  return shearRaw(sensors);
}

// Moves report no button of their own but the left one as held, which is how Qt describes a drag.
// The release comes at the last point, or at the start when there are no moves.
void drag(QWidget& widget, QPoint from, std::vector<QPoint> through) {
  QMouseEvent press(QEvent::MouseButtonPress, from, widget.mapToGlobal(from), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&widget, &press);
  QPoint last = from;
  for (const QPoint& p : through) {
    QMouseEvent move(QEvent::MouseMove, p, widget.mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &move);
    last = p;
  }
  QMouseEvent release(QEvent::MouseButtonRelease, last, widget.mapToGlobal(last), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(&widget, &release);
}

TEST(ShearViewsTest, FlatViewComputesEachFrameAndKeepsItsPictureUntilSomethingChanges) {
  const auto map = shearMap(shearGrid(2, 1));
  ShearPainterCache view(inputsOf(map, shearRaw({{60, 10, 0, 0}, {0, 0, 0, 30}})));
  ASSERT_EQ(view.vectors().vectors.size(), 2u);
  // Opposite channels subtract: 60 - 10 gives x = 50 with y = 0. The second sensor has y = -30,
  // hence the angle -pi/2, and the maximum stays at 50.
  EXPECT_DOUBLE_EQ(view.vectors().vectors[0].magnitude, 50);
  EXPECT_DOUBLE_EQ(view.vectors().vectors[1].angle, -std::numbers::pi / 2);
  EXPECT_DOUBLE_EQ(view.vectors().maxMagnitude(), 50);

  const QImage first = view.render({300, 200});
  view.render({300, 200});
  EXPECT_EQ(view.pictureCount(), 1) << "the same inputs show the kept picture";
  view.render({200, 200});
  EXPECT_EQ(view.pictureCount(), 2) << "another size paints anew";

  view.setInputs(inputsOf(map, shearRaw({{0, 0, 0, 0}, {0, 0, 0, 0}}), 1));
  EXPECT_DOUBLE_EQ(view.vectors().maxMagnitude(), 0);
  const QImage rest = view.render({300, 200});
  EXPECT_EQ(view.pictureCount(), 3);
  EXPECT_NE(rest, first);

  view.setInputs(inputsOf(nullptr, {}));
  EXPECT_TRUE(view.vectors().vectors.empty()) << "no map, no vectors";
  const QImage none = view.render({300, 200});
  EXPECT_EQ(none.pixel(150, 100), 0x00000000u);
}

TEST(ShearViewsTest, DraggingTurnsAndTiltsTheSurfaceWithinItsLimits) {
  ShearSurface3DView view(inputsOf(shearMap(shearGrid(2, 2)), shearRaw({{50, 0, 0, 0}, {}, {}, {}})));
  view.resize(300, 300);
  EXPECT_DOUBLE_EQ(view.yaw(), std::numbers::pi / 6);
  EXPECT_DOUBLE_EQ(view.pitch(), std::numbers::pi / 7);
  const QImage before = view.render({300, 300});

  // Two moves of 50 px add up, at 0.01 radian per pixel; the pitch stays put because y does not
  // change.
  drag(view, {10, 150}, {{60, 150}, {110, 150}});
  EXPECT_NEAR(view.yaw(), std::numbers::pi / 6 + 1, 1e-12) << "100 px to the right turn by 1 radian";
  EXPECT_DOUBLE_EQ(view.pitch(), std::numbers::pi / 7);
  EXPECT_NE(view.render({300, 300}), before);

  drag(view, {150, 0}, {{150, 500}});
  EXPECT_DOUBLE_EQ(view.pitch(), std::numbers::pi / 3) << "down stops at pi/3";
  // The view starts from the upper stop, so the 1000 px upwards pass through the whole range
  // before they hit the lower one.
  drag(view, {150, 500}, {{150, 0}, {150, -500}});
  EXPECT_DOUBLE_EQ(view.pitch(), -std::numbers::pi / 4) << "up stops at -pi/4";

  drag(view, {0, 0}, {{-300, 0}});
  // Together the two drags take 7 radians off pi/6 + 1, and the result is not wrapped into one
  // turn.
  drag(view, {0, 0}, {{-400, 0}});
  EXPECT_NEAR(view.yaw(), std::numbers::pi / 6 - 6, 1e-12) << "yaw has no limit";

  // Moving without a pressed button turns nothing.
  QMouseEvent hover(QEvent::MouseMove, QPointF(200, 200), QPointF(200, 200), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&view, &hover);
  EXPECT_NEAR(view.yaw(), std::numbers::pi / 6 - 6, 1e-12);

  ShearSurface3DView fresh(inputsOf(shearMap(shearGrid(2, 2)), {}));
  EXPECT_DOUBLE_EQ(fresh.yaw(), std::numbers::pi / 6) << "a new view starts over";
}

TEST(ShearViewsTest, Screenshots) {
  const auto map = shearMap(shearGrid(4, 3));
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  auto* flat = new ShearPainterCache(inputsOf(map, swirl(), 0, true));
  auto* surface = new ShearSurface3DView(inputsOf(map, swirl(), 0, true));
  flat->setMinimumSize(420, 320);
  surface->setMinimumSize(420, 320);
  layout->addWidget(flat);
  layout->addWidget(surface);
  window.setStyleSheet("background: #202428;");
  window.show();
  testing::saveScreenshot(&window, "shear_flat_and_3d");
  surface->turnBy({-120, 60});
  testing::saveScreenshot(surface, "shear_3d_turned");
  EXPECT_GE(flat->pictureCount(), 1);
}

}  // namespace
}  // namespace quantorium
