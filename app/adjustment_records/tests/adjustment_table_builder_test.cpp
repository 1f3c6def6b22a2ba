/*
 * Checks how captured pressure levels become a table of adjustment cells sorted by id, and how two
 * such tables are merged. Tests write captures as flat Level lists, and builderOf replays them
 * into a builder in list order, which matters because the first level captured for a cell has to
 * be its 0 kPa reading. build() then returns a result that holds either the table or the failing
 * cell. idsOf reduces a table to its ids, so that the order of cells can be compared in one step.
 */
#include "adjustment_records/adjustment_table_builder.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace quantorium {
namespace {

struct Level {
  int cellId;
  double kPa;
  int adc;
};

AdjustmentTableBuilder builderOf(const std::vector<Level>& levels) {
  AdjustmentTableBuilder builder;
  for (const auto& level : levels) builder.addLevel(level.cellId, {level.kPa, level.adc});
  return builder;
}

std::vector<int> idsOf(const AdjustmentTable& table) {
  std::vector<int> ids;
  for (const auto& cell : table.adjustmentCells()) ids.push_back(cell.cellId());
  return ids;
}

TEST(AdjustmentTableBuilderTest, BuildsCellsInAscendingIdWithTheFirstLevelAsZeroReading) {
  // Captures of different cells are interleaved (12, 3, 7, 12, 3), so the builder has to group
  // them by id. Cell 3 comes out first, with 130 as its zero reading and 930 at 50 kPa.
  const auto table = builderOf({{12, 0, 100}, {3, 0, 130}, {7, 0, 170}, {12, 50, 900}, {3, 50, 930}}).build();
  ASSERT_TRUE(table.isSuccess());
  EXPECT_EQ(idsOf(table.value()), (std::vector<int>{3, 7, 12}));
  const auto& cell3 = table.value()[0];
  EXPECT_EQ(cell3.measuredWithZeroApplied().measuredAdc, 130);
  ASSERT_EQ(cell3.levels().size(), 2u);
  EXPECT_TRUE(cell3.levels()[1].isSamePointAs({50, 930}));
  // A cell that only has its zero level keeps exactly that one.
  ASSERT_EQ(table.value()[1].levels().size(), 1u);
  EXPECT_TRUE(table.value()[1].levels()[0].isSamePointAs({0, 170}));

  const auto empty = AdjustmentTableBuilder().build();
  ASSERT_TRUE(empty.isSuccess());
  EXPECT_EQ(empty.value().size(), 0u);
}

TEST(AdjustmentTableBuilderTest, FailsForTheLowestCellWhoseFirstCapturedLevelIsNotZero) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<Level> levels;
    std::optional<int> failingCell;
  };
  // Cell 5 in the first case and cell 6 in the second start at 0 kPa, so the failure must name
  // another cell. In the second case cell 9 is captured first, yet 4 is expected: the lowest
  // failing id is reported, not the earliest capture.
  const std::vector<Case> cases = {
      {"one cell starts at 20 kPa", {{5, 0, 10}, {9, 20, 300}, {9, 0, 12}}, 9},
      {"two cells start at 20 kPa", {{9, 20, 300}, {4, 20, 310}, {6, 0, 5}}, 4},
      {"zero captured after a higher level", {{2, 40, 500}, {2, 0, 20}}, 2},
      {"negative zero counts as zero", {{1, -0.0, 15}, {1, 30, 400}}, std::nullopt},
      {"NaN is not zero", {{1, 0, 15}, {3, kNaN, 15}}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = builderOf(c.levels).build();
    if (!c.failingCell) {
      EXPECT_TRUE(result.isSuccess());
      continue;
    }
    ASSERT_TRUE(result.isFailure());
    EXPECT_EQ(result.failure()->cell.cellId, *c.failingCell);
  }
}

TEST(AdjustmentTableBuilderTest, RepeatedCapturesAtOnePressureAndTheZeroLevel) {
  // -0.0 as the first level becomes the stored 0 kPa level.
  const auto negativeZero = builderOf({{1, -0.0, 15}}).build().value();
  ASSERT_EQ(negativeZero[0].levels().size(), 1u);
  EXPECT_TRUE(negativeZero[0].levels()[0].isSamePointAs({0.0, 15}));

  // The same pressure and reading twice end as one level.
  const auto twice = builderOf({{1, 0, 15}, {1, 50, 700}, {1, 50, 700}, {1, 100, 1400}}).build().value();
  ASSERT_EQ(twice[0].levels().size(), 3u);
  EXPECT_TRUE(twice[0].levels()[1].isSamePointAs({50, 700}));

  // Levels are sorted by pressure whatever the capture order.
  const auto unordered = builderOf({{1, 0, 15}, {1, 100, 1400}, {1, 50, 700}}).build().value();
  EXPECT_EQ(unordered[0].levels()[1].appliedkPa, 50);
  EXPECT_EQ(unordered[0].levels()[2].appliedkPa, 100);
}

TEST(AdjustmentTableBuilderTest, MergeReplacesWholeCellsOfTheNewTableAndKeepsTheRest) {
  // The base lists its cells as 3, 1, 2, so the ascending order after the merge cannot simply be
  // the input order. In the comparisons below base[1] is therefore cell 1 and base[0] is cell 3.
  const AdjustmentTable base({AdjustmentCell(3, {{50, 503}}, 30), AdjustmentCell(1, {{50, 501}}, 10),
                              AdjustmentCell(2, {{50, 502}, {100, 1002}}, 20)});
  const AdjustmentTable newer({AdjustmentCell(4, {{50, 604}}, 40), AdjustmentCell(2, {{70, 702}}, 21)});

  const auto merged = mergeAdjustmentTables(base, newer);
  EXPECT_EQ(idsOf(merged), (std::vector<int>{1, 2, 3, 4}));
  // Cell 2 is the new one as a whole: its zero and levels, none of the base's 100 kPa level.
  EXPECT_TRUE(merged[1].hasSameCalibrationAs(newer[1]));
  EXPECT_TRUE(merged[0].hasSameCalibrationAs(base[1]));
  EXPECT_TRUE(merged[2].hasSameCalibrationAs(base[0]));

  EXPECT_EQ(idsOf(mergeAdjustmentTables(base, AdjustmentTable())), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(idsOf(mergeAdjustmentTables(AdjustmentTable(), newer)), (std::vector<int>{2, 4}));
  // Neither input changes.
  EXPECT_EQ(idsOf(base), (std::vector<int>{3, 1, 2}));

  // Within one table a repeated id: the later entry wins.
  const AdjustmentTable repeated({AdjustmentCell(5, {{50, 1}}, 0), AdjustmentCell(5, {{50, 2}}, 0)});
  const auto deduplicated = mergeAdjustmentTables(AdjustmentTable(), repeated);
  ASSERT_EQ(deduplicated.size(), 1u);
  // The zero reading takes index 0 of the levels, so the 50 kPa level sits at index 1.
  EXPECT_EQ(deduplicated[0].levels()[1].measuredAdc, 2);
}

}  // namespace
}  // namespace quantorium
