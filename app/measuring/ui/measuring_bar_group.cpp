/*
 * Builds the framed groups and icon buttons that make up the app bars. A group stacks an optional
 * caption over a horizontal row of items and paints its frame behind them; a bar item is a tool
 * button that runs a stored callback when clicked.
 */
#include "measuring/ui/measuring_bar_group.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

namespace quantorium {

QColor measuringPrimaryColour() { return QColor(0x00, 0x61, 0xA4); }

MeasuringBarGroup::MeasuringBarGroup(std::vector<QWidget*> items, std::optional<QString> title, bool highlighted,
                                     QWidget* parent)
    : QWidget(parent), _title(std::move(title)), _highlighted(highlighted), _items(new QHBoxLayout) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(6, 4, 6, 4);
  column->setSpacing(2);
  if (_title) {
    auto* caption = new QLabel(*_title);
    caption->setObjectName("groupTitle");
    QFont small = caption->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    caption->setFont(small);
    caption->setAlignment(Qt::AlignHCenter);
    column->addWidget(caption);
  }
  _items->setContentsMargins(0, 0, 0, 0);
  _items->setSpacing(4);
  column->addLayout(_items, 1);
  setItems(std::move(items));
}

void MeasuringBarGroup::addItem(QWidget* item) { _items->addWidget(item); }

void MeasuringBarGroup::setItems(std::vector<QWidget*> items) {
  // takeAt() releases the layout item but not its widget, so the two are freed apart.
  // deleteLater() keeps the widget valid until control is back in the event loop, in case its own
  // handler made this call. The new items must not include an old one, which is already due for
  // deletion.
  while (auto* old = _items->takeAt(0)) {
    if (old->widget()) old->widget()->deleteLater();
    delete old;
  }
  for (auto* item : items) _items->addWidget(item);
}

void MeasuringBarGroup::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Inset by one pixel so that the outline, centred on the frame's edge, is not clipped by the
  // widget's border.
  const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
  if (_highlighted) {
    QLinearGradient gradient(frame.topLeft(), frame.bottomLeft());
    QColor top = measuringPrimaryColour();
    // Alpha is out of 255: the tint fades from about 19 percent at the top to 3 percent at the
    // bottom.
    top.setAlpha(48);
    QColor bottom = measuringPrimaryColour();
    bottom.setAlpha(8);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.setBrush(gradient);
  } else {
    painter.setBrush(Qt::NoBrush);
  }
  painter.setPen(QPen(palette().color(QPalette::Mid), 1));
  painter.drawRoundedRect(frame, 8, 8);
}

MeasuringBarItem::MeasuringBarItem(const QIcon& icon, const QString& label, Action action,
                                   std::optional<QString> tooltip, QWidget* parent)
    : QToolButton(parent), _action(std::move(action)) {
  setIcon(icon);
  setIconSize({26, 26});
  setText(label);
  setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  setAutoRaise(true);
  setMinimumWidth(70);
  if (tooltip) setToolTip(*tooltip);
  connect(this, &QToolButton::clicked, this, [this] {
    // Calling an empty std::function throws, so an item without an action ignores the click.
    if (_action) _action();
  });
}

}  // namespace quantorium
