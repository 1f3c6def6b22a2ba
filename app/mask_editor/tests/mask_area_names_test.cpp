// Display names of mask areas, plain and for the adjustment screens.

#include <gtest/gtest.h>

#include "mask_editor/active_mask_areas_menu.h"
#include "mask_model/mask_area_names.h"
#include "mask_fixtures.h"

namespace quantorium {
namespace {

using testing::configurationOn;
using testing::partOn;
using testing::squareGridGeometry;

// Checks how an area's name is combined with the sides or devices of its parts. The constants give
// one device per kind of side, and area() joins parts built on them into areas for the tables. The
// same areas go through the plain names, the adjustment names and the menu label, which differ in
// when they add a prefix. The blank and capital in " Left" show that sides are trimmed and
// compared without case.
const TesmarConfiguration kLeft = configurationOn("DEV-L", squareGridGeometry(1, 2, 10, " Left"));
const TesmarConfiguration kRight = configurationOn("DEV-R", squareGridGeometry(1, 2, 10, "right"));
const TesmarConfiguration kCentre = configurationOn("DEV-C", squareGridGeometry(1, 2, 10, "centre"));
const TesmarConfiguration kNoSide = configurationOn("DEV-N", squareGridGeometry(1, 2, 10, ""));

// The name comes first to keep table rows short. nullopt and a name of blanks both count as
// nameless.
TesmarArea area(std::optional<std::string> name, std::vector<TesmarAreaForDevice> parts, std::string uuid = "u-1") {
  return TesmarArea(std::move(parts), std::move(uuid), std::move(name));
}

TEST(MaskAreaNames, PlainForm) {
  // Default construction gives the plain form, where a named area gets its prefix even if the name
  // occurs once.
  const MaskAreaNames names;
  const struct {
    const char* name;
    TesmarArea area;
    std::optional<std::string> fallback;
    std::string expected;
  } cases[] = {
      {"nameless without fallback", area(std::nullopt, {partOn(kLeft, {0})}, "uuid-7"), std::nullopt, "uuid-7"},
      {"nameless with fallback", area("  ", {partOn(kLeft, {0})}), "Area 3", "Area 3"},
      {"trimmed, no side", area("  Heel ", {partOn(kNoSide, {0})}), std::nullopt, "Heel"},
      {"active on both sides", area("Heel", {partOn(kRight, {0}), partOn(kLeft, {1})}), std::nullopt, "left+right: Heel"},
      {"active on the right only", area("Heel", {partOn(kLeft, {}), partOn(kRight, {1})}), std::nullopt, "right: Heel"},
      {"no active part: all parts", area("Heel", {partOn(kRight, {}), partOn(kLeft, {})}), std::nullopt, "left+right: Heel"},
      {"the same side twice", area("Toe", {partOn(kLeft, {0}), partOn(configurationOn("L2", kLeft.sensorGeometry()), {0})}),
       std::nullopt, "left: Toe"},
  };
  // Without device names the prefix uses sides, each once and left before right, whatever the part
  // order. Parts without active cells count only if no part has any. A nameless area shows its
  // fallback or uuid with no prefix.
  for (const auto& c : cases) EXPECT_EQ(names.displayName(c.area, std::nullopt, c.fallback), c.expected) << c.name;
  // Device names in the plain form use ":" without a blank, and ids where no name is given.
  EXPECT_EQ(names.displayName(area("Heel", {partOn(kLeft, {0}), partOn(kRight, {0})}), MaskAreaNames::DeviceNames{{"DEV-L", "Mat"}}),
            "DEV-R+Mat:Heel");
}

TEST(MaskAreaNames, AdjustmentFormPrefixesOnlyRepeatedNames) {
  const std::vector<TesmarArea> areas{area("Heel", {partOn(kLeft, {0})}, "a"), area(" Heel", {partOn(kRight, {0})}, "b"),
                                      area("Toe", {partOn(kLeft, {1})}, "c")};
  // Counts trimmed names, so "Heel" and " Heel" make two and get a prefix, while "Toe" occurs once
  // and stays bare.
  const auto names = MaskAreaNames::forAdjustment(areas);
  EXPECT_EQ(names.displayName(areas[2]), "Toe");
  EXPECT_EQ(names.displayName(areas[0]), "left:Heel");
  const MaskAreaNames::DeviceNames devices{{"DEV-L", "Mat B"}, {"DEV-R", "Mat A"}};
  // Device names are sorted, so Mat A leads although its part comes second.
  EXPECT_EQ(names.displayName(area("Heel", {partOn(kLeft, {0}), partOn(kRight, {1})}), devices), "Mat A+Mat B:Heel");
  EXPECT_EQ(names.displayName(area("Heel", {partOn(kCentre, {0})}), devices), "DEV-C:Heel");
  EXPECT_EQ(names.displayName(area("Unknown", {partOn(kLeft, {0})})), "Unknown") << "a name not counted";
}

TEST(ActiveMaskAreasMenuLabel, SideLettersComeFromActiveParts) {
  const struct {
    const char* name;
    TesmarArea area;
    QString expected;
  } cases[] = {
      {"nameless on both sides", area(std::nullopt, {partOn(kLeft, {0}), partOn(kRight, {0})}), "(L/R) Area 2"},
      {"named without cells", area("Heel", {partOn(kLeft, {})}), "Heel"},
      {"centre only", area("Arch", {partOn(kCentre, {0})}), "Arch"},
      {"right active, left empty", area(" Toe ", {partOn(kLeft, {}), partOn(kRight, {1})}), "(R) Toe"},
  };
  // Unlike displayName, this puts the side letters before the fallback too and adds none when no
  // part has active cells. A centre part gives no letter.
  for (const auto& c : cases) EXPECT_EQ(ActiveMaskAreasMenu::areaLabel(c.area, "Area 2"), c.expected) << c.name;
}

}  // namespace
}  // namespace quantorium
