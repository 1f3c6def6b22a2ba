/*
 * Builds two dialogs as coroutines that open, suspend until the dialog finishes, schedule its
 * deletion and return the local chosen. Both start from makeDialog and add their own rows to its
 * layout. The slots set chosen just before accept(), so closing in another way leaves it empty and
 * the caller gets none.
 */
#include "widgets/custom_set_dialogs.h"

#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/custom_sets.h"
#include "widgets/ui_texts.h"
#include "texts/custom_set_name_texts.h"

namespace quantorium {

namespace {

QDialog* makeDialog(QWidget* context, const char* objectName, const QString& title) {
  auto* dialog = new QDialog(context ? context->window() : nullptr);
  dialog->setObjectName(objectName);
  dialog->setWindowTitle(title);
  dialog->setWindowModality(Qt::WindowModal);
  // Closing must not delete the dialog, as the coroutines release it themselves after the await.
  // The parent is the whole window of context, so window modality blocks that window and not just
  // one widget.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(dialog);
  auto* heading = new QLabel(title, dialog);
  heading->setObjectName("title");
  QFont font = heading->font();
  font.setPointSizeF(font.pointSizeF() * 1.3);
  heading->setFont(font);
  layout->addWidget(heading);
  return dialog;
}

}  // namespace

QCoro::Task<std::optional<std::string>> selectCustomSet(QWidget* context, std::vector<std::string> names) {
  const AppLocalizations& texts = uiTexts(context);
  QPointer<QDialog> dialog = makeDialog(context, kSelectCustomSetDialogName, texts.loadCustomSet());
  // The cast relies on makeDialog installing a QVBoxLayout; changing the layout type there breaks
  // both callers.
  auto* layout = static_cast<QVBoxLayout*>(dialog->layout());
  std::optional<std::string> chosen;
  if (names.empty()) {
    auto* none = new QLabel(texts.noSavedCustomSets(), dialog);
    none->setObjectName("noSavedCustomSets");
    layout->addWidget(none);
  } else {
    auto* list = new QListWidget(dialog);
    list->setObjectName("customSetNames");
    list->setFixedWidth(420);
    for (const std::string& name : names) list->addItem(QString::fromStdString(name));
    // Five names with rows of 20 ask for 108 pixels; long lists stop at 400 and scroll.
    // sizeHintForRow(0) needs a first row, which this branch guarantees.
    list->setMinimumHeight(std::min(400, list->sizeHintForRow(0) * static_cast<int>(names.size()) + 8));
    // One click both chooses and closes. The reference to chosen holds because the variable lives
    // in the coroutine's frame, which is kept while it is suspended.
    QObject::connect(list, &QListWidget::itemClicked, dialog, [&chosen, d = dialog.data()](QListWidgetItem* item) {
      chosen = item->text().toStdString();
      d->accept();
    });
    layout->addWidget(list);
  }
  auto* buttons = new QDialogButtonBox(dialog);
  QPushButton* cancel = buttons->addButton(texts.cancel(), QDialogButtonBox::RejectRole);
  cancel->setObjectName("cancel");
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  // The pointer is null if the window took the dialog down with it.
  if (dialog) dialog->deleteLater();
  co_return chosen;
}

QCoro::Task<std::optional<std::string>> promptCustomSetName(QWidget* context) {
  const AppLocalizations& texts = uiTexts(context);
  QPointer<QDialog> dialog = makeDialog(context, kPromptCustomSetNameDialogName, texts.saveCustomSet());
  auto* layout = static_cast<QVBoxLayout*>(dialog->layout());
  auto* label = new QLabel(texts.customSetName(), dialog);
  auto* field = new QLineEdit(dialog);
  field->setObjectName("customSetName");
  field->setMaxLength(static_cast<int>(kMaxCustomSetNameLength));
  label->setBuddy(field);
  auto* counter = new QLabel(dialog);
  counter->setObjectName("counter");
  counter->setAlignment(Qt::AlignRight);
  auto* error = new QLabel(dialog);
  error->setObjectName("error");
  error->setStyleSheet("color: #b00020;");
  error->hide();
  auto* hint = new QLabel(texts.customSetNameHint(), dialog);
  hint->setObjectName("hint");
  layout->addWidget(label);
  layout->addWidget(field);
  layout->addWidget(error);
  layout->addWidget(hint);
  layout->addWidget(counter);
  // The counter shows the raw text length, the same measure setMaxLength limits, so surrounding
  // spaces count here although submit trims them.
  auto updateCounter = [field, counter] {
    counter->setText(QStringLiteral("%1/%2").arg(field->text().size()).arg(kMaxCustomSetNameLength));
  };
  updateCounter();
  QObject::connect(field, &QLineEdit::textChanged, dialog, [error, updateCounter] {
    error->hide();
    error->clear();
    updateCounter();
  });
  std::optional<std::string> chosen;
  // Trimming comes before validation, so the name that is checked is the name returned. A refused
  // name shows its error and leaves the dialog open with chosen still empty.
  auto submit = [&chosen, field, error, d = dialog.data(), &texts] {
    const std::string name = field->text().trimmed().toStdString();
    if (auto problem = QuantoriumCustomSets::validateName(name)) {
      error->setText(customSetNameErrorText(texts, QString::fromStdString(*problem)));
      error->show();
      return;
    }
    chosen = name;
    d->accept();
  };
  QObject::connect(field, &QLineEdit::returnPressed, dialog, submit);
  auto* buttons = new QDialogButtonBox(dialog);
  QPushButton* cancel = buttons->addButton(texts.cancel(), QDialogButtonBox::RejectRole);
  cancel->setObjectName("cancel");
  // Without this, Enter in the field could also press an auto-default button, besides running
  // submit through returnPressed.
  cancel->setAutoDefault(false);
  // ActionRole does not make the button box accept, so submit alone decides whether the dialog
  // closes.
  QPushButton* save = buttons->addButton(texts.save(), QDialogButtonBox::ActionRole);
  save->setObjectName("save");
  save->setAutoDefault(false);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(save, &QPushButton::clicked, dialog, submit);
  layout->addWidget(buttons);
  dialog->open();
  field->setFocus();
  co_await qCoro(dialog.data(), &QDialog::finished);
  if (dialog) dialog->deleteLater();
  co_return chosen;
}

}  // namespace quantorium
