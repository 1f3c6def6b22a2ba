// The MPP icons of an archive row: which sensors get a picture and the box they share, the cells
// painted in the fixed scale's colour of their stored maximum (pixel probes), the picture cache,
// and a change of the border settings repainting them.
#include <gtest/gtest.h>

#include <QImage>

#include "archive_browser/mpp_preview_icons.h"
#include "foundation/persisted_state_store.h"
#include "geometry_fixtures.h"
#include "pressure_views/sensor_painter.h"
#include "settings/display_settings_cubit.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::pumpUntil;

// Cells of 10 x 10 mm side by side.
TesmarSensorGeometry rowOfCells(int count) {
  std::vector<TesmarSensorCell> cells;
  for (int i = 0; i < count; ++i) {
    // Cell i spans x from 10i to 10i + 10 and y from 0 to 10, so cell 2 covers 20 to 30 mm.
    const double x = 10.0 * i;
    cells.push_back(testing::cellWithOutline(i, {{x, 0, 0}, {x + 10, 0, 0}, {x + 10, 10, 0}, {x, 10, 0}}));
  }
  return testing::geometryOf(std::move(cells));
}

ArchiveSensorCardSummary sensor(std::vector<double> mpp, bool withGeometry = true, std::string chirality = "left") {
  ArchiveSensorCardSummary summary;
  summary.chirality = chirality;
  summary.mppValuesKpa = mpp;
  // One cell for each value, so a value's position is also its cell's number. Without values there
  // are still two cells, which gives the case of a geometry that has nothing to show.
  if (withGeometry) summary.geometry = rowOfCells(static_cast<int>(mpp.empty() ? 2 : mpp.size()));
  return summary;
}

ArchiveCardSummary card(std::vector<ArchiveSensorCardSummary> sensors) { return {12, archiveCardSummaryVersion, sensors}; }

// Also true for a row without icons, so a test that needs pictures has to check their number
// itself.
bool allPainted(const TrailingMppIcons& row) {
  for (const auto* icon : row.icons())
    if (!icon->isPainted()) return false;
  return true;
}

// Shows the row and waits until the worker's pictures are on screen.
bool shownAndPainted(TrailingMppIcons& row) {
  row.show();
  return pumpUntil(
      [&] {
        // The worker may deliver a picture between two rounds, and the repaint puts it on screen
        // before the check.
        for (auto* icon : row.icons()) icon->repaint();
        return allPainted(row);
      },
      30s);
}

QRgb pixelAtCell(MppPreviewIcon& icon, const TesmarSensorGeometry& geometry, int cell) {
  const QImage image = icon.grab().toImage();
  SensorGeometryPainterHelper helper(geometry);
  // Repeats the mapping from millimetres to pixels for the grabbed size, so the probe hits the
  // middle of the cell, away from its border.
  helper.computeTransformFromMMtoPixel(image.size());
  const auto& centre = geometry.allCells()[static_cast<std::size_t>(cell)].center();
  return image.pixel(helper.toPixel(centre.x, centre.y).toPoint());
}

TEST(TrailingMppIconsTest, OnlySensorsWithGeometryAndValuesGetAPictureInAShared92HighBox) {
  struct Case {
    const char* name;
    std::optional<ArchiveCardSummary> summary;
    QSize box;
    std::vector<QRect> icons;
  };
  // The widths add up from the icons: one picture takes 2 + 68 + 2 = 72, two take 2 + 40 + 4 + 40
  // + 2 = 88. A sensor without a picture takes no space, so the last case looks like a single
  // sensor.
  const Case cases[] = {
      {"no summary", std::nullopt, {0, 0}, {}},
      {"one sensor", card({sensor({50, 80})}), {72, 92}, {{2, 0, 68, 92}}},
      {"two sensors", card({sensor({50}), sensor({80}, true, "right")}), {88, 92}, {{2, 0, 40, 92}, {46, 0, 40, 92}}},
      {"values without geometry, geometry without values",
       card({sensor({50}, false), sensor({}, true)}), {0, 0}, {}},
      {"one of two previewable", card({sensor({50}, false), sensor({80}, true, "right")}), {72, 92}, {{2, 0, 68, 92}}},
  };
  auto painter = MppPreviewPainter::create();
  for (const auto& c : cases) {
    TrailingMppIcons row(painter, nullptr);
    row.setSummary(c.summary);
    // Asks for the row's own hidden flag, which setSummary is expected to set; the test never
    // calls show().
    EXPECT_EQ(!row.isHidden(), !c.icons.empty()) << c.name;
    EXPECT_EQ(row.size(), c.box) << c.name;
    std::vector<QRect> icons;
    for (auto* icon : row.icons()) icons.push_back(icon->geometry());
    EXPECT_EQ(icons, c.icons) << c.name;
  }
}

TEST(TrailingMppIconsTest, EachCellShowsTheScaleColourOfItsStoredMaximum) {
  // Below the first level, each level itself, between levels and above the last.
  const std::vector<double> mpp = {25, 40, 70, 100, 150, 219, 220, 300, 900};
  // A value takes the colour of the highest level it reaches, with no blending: 219 is still
  // yellow like 150, and 220 turns red. Values below the first level stay black, and 900 keeps the
  // colour of 300.
  const std::vector<QRgb> expected = {0xFF000000, 0xFF0000FF, 0xFF00FFFF, 0xFF00FF00, 0xFFFFFF00,
                                      0xFFFFFF00, 0xFFFF0000, 0xFFFF00FF, 0xFFFF00FF};
  auto painter = MppPreviewPainter::create();
  TrailingMppIcons row(painter, nullptr);
  const auto summary = sensor(mpp);
  row.setSummary(card({summary}));
  ASSERT_TRUE(shownAndPainted(row));
  // Needed before the first icon is used, because the wait above would also succeed for an empty
  // row.
  ASSERT_EQ(row.icons().size(), 1u);
  for (std::size_t cell = 0; cell < mpp.size(); ++cell) {
    EXPECT_EQ(pixelAtCell(*row.icons()[0], *summary.geometry, static_cast<int>(cell)), expected[cell])
        << mpp[cell] << " kPa";
  }
}

TEST(TrailingMppIconsTest, APictureIsPaintedOnceForEveryRowShowingIt) {
  auto painter = MppPreviewPainter::create();
  const auto summary = card({sensor({50, 120}), sensor({200}, true, "right")});
  TrailingMppIcons first(painter, nullptr);
  TrailingMppIcons second(painter, nullptr);
  first.setSummary(summary);
  second.setSummary(summary);
  ASSERT_TRUE(shownAndPainted(first));
  ASSERT_TRUE(shownAndPainted(second));
  // Four icons are on screen, but they show only two different pictures, one for each sensor.
  EXPECT_EQ(painter->paintCount(), 2);
  // Another summary is another picture.
  second.setSummary(card({sensor({51, 120})}));
  ASSERT_TRUE(shownAndPainted(second));
  // A change from 50 to 51 kPa in one cell is enough to need a new picture, even though both
  // values lie between the same two levels.
  EXPECT_EQ(painter->paintCount(), 3);
}

TEST(TrailingMppIconsTest, ChangingTheCellBorderColourRepaintsThePictures) {
  auto settings = std::make_shared<DisplaySettingsCubit>(DisplaySettingsAppConfig(),
                                                         std::make_shared<InMemoryPersistedStateStore>());
  settings->setShouldDrawColoredBorder(false);
  // A wide border in a plain colour leaves enough pixels for the colour change to be seen.
  settings->setBorderWidth(4);
  auto painter = MppPreviewPainter::create();
  TrailingMppIcons row(painter, settings);
  row.setSummary(card({sensor({120, 120})}));
  ASSERT_TRUE(shownAndPainted(row));
  const QImage black = row.icons()[0]->grab().toImage();
  // Taken after the first picture is finished, so the difference below counts only the repaint
  // caused by the new colour.
  const int paints = painter->paintCount();
  settings->setCellBorderColorArgb(0xFFFFFFFF);
  ASSERT_TRUE(shownAndPainted(row));
  EXPECT_EQ(painter->paintCount(), paints + 1);
  const QImage white = row.icons()[0]->grab().toImage();
  // Both cells keep their values, so the pictures can differ only through the border setting.
  EXPECT_NE(black, white);
  bool whiteSeen = false;
  for (int y = 0; y < white.height() && !whiteSeen; ++y)
    for (int x = 0; x < white.width() && !whiteSeen; ++x) whiteSeen = white.pixel(x, y) == 0xFFFFFFFF;
  EXPECT_TRUE(whiteSeen) << "the border takes the new colour";
  settings->close();
}

}  // namespace
}  // namespace quantorium
