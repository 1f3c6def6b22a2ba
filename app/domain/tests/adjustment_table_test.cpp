#include "domain/adjustment_table.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quantorium {
namespace {

std::vector<std::pair<double, int>> pointsOf(const AdjustmentCell& cell) {
  std::vector<std::pair<double, int>> points;
  for (const auto& level : cell.levels()) points.emplace_back(level.appliedkPa, level.measuredAdc);
  return points;
}

TEST(AdjustmentCellTest, ConstructorKeepsOneSortedPointPerPressureWithTheZeroPoint) {
  const AdjustmentCell cell(7, {{50, 600}, {0, 100}}, 100);
  EXPECT_EQ(pointsOf(cell), (std::vector<std::pair<double, int>>{{0, 100}, {50, 600}}));
  EXPECT_EQ(cell.measuredWithZeroApplied().measuredAdc, 100);

  // A given zero-pressure level never replaces the zero reading.
  EXPECT_EQ(pointsOf(AdjustmentCell(1, {{0, 120}}, 100)), (std::vector<std::pair<double, int>>{{0, 100}}));
  // Of two given levels at one pressure the first stays.
  EXPECT_EQ(pointsOf(AdjustmentCell(1, {{20, 300}, {20, 350}}, 0)),
            (std::vector<std::pair<double, int>>{{0, 0}, {20, 300}}));
  EXPECT_EQ(pointsOf(AdjustmentCell(1, {{40, 900}, {10, 200}, {20, 500}}, 50)),
            (std::vector<std::pair<double, int>>{{0, 50}, {10, 200}, {20, 500}, {40, 900}}));
  EXPECT_EQ(pointsOf(AdjustmentCell(1, {}, 30)), (std::vector<std::pair<double, int>>{{0, 30}}));
}

TEST(AdjustmentCellTest, InterpolatesThroughTheLevels) {
  const AdjustmentCell twoPoints(0, {{50, 600}}, 100);
  const AdjustmentCell flatTop(0, {{20, 300}, {40, 300}}, 100);
  const AdjustmentCell threePoints(0, {{10, 300}, {30, 500}}, 100);
  const AdjustmentCell zeroOnly(0, {}, 100);
  struct Case {
    const AdjustmentCell* cell;
    int raw;
    double kPa;
  };
  const Case cases[] = {
      {&twoPoints, 100, 0.0},   {&twoPoints, 350, 25.0},   {&twoPoints, 600, 50.0},
      {&twoPoints, 850, 75.0},  // extrapolated along the last segment
      {&twoPoints, 99, 0.0},    {&twoPoints, -500, 0.0},   // below the no-load reading
      {&flatTop, 300, 20.0},    {&flatTop, 500, 20.0},     {&flatTop, 200, 10.0},
      {&threePoints, 200, 5.0}, {&threePoints, 400, 20.0}, {&threePoints, 700, 50.0},
      {&threePoints, 300, 10.0},
      {&zeroOnly, 4000, 4000.0}, {&zeroOnly, -3, -3.0},  // uncalibrated: passes through
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.cell->adjustedResult(c.raw), c.kPa) << c.raw;

  // The table's packed copy answers exactly as each cell does, at every reading around the levels.
  const AdjustmentTable table({twoPoints, flatTop, threePoints, zeroOnly, AdjustmentCell(9, {{7.3, 333}, {19.1, 977}}, 41)});
  for (std::size_t position = 0; position < table.size(); ++position) {
    for (int raw = -600; raw <= 1200; ++raw) {
      ASSERT_EQ(table.adjustedResultAt(position, raw), table[position].adjustedResult(raw)) << position << " " << raw;
    }
  }
  EXPECT_EQ(AdjustmentTable().size(), 0u);
}

TEST(AdjustmentCellTest, EqualityIgnoresIdsAndReadingsButTheCalibrationCheckDoesNot) {
  const AdjustmentCell a(1, {{50, 600}}, 100);
  const AdjustmentCell recalibrated(1, {{50, 650}}, 90);
  const AdjustmentCell otherId(2, {{50, 600}}, 100);
  EXPECT_EQ(a, recalibrated);
  EXPECT_EQ(a, otherId);
  EXPECT_NE(a, AdjustmentCell(1, {{60, 600}}, 100));
  EXPECT_TRUE(a.hasSameCalibrationAs(AdjustmentCell(1, {{50, 600}}, 100)));
  EXPECT_FALSE(a.hasSameCalibrationAs(recalibrated));
  EXPECT_FALSE(a.hasSameCalibrationAs(otherId));
  EXPECT_EQ((TesmarAdjustmentLevel{5, 1}), (TesmarAdjustmentLevel{5, 2}));
  EXPECT_EQ(std::hash<TesmarAdjustmentLevel>()({5, 1}), std::hash<TesmarAdjustmentLevel>()({5, 2}));
}

TEST(AdjustmentTableTest, LookupAndEquality) {
  const AdjustmentTable table({AdjustmentCell(4, {{50, 600}}, 100), AdjustmentCell(2, {}, 0),
                               AdjustmentCell(4, {{10, 200}}, 100)});
  ASSERT_NE(table.getCellById(4), nullptr);
  EXPECT_EQ(table.getCellById(4)->levels().size(), 2u);
  EXPECT_EQ(table.getCellById(4), &table[0]);  // the first with that id
  EXPECT_EQ(table.getCellById(3), nullptr);
  EXPECT_EQ(table[1].cellId(), 2);
  EXPECT_EQ(AdjustmentTable::empty().size(), 0u);
  EXPECT_EQ(AdjustmentTable::empty().getCellById(0), nullptr);

  // Tables tell a recalibration apart.
  EXPECT_EQ(AdjustmentTable({AdjustmentCell(4, {{50, 600}}, 100)}), AdjustmentTable({AdjustmentCell(4, {{50, 600}}, 100)}));
  EXPECT_NE(AdjustmentTable({AdjustmentCell(4, {{50, 600}}, 100)}), AdjustmentTable({AdjustmentCell(4, {{50, 610}}, 100)}));
  EXPECT_NE(AdjustmentTable({AdjustmentCell(4, {{50, 600}}, 100)}), AdjustmentTable({AdjustmentCell(5, {{50, 600}}, 100)}));
  EXPECT_NE(AdjustmentTable({AdjustmentCell(4, {}, 100)}), AdjustmentTable());
}

TEST(AdjustmentTableTest, Json) {
  const AdjustmentTable table({AdjustmentCell(3, {{50, 600}}, 100)});
  EXPECT_EQ(table.toJson().dump(),
            R"({"adjustmentCells":[{"cellId":3,"measuredWithZeroApplied":100,)"
            R"("levels":[{"appliedkPa":0.0,"measuredAdc":100},{"appliedkPa":50.0,"measuredAdc":600}]}]})");
  EXPECT_EQ(AdjustmentTable().toJson().dump(), R"({"adjustmentCells":[]})");
}

}  // namespace
}  // namespace quantorium
