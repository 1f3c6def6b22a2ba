// Fitting masks to the devices of a measurement, and the cell-layout test behind it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "mask_model/mask_for_measurement.h"
#include "mask_fixtures.h"

namespace quantorium {
namespace {

using testing::configurationOn;
using testing::maskOf;
using testing::partOn;
using testing::squareGridGeometry;

// Each cell's outline transformed point by point.
TesmarSensorGeometry transformed(const TesmarSensorGeometry& geometry, const std::function<Point3(Point3)>& f,
                                 const std::function<std::vector<Point3>(std::vector<Point3>)>& reorder = {}) {
  // The order is changed after the points are transformed, and the centre goes through the same
  // function, so outline and centre stay consistent.
  std::vector<TesmarSensorCell> cells;
  for (const auto& cell : geometry.allCells()) {
    std::vector<Point3> outline;
    for (const auto& p : cell.polygonVectors()) outline.push_back(f(p));
    if (reorder) outline = reorder(outline);
    cells.push_back(cell.withPolygonVectors(outline).withCenter(f(cell.center())));
  }
  return geometry.withAllCells(std::move(cells));
}

// Only the outline of cell 0 changes; its number and centre stay, which isolates the effect of the
// outline.
TesmarSensorGeometry withFirstCellOutline(const TesmarSensorGeometry& geometry, std::vector<Point3> outline) {
  auto cells = geometry.allCells();
  cells[0] = cells[0].withPolygonVectors(std::move(outline));
  return geometry.withAllCells(std::move(cells));
}

// Compares one 2 x 2 grid with variants of itself. Scale, shift, starting corner and direction of
// an outline must not matter, while cell numbers, cell count and shape must.
TEST(MaskGeometryCompatibility, NormalisedOutlinesDecide) {
  const auto grid = squareGridGeometry(2, 2);  // 20 x 20 mm, inner corner of cell 0 at (10, 10)
  auto renumbered = grid.allCells();
  // Numbers 10 higher leave the outlines alone, so this case can fail only on the numbering.
  for (auto& cell : renumbered) cell = cell.withScanningOrderNumber(cell.scanningOrderNumber() + 10);
  auto duplicate = grid.allCells();
  duplicate[1] = duplicate[1].withScanningOrderNumber(0);
  const auto innerCornerMoved = [&](double dx, double dy = 0) {
    // Moves the corner in the middle of the grid, so the overall extent stays 20 mm and nothing
    // else shifts. 0.18 of 20 mm is 0.9 % and 0.22 is 1.1 %, which puts the expected limit between
    // the two.
    return withFirstCellOutline(grid, {{0, 0, 0}, {10, 0, 0}, {10 + dx, 10 + dy, 0}, {0, 10, 0}});
  };
  // The scaled case also sets z to 7 at every point and must still match, so depth is not part of
  // the comparison. In the mirrored case the two columns swap, and each number lands on the other
  // column's place.
  const struct {
    const char* name;
    TesmarSensorGeometry other;
    bool compatible;
  } cases[] = {
      {"itself", grid, true},
      {"scaled by 2 and shifted by 100 mm", transformed(grid, [](Point3 p) { return Point3{p.x * 2 + 100, p.y * 2 + 100, 7}; }), true},
      {"outlines start at another corner",
       transformed(grid, [](Point3 p) { return p; }, [](auto o) { std::rotate(o.begin(), o.begin() + 2, o.end()); return o; }), true},
      {"outlines in the other direction",
       transformed(grid, [](Point3 p) { return p; }, [](auto o) { std::reverse(o.begin(), o.end()); return o; }), true},
      {"mirrored: cells change places", transformed(grid, [](Point3 p) { return Point3{-p.x, p.y, 0}; }), false},
      {"inner corner moved by 0.9 % of the width", innerCornerMoved(0.18), true},
      {"inner corner moved by 1.1 % of the width", innerCornerMoved(0.22), false},
      {"inner corner moved by 0.9 % of the height", innerCornerMoved(0, 0.18), true},
      {"inner corner moved by 1.1 % of the height", innerCornerMoved(0, -0.22), false},
      {"same outlines, other numbers", grid.withAllCells(renumbered), false},
      {"a repeated number", grid.withAllCells(duplicate), false},
      {"one cell fewer", grid.withAllCells({grid.allCells().begin(), grid.allCells().end() - 1}), false},
      {"a two-point cell", withFirstCellOutline(grid, {{0, 0, 0}, {10, 10, 0}}), false},
      {"an outline with NaN", withFirstCellOutline(grid, {{0, 0, 0}, {NAN, 0, 0}, {10, 10, 0}}), false},
      {"another cell shape (triangle)", withFirstCellOutline(grid, {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(areMaskGeometriesCompatible(grid, c.other), c.compatible) << c.name;
  }
  // A mirror image matches when mirrored outlines keep their numbers: one column of cells.
  const auto column = squareGridGeometry(3, 1);
  // With a single column, mirroring in x puts each cell back on its own place once the outlines
  // are normalised.
  EXPECT_TRUE(areMaskGeometriesCompatible(column, transformed(column, [](Point3 p) { return Point3{-p.x, p.y, 0}; })));
  // All three points have y = 0, so there is no height to normalise by, and the geometry must not
  // match even itself.
  const auto flat = TesmarSensorGeometry().withAllCells(
      {TesmarSensorCell("", 0, {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}}, 0, TesmarSensorCellStatus::ok)});
  EXPECT_FALSE(areMaskGeometriesCompatible(flat, flat)) << "zero height";
  // Two geometries without cells must be refused, not accepted because nothing differs.
  EXPECT_FALSE(areMaskGeometriesCompatible(TesmarSensorGeometry(), TesmarSensorGeometry())) << "no cells";
}

class MaskForMeasurementTest : public ::testing::Test {
 protected:
  // A left and a right insole drawn with the devices L-OLD and R-OLD; the heel lies on both.
  TesmarConfiguration leftOld = configurationOn("L-OLD", squareGridGeometry(2, 3, 10, "left"));
  // The spaces and the capital letter check that sides are compared trimmed and without regard to
  // case, as does "LEFT" below.
  TesmarConfiguration rightOld = configurationOn("R-OLD", squareGridGeometry(2, 3, 10, " Right "));
  // The heel selects different numbers on each side, {0, 1} on the left and {1, 2} on the right,
  // so the first selected number tells which mask device a part came from.
  std::shared_ptr<const TesmarMask> mask = maskOf({
      TesmarArea({partOn(leftOld, {0, 1}), partOn(rightOld, {1, 2})}, "heel", "Heel", 0xFF112233u),
      TesmarArea({partOn(rightOld, {5})}, "toe", "Toe"),
  });
  // The same layouts at twice the size, with new ids.
  TesmarConfiguration leftNew = configurationOn("L-NEW", squareGridGeometry(2, 3, 20, "LEFT", 50, 50));
  // Cells of 20 mm instead of 10, shifted by 50, so the layouts agree only after normalising.
  TesmarConfiguration rightNew = configurationOn("R-NEW", squareGridGeometry(2, 3, 20, "right", 50, 50));
};

TEST_F(MaskForMeasurementTest, EachMeasurementDeviceGetsTheMaskDeviceOfItsSide) {
  // The measurement lists the right device first while the mask recorded the left one first, so
  // pairing by order would give the wrong result.
  const auto bound = maskForMeasurement(mask, {{"R-NEW", rightNew}, {"L-NEW", leftNew}});
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->uuid(), "mask");
  EXPECT_EQ(bound->createdAt(), mask->createdAt());
  const auto& heel = bound->areas()[0];
  EXPECT_EQ(heel.uuid(), "heel");
  EXPECT_EQ(heel.colorAsArgb(), 0xFF112233u);
  ASSERT_EQ(heel.areasForDevices().size(), 2u);
  // The map's order, each with its own side's cells and the measurement's own cell objects.
  EXPECT_EQ(heel.areasForDevices()[0].deviceId(), "R-NEW");
  EXPECT_EQ(heel.areasForDevices()[0].initialConfiguration(), rightNew);
  // Number 1 is the first of the right heel's {1, 2}; the left device's cells would begin with 0.
  EXPECT_EQ(heel.areasForDevices()[0].activeCells()[0].cell.scanningOrderNumber(), 1);
  // The centre must be that of the measurement's larger geometry, which shows that the cell was
  // looked up there and not copied from the mask.
  EXPECT_DOUBLE_EQ(heel.areasForDevices()[0].activeCells()[0].cell.center().x, rightNew.sensorGeometry().allCells()[1].center().x);
  EXPECT_EQ(heel.areasForDevices()[1].deviceId(), "L-NEW");
  EXPECT_EQ(heel.areasForDevices()[1].activeCells().size(), 2u);
  // A 20 x 20 mm cell has 400 square millimetres, against 100 in the mask's own 10 mm layout.
  EXPECT_DOUBLE_EQ(heel.areasForDevices()[1].activeCells()[0].cell.areaSqMm(), 400);
  // The toe was drawn on the right device only, so the left device gets no part in it.
  EXPECT_EQ(bound->areas()[1].areasForDevices().size(), 1u);
  // The inputs are unchanged.
  EXPECT_EQ(mask->areas()[0].areasForDevices()[0].deviceId(), "L-OLD");
}

// Covers pairings that sides alone do not settle: two devices of one side, a device without a
// side, and a mask device that nothing matches.
TEST_F(MaskForMeasurementTest, AssignmentsWithoutAMatchingSide) {
  // Two right devices both get the one right mask device.
  const auto twoRights = maskForMeasurement(mask, {{"R1", configurationOn("R1", squareGridGeometry(2, 3, 10, "right"))},
                                                   {"R2", configurationOn("R2", squareGridGeometry(2, 3, 10, "right"))}});
  ASSERT_TRUE(twoRights);
  ASSERT_EQ(twoRights->areas()[0].areasForDevices().size(), 2u);
  for (const auto& part : twoRights->areas()[0].areasForDevices()) {
    EXPECT_EQ(part.activeCells().size(), 2u) << part.deviceId();
    // Number 1 shows that both devices took the right heel's selection {1, 2}.
    EXPECT_EQ(part.activeCells()[0].cell.scanningOrderNumber(), 1);
  }
  // No side: the first compatible mask device (the left one, recorded first).
  const auto sideless = maskForMeasurement(mask, {{"X", configurationOn("X", squareGridGeometry(2, 3, 10, "  "))}});
  ASSERT_TRUE(sideless);
  // Number 0 comes from the left heel's {0, 1}; the blank side text of the device gives no
  // preference.
  EXPECT_EQ(sideless->areas()[0].areasForDevices()[0].activeCells()[0].cell.scanningOrderNumber(), 0);
  // The left device matches no measurement device: its parts vanish, the areas stay.
  const auto rightOnly = maskForMeasurement(mask, {{"R", rightNew}, {"OTHER", configurationOn("OTHER", squareGridGeometry(3, 3))}});
  ASSERT_TRUE(rightOnly);
  ASSERT_EQ(rightOnly->areas().size(), 2u);
  // Only the right device's part of the heel is left, because the 3 x 3 device does not fit the 2
  // x 3 layout of the left one.
  ASSERT_EQ(rightOnly->areas()[0].areasForDevices().size(), 1u);
  EXPECT_EQ(rightOnly->areas()[0].areasForDevices()[0].deviceId(), "R");
}

// Each table case must give null, not a partly applied mask.
TEST_F(MaskForMeasurementTest, MasksThatCannotBeApplied) {
  // Has the id of leftOld but three rows of two cells instead of two rows of three, so one mask
  // device would have two contradicting layouts.
  const auto otherLayout = configurationOn("L-OLD", squareGridGeometry(3, 2, 10, "left"));
  auto foreignCell = partOn(leftOld, {0});
  // Number 99 does not occur in the six-cell geometry, so the selection has no counterpart on any
  // measurement device.
  foreignCell = foreignCell.withActiveCells({TesmarAreaCell{TesmarSensorCell("", 99, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 99,
                                                                             TesmarSensorCellStatus::ok)}});
  const struct {
    const char* name;
    std::shared_ptr<const TesmarMask> mask;
    MeasurementConfigurations measurement;
  } cases[] = {
      {"no measurement devices", mask, {}},
      {"no device of the same layout", mask, {{"X", configurationOn("X", squareGridGeometry(4, 4))}}},
      {"one device drawn with two layouts",
       maskOf({TesmarArea({partOn(leftOld, {0})}, "a"), TesmarArea({partOn(otherLayout, {0})}, "b")}), {{"L-NEW", leftNew}}},
      {"one device twice in an area", maskOf({TesmarArea({partOn(leftOld, {0}), partOn(leftOld, {1})}, "a")}), {{"L-NEW", leftNew}}},
      {"a cell its geometry does not have", maskOf({TesmarArea({foreignCell}, "a")}), {{"L-NEW", leftNew}}},
  };
  for (const auto& c : cases) EXPECT_EQ(maskForMeasurement(c.mask, c.measurement), nullptr) << c.name;

  const auto empty = maskOf({});
  // Without areas there is nothing to fit, so even an empty measurement is accepted, although it
  // gives null for a mask with areas.
  EXPECT_EQ(maskForMeasurement(empty, {}), empty) << "a mask without areas is the same object";
}

// Results are compared as pointers: a repeated call must return the very same object, not merely
// an equal mask.
TEST_F(MaskForMeasurementTest, BindingIsKeptForTheSameMaskAndDevices) {
  MaskMeasurementBinding binding;
  const MeasurementConfigurations measurement{{"L-NEW", leftNew}};
  const auto first = binding.bind(mask, measurement);
  ASSERT_TRUE(first);
  EXPECT_EQ(binding.bind(mask, measurement), first);
  // Another mask object, or other devices, bind again.
  const auto copy = std::make_shared<const TesmarMask>(*mask);
  // The copy has the same contents but is another object, which must be enough to bind again. The
  // test still holds the first result, so a new one cannot share its address.
  EXPECT_NE(binding.bind(copy, measurement), first);
  // The preceding call with this copy succeeded, so null here shows that changed devices do not
  // get the kept result.
  EXPECT_EQ(binding.bind(copy, {{"X", configurationOn("X", squareGridGeometry(4, 4))}}), nullptr);
}

}  // namespace
}  // namespace quantorium
