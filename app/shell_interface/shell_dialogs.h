#pragma once
// The shell's small dialogs: a title, a text and a row of buttons. Each button has an object name,
// so tests press them by name; the dialog's own object name tells dialogs apart. A dialog that is
// not dismissible ignores Escape and can only be closed by its buttons.
//
//   auto answer = co_await askDialog(page, "downloadAllDialog", title, text, {{"cancel", "Cancel"}, {"download", "Download"}});
//   if (answer == "download") ...
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>

#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;

namespace quantorium {

struct DialogButton {
  QString name;
  QString text;
  bool destructive = false;
  // False: pressing it leaves the dialog open (its owner connects what it does).
  bool closes = true;
};

class ShellDialog final : public QDialog {
 public:
  ShellDialog(QWidget* parent, const QString& objectName, const QString& title, const QString& text,
              const std::vector<DialogButton>& buttons, bool dismissible);
  QPushButton* button(const QString& name) const;
  // The name of the button that closed the dialog; nothing when it was dismissed.
  const std::optional<QString>& answer() const { return _answer; }
  void closeWith(const QString& name);

 protected:
  void reject() override;

 private:
  bool _dismissible;
  std::optional<QString> _answer;
  std::vector<QPushButton*> _buttons;
};

// Opens the dialog window-modal and waits for its answer; nothing when it was dismissed or the
// parent went away meanwhile.
QCoro::Task<std::optional<QString>> askDialog(QWidget* parent, QString objectName, QString title, QString text,
                                              std::vector<DialogButton> buttons, bool dismissible = true);

// Where a dialog without a widget of its own opens: the active window, else the first one shown.
QPointer<QWidget> dialogAnchor();

}  // namespace quantorium
