// Choosing active cells on the grid with the mouse: a drag selects the cells it crosses in order,
// the right button deselects, and the page's mask keeps whatever lies beyond the 16 x 16 grid.

#include <QTest>

#include "device_pages/select_active_cells_page.h"
#include "device_pages_fixture.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

QPoint centreOf(const SelectedCellsGrid& grid, int cell) { return grid.cellRect(cell).center(); }

// A press on the first cell, a move through each further one, a release on the last.
void drag(SelectedCellsGrid& grid, const std::vector<int>& cells, Qt::MouseButton button) {
  // The list must not be empty, as its first and last cells are read without a check. With a
  // single cell the loop is skipped and the drag is a plain click.
  QTest::mousePress(&grid, button, Qt::NoModifier, centreOf(grid, cells.front()));
  for (std::size_t i = 1; i < cells.size(); ++i) {
    // In a move event no button has just changed, so the first button argument is NoButton and the
    // held one goes into the second. Leaving that out would make the move look like one without a
    // drag.
    QMouseEvent move(QEvent::MouseMove, centreOf(grid, cells[i]), grid.mapToGlobal(centreOf(grid, cells[i])), Qt::NoButton,
                     button, Qt::NoModifier);
    QApplication::sendEvent(&grid, &move);
  }
  QTest::mouseRelease(&grid, button, Qt::NoModifier, centreOf(grid, cells.back()));
}

TEST(SelectActiveCellsTest, DraggingSelectsTheCrossedCellsInOrderAndTheRightButtonDeselects) {
  std::vector<std::vector<int>> reports;
  SelectActiveCells cells({}, [&](const std::vector<int>& selection) { reports.push_back(selection); });
  cells.resize(480, 480);
  cells.show();
  auto& grid = *cells.grid();
  // Checks both ends of the grid: 16 x 16 cells are numbered 0 to 255.
  EXPECT_EQ(grid.cellAt(centreOf(grid, 0)), 0);
  EXPECT_EQ(grid.cellAt(centreOf(grid, 255)), 255);

  drag(grid, {17, 18, 19}, Qt::LeftButton);
  EXPECT_EQ(grid.selection(), (std::vector<int>{17, 18, 19}));
  // One report for each cell reached; the release on the last cell adds none.
  EXPECT_EQ(reports.size(), 3u);

  // Dragging back over a selected cell adds nothing; the right button on an unselected cell still reports.
  drag(grid, {19, 18}, Qt::LeftButton);
  EXPECT_EQ(grid.selection(), (std::vector<int>{17, 18, 19}));
  reports.clear();
  drag(grid, {40}, Qt::RightButton);
  EXPECT_EQ(reports, (std::vector<std::vector<int>>{{17, 18, 19}}));
  drag(grid, {18, 19}, Qt::RightButton);
  EXPECT_EQ(grid.selection(), (std::vector<int>{17}));
  testing::saveScreenshot(&cells, "select_active_cells");
}

TEST(SelectActiveCellsTest, TheMaskFollowsTheGridAndKeepsWhatLiesBeyondIt) {
  struct Case {
    std::size_t length;
    std::vector<int> selection;
    std::size_t expectedLength;
  };
  // A mask shorter than the grid grows to 256, and a longer one keeps its length. The 64 case also
  // selects cell 100, which the old mask had no place for.
  for (const Case& c : std::vector<Case>{{64, {3, 5, 100}, 256}, {256, {0}, 256}, {4096, {255}, 4096}}) {
    std::vector<bool> mask(c.length, false);
    // Applies only to the 4096 case. Both cells lie past 255, where the grid can neither show nor
    // clear them.
    if (c.length > 300) mask[300] = mask[4095] = true;
    mask[1] = true;
    const auto next = maskWithSelection(mask, c.selection);
    ASSERT_EQ(next.size(), c.expectedLength);
    EXPECT_FALSE(next[1]) << "a cell left out of the selection goes";
    for (const int cell : c.selection) EXPECT_TRUE(next[static_cast<std::size_t>(cell)]);
    if (c.length > 300) EXPECT_TRUE(next[300] && next[4095]) << "cells beyond the grid stay";
  }
}

TEST(SelectActiveCellsTest, ThePageShowsTheInitialMaskAndSavesTheChangedOneOrTheInitialOneUnchanged) {
  device_pages_testing::NavigatorWindow host;
  std::vector<bool> initial(64, false);
  initial[3] = initial[5] = true;
  std::vector<std::vector<bool>> saved;
  auto* page = new SelectActiveCellsPage(initial, [&](std::vector<bool> mask) { saved.push_back(std::move(mask)); },
                                         QString("Left mat"));
  host.navigator.push(page);
  ASSERT_TRUE(testing::waitUntil([&] { return page->isVisible(); }));
  auto& grid = *page->cells()->grid();
  // The 64 entries of the mask become a list of the cells that are on, in rising order.
  EXPECT_EQ(grid.selection(), (std::vector<int>{3, 5}));

  QTest::mouseClick(&grid, Qt::LeftButton, Qt::NoModifier, centreOf(grid, 100));
  testing::saveScreenshot(&host.window, "select_active_cells_page");
  testing::buttonNamed(page, "saveActiveCells")->click();
  ASSERT_EQ(saved.size(), 1u);
  // Cell 100 lies outside the initial 64 entries, so the changed mask is saved at the grid's full
  // 256.
  ASSERT_EQ(saved[0].size(), 256u);
  std::vector<int> on;
  for (std::size_t i = 0; i < saved[0].size(); ++i) {
    if (saved[0][i]) on.push_back(static_cast<int>(i));
  }
  EXPECT_EQ(on, (std::vector<int>{3, 5, 100}));
  EXPECT_TRUE(testing::waitUntil([&] { return host.stack->count() == 1; }));

  auto* again = new SelectActiveCellsPage(initial, [&](std::vector<bool> mask) { saved.push_back(std::move(mask)); });
  host.navigator.push(again);
  testing::buttonNamed(again, "saveActiveCells")->click();
  ASSERT_EQ(saved.size(), 2u);
  // With no cell touched the saved mask equals the initial one in length too: it stays at 64
  // entries and is not widened to 256.
  EXPECT_EQ(saved[1], initial);
}

}  // namespace
}  // namespace quantorium
