// Mirroring, copying, merging and splitting the areas of a mask over a left and a right sensor.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "mask_model/mask_operations.h"
#include "mask_fixtures.h"

namespace quantorium::mask_operations_tests {
namespace {

using testing::configurationOn;
using testing::maskOf;
using testing::partOn;
using testing::squareGridGeometry;

// A 2 x 3 grid whose labels run mirrored on the right side: the cell at column c of a left mat
// carries the label of column 2 - c of a right mat, so label identity is physical position.
TesmarSensorGeometry mirroredGrid(const std::string& side) {
  auto grid = squareGridGeometry(2, 3, 10, side);
  // Only a side containing "ight" or "IGHT" gets mirrored labels. "left", " Left " and the empty
  // side keep the plain row by row labels.
  if (side.find("ight") == std::string::npos && side.find("IGHT") == std::string::npos) return grid;
  std::vector<TesmarSensorCell> cells;
  for (const auto& cell : grid.allCells()) {
    const int r = cell.scanningOrderNumber() / 3;
    const int c = cell.scanningOrderNumber() % 3;
    // The row stays and the column flips. Right cell 0 (row 0, column 0) gets label 2, cell 4 (row
    // 1, column 1) keeps label 4, and cell 5 (row 1, column 2) gets label 3.
    cells.push_back(cell.withLabel(r * 3 + (2 - c)));
  }
  return grid.withAllCells(std::move(cells));
}

const TesmarConfiguration kLeft = configurationOn("L", mirroredGrid("left"));
const TesmarConfiguration kRight = configurationOn("R", mirroredGrid("right"));

// The left part is at index 0 and the right part at index 1, and the tests read areasForDevices()
// by these positions. An empty list still adds a part for that device, which differs from an area
// that has no part for it.
TesmarArea area(const std::string& uuid, std::vector<int> left, std::vector<int> right,
                std::optional<std::string> name = std::nullopt, std::optional<std::uint32_t> color = std::nullopt) {
  return TesmarArea({partOn(kLeft, left), partOn(kRight, right)}, uuid, std::move(name), color);
}

// Keeps the order of activeCells(), so comparing the result with a vector checks the order of the
// selection as well as its content.
std::vector<int> numbersOf(const TesmarAreaForDevice& part) {
  std::vector<int> numbers;
  for (const auto& cell : part.activeCells()) numbers.push_back(cell.cell.scanningOrderNumber());
  return numbers;
}

TEST(MaskTransfer, TheTestRefusesEveryMismatch) {
  // The right part exists but selects nothing, and the transfer is still allowed in both
  // directions. The check looks at the parts and their geometries, not at whether the source has
  // selected cells.
  const auto good = maskOf({area("a", {0, 4}, {})});
  EXPECT_TRUE(canTransferTesmarMaskCells(*good, "L", "R"));
  EXPECT_TRUE(canTransferTesmarMaskCells(*good, "R", "L"));

  // Surrounding spaces and letter case in the side must not matter, so this pair is the one
  // accepted case in the table below.
  const auto spaced = configurationOn("L", mirroredGrid(" Left "));
  const auto upper = configurationOn("R", mirroredGrid("RIGHT"));
  const auto twoLeft = configurationOn("R", mirroredGrid("left"));
  const auto noSide = configurationOn("R", mirroredGrid(""));
  auto repeated = mirroredGrid("right").allCells();
  // Right cell 0 has label 2, so cell 1 now has label 2 too. The count is still six, so a
  // comparison of cell counts alone would not notice the ambiguity.
  repeated[1] = repeated[1].withLabel(repeated[0].label());
  const auto repeatedLabels = configurationOn("R", mirroredGrid("right").withAllCells(repeated));
  const auto noCells = configurationOn("R", TesmarSensorGeometry().withSensorChirality("right"));
  const auto fewerCells = configurationOn("R", squareGridGeometry(1, 3, 10, "right"));
  const auto otherLabels = configurationOn("R", squareGridGeometry(2, 3, 10, "right").withAllCells([] {
    auto cells = squareGridGeometry(2, 3, 10, "right").allCells();
    // Six cells with six distinct labels remain, but 99 has no counterpart on the left. Only a
    // comparison of the label sets themselves can refuse this geometry.
    cells[5] = cells[5].withLabel(99);
    return cells;
  }()));

  struct Case {
    const char* what;
    TesmarConfiguration left;
    TesmarConfiguration right;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"sides ' Left ' and 'RIGHT'", spaced, upper, true},
      {"two left sides", kLeft, twoLeft, false},
      {"an empty side", kLeft, noSide, false},
      {"a label used twice", kLeft, repeatedLabels, false},
      {"a geometry without cells", configurationOn("L", TesmarSensorGeometry().withSensorChirality("left")), noCells, false},
      {"different cell counts", kLeft, fewerCells, false},
      {"different label sets", kLeft, otherLabels, false},
  };
  for (const auto& c : cases) {
    // The target part is present in each case, so a refusal comes from the two geometries and not
    // from a missing part.
    const auto mask = maskOf({TesmarArea({partOn(c.left, {0}), partOn(c.right, {})}, "a")});
    EXPECT_EQ(canTransferTesmarMaskCells(*mask, "L", "R"), c.expected) << c.what;
  }

  EXPECT_FALSE(canTransferTesmarMaskCells(*good, "L", "L")) << "the same device";
  EXPECT_FALSE(canTransferTesmarMaskCells(*maskOf({}), "L", "R")) << "no areas";
  // Area "a" could be transferred alone. One area without a part for the target is enough to
  // refuse the whole mask.
  const auto oneLacksTarget = maskOf({area("a", {0}, {}), TesmarArea({partOn(kLeft, {1})}, "b")});
  EXPECT_FALSE(canTransferTesmarMaskCells(*oneLacksTarget, "L", "R")) << "one area has no part for the target";
}

TEST(MaskTransfer, ExtendReplacesTheTargetSelectionByTheMirror) {
  // Area "a" already selects right cell 5, which is not the mirror of left 0 or 4, so it shows
  // whether the old target selection is replaced or merged. Area "b" has only a target selection.
  const auto mask = maskOf({area("a", {0, 4}, {5}, "Heel", 0xFF112233), area("b", {}, {0, 1})});
  const auto extended = extendTesmarMaskCells(mask, "L", "R");
  // The masks are shared pointers, so this compares identity: an applied change yields a new mask
  // object, while a refused one hands back the pointer it was given.
  ASSERT_NE(extended, mask);
  EXPECT_EQ(extended->uuid(), mask->uuid());
  EXPECT_EQ(extended->createdAt(), mask->createdAt());
  ASSERT_EQ(extended->areas().size(), 2u);
  // Left cells 0 (column 0) and 4 (row 1, column 1) are right cells 2 and 4, in geometry order.
  EXPECT_EQ(numbersOf(extended->areas()[0].areasForDevices()[1]), (std::vector<int>{2, 4}));
  EXPECT_EQ(numbersOf(extended->areas()[0].areasForDevices()[0]), (std::vector<int>{0, 4})) << "the source stays";
  EXPECT_EQ(extended->areas()[0].name(), "Heel");
  EXPECT_EQ(extended->areas()[0].colorAsArgb(), 0xFF112233u);
  EXPECT_TRUE(extended->areas()[1].areasForDevices()[1].activeCells().empty()) << "an empty source clears the target";

  EXPECT_EQ(extendTesmarMaskCells(mask, "L", "L"), mask) << "not applicable: the same object";
  const auto empty = maskOf({});
  EXPECT_EQ(extendTesmarMaskCells(empty, "L", "R"), empty);
}

// Unlike extending, copying leaves the existing areas alone and appends new ones. Of the three
// areas "c" selects nothing on the source and gets no copy, so the result has 3 + 2 = 5 areas.
TEST(MaskCopy, CopiesEachSelectingSourceAreaToTheOtherSide) {
  const auto mask = maskOf({area("a", {0}, {}, "Heel", 0xFF000001), area("b", {1, 3}, {}, "Toe", 0xFF000002),
                            area("c", {}, {}, "Empty", 0xFF000003)});
  ASSERT_TRUE(canCopyTesmarMaskAreas(*mask, "L", "R"));
  const auto copied = copyTesmarMaskAreas(mask, "L", "R");
  ASSERT_EQ(copied->areas().size(), 5u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(copied->areas()[i], mask->areas()[i]);
  std::set<std::string> ids;
  for (const auto& a : copied->areas()) ids.insert(a.uuid());
  EXPECT_EQ(ids.size(), 5u) << "the copies get new ids";
  // Copies follow the originals in source order, so "Heel" is at index 3 and "Toe" at index 4.
  const auto& heel = copied->areas()[3];
  const auto& toe = copied->areas()[4];
  // 36 characters is the length of a UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(heel.uuid().size(), 36u);
  EXPECT_EQ(heel.name(), "Heel");
  EXPECT_EQ(heel.colorAsArgb(), 0xFF000001u);
  EXPECT_EQ(toe.name(), "Toe");
  EXPECT_TRUE(heel.areasForDevices()[0].activeCells().empty()) << "the source part of a copy is empty";
  EXPECT_EQ(numbersOf(heel.areasForDevices()[1]), (std::vector<int>{2}));
  // Left cell 1 is in the middle column and maps to right cell 1. Left cell 3 (row 1, column 0)
  // has label 3, which right cell 5 carries.
  EXPECT_EQ(numbersOf(toe.areasForDevices()[1]), (std::vector<int>{1, 5}));

  // A single selected cell on the target, even in another area than the one to be copied, refuses
  // the copy for the whole mask.
  const auto alsoOnTarget = maskOf({area("a", {0}, {}), area("b", {1}, {2})});
  EXPECT_FALSE(canCopyTesmarMaskAreas(*alsoOnTarget, "L", "R")) << "an area selects on the target";
  EXPECT_EQ(copyTesmarMaskAreas(alsoOnTarget, "L", "R"), alsoOnTarget);
  const auto nothingSelected = maskOf({area("a", {}, {})});
  EXPECT_FALSE(canCopyTesmarMaskAreas(*nothingSelected, "L", "R"));
}

TEST(MaskMerge, MirroredOneSidedPairsBecomeOneArea) {
  struct Case {
    const char* what;
    std::optional<std::string> first;
    std::optional<std::string> second;
    std::optional<std::string> merged;
  };
  const std::vector<Case> cases = {
      {"the same name once", "Heel", "Heel", "Heel"},
      {"two names joined", "Heel", "Toe", "Heel + Toe"},
      {"an absent name dropped", std::nullopt, "Toe", "Toe"},
      {"no names", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Left 0 and 4 mirror right 2 and 4.
    const auto mask = maskOf({area("first", {0, 4}, {}, c.first, 0xFF00AA00), area("other", {1}, {1, 2}),
                              area("second", {}, {2, 4}, c.second, 0xFFAA0000)});
    ASSERT_TRUE(canMergeTesmarMaskAreas(*mask)) << c.what;
    const auto merged = mergeTesmarMaskAreas(mask);
    ASSERT_EQ(merged->areas().size(), 2u) << c.what;
    const auto& first = merged->areas()[0];
    // The earlier area of the pair survives with its id and colour. Only the name takes something
    // from the absorbed area.
    EXPECT_EQ(first.uuid(), "first");
    EXPECT_EQ(first.colorAsArgb(), 0xFF00AA00u);
    EXPECT_EQ(first.name(), c.merged) << c.what;
    EXPECT_EQ(numbersOf(first.areasForDevices()[0]), (std::vector<int>{0, 4}));
    EXPECT_EQ(numbersOf(first.areasForDevices()[1]), (std::vector<int>{2, 4}));
    EXPECT_EQ(merged->areas()[1].uuid(), "other") << "the areas after the absorbed one move up";
  }
}

TEST(MaskMerge, NothingMergesWithoutAMirroredPartner) {
  // Same device id and same labels as kRight, but the side is spelled "Right", which makes it a
  // different configuration.
  const auto otherConfiguration = configurationOn("R", mirroredGrid("right").withSensorChirality("Right"));
  const std::vector<std::pair<const char*, std::shared_ptr<const TesmarMask>>> cases = {
      {"different label sets", maskOf({area("a", {0}, {}), area("b", {}, {0})})},
      {"both on the same device", maskOf({area("a", {0}, {}), area("b", {0}, {})})},
      {"different configurations for one device",
       maskOf({area("a", {0}, {}), TesmarArea({partOn(kLeft, {}), partOn(otherConfiguration, {2})}, "b")})},
      {"an area active on both sides", maskOf({area("a", {0}, {2}), area("b", {}, {2})})},
  };
  for (const auto& [what, mask] : cases) {
    EXPECT_FALSE(canMergeTesmarMaskAreas(*mask)) << what;
    EXPECT_EQ(mergeTesmarMaskAreas(mask), mask) << what;
  }
}

TEST(MaskMerge, EachAreaAbsorbsAtMostOnePartner) {
  // Each of these areas covers the same physical position, so "a" could pair with "b" or "c". It
  // takes the first match, "b", and is then finished, which leaves "c" free to pair with "d".
  const auto mask = maskOf({area("a", {0}, {}), area("b", {}, {2}), area("c", {}, {2}), area("d", {0}, {})});
  const auto merged = mergeTesmarMaskAreas(mask);
  ASSERT_EQ(merged->areas().size(), 2u);
  EXPECT_EQ(merged->areas()[0].uuid(), "a");
  EXPECT_EQ(merged->areas()[1].uuid(), "c") << "c then takes d";
  // "c" is a right-sided area and receives its left part from "d", so the absorbing area can be on
  // either side.
  EXPECT_EQ(numbersOf(merged->areas()[1].areasForDevices()[0]), (std::vector<int>{0}));
}

TEST(MaskSplit, SharedAreasSplitLeftFirst) {
  // The right part is listed first; the split still puts the left area first with the old id.
  const auto shared = TesmarArea({partOn(kRight, {2}), partOn(kLeft, {0, 1})}, "shared", "Heel", 0xFF123456);
  const auto mask = maskOf({area("left-only", {3}, {}), shared});
  ASSERT_TRUE(canSplitTesmarMaskAreas(*mask));
  const auto split = splitTesmarMaskAreas(mask);
  ASSERT_EQ(split->areas().size(), 3u);
  EXPECT_EQ(split->areas()[0], mask->areas()[0]) << "a one-sided area stays";
  // The halves take the place of the shared area, left then right. The left half keeps the old id
  // and the right half gets a new one, so references by id find the left half afterwards.
  const auto& left = split->areas()[1];
  const auto& right = split->areas()[2];
  EXPECT_EQ(left.uuid(), "shared");
  EXPECT_NE(right.uuid(), "shared");
  EXPECT_EQ(right.uuid().size(), 36u);
  for (const auto* a : {&left, &right}) {
    EXPECT_EQ(a->name(), "Heel");
    EXPECT_EQ(a->colorAsArgb(), 0xFF123456u);
    // Each half keeps a part for both devices, in the original order with right at index 0. The
    // part of the other side is merely emptied.
    EXPECT_EQ(a->areasForDevices().size(), 2u);
  }
  EXPECT_EQ(numbersOf(left.areasForDevices()[1]), (std::vector<int>{0, 1}));
  EXPECT_TRUE(left.areasForDevices()[0].activeCells().empty());
  EXPECT_EQ(numbersOf(right.areasForDevices()[0]), (std::vector<int>{2}));
  EXPECT_TRUE(right.areasForDevices()[1].activeCells().empty());

  // Area "b" selects cells on two devices, but "X" has an empty side, so it does not count as
  // active on both left and right.
  const auto noShared = maskOf({area("a", {0}, {}), TesmarArea({partOn(kLeft, {0}), partOn(configurationOn("X", mirroredGrid("")), {1})}, "b")});
  EXPECT_FALSE(canSplitTesmarMaskAreas(*noShared)) << "a part without a side makes an area not shared";
  EXPECT_EQ(splitTesmarMaskAreas(noShared), noShared);
}

}  // namespace
}  // namespace quantorium::mask_operations_tests
