#pragma once
// Lays its items out in rows that wrap at the available width, each row aligned to the start or
// the end, with the same gap between items in both directions.
//
// Thread contract: the UI thread.

#include <QLayout>
#include <QList>

namespace quantorium {

class FlowLayout final : public QLayout {
 public:
  enum class RowAlignment { start, end };

  explicit FlowLayout(QWidget* parent = nullptr, int gap = 8, RowAlignment alignment = RowAlignment::start);
  ~FlowLayout() override;

  void setRowAlignment(RowAlignment alignment);
  RowAlignment rowAlignment() const { return _alignment; }

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(_items.size()); }
  QLayoutItem* itemAt(int index) const override { return _items.value(index); }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override { return minimumSize(); }
  void setGeometry(const QRect& rect) override;

 private:
  // Places the items inside rect (only measures when place is false); returns the height used.
  int arrange(const QRect& rect, bool place) const;

  QList<QLayoutItem*> _items;
  int _gap;
  RowAlignment _alignment;
};

}  // namespace quantorium
