#include "pressure_views/pressure_3d_scene.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QImage>

#include <cmath>
#include <numbers>

#include "geometry_fixtures.h"
#include "pressure_charts/palette_pressure_color.h"
#include "pressure_scene_fixtures.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using testing::cellWithOutline;
using testing::geometryOf;
using testing::pressureFrame;

// Cells with the given scanning order numbers, 10 mm apart.
TesmarSensorGeometry cellsNumbered(std::vector<int> numbers) {
  std::vector<TesmarSensorCell> cells;
  for (std::size_t i = 0; i < numbers.size(); ++i) cells.push_back(cellWithOutline(numbers[i], testing::squareOutline(10.0 * i, 0, 5)));
  return geometryOf(std::move(cells));
}

PressureSceneSource plainSource(TesmarSensorGeometry geometry, TesmarColorPalette palette = {},
                                std::optional<AdjustedTesmarFrame> reference = std::nullopt) {
  return PressureSceneSource{std::move(geometry), pressureFrame({}), std::move(reference), std::move(palette), {}, 0, 0, 0};
}

TEST(PressureSceneReferenceTest, TheReferencePressureComesFromTheReferenceFrameOrThePalettes) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const auto geometry = cellsNumbered({0, 1, 2});
  auto withGroup = plainSource(geometry, TesmarColorPalette({{5, 0}, {300, 0}}));
  withGroup.groupPalettes = {{"g", TesmarColorPalette({{400, 0}, {inf, 0}})}};
  struct Case {
    const char* name;
    std::vector<PressureSceneSource> sources;
    double expected;
  };
  const std::vector<Case> cases = {
      {"no palettes, no reference", {plainSource(geometry)}, 1},
      {"palette levels", {plainSource(geometry, TesmarColorPalette({{5, 0}, {300, 0}, {nan, 0}}))}, 300},
      {"group palettes too", {withGroup}, 400},
      {"reference values at the cells", {plainSource(geometry, TesmarColorPalette({{900, 0}}), pressureFrame({10, 80, nan}))}, 80},
      // NaNs or a frame too short contribute nothing, and the palettes are not consulted then.
      {"all NaN", {plainSource(geometry, TesmarColorPalette({{900, 0}}), pressureFrame({nan, nan, nan}))}, 1},
      {"too short", {plainSource(cellsNumbered({5, 6}), TesmarColorPalette({{900, 0}}), pressureFrame({50, 50}))}, 1},
      {"highest of two sources",
       {plainSource(geometry, {}, pressureFrame({10, 80, 20})), plainSource(geometry, TesmarColorPalette({{120, 0}}))},
       120},
  };
  for (const auto& c : cases) EXPECT_EQ(pressureSceneReferencePressure(c.sources), c.expected) << c.name;
}

TEST(PressureSceneReferenceTest, ReferenceSourcesShowTheReferenceOrTheTopLevel) {
  const auto palette = TesmarColorPalette({{5, 0}, {250, 0}});
  auto without = plainSource(cellsNumbered({0, 7, 3}), palette);
  without.offsetX = 40;
  without.offsetY = 9;
  without.pressureCutOffkPa = 2;
  const auto referenceFrame = pressureFrame({1, 2, 3, 4});
  const auto with = plainSource(cellsNumbered({0, 1}), palette, referenceFrame);
  const auto none = plainSource(geometryOf({}), palette);
  const std::vector<PressureSceneSource> sources = {without, with, none};
  const auto made = pressureSceneReferenceSources(sources);
  ASSERT_TRUE(made.isSuccess());
  const auto& result = made.value();
  ASSERT_EQ(result.size(), 3u);
  // Without a reference: every number up to the largest at the reference pressure (here 250).
  EXPECT_EQ(std::vector<double>(result[0].frame.pressures().begin(), result[0].frame.pressures().end()),
            std::vector<double>(8, 250));
  EXPECT_EQ(result[0].frame.frameNumber(), 0);
  EXPECT_TRUE(result[0].frame.rawData().empty());
  const QDateTime time(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime);
  EXPECT_EQ(result[0].frame.dateTime(), DateTime::local(time.toMSecsSinceEpoch() * 1000));
  EXPECT_EQ(result[0].offsetX, 40);
  EXPECT_EQ(result[0].offsetY, 0);
  EXPECT_EQ(result[0].pressureCutOffkPa, 2);
  EXPECT_FALSE(result[0].referenceFrame.has_value());
  // With one: the reference frame itself.
  EXPECT_EQ(result[1].frame.sharedPressures(), referenceFrame.sharedPressures());
  // No active cell: an empty frame.
  EXPECT_TRUE(result[2].frame.pressures().empty());
}

TEST(PressureSceneReferenceTest, NumbersBeyondWhatTheCellsCanUseAreRefused) {
  // Two cells numbered up to 2^31 - 2: a made-up frame would need 16 GiB.
  const std::vector<PressureSceneSource> sources = {
      plainSource(cellsNumbered({0, std::numeric_limits<int>::max() - 1}), TesmarColorPalette({{50, 0}}))};
  const auto made = pressureSceneReferenceSources(sources);
  ASSERT_TRUE(made.isFailure());
  EXPECT_NE(made.failure()->find("Sensor 1 of the 3D scene: its scanning order numbers reach 2147483646"), std::string::npos);
  // Within the limit a sparse numbering is fine.
  const std::vector<PressureSceneSource> sparse = {plainSource(cellsNumbered({0, 60000}), TesmarColorPalette({{50, 0}}))};
  EXPECT_TRUE(pressureSceneReferenceSources(sparse).isSuccess());
  // The scene shows such a geometry anyway, fitted to its frame.
  Pressure3DScene scene;
  scene.resize(200, 200);
  scene.build(sources, {});
  ASSERT_NE(scene.columnsCanvas(), nullptr);
  EXPECT_EQ(scene.columnsCanvas()->revision(), 1);
}

TEST(PressureSceneReferenceTest, TheHeightScaleFollowsTheSmallerSide) {
  const double nan = std::nan("");
  const auto palette = TesmarColorPalette({{100, 0}});
  struct Case {
    const char* name;
    std::vector<PressureSceneSource> sources;
    double expected;
  };
  auto second = plainSource(geometryOf({cellWithOutline(0, testing::squareOutline(0, 0, 30))}), palette);
  second.offsetX = 50;
  const std::vector<Case> cases = {
      {"no finite point", {plainSource(geometryOf({cellWithOutline(0, {{nan, 0, 0}, {1, nan, 0}})}), palette)}, 1},
      {"40 x 30 mm", {plainSource(geometryOf({cellWithOutline(0, {{0, 0, 0}, {40, 0, 0}, {40, 30, 0}, {0, 30, 0}})}), palette)}, 0.3},
      {"0.5 mm wide counts as 1", {plainSource(geometryOf({cellWithOutline(0, {{0, 0, 0}, {0.5, 0, 0}, {0.5, 30, 0}, {0, 30, 0}})}), palette)}, 0.01},
      // Side by side: 80 x 30 mm.
      {"offset sources", {plainSource(geometryOf({cellWithOutline(0, testing::squareOutline(0, 0, 30))}), palette), second}, 0.3},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(pressureSceneHeightScale(c.sources), c.expected) << c.name;
}

// A small scene whose rebuilds are watched.
struct WatchedScene {
  PressureSceneSource source = testing::sceneSource(testing::builtGridGeometry(8, 8), pressureFrame(std::vector<double>(64, 40)));
  Pressure3DScene scene;
  Pressure3DSceneSettings settings;

  WatchedScene() { scene.resize(300, 200); }
  void build() { scene.build(std::span<const PressureSceneSource>(&source, 1), settings); }
  PressureColumnsCanvas& canvas() { return *scene.columnsCanvas(); }
};

TEST(Pressure3DSceneTest, OnlyWhatChangedIsRebuilt) {
  WatchedScene w;
  w.build();
  auto& canvas = w.canvas();
  EXPECT_EQ(canvas.revision(), 1);
  const auto* columns = canvas.columns();
  const auto* bsp = canvas.bsp();
  const auto* cache = canvas.renderCache();
  const auto reference = canvas.reference();
  const double heightScale = w.scene.heightScale();
  const auto sameGeometry = [&] {
    EXPECT_EQ(canvas.columns(), columns);
    EXPECT_EQ(canvas.bsp(), bsp);
    EXPECT_EQ(canvas.renderCache(), cache);
  };

  // The same pressure array again: nothing at all.
  w.build();
  EXPECT_EQ(canvas.revision(), 1);
  sameGeometry();
  EXPECT_EQ(canvas.reference(), reference);
  // The same array in a new frame object with another number: still the same pressures.
  w.source.frame = AdjustedTesmarFrame(TesmarFrame(DateTime::local(5), TesmarFrame::RawValues{}, 9), w.source.frame.sharedPressures());
  w.build();
  EXPECT_EQ(canvas.revision(), 1);

  // A new array, even with equal values, is a new frame: heights only.
  w.source.frame = pressureFrame(std::vector<double>(64, 40));
  w.build();
  EXPECT_EQ(canvas.revision(), 2);
  sameGeometry();
  EXPECT_EQ(canvas.reference(), reference);
  EXPECT_EQ(w.scene.heightScale(), heightScale);
  auto changed = std::vector<double>(64, 40);
  changed[9] = 200;
  w.source.frame = pressureFrame(changed);
  w.build();
  EXPECT_EQ(canvas.revision(), 3);
  EXPECT_DOUBLE_EQ(canvas.columns()->columns()[9].height, 200 * heightScale);
  sameGeometry();

  // A view change repaints without an update.
  w.settings.view.azimuth = 0.4;
  w.build();
  EXPECT_EQ(canvas.revision(), 3);
  EXPECT_EQ(canvas.reference(), reference);

  // Smoothing 0.2 -> 0.25: new reference points, then the current frame once more.
  w.settings.smooth = 0.2;
  w.build();
  w.settings.smooth = 0.25;
  w.build();
  EXPECT_EQ(canvas.revision(), 5);
  EXPECT_NE(canvas.reference(), reference);
  sameGeometry();
  // The height factor changes the reference, so the view is fitted again; not the height scale.
  const auto beforeFactor = canvas.reference();
  w.settings.heightFactor = 2;
  w.build();
  EXPECT_NE(canvas.reference(), beforeFactor);
  EXPECT_EQ(w.scene.heightScale(), heightScale);
  EXPECT_DOUBLE_EQ(canvas.columns()->columns()[9].height,
                   (200 * 0.75 + 40 * 0.25) * heightScale * 2);  // cell 9 has four neighbours at 40

  // A new reference picture recomputes the height scale.
  w.source.referenceFrame = pressureFrame(std::vector<double>(64, 400));
  w.build();
  EXPECT_DOUBLE_EQ(w.scene.heightScale(), heightScale * 300 / 400);  // the palette's top was 300

  // A new geometry rebuilds columns, tree and cache.
  const int polygons = bsp->polygonCount();
  w.source.geometry = testing::builtGridGeometry(4, 4);
  w.source.referenceFrame.reset();
  w.build();
  EXPECT_NE(canvas.bsp()->polygonCount(), polygons);
  EXPECT_EQ(canvas.columns()->columns().size(), 16u);
}

TEST(Pressure3DSceneTest, SwitchingTheModeBuildsTheOtherCanvasFromNothing) {
  WatchedScene w;
  w.build();
  w.build();
  EXPECT_EQ(w.canvas().revision(), 1);
  w.settings.mode = Pressure3DMode::surface;
  w.build();
  EXPECT_EQ(w.scene.columnsCanvas(), nullptr);
  ASSERT_NE(w.scene.surfaceCanvas(), nullptr);
  EXPECT_EQ(w.scene.surfaceCanvas()->revision(), 1);
  EXPECT_EQ(w.scene.surfaceCanvas()->surface()->cells().size(), 64u);
  w.settings.mode = Pressure3DMode::columns;
  w.build();
  ASSERT_NE(w.scene.columnsCanvas(), nullptr);
  EXPECT_EQ(w.scene.columnsCanvas()->revision(), 1);
  EXPECT_EQ(w.scene.columnsCanvas()->columns()->columns().size(), 64u);
}

TEST(Pressure3DSceneTest, TheColumnsSceneStandsOnItsBackground) {
  WatchedScene w;
  w.settings.view = {0.5, 0.6, 1, 0, 0};
  w.build();
  w.scene.show();
  QApplication::processEvents();
  const QImage image = w.scene.grab().toImage();
  EXPECT_EQ(image.pixel(2, 2), kPressureSceneBackground);
  EXPECT_EQ(image.pixel(image.width() - 3, image.height() - 3), kPressureSceneBackground);
  // The columns stand in the middle.
  EXPECT_NE(image.pixel(image.width() / 2, image.height() / 2), kPressureSceneBackground);
}

// Seen from above, a dense mat under one pressure shows the palette's colour of that pressure (as
// the colour bar does), not its outlines; a coarse mat keeps them.
TEST(Pressure3DSceneTest, ADenseMatShowsThePalettesColourAndACoarseOneItsOutlines) {
  const auto palette = testing::pressureTestPalette();
  const std::uint32_t expected = tesmarPalettePressureColor(palette, 55, 0);
  for (const auto mode : {Pressure3DMode::columns, Pressure3DMode::surface}) {
    for (const int side : {64, 4}) {
      SCOPED_TRACE(std::to_string(side) + (mode == Pressure3DMode::columns ? " columns" : " surface"));
      auto geometry = testing::builtGridGeometry(side, side);
      const auto cells = static_cast<std::size_t>(side * side);
      const std::vector<PressureSceneSource> sources = {
          PressureSceneSource{geometry, pressureFrame(std::vector<double>(cells, 55)), std::nullopt, palette, {}, 0, 0, 0}};
      Pressure3DScene scene;
      scene.resize(400, 400);
      Pressure3DSceneSettings settings;
      settings.mode = mode;
      settings.view = {0, std::numbers::pi / 2 - 0.01, 1, 0, 0};
      settings.edgeColor = 0xFF000000;
      scene.build(sources, settings);
      scene.show();
      QApplication::processEvents();
      const QImage image = scene.grab().toImage();
      int same = 0, all = 0;
      for (int y = 180; y < 220; ++y) {
        for (int x = 180; x < 220; ++x, ++all) same += image.pixel(x, y) == expected ? 1 : 0;
      }
      if (side == 64) {
        EXPECT_EQ(same, all) << "the palette's colour everywhere in the middle";
      } else {
        EXPECT_LT(same, all) << "the outlines of large cells are drawn";
      }
    }
  }
}

// Screenshots for looking at: columns and surface from three directions, on the standing frame of
// the 64 x 64 mat and on two devices side by side.
TEST(Pressure3DSceneTest, Screenshots) {
  const std::vector<PressureSceneSource> mat = {testing::standingOnMat()};
  const auto devices = testing::twoDevices();
  struct Angle {
    const char* name;
    PressureSceneView view;
  };
  const std::vector<Angle> angles = {{"front", {0, 0.55, 1, 0, 0}},
                                     {"diagonal", {std::numbers::pi / 4 + 0.2, 0.75, 1, 0, 0}},
                                     {"low_side", {std::numbers::pi * 1.4, 0.3, 1, 0, 0}}};
  for (const auto& [sceneName, sources] : {std::pair{"mat64", mat}, std::pair{"two_devices", devices}}) {
    for (const auto mode : {Pressure3DMode::columns, Pressure3DMode::surface}) {
      for (const auto& angle : angles) {
        Pressure3DScene scene;
        scene.resize(720, 480);
        // What lies behind the surface, which paints no background of its own.
        QPalette palette = scene.palette();
        palette.setColor(QPalette::Window, QColor::fromRgba(kPressureSceneBackground));
        scene.setPalette(palette);
        scene.setAutoFillBackground(true);
        Pressure3DSceneSettings settings;
        settings.mode = mode;
        settings.view = angle.view;
        settings.smooth = 0.2;
        settings.heightFactor = 0.6;
        settings.edgeColor = 0x66000000;
        scene.build(sources, settings);
        scene.show();
        QApplication::processEvents();
        const std::string name = std::string("pressure_3d_") + sceneName + "_" +
                                 (mode == Pressure3DMode::columns ? "columns" : "surface") + "_" + angle.name;
        const auto path = testing::saveScreenshot(&scene, name);
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
      }
    }
  }
}

}  // namespace
}  // namespace quantorium
