/*
 * Builds a titled dialog with a row of buttons and lets a coroutine wait for the user's choice.
 * askDialog() opens the dialog and suspends until `finished`; a closing button goes through
 * closeWith(), which keeps the button's name and ends the dialog, and the resumed coroutine
 * returns that name. A dismissal keeps no name, so the answer stays empty.
 */
#include "shell_interface/shell_dialogs.h"

#include <QApplication>

#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quantorium {

ShellDialog::ShellDialog(QWidget* parent, const QString& objectName, const QString& title, const QString& text,
                         const std::vector<DialogButton>& buttons, bool dismissible)
    : QDialog(parent), _dismissible(dismissible) {
  setObjectName(objectName);
  setWindowTitle(title);
  auto* column = new QVBoxLayout(this);
  auto* heading = new QLabel(title, this);
  heading->setObjectName("dialogTitle");
  QFont bold = heading->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() + 2);
  heading->setFont(bold);
  column->addWidget(heading);
  auto* body = new QLabel(text, this);
  body->setObjectName("dialogText");
  body->setWordWrap(true);
  column->addWidget(body);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  for (const auto& entry : buttons) {
    auto* button = new QPushButton(entry.text, this);
    button->setObjectName(entry.name);
    if (entry.destructive) button->setStyleSheet("color: #ff6b6b;");
    // The name is copied into the handler because `buttons` belongs to the caller and may be gone
    // by the time of the click.
    if (entry.closes) connect(button, &QPushButton::clicked, this, [this, name = entry.name] { closeWith(name); });
    row->addWidget(button);
    _buttons.push_back(button);
  }
  column->addLayout(row);
  setMinimumWidth(380);
}

QPushButton* ShellDialog::button(const QString& name) const {
  for (auto* button : _buttons) {
    if (button->objectName() == name) return button;
  }
  return nullptr;
}

void ShellDialog::closeWith(const QString& name) {
  // Stored before done(), which emits `finished`: the waiting coroutine reads the answer after
  // that signal.
  _answer = name;
  done(QDialog::Accepted);
}

void ShellDialog::reject() {
  // QDialog brings both Escape and the window's close here, so doing nothing keeps the dialog
  // open. closeWith() calls done() directly and is not held back.
  if (_dismissible) QDialog::reject();
}

QCoro::Task<std::optional<QString>> askDialog(QWidget* parent, QString objectName, QString title, QString text,
                                              std::vector<DialogButton> buttons, bool dismissible) {
  // Deleted here, not on close: the wait for `finished` is delivered after the dialog closed.
  QPointer<ShellDialog> dialog = new ShellDialog(parent, objectName, title, text, buttons, dismissible);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  // The dialog is a child of `parent` and is deleted with it; the guarded pointer is null then,
  // and there is no answer left to read.
  if (!dialog) co_return std::nullopt;
  auto answer = dialog->answer();
  dialog->deleteLater();
  co_return answer;
}

QPointer<QWidget> dialogAnchor() {
  if (auto* active = QApplication::activeWindow()) return active;
  for (auto* window : QApplication::topLevelWidgets()) {
    if (window->isVisible()) return window;
  }
  return nullptr;
}

}  // namespace quantorium
