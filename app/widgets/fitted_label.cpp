#include "widgets/fitted_label.h"

#include <QEvent>
#include <QFontMetrics>

#include <algorithm>
#include <cmath>

namespace quantorium {

namespace {

constexpr auto kEllipsis = u"\u2026";

}  // namespace

FittedLabel::FittedLabel(const QString& text, QWidget* parent) : QLabel(parent), _full(text) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  QLabel::setText(text);
}

void FittedLabel::setFullText(const QString& text) {
  if (text == _full) return;
  _full = text;
  updateGeometry();
  fit();
}

void FittedLabel::setPointSizes(double full, double smallest) {
  _sizes = PointSizes{full, std::min(full, smallest)};
  updateGeometry();
  fit();
}

double FittedLabel::shownPointSize() const { return font().pointSizeF(); }

QFont FittedLabel::fontAt(double pointSize) const {
  QFont shown = font();
  shown.setPointSizeF(pointSize);
  return shown;
}

bool FittedLabel::fits(const QFont& font, int room) const {
  // The eliding's own measure: a whole-pixel advance can round below the text's true width.
  return QFontMetrics(font).elidedText(_full, Qt::ElideRight, room) == _full;
}

QSize FittedLabel::lineSize(const QString& text, const QFont& font) const {
  const QFontMetricsF metrics(font);
  const QMargins margins = contentsMargins();
  const int width = static_cast<int>(std::ceil(metrics.horizontalAdvance(text)));
  const int height = static_cast<int>(std::ceil(metrics.height()));
  return {width + margins.left() + margins.right() + 2 * margin(), height + margins.top() + margins.bottom() + 2 * margin()};
}

QSize FittedLabel::sizeHint() const { return lineSize(_full, _sizes ? fontAt(_sizes->full) : font()); }

QSize FittedLabel::minimumSizeHint() const {
  // The line keeps the height of its full size however far it shrinks.
  const QSize least = lineSize(QString::fromUtf16(kEllipsis), _sizes ? fontAt(_sizes->smallest) : font());
  return {least.width(), sizeHint().height()};
}

void FittedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  fit();
}

void FittedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // A font from outside (the parent's, a bolder one) measures the text anew; the point size the
  // fitting itself sets does not.
  if (event->type() == QEvent::FontChange && !_settingFont) {
    updateGeometry();
    fit();
  }
}

void FittedLabel::showAt(double pointSize) {
  if (font().pointSizeF() == pointSize) return;
  _settingFont = true;
  setFont(fontAt(pointSize));
  _settingFont = false;
}

void FittedLabel::fit() {
  // Until a layout has given it a width the label shows its whole text.
  if (!testAttribute(Qt::WA_Resized)) {
    if (_sizes) showAt(_sizes->full);
    if (text() != _full) QLabel::setText(_full);
    return;
  }
  const int room = std::max(0, contentsRect().width() - 2 * margin());
  if (_sizes) {
    double size = _sizes->full;
    while (size > _sizes->smallest && !fits(fontAt(size), room)) {
      size = std::max(_sizes->smallest, size - 1);
    }
    showAt(size);
  }
  const QString shown = fontMetrics().elidedText(_full, Qt::ElideRight, room);
  if (shown != text()) QLabel::setText(shown);
}

}  // namespace quantorium
