#include "widgets/snack_bar.h"

#include <QPointer>
#include <algorithm>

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
  const Duration reading = std::chrono::milliseconds(70) * message.size();
  return std::clamp<Duration>(reading, shortestShowing, longestShowing);
}

void SnackBarOverlay::setLeftInset(int pixels) { _label->setContentsMargins(pixels, 0, 0, 0); }

void SnackBarOverlay::showSnackBar(const QString& message) {
  _label->setText(message);
  if (QWidget* host = _label->parentWidget()) {
    const int height = std::max(_label->heightForWidth(host->width()), _label->sizeHint().height());
    _label->setGeometry(0, host->height() - height, host->width(), height);
  }
  _label->raise();
  _label->show();
  // The host may go before the time is up, and the label with it.
  QPointer<QLabel> label = _label;
  _hide = _clock.singleShot(showingFor(message), [label] {
    if (label) label->hide();
  });
}

}  // namespace quantorium
