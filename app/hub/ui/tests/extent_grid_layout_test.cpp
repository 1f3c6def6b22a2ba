#include <gtest/gtest.h>

#include <QWidget>

#include <algorithm>
#include <climits>
#include <string>

#include "hub/ui/extent_grid_layout.h"

namespace quantorium {
namespace {

// The grid's minimum height bounds every width it may be laid out at, and is reached at one of
// them: a scroller that gives the grid the greater of its minimum and its height for the width
// then gives it exactly that height. Cells of a fixed height are lowest all in one row; cells that
// follow their width lowest at the narrowest width.
TEST(ExtentGridLayoutTest, TheMinimumHeightIsTheLowestOfAnyWidth) {
  struct Case {
    const char* what;
    ExtentGridLayout::Cells cells;
    int items;
    int lowest;
  };
  const Case cases[] = {
      {"devices page, two mats", {340, 500, 1, 5, 10}, 2, 500},
      {"devices page, five mats", {340, 500, 1, 5, 10}, 5, 500},
      {"devices page, one mat", {340, 500, 1, 5, 10}, 1, 500},
      {"measure page strip, three cards", {320, 0, 0.68, 0, 0}, 3, 3},
  };
  for (const auto& c : cases) {
    QWidget host;
    auto* grid = new ExtentGridLayout(&host, c.cells);
    for (int i = 0; i < c.items; ++i) grid->addWidget(new QWidget);
    host.show();
    int lowest = INT_MAX;
    for (int width = 0; width <= (c.items + 1) * (c.cells.maxWidth + c.cells.horizontalGap); ++width) {
      const int height = grid->heightForWidth(width);
      lowest = std::min(lowest, height);
      ASSERT_LE(grid->minimumSize().height(), height) << c.what << " at " << width << " px";
    }
    EXPECT_EQ(grid->minimumSize().height(), lowest) << c.what;
    EXPECT_EQ(grid->minimumSize().height(), c.lowest) << c.what;
    EXPECT_EQ(grid->minimumSize().width(), 0) << c.what;
  }
}

}  // namespace
}  // namespace quantorium
