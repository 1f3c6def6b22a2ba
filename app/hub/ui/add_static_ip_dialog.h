#pragma once
// The dialog that asks for one device address and port. Add is enabled only while the address is
// an IPv4 address and the port lies in 1 ... 65535; pressing Return in the address field with a
// text that is no address says so, and Return with a valid address and port confirms. The port
// starts at 10000.
//
//   auto chosen = co_await AddStaticIpDialog::ask(this);   // none when cancelled
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QHostAddress>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quantorium {

inline constexpr const char* kAddStaticIpDialogName = "addStaticIpDialog";

struct StaticIpChoice {
  QHostAddress address;
  int port = 0;
};

class AddStaticIpDialog final : public QDialog {
 public:
  explicit AddStaticIpDialog(QWidget* parent = nullptr);

  // Opens the dialog above the context's window and waits for the user.
  static QCoro::Task<std::optional<StaticIpChoice>> ask(QWidget* context);

  const std::optional<StaticIpChoice>& choice() const { return _choice; }
  QLineEdit* addressField() const { return _address; }
  QLineEdit* portField() const { return _port; }
  QPushButton* addButton() const { return _add; }
  QPushButton* cancelButton() const { return _cancel; }
  QLabel* message() const { return _message; }

 private:
  std::optional<QHostAddress> parsedAddress() const;
  std::optional<int> parsedPort() const;
  void refresh();
  void confirm();
  void submitAddress();
  void submitPort();
  void say(const QString& text);

  QLineEdit* _address;
  QLineEdit* _port;
  QPushButton* _add;
  QPushButton* _cancel;
  QLabel* _message;
  std::optional<StaticIpChoice> _choice;
};

}  // namespace quantorium
