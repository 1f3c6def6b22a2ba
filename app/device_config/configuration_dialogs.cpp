/*
 * Builds the dialogs of the configuration flows in code and turns the user's answer into a
 * coroutine result. The dialogs are shown with open(), which returns at once, and the waiting
 * functions then await the finished signal while the event loop keeps running. The window that
 * owns a dialog may be destroyed during that wait, so dialogs are held in a QPointer and tested
 * before they are used again. An awaited dialog is deleted with deleteLater after its answer has
 * been read, whereas showMessageDialog alone leaves deletion to closing.
 */
#include "device_config/configuration_dialogs.h"

#include <QCoro/QCoroSignal>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

constexpr int kDialogWidth = 440;

// The context's top-level window becomes parent and owner, and window modality blocks that window
// but not unrelated ones. Without a context the dialog has no parent.
QDialog* makeDialog(QWidget* context, const char* objectName, const QString& title) {
  auto* dialog = new QDialog(context ? context->window() : nullptr);
  dialog->setObjectName(objectName);
  dialog->setWindowTitle(title);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setMinimumWidth(kDialogWidth);
  return dialog;
}

QLabel* titleLabel(const QString& title) {
  auto* label = new QLabel(title);
  QFont font = label->font();
  font.setBold(true);
  // Relative to the current font: 10 points become 12.
  font.setPointSizeF(font.pointSizeF() * 1.2);
  label->setFont(font);
  return label;
}

}  // namespace

// The parameters are taken by value because the coroutine outlives the call that starts it.
QCoro::Task<bool> informImportWrongConfigDialog(QPointer<QWidget> context, WrongDeviceQuestion question) {
  const AppLocalizations& texts = uiTexts(context.data());
  QPointer<QDialog> dialog = makeDialog(context.data(), "wrongConfigurationDialog", texts.configApplyProblemTitle());
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(titleLabel(texts.configApplyProblemTitle()));
  auto* lines = new QWidget;
  auto* linesLayout = new QVBoxLayout(lines);
  linesLayout->setContentsMargins(0, 0, 0, 0);
  for (const QString& line : {texts.configApplyProblemFileLine(QString::fromStdString(question.file.string())),
                              texts.configApplyProblemCreatedFor(QString::fromStdString(question.configurationDeviceId)),
                              texts.configApplyProblemCouldNotApplyTo(QString::fromStdString(question.deviceId)),
                              texts.configApplyProblemAdviceAdjust(), texts.configApplyProblemAdviceImport(),
                              texts.configApplyProblemQuestion()}) {
    auto* label = new QLabel(line);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    linesLayout->addWidget(label);
  }
  // A long file path or a large font can make the text taller than the screen allows, so it
  // scrolls while the buttons stay visible. The resizable setting gives the lines the area's
  // width, which the word wrap needs.
  auto* scroll = new QScrollArea;
  scroll->setWidget(lines);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  layout->addWidget(scroll);
  // The box orders the buttons by their roles as the platform does.
  auto* buttons = new QDialogButtonBox;
  auto* cancel = buttons->addButton(texts.cancel(), QDialogButtonBox::RejectRole);
  cancel->setObjectName("cancelButton");
  auto* import = buttons->addButton(texts.import(), QDialogButtonBox::AcceptRole);
  import->setObjectName("importButton");
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  // A dialog destroyed along with its window counts as a refusal.
  if (!dialog) co_return false;
  // Read before the deletion is scheduled. Closing with Escape or the window's close button gives
  // Rejected, thus false.
  const bool confirmed = dialog->result() == QDialog::Accepted;
  dialog->deleteLater();
  co_return confirmed;
}

QPointer<QDialog> showMessageDialog(QWidget* context, const char* objectName, const QString& title, const QString& text) {
  const AppLocalizations& texts = uiTexts(context);
  QPointer<QDialog> dialog = makeDialog(context, objectName, title);
  // Accepting or closing the dialog deletes it, so the returned QPointer turns null then and
  // callers must test it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(titleLabel(title));
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  layout->addWidget(label);
  auto* buttons = new QDialogButtonBox;
  auto* ok = buttons->addButton(texts.ok(), QDialogButtonBox::AcceptRole);
  ok->setObjectName("okButton");
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  layout->addWidget(buttons);
  dialog->open();
  return dialog;
}

// Title and text are copies kept across the wait. objectName is a plain pointer, but it is used
// only before the first suspension.
QCoro::Task<> showMessageDialogAndWait(QPointer<QWidget> context, const char* objectName, QString title, QString text) {
  auto dialog = showMessageDialog(context.data(), objectName, title, text);
  if (!dialog) co_return;
  // Deleted once the wait is over, not while its signal is being delivered.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  co_await qCoro(dialog.data(), &QDialog::finished);
  // Needed because deletion on close was switched off above; without it the dialog would stay
  // until its parent goes.
  if (dialog) dialog->deleteLater();
}

QCoro::Task<> showDeviceSearchErrorDialog(QPointer<QWidget> context) {
  const AppLocalizations& texts = uiTexts(context.data());
  co_await showMessageDialogAndWait(context, "deviceSearchErrorDialog", texts.error(), texts.unknownErrorSearchingDevices());
}

QCoro::Task<std::optional<SaveConfigurationAnswer>> showSaveConfigurationDialog(QPointer<QWidget> context,
                                                                                QString defaultName) {
  constexpr int kFieldWidth = 420;
  const AppLocalizations& texts = uiTexts(context.data());
  QPointer<QDialog> dialog = makeDialog(context.data(), "saveConfigurationDialog", texts.saveConfigurationTitle());
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(titleLabel(texts.saveConfigurationTitle()));
  layout->addWidget(new QLabel(texts.filenameLabel()));
  auto* field = new QLineEdit(defaultName);
  field->setObjectName("fileNameField");
  field->setPlaceholderText(texts.enterNewFilename());
  field->setFixedWidth(kFieldWidth);
  layout->addWidget(field);
  auto* error = new QLabel;
  error->setObjectName("fileNameError");
  error->setStyleSheet("color: #c62828;");
  layout->addWidget(error);
  // In this order on every platform, so no button box.
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(texts.cancel());
  cancel->setObjectName("cancelButton");
  auto* save = new QPushButton(texts.save());
  save->setObjectName("saveButton");
  // "&" would mark a shortcut letter.
  auto* apply = new QPushButton(QString(texts.saveAndApply()).replace('&', QStringLiteral("&&")));
  apply->setObjectName("saveAndApplyButton");
  // Enter in the name field presses this button, as long as the check below leaves it enabled.
  apply->setDefault(true);
  for (auto* button : {cancel, save, apply}) buttons->addWidget(button);
  layout->addLayout(buttons);
  // Shared with the button handlers, which live as long as the dialog and not as long as this
  // coroutine. It stays empty until a button is pressed, which tells a dismissal from a press of
  // Cancel.
  auto choice = std::make_shared<std::optional<SaveChoice>>();
  // Judges the trimmed name: with the default "setup", typing " setup " still counts as unchanged
  // and disables both save buttons. The texts are captured by pointer, so they must outlive the
  // dialog.
  const auto check = [field, error, save, apply, defaultName, texts = &texts] {
    const auto name = field->text().trimmed();
    QString problem;
    if (name == defaultName) problem = texts->filenameMustDiffer();
    else if (name.isEmpty()) problem = texts->filenameRequired();
    error->setText(problem);
    save->setEnabled(problem.isEmpty());
    apply->setEnabled(problem.isEmpty());
  };
  QObject::connect(field, &QLineEdit::textChanged, dialog, check);
  // The choice is stored before the dialog closes, because closing emits finished and the waiting
  // coroutine then reads it. The same order holds for the two buttons below.
  QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog, choice] {
    *choice = SaveChoice::cancel;
    dialog->reject();
  });
  QObject::connect(save, &QPushButton::clicked, dialog, [dialog, choice] {
    *choice = SaveChoice::saveOnly;
    dialog->accept();
  });
  QObject::connect(apply, &QPushButton::clicked, dialog, [dialog, choice] {
    *choice = SaveChoice::saveAndApply;
    dialog->accept();
  });
  // The field got its text before the signal was connected, so the first check is made by hand.
  // The untouched default name thus shows its error and keeps saving disabled from the start.
  check();
  dialog->open();
  field->setFocus();
  // With the default name selected, typing replaces it.
  field->selectAll();
  co_await qCoro(dialog.data(), &QDialog::finished);
  if (!dialog) co_return std::nullopt;
  // The field is a child of the dialog, so its text is taken before the dialog is given up for
  // deletion.
  const auto name = field->text().trimmed();
  dialog->deleteLater();
  // Escape or the window's close button leaves no choice and gives nullopt, while Cancel gives an
  // answer whose choice is cancel.
  if (!*choice) co_return std::nullopt;
  co_return SaveConfigurationAnswer{**choice, name};
}

}  // namespace quantorium
