#include "widgets/sideways_strip.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quantorium {

namespace {

// Holds the content at no less than the width it asks for, and tells the strip when the content
// asks for another size (a label that grew): the strip sizes it and itself anew.
class FullWidthHolder final : public QWidget {
 public:
  FullWidthHolder(QScrollArea& strip, QWidget& content) : _strip(strip), _content(content) {}
  // What the content's own layout asks for: a content may report a smaller preferred size (an app
  // bar that reports no width of its own).
  QSize sizeHint() const override {
    const QSize own = _content.sizeHint();
    if (!_content.layout()) return own;
    return own.expandedTo(_content.layout()->totalSizeHint());
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  bool event(QEvent* event) override {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest) {
      QCoreApplication::postEvent(&_strip, new QEvent(QEvent::LayoutRequest));
      _strip.updateGeometry();
    }
    return handled;
  }

 private:
  QScrollArea& _strip;
  QWidget& _content;
};

}  // namespace

SidewaysStrip::SidewaysStrip(QWidget* content, QWidget* parent) : QScrollArea(parent), _content(content) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* holder = new FullWidthHolder(*this, *content);
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(content);
  setWidget(holder);
}

QSize SidewaysStrip::sizeHint() const {
  const QSize inner = widget()->sizeHint();
  return {inner.width(), inner.height() + horizontalScrollBar()->sizeHint().height()};
}

QSize SidewaysStrip::minimumSizeHint() const { return {0, sizeHint().height()}; }

}  // namespace quantorium
