/*
 * Builds the widgets that device pages share: a bar with a back button, a settings row, two
 * dialogs that coroutines can await, and a short message. Child widgets belong to their Qt parent,
 * so callers get plain pointers and do not delete them separately. Both dialogs start from the
 * same heading and text column, add their own buttons, and then suspend until the dialog is
 * answered.
 */
#include "device_pages/device_page_parts.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "foundation/named_loggers.h"
#include "texts/app_localizations.h"
#include "widgets/dialog_answer.h"
#include "widgets/snack_bar.h"

namespace quantorium {

QWidget* backBar(const AppLocalizations& texts, const QString& titleText, std::function<void()> back, QWidget* parent,
                 QLabel** title) {
  auto* bar = new QWidget(parent);
  bar->setObjectName("backBar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 8, 8, 8);
  auto* button = new QPushButton(bar->style()->standardIcon(QStyle::SP_ArrowBack), texts.back(), bar);
  button->setObjectName("backButton");
  // The callback is moved into the connection, with the bar as context, so it is dropped when the
  // bar is destroyed. An empty callback makes the click do nothing.
  QObject::connect(button, &QPushButton::clicked, bar, [back = std::move(back)] {
    if (back) back();
  });
  row->addWidget(button);
  auto* label = new QLabel(titleText, bar);
  label->setObjectName("pageTitle");
  QFont bold = label->font();
  bold.setBold(true);
  // Scales the inherited size, so a 10 pt font becomes 12 pt and the title follows the application
  // font.
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  label->setFont(bold);
  row->addWidget(label, 1);
  if (title) *title = label;
  return bar;
}

// A null icon, an empty subtitle or a null control simply leaves its part out of the row. Child
// names derive from the card's: "wifi" gives "wifiTitle" and "wifiSubtitle". The heading is handed
// out through titleLabel only if the caller asks for it.
QWidget* settingsCard(const QString& objectName, const QIcon& icon, const QString& title, const QString& subtitle,
                      QWidget* control, QWidget* parent, QLabel** titleLabel) {
  auto* card = new QFrame(parent);
  card->setObjectName(objectName);
  card->setFrameShape(QFrame::StyledPanel);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(16, 10, 16, 10);
  if (!icon.isNull()) {
    auto* image = new QLabel(card);
    image->setPixmap(icon.pixmap(24, 24));
    row->addWidget(image);
  }
  auto* texts = new QVBoxLayout;
  auto* heading = new QLabel(title, card);
  heading->setObjectName(objectName + "Title");
  heading->setWordWrap(true);
  texts->addWidget(heading);
  if (!subtitle.isEmpty()) {
    auto* below = new QLabel(subtitle, card);
    below->setObjectName(objectName + "Subtitle");
    below->setWordWrap(true);
    // Disabling the label only draws it in the palette's muted colour; it takes no input anyway.
    below->setEnabled(false);
    texts->addWidget(below);
  }
  row->addLayout(texts, 1);
  if (control) {
    // The card takes over ownership of the control, whatever parent it had before. The fixed width
    // lines up the controls of cards stacked at equal width.
    control->setParent(card);
    control->setFixedWidth(200);
    row->addWidget(control);
  }
  if (titleLabel) *titleLabel = heading;
  return card;
}

namespace {
// Window modality blocks the page's top-level window rather than the whole application. The column
// must stay a QVBoxLayout, because askInDialog casts the dialog's layout to that type.
QDialog* textDialog(QWidget* parent, const QString& objectName, const QString& title, const QString& text) {
  auto* dialog = new QDialog(parent ? parent->window() : nullptr);
  dialog->setObjectName(objectName);
  dialog->setWindowTitle(title);
  dialog->setWindowModality(Qt::WindowModal);
  auto* column = new QVBoxLayout(dialog);
  auto* heading = new QLabel(title, dialog);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  column->addWidget(heading);
  auto* body = new QLabel(text, dialog);
  body->setObjectName("dialogText");
  body->setWordWrap(true);
  // A word-wrapped label can shrink to a narrow, tall column; the minimum width prevents that for
  // short dialogs.
  body->setMinimumWidth(360);
  column->addWidget(body);
  return dialog;
}
}  // namespace

// The reference parameters are read only before the co_await. Keep it that way, since the caller's
// strings may be gone when the coroutine resumes.
QCoro::Task<bool> askInDialog(QWidget* parent, const QString& objectName, const QString& title, const QString& text,
                              const QString& acceptText, const QString& rejectText, bool acceptInErrorColour) {
  QPointer<QWidget> place = parent;
  auto* dialog = textDialog(parent, objectName, title, text);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* reject = new QPushButton(rejectText, dialog);
  reject->setObjectName("rejectButton");
  auto* accept = new QPushButton(acceptText, dialog);
  accept->setObjectName("acceptButton");
  if (acceptInErrorColour) accept->setStyleSheet("QPushButton { color: #d32f2f; }");
  QObject::connect(reject, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(accept, &QPushButton::clicked, dialog, &QDialog::accept);
  buttons->addWidget(reject);
  buttons->addWidget(accept);
  qobject_cast<QVBoxLayout*>(dialog->layout())->addLayout(buttons);
  const auto answer = co_await answerOf(dialog);
  // The page can be destroyed while the dialog is open, and the QPointer then turns null.
  // Acceptance counts only if the page still exists, so a caller may touch it after true; a null
  // parent therefore also gives false.
  co_return answer == QDialog::Accepted && place;
}

// True means the button was pressed; closing the dialog in another way gives false. Unlike
// askInDialog, the result says nothing about whether the parent still exists.
QCoro::Task<bool> tellInDialog(QWidget* parent, const QString& objectName, const QString& title, const QString& text,
                           const QString& buttonText) {
  auto* dialog = textDialog(parent, objectName, title, text);
  auto* button = new QPushButton(buttonText, dialog);
  button->setObjectName("acceptButton");
  QObject::connect(button, &QPushButton::clicked, dialog, &QDialog::accept);
  dialog->layout()->addWidget(button);
  co_return co_await answerOf(dialog) == QDialog::Accepted;
}

// Without a messenger for this place the text goes to the log, so the message is not lost.
void showBriefly(QWidget* place, const QString& message) {
  if (auto* messenger = SnackBarMessenger::of(place)) {
    messenger->showSnackBar(message);
    return;
  }
  zelvoLog()->info(message.toStdString());
}

}  // namespace quantorium
