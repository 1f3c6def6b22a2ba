#pragma once
// The item list every custom layout of the devices pages keeps: items in the order they were
// added, owned by the layout. A layout derives from it and places the items itself.
//
// Thread contract: the UI thread.

#include <QLayout>
#include <QList>

namespace quantorium {

class ItemListLayout : public QLayout {
 public:
  using QLayout::QLayout;
  ~ItemListLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }

  void addItem(QLayoutItem* item) override { _items.append(item); }
  int count() const override { return static_cast<int>(_items.size()); }
  QLayoutItem* itemAt(int index) const override { return _items.value(index); }
  QLayoutItem* takeAt(int index) override { return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr; }

 protected:
  QList<QLayoutItem*> _items;
};

}  // namespace quantorium
