/*
 * Builds the modal warning shown before the device is pressurised and turns its outcome into a
 * bool. The constructor lays out a scrolling picture and warning text above two buttons, which end
 * the dialog through accept and reject. Enter is stopped at two levels: the event filter takes it
 * from a focused button, and keyPressEvent takes it when it reaches the dialog itself.
 * confirmAdjustmentDeviceClosed opens the dialog, suspends until it has finished, and compares the
 * result code with Accepted.
 */
#include "adjustment_screens/adjustment_safety_dialog.h"

#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "widgets/ui_texts.h"

namespace quantorium {

AdjustmentDeviceSafetyDialog::AdjustmentDeviceSafetyDialog(QWidget* parent, QString imagePath) : QDialog(parent) {
  setObjectName("adjustmentDeviceSafetyDialog");
  const AppLocalizations& texts = uiTexts(parent);
  setWindowTitle(texts.safetyWarningTitle());
  setWindowModality(Qt::WindowModal);
  auto* column = new QVBoxLayout(this);
  auto* title = new QLabel(texts.safetyWarningTitle(), this);
  title->setObjectName("title");
  QFont large = title->font();
  large.setPointSizeF(large.pointSizeF() * 1.3);
  title->setFont(large);
  column->addWidget(title);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  auto* rows = new QVBoxLayout(content);
  auto* image = new QLabel(content);
  image->setObjectName("warningImage");
  image->setMinimumSize(420, 200);
  image->setAlignment(Qt::AlignCenter);
  const QPixmap picture(imagePath);
  if (picture.isNull()) {
    image->setText(texts.warningImagePlaceholder());
    image->setWordWrap(true);
    image->setFrameShape(QFrame::Box);
  } else {
    // Expanding fills 420 by 200 and lets one side run over: a 600 by 600 picture becomes 420 by
    // 420, and the scroll area takes up the extra height.
    image->setPixmap(picture.scaled(420, 200, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
  }
  rows->addWidget(image);
  auto* intro = new QLabel(texts.automatedRunSafetyIntro(), content);
  intro->setObjectName("intro");
  intro->setWordWrap(true);
  rows->addWidget(intro);
  auto* danger = new QLabel(texts.automatedRunSafetyDanger(), content);
  danger->setObjectName("danger");
  danger->setWordWrap(true);
  danger->setStyleSheet("color: #d32f2f; font-weight: 800;");
  rows->addWidget(danger);
  scroll->setWidget(content);
  column->addWidget(scroll, 1);

  auto* actions = new QHBoxLayout();
  actions->addStretch(1);
  _cancel = new QPushButton(texts.cancel(), this);
  _cancel->setObjectName("cancel");
  _cancel->setFlat(true);
  _continue = new QPushButton(texts.continueText(), this);
  _continue->setObjectName("continue");
  // QDialog makes a focused push button the default one; neither may be.
  for (QPushButton* button : {_cancel, _continue}) {
    button->setAutoDefault(false);
    button->setDefault(false);
    // Key events reach the focused button before the dialog, so keyPressEvent alone would come too
    // late.
    button->installEventFilter(this);
  }
  actions->addWidget(_cancel);
  actions->addWidget(_continue);
  column->addLayout(actions);
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(_continue, &QPushButton::clicked, this, &QDialog::accept);
  resize(520, 480);
  _cancel->setFocus();
}

void AdjustmentDeviceSafetyDialog::keyPressEvent(QKeyEvent* event) {
  // Accepting the event without calling the base class keeps Enter from QDialog's own handling;
  // Escape still goes there and rejects.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool AdjustmentDeviceSafetyDialog::eventFilter(QObject* watched, QEvent* event) {
  // A focused button answers Enter (and Space) itself; Enter must not answer the dialog.
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Returning true drops the event before the button sees it. Space passes, so the focused
    // button can still be pressed from the keyboard.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
  }
  return QDialog::eventFilter(watched, event);
}

QCoro::Task<bool> confirmAdjustmentDeviceClosed(QWidget* context) {
  // The window owns the dialog and may delete it during the wait, hence the guarded pointer.
  QPointer<AdjustmentDeviceSafetyDialog> dialog = new AdjustmentDeviceSafetyDialog(context ? context->window() : nullptr);
  dialog->open();
  dialog->cancelButton()->setFocus();
  const int result = co_await qCoro(dialog.data(), &QDialog::finished);
  if (dialog) dialog->deleteLater();
  co_return result == QDialog::Accepted;
}

}  // namespace quantorium
