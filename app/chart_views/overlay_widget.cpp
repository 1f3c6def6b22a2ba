/*
 * Tracks separately whether content is wanted (_entry) and whether it exists (_content), so a
 * posted build can tell that it has been overtaken.
 */
#include "chart_views/overlay_widget.h"

#include <QVBoxLayout>

namespace quantorium {

OverlayWidget::OverlayWidget(QWidget* child, OverlayBuilder overlayBuilder, bool visible, QWidget* parent)
    : QWidget(parent), _child(child), _overlayBuilder(std::move(overlayBuilder)), _visible(visible) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (_child) layout->addWidget(_child);
  if (_visible) insert();
}

OverlayWidget::~OverlayWidget() { remove(); }

void OverlayWidget::setOverlayVisible(bool visible) {
  if (visible == _visible) return;
  _visible = visible;
  if (visible) {
    insert();
  } else {
    remove();
  }
}

void OverlayWidget::insert() {
  _entry = true;
  _afterFrame.post([this] {
    // Hiding and showing again within one turn can queue two builds; the second finds _content set
    // and stops.
    if (!_entry || _content || !_overlayBuilder) return;
    QWidget* layer = window();
    QWidget* content = _overlayBuilder(layer);
    if (!content) return;
    content->setParent(layer);
    content->show();
    content->raise();
    _content = content;
  });
}

void OverlayWidget::remove() {
  _entry = false;
  // The window may have deleted its child first; the QPointer is then null.
  if (_content) delete _content.data();
  _content = nullptr;
}

}  // namespace quantorium
