#include "domain/sensor_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <ranges>
#include <nlohmann/json.hpp>

namespace quantorium {
namespace {

std::vector<Point3> rectangle(double x0, double y0, double x1, double y1) {
  return {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
}

TesmarSensorCell cell(int sno, std::vector<Point3> outline,
                      TesmarSensorCellStatus status = TesmarSensorCellStatus::ok) {
  return TesmarSensorCell("0", sno, std::move(outline), sno, status);
}

TEST(TesmarSensorCellTest, ConstructorComputesAreaAndCentreFromTheOutline) {
  struct Case {
    std::vector<Point3> outline;
    double area;
    Point3 centre;
  };
  const Case cases[] = {
      {rectangle(0, 0, 10, 20), 200, {5, 10, 0}},
      {rectangle(10, 10, 20, 15), 50, {15, 12.5, 0}},
      {{{0, 0, 5}, {6, 0, 5}, {0, 3, 5}}, 9, {2, 1, 0}},  // z is ignored
      {{{0, 0, 0}, {1, 1, 0}}, 0, {0, 0, 0}},             // no area
  };
  for (const auto& c : cases) {
    const auto made = cell(1, c.outline);
    EXPECT_DOUBLE_EQ(made.areaSqMm(), c.area);
    EXPECT_EQ(made.center(), c.centre);
  }
}

TEST(TesmarSensorCellTest, EqualityComparesOnlyScanningOrderNumberAndStatus) {
  EXPECT_EQ(cell(3, rectangle(0, 0, 1, 1)), cell(3, rectangle(5, 5, 9, 9)).withLabel(77).withGroupId("x"));
  EXPECT_NE(cell(3, rectangle(0, 0, 1, 1)), cell(4, rectangle(0, 0, 1, 1)));
  EXPECT_NE(cell(3, rectangle(0, 0, 1, 1)), cell(3, rectangle(0, 0, 1, 1), TesmarSensorCellStatus::inactive));
}

TEST(TesmarSensorCellTest, CopiesNeverRecomputeCentreOrArea) {
  const auto original = cell(2, rectangle(0, 0, 10, 20));
  const auto inactive = original.withStatus(TesmarSensorCellStatus::inactive);
  EXPECT_EQ(inactive.status(), TesmarSensorCellStatus::inactive);
  EXPECT_EQ(inactive.polygonVectors(), original.polygonVectors());
  EXPECT_EQ(inactive.center(), original.center());
  EXPECT_EQ(inactive.areaSqMm(), original.areaSqMm());

  const auto moved = original.withPolygonVectors(rectangle(100, 100, 101, 101));
  EXPECT_EQ(moved.areaSqMm(), 200);
  EXPECT_EQ(moved.center(), (Point3{5, 10, 0}));
  EXPECT_EQ(moved.withCenter({1, 2, 3}).center(), (Point3{1, 2, 3}));
  EXPECT_EQ(original.withScanningOrderNumber(9).scanningOrderNumber(), 9);
}

TEST(TesmarSensorCellTest, MinAndMaxPoints) {
  const auto c = cell(0, {{1, 5, -1}, {3, 2, 4}, {-2, 7, 0}});
  EXPECT_EQ(c.minPoint(), (Point3{-2, 2, -1}));
  EXPECT_EQ(c.maxPoint(), (Point3{3, 7, 4}));
  const auto none = cell(0, {});
  EXPECT_EQ(none.minPoint(), (Point3{1e100, 1e100, 1e100}));
  EXPECT_EQ(none.maxPoint(), (Point3{-1e100, -1e100, -1e100}));
  // A NaN component of a later point is taken over; later points replace it again.
  const auto withNan = cell(0, {{1, 1, 1}, {NAN, 0, 0}, {2, 2, 2}});
  EXPECT_EQ(withNan.minPoint().x, 2);
  EXPECT_EQ(withNan.minPoint().y, 0);
}

TEST(TesmarSensorCellStatusTest, FromValue) {
  EXPECT_EQ(tesmarSensorCellStatusFromValue(0), TesmarSensorCellStatus::ok);
  EXPECT_EQ(tesmarSensorCellStatusFromValue(1), TesmarSensorCellStatus::inactive);
  EXPECT_EQ(tesmarSensorCellStatusFromValue(2), TesmarSensorCellStatus::unknown);
  EXPECT_EQ(tesmarSensorCellStatusFromValue(7), TesmarSensorCellStatus::unknown);
  EXPECT_EQ(tesmarSensorCellStatusFromValue(-1), TesmarSensorCellStatus::unknown);
  EXPECT_EQ(toString(TesmarSensorCellStatus::inactive), "TesmarSensorCellStatus.inactive");
  EXPECT_EQ(textOf(TesmarSgmType::custom2d), "TesmarSgmType.custom2d");
}

TEST(TesmarScanningMaskTest, CountsAndIndexesInRowMajorOrder) {
  const TesmarScanningMask mask({{true, false, true}, {false, true, true}});
  EXPECT_EQ(mask.maskedCellCount(), 4);
  EXPECT_EQ(mask.scannedElectricalIndexes(), (std::vector<int>{0, 2, 4, 5}));
  EXPECT_EQ(mask.flattened(), (std::vector<bool>{true, false, true, false, true, true}));
  EXPECT_EQ(TesmarScanningMask::fromFlat(2, 3, mask.flattened()), mask);
}

TEST(TesmarScanningMaskTest, FromFlatFillsMissingEntriesWithFalse) {
  const auto none = TesmarScanningMask::fromFlat(2, 2, {});
  EXPECT_EQ(none.masked(), (std::vector<std::vector<bool>>{{false, false}, {false, false}}));
  EXPECT_EQ(none.maskedCellCount(), 0);
  EXPECT_EQ(TesmarScanningMask::fromFlat(1, 2, {true}).maskedCellCount(), 1);
  EXPECT_EQ(TesmarScanningMask::fromFlat(-3, 4, {true}).maskedCellCount(), 0);
  EXPECT_EQ(TesmarScanningMask::fromFlat(2, 0, {true}).masked().size(), 2u);
}

TEST(TesmarScanningMaskTest, EqualityComparesTheMatrix) {
  using Rows = std::vector<std::vector<bool>>;
  EXPECT_EQ(TesmarScanningMask(Rows{{true}}), TesmarScanningMask(Rows{{true}}));
  EXPECT_NE(TesmarScanningMask(Rows{{true}}), TesmarScanningMask(Rows{{false}}));
}

TEST(TesmarScanningMaskTest, TextFormAlignsIndexesToTheWidthOfTheLargestIndex) {
  const TesmarScanningMask small({{true, false, true}, {false, true, true}});
  EXPECT_EQ(small.toString(),
            "Active cell mask: (index starts at 0)\n"
            "Active cell count: 4\n"
            "Rows: 2\n"
            "Columns: 3\n"
            "Row 0:[0,  , 2]\n"
            "Row 1:[ , 4, 5]\n");

  std::vector<std::vector<bool>> big(16, std::vector<bool>(16, false));
  big[0][0] = true;
  big[0][2] = true;
  big[10][15] = true;
  const auto lines = TesmarScanningMask(big).toString();
  EXPECT_NE(lines.find("Row 0:  [  0,    ,   2,    ,"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Row 10: [   ,"), std::string::npos) << lines;
  EXPECT_NE(lines.find(", 175]\n"), std::string::npos) << lines;

  EXPECT_EQ(TesmarScanningMask().toString(),
            "Active cell mask: (index starts at 0)\nActive cell count: 0\nRows: 0\nColumns: 0\n");
}

TesmarSensorGeometry geometryOf(std::vector<TesmarSensorCell> cells) {
  return TesmarSensorGeometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::regular, "SKU-1", "2"), "left",
                              ElectricalInformation({1, 2}, TesmarScanningMask({{true, false}})), std::move(cells));
}

TEST(TesmarSensorGeometryTest, ExtentsOverAllCells) {
  const auto one = geometryOf({cell(0, rectangle(0, 0, 10, 20))});
  EXPECT_EQ(one.widthOfGeometryMm(), 10);
  EXPECT_EQ(one.heigthOfGeometryMm(), 20);

  const auto two = geometryOf(
      {cell(0, rectangle(0, 0, 10, 20)), cell(1, rectangle(-5, 30, 2, 40), TesmarSensorCellStatus::inactive)});
  EXPECT_EQ(two.minPointMm(), (Point3{-5, 0, 0}));
  EXPECT_EQ(two.maxPointMm(), (Point3{10, 40, 0}));
  EXPECT_EQ(two.widthOfGeometryMm(), 15);
  EXPECT_EQ(two.heigthOfGeometryMm(), 40);

  EXPECT_EQ(TesmarSensorGeometry::empty().minPointMm(), Point3::origin());
  EXPECT_EQ(TesmarSensorGeometry::empty().maxPointMm(), Point3::origin());
  EXPECT_EQ(TesmarSensorGeometry::empty().widthOfGeometryMm(), 0);
}

TEST(TesmarSensorGeometryTest, ActiveCellsKeepTheirOrder) {
  const auto geometry = geometryOf({cell(5, {}), cell(1, {}, TesmarSensorCellStatus::inactive), cell(3, {}),
                                    cell(4, {}, TesmarSensorCellStatus::unknown)});
  const auto active = geometry.activeCells().toVector();
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(geometry.activeCells().size(), 2u);
  static_assert(std::ranges::forward_range<ActiveTesmarSensorCells>);
  // The view keeps the cells alive beyond the geometry it came from.
  const auto view = geometryOf({cell(8, {}), cell(9, {}, TesmarSensorCellStatus::inactive)}).activeCells();
  ASSERT_FALSE(view.empty());
  EXPECT_EQ(view.begin()->scanningOrderNumber(), 8);
  EXPECT_EQ(std::next(view.begin()), view.end());
  EXPECT_TRUE(TesmarSensorGeometry::empty().activeCells().empty());
  EXPECT_EQ(active[0].scanningOrderNumber(), 5);
  EXPECT_EQ(active[1].scanningOrderNumber(), 3);
}

TEST(TesmarSensorGeometryTest, EqualityAndCopies) {
  const auto geometry = geometryOf({cell(0, rectangle(0, 0, 1, 1))});
  EXPECT_EQ(geometry, geometryOf({cell(0, rectangle(0, 0, 1, 1))}));
  EXPECT_NE(geometry, geometry.withSensorChirality("right"));
  EXPECT_NE(geometry, geometry.withAllCells({}));
  EXPECT_NE(geometry, geometry.withElectricalInformation({}));
  EXPECT_NE(geometry, geometry.withIdentifiers(geometry.identifiers().copyWith("SKU-2", "2")));

  const auto renamed = geometry.withSensorChirality("right");
  EXPECT_EQ(&renamed.allCells(), &geometry.allCells());  // copies share the cell list
  EXPECT_EQ(renamed.identifiers(), geometry.identifiers());

  const auto ids = geometry.identifiers().copyWith("SKU-9", "7");
  EXPECT_EQ(ids.sgmType(), TesmarSgmType::regular);
  EXPECT_EQ(ids.sensorGeometrySku(), "SKU-9");
  EXPECT_EQ(ids.sensorGeometryVersion(), "7");

  const auto empty = TesmarSensorGeometry::empty();
  EXPECT_EQ(empty.identifiers().sgmType(), TesmarSgmType::none);
  EXPECT_EQ(empty.electricalInformation().dimensions(), (MatrixDimensions{0, 0}));
  EXPECT_TRUE(empty.allCells().empty());
  EXPECT_EQ(empty, TesmarSensorGeometry());
}

TEST(TesmarSensorGeometryTest, JsonWritesTheKeysInOrder) {
  const auto json = geometryOf({cell(4, rectangle(0, 0, 10, 20), TesmarSensorCellStatus::inactive)}).toJson();
  const auto expected = nlohmann::ordered_json::parse(R"({
    "identifiers": {"sgmType": "regular", "sensorGeometrySku": "SKU-1", "sensorGeometryVersion": "2"},
    "sensorChirality": "left",
    "electricalInformation": {
      "dimensions": {"rows": 1, "columns": 2},
      "activeCellMask": {"masked": [[true, false]], "maskedCellCount": 1}
    },
    "allCells": [{
      "scanningOrderNumber": 4, "label": 4,
      "polygonVectors": [{"x": 0.0, "y": 0.0, "z": 0.0}, {"x": 10.0, "y": 0.0, "z": 0.0},
                         {"x": 10.0, "y": 20.0, "z": 0.0}, {"x": 0.0, "y": 20.0, "z": 0.0}],
      "groupId": "0", "center": {"x": 5.0, "y": 10.0, "z": 0.0}, "areaSqMm": 200.0, "status": "inactive"
    }]
  })");
  EXPECT_EQ(json, expected);
  EXPECT_EQ(json.dump(), expected.dump());
}

}  // namespace
}  // namespace quantorium
