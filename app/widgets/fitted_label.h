#pragma once
// One line of text that fits the width it is given instead of being cut at its edge: the font may
// shrink in whole points from a full size down to a smallest one, and what still does not fit ends
// in an ellipsis. The layout sees the whole text at the full size as the preferred width and an
// ellipsis as the least, so in a row it gives way instead of pushing its neighbours out.
//
//   auto* name = new FittedLabel(deviceName);
//   name->setPointSizes(14, 12);         // shrink from 14 pt to 12 pt, then cut
//   auto* value = new FittedLabel(text);  // no point sizes: cut at once, font untouched
//   value->setFullText(next);            // QLabel::setText would bypass the fitting
//
// text() is what shows (the cut form where it is cut); fullText() is the whole text.
//
// Thread contract: the UI thread.

#include <QLabel>

#include <optional>

namespace quantorium {

class FittedLabel : public QLabel {
 public:
  explicit FittedLabel(const QString& text = {}, QWidget* parent = nullptr);

  void setFullText(const QString& text);
  const QString& fullText() const { return _full; }
  // The font's point size when the whole text fits and the smallest it shrinks to before the text
  // is cut. Without them the font keeps its size.
  void setPointSizes(double full, double smallest);
  // The point size the text shows at now.
  double shownPointSize() const;
  bool isCut() const { return text() != _full; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct PointSizes {
    double full;
    double smallest;
  };
  QFont fontAt(double pointSize) const;
  bool fits(const QFont& font, int room) const;
  void showAt(double pointSize);
  QSize lineSize(const QString& text, const QFont& font) const;
  void fit();

  QString _full;
  std::optional<PointSizes> _sizes;
  bool _settingFont = false;
};

}  // namespace quantorium
