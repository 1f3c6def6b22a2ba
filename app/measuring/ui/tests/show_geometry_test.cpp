/*
 * Checks the view that shows a sensor geometry with each cell's label in place of a pressure. The
 * first test covers the frame made from the labels, where position follows the scanning order. The
 * second covers the view: its map fills it, shows values with borders, and follows changes to the
 * display settings while it is open.
 */
#include "measuring/ui/show_geometry.h"

#include <gtest/gtest.h>

#include "geometry_fixtures.h"
#include "pressure_views/sensor_painter_cache.h"
#include "settings/display_settings_cubit.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using testing::geometryOf;

// A 10 by 10 cell whose left edge is at x. Label and scanning order are separate arguments, so a
// test can make them disagree.
TesmarSensorCell square(std::string group, int label, int scanningOrder, double x) {
  return TesmarSensorCell(std::move(group), label, {{x, 0, 0}, {x + 10, 0, 0}, {x + 10, 10, 0}, {x, 10, 0}},
                          scanningOrder, TesmarSensorCellStatus::ok);
}

TEST(ShowGeometryTest, EachCellCarriesItsOwnLabelWhateverTheListOrder) {
  // Listed against their scanning order: a frame in list order would show 12 in the cell labelled 30.
  const auto geometry = geometryOf({square("", 30, 2, 0), square("", 12, 0, 10), square("", 7, 1, 20)});
  const auto frame = labelFrame(geometry, DateTime::local(5));
  ASSERT_EQ(frame.pressures().size(), 3u);
  // The cell labelled 30 has scanning order 2, so its label belongs at index 2 although it is
  // listed first.
  EXPECT_EQ(frame.pressures()[2], 30);
  EXPECT_EQ(frame.pressures()[0], 12);
  EXPECT_EQ(frame.pressures()[1], 7);
  EXPECT_EQ(frame.frameNumber(), 0);
  EXPECT_TRUE(frame.rawData().empty());
  EXPECT_TRUE(labelFrame(TesmarSensorGeometry::empty(), DateTime::local(5)).pressures().empty());
}

TEST(ShowGeometryTest, DrawsLabelsWithTheBorderSettingsAndFollowsTheirChanges) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  auto display = std::make_shared<DisplaySettingsCubit>(DisplaySettingsAppConfig{}, store);
  VirtualClock clock;
  {
    // The view lives in its own block, so it is gone before the display settings it follows are
    // closed.
    ShowGeometry view(testing::builtGridGeometry(4, 4, 10), display, clock);
    view.resize(200, 200);
    view.show();
    ASSERT_NE(view.map(), nullptr);
    EXPECT_EQ(view.map()->size(), QSize(200, 200));
    const auto& settings = view.map()->inputs().settings;
    EXPECT_TRUE(settings.showValues);
    EXPECT_TRUE(settings.drawBorder);
    EXPECT_FALSE(settings.showRawData);
    EXPECT_TRUE(view.map()->inputs().palette.levels().empty());
    // In this grid the label equals the index, so the sixth value is 5.
    EXPECT_EQ(view.map()->inputs().frame.pressures()[5], 5);

    display->setBorderWidth(4);
    display->setCellBorderColorArgb(0xFF123456);
    display->setShouldDrawColoredBorder(false);
    EXPECT_EQ(view.map()->inputs().settings.borderWidth, 4);
    EXPECT_EQ(view.map()->inputs().settings.borderColor, 0xFF123456u);
    EXPECT_FALSE(view.map()->inputs().settings.shouldDrawColoredBorder);
    view.resize(120, 80);
    EXPECT_EQ(view.map()->size(), QSize(120, 80));
    testing::saveScreenshot(&view, "show_geometry");
  }
  display->close();
}

}  // namespace
}  // namespace quantorium
