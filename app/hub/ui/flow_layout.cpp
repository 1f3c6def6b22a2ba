/*
 * Lays items out left to right at their size hints and starts a new row when the next one does not
 * fit. Measuring and placing share arrange, so the reported height matches the rows that are
 * drawn.
 */
#include "hub/ui/flow_layout.h"

#include <QWidget>

#include <algorithm>
#include <vector>

namespace quantorium {

FlowLayout::FlowLayout(QWidget* parent, int gap, RowAlignment alignment)
    : ItemListLayout(parent), _gap(gap), _alignment(alignment) {
  setContentsMargins(0, 0, 0, 0);
}

void FlowLayout::setRowAlignment(RowAlignment alignment) {
  if (_alignment == alignment) return;
  _alignment = alignment;
  invalidate();
}

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

// Large enough for the widest and the tallest item, not for all rows; the full height comes from
// heightForWidth.
QSize FlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : _items) size = size.expandedTo(item->minimumSize());
  const auto margins = contentsMargins();
  return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool place) const {
  const auto margins = contentsMargins();
  const QRect area = rect.adjusted(margins.left(), margins.top(), -margins.right(), -margins.bottom());
  struct Placed {
    QLayoutItem* item;
    QSize size;
  };
  std::vector<std::vector<Placed>> rows(1);
  int rowWidth = 0;
  for (QLayoutItem* item : _items) {
    if (item->isEmpty()) continue;
    const QSize size = item->sizeHint();
    const int needed = rows.back().empty() ? size.width() : rowWidth + _gap + size.width();
    // With width 200, gap 10 and three items of 90, the second ends at 190 and the third would
    // need 290, so it wraps. An item wider than the area still gets a row of its own.
    if (!rows.back().empty() && needed > area.width()) {
      rows.emplace_back();
      rowWidth = size.width();
    } else {
      rowWidth = needed;
    }
    rows.back().push_back({item, size});
  }
  int y = area.y();
  for (const auto& row : rows) {
    if (row.empty()) continue;
    // Starting at minus one gap leaves n - 1 gaps for n items.
    int width = -_gap;
    int height = 0;
    for (const auto& placed : row) {
      width += placed.size.width() + _gap;
      height = std::max(height, placed.size.height());
    }
    int x = _alignment == RowAlignment::end ? area.right() + 1 - width : area.x();
    if (place)
      for (const auto& placed : row) {
        placed.item->setGeometry(QRect(QPoint(x, y), placed.size));
        x += placed.size.width() + _gap;
      }
    y += height + _gap;
  }
  // Each row added a trailing gap, so one is taken off: rows of 30 and 20 with gap 10 advance y by
  // 70 and use 60.
  const int used = y == area.y() ? 0 : y - _gap - area.y();
  return used + margins.top() + margins.bottom();
}

}  // namespace quantorium
