#pragma once
// The entries of the measuring page's app bars: a framed group of items with an optional small
// title above them (highlighted: a gradient from the primary colour), and an item that is an icon
// with a label of at most two lines below it.
//
// Thread contract: the UI thread.

#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QHBoxLayout;

namespace quantorium {

class MeasuringBarGroup : public QWidget {
 public:
  MeasuringBarGroup(std::vector<QWidget*> items, std::optional<QString> title = std::nullopt, bool highlighted = false,
                    QWidget* parent = nullptr);
  bool isHighlighted() const { return _highlighted; }
  const std::optional<QString>& title() const { return _title; }
  // Appends an item after the others.
  void addItem(QWidget* item);
  // Replaces every item.
  void setItems(std::vector<QWidget*> items);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QString> _title;
  bool _highlighted;
  QHBoxLayout* _items;
};

class MeasuringBarItem : public QToolButton {
 public:
  using Action = std::function<void()>;
  MeasuringBarItem(const QIcon& icon, const QString& label, Action action, std::optional<QString> tooltip = std::nullopt,
                   QWidget* parent = nullptr);
  void setLabel(const QString& label) { setText(label); }
  QString label() const { return text(); }

 private:
  Action _action;
};


// The theme's primary colour of the measure tab.
QColor measuringPrimaryColour();

}  // namespace quantorium
