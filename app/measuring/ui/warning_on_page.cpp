/*
 * Draws the warning sign and arranges it with its message for the width at hand. The constructor
 * builds one box layout, and each resize goes through the same arranging step, which turns the
 * layout's direction and adjusts gap, icon and content. No widget is replaced when the form
 * changes.
 */
#include "measuring/ui/warning_on_page.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>

namespace quantorium {

// Shapes are given as fractions of the size, so the sign scales without an image file. At 60 the
// triangle's tip is at (30, 4.8) and its base runs from x 2.4 to 57.6 at y 54.
QPixmap warningIcon(const QColor& colour, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const double s = size;
  QPainterPath triangle;
  triangle.moveTo(s / 2, s * 0.08);
  triangle.lineTo(s * 0.96, s * 0.9);
  triangle.lineTo(s * 0.04, s * 0.9);
  triangle.closeSubpath();
  painter.fillPath(triangle, colour);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  painter.drawRoundedRect(QRectF(s * 0.46, s * 0.34, s * 0.08, s * 0.32), s * 0.03, s * 0.03);
  painter.drawEllipse(QPointF(s / 2, s * 0.77), s * 0.05, s * 0.05);
  return pixmap;
}

WarningOnPage::WarningOnPage(WarningLevel level, QWidget* content, QWidget* parent)
    : QWidget(parent), _level(level), _content(content), _icon(new QLabel), _layout(new QBoxLayout(QBoxLayout::LeftToRight, this)) {
  setObjectName("warningOnPage");
  // The layout follows the width the page gives; it never widens the page to the content.
  _layout->setSizeConstraint(QLayout::SetNoConstraint);
  _layout->setContentsMargins(0, 0, 0, 0);
  _layout->addStretch();
  _layout->addWidget(_icon, 0, Qt::AlignCenter);
  // Must stay the third item, after the stretch and the icon, because arrange() finds the gap at
  // index 2.
  _layout->addSpacing(30);
  _layout->addWidget(_content, 0, Qt::AlignCenter);
  _layout->addStretch();
  arrange(kRowLayoutMinWidth);
}

QColor WarningOnPage::iconColour() const { return _level == WarningLevel::warning ? QColor(Qt::yellow) : QColor(Qt::red); }

int WarningOnPage::contentWidth() const { return _row ? kContentWidth : std::min(width(), kContentWidth); }

void WarningOnPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange(event->size().width());
}

void WarningOnPage::arrange(int width) {
  // Set before anything else, since iconSize() below depends on it.
  _row = width >= kRowLayoutMinWidth;
  _layout->setDirection(_row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  if (auto* gap = _layout->itemAt(2)->spacerItem()) {
    gap->changeSize(_row ? 30 : 0, _row ? 0 : 12, QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  _icon->setPixmap(warningIcon(iconColour(), iconSize()));
  _icon->setFixedSize(iconSize(), iconSize());
  // In a column of 300 px the content gets 300, and at 450 it gets 400. The lower bound keeps a
  // negative width from reaching the widget.
  _content->setFixedWidth(_row ? kContentWidth : std::max(0, std::min(width, kContentWidth)));
  // A spacer doesn't announce its own size change, so the layout has to be told to recompute.
  _layout->invalidate();
}

}  // namespace quantorium
