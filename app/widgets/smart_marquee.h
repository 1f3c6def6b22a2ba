#pragma once
// One line of text that scrolls sideways when it does not fit: the text, a gap of 32 px and the
// text again move left at 50 px/s until the second copy stands where the first began, jump back
// (which cannot be seen) and pause 350 ms. A text that fits stands still, aligned to the end.
// A change of text or of its width starts the loop again with the new distance; there is one loop
// per marquee, and it is driven by the clock at screen rate.
//
// Thread contract: the UI thread.

#include <QWidget>

#include <chrono>

#include "foundation/clock.h"

namespace quantorium {

class SmartMarquee : public QWidget {
 public:
  static constexpr int kGap = 32;
  static constexpr double kSpeedPxPerSecond = 50;
  static constexpr std::chrono::milliseconds kPause{350};
  static constexpr Duration kFramePeriod{16'667};

  explicit SmartMarquee(QString text = {}, QWidget* parent = nullptr, Clock& clock = Clock::system());

  void setText(const QString& text);
  QString text() const { return _text; }

  bool isScrolling() const { return _running; }
  // The distance of one pass (text width + gap) and its duration, of the running loop.
  int scrollDistance() const { return _loopWidth + kGap; }
  std::chrono::milliseconds passDuration() const { return _passDuration; }
  double offset() const { return _offset; }
  int textWidth() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void relayout();
  void stopLoop();
  void tick();

  Clock& _clock;
  QString _text;
  bool _running = false;
  int _loopWidth = 0;
  QString _loopText;
  std::chrono::milliseconds _passDuration{0};
  MonotonicTime _passStart;
  double _offset = 0;
  Timer _frames;
};

}  // namespace quantorium
