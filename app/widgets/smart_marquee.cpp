/*
 * Scrolls a text only while it is wider than the widget. A resize or a new text leads to relayout,
 * which starts or stops the loop; while it runs, a periodic timer calls tick, which works out the
 * offset from the time since _passStart, and paintEvent draws from that offset.
 */
#include "widgets/smart_marquee.h"

#include <QFontMetrics>
#include <QPainter>
#include <QResizeEvent>

#include <cmath>

namespace quantorium {

SmartMarquee::SmartMarquee(QString text, QWidget* parent, Clock& clock)
    : QWidget(parent), _clock(clock), _text(std::move(text)) {
  // The ignored width lets a layout make the widget narrower than its text, which is when
  // scrolling starts.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void SmartMarquee::setText(const QString& text) {
  if (text == _text) return;
  _text = text;
  relayout();
  update();
}

int SmartMarquee::textWidth() const { return fontMetrics().horizontalAdvance(_text); }

QSize SmartMarquee::sizeHint() const { return {textWidth(), fontMetrics().height()}; }
QSize SmartMarquee::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void SmartMarquee::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void SmartMarquee::relayout() {
  const int tw = textWidth();
  if (tw <= width()) {
    stopLoop();
    return;
  }
  // A resize that still leaves the text too wide keeps the running loop; restarting would throw
  // the text back to 0 at every step of a window drag.
  if (_running && tw == _loopWidth && _text == _loopText) return;
  _loopWidth = tw;
  _loopText = _text;
  _running = true;
  const double distance = tw + kGap;
  // A 168 px text has 200 px to travel, which takes 4000 ms.
  _passDuration = std::chrono::milliseconds(std::llround(distance / kSpeedPxPerSecond * 1000));
  _passStart = _clock.monotonicNow();
  _offset = 0;
  _frames = _clock.periodic(kFramePeriod, [this] { tick(); });
}

void SmartMarquee::stopLoop() {
  _running = false;
  _frames.cancel();
  _offset = 0;
  update();
}

void SmartMarquee::tick() {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(_clock.monotonicNow() - _passStart);
  const auto cycle = _passDuration + kPause;
  if (_passDuration.count() <= 0) return;
  // Using elapsed time rather than counting ticks means late frames do not slow the text. With a
  // 4000 ms pass the cycle is 4350 ms, so 5350 ms after the start inCycle is 1000 and a 200 px
  // distance gives offset 50.
  const auto inCycle = since % cycle;
  // At the end of a pass the second copy stands where the first began: back to 0, then the pause.
  _offset = inCycle < _passDuration ? double(scrollDistance()) * double(inCycle.count()) / double(_passDuration.count())
                                    : 0.0;
  update();
}

void SmartMarquee::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  const QRect area = rect();
  if (!_running) {
    const QString shown = fontMetrics().elidedText(_text, Qt::ElideRight, area.width());
    painter.drawText(area, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    return;
  }
  painter.setClipRect(area);
  const double x = -_offset;
  painter.drawText(QRectF(x, 0, _loopWidth, area.height()), Qt::AlignLeft | Qt::AlignVCenter, _text);
  painter.drawText(QRectF(x + _loopWidth + kGap, 0, _loopWidth, area.height()), Qt::AlignLeft | Qt::AlignVCenter, _text);
}

}  // namespace quantorium
