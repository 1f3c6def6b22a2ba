#pragma once
// Shows its child in place and, while visible, a second piece of content in the layer above the
// page (the window's top level, where drawers and pop-ups live). The content is built and
// inserted one turn after it becomes visible, because the page may be in the middle of building
// itself; an element hidden or destroyed within that turn inserts nothing. Hiding or destroying
// removes the content at once.

#include <QPointer>
#include <QWidget>

#include <functional>

#include "chart_views/after_frame_queue.h"

namespace quantorium {

class OverlayWidget : public QWidget {
 public:
  // Builds the content over `layer` (the top-level window); the content places itself.
  using OverlayBuilder = std::function<QWidget*(QWidget* layer)>;

  OverlayWidget(QWidget* child, OverlayBuilder overlayBuilder, bool visible, QWidget* parent = nullptr);
  ~OverlayWidget() override;

  // A rebuild with another flag: shows or removes the content; the same flag changes nothing.
  void setOverlayVisible(bool visible);
  bool isOverlayVisible() const { return _visible; }
  // Read when the content is next built.
  void setOverlayBuilder(OverlayBuilder overlayBuilder) { _overlayBuilder = std::move(overlayBuilder); }
  QWidget* child() const { return _child; }
  // The inserted content, or null.
  QWidget* overlayContent() const { return _content; }

 private:
  void insert();
  void remove();

  QWidget* _child;
  OverlayBuilder _overlayBuilder;
  bool _visible;
  bool _entry = false;
  QPointer<QWidget> _content;
  AfterFrameQueue _afterFrame;
};

}  // namespace quantorium
