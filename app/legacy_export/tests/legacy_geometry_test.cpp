#include <gtest/gtest.h>

#include <limits>

#include "legacy_export/legacy_data_file.h"
#include "legacy_export/legacy_failure.h"
#include "legacy_export/legacy_geometry.h"

namespace quantorium {
namespace {

TesmarSensorCell labelled(int label, double x, double y, double size = 10) {
  return TesmarSensorCell("g", label, {{x, y, 0}, {x + size, y, 0}, {x + size, y + size, 0}, {x, y + size, 0}}, label,
                          TesmarSensorCellStatus::inactive);
}

TesmarSensorGeometry insole(std::vector<TesmarSensorCell> cells, std::string side) {
  return TesmarSensorGeometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::regular, "SKU", "1"), std::move(side),
                              ElectricalInformation({16, 16}, TesmarScanningMask()), std::move(cells));
}

TEST(LegacyGeometryTest, InShoeSensorNumbersFollowTheLabelTable) {
  struct Case {
    int label;
    LegacyFootType foot;
    int h;
    int number;
  };
  const auto L = LegacyFootType::legacyLeft, R = LegacyFootType::legacyRight;
  for (const Case c : {Case{0, L, 16, 25}, Case{1, L, 16, 26}, Case{5, L, 16, 30}, Case{6, L, 16, 41}, Case{95, L, 16, 239},
                       Case{96, L, 16, 250}, Case{101, L, 16, 255}, Case{1, R, 16, 21}, Case{6, R, 16, 38},
                       Case{95, R, 16, 224}, Case{1, L, 32, 50}, Case{20, L, 32, 87}}) {
    EXPECT_EQ(inShoeSensorNumber(c.label, c.foot, c.h), c.number) << "label " << c.label << " h " << c.h;
  }
  EXPECT_EQ(inShoePosition(6), 7);
  EXPECT_EQ(inShoePosition(95), 97);
  EXPECT_EQ(inShoePosition(96), 99);
  EXPECT_EQ(inShoeSensorNumber(102, L, 16), 265);  // p = 105: row 16, outside the 16 x 16 grid
}

// Labels 0 .. count - 1 and then `more`, as an insole or a mat numbers its cells.
std::vector<int> labels(int count, std::vector<int> more = {}) {
  std::vector<int> out;
  for (int label = 0; label < count; ++label) out.push_back(label);
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

TesmarSensorGeometry numbered(const std::vector<int>& labels, std::string side) {
  std::vector<TesmarSensorCell> cells;
  for (std::size_t k = 0; k < labels.size(); ++k) cells.push_back(labelled(labels[k], static_cast<double>(k) * 10.0, 0));
  return insole(std::move(cells), std::move(side));
}

TEST(LegacyGeometryTest, TheInShoeGridIsTheSmallerOf16And32ThatHoldsEveryLabelAndNamesTheFirstLabelOutsideIt) {
  struct Case {
    std::optional<std::vector<int>> left;
    std::optional<std::vector<int>> right;
    int h;
    std::optional<int> outside;  // the first left (else right) label outside the grid
  };
  // 128 cells whose labels all lie in the small grid (labels 0 .. 101, some twice).
  std::vector<int> repeated = labels(102);
  repeated.resize(128, 7);
  std::vector<int> repeatedOnceMore = repeated;
  repeatedOnceMore.push_back(7);
  const std::vector<Case> cases = {
      Case{labels(100), labels(100), 16, std::nullopt},         // labels to 99: the small grid
      Case{labels(102), std::nullopt, 16, std::nullopt},        // label 101 is the small grid's last
      Case{labels(103), std::nullopt, 32, std::nullopt},        // label 102 lies past it: the large grid
      Case{labels(100), labels(102, {108}), 32, std::nullopt},  // right label 108: number 256, one past
      Case{repeated, std::nullopt, 16, std::nullopt},           // 128 cells that fit: the small grid
      Case{std::nullopt, repeatedOnceMore, 32, std::nullopt},   // more than 128 cells: always the large
      Case{labels(462), labels(462), 32, std::nullopt},         // label 461 is the large grid's last
      Case{labels(463), std::nullopt, 32, 462},                 // label 462 lies beyond row 31
      Case{labels(10), labels(10, {476}), 32, 476},             // right label 476: number 1024, one past
      Case{std::nullopt, labels(4096), 32, 462}};               // a 64 x 64 mat: no in-shoe grid holds it
  for (std::size_t row = 0; row < cases.size(); ++row) {
    const Case& c = cases[row];
    SCOPED_TRACE("row " + std::to_string(row));
    const auto left = c.left ? std::optional(numbered(*c.left, "left")) : std::nullopt;
    const auto right = c.right ? std::optional(numbered(*c.right, "right")) : std::nullopt;
    const int h = inShoeGridSize(left, right);
    EXPECT_EQ(h, c.h);
    std::optional<int> outside;
    if (left) outside = labelOutsideInShoeGrid(*left, LegacyFootType::legacyLeft, h);
    if (!outside && right) outside = labelOutsideInShoeGrid(*right, LegacyFootType::legacyRight, h);
    EXPECT_EQ(outside, c.outside);
    std::vector<int> leftNumbers, rightNumbers;
    if (c.outside) {
      EXPECT_THROW((void)joinGeometries(left, right, leftNumbers, rightNumbers, h, h), LegacyExportError);
    } else {
      EXPECT_NO_THROW((void)joinGeometries(left, right, leftNumbers, rightNumbers, h, h));
    }
  }
  // Labels at the ends of the int range lie outside every grid, without overflowing on the way.
  for (const int label : {std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
    const auto beyond = insole({labelled(label, 0, 0)}, "left");
    EXPECT_EQ(labelOutsideInShoeGrid(beyond, LegacyFootType::legacyLeft, 32), label);
    EXPECT_EQ(labelOutsideInShoeGrid(beyond, LegacyFootType::legacyRight, 16), label);
  }
}

TEST(LegacyGeometryTest, OutlinesAreReducedToFourPoints) {
  // A triangle gains the midpoint of its first edge.
  EXPECT_EQ(simplifyPolygonForOldHulva({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}),
            (std::vector<Point3>{{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {0, 10, 0}}));
  // A square with an extra point on an edge loses that point.
  EXPECT_EQ(simplifyPolygonForOldHulva({{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}),
            (std::vector<Point3>{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}));
  // Two flat points: the flattest goes first, then the next.
  EXPECT_EQ(simplifyPolygonForOldHulva({{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {10, 10, 0}, {5, 10.5, 0}, {0, 10, 0}}).size(), 4u);
  // Points that all coincide have no corner to take: returned as they are, and the loop ends.
  const std::vector<Point3> spot(6, Point3{3, 3, 0});
  EXPECT_EQ(simplifyPolygonForOldHulva(spot), spot);
  // Short outlines stay.
  EXPECT_EQ(simplifyPolygonForOldHulva({{1, 1, 0}, {2, 2, 0}}).size(), 2u);
}

TEST(LegacyGeometryTest, FlipMirrorsWithinTheGeometrysExtremes) {
  const auto geometry = insole({labelled(1, 0, 0), labelled(2, 10, 20)}, "left");
  const auto flipped = geometryFlip(geometry);
  // The cell at the top (y 20..30) moves to the bottom; x stays without flipX.
  EXPECT_EQ(flipped[1].polygonVectors()[0], (Point3{10, 10, 0}));
  EXPECT_EQ(flipped[1].center(), (Point3{15, 5, 0}));
  EXPECT_EQ(flipped[0].polygonVectors()[2], (Point3{10, 20, 0}));
  EXPECT_EQ(flipped[0].status(), TesmarSensorCellStatus::ok);
  const auto both = geometryFlip(geometry, true);
  EXPECT_EQ(both[1].polygonVectors()[0], (Point3{10, 10, 0}));
  EXPECT_EQ(both[0].polygonVectors()[0], (Point3{20, 30, 0}));
}

TEST(LegacyGeometryTest, JoinPutsBothInsolesIntoOneGridAndShiftsTheRightOne) {
  const auto left = insole({labelled(0, 0, 0), labelled(1, 10, 0)}, "left");
  const auto right = insole({labelled(1, 0, 0), labelled(6, 0, 10)}, "right");
  std::vector<int> leftNumbers, rightNumbers;
  const auto joined = joinGeometries(left, right, leftNumbers, rightNumbers, 16, 16);
  ASSERT_TRUE(joined);
  EXPECT_EQ(leftNumbers, (std::vector<int>{25, 26}));
  EXPECT_EQ(rightNumbers, (std::vector<int>{21, 38}));
  ASSERT_EQ(joined->allCells().size(), 256u);
  EXPECT_EQ(joined->electricalInformation().dimensions(), (MatrixDimensions{16, 16}));
  const auto& shifted = joined->allCells()[21];
  EXPECT_EQ(shifted.label(), 1);
  EXPECT_EQ(shifted.polygonVectors()[0].x, 30.0);  // left max x 20 + 10 mm
  EXPECT_EQ(joined->allCells()[38].scanningOrderNumber(), 7);  // the position of label 6
  EXPECT_EQ(joined->allCells()[0].label(), 0);  // a placeholder
  EXPECT_TRUE(joined->allCells()[0].polygonVectors().empty());

  // Only a right insole: not shifted.
  std::vector<int> none, only;
  const auto alone = joinGeometries(std::nullopt, right, none, only, 16, 16);
  EXPECT_EQ(alone->allCells()[21].polygonVectors()[0].x, 0.0);
  EXPECT_FALSE(joinGeometries(std::nullopt, std::nullopt, none, only, 16, 16));

  // A label beyond the grid is a failure, never a write out of bounds.
  const auto big = insole({labelled(102, 0, 0)}, "left");
  try {
    (void)joinGeometries(big, std::nullopt, none, only, 16, 16);
    ADD_FAILURE() << "no failure";
  } catch (const LegacyExportError& error) {
    EXPECT_EQ(error.kind(), LegacyExportFailureKind::outOfRange);
  }
}

TEST(LegacyGeometryTest, TheGraphicsTableTakesFourCornersAndTheDerivedValues) {
  std::vector<TesmarSensorCell> cells = {labelled(7, 0, 0),
                                         TesmarSensorCell("g", 8, {{20, 0, 0}, {30, 0, 0}, {30, 5, 0}, {25, 10, 0}, {20, 10, 0}}, 1,
                                                          TesmarSensorCellStatus::ok)};
  const TesmarSensorGeometry geometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::regular, "SKU-9", "1"), "left",
                                      ElectricalInformation({1, 2}, TesmarScanningMask()), cells);
  DataFile file;
  file.header.pressureDivider = 4;
  file.frameRateHz = 50;
  file.setGeometry2D(geometry, 12.5, std::nullopt, std::string("RIGHT"));
  ASSERT_TRUE(file.graphicsTable && file.geoTable && file.geoAdd);
  const auto& g = *file.graphicsTable;
  EXPECT_EQ(std::vector<double>(g.x.begin(), g.x.begin() + 5), (std::vector<double>{0, 10, 0, 10, 5}));
  EXPECT_EQ(std::vector<double>(g.y.begin(), g.y.begin() + 5), (std::vector<double>{0, 0, 10, 10, 5}));
  // The five-point cell gives its area and label, no coordinates, and counts in the mean.
  EXPECT_EQ(g.labels, (std::vector<int>{7, 8}));
  EXPECT_EQ(std::vector<double>(g.x.begin() + 5, g.x.end()), std::vector<double>(5, 0.0));
  EXPECT_DOUBLE_EQ(file.cellAreaCm2, 100.0 / 2 / 100);
  EXPECT_DOUBLE_EQ(file.cellPitchXCm, 10.0 / 2 / 10);
  EXPECT_EQ(g.leftName, fromStringFixed("SKU-9", 33));
  EXPECT_EQ(g.rightName, fromStringFixed("RIGHT", 33));
  EXPECT_EQ(file.geoTable->pressureDivider, 4);
  EXPECT_EQ(file.geoTable->millisecondsPerFrame, 20);
  EXPECT_EQ(std::vector<int>(file.geoTable->colorNumbers.begin(), file.geoTable->colorNumbers.begin() + 8),
            (std::vector<int>{7, 0, 6, 4, 5, 1, 3, 2}));
  EXPECT_EQ(std::vector<double>(file.geoAdd->levels.begin(), file.geoAdd->levels.begin() + 8),
            (std::vector<double>{2, 6, 12, 20, 30, 44, 60, 250}));
  file.setPalette(TesmarColorPalette({{1, 0}, {3, 0}, {5, 0}}));
  EXPECT_EQ(std::vector<double>(file.geoAdd->levels.begin(), file.geoAdd->levels.begin() + 8),
            (std::vector<double>{1, 3, 5, 20, 30, 44, 60, 250}));

  // More cells than the grid: only the grid and an empty graphics table.
  DataFile small;
  small.setGeometry2D(geometry.withElectricalInformation(ElectricalInformation({1, 1}, TesmarScanningMask())), 0);
  EXPECT_FALSE(small.geoTable);
  EXPECT_EQ(small.graphicsTable->cells, 1u);
  EXPECT_EQ(small.cellAreaCm2, 1.0);
}

}  // namespace
}  // namespace quantorium
