#pragma once
// A row that is never laid out narrower than its content: where its place is narrower, the content
// keeps its full width and scrolls sideways, instead of being squeezed until labels are cut.
//
//   layout->addWidget(new SidewaysStrip(appBar));
//
// Thread contract: the UI thread.

#include <QScrollArea>

namespace quantorium {

class SidewaysStrip final : public QScrollArea {
 public:
  // Takes the content as its own.
  explicit SidewaysStrip(QWidget* content, QWidget* parent = nullptr);

  QWidget* content() const { return _content; }
  // As tall as the content plus a scroll bar, as wide as the content.
  QSize sizeHint() const override;
  // Any width, the full height.
  QSize minimumSizeHint() const override;

 private:
  QWidget* _content;
};

}  // namespace quantorium
