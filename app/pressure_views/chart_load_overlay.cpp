/*
 * Lays a chart's load status over the chart as a card, with a dimming barrier behind it unless the
 * load runs in the background. Status changes and gesture changes both lead to one visibility
 * step, which runs the show and hide timers, and to a deferred rebuild, which writes the current
 * status into the widgets. A failure needs no delay, while a running load must first last through
 * a delay free of chart interaction. The load and interaction controllers are not owned by the
 * overlay and are forgotten when their change streams end.
 */
#include "pressure_views/chart_load_overlay.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

#include "foundation/formatting.h"
#include "pressure_views/chart_load_interaction.h"
#include "widgets/after_paint_scheduler.h"
#include "widgets/page_navigator.h"
#include "widgets/widget_tree.h"

namespace quantorium {
namespace {

// The bar moves in thousandths: a progress of 0.256 sets it to 256, while the label rounds to 26
// percent.
constexpr int kProgressSteps = 1000;
// 38 % black over a foreground load.
constexpr int kBarrierAlpha = 97;

// Covers the chart and takes its pointer events; a tap does not close it.
class ChartLoadBarrier final : public QWidget {
 public:
  explicit ChartLoadBarrier(QWidget* parent) : QWidget(parent) { setObjectName("chartLoadBarrier"); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, kBarrierAlpha));
  }
  // Accepting the event keeps Qt from offering it to the parent widgets.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
  void wheelEvent(QWheelEvent* event) override { event->accept(); }
};

}  // namespace

ChartLoadOverlay::ChartLoadOverlay(QWidget* child, ChartLoadController* controller, double backgroundBottomInset,
                                   QWidget* parent, Clock& clock)
    : QWidget(parent), _child(child), _backgroundBottomInset(backgroundBottomInset), _clock(clock) {
  _child->setParent(this);
  _barrier = new ChartLoadBarrier(this);
  _card = new QFrame(this);
  _card->setObjectName("chartLoadCard");
  _card->setFrameShape(QFrame::StyledPanel);
  _card->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(_card);
  column->setContentsMargins(kCardMargin, kCardMargin, kCardMargin, kCardMargin);
  column->setSpacing(0);
  _text = new QLabel(_card);
  _text->setObjectName("chartLoadText");
  _text->setAlignment(Qt::AlignCenter);
  _text->setWordWrap(true);
  column->addWidget(_text);
  column->addSpacing(12);
  _progress = new QProgressBar(_card);
  _progress->setObjectName("chartLoadProgress");
  _progress->setTextVisible(false);
  column->addWidget(_progress);
  _percent = new QLabel(_card);
  _percent->setObjectName("chartLoadPercent");
  _percent->setAlignment(Qt::AlignCenter);
  _percent->setContentsMargins(0, 8, 0, 0);
  column->addWidget(_percent);
  _button = new QPushButton(_card);
  _button->setObjectName("chartLoadButton");
  _button->setFlat(true);
  column->addWidget(_button, 0, Qt::AlignCenter);
  connect(_button, &QPushButton::clicked, this, [this] { pressButton(); });
  _barrier->hide();
  _card->hide();
  listenTo(controller);
  refreshScope();
  syncVisibility();
  // Run directly, not scheduled, so the widgets match the status as soon as the overlay exists.
  rebuild();
}

ChartLoadOverlay::~ChartLoadOverlay() {
  // The timers and subscriptions call back into this object, so they are cancelled before its
  // members go.
  _showTimer.cancel();
  _hideTimer.cancel();
  _statusChanges.cancel();
  _interactionChanges.cancel();
}

bool ChartLoadOverlay::cardShown() const {
  // The same condition as in rebuild(), but read live: it can be ahead of the widgets until the
  // scheduled rebuild has run.
  const auto* status = _controller ? _controller->status().get() : nullptr;
  return status && (status->failed || _visible);
}

void ChartLoadOverlay::listenTo(ChartLoadController* controller) {
  _statusChanges.cancel();
  _controller = controller;
  if (!_controller) return;
  _statusChanges = _controller->changes().listen([this](const ChartLoadController::StatusPtr&) { notified(); },
                                                 [this] {
                                                   // Disposed: nothing is shown from it any more.
                                                   _controller = nullptr;
                                                   // With the pointer already null this finds no status
                                                   // and starts the hide timer.
                                                   syncVisibility();
                                                   scheduleRebuild();
                                                 });
}

void ChartLoadOverlay::setController(ChartLoadController* controller) {
  if (controller == _controller) return;
  listenTo(controller);
  _hideTimer.cancel();
  // The new controller's load starts afresh and waits the full delay, even if the card was showing
  // for the old one.
  _active = false;
  resetVisibility();
  syncVisibility();
  scheduleRebuild();
}

void ChartLoadOverlay::refreshScope() { setInteraction(ChartLoadInteractionScope::maybeOf(parentWidget())); }

void ChartLoadOverlay::setInteraction(ChartLoadInteractionController* interaction) {
  if (interaction != _interaction) {
    _interactionChanges.cancel();
    _interaction = interaction;
    if (_interaction) {
      _interactionChanges = _interaction->changes().listen([this](bool) { notified(); },
                                                           [this] {
                                                             _interaction = nullptr;
                                                             notified();
                                                           });
    }
  }
  syncVisibility();
}

void ChartLoadOverlay::resetVisibility() {
  _showTimer.cancel();
  _visible = false;
}

void ChartLoadOverlay::notified() {
  syncVisibility();
  scheduleRebuild();
}

void ChartLoadOverlay::syncVisibility() {
  const bool interacting = _interaction && _interaction->interacting();
  // Both the start and the end of a gesture reset the delay, so the card of a running load comes
  // no sooner than kShowDelay after the gesture ends. A failed load does not depend on _visible
  // and stays shown.
  if (interacting != _lastInteracting) resetVisibility();
  _lastInteracting = interacting;
  const auto& status = _controller ? _controller->status() : ChartLoadController::StatusPtr();
  if (status) {
    // If one load ends and the next begins before the zero-delay hide timer fires, _active and
    // _visible survive, and the card stays up without a second delay.
    _hideTimer.cancel();
    if (!_active) {
      resetVisibility();
      _active = true;
    }
    if (status->failed || interacting) {
      _showTimer.cancel();
    } else if (!_visible && !_showTimer.isActive()) {
      // Started only when no show timer is active, so frequent progress notices do not keep
      // pushing the card back. The callback checks status and interaction again before it shows
      // anything.
      _showTimer = _clock.singleShot(kShowDelay, [this] {
        const bool interactingNow = _interaction && _interaction->interacting();
        if (_controller && _controller->status() && !interactingNow) {
          _visible = true;
          scheduleRebuild();
        }
      });
    }
    return;
  }
  if (!_hideTimer.isActive()) {
    // The hide is put off to a timer callback, which gives a following load the chance to take
    // over the card.
    _hideTimer = _clock.singleShot(std::chrono::milliseconds(0), [this] {
      if (_controller && _controller->status()) return;
      _active = false;
      resetVisibility();
      scheduleRebuild();
    });
  }
}

void ChartLoadOverlay::scheduleRebuild() {
  // Notices that arrive before the pending rebuild runs collapse into one, which reads the status
  // current at that time.
  if (_rebuildScheduled) return;
  _rebuildScheduled = true;
  auto* offered = afterPaintSchedulerOf(this);
  (offered ? *offered : _ownPaints).schedule(this, [this] { rebuild(); });
}

void ChartLoadOverlay::rebuild() {
  // Cleared first, so a request made while rebuilding is queued and not lost.
  _rebuildScheduled = false;
  const auto status = _controller ? _controller->status() : ChartLoadController::StatusPtr();
  if (!status || !(status->failed || _visible)) {
    _barrier->hide();
    _card->hide();
    return;
  }
  _text->setText(chartLoadLocalizedText(this, status->text));
  _progress->setVisible(!status->failed);
  if (status->progress) {
    _progress->setRange(0, kProgressSteps);
    _progress->setValue(static_cast<int>(std::lround(*status->progress * kProgressSteps)));
    const int percent = static_cast<int>(roundHalfAwayFromZero(*status->progress * 100));
    _percent->setText(chartLoadLocalizedText(this, ChartLoadText::percent(percent)));
    _percent->show();
  } else {
    _progress->setRange(0, 0);  // running without a known fraction
    _percent->hide();
  }
  if (status->failed) {
    _button->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    _button->setText(chartLoadLocalizedText(this, ChartLoadText::of(ChartLoadMessage::back)));
  } else {
    _button->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    _button->setText(chartLoadLocalizedText(this, ChartLoadText::of(ChartLoadMessage::cancel)));
  }
  _barrier->setVisible(!status->background);
  _card->show();
  // Comes after the texts are set, because the wrapped label decides the card's height.
  layoutCard();
  // The order matters: the barrier goes above the chart, then the card above the barrier, so its
  // button can still be pressed.
  _barrier->raise();
  _card->raise();
}

void ChartLoadOverlay::layoutCard() {
  _child->setGeometry(rect());
  _barrier->setGeometry(rect());
  const auto& status = _controller ? _controller->status() : ChartLoadController::StatusPtr();
  const int width = std::min(kCardMaxWidth, std::max(0, this->width() - 2 * kCardMargin));
  // The label wraps, so the height depends on the width chosen above; the size hint serves when
  // the layout gives no such height. The overlay's own height is the upper limit.
  const int height = std::min(_card->layout()->heightForWidth(width) > 0 ? _card->layout()->heightForWidth(width)
                                                                          : _card->sizeHint().height(),
                              this->height());
  const int x = (this->width() - width) / 2;
  const bool background = status && status->background;
  // In an overlay 400 high, a card of 100 with an inset of 30 sits at 270 for a background load
  // and at 150 otherwise.
  const int y = background ? this->height() - height - static_cast<int>(std::lround(_backgroundBottomInset))
                           : (this->height() - height) / 2;
  // A large inset can make y negative, for example 400 - 380 - 30 = -10; the card then starts at
  // the top edge.
  _card->setGeometry(x, std::max(0, y), width, height);
}

void ChartLoadOverlay::pressButton() {
  if (!_controller) return;
  // Copied before cancel(), so that initial can still be read whatever cancelling does to the
  // controller's status.
  const auto status = _controller->status();
  _controller->cancel();
  // Cancelling the load that opens the view leaves the view.
  if (status && status->initial) {
    if (auto* navigator = findInTree<PageNavigator>(this)) navigator->pop();
  }
}

bool ChartLoadOverlay::event(QEvent* event) {
  // Under a new parent the nearest interaction scope may be a different one, or none.
  if (event->type() == QEvent::ParentChange) refreshScope();
  return QWidget::event(event);
}

void ChartLoadOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutCard();
}

ChartLoadPlaceholder::ChartLoadPlaceholder(QWidget* parent, Clock& clock) : QWidget(parent) {
  // Begun before the overlay is built, so the overlay's constructor already syncs against this
  // load. The cancel callback is empty.
  _loadId = _controller.begin(ChartLoadText::of(ChartLoadMessage::readingMetadata), [] {}, false, true);
  // The empty widget takes the chart's place; the overlay becomes its parent and so owns it.
  _overlay = new ChartLoadOverlay(new QWidget(), &_controller, 0, this, clock);
}

// Left to the QWidget destructor, the overlay would be deleted only after the _controller member
// it points to, hence the explicit delete.
ChartLoadPlaceholder::~ChartLoadPlaceholder() {
  // The overlay stops listening before its controller goes.
  delete _overlay;
  _controller.finish(_loadId);
  _controller.dispose();
}

void ChartLoadPlaceholder::resizeEvent(QResizeEvent* event) {
  _overlay->setGeometry(0, 0, event->size().width(), event->size().height());
  QWidget::resizeEvent(event);
}

}  // namespace quantorium
