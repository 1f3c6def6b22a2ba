/*
 * Checks that configurations are sorted into groups by their file names alone. A table of names
 * fixes the rule for a single name, and the second test applies it to whole lists, where the order
 * of groups and of files within a group matters.
 */
#include "adjustment_records/configuration_groups.h"

#include <gtest/gtest.h>

#include <vector>

namespace quantorium {
namespace {

using Group = GeometryConfigurationGroup;

TEST(ConfigurationGroupsTest, GroupByTheFirstPieceOfTheFileName) {
  struct Case {
    const char* name;
    Group group;
  };
  // The directory is cut off first, then everything from the first underscore or dot. Two letters
  // ending in e or w make a wide mat, a lone g, h, s or t a small one, and capitals count the
  // same. The rest is standard: 1w starts with a digit, s1xs2-raw is too long, and in
  // assets/we_dir/st_mat it is st that decides.
  const std::vector<Case> cases = {
      {"assets/configs/aw_left.tesmarconfig", Group::wide},
      {"be_mat.tesmarconfig", Group::wide},
      {"xe_1.tesmarconfig", Group::wide},
      {"Ae_big.tesmarconfig", Group::wide},
      {"g_left.tesmarconfig", Group::small},
      {"H_right.tesmarconfig", Group::small},
      {"s_1.tesmarconfig", Group::small},
      {"t.tesmarconfig", Group::small},
      {"a_left.tesmarconfig", Group::standard},
      {"f_left.tesmarconfig", Group::standard},
      {"u_left.tesmarconfig", Group::standard},
      {"a1_left.tesmarconfig", Group::standard},
      {"s1xs2-raw_left.tesmarconfig", Group::standard},
      {"1w_left.tesmarconfig", Group::standard},
      {"hw.tesmarconfig", Group::wide},
      {"assets/we_dir/st_mat.tesmarconfig", Group::standard},
      {"_left.tesmarconfig", Group::standard},
      {"", Group::standard},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(geometryConfigurationGroupFor(c.name), c.group) << c.name;
  }
  EXPECT_EQ(displayLabel(Group::standard), "Standard");
  EXPECT_EQ(displayLabel(Group::small), "Small");
  EXPECT_EQ(displayLabel(Group::wide), "Wide");
}

TEST(ConfigurationGroupsTest, OnlyNonEmptyGroupsInGroupOrderKeepingInputOrder) {
  const std::vector<AssetConfiguration> mixed = {{"aw_1.tesmarconfig"}, {"s_2.tesmarconfig"}, {"x1_3.tesmarconfig"},
                                                 {"g_4.tesmarconfig"},  {"be_5.tesmarconfig"}};
  const auto groups = groupGeometryConfigurations(mixed);
  ASSERT_EQ(groups.size(), 3u);
  // The input starts with a wide file, yet the standard group comes first. Within the small group
  // s_2 stays ahead of g_4, as given and not by name.
  EXPECT_EQ(groups[0], (std::pair{Group::standard, std::vector<AssetConfiguration>{{"x1_3.tesmarconfig"}}}));
  EXPECT_EQ(groups[1],
            (std::pair{Group::small, std::vector<AssetConfiguration>{{"s_2.tesmarconfig"}, {"g_4.tesmarconfig"}}}));
  EXPECT_EQ(groups[2],
            (std::pair{Group::wide, std::vector<AssetConfiguration>{{"aw_1.tesmarconfig"}, {"be_5.tesmarconfig"}}}));

  EXPECT_TRUE(groupGeometryConfigurations({}).empty());
  const auto smallOnly = groupGeometryConfigurations({{"h_1.tesmarconfig"}});
  ASSERT_EQ(smallOnly.size(), 1u);
  EXPECT_EQ(smallOnly[0].first, Group::small);
}

}  // namespace
}  // namespace quantorium
