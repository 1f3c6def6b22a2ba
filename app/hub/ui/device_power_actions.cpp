/*
 * Asks the user before a device is restarted, powered off or disconnected in the middle of its
 * work, and reports commands that fail. The questions are coroutines: they open a dialog without
 * blocking the event loop and resume when it finishes. Any widget can be destroyed during such a
 * wait, so widgets are held in QPointers and tested again after it. For a power action the command
 * runs while the dialog is open, and its end is what closes the dialog.
 */
#include "hub/ui/device_power_actions.h"

#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/detached_task.h"
#include "texts/app_localizations.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

// Runs the command while the dialog stays open, then closes it with Yes if it is still there.
QCoro::Task<> runConfirmedCommand(QPointer<QDialog> dialog, QPointer<QWidget> context, QString actionWord,
                                  DeviceCommand command) {
  auto running = command();
  const auto result = co_await std::move(running);
  // The page may have gone while the device was answering, in which case the result is not shown.
  if (context) reportDeviceCommandResult(context, actionWord, result);
  // Esc can still close the dialog while the command runs. The visibility test then keeps the
  // rejected result from being overwritten, though the command itself carries on.
  if (dialog && dialog->isVisible()) dialog->done(QDialog::Accepted);
}

}  // namespace

bool reportDeviceCommandResult(QWidget* context, const QString& action, const Result<SensorControllerFailure>& result) {
  if (result.isSuccess()) return true;
  const AppLocalizations& texts = uiTexts(context);
  const auto failure = result.failure();
  const QString message =
      failure && !failure->message().empty() ? QString::fromStdString(failure->message()) : texts.unknownError();
  // With no messenger found for `context` nothing is shown, but the caller still gets false.
  if (auto* messenger = SnackBarMessenger::of(context)) messenger->showSnackBar(texts.deviceActionFailed(action, message));
  return false;
}

QCoro::Task<bool> confirmDevicePowerAction(QPointer<QWidget> context, QString actionWord, DeviceCommand command) {
  const AppLocalizations& texts = uiTexts(context.data());
  QPointer<QDialog> dialog = new QDialog(context.data());
  dialog->setObjectName("powerConfirmationDialog");
  dialog->setWindowTitle(texts.confirmAction(actionWord));
  auto* layout = new QVBoxLayout(dialog);
  auto* title = new QLabel(texts.confirmAction(actionWord));
  title->setObjectName("powerConfirmationTitle");
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  layout->addWidget(title);
  auto* body = new QLabel(texts.confirmActionBody(actionWord));
  body->setObjectName("powerConfirmationBody");
  body->setWordWrap(true);
  layout->addWidget(body);
  auto* buttons = new QDialogButtonBox;
  auto* no = buttons->addButton(texts.no(), QDialogButtonBox::RejectRole);
  no->setObjectName("noButton");
  auto* yes = buttons->addButton(texts.yes(), QDialogButtonBox::AcceptRole);
  yes->setObjectName("yesButton");
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  // Yes is wired to its own click and not to the box's accepted signal, which is why pressing it
  // does not close the dialog. The handler holds copies of all it needs, as it can run long after
  // this line.
  QObject::connect(yes, &QPushButton::clicked, dialog, [dialog, context, actionWord, command, yes, no] {
    // A second press while the device has not answered yet would send the command twice.
    yes->setEnabled(false);
    no->setEnabled(false);
    runDetached(runConfirmedCommand(dialog, context, actionWord, command));
  });
  layout->addWidget(buttons);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  if (!dialog) co_return false;
  // Only runConfirmedCommand closes the dialog with Accepted, so this also means that the command
  // has finished. The result is read before the dialog is released.
  const bool confirmed = dialog->result() == QDialog::Accepted;
  dialog->deleteLater();
  co_return confirmed;
}

QCoro::Task<bool> disconnectConnectedDevice(QPointer<QWidget> context, std::shared_ptr<TesmarDeviceCubit> cubit,
                                            std::function<void()> stopMeasuring, std::function<bool()> isReady) {
  const auto& connected = cubit->state().connectedDevice();
  // `isReady` wins when given. Otherwise a cubit without a connected device counts as ready, so
  // there is nothing to ask about.
  const bool ready = isReady ? isReady()
                             : !connected || connected->properties().systemStatus.measurementStatus == TesmarMeasurementStatus::ready;
  if (!ready) {
    const AppLocalizations& texts = uiTexts(context.data());
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, texts.disconnect(), texts.disconnectConfirm(),
                                                QMessageBox::NoButton, context.data());
    box->setObjectName("disconnectDialog");
    auto* yes = box->addButton(texts.yes(), QMessageBox::YesRole);
    yes->setObjectName("yesButton");
    box->addButton(texts.no(), QMessageBox::NoRole)->setObjectName("noButton");
    box->open();
    co_await qCoro(box.data(), &QDialog::finished);
    // Closed with the page, or any answer but Yes: the device stays connected.
    if (!box || !context) co_return false;
    // The buttons are custom ones, so the answer is read from the clicked button and not from the
    // dialog's result code.
    const bool confirmed = box->clickedButton() == yes;
    box->deleteLater();
    if (!confirmed) co_return false;
    // The measurement is stopped while the device is still connected, before the disconnect is
    // sent.
    if (stopMeasuring) stopMeasuring();
  }
  // The per-device holder records a failed disconnect; the device's item shows it.
  auto running = cubit->disconnect();
  (void)co_await std::move(running);
  // True is returned whatever the outcome of the disconnect; a caller that needs the outcome has
  // to look at the cubit's state.
  co_return true;
}

}  // namespace quantorium
