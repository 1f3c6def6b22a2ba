/*
 * Turns clicks, taps and holds on a row of playback controls into events for a shared
 * PlaybackBloc. Clicks on four of the buttons map straight to events, while Prev and Next go
 * through eventFilter(), where a timer tells a tap from a hold. State flows back for the loop
 * switch alone. The widget has no Qt layout: arrange() both measures and places the items, in the
 * order they were created, and the size hints and resizeEvent() rely on it.
 */
#include "chart_views/tesmar_chart_playback_controls.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

#include "pressure_charts/playback_bloc.h"

namespace quantorium {

TesmarChartPlaybackControls::TesmarChartPlaybackControls(std::shared_ptr<PlaybackBloc> playback, QWidget* parent,
                                                         Clock& clock)
    : QWidget(parent), _playback(std::move(playback)), _clock(clock) {
  setObjectName("playbackControls");
  auto* first = addButton("First", QStyle::SP_MediaSkipBackward);
  _previous.button = addButton("Prev", QStyle::SP_MediaSeekBackward);
  // Hold defaults to forward, so just this one is turned round; pressed() and released() read the
  // flag to pick the direction.
  _previous.forward = false;
  auto* play = addButton("Play", QStyle::SP_MediaPlay);
  auto* stop = addButton("Stop", QStyle::SP_MediaStop);
  _next.button = addButton("Next", QStyle::SP_MediaSeekForward);
  auto* last = addButton("Last", QStyle::SP_MediaSkipForward);
  QObject::connect(first, &QToolButton::clicked, this, [this] { _playback->add(playback::FirstFrame{}); });
  QObject::connect(play, &QToolButton::clicked, this, [this] { _playback->add(playback::Play{}); });
  QObject::connect(stop, &QToolButton::clicked, this, [this] { _playback->add(playback::Pause{}); });
  QObject::connect(last, &QToolButton::clicked, this, [this] { _playback->add(playback::LastFrame{}); });
  // Prev and Next act on release: a tap steps once, a hold steps until released.
  _previous.button->installEventFilter(this);
  _next.button->installEventFilter(this);

  // The switch and its icon share one widget, so arrange() treats them as a single item and never
  // wraps between them.
  auto* loop = new QWidget(this);
  auto* loopRow = new QHBoxLayout(loop);
  loopRow->setContentsMargins(0, 0, 0, 0);
  loopRow->setSpacing(2);
  _loop = new QCheckBox(loop);
  _loop->setObjectName("loopSwitch");
  _loop->setToolTip("Loop");
  auto* repeat = new QLabel(loop);
  repeat->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(18, 18));
  repeat->setForegroundRole(QPalette::PlaceholderText);
  loopRow->addWidget(_loop);
  loopRow->addWidget(repeat);
  _items.push_back(loop);
  // clicked comes from the user and not from setChecked(), so the listener below can correct the
  // box without adding another event.
  QObject::connect(_loop, &QCheckBox::clicked, this,
                   [this](bool on) { _playback->add(playback::SetLoopPlayback{on}); });

  _loop->setChecked(_playback->state().loopPlayback);
  _states = _playback->stream().listen([this](const PlaybackState& state) {
    if (_loop->isChecked() != state.loopPlayback) _loop->setChecked(state.loopPlayback);
  });
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

TesmarChartPlaybackControls::~TesmarChartPlaybackControls() {
  // The timer callbacks capture this widget and its Hold members, so a press still pending must
  // not fire after they are gone.
  _previous.timer.cancel();
  _next.timer.cancel();
}

// The label is also the object name and the key that button() compares, so changing the text
// changes the lookup. The position in _items fixes the place in the row.
QToolButton* TesmarChartPlaybackControls::addButton(const QString& label, int icon) {
  auto* button = new QToolButton(this);
  button->setObjectName(label);
  button->setText(label);
  button->setIcon(style()->standardIcon(static_cast<QStyle::StandardPixmap>(icon)));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setAutoRaise(true);
  _items.push_back(button);
  _buttons.push_back(button);
  return button;
}

QToolButton* TesmarChartPlaybackControls::button(const QString& label) const {
  for (auto* b : _buttons) {
    if (b->text() == label) return b;
  }
  return nullptr;
}

bool TesmarChartPlaybackControls::eventFilter(QObject* watched, QEvent* event) {
  for (Hold* hold : {&_previous, &_next}) {
    if (watched != hold->button) continue;
    // The second press of a quick double tap arrives as MouseButtonDblClick and is not matched
    // here, but its release is, so a double tap still steps twice.
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      pressed(*hold);
    } else if (event->type() == QEvent::MouseButtonRelease &&
               static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      released(*hold);
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TesmarChartPlaybackControls::pressed(Hold& hold) {
  hold.stepping = false;
  // With the 500 ms limit, a release after 300 ms finds stepping false and steps once; a release
  // after 800 ms finds it true and just stops the stepping.
  hold.timer = _clock.singleShot(kLongPress, [this, &hold] {
    hold.stepping = true;
    _playback->add(playback::StartFrameByFrame{hold.forward});
  });
}

void TesmarChartPlaybackControls::released(Hold& hold) {
  hold.timer.cancel();
  if (hold.stepping) {
    hold.stepping = false;
    _playback->add(playback::StopFrameByFrame{});
  } else if (hold.forward) {
    _playback->add(playback::NextFrame{});
  } else {
    _playback->add(playback::PreviousFrame{});
  }
}

int TesmarChartPlaybackControls::arrange(int width, bool place) {
  // Lines of items that fit the width, each line centred, items centred vertically in it.
  int y = 0;
  std::size_t i = 0;
  while (i < _items.size()) {
    std::size_t end = i;
    int lineWidth = 0, lineHeight = 0;
    while (end < _items.size()) {
      const QSize hint = _items[end]->sizeHint();
      const int next = lineWidth + (end > i ? kItemGap : 0) + hint.width();
      // The first item of a line is taken even when it is too wide; otherwise end would stay at i
      // and the outer loop would not finish. Three items 60 wide in a width of 130: 60, then 124
      // fits, then 188 breaks, so the first line holds two and starts at x = 3.
      if (end > i && next > width) break;
      lineWidth = next;
      lineHeight = std::max(lineHeight, hint.height());
      ++end;
    }
    if (place) {
      int x = std::max(0, (width - lineWidth) / 2);
      for (std::size_t k = i; k < end; ++k) {
        const QSize hint = _items[k]->sizeHint();
        _items[k]->setGeometry(x, y + (lineHeight - hint.height()) / 2, hint.width(), hint.height());
        x += hint.width() + kItemGap;
      }
    }
    y += lineHeight + (end < _items.size() ? kLineGap : 0);
    i = end;
  }
  return y;
}

int TesmarChartPlaybackControls::heightForWidth(int width) const {
  // With place false, arrange() moves no item and just measures, which is what makes the cast
  // acceptable in a const method.
  return const_cast<TesmarChartPlaybackControls*>(this)->arrange(width, false);
}

QSize TesmarChartPlaybackControls::sizeHint() const {
  int w = 0;
  // This counts a gap after the last item too, so the width is kItemGap more than one line needs
  // and nothing wraps.
  for (auto* item : _items) w += item->sizeHint().width() + kItemGap;
  return {w, heightForWidth(w)};
}

QSize TesmarChartPlaybackControls::minimumSizeHint() const {
  int w = 0;
  for (auto* item : _items) w = std::max(w, item->sizeHint().width());
  return {w, heightForWidth(w)};
}

void TesmarChartPlaybackControls::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange(width(), true);
}

}  // namespace quantorium
