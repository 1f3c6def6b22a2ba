#pragma once
// Awaiting a dialog's answer without a nested event loop.
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>

#include <optional>

class QDialog;

namespace quantorium {

// Opens the dialog and resolves with its result, or none when the dialog (or the page under it)
// is destroyed first. The dialog is released after it answered.
QCoro::Task<std::optional<int>> answerOf(QDialog* dialog);

}  // namespace quantorium
