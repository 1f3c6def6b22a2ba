/*
 * Drives the widget that owns the painter's caches: what it sizes from the geometry, what it keeps
 * or throws away when its inputs change, which text it gives for a pointer position and when it
 * repaints. Calls run as setInputs, then render, since the paths that drawing and the tooltip rely
 * on are built while rendering. The later tests cover the row of picture buttons, whose callbacks
 * are counted in a fixture.
 */
#include "pressure_views/sensor_painter_cache.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>

#include "mask_fixtures.h"
#include "pressure_scene_fixtures.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using testing::squareGridGeometry;

const TesmarColorPalette kPalette({{10, 0xFF0000FF}, {100, 0xFFFF0000}});

// The frame number matters to the tests that set new inputs: equal pressures under another number
// still count as a new frame.
SensorPainterCacheInputs inputsOf(TesmarSensorGeometry geometry, std::vector<double> pressures, std::int64_t number = 0) {
  SensorPainterCacheInputs inputs{std::move(geometry), testing::pressureFrame(std::move(pressures), number), kPalette, {}};
  inputs.settings.pressureCutOffkPa = 5;
  return inputs;
}

TEST(SensorPainterCacheTest, MakesOneSlotPerCellOfTheGeometry) {
  // The frame carries no pressures, which shows that the slots are counted from the geometry: 3 x
  // 4 gives 12, the empty geometry 0.
  const std::pair<TesmarSensorGeometry, std::size_t> cases[] = {{squareGridGeometry(3, 4), 12},
                                                                {TesmarSensorGeometry::empty(), 0}};
  for (const auto& [geometry, n] : cases) {
    SensorPainterCache cache(inputsOf(geometry, {}));
    EXPECT_EQ(cache.caches().paths.size(), n);
    EXPECT_EQ(cache.caches().offsets.size(), n);
    EXPECT_EQ(cache.caches().paintFills.size(), n);
    // Nothing has been painted yet, so the fills start at the colour of an unloaded cell, and
    // there are no label texts.
    for (const auto& fill : cache.caches().paintFills) EXPECT_EQ(fill.color().rgba(), 0xFF353535u);
    EXPECT_TRUE(cache.caches().textSpans.empty());
  }
}

TEST(SensorPainterCacheTest, KeepsItsCachesValidAcrossFramesAndResetsThemOnTheRightChanges) {
  SensorPainterCache cache(inputsOf(squareGridGeometry(2, 2), {20, 20, 20, 20}));
  // The first render builds the paths for this size and remembers the frame it drew.
  QImage image = cache.render({200, 200});
  EXPECT_EQ(image.pixel(50, 50), 0xFF0000FFu);
  EXPECT_TRUE(cache.status().isPathsCalculated);
  EXPECT_EQ(cache.status().pathsSize, QSize(200, 200));
  // The check stops the test here if there is no previous frame, because the next line
  // dereferences it.
  ASSERT_TRUE(cache.previousFrame());
  EXPECT_EQ(cache.previousFrame()->frameNumber(), 0);

  cache.setInputs(inputsOf(squareGridGeometry(2, 2), {150, 20, 20, 20}, 1));
  EXPECT_TRUE(cache.status().isPathsCalculated) << "a new frame keeps the paths";
  image = cache.render({200, 200});
  EXPECT_EQ(image.pixel(50, 50), 0xFFFF0000u);
  // The remembered frame moves on to number 1 with the second render.
  EXPECT_EQ(cache.previousFrame()->frameNumber(), 1);

  // Switching to raw values clears the flags of both paths and offsets and forgets the previous
  // frame, although geometry, frame and canvas size stay the same.
  auto raw = inputsOf(squareGridGeometry(2, 2), {150, 20, 20, 20}, 1);
  raw.settings.showRawData = true;
  cache.setInputs(raw);
  EXPECT_FALSE(cache.status().isPathsCalculated);
  EXPECT_FALSE(cache.status().isOffsetsCalculated);
  EXPECT_FALSE(cache.previousFrame());
  // Needed before the next step: the raw switch has just cleared both flags, and the test below
  // expects the offsets to be marked as calculated.
  cache.render({200, 200});

  auto active = raw;
  // An empty list is not the same as no list: it says that active cells are given and that there
  // are none.
  active.settings.activeAreaCells = std::vector<TesmarAreaCell>{};
  cache.setInputs(active);
  EXPECT_FALSE(cache.status().isPathsCalculated) << "inactive cells join the drawn ones";
  EXPECT_TRUE(cache.status().isOffsetsCalculated);

  // A larger geometry gets slots for all its cells.
  cache.setInputs(inputsOf(squareGridGeometry(3, 3), std::vector<double>(9, 150)));
  EXPECT_EQ(cache.caches().paths.size(), 9u);
  // Cell 8, the last one, has its centre at (250, 250). Red there shows that the slots added for
  // cells 4 to 8 are really used for painting.
  image = cache.render({300, 300});
  EXPECT_EQ(image.pixel(250, 250), 0xFFFF0000u);
}

TEST(SensorPainterCacheTest, ThePointersTooltipNamesTheCellAndItsValue) {
  // Row 0 lies at the top: cells 0 and 1 above 2 and 3. Labels are the cell numbers.
  auto inputs = inputsOf(squareGridGeometry(2, 2), {12.345, 20, 30, 40});
  inputs.settings.fractionDigits = 1;
  SensorPainterCache cache(inputs);
  // The lookup needs the drawn cell outlines, which do not exist before the first render.
  EXPECT_EQ(cache.cellValueTextAt({50, 50}), "") << "nothing before the map is drawn";
  cache.render({200, 200});
  // With one fraction digit 12.345 reads 12.3 and 20 reads 20.0. The point at x = -5 lies on no
  // cell and gives an empty text.
  const std::pair<QPointF, QString> pressures[] = {
      {{50, 50}, "0: 12.3 kPa"}, {{150, 50}, "1: 20.0 kPa"}, {{150, 150}, "3: 40.0 kPa"}, {{-5, 50}, ""}};
  for (const auto& [at, text] : pressures) EXPECT_EQ(cache.cellValueTextAt(at), text) << at.x() << ", " << at.y();

  auto raw = inputs;
  // Raw values and pressures differ in each cell, so the text tells which of the two was read:
  // cell 1 holds 4095 raw and a pressure of 2.
  raw.frame = AdjustedTesmarFrame(TesmarFrame(DateTime::local(0), TesmarFrame::RawValues{7, 4095, 0, 1}, 0),
                                  std::make_shared<const AdjustedTesmarFrame::Pressures>(std::vector<double>{1, 2, 3, 4}));
  raw.settings.showRawData = true;
  cache.setInputs(raw);
  // The switch to raw mode dropped the paths, so the map has to be drawn again before the pointer
  // can be matched to a cell.
  cache.render({200, 200});
  EXPECT_EQ(cache.cellValueTextAt({150, 50}), "1: 4095") << "raw values without a unit";
}

TEST(SensorPainterCacheTest, RepaintsOnlyWhenTheMapChanges) {
  SensorPainterCache cache(inputsOf(squareGridGeometry(2, 2), {20, 20, 20, 20}));
  cache.resize(200, 200);
  cache.show();
  ASSERT_TRUE(testing::waitUntil([&] { return cache.paintCount() > 0; }));
  // Lets paints that are still queued from showing the widget run before the count is taken; a
  // late one would look like a repaint caused by the new inputs.
  QApplication::processEvents();
  const int painted = cache.paintCount();
  auto digits = inputsOf(squareGridGeometry(2, 2), {20, 20, 20, 20});
  digits.settings.fractionDigits = 2;
  cache.setInputs(digits);
  // Gives a repaint wrongly requested by the changed fraction digits the chance to run before the
  // counts are compared.
  QApplication::processEvents();
  EXPECT_EQ(cache.paintCount(), painted);
  // The pressures are the same and the frame number goes from 0 to 1, which is enough for a
  // repaint.
  cache.setInputs(inputsOf(squareGridGeometry(2, 2), {20, 20, 20, 20}, 1));
  EXPECT_TRUE(testing::waitUntil([&] { return cache.paintCount() > painted; }));
}

TEST(SensorPainterCacheTest, ScreenshotOfAStandingFootprint) {
  auto source = testing::standingOnMat();
  const auto configuration = testing::configurationOn("mat", source.geometry);
  // Picks the heel by cell centre, so the list holds cell numbers whatever the grid spacing of the
  // mat is.
  std::vector<int> heel;
  for (const auto& cell : source.geometry.allCells())
    if (cell.center().y > 200 && cell.center().y < 260 && cell.center().x < 160) heel.push_back(cell.scanningOrderNumber());
  SensorPainterCacheInputs inputs{source.geometry, source.frame, source.palette, {}};
  inputs.settings.pressureCutOffkPa = 5;
  inputs.settings.drawBorder = true;
  inputs.settings.borderWidth = 0.5;
  inputs.settings.borderColor = 0xFF202020;
  inputs.settings.maskBorderWidth = 2;
  inputs.settings.deviceId = "mat";
  inputs.settings.areasForBorderColor = {TesmarArea({testing::partOn(configuration, heel)}, "heel", "Heel", 0xFFFFFFFF)};
  // The force of 500 is not zero, as the marker for the centre of pressure is left out at zero
  // force.
  inputs.settings.resultsForFrame =
      TesmarResultsForFrame(500, 0, Point3{163, 150, 0}, 0, 0, 0, 0, 0, source.frame);
  SensorPainterCache cache(inputs);
  cache.resize(480, 480);
  const QImage image = cache.render({480, 480});
  const auto path = testing::saveScreenshot(&cache, "sensor_painter_standing");
  EXPECT_TRUE(std::filesystem::exists(path));
  // The area's white band shows at the outline of its cells; the rest are darkened.
  EXPECT_NE(image.pixel(240, 240), 0u);
}

// The callbacks capture this, so a fixture must stay where it was built and not be copied or
// moved. The toggle is declared last: it is built after the counters it reports to and destroyed
// before them.
struct ToggleFixture {
  std::vector<ForcePictureDisplayOptions> updates;
  int pictures = 0;
  int pauses = 0;
  ForcePictureVerticalToggle toggle{ForcePictureActions{
      [this](ForcePictureDisplayOptions option) { updates.push_back(option); }, [this] { ++pictures; },
      [this] { ++pauses; }}};

  static TesmarChartLoaded state(CalculationProgress progress, bool totals,
                                 ForcePictureDisplayOptions option = ForcePictureDisplayOptions::totalForces) {
    TesmarChartLoaded loaded;
    loaded.calculationProgress = progress;
    // The result is present but holds default values; the tests depend on its presence and on the
    // progress.
    if (totals) loaded.totalResult = TesmarTotalResult{};
    loaded.forcePictureOption = option;
    return loaded;
  }
};

TEST(ForcePictureVerticalToggleTest, PicturesWaitForCompleteTotals) {
  using O = ForcePictureDisplayOptions;
  struct Case {
    const char* name;
    TesmarChartLoaded state;
    O pressed;
    std::vector<O> updates;
    int pauses;
  };
  // The button for total forces works during the calculation and pauses nothing. The picture
  // buttons need completed progress: after a cancelled run a total exists, yet the press does
  // nothing. Pressing the picture already shown reports it again.
  const Case cases[] = {
      {"frame while computing", ToggleFixture::state(CalculationProgress::inProgress, false), O::totalForces,
       {O::totalForces}, 0},
      {"MPP while computing", ToggleFixture::state(CalculationProgress::inProgress, false), O::maxPressurePictures, {}, 0},
      {"MPP after a cancelled total", ToggleFixture::state(CalculationProgress::cancelled, true),
       O::maxPressurePictures, {}, 0},
      {"MPP when complete", ToggleFixture::state(CalculationProgress::completed, true), O::maxPressurePictures,
       {O::maxPressurePictures}, 1},
      {"the selected picture again",
       ToggleFixture::state(CalculationProgress::completed, true, O::meanValuePictureLoadedCells),
       O::meanValuePictureLoadedCells, {O::meanValuePictureLoadedCells}, 1},
  };
  for (const auto& c : cases) {
    ToggleFixture f;
    f.toggle.setLoadedState(c.state);
    f.toggle.button(c.pressed)->click();
    EXPECT_EQ(f.updates, c.updates) << c.name;
    EXPECT_EQ(f.pauses, c.pauses) << c.name;
    // Compared with the expected pauses on purpose: opening a picture and pausing go together,
    // once each or not at all.
    EXPECT_EQ(f.pictures, c.pauses) << c.name;
    // The shown choice stays the state's until the state changes.
    EXPECT_TRUE(f.toggle.button(c.state.forcePictureOption)->isChecked()) << c.name;
    // A click alone must not move the check mark, which follows the loaded state. The case that
    // presses the shown button is left out, as that one stays checked.
    if (c.pressed != c.state.forcePictureOption) EXPECT_FALSE(f.toggle.button(c.pressed)->isChecked()) << c.name;
  }
}

TEST(ForcePictureVerticalToggleTest, ShowsProgressOnThePictureButtonsWhileTotalsCompute) {
  ToggleFixture f;
  f.toggle.resize(60, 360);
  f.toggle.setLoadedState(ToggleFixture::state(CalculationProgress::inProgress, false));
  // The total forces button stays usable while computing, so it shows no progress.
  EXPECT_FALSE(f.toggle.button(ForcePictureDisplayOptions::totalForces)->property("busy").toBool());
  EXPECT_TRUE(f.toggle.button(ForcePictureDisplayOptions::maxPressurePictures)->property("busy").toBool());
  EXPECT_TRUE(f.toggle.button(ForcePictureDisplayOptions::meanValuePictureLoadedFrames)->property("busy").toBool());
  testing::saveScreenshot(&f.toggle, "force_picture_toggle_computing");
  // Completed progress ends the busy marks, and the check mark goes to the option named in the
  // state.
  f.toggle.setLoadedState(
      ToggleFixture::state(CalculationProgress::completed, true, ForcePictureDisplayOptions::meanValuePictureAll));
  EXPECT_FALSE(f.toggle.button(ForcePictureDisplayOptions::maxPressurePictures)->property("busy").toBool());
  EXPECT_TRUE(f.toggle.button(ForcePictureDisplayOptions::meanValuePictureAll)->isChecked());
  EXPECT_EQ(f.toggle.button(ForcePictureDisplayOptions::meanValuePictureAll)->text(), "MVP O");
  testing::saveScreenshot(&f.toggle, "force_picture_toggle_mvp_overall");
}

}  // namespace
}  // namespace quantorium
