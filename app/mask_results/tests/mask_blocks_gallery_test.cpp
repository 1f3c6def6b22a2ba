// The host that shows the mask editor's pieces together, as the editor page will arrange them, and
// writes a screenshot of each arrangement: the area list rows with colours and side markers, the
// geometry action rows over the mask preview, and a recorded file playing into the values table.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "mask_editor/area_colors.h"
#include "mask_editor/device_geometry_arrangement.h"
#include "mask_model/mask_editor_history.h"
#include "mask_fixtures.h"
#include "mask_results/mask_geometry_preview.h"
#include "mask_results/mask_pressure_source.h"
#include "mask_results/mask_pressure_values.h"
#include "temp_dir.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "widgets/ui_texts.h"
#include "tesmar_files/measurement_file_turns.h"

namespace quantorium::mask_blocks_gallery_tests {
namespace {

using namespace std::chrono_literals;

// Everything the gallery needs is built in one pass: two mat configurations, three areas over
// them, the window's widgets and a short recorded file. The event loop then runs until frames of
// both mats have arrived, the playback jumps to its last frame, and only then is the picture
// taken. The order at the end matters too: the source goes first, then the wait for the file's
// turns, and the temporary directory last, when the test returns.
TEST(MaskBlocksGallery, TheEditorPiecesSideBySide) {
  testing::TempDir dir;
  const auto left = testing::calibratedGridConfiguration("TM-L", 6, 4, "left");
  const auto right = testing::calibratedGridConfiguration("TM-R", 6, 4, "right");
  // The right mat is handed in first on purpose of order independence: placed() looks its offset
  // up by device id, not by position in this list.
  const auto placements = computeLeftToRightPlacements({{"TM-R", right.sensorGeometry()}, {"TM-L", left.sensorGeometry()}});
  const auto placed = [&](const TesmarConfiguration& c, std::vector<int> cells) {
    const auto id = c.hardwareIdentifiers().tesmarId();
    const auto at = std::find_if(placements.begin(), placements.end(), [&](const auto& e) { return e.first == id; });
    // The search result is used without a check, so placed() may be given only the two
    // configurations that went into the placements above.
    return testing::partOn(c, std::move(cells)).withPosition(at->second);
  };
  // The three areas cover the cases a row has to show: cells on both mats, cells on the left with
  // an empty right part, and cells on the right with neither name nor colour. A 6 by 4 grid has 24
  // cells, so 20 to 23 are the last four.
  std::vector<TesmarArea> areas;
  areas.emplace_back(std::vector<TesmarAreaForDevice>{placed(left, {0, 1, 4, 5}), placed(right, {2, 3, 6, 7})}, "toes", "Toes",
                     defaultAreaColor(1));
  areas.emplace_back(std::vector<TesmarAreaForDevice>{placed(left, {20, 21, 22, 23}), placed(right, {})}, "heel", "Heel",
                     defaultAreaColor(2));
  areas.emplace_back(std::vector<TesmarAreaForDevice>{placed(left, {}), placed(right, {12, 13})}, "mid", std::nullopt, std::nullopt);
  TesmarMaskEditorState editor(testing::maskOf(areas), {{"TM-L", left}, {"TM-R", right}});

  QWidget window;
  window.setWindowTitle("Mask editor pieces");
  auto* top = new QHBoxLayout;
  // The area list: colour button, selection button, side marker.
  auto* list = new QWidget;
  auto* rows = new QGridLayout(list);
  std::vector<QString> names;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const auto& area = areas[i];
    // The third area has no name, so its row falls back to its one-based position: index 2 gives
    // "Area 3".
    names.push_back(QString::fromStdString(area.name().value_or("Area " + std::to_string(i + 1))));
    // The index is captured by value because the loop variable is gone by the time a click runs
    // the callback; the window and the editor outlive the loop and are taken by reference.
    rows->addWidget(buildAreaColorButton(area, [&, i] { selectAreaColor(&window, editor, i); }, list), static_cast<int>(i), 0);
    rows->addWidget(new AreaSelectionButton(names.back(), i == 0, [] {}), static_cast<int>(i), 1);
    rows->addWidget(new AreaSideIndicator(area, list), static_cast<int>(i), 2);
  }
  // The row after the last area takes the spare height, so the area rows stay together at the top
  // instead of spreading out.
  rows->setRowStretch(static_cast<int>(areas.size()), 1);
  list->setFixedWidth(computeAreaListWidth(QFontMetrics(list->font()), names, uiTexts(list).newArea()));
  top->addWidget(list);

  // The geometries with their action rows above them.
  auto* geometries = new QVBoxLayout;
  DeviceGeometryArrangement arrangement(&window, editor);
  auto* actions = new QHBoxLayout;
  // Equal stretch gives the action rows of the two devices the same share of the width.
  for (std::size_t i = 0; i < 2; ++i) actions->addWidget(arrangement.buildGeometryActions(0, i), 1);
  geometries->addLayout(actions);
  geometries->addWidget(new AreaGeometryPreview({.allAreas = areas, .areasToDraw = areas, .scope = true}, nullptr), 1);
  top->addLayout(geometries, 1);

  // A recorded file playing into the values table.
  const auto file = dir / "gallery.tesmar";
  // The write has to finish before the source below opens the file. Each mat gets 30 frames, 20 ms
  // apart, whose pressures tell frame and cell: cell 0 on the left reads 10 in frame 0 and 10 + 29
  // + 0 = 39 in the last one.
  ASSERT_TRUE(testing::runTask(testing::writeRecordedMeasurement(
                                   file,
                                   {{left, 30, [](std::int64_t n, int c) { return static_cast<std::int16_t>(10 + n + c); }},
                                    {right, 30, [](std::int64_t n, int c) { return static_cast<std::int16_t>(40 + n - c); }}},
                                   20ms))
                  .isSuccess());
  auto* column = new QVBoxLayout(&window);
  // The builder below keeps references to these two, so both must live until the source is
  // deleted.
  MaskPressureValues* table = nullptr;
  MaskFramesByDevice shown;
  const auto turns = MeasurementFileTurns::create();
  auto* source = new MaskPressureSource({.measurementFile = file,
                                         .builder = [&](const MaskFramesByDevice& frames, MaskPlaybackPanel* panel) {
                                           shown = frames;
                                           // Only the first call places the panel and creates the
                                           // table; later calls reuse them and pass on new frames.
                                           if (!table) {
                                             column->insertWidget(0, panel);
                                             table = new MaskPressureValues(nullptr);
                                             column->addWidget(table);
                                           }
                                           table->setInputs(areas, frames, {"TM-L", "TM-R"});
                                         },
                                         .turns = turns});
  column->addLayout(top, 1);
  column->addWidget(source);
  window.resize(1100, 720);
  window.show();
  // Frames arrive through the event loop, so the test waits for the first build and for both mats
  // before it touches the panel.
  ASSERT_TRUE(testing::waitUntil([&] { return table != nullptr && shown.size() == 2; }));
  source->panel()->lastButton()->click();
  // 39 occurs in cell 0 of the left mat only in frame 29, so it proves that the jump to the end
  // has arrived.
  ASSERT_TRUE(testing::waitUntil([&] { return shown.size() == 2 && shown.at("TM-L").pressures()[0] == 39; }));
  table->refreshNow();
  QApplication::processEvents();
  EXPECT_EQ(table->cellText(1, 0, 0), "left+right: Toes");
  testing::saveScreenshot(&window, "mask_blocks_gallery");
  // The window would delete the source as its child, but only after the locals declared below the
  // window, which the builder refers to, are gone. Deleting it here ends the callbacks first.
  delete source;
  testing::runTask(testing::rewritesOfFileEnded(turns, file));
}

}  // namespace
}  // namespace quantorium::mask_blocks_gallery_tests
