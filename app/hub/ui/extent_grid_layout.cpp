#include "hub/ui/extent_grid_layout.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace quantorium {

ExtentGridLayout::ExtentGridLayout(QWidget* parent, Cells cells) : ItemListLayout(parent), _cells(cells) {
  setContentsMargins(0, 0, 0, 0);
}

int ExtentGridLayout::columnsFor(int width) const {
  const int gap = _cells.horizontalGap;
  // The fewest columns n with (width - (n - 1) * gap) / n <= maxWidth.
  const double columns = std::ceil(double(width + gap) / double(std::max(1, _cells.maxWidth + gap)));
  return std::max(1, static_cast<int>(columns));
}

QSize ExtentGridLayout::cellFor(int width) const {
  const int columns = columnsFor(width);
  const int cellWidth = std::max(1, (width - (columns - 1) * _cells.horizontalGap) / columns);
  const int height = _cells.fixedHeight > 0 ? _cells.fixedHeight
                                            : static_cast<int>(std::lround(cellWidth / std::max(0.01, _cells.widthToHeight)));
  return {cellWidth, height};
}

int ExtentGridLayout::shownCount() const {
  return static_cast<int>(std::count_if(_items.begin(), _items.end(), [](QLayoutItem* i) { return !i->isEmpty(); }));
}

int ExtentGridLayout::heightForWidth(int width) const {
  const auto margins = contentsMargins();
  const int inner = width - margins.left() - margins.right();
  const int shown = shownCount();
  if (shown == 0) return margins.top() + margins.bottom();
  const int rows = (shown + columnsFor(inner) - 1) / columnsFor(inner);
  return rows * cellFor(inner).height() + (rows - 1) * _cells.verticalGap + margins.top() + margins.bottom();
}

QSize ExtentGridLayout::minimumSize() const {
  // The least height of any width: a minimum taken at one width would hold the grid at that
  // width's height wherever it is wider (two rows where the cells stand side by side), and its
  // scroller would scroll through empty space.
  const auto margins = contentsMargins();
  const int across = margins.left() + margins.right();
  const int shown = shownCount();
  int least = heightForWidth(across);
  // Within one count of columns the cells grow with the width: each count is lowest at its
  // narrowest width, one pixel more than `columns - 1` cells of the maximum width and their gaps.
  for (int columns = 2; columns <= shown; ++columns) {
    const int narrowest = (columns - 1) * _cells.maxWidth + (columns - 2) * _cells.horizontalGap + 1;
    least = std::min(least, heightForWidth(across + narrowest));
  }
  return {across, least};
}

QSize ExtentGridLayout::sizeHint() const {
  const auto margins = contentsMargins();
  const int width = _cells.maxWidth + margins.left() + margins.right();
  return {width, heightForWidth(width)};
}

void ExtentGridLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const auto margins = contentsMargins();
  const QRect area = rect.adjusted(margins.left(), margins.top(), -margins.right(), -margins.bottom());
  const int columns = columnsFor(area.width());
  const QSize cell = cellFor(area.width());
  int index = 0;
  for (QLayoutItem* item : _items) {
    if (item->isEmpty()) continue;
    const int row = index / columns;
    const int column = index % columns;
    item->setGeometry(QRect(area.x() + column * (cell.width() + _cells.horizontalGap),
                            area.y() + row * (cell.height() + _cells.verticalGap), cell.width(), cell.height()));
    ++index;
  }
}

}  // namespace quantorium
