#pragma once
// The account tab: its app bar group (with "logout" while signed in), the login form while nobody
// is signed in, and the registration page that the register button opens on the tab's own stack.
// Failures and notices of the account state show once as snack bars.
//
// Thread contract: the UI thread.

#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "ai_account/account_page_cubit.h"
#include "foundation/stream.h"
#include "widgets/page_navigator.h"
#include "widgets/snack_bar.h"

class QLabel;
class QToolButton;

namespace quantorium {

class ZelvoAppBarItem;

// The registration form's checks; nothing when the text is accepted, else the catalogue key's text.
enum class RegistrationCheck { accepted, emailIsRequired, enterValidEmail, passwordIsRequired, passwordMinLength,
                               passwordIncludeNumberSymbol };
RegistrationCheck checkRegistrationEmail(const QString& email);
RegistrationCheck checkRegistrationPassword(const QString& password);

class RegisterPage final : public QWidget {
 public:
  RegisterPage(std::shared_ptr<AccountPageCubit> account, const QString& email, const QString& password,
               std::function<void()> close, QWidget* parent = nullptr);

  QLineEdit* emailField() const { return _email; }
  QLineEdit* passwordField() const { return _password; }
  QPushButton* createButton() const { return _create; }

 private:
  void create();

  std::shared_ptr<AccountPageCubit> _account;
  std::function<void()> _close;
  QLineEdit* _email;
  QLineEdit* _password;
  QLineEdit* _name;
  QLabel* _emailError;
  QLabel* _passwordError;
  QPushButton* _create;
};

class AccountPage final : public QStackedWidget, public PageNavigator {
 public:
  explicit AccountPage(std::shared_ptr<AccountPageCubit> account, QWidget* parent = nullptr, Clock& clock = Clock::system());

  void push(QWidget* page) override;
  void pop() override;

  QLineEdit* emailField() const { return _email; }
  QLineEdit* passwordField() const { return _password; }
  QPushButton* loginButton() const { return _login; }
  QPushButton* registerButton() const { return _register; }
  QWidget* loginForm() const { return _form; }
  ZelvoAppBarItem* logoutItem() const { return _logout; }
  const SnackBarOverlay& snackBars() const { return *_snackBars; }

 private:
  void render(const AccountPageState& state);
  void login();

  std::shared_ptr<AccountPageCubit> _account;
  QWidget* _main;
  QWidget* _form;
  QLineEdit* _email;
  QLineEdit* _password;
  QPushButton* _register;
  QPushButton* _login;
  QWidget* _loginBusy;
  ZelvoAppBarItem* _logout;
  std::unique_ptr<SnackBarOverlay> _snackBars;
  std::optional<std::string> _shownError;
  std::optional<std::string> _shownInfo;
  Subscription _states;
};

}  // namespace quantorium
