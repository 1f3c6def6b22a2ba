/*
 * Checks the pure sizing and text rules of the live card, mostly as tables of cases run through
 * one function each. The width and camera tests work in two steps: a split is computed for a given
 * size, then handed to the matching drag function, which turns a pixel offset into a new fraction
 * within the split's bounds. The remaining tests cover the camera grid, the common map scale, the
 * identification lines and the legend's choice of palettes. No widget is created, so the tests can
 * run in any order.
 */
#include <gtest/gtest.h>

#include "geometry_fixtures.h"
#include "measuring/live/live_layout.h"
#include "measuring/live/live_measurement.h"
#include "tesmar_measurement_fixtures.h"

namespace quantorium {
namespace {

// The usable width is the total less 128 px for fixed columns: 1400 leaves 1272, and half of 1400
// gives 700 right and 1272 - 700 = 572 left. The fraction applies to the total, not to the usable
// width. Too small or negative widths end at 0 instead of going negative.
TEST(LiveLayoutTest, CardWidthsFitEveryWidth) {
  struct Case {
    double width;
    double fraction;
    bool charts;
    double right;
    double left;
  };
  const Case cases[] = {
      {500, 0.5, true, 320, 52},      // usable 372: the minimum wins over the fraction
      {1400, 0.5, true, 700, 572},    // the fraction
      {1400, 0.9, true, 1012, 260},   // at most usable - 260
      {1400, 0.1, false, 200, 1072},  // at least 200 without charts
      {300, 0.5, true, 172, 0},       // narrower than the minimum: the usable width
      {100, 0.5, true, 0, 0},         // narrower than the fixed columns
      {0, 0.5, true, 0, 0},
      {-20, 0.5, true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const auto w = liveCardWidths(c.width, c.fraction, c.charts);
    EXPECT_DOUBLE_EQ(w.right, c.right);
    EXPECT_DOUBLE_EQ(w.left, c.left);
    EXPECT_GE(w.left, 0);
    // A caller may clamp between the two bounds, which needs them in order even when the card is
    // narrower than the minimum.
    EXPECT_LE(w.minRight, w.maxRight);
  }
}

// The divider lies left of the charts, so a positive offset takes width from them: 700 - 100 =
// 600. Far drags stop at 320 and 1012, the same bounds the split uses.
TEST(LiveLayoutTest, DraggingTheChartsDividerStaysWithinItsBounds) {
  const auto w = liveCardWidths(1400, 0.5, true);
  EXPECT_DOUBLE_EQ(chartsFractionAfterDrag(w, 1400, 100), 600.0 / 1400);  // to the right: charts narrower
  EXPECT_DOUBLE_EQ(chartsFractionAfterDrag(w, 1400, 5000), 320.0 / 1400);
  EXPECT_DOUBLE_EQ(chartsFractionAfterDrag(w, 1400, -5000), 1012.0 / 1400);
  // Only 172 px are usable here, less than the 320 px minimum, so the drag to 222 px falls back to
  // 172.
  const auto narrow = liveCardWidths(300, 0.5, true);
  EXPECT_DOUBLE_EQ(chartsFractionAfterDrag(narrow, 300, -50), 172.0 / 300);
  // With a total width of 0 there is nothing to divide by; the result must still be a usable
  // fraction, here 0.5.
  EXPECT_DOUBLE_EQ(chartsFractionAfterDrag(liveCardWidths(0, 0.5, true), 0, 10), 0.5);
}

// With charts the camera may take at most the height less 248 px: 240 for the charts and 8 more,
// hence 752 of 1000. At 300 px that limit would be 52, below the 120 px minimum, and the minimum
// wins.
TEST(LiveLayoutTest, CameraSplitFitsEveryHeight) {
  struct Case {
    double height;
    double fraction;
    bool charts;
    double camera;
  };
  const Case cases[] = {
      {1000, 0.25, true, 250},
      {1000, 0.9, true, 752},   // leaves 240 for the charts
      {1000, 0.05, true, 120},  // at least 120
      {1000, 0.25, false, 800},  // without charts: 0.8
      {300, 0.25, true, 120},   // the charts' reserve does not fit: 120
      {119, 0.25, true, 29.75},  // below 120: a quarter
      {100, 0.25, true, 25},
      {0, 0.25, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    const auto s = liveCameraSplit(c.height, c.fraction, c.charts);
    EXPECT_DOUBLE_EQ(s.camera, c.camera);
    EXPECT_LE(s.camera, std::max(0.0, c.height));
  }
  // Under 120 px the split has no room to move, so a drag hands back the fraction it was given.
  const auto low = liveCameraSplit(100, 0.25, true);
  EXPECT_DOUBLE_EQ(cameraFractionAfterDrag(low, 100, 0.25, 40), 0.25);  // too low to drag
  const auto high = liveCameraSplit(1000, 0.25, true);
  // 250 px plus the 100 px drag is 350 of 1000.
  EXPECT_DOUBLE_EQ(cameraFractionAfterDrag(high, 1000, 0.25, 100), 0.35);
  EXPECT_DOUBLE_EQ(cameraFractionAfterDrag(high, 1000, 0.25, 5000), 0.752);
}

// Tiles are 16:9 with 8 px between them. Four cameras in 1000 x 600 get (1000 - 8) / 2 = 496 px of
// width and 279 of height. Three cameras use the same grid with one place empty, since three
// columns would leave tiles only 328 px wide. An area without width or height gives a single
// column.
TEST(LiveLayoutTest, CameraGridPicksTheLargestTiles) {
  struct Case {
    double width, height;
    int cameras;
    int columns, rows;
    double tileWidth, tileHeight;
  };
  const Case cases[] = {
      {1600, 400, 1, 1, 1, 400 * 16.0 / 9, 400},
      {1000, 600, 4, 2, 2, 496, 279},
      {1000, 600, 3, 2, 2, 496, 279},
      {0, 600, 3, 1, 3, 0, 0},
      {500, 0, 2, 1, 2, 500, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " n=" << c.cameras);
    const auto l = bestCameraLayout(c.width, c.height, c.cameras);
    EXPECT_EQ(l.columns, c.columns);
    EXPECT_EQ(l.rows, c.rows);
    EXPECT_NEAR(l.tileWidth, c.tileWidth, 1e-9);
    EXPECT_NEAR(l.tileHeight, c.tileHeight, 1e-9);
  }
}

TEST(LiveLayoutTest, MapsShareOneMillimetreScale) {
  const QSizeF max(400, 200);
  EXPECT_EQ(liveMapDrawingSize({300, 300}, {400, 200}, max), QSizeF(300, 150));
  EXPECT_EQ(liveMapDrawingSize({300, 300}, {200, 100}, max), QSizeF(150, 75));
  EXPECT_EQ(liveMapDrawingSize({300, 300}, {-200, 100}, max), QSizeF(150, 75));
  EXPECT_EQ(liveMapDrawingSize({300, 300}, {0, 100}, max), QSizeF(300, 300));
  EXPECT_EQ(liveMapDrawingSize({300, 300}, {200, 100}, {0, 0}), QSizeF(300, 300));
}

TEST(LiveLayoutTest, IdentificationLinesShowTheEnabledSlotsThatHoldAValue) {
  // The custom name is set on each slot so that the expected lines prove that the field's own name
  // is used instead, even when it is empty.
  auto slot = [](int index, bool enabled) {
    MeasurementIdentificationSlotSettings s;
    s.index = index;
    s.isEnabled = enabled;
    s.customName = "Custom";
    return s;
  };
  const MeasurementIdentification identification(MeasurementIdentificationField{"P-17", "Patient"},
                                                 MeasurementIdentificationField{"V-2", ""},
                                                 MeasurementIdentificationField{"", "Visit"}, std::nullopt);
  struct Case {
    std::vector<MeasurementIdentificationSlotSettings> slots;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{slot(0, true), slot(2, true)}, {"Patient: P-17"}},  // an empty id shows nothing
      {{slot(1, true)}, {": V-2"}},                          // an empty field name still wins
      {{slot(0, false), slot(3, true)}, {}},
      {{slot(1, true), slot(0, true)}, {": V-2", "Patient: P-17"}},  // in the settings' order
  };
  for (const auto& c : cases) EXPECT_EQ(identificationLines(c.slots, identification), c.lines);
  EXPECT_TRUE(identificationLines({slot(0, true)}, std::nullopt).empty());
}

TEST(LiveLayoutTest, LegendKeepsOneColumnPerDistinctPaletteAndCutOff) {
  // The two palettes differ in one threshold, 50 against 60, which is enough for a column of its
  // own.
  const TesmarColorPalette a({{0, 0xFF0000FF}, {50, 0xFFFF0000}});
  const TesmarColorPalette b({{0, 0xFF0000FF}, {60, 0xFFFF0000}});
  auto with = [](const TesmarColorPalette& p, const std::string& id) {
    return testing::calibratedGridConfiguration(id, 2, 2).withCellGroupToColorPalette({{"0", p}});
  };
  const auto kept = distinctLegendConfigurations({with(a, "A"), with(a, "B"), with(b, "C"), testing::calibratedGridConfiguration("D", 2, 2)});
  ASSERT_EQ(kept.size(), 3u);
  // Of equal palettes the first configuration stays, so B is dropped in favour of A. D has no
  // palette and still keeps an entry, whose levels are empty.
  EXPECT_EQ(kept[0].hardwareIdentifiers().tesmarId(), "A");
  EXPECT_EQ(kept[1].hardwareIdentifiers().tesmarId(), "C");
  EXPECT_TRUE(firstPalette(kept[2]).levels().empty());
}

}  // namespace
}  // namespace quantorium
