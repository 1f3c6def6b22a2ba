/*
 * Checks the chain from a loaded chart to the 3D surface view: tesmarSurfaceSources picks one
 * pressure frame per device and places the devices, Surface3DViewValues holds the viewing angles,
 * and the widget joins both with playback. The chart fixtures give frame n the pressure n, so a
 * pressure read back tells which frame was chosen. The widget tests share a chart and a playback
 * bloc from SetUp, but build the view themselves. Playback events take effect when the event queue
 * is drained, so each check on them follows a drain. The last test covers the separate mode
 * toggle.
 */
#include "pressure_views/tesmar_surface_3d_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QToolButton>
#include <QtTest/QTest>

#include <numbers>

#include "geometry_fixtures.h"
#include "pressure_charts/playback_bloc.h"
#include "pressure_scene_fixtures.h"
#include "pressure_views/pressure_3d_scene.h"
#include "pressure_views/surface_mode_toggle.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using Stepper = TesmarSurface3DView::Stepper;

// A device whose one cell spans x0 .. x1 (and 0 .. 50 in y).
TesmarOfflineDeviceInformation deviceSpanning(const std::string& id, const std::string& chirality, double x0, double x1,
                                              CellGroupPalettes palettes = {{"0", testing::pressureTestPalette()}}) {
  // The cell is a rectangle given by its four corners in order around the edge; only its x range
  // differs between devices, which is what the side by side placement depends on.
  auto geometry = testing::geometryOf({testing::cellWithOutline(0, {{x0, 0, 0}, {x1, 0, 0}, {x1, 50, 0}, {x0, 50, 0}})},
                                      chirality);
  return TesmarOfflineDeviceInformation(testing::calibratedGridConfiguration(id, 1, 1)
                                            .withSensorGeometry(std::move(geometry))
                                            .withCellGroupToColorPalette(std::move(palettes)));
}

// Frames first .. first + count − 1, the pressure of frame n being n.
SharedTesmarResults resultsOf(std::int64_t first, std::int64_t count) {
  std::vector<TesmarResultsForFrame> out;
  for (std::int64_t n = first; n < first + count; ++n) {
    // n goes in twice, as the frame number and as the single pressure value.
    out.emplace_back(0, 0, Point3{0, 0, 0}, 0, 0, 0, 0, n, testing::pressureFrame({static_cast<double>(n)}, n));
  }
  return std::make_shared<const std::vector<TesmarResultsForFrame>>(std::move(out));
}

// Reads the first cell only, so the source's frame must hold at least one pressure.
double pressureShown(const PressureSceneSource& source) { return source.frame.pressures()[0]; }

TEST(SurfaceSourcesTest, DevicesStandSideBySideInChiralityOrder) {
  TesmarChartLoaded chart;
  // Right is listed before left, so the expected order can't come from the order of this list.
  chart.tesmarDeviceToResults = {{deviceSpanning("R", "right", 20, 140), resultsOf(0, 3)},
                                 {deviceSpanning("L", "left", 0, 100), resultsOf(0, 3)},
                                 {deviceSpanning("E", "a-empty", 0, 10), resultsOf(0, 0)}};
  const auto built = tesmarSurfaceSources(chart, 1);
  ASSERT_EQ(built.sources.size(), 2u);  // the device without results is left out
  EXPECT_EQ(built.devices[0]->name(), "L");
  EXPECT_EQ(built.sources[0].offsetX, 0);
  EXPECT_EQ(built.devices[1]->name(), "R");
  EXPECT_EQ(built.sources[1].offsetX, 90);  // 100 + 10 − 20: starts at x = 110
  EXPECT_EQ(built.sources[0].pressureCutOffkPa, 0);
  EXPECT_FALSE(built.sources[0].referenceFrame);
}

TEST(SurfaceSourcesTest, FrameFollowsPlaybackOrTheChosenPicture) {
  TesmarChartLoaded chart;
  const auto device = deviceSpanning("L", "left", 0, 100);
  chart.tesmarDeviceToResults = {{device, resultsOf(10, 3)}};
  struct Case {
    std::int64_t frame;
    double shown;
  };
  // The device holds frames 10 to 12. Frame 11 is found as it is, 5 and -1'000'000 fall back to
  // the first frame, and 50 falls back to the last.
  for (const auto& c : {Case{11, 11}, Case{5, 10}, Case{-1'000'000, 10}, Case{50, 12}}) {
    const auto built = tesmarSurfaceSources(chart, c.frame);
    ASSERT_EQ(built.sources.size(), 1u);
    EXPECT_EQ(pressureShown(built.sources[0]), c.shown) << c.frame;
  }
  // With a picture option the picture shows in relief; a device without one is left out.
  chart.forcePictureOption = ForcePictureDisplayOptions::maxPressurePictures;
  // The option is set while the chart has no maximum picture yet, so the device drops out instead
  // of falling back to its playback frame.
  EXPECT_TRUE(tesmarSurfaceSources(chart, 11).sources.empty());
  // 99 lies outside the pressures 10 to 12 of the frames, so reading it back proves that the
  // picture was used.
  chart.maximumPressurePicture = {{device, {testing::pressureFrame({99})}}};
  const auto built = tesmarSurfaceSources(chart, 11);
  ASSERT_EQ(built.sources.size(), 1u);
  EXPECT_EQ(pressureShown(built.sources[0]), 99);
  EXPECT_TRUE(built.sources[0].referenceFrame);
  // The maximum picture is still present, but another picture is asked for: one kind must not
  // stand in for the other.
  chart.forcePictureOption = ForcePictureDisplayOptions::meanValuePictureAll;
  EXPECT_TRUE(tesmarSurfaceSources(chart, 11).sources.empty());
}

TEST(SurfaceViewValuesTest, DraggingTurnsAndTiltsWithinLimits) {
  Surface3DViewValues v;
  EXPECT_EQ(v.angleLine(), "X:30.0°  Y:0.0°  Z:30.0°");
  // A hundred pixels turn the scene by one radian, and dragging left increases the azimuth: 30° +
  // 57.3° = 87.3°.
  v.drag(-100, 0);
  EXPECT_NEAR(v.azimuth, std::numbers::pi / 6 + 1, 1e-12);
  EXPECT_EQ(v.angleLine(), "X:30.0°  Y:0.0°  Z:87.3°");
  // Far more than the range allows, so the elevation stops exactly at the limit and can be
  // compared without a tolerance.
  v.drag(0, 100000);
  EXPECT_EQ(v.elevation, -Surface3DViewValues::kElevationLimit);
  EXPECT_EQ(v.angleLine(), "X:-88.9°  Y:0.0°  Z:87.3°");
  // The azimuth stays in [0, 2π) whichever way and however far it turns.
  for (double dx : {1e5, -1e5, 52.35987755982988, 628.3185307179586}) {
    v.drag(dx, 0);
    EXPECT_GE(v.azimuth, 0);
    EXPECT_LT(v.azimuth, 2 * std::numbers::pi);
  }
}

// Holds two devices with 20 frames each and a playback bloc started on the same chart. A test
// calls build() with the chart it wants shown before it touches the view.
class Surface3DViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TesmarChartLoaded loaded;
    loaded.minimumMeasurementLengthInFrames = 20;
    loaded.sampleRate = 10ms;
    loaded.tesmarDeviceToResults = {{deviceSpanning("L", "left", 0, 100), resultsOf(0, 20)},
                                    {deviceSpanning("R", "right", 0, 100), resultsOf(0, 20)}};
    chart = std::make_shared<const TesmarChartLoaded>(loaded);
    playback = PlaybackBloc::create(clock, {}, false);
    playback->add(playback::Initialize{loaded});
    // Lets the bloc handle Initialize before a test builds its view.
    testing::drainEvents();
  }
  void TearDown() override {
    // The view goes first, as it was built on the playback; the last drain lets events still
    // queued run out before the next test.
    view.reset();
    playback->close();
    testing::drainEvents();
  }
  void build(std::shared_ptr<const TesmarChartLoaded> shown) {
    view = std::make_unique<TesmarSurface3DView>(TesmarSurface3DView::Config{shown, Pressure3DMode::columns, 0xFF000000},
                                                 playback);
    view->resize(600, 400);
    view->show();
    // Showing and draining first gives the view its size and layout, which the mouse positions in
    // the tests rely on.
    testing::drainEvents();
  }
  void press(Stepper stepper, int direction, int times = 1) {
    for (int i = 0; i < times; ++i) QTest::mouseClick(view->stepperButton(stepper, direction), Qt::LeftButton);
  }

  // Members are destroyed in reverse order, so the clock outlives the playback created with it.
  VirtualClock clock;
  std::shared_ptr<const TesmarChartLoaded> chart;
  std::shared_ptr<PlaybackBloc> playback;
  std::unique_ptr<TesmarSurface3DView> view;
};

TEST_F(Surface3DViewTest, DragTurnsTheSceneAndTheAngleLineFollows) {
  build(chart);
  ASSERT_NE(view->scene(), nullptr);
  EXPECT_EQ(view->angleText(), "X:30.0°  Y:0.0°  Z:30.0°");
  const QImage before = view->grab().toImage();
  // Two moves of 50 pixels add up to one radian. If the second were measured from the press point
  // instead of the previous position, the total would be 150 pixels and the angle 115.9°.
  QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(400, 200));
  QTest::mouseMove(view.get(), QPoint(350, 200));
  QTest::mouseMove(view.get(), QPoint(300, 200));
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(300, 200));
  EXPECT_EQ(view->angleText(), "X:30.0°  Y:0.0°  Z:87.3°");
  EXPECT_NE(view->grab().toImage(), before);
  testing::saveScreenshot(view.get(), "surface_3d_view");
}

TEST_F(Surface3DViewTest, SteppersMoveWithinTheirRanges) {
  build(chart);
  struct Case {
    Stepper stepper;
    int direction;
    int presses;
    double value;
  };
  // The rows run in order on one view, so each starts where the last one left that value: zoom
  // first hits its upper end at 2.0, then two presses down by 0.05 give 1.9. Height likewise stops
  // at 0.1 and climbs two steps of 0.1 to 0.3.
  const Case cases[] = {
      {Stepper::zoom, 1, 30, 2.0},    {Stepper::zoom, -1, 2, 1.9},     {Stepper::height, -1, 10, 0.1},
      {Stepper::height, 1, 2, 0.3},   {Stepper::pivotY, 1, 40, 0.5},   {Stepper::screenY, -1, 40, -0.5},
      {Stepper::smooth, -1, 10, 0.0}, {Stepper::smooth, 1, 30, 1.0},
  };
  for (const auto& c : cases) {
    press(c.stepper, c.direction, c.presses);
    const auto& v = view->values();
    const double got = c.stepper == Stepper::zoom     ? v.zoom
                       : c.stepper == Stepper::height ? v.height
                       : c.stepper == Stepper::pivotY ? v.pivotY
                       : c.stepper == Stepper::screenY ? v.screenY
                                                        : v.smooth;
    // Repeated steps of 0.05 or 0.1 have no exact binary form, hence the tolerance.
    EXPECT_NEAR(got, c.value, 1e-9) << static_cast<int>(c.stepper);
  }
  const auto values = view->controlPanel()->findChildren<QLabel*>();
  // The zoom left at 1.9 by the second row must appear in the panel with two decimals.
  EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](QLabel* l) { return l->text() == "1.90"; }));
}

TEST_F(Surface3DViewTest, FollowsThePlaybackFrame) {
  build(chart);
  // The event is only queued here; the sources change once it is drained.
  playback->add(playback::GoToFrame{7});
  testing::drainEvents();
  ASSERT_EQ(view->sources().size(), 2u);
  EXPECT_EQ(pressureShown(view->sources()[0]), 7);
  EXPECT_EQ(pressureShown(view->sources()[1]), 7);
}

TEST_F(Surface3DViewTest, NothingToShowIsAnEmptyArea) {
  TesmarChartLoaded empty = *chart;
  // Edits the copy, so the fixture's chart keeps its frames for the second half. The devices stay
  // listed, each with no results.
  for (auto& [device, results] : empty.tesmarDeviceToResults) results = resultsOf(0, 0);
  build(std::make_shared<const TesmarChartLoaded>(empty));
  EXPECT_EQ(view->scene(), nullptr);
  EXPECT_EQ(view->controlPanel(), nullptr);
  EXPECT_EQ(view->axisCross(), nullptr);
  // A new chart with devices brings the scene and its controls.
  view->setConfig({chart, Pressure3DMode::surface, 0xFF000000});
  // No drain comes before these checks, so setConfig has to build the scene before it returns.
  EXPECT_NE(view->scene(), nullptr);
  EXPECT_NE(view->scene()->surfaceCanvas(), nullptr);
}

TEST_F(Surface3DViewTest, PalettesAndGeometriesFromAFileNeverBreakIt) {
  TesmarChartLoaded odd = *chart;
  // No palette at all, a palette without levels, and a cell whose scanning order number lies far
  // beyond what the frame holds.
  auto far = testing::geometryOf({testing::cellWithOutline(4'000'000, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}})});
  odd.tesmarDeviceToResults = {
      {deviceSpanning("A", "a", 0, 100, {}), resultsOf(0, 5)},
      {deviceSpanning("B", "b", 0, 100, {{"0", TesmarColorPalette()}}), resultsOf(0, 5)},
      {TesmarOfflineDeviceInformation(testing::calibratedGridConfiguration("C", 1, 1).withSensorGeometry(far)),
       resultsOf(0, 5)}};
  // Both modes draw the same odd chart, since each has its own way of using palettes and cells.
  for (const auto mode : {Pressure3DMode::columns, Pressure3DMode::surface}) {
    view = std::make_unique<TesmarSurface3DView>(
        TesmarSurface3DView::Config{std::make_shared<const TesmarChartLoaded>(odd), mode, 0xFF000000}, playback);
    view->resize(400, 300);
    // Grabbing paints the view although it was never shown, so the drawing code really runs.
    EXPECT_FALSE(view->grab().isNull());
    // Frame 3 is within the five frames of each device; the second grab paints after the frame
    // event.
    playback->add(playback::GoToFrame{3});
    testing::drainEvents();
    EXPECT_FALSE(view->grab().isNull());
  }
}

TEST(SurfaceModeToggleTest, OptionsSelectionAndCallbackOrder) {
  using Mode = SurfaceModeToggleVertical::Mode;
  // Declared before the toggle because the callbacks write to it by reference.
  std::vector<std::string> calls;
  SurfaceModeToggleVertical::Config config;
  config.onMesh3dChanged = [&](bool on) { calls.push_back(std::string("3d:") + (on ? "1" : "0")); };
  config.onIsobarChanged = [&](bool on) { calls.push_back(std::string("iso:") + (on ? "1" : "0")); };
  config.onRawChanged = [&](bool on) { calls.push_back(std::string("raw:") + (on ? "1" : "0")); };
  SurfaceModeToggleVertical toggle(config);
  EXPECT_EQ(toggle.options(), (std::vector<Mode>{Mode::isobar, Mode::pressure2d, Mode::mesh3d, Mode::raw}));
  // With no flag set, the plain 2D mode counts as selected.
  EXPECT_EQ(toggle.selected(), Mode::pressure2d);
  EXPECT_EQ(toggle.button(Mode::mesh3d)->toolTip(), "Switch to interactive 3D surface view");

  QTest::mouseClick(toggle.button(Mode::raw), Qt::LeftButton);
  // The other modes are switched off before the chosen one is switched on, so a page that applies
  // the calls in turn never has two flags set.
  EXPECT_EQ(calls, (std::vector<std::string>{"3d:0", "iso:0", "raw:1"}));
  // The page has not answered yet: the selection stays with the flags.
  EXPECT_EQ(toggle.selected(), Mode::pressure2d);

  // The flag names a mode that is not on offer. The toggle then reports no selection rather than
  // falling back to 2D.
  config.isMesh3d = true;
  config.isMesh3dAvailable = false;
  toggle.setConfig(config);
  EXPECT_EQ(toggle.options(), (std::vector<Mode>{Mode::isobar, Mode::pressure2d, Mode::raw}));
  EXPECT_EQ(toggle.selected(), std::nullopt);
  EXPECT_EQ(toggle.button(Mode::mesh3d), nullptr);
  testing::drainEvents();
}

}  // namespace
}  // namespace quantorium
