/*
 * Builds a small form whose two fields are parsed again on every edit, and turns the result into
 * an optional address and port. Each text change runs refresh(), which sets the Add button and the
 * message, so the enabled state of Add stands for "both values parse and the address is IPv4". The
 * Add button and Return in either field all end in confirm(), which relies on that state, stores
 * the choice and accepts. ask() wraps one run of the dialog in a coroutine and hands back the
 * stored choice, which stays empty after a cancel.
 */
#include "hub/ui/add_static_ip_dialog.h"

#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "hub/static_devices_cubit.h"
#include "widgets/ui_texts.h"

namespace quantorium {

AddStaticIpDialog::AddStaticIpDialog(QWidget* parent) : QDialog(parent) {
  const AppLocalizations& texts = uiTexts(parent);
  setObjectName(kAddStaticIpDialogName);
  setWindowTitle(texts.addSpecificIpTitle());
  setMinimumWidth(360);
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(texts.addSpecificIpTitle(), this);
  heading->setObjectName("title");
  QFont font = heading->font();
  font.setPointSizeF(font.pointSizeF() * 1.3);
  heading->setFont(font);
  layout->addWidget(heading);

  // Each call appends a caption and its field to the layout, so the order of the calls is the
  // order on screen.
  auto field = [&](const QString& label, const char* name, const QString& initial) {
    auto* caption = new QLabel(label, this);
    auto* edit = new QLineEdit(initial, this);
    edit->setObjectName(name);
    edit->setAccessibleName(label);
    caption->setBuddy(edit);
    layout->addWidget(caption);
    layout->addWidget(edit);
    return edit;
  };
  _address = field(texts.ipAddressLabel(), "ipAddressField", "");
  _address->setInputMethodHints(Qt::ImhPreferNumbers);
  _port = field(texts.portLabel(), "portField", QString::number(kDefaultStaticDevicePort));
  // The pattern also accepts an empty text: QLineEdit emits returnPressed only while its validator
  // accepts the input, and submitPort() has to run on an empty field to report it. Five digits can
  // still exceed the range, such as 99999, which parsedPort() turns down.
  _port->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,5}"), _port));
  _port->setInputMethodHints(Qt::ImhDigitsOnly);

  _message = new QLabel(this);
  _message->setObjectName("message");
  _message->setWordWrap(true);
  _message->hide();
  layout->addWidget(_message);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  _cancel = new QPushButton(texts.cancel(), this);
  _cancel->setObjectName("cancelButton");
  // With autoDefault off on both buttons, Return in a field runs only that field's own handler and
  // does not press a button as well.
  _cancel->setAutoDefault(false);
  _add = new QPushButton(texts.add(), this);
  _add->setObjectName("addButton");
  _add->setAutoDefault(false);
  buttons->addWidget(_cancel);
  buttons->addWidget(_add);
  layout->addLayout(buttons);

  connect(_address, &QLineEdit::textChanged, this, [this] { refresh(); });
  connect(_port, &QLineEdit::textChanged, this, [this] { refresh(); });
  connect(_address, &QLineEdit::returnPressed, this, [this] { submitAddress(); });
  connect(_port, &QLineEdit::returnPressed, this, [this] { submitPort(); });
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(_add, &QPushButton::clicked, this, [this] { confirm(); });
  // Nothing has changed yet, so this first call is what disables Add for the empty address.
  refresh();
}

std::optional<QHostAddress> AddStaticIpDialog::parsedAddress() const {
  QHostAddress address;
  if (!address.setAddress(_address->text().trimmed())) return std::nullopt;
  return address;
}

std::optional<int> AddStaticIpDialog::parsedPort() const {
  bool ok = false;
  const int port = _port->text().toInt(&ok);
  // A port outside the range would make the stored list unreadable at the next start.
  if (!ok || port < 1 || port > 65535) return std::nullopt;
  return port;
}

// An unparsable text such as "host" disables Add without a message, since the user may still be
// typing. "::1" parses as IPv6, so it disables Add and is explained at once. Any edit that leaves
// no IPv6 address also clears a message left by a Return press.
void AddStaticIpDialog::refresh() {
  const auto address = parsedAddress();
  const bool ipv4 = address && address->protocol() == QAbstractSocket::IPv4Protocol;
  _add->setEnabled(ipv4 && parsedPort().has_value());
  if (address && !ipv4) {
    say(uiTexts(this).ipv4AddressRequired());
  } else {
    _message->hide();
  }
}

void AddStaticIpDialog::say(const QString& text) {
  _message->setText(text);
  _message->show();
}

void AddStaticIpDialog::confirm() {
  if (!_add->isEnabled()) return;
  // Both dereferences rely on Add being enabled, which refresh() grants only when both values
  // parse. The choice has to be stored before accept(), because that emits the signal ask() waits
  // for.
  _choice = StaticIpChoice{*parsedAddress(), *parsedPort()};
  accept();
}

void AddStaticIpDialog::submitAddress() {
  const auto address = parsedAddress();
  if (!address) {
    say(uiTexts(this).invalidIpAddress());
    return;
  }
  if (address->protocol() != QAbstractSocket::IPv4Protocol) return;  // already said
  if (!parsedPort()) {
    say(uiTexts(this).invalidPort());
    return;
  }
  confirm();
}

void AddStaticIpDialog::submitPort() {
  // A missing address is passed over silently here; with an IPv6 address and a valid port,
  // confirm() does nothing because Add is disabled.
  if (!parsedAddress()) return;
  if (!parsedPort()) {
    say(uiTexts(this).invalidPort());
    return;
  }
  confirm();
}

QCoro::Task<std::optional<StaticIpChoice>> AddStaticIpDialog::ask(QWidget* context) {
  QPointer<AddStaticIpDialog> dialog = new AddStaticIpDialog(context ? context->window() : nullptr);
  dialog->setWindowModality(Qt::WindowModal);
  // The dialog must survive its closing, as the choice is read from it afterwards.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  // The parent window owns the dialog and may have deleted it during the wait; the QPointer is
  // null then.
  if (!dialog) co_return std::nullopt;
  auto choice = dialog->choice();
  dialog->deleteLater();
  co_return choice;
}

}  // namespace quantorium
