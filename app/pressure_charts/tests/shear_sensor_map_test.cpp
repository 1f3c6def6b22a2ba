/*
 * Checks how cells whose group ids read "shear:<id>:<role>" are gathered into sensors of four
 * channels, and how raw channel values become a magnitude and an angle. Helpers build cells and
 * wrap them in a geometry; each test parses that geometry into a map, or expects it to be refused,
 * and then reads sensors, display cells or vectors from it. Raw values are found by a cell's
 * scanning order number, so the numbering that the helpers give ties each expected vector to its
 * input. The tests share no state.
 */
#include "pressure_charts/shear_sensor_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace quantorium {
namespace {

// A square of side 1 with its lower corner at (x, y). The label is 50 plus the scanning order
// number, so number 9 gets label 59 and the two can't be confused in an expectation.
TesmarSensorCell unitCell(int scanningOrderNumber, std::string groupId, double x = 0, double y = 0,
                          TesmarSensorCellStatus status = TesmarSensorCellStatus::ok) {
  return TesmarSensorCell(std::move(groupId), 50 + scanningOrderNumber, {{x, y, 0}, {x + 1, y, 0}, {x + 1, y + 1, 0}, {x, y + 1, 0}},
                          scanningOrderNumber, status);
}

// A quartet per id, in the order given; cell numbers count on.
std::vector<TesmarSensorCell> quartets(const std::vector<std::string>& ids) {
  std::vector<TesmarSensorCell> cells;
  for (const auto& id : ids) {
    // The fixed role order puts sensor k (from 0) on the numbers 4k for xp to 4k + 3 for yn.
    // Several tests count on this, and on yn being the last cell.
    for (const auto* code : {"xp", "xn", "yp", "yn"}) {
      cells.push_back(unitCell(static_cast<int>(cells.size()), "shear:" + id + ":" + code));
    }
  }
  return cells;
}

TesmarSensorGeometry geometryOf(std::vector<TesmarSensorCell> cells) {
  return TesmarSensorGeometry(TesmarSensorGeometryIdentifiers(), "none", ElectricalInformation({1, 1}, TesmarScanningMask()),
                              std::move(cells));
}

TEST(ShearSensorMapTest, GroupIds) {
  struct Case {
    std::string groupId;
    std::optional<ShearChannelAssignment> expected;
  };
  // Prefix and role are matched without regard to case and blanks around each part are dropped,
  // but the physical id keeps its case. There must be exactly three parts, the id must not be
  // blank, and the role must be one of the four codes, so the label form "y-" is refused.
  const std::vector<Case> cases = {
      {"shear:12:yn", ShearChannelAssignment{"12", ShearChannelRole::yn}},
      {" SHEAR : a : XP ", ShearChannelAssignment{"a", ShearChannelRole::xp}},
      {"shear:A:xn", ShearChannelAssignment{"A", ShearChannelRole::xn}},
      {"shear:12:y-", std::nullopt},
      {"shear:12", std::nullopt},
      {"shear:1:2:xp", std::nullopt},
      {"shear: :xp", std::nullopt},
      {"shearing:1:xp", std::nullopt},
      {"0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseShearGroupId(c.groupId), c.expected) << c.groupId;
  EXPECT_EQ(shearGroupIdFor("12", ShearChannelRole::yn), "shear:12:yn");
  EXPECT_EQ(parseShearGroupId(shearGroupIdFor("7", ShearChannelRole::yp)), (ShearChannelAssignment{"7", ShearChannelRole::yp}));
  EXPECT_EQ(shearRoleLabel(ShearChannelRole::xn), "x-");
}

TEST(ShearSensorMapTest, WhichGeometriesAreShearGeometries) {
  auto withOrdinary = quartets({"1", "2"});
  withOrdinary.push_back(unitCell(8, "0"));
  auto doubledRole = quartets({"1"});
  doubledRole.push_back(unitCell(4, "shear:1:xp"));
  auto missingYn = quartets({"1", "2"});
  // The last cell is the yn of sensor 2, so sensor 1 stays complete and the geometry is still
  // refused as a whole.
  missingYn.pop_back();
  auto inactiveMalformed = quartets({"1"});
  // The same malformed id on an active cell would be an ordinary cell among quartets; only the
  // inactive status keeps it out of the decision.
  inactiveMalformed.push_back(unitCell(4, "shear:broken", 0, 0, TesmarSensorCellStatus::inactive));
  struct Case {
    const char* name;
    std::vector<TesmarSensorCell> cells;
    bool shear;
  };
  const std::vector<Case> cases = {
      {"complete quartets", quartets({"1", "2"}), true},
      {"no shear cells", {unitCell(0, "0"), unitCell(1, "toes")}, false},
      {"one ordinary cell among quartets", withOrdinary, false},
      {"a doubled role", doubledRole, false},
      {"a quartet without yn", missingYn, false},
      {"an inactive malformed cell does not count", inactiveMalformed, true},
      {"no cells", {}, false},
      {"a and A are two sensors", quartets({"a", "A"}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(ShearSensorMap::isShearGeometry(geometryOf(c.cells)), c.shear) << c.name;
}

TEST(ShearSensorMapTest, SensorsAreOrderedByPhysicalId) {
  const auto map = ShearSensorMap::tryParse(geometryOf(quartets({"10", "2", "B", "A"})));
  ASSERT_TRUE(map);
  std::vector<std::string> ids;
  for (const auto& sensor : map->cellMaps()) ids.push_back(sensor.physicalId());
  // Numeric ids come first and compare as numbers, so 2 precedes 10; the others follow as text.
  EXPECT_EQ(ids, (std::vector<std::string>{"2", "10", "A", "B"}));
  EXPECT_LT(compareShearPhysicalIds("2", "10"), 0);
  EXPECT_LT(compareShearPhysicalIds("10", "A"), 0);
  EXPECT_GT(compareShearPhysicalIds("b", "B"), 0);
  // Roles keep the order of the active cells.
  EXPECT_EQ(map->cellMaps().front().cellsByRole().front().first, ShearChannelRole::xp);
  // Sensor 2 is the second quartet and holds the numbers 4 to 7, so its yn is 7 although the
  // sensor is now first in the map.
  EXPECT_EQ(map->cellMaps().front().cellFor(ShearChannelRole::yn)->scanningOrderNumber(), 7);
}

TEST(ShearSensorMapTest, DisplayCellIsTheBoundingSquareOfTheFourChannels) {
  // The numbers are deliberately out of order: the first cell has 9 and the lowest is 4. This
  // separates the display cell's number, which is the lowest, from its fallback label, which comes
  // from the first cell.
  std::vector<TesmarSensorCell> cells = {unitCell(9, "shear:12:xp", 0, 0), unitCell(4, "shear:12:xn", 1, 0),
                                         unitCell(6, "shear:12:yp", 0, 1), unitCell(5, "shear:12:yn", 1, 1)};
  const auto map = ShearSensorMap::tryParse(geometryOf(cells));
  ASSERT_TRUE(map);
  const auto& display = map->cellMaps().front().displayCell();
  EXPECT_EQ(display.groupId(), "shear:12");
  EXPECT_EQ(display.label(), 12);
  EXPECT_EQ(display.scanningOrderNumber(), 4);
  EXPECT_EQ(display.status(), TesmarSensorCellStatus::ok);
  EXPECT_EQ(display.polygonVectors(), (std::vector<Point3>{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}));
  EXPECT_DOUBLE_EQ(display.areaSqMm(), 4);
  // A physical id that is no number keeps the first cell's label.
  for (auto& cell : cells) cell = cell.withGroupId("shear:left:" + cell.groupId().substr(9));
  // Cutting nine characters removes "shear:12:" and leaves the role. "left" gives no number, so
  // the label is that of the first cell: 50 + 9 = 59.
  EXPECT_EQ(ShearSensorMap::tryParse(geometryOf(cells))->cellMaps().front().displayCell().label(), 59);
}

// One sensor whose channels sit at the raw value indexes 0 (xp), 1 (xn), 2 (yp), 3 (yn).
TEST(ShearSensorMapTest, VectorsFromRawChannels) {
  const auto map = ShearSensorMap::tryParse(geometryOf(quartets({"1"})));
  ASSERT_TRUE(map);
  struct Case {
    const char* name;
    std::vector<std::int16_t> raw;
    ShearCalibration calibration;
    double magnitude;
    double angle;
  };
  const ShearCalibration plain;
  ShearCalibration threshold;
  // The case below has a length of 120 - 20 = 100, which is under 150, so both magnitude and angle
  // become 0.
  threshold.minimumMagnitude = 150;
  ShearCalibration scaled;
  scaled.gainX = 2, scaled.gainY = 0.5, scaled.offsetX = 10, scaled.offsetY = -20;
  // With the plain calibration x is xp - xn and y is yp - yn: 10 - 40 = -30 gives length 30 at
  // -pi/2. In {0, 0, 9} the missing yn counts as 0, so y is 9 and the angle +pi/2.
  const std::vector<Case> cases = {
      {"along +x", {120, 20, 50, 50}, plain, 100, 0},
      {"below the minimum magnitude", {120, 20, 50, 50}, threshold, 0, 0},
      {"towards -y", {7, 7, 10, 40}, plain, 30, -std::numbers::pi / 2},
      {"gains and offsets", {30, 0, 0, 20}, scaled, std::hypot(40, 0), 0},  // x = 2*(30-10), y = 0.5*(-20+20)
      {"no change is a zero vector", {5, 5, 5, 5}, plain, 0, 0},
      {"channels beyond the values count as 0", {0, 0, 9}, plain, 9, std::numbers::pi / 2},
      {"no values at all", {}, plain, 0, 0},
  };
  for (const auto& c : cases) {
    const auto frame = map->frameFromRawData(c.calibration, c.raw);
    ASSERT_EQ(frame.vectors.size(), 1u) << c.name;
    const auto& v = frame.vectors.front();
    EXPECT_NEAR(v.magnitude, c.magnitude, 1e-12) << c.name;
    EXPECT_NEAR(v.angle, c.angle, 1e-12) << c.name;
    EXPECT_EQ(v.cell.groupId(), "shear:1") << c.name;
    EXPECT_DOUBLE_EQ(frame.maxMagnitude(), c.magnitude) << c.name;
  }
  // A zeroed vector still reports what it read.
  const auto zeroed = map->frameFromRawData(threshold, std::vector<std::int16_t>{120, 20, 50, 50}).vectors.front();
  // The threshold clears only the magnitude and angle; the four channel readings stay as they came
  // in.
  EXPECT_EQ((std::vector<double>{zeroed.xp, zeroed.xn, zeroed.yp, zeroed.yn}), (std::vector<double>{120, 20, 50, 50}));
}

TEST(ShearSensorMapTest, FrameOfATesmarFrameHasOneVectorPerSensorInMapOrder) {
  const auto map = ShearSensorMap::tryParse(geometryOf(quartets({"10", "2"})));
  ASSERT_TRUE(map);
  // Cells 0..3 belong to sensor 10, cells 4..7 to sensor 2, which comes first.
  const TesmarFrame frame(DateTime::local(0), TesmarFrame::RawValues{0, 0, 0, 0, 40, 10, 0, 0}, 3);
  const auto vectors = map->frameFromTesmarFrame(frame, {});
  ASSERT_EQ(vectors.vectors.size(), 2u);
  // Sensor 2 reads indexes 4 and 5, 40 - 10 = 30, while sensor 10 has only zeros. Taking the
  // vectors in cell order would swap the two results.
  EXPECT_EQ(vectors.vectors[0].cell.groupId(), "shear:2");
  EXPECT_DOUBLE_EQ(vectors.vectors[0].magnitude, 30);
  EXPECT_DOUBLE_EQ(vectors.vectors[1].magnitude, 0);
  EXPECT_DOUBLE_EQ(vectors.maxMagnitude(), 30);
  EXPECT_DOUBLE_EQ(ShearVectorFrame{}.maxMagnitude(), 0);
  EXPECT_EQ(ShearSensorMap::groupIdFor("12", ShearChannelRole::xn), "shear:12:xn");
}

}  // namespace
}  // namespace quantorium
