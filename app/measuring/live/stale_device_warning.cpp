/*
 * Builds the warning's label and button and runs one reconnection attempt per accepted press as a
 * detached coroutine on the hub. The flag, the button's state and text, and the turning ring
 * change together in setReconnecting(), which press() calls before the attempt and
 * attemptReconnect() after it. The widget may be destroyed while the attempt is awaited, so the
 * code after the await reaches it through a QPointer.
 */
#include "measuring/live/stale_device_warning.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/detached_task.h"
#include "hub/tesmar_connection_hub.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

// A turning ring, 16 by 16 with a stroke of 2, while an attempt runs.
class ProgressRing final : public QWidget {
 public:
  explicit ProgressRing(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 16);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _turn.setInterval(50);
    QObject::connect(&_turn, &QTimer::timeout, this, [this] {
      // Steps of 30 degrees every 50 ms make a full turn in twelve steps, about 0.6 s.
      _angle = (_angle + 30) % 360;
      update();
    });
  }

 protected:
  void showEvent(QShowEvent*) override { _turn.start(); }
  void hideEvent(QHideEvent*) override { _turn.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::WindowText), 2, Qt::SolidLine, Qt::RoundCap));
    // drawArc() takes sixteenths of a degree, counter-clockwise when positive, so the negated
    // start turns the ring clockwise. The rectangle is inset by half the pen's width to keep the
    // stroke inside the widget.
    painter.drawArc(QRectF(1, 1, 14, 14), -_angle * 16, 270 * 16);
  }

 private:
  QTimer _turn;
  int _angle = 0;
};

}  // namespace

StaleDeviceWarning::StaleDeviceWarning(std::string deviceId, std::shared_ptr<TesmarConnectionHub> hub, QWidget* parent)
    : QWidget(parent), _deviceId(std::move(deviceId)), _hub(std::move(hub)) {
  setObjectName(kStaleDeviceWarningBox);
  const auto& texts = uiTexts(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 4, 0, 4);
  _text = new QLabel(texts.disconnected(), this);
  _text->setObjectName(kStaleDeviceWarningText);
  _text->setAlignment(Qt::AlignCenter);
  _text->setStyleSheet(QStringLiteral("color: #E53935"));
  layout->addWidget(_text);
  _button = new QPushButton(texts.reconnect(), this);
  _button->setObjectName(kStaleDeviceReconnectButton);
  _button->setFlat(true);
  _button->setEnabled(_hub != nullptr);
  // Taken while the text is set, so the button keeps its width when setReconnecting() empties the
  // text.
  _button->setMinimumWidth(_button->sizeHint().width());
  auto* inButton = new QHBoxLayout(_button);
  inButton->setContentsMargins(0, 0, 0, 0);
  _progress = new ProgressRing(_button);
  inButton->addWidget(_progress, 0, Qt::AlignCenter);
  _progress->hide();
  layout->addWidget(_button, 0, Qt::AlignHCenter);
  QObject::connect(_button, &QPushButton::clicked, this, [this] { press(); });
}

void StaleDeviceWarning::press() {
  // The disabled button refuses a second press; the flag guards a press that arrives anyway.
  if (_reconnecting || !_hub) return;
  setReconnecting(true);
  runDetached(attemptReconnect());
}

void StaleDeviceWarning::setReconnecting(bool reconnecting) {
  _reconnecting = reconnecting;
  // _hub needs no check here: press() returns early without one, so a button disabled for want of
  // a hub stays disabled.
  _button->setEnabled(!reconnecting);
  _button->setText(reconnecting ? QString() : uiTexts(this).reconnect());
  _progress->setVisible(reconnecting);
}

QCoro::Task<> StaleDeviceWarning::attemptReconnect() {
  QPointer<StaleDeviceWarning> self(this);
  // The coroutine's own shared pointer keeps the hub alive during the await even if the widget and
  // its _hub go.
  const auto hub = _hub;
  const auto result = co_await hub->attemptDeviceReconnection(_deviceId);
  // The live view may have gone (another tab, the measurement ended): nothing to tell then.
  if (!self) co_return;
  self->setReconnecting(false);
  if (result.isSuccess()) co_return;
  QString message = uiTexts(self).deviceDisconnectedBody();
  const auto failure = result.failure();
  if (failure->kind() == TesmarConnectionFailure::Kind::deviceReconnection && !failure->message().empty()) {
    message += QLatin1Char('\n') + QString::fromStdString(failure->message());
  }
  // A new message replaces the one showing.
  if (auto* messenger = SnackBarMessenger::of(self)) messenger->showSnackBar(message);
}

}  // namespace quantorium
