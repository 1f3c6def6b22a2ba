/*
 * Feeds a dialog's two possible ends, finished and destroyed, into one Completer and awaits
 * whichever comes first.
 */
#include "widgets/dialog_answer.h"

#include <QDialog>
#include <QPointer>

#include "foundation/completer.h"

namespace quantorium {

QCoro::Task<std::optional<int>> answerOf(QDialog* dialog) {
  Completer<int> answer;
  QObject::connect(dialog, &QDialog::finished, dialog, [answer](int result) mutable { answer.complete(result); });
  QObject::connect(dialog, &QObject::destroyed, [answer]() mutable { answer.expire(); });
  QPointer<QDialog> guard(dialog);
  dialog->open();
  auto outcome = co_await answer.outcome();
  // Null once the dialog is destroyed, so it is not released twice.
  if (guard) guard->deleteLater();
  co_return outcome;
}

}  // namespace quantorium
