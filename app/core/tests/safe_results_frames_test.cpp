/*
 * Checks how results are computed when a geometry names cells that a frame has no values for, and
 * how a configuration gets its default palettes. Small builders make geometries and frames of
 * uniform pressure, so that expected forces can be worked out by hand. A listener on the shared
 * log collects error lines while it lives, so it has to exist before the call whose logging is
 * checked.
 */
#include "core/safe_results_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/named_loggers.h"

namespace quantorium {
namespace {

// Each cell is a 10 mm square placed by its number, so neighbours touch without overlapping: cell
// 3 spans x from 30 to 40. Its 100 mm² give 10 N at 100 kPa.
TesmarSensorCell cell(int scanningOrderNumber, const std::string& group = "0",
                      TesmarSensorCellStatus status = TesmarSensorCellStatus::ok) {
  const double x = scanningOrderNumber * 10.0;
  return TesmarSensorCell(group, scanningOrderNumber, {{x, 0, 0}, {x + 10, 0, 0}, {x + 10, 10, 0}, {x, 10, 0}},
                          scanningOrderNumber, status);
}

TesmarSensorGeometry geometryOf(std::vector<TesmarSensorCell> cells) {
  return TesmarSensorGeometry(TesmarSensorGeometryIdentifiers(), "none", ElectricalInformation(), std::move(cells));
}

// Raw and adjusted values get the same count, which also sets the valid cell IDs: 3 values allow 0
// to 2.
AdjustedTesmarFrame frameOf(std::size_t valueCount, double pressure) {
  return AdjustedTesmarFrame(TesmarFrame(DateTime::local(0), TesmarFrame::RawValues(valueCount, 1), 1),
                             std::vector<double>(valueCount, pressure));
}

// Collects what zelvoLog() records while it lives.
class RecordedErrors {
 public:
  // The object's address is the key for removing the listener, and the callback writes through it,
  // so the object must stay where it was built.
  RecordedErrors() {
    zelvoLog()->addLogListener(this, [this](const std::string& line) { lines.push_back(line); }, LogLevel::error);
  }
  // The destructor body runs before the members are destroyed, so no log line can arrive for a
  // list that is gone.
  ~RecordedErrors() { zelvoLog()->removeLogListener(this); }
  std::vector<std::string> lines;
};

TEST(SafeResultsFramesTest, FittingGeometryGivesThePlainResultsWithoutALog) {
  std::vector<TesmarSensorCell> cells;
  // The steps give 0, 512 and so on up to 3584: eight cells, all below the frame's 4096 values.
  for (int i = 0; i < 4096; i += 512) cells.push_back(cell(i));
  const auto geometry = geometryOf(cells);
  const auto frame = frameOf(4096, 100);
  RecordedErrors errors;
  EXPECT_EQ(safeTesmarResultsFrame(frame, geometry), tesmarResultsFrame(frame, geometry));
  EXPECT_TRUE(errors.lines.empty());
  EXPECT_EQ(std::ranges::distance(tesmarCellsAvailableInFrame(frame, geometry)), 8);
}

TEST(SafeResultsFramesTest, MismatchIsLoggedOncePerFrameSizeAndExcluded) {
  // For a frame of 3 values, cells 0 to 2 fit, while -1 and both cells numbered 3 do not. The
  // message lists 3 once, in ascending order.
  const auto geometry = geometryOf({cell(0), cell(1), cell(2), cell(3), cell(-1), cell(3)});
  RecordedErrors errors;
  const auto small = frameOf(3, 100);
  const auto results = safeTesmarResultsFrame(small, geometry);
  EXPECT_DOUBLE_EQ(results.forceN(), 30);  // three cells of 100 mm² at 100 kPa
  // 30 N over 300 mm² is 100 kPa. With the area of the three excluded cells counted as well, the
  // mean would drop to 50.
  EXPECT_DOUBLE_EQ(results.meanPressureAllCellskPa(), 100);  // the excluded cells add no area
  ASSERT_EQ(errors.lines.size(), 1u);
  EXPECT_NE(errors.lines[0].find("TESMAR geometry/frame mismatch: frame contains 3 values (valid cell IDs 0..2), "
                                 "invalid geometry cell IDs [-1, 3]. Invalid cells are excluded from calculations."),
            std::string::npos)
      << errors.lines[0];

  safeTesmarResultsFrame(small, geometry);
  EXPECT_EQ(errors.lines.size(), 1u);  // same size, same cells: no second record
  // With two values cell 2 falls out too, so the list of invalid IDs changes along with the size.
  safeTesmarResultsFrame(frameOf(2, 100), geometry);
  EXPECT_EQ(errors.lines.size(), 2u);  // another frame size is a new mismatch
}

TEST(SafeResultsFramesTest, DefaultPaletteForTheActiveGroups) {
  const auto& palette = defaultTesmarColorPalette();
  ASSERT_EQ(palette.levels().size(), 7u);
  EXPECT_EQ(palette.levels().front(), (TesmarColorPaletteLevel{20, 0xFF000000}));
  EXPECT_EQ(palette.levels()[3], (TesmarColorPaletteLevel{100, 0xFF00FF00}));
  EXPECT_EQ(palette.levels().back(), (TesmarColorPaletteLevel{300, 0xFFFF00FF}));

  const auto configured =
      TesmarConfiguration()
          .withSensorGeometry(geometryOf({cell(0, "L"), cell(1, "R"), cell(2, "X", TesmarSensorCellStatus::inactive)}))
          .withCellGroupToColorPalette({{"old", TesmarColorPalette()}});
  const auto withDefault = withDefaultConfigurationPalette(configured);
  // The groups come from the cells: X has only an inactive cell and gets no entry. The earlier
  // "old" entry is replaced, not merged.
  EXPECT_EQ(withDefault.cellGroupToColorPalette(), (CellGroupPalettes{{"L", palette}, {"R", palette}}));
  EXPECT_EQ(withDefault.sensorGeometry(), configured.sensorGeometry());

  // Even a default configuration comes out with one entry instead of an empty map.
  EXPECT_EQ(withDefaultConfigurationPalette(TesmarConfiguration()).cellGroupToColorPalette(),
            (CellGroupPalettes{{"", palette}}));
}

TEST(SafeResultsFramesTest, UsablePalettes) {
  const auto& palette = defaultTesmarColorPalette();
  EXPECT_FALSE(configurationHasUsablePalette(TesmarConfiguration()));
  // One default-constructed palette is enough to make the whole configuration unusable, although
  // "a" has a good one.
  EXPECT_FALSE(configurationHasUsablePalette(
      TesmarConfiguration().withCellGroupToColorPalette({{"a", palette}, {"b", TesmarColorPalette()}})));
  EXPECT_TRUE(configurationHasUsablePalette(TesmarConfiguration().withCellGroupToColorPalette({{"a", palette}})));
}

}  // namespace
}  // namespace quantorium
