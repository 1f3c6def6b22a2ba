/*
 * Shows the account screens: a login form or a logout action, and a registration form pushed on
 * top. AccountPage is the stack, with its main page at the bottom; it passes logins and logouts to
 * the shared AccountPageCubit and redraws from the states that come back. RegisterPage checks its
 * input itself, starts the registration and closes through a callback, leaving the outcome to the
 * account page. Requests run as detached tasks, so a page can be gone before its request ends.
 */
#include "ai_account/account_page.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/detached_task.h"
#include "shell_interface/zelvo_app_bar.h"
#include "shell_interface/shell_icons.h"
#include "shell_interface/zelvo_app_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

constexpr int kFormWidth = 480;

// A column of at most the form's width, centred in its page.
QWidget* centredForm(QWidget* form, QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* row = new QHBoxLayout(page);
  // The form takes four of six stretch shares, between 320 and 480 pixels wide. Leaving margins
  // aside, a page 600 wide gives it about 400; one 900 wide would give 600, which is capped at
  // 480, and the sides take the rest.
  row->addStretch(1);
  form->setParent(page);
  form->setMaximumWidth(kFormWidth);
  form->setMinimumWidth(std::min(kFormWidth, 320));
  row->addWidget(form, 4);
  row->addStretch(1);
  auto* column = new QVBoxLayout;
  column->addWidget(page);
  return page;
}

QString checkText(const QObject* place, RegistrationCheck check) {
  const auto& texts = uiTexts(place);
  switch (check) {
    case RegistrationCheck::accepted: return {};
    case RegistrationCheck::emailIsRequired: return texts.emailIsRequired();
    case RegistrationCheck::enterValidEmail: return texts.enterValidEmail();
    case RegistrationCheck::passwordIsRequired: return texts.passwordIsRequired();
    case RegistrationCheck::passwordMinLength: return texts.passwordMinLength();
    case RegistrationCheck::passwordIncludeNumberSymbol: return texts.passwordIncludeNumberSymbol();
  }
  return {};
}

// Starts hidden, so it takes no room in the layout until create() has an error to show.
QLabel* errorLine(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setStyleSheet("color: #e57373;");
  label->hide();
  return label;
}

}  // namespace

// Checks the trimmed text, so spaces around it are no error; a caller has to trim as well before
// sending it, as create() does. The pattern wants exactly one @, no white space and a dot inside
// the part after the @. It tests the form only, not whether the mailbox exists.
RegistrationCheck checkRegistrationEmail(const QString& email) {
  const auto trimmed = email.trimmed();
  if (trimmed.isEmpty()) return RegistrationCheck::emailIsRequired;
  static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
  if (!pattern.match(trimmed).hasMatch()) return RegistrationCheck::enterValidEmail;
  return RegistrationCheck::accepted;
}

// Reports the first rule broken: empty, then under 6 characters, then no digit or no symbol, so
// "1!" gets the length message. Spaces count towards the length but not as symbols, and neither
// does an underscore, because \w includes it: "abc12_" is refused and "abc12!" accepted.
RegistrationCheck checkRegistrationPassword(const QString& password) {
  if (password.isEmpty()) return RegistrationCheck::passwordIsRequired;
  if (password.size() < 6) return RegistrationCheck::passwordMinLength;
  static const QRegularExpression digit(QStringLiteral("\\d"));
  static const QRegularExpression symbol(QStringLiteral("[^\\w\\s]"));
  if (!digit.match(password).hasMatch() || !symbol.match(password).hasMatch()) {
    return RegistrationCheck::passwordIncludeNumberSymbol;
  }
  return RegistrationCheck::accepted;
}

// --- RegisterPage -----------------------------------------------------------------------------------

RegisterPage::RegisterPage(std::shared_ptr<AccountPageCubit> account, const QString& email, const QString& password,
                           std::function<void()> close, QWidget* parent)
    : QWidget(parent), _account(std::move(account)), _close(std::move(close)) {
  setObjectName("registerPage");
  const auto& texts = uiTexts(parent ? static_cast<QObject*>(parent) : this);
  auto* column = new QVBoxLayout(this);
  auto* header = new QHBoxLayout;
  auto* backArrow = new QToolButton(this);
  backArrow->setObjectName("registerBackArrow");
  backArrow->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
  backArrow->setToolTip(texts.back());
  connect(backArrow, &QToolButton::clicked, this, [this] { _close(); });
  auto* title = new QLabel(texts.createAccount(), this);
  title->setObjectName("registerTitle");
  title->setStyleSheet("font-size: 18px; font-weight: 600;");
  header->addWidget(backArrow);
  header->addWidget(title, 1);
  column->addLayout(header);

  // Has no parent yet; centredForm() below moves it into the page together with the fields it
  // owns.
  auto* form = new QWidget;
  auto* fields = new QVBoxLayout(form);
  _email = new QLineEdit(email, form);
  _email->setObjectName("registerEmail");
  _email->setPlaceholderText(texts.email());
  _email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
  _emailError = errorLine(form, "registerEmailError");
  _password = new QLineEdit(password, form);
  _password->setObjectName("registerPassword");
  _password->setPlaceholderText(texts.password());
  _password->setEchoMode(QLineEdit::Password);
  auto* reveal = new QToolButton(form);
  reveal->setObjectName("registerRevealPassword");
  reveal->setIcon(shellIcon("visibility", QColor("#616161"), 18));
  connect(reveal, &QToolButton::clicked, this, [this] {
    _password->setEchoMode(_password->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
  });
  auto* passwordRow = new QHBoxLayout;
  passwordRow->addWidget(_password, 1);
  passwordRow->addWidget(reveal);
  _passwordError = errorLine(form, "registerPasswordError");
  auto* hint = new QLabel(texts.passwordHint(), form);
  hint->setObjectName("registerPasswordHint");
  hint->setWordWrap(true);
  _name = new QLineEdit(form);
  _name->setObjectName("registerName");
  _name->setPlaceholderText(texts.nameOptional());
  auto* back = new QPushButton(texts.back(), form);
  back->setObjectName("registerBack");
  connect(back, &QPushButton::clicked, this, [this] { _close(); });
  _create = new QPushButton(texts.createAccount(), form);
  _create->setObjectName("registerCreate");
  _create->setDefault(true);
  connect(_create, &QPushButton::clicked, this, [this] { create(); });
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(back);
  buttons->addStretch(1);
  buttons->addWidget(_create);

  fields->addWidget(new QLabel(texts.email(), form));
  fields->addWidget(_email);
  fields->addWidget(_emailError);
  fields->addWidget(new QLabel(texts.password(), form));
  fields->addLayout(passwordRow);
  fields->addWidget(_passwordError);
  fields->addWidget(hint);
  fields->addWidget(new QLabel(texts.nameOptional(), form));
  fields->addWidget(_name);
  fields->addSpacing(12);
  fields->addLayout(buttons);
  column->addWidget(centredForm(form, this));
  column->addStretch(1);
}

// Checks both fields before returning, so both errors show at once: an empty email with the
// password "abc" marks the two lines together. Each run rewrites both lines, which clears an error
// that has been corrected.
void RegisterPage::create() {
  const auto emailCheck = checkRegistrationEmail(_email->text());
  const auto passwordCheck = checkRegistrationPassword(_password->text());
  _emailError->setText(checkText(this, emailCheck));
  _emailError->setVisible(emailCheck != RegistrationCheck::accepted);
  _passwordError->setText(checkText(this, passwordCheck));
  _passwordError->setVisible(passwordCheck != RegistrationCheck::accepted);
  if (emailCheck != RegistrationCheck::accepted || passwordCheck != RegistrationCheck::accepted) return;
  // Stops a second registration while the first is under way. It isn't enabled again, because the
  // page closes whatever the outcome.
  _create->setEnabled(false);
  // The lambda captures nothing: its parameters are kept in the coroutine across the wait, whereas
  // captures would go with the lambda object. The shared pointer keeps the account alive
  // meanwhile, and the QPointer turns null if the user went back and the page was deleted. The
  // email goes out trimmed, the password exactly as typed.
  runDetached([](QPointer<RegisterPage> page, std::shared_ptr<AccountPageCubit> account, std::string email,
                 std::string password) -> QCoro::Task<> {
    co_await account->registerAccount(std::move(email), std::move(password));
    // Closed whether it worked or not: the account page shows the outcome.
    if (page) page->_close();
  }(QPointer(this), _account, _email->text().trimmed().toStdString(), _password->text().toStdString()));
}

// --- AccountPage ------------------------------------------------------------------------------------

AccountPage::AccountPage(std::shared_ptr<AccountPageCubit> account, QWidget* parent, Clock& clock)
    : QStackedWidget(parent), _account(std::move(account)) {
  setObjectName("accountPage");
  const auto& texts = uiTexts(parent ? static_cast<QObject*>(parent) : this);
  _main = new QWidget(this);
  auto* column = new QVBoxLayout(_main);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  _logout = new ZelvoAppBarItem(shellIcon("logout"), texts.logout(), [this] { runDetached(_account->logout()); });
  _logout->setObjectName("accountLogout");
  auto* group = new ZelvoAppBarGroup({_logout}, texts.account());
  column->addWidget(tabAppBar({group}, _main));

  _form = new QWidget;
  _form->setObjectName("accountLoginForm");
  auto* fields = new QVBoxLayout(_form);
  _email = new QLineEdit(_form);
  _email->setObjectName("accountEmail");
  _email->setPlaceholderText(texts.email());
  _password = new QLineEdit(_form);
  _password->setObjectName("accountPassword");
  _password->setPlaceholderText(texts.password());
  _password->setEchoMode(QLineEdit::Password);
  // Enter reaches login() without the button, so the loading state is checked here: a second login
  // mustn't start while one is running.
  connect(_password, &QLineEdit::returnPressed, this, [this] {
    if (!_account->state().loading) login();
  });
  _register = new QPushButton(texts.register_(), _form);
  _register->setObjectName("accountRegister");
  _register->setStyleSheet("QPushButton { background: transparent; border: 1px solid #9e9e9e; padding: 6px 16px; }");
  connect(_register, &QPushButton::clicked, this, [this] {
    // Registration starts with what was already typed here. Its close callback is pop(), which
    // takes the top page off this stack.
    push(new RegisterPage(_account, _email->text(), _password->text(), [this] { pop(); }, this));
  });
  _login = new QPushButton(texts.login(), _form);
  _login->setObjectName("accountLogin");
  _login->setDefault(true);
  _login->setMinimumWidth(_login->sizeHint().width() + 24);  // keeps its size while the progress circle shows
  connect(_login, &QPushButton::clicked, this, [this] { login(); });
  auto* busy = new QProgressBar(_login);
  busy->setObjectName("accountLoginBusy");
  // A range from 0 to 0 makes Qt show a moving busy bar. It sits in a layout inside the login
  // button, where render() shows it in place of the caption.
  busy->setRange(0, 0);
  busy->setTextVisible(false);
  busy->setFixedSize(18, 18);
  auto* inButton = new QHBoxLayout(_login);
  inButton->setContentsMargins(0, 0, 0, 0);
  inButton->addStretch(1);
  inButton->addWidget(busy);
  inButton->addStretch(1);
  busy->hide();
  _loginBusy = busy;
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(_register);
  buttons->addStretch(1);
  buttons->addWidget(_login);
  fields->addWidget(new QLabel(texts.email(), _form));
  fields->addWidget(_email);
  fields->addWidget(new QLabel(texts.password(), _form));
  fields->addWidget(_password);
  fields->addSpacing(12);
  fields->addLayout(buttons);
  auto* body = new QWidget(_main);
  auto* bodyColumn = new QVBoxLayout(body);
  bodyColumn->addSpacing(24);
  bodyColumn->addWidget(centredForm(_form, body));
  bodyColumn->addStretch(1);
  column->addWidget(body, 1);
  addWidget(_main);

  _snackBars = std::make_unique<SnackBarOverlay>(_main, clock);
  // Taking the present messages as already shown keeps the first render() from raising them, so
  // both have to be set before it runs. An error from before the page existed stays silent; the
  // notice is shown separately below.
  _shownError = _account->state().error;
  _shownInfo = _account->state().infoMessage;
  render(_account->state());
  // A notice left by the restore before the page existed shows once now.
  if (_shownInfo) _snackBars->showSnackBar(QString::fromStdString(*_shownInfo));
  // Subscribed last, so that a state arriving at once finds the widgets and the overlay ready.
  _states = _account->stream().listen([this](const AccountPageState& state) { render(state); });
}

void AccountPage::push(QWidget* page) {
  addWidget(page);
  setCurrentWidget(page);
}

void AccountPage::pop() {
  // Keeps the main page at index 0. A second close, say from Back pressed twice, finds one page
  // left and does nothing.
  if (count() <= 1) return;
  QWidget* top = widget(count() - 1);
  removeWidget(top);
  // removeWidget() takes the page out of the stack without deleting it. The deletion waits for the
  // event loop, because pop() can be running inside a click handler of a button on that very page.
  top->deleteLater();
}

// Sends both fields as typed, without the registration checks; the result comes back as a state
// through render().
void AccountPage::login() {
  runDetached(_account->login(_email->text().toStdString(), _password->text().toStdString()));
}

void AccountPage::render(const AccountPageState& state) {
  _form->setVisible(!state.isLoggedIn);
  _logout->setVisible(state.isLoggedIn);
  // The element type is written out because the list mixes line edits and buttons, from which no
  // common type is deduced.
  for (QWidget* control : std::initializer_list<QWidget*>{_email, _password, _register, _login}) {
    control->setEnabled(!state.loading);
  }
  _login->setText(state.loading ? QString() : uiTexts(this).login());
  _loginBusy->setVisible(state.loading);
  // States also arrive for other changes, such as loading, so messages are raised only when the
  // pair differs from the last one seen. A cleared message is recorded too, so the same error
  // after a new attempt shows again: "x", none, "x" raises it twice.
  if (state.error != _shownError || state.infoMessage != _shownInfo) {
    _shownError = state.error;
    _shownInfo = state.infoMessage;
    // Each message replaces the one showing: the error, then the notice.
    if (state.error) {
      // This kind of failure gets a text in the user's language; other errors show the message
      // carried in the state.
      _snackBars->showSnackBar(state.errorKind == AccountFailure::Kind::notConfigured
                                   ? uiTexts(this).accountServiceNotSetUp()
                                   : QString::fromStdString(*state.error));
    }
    if (state.infoMessage) _snackBars->showSnackBar(QString::fromStdString(*state.infoMessage));
  }
}

}  // namespace quantorium
