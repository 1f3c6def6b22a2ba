/*
 * Shows messages in a single label laid over the bottom of its host. showSnackBar sets the text,
 * places the label clear of marked controls and starts two timers: one places it again every 250
 * ms, so it follows a host that is resized or controls that move, and the other hides it and stops
 * the first.
 */
#include "widgets/snack_bar.h"

#include <QPointer>
#include <algorithm>
#include <vector>

#include "widgets/widget_tree.h"

namespace quantorium {

SnackBarMessenger* SnackBarMessenger::of(const QObject* place) { return findInTree<SnackBarMessenger>(place); }

void SnackBarMessenger::provide(QObject* at, SnackBarMessenger* messenger) { provideInTree(at, messenger); }

SnackBarOverlay::SnackBarOverlay(QWidget* host, Clock& clock) : _label(new QLabel(host)), _clock(clock) {
  _label->setObjectName(QStringLiteral("snackBar"));
  _label->setWordWrap(true);
  _label->setMargin(12);
  _label->setAutoFillBackground(true);
  _label->setStyleSheet(QStringLiteral("QLabel#snackBar { background: #323232; color: white; }"));
  _label->hide();
}

Duration SnackBarOverlay::showingFor(const QString& message) {
  // 100 characters ask for 7000 ms before the limits apply.
  const Duration reading = std::chrono::milliseconds(70) * message.size();
  return std::clamp<Duration>(reading, shortestShowing, longestShowing);
}

void SnackBarOverlay::setLeftInset(int pixels) { _label->setContentsMargins(pixels, 0, 0, 0); }

namespace {

constexpr const char* kKeepClear = "keepClearOfSnackBars";
constexpr int kClearance = 8;

}  // namespace

void keepClearOfSnackBars(QWidget* control) { control->setProperty(kKeepClear, true); }

void SnackBarOverlay::place() {
  QWidget* host = _label->parentWidget();
  if (!host) return;
  // Wrapped text needs its height at the host's full width; the size hint is the lower bound.
  const int height = std::max(_label->heightForWidth(host->width()), _label->sizeHint().height());
  std::vector<QRect> clear;
  for (QWidget* control : host->findChildren<QWidget*>()) {
    if (!control->property(kKeepClear).toBool() || !control->isVisible()) continue;
    clear.emplace_back(control->mapTo(host, QPoint(0, 0)), control->size());
  }
  // Up past every marked control it would lie over, and past those that then come in its way.
  int bottom = host->height();
  // Moving up can bring the bar over a control already checked, so the list is scanned until a
  // pass moves nothing. Each move puts bottom above the top of a control it overlapped, so bottom
  // only shrinks and the loop ends. With a host 600 high, a bar of 40 and a control from 550 to
  // 589, bottom becomes 542 and the bar starts at 502.
  for (bool moved = true; moved;) {
    moved = false;
    for (const QRect& control : clear) {
      if (control.top() < bottom && control.bottom() >= bottom - height) {
        bottom = control.top() - kClearance;
        moved = true;
      }
    }
    // No room is left above, so the search stops and the bar is held at the host's top edge.
    if (bottom - height < 0) break;
  }
  _label->setGeometry(0, std::max(0, bottom - height), host->width(), height);
}

void SnackBarOverlay::showSnackBar(const QString& message) {
  _label->setText(message);
  place();
  // Without raising, siblings created after the label would cover it.
  _label->raise();
  _label->show();
  // The host may go before the time is up, and the label with it.
  QPointer<QLabel> label = _label;
  _follow = _clock.periodic(std::chrono::milliseconds(250), [this, label] {
    if (label && label->isVisible()) place();
  });
  _hide = _clock.singleShot(showingFor(message), [this, label] {
    if (!label) return;
    label->hide();
    _follow.cancel();
  });
}

}  // namespace quantorium
