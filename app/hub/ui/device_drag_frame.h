#pragma once
// A reorderable item: it can be dragged by its key and takes drops of other keys of its kind (the
// mime type). A drop of a key on its own item, or of data of another kind, is refused. While
// dragged, its place shows it at 40 % opacity; under the pointer goes its picture in the
// feedback size, at the feedback opacity, held where the pointer took it.
//
//   new DeviceDragFrame(id, item, [&](auto& from, auto& to) { order.reorderHulva(from, to); });
//
// Thread contract: the UI thread.

#include <QFrame>
#include <QSize>

#include <functional>
#include <string>

class QMimeData;

namespace quantorium {

inline constexpr const char* kDeviceKeyMimeType = "application/x-quantorium-device-key";
inline constexpr const char* kDeviceSectionMimeType = "application/x-quantorium-device-section";

struct DragFrameLook {
  const char* mimeType = kDeviceKeyMimeType;
  QSize feedback{340, 500};  // an empty size: the frame's own
  double feedbackOpacity = 0.85;
  bool highlightedFeedback = false;
};

class DeviceDragFrame : public QFrame {
 public:
  using Dropped = std::function<void(const std::string& dragged, const std::string& onto)>;
  DeviceDragFrame(std::string key, QWidget* item, Dropped dropped, DragFrameLook look = {}, QWidget* parent = nullptr);
  const std::string& key() const { return _key; }
  QWidget* item() const { return _item; }
  bool highlighted() const { return _highlighted; }
  // True while this frame is being dragged.
  bool dragging() const { return _dragging; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // The frame is highlighted while another key of its kind hovers over it.
  virtual void showHighlight(bool on);

 private:
  std::string draggedKey(const QMimeData* mime) const;

  std::string _key;
  QWidget* _item;
  Dropped _dropped;
  DragFrameLook _look;
  QPoint _pressedAt;
  bool _pressed = false;
  bool _highlighted = false;
  bool _dragging = false;
};

}  // namespace quantorium
