#pragma once
// A grid whose cells are as wide as the width allows with no cell wider than the maximum: the
// columns are the fewest that keep each cell within it, and the cells share the width equally. A
// cell's height is fixed or follows its width by a ratio (width : height). The grid takes the
// height of its rows.
//
// Thread contract: the UI thread.

#include "hub/ui/item_list_layout.h"

namespace quantorium {

class ExtentGridLayout final : public ItemListLayout {
 public:
  struct Cells {
    int maxWidth = 320;
    int fixedHeight = 0;       // 0: the height follows the ratio
    double widthToHeight = 1;  // used without a fixed height
    int horizontalGap = 0;
    int verticalGap = 0;
  };

  ExtentGridLayout(QWidget* parent, Cells cells);

  // Columns and cell size for an available width.
  int columnsFor(int width) const;
  QSize cellFor(int width) const;

  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  // As narrow as its margins, and as low as the grid is at the width that lays it out lowest.
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  int shownCount() const;

  Cells _cells;
};

}  // namespace quantorium
