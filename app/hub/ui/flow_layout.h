#pragma once
// Lays its items out in rows that wrap at the available width, each row aligned to the start or
// the end, with the same gap between items in both directions.
//
// Thread contract: the UI thread.

#include "hub/ui/item_list_layout.h"

namespace quantorium {

class FlowLayout final : public ItemListLayout {
 public:
  enum class RowAlignment { start, end };

  explicit FlowLayout(QWidget* parent = nullptr, int gap = 8, RowAlignment alignment = RowAlignment::start);

  void setRowAlignment(RowAlignment alignment);
  RowAlignment rowAlignment() const { return _alignment; }

  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override { return minimumSize(); }
  void setGeometry(const QRect& rect) override;

 private:
  // Places the items inside rect (only measures when place is false); returns the height used.
  int arrange(const QRect& rect, bool place) const;

  int _gap;
  RowAlignment _alignment;
};

}  // namespace quantorium
