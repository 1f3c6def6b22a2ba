/*
 * Turns a left press and enough movement into a Qt drag that carries the frame's key as mime data,
 * and on the receiving frame turns a drop into a callback with both keys. The frame moves nothing
 * itself: the callback's owner changes the order and may replace the frames while the drag is
 * still running.
 */
#include "hub/ui/device_drag_frame.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsOpacityEffect>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QVBoxLayout>

namespace quantorium {

DeviceDragFrame::DeviceDragFrame(std::string key, QWidget* item, Dropped dropped, DragFrameLook look, QWidget* parent)
    : QFrame(parent), _key(std::move(key)), _item(item), _dropped(std::move(dropped)), _look(look) {
  setObjectName(QString::fromStdString("deviceDragFrame_" + _key));
  setAcceptDrops(true);
  setCursor(Qt::SizeAllCursor);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->addWidget(item);
  showHighlight(false);
}

// The border keeps its one pixel when off and only turns transparent, so the item does not shift.
void DeviceDragFrame::showHighlight(bool on) {
  _highlighted = on;
  setStyleSheet(on ? "DeviceDragFrame { border: 1px solid palette(highlight); }"
                   : "DeviceDragFrame { border: 1px solid transparent; }");
}

std::string DeviceDragFrame::draggedKey(const QMimeData* mime) const {
  if (!mime || !mime->hasFormat(_look.mimeType)) return {};
  return mime->data(_look.mimeType).toStdString();
}

void DeviceDragFrame::mousePressEvent(QMouseEvent* event) {
  _pressed = event->button() == Qt::LeftButton;
  _pressedAt = event->position().toPoint();
  if (!_pressed) {
    QFrame::mousePressEvent(event);
    return;
  }
  // Taken here, so that a frame around this one (a section around its devices) does not start a
  // drag of its own from the same press.
  event->accept();
}

void DeviceDragFrame::mouseReleaseEvent(QMouseEvent* event) {
  _pressed = false;
  QFrame::mouseReleaseEvent(event);
}

// The distance is the sum of both axes: with a start distance of 10, a move by (6, 3) does nothing
// yet and one by (6, 4) starts the drag.
void DeviceDragFrame::mouseMoveEvent(QMouseEvent* event) {
  if (!_pressed || (event->position().toPoint() - _pressedAt).manhattanLength() < QApplication::startDragDistance()) {
    QFrame::mouseMoveEvent(event);
    return;
  }
  _pressed = false;
  auto* mime = new QMimeData;
  mime->setData(_look.mimeType, QByteArray::fromStdString(_key));
  auto* drag = new QDrag(this);
  drag->setMimeData(mime);
  if (_look.highlightedFeedback) showHighlight(true);
  const QPixmap picture = grab();
  // Its place stays, faded and without highlight, while the picture travels.
  if (_look.highlightedFeedback) showHighlight(false);
  // The hot spot below is scaled to this size: a press at x 80 in a frame 320 wide gives 65 in a
  // picture 260 wide.
  const QSize size = _look.feedback.isEmpty() ? picture.size() : _look.feedback;
  QPixmap feedback(size);
  feedback.fill(Qt::transparent);
  {
    QPainter painter(&feedback);
    painter.setOpacity(_look.feedbackOpacity);
    painter.drawPixmap(feedback.rect(), picture);
  }
  drag->setPixmap(feedback);
  // Held where the pointer took hold of the frame.
  drag->setHotSpot(QPoint(_pressedAt.x() * size.width() / std::max(1, width()),
                          _pressedAt.y() * size.height() / std::max(1, height())));
  // exec returns only after the drag has ended, and this frame may be deleted by then; the guard
  // turns null in that case.
  QPointer<DeviceDragFrame> self = this;
  // Set after the grab, so the travelling picture is not faded too. The widget owns the effect,
  // and setting null below deletes it.
  auto* faded = new QGraphicsOpacityEffect(this);
  faded->setOpacity(0.4);
  setGraphicsEffect(faded);
  _dragging = true;
  drag->exec(Qt::MoveAction);
  // A drop may have rebuilt the list meanwhile.
  if (!self) return;
  _dragging = false;
  setGraphicsEffect(nullptr);
}

void DeviceDragFrame::dragEnterEvent(QDragEnterEvent* event) {
  const auto key = draggedKey(event->mimeData());
  if (key.empty() || key == _key) {
    event->ignore();
    return;
  }
  showHighlight(true);
  event->acceptProposedAction();
}

void DeviceDragFrame::dragLeaveEvent(QDragLeaveEvent* event) {
  showHighlight(false);
  QFrame::dragLeaveEvent(event);
}

void DeviceDragFrame::dropEvent(QDropEvent* event) {
  showHighlight(false);
  const auto key = draggedKey(event->mimeData());
  if (key.empty() || key == _key) {
    event->ignore();
    return;
  }
  // Accepted before the callback, which comes last because it may rebuild the list this frame
  // belongs to.
  event->acceptProposedAction();
  if (_dropped) _dropped(key, _key);
}

}  // namespace quantorium
