/*
 * Lets the user edit an identification through one pair of line edits per enabled slot and hands
 * the outcome to a waiting coroutine. The constructor fills the fields from the current
 * identification and records them in _slots, and confirm() reads them back and sets _result before
 * accepting. Cancel closes the dialog without touching _result, so an absent identification() is
 * how the two prompt functions recognise a cancelled dialog. Both prompts open the dialog without
 * blocking, wait for its finished signal, read the result and then schedule the dialog for
 * deletion.
 */
#include "measuring/ui/measurement_identification_dialog.h"

#include <QCoro/QCoroSignal>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

#include "widgets/ui_texts.h"

namespace quantorium {

MeasurementIdentificationDialog::MeasurementIdentificationDialog(const MeasurementIdentificationSettingsState& settings,
                                                                 OptionalIdentification current, QWidget* parent,
                                                                 bool withNote)
    : QDialog(parent), _current(std::move(current)) {
  setObjectName("measurementIdentificationDialog");
  const auto& texts = uiTexts(this);
  setWindowTitle(texts.measurementIdentificationEntryTitle());

  auto* content = new QWidget;
  content->setMaximumWidth(kMaxContentWidth);
  auto* column = new QVBoxLayout(content);
  auto* title = new QLabel(texts.measurementIdentificationEntryTitle());
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  title->setFont(titleFont);
  column->addWidget(title);
  for (const auto& slot : settings.slots) {
    // A disabled slot gets no entry in _slots, so confirm() never writes it and its stored content
    // passes through unchanged.
    if (!slot.isEnabled) continue;
    const int i = slot.index;
    auto* heading = new QLabel(texts.measurementIdentificationIdLabel(i + 1));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    column->addWidget(heading);

    auto* form = new QFormLayout;
    // The fallback applies when the slot is absent from the current identification. A slot stored
    // with an empty name shows an empty field, with the display name as placeholder.
    auto* name = new QLineEdit(QString::fromStdString(nameAt(_current, i).value_or(slot.displayName())));
    name->setObjectName(QString("nameField%1").arg(i));
    name->setPlaceholderText(QString::fromStdString(slot.displayName()));
    auto* value = new QLineEdit(QString::fromStdString(valueAt(_current, i).value_or(slot.defaultValue)));
    value->setObjectName(QString("valueField%1").arg(i));
    value->setPlaceholderText(texts.measurementIdentificationValueHint());
    form->addRow(texts.measurementIdentificationNameLabel(), name);
    form->addRow(texts.measurementIdentificationValueLabel(), value);
    column->addLayout(form);
    // The settings are copied into the entry, because confirm() needs the index and display name
    // after the constructor's reference may be gone.
    _slots.push_back({slot, name, value});
  }
  if (withNote) {
    column->addWidget(new QLabel(texts.editNote()));
    _note = new QPlainTextEdit;
    _note->setObjectName("noteField");
    // Grows with its text up to three lines, then scrolls.
    const int line = _note->fontMetrics().lineSpacing();
    // Everything in the fixed height that is not text: the widget frame and the document margin,
    // each counted at top and bottom.
    const int frame = 2 * (_note->frameWidth() + int(_note->document()->documentMargin()));
    _note->setFixedHeight(line + frame);
    // A plain text edit's document reports its height in lines, not pixels, hence the
    // multiplication. With a line of 16 and a frame of 10, one line gives 26 pixels, and five
    // lines are clamped to three and give 58. The note is also the connection's context, so the
    // captured pointer is not used after the note is destroyed.
    QObject::connect(_note->document(), &QTextDocument::contentsChanged, _note, [note = _note, line, frame] {
      const int lines = std::clamp(int(note->document()->size().height()), 1, 3);
      note->setFixedHeight(lines * line + frame);
    });
    column->addWidget(_note);
  }
  column->addStretch();

  auto* scroll = new QScrollArea;
  scroll->setWidget(content);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setMaximumWidth(kMaxContentWidth + 24);

  auto* buttons = new QDialogButtonBox;
  auto* cancel = buttons->addButton(texts.cancel(), QDialogButtonBox::RejectRole);
  cancel->setObjectName("cancel");
  auto* confirmButton = buttons->addButton(texts.continueText(), QDialogButtonBox::AcceptRole);
  confirmButton->setObjectName("continue");
  confirmButton->setDefault(true);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(confirmButton, &QPushButton::clicked, this, [this] { confirm(); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(scroll);
  layout->addWidget(buttons);
}

QLineEdit* MeasurementIdentificationDialog::nameField(int slotIndex) const {
  for (const auto& slot : _slots) {
    if (slot.settings.index == slotIndex) return slot.name;
  }
  return nullptr;
}

QLineEdit* MeasurementIdentificationDialog::valueField(int slotIndex) const {
  for (const auto& slot : _slots) {
    if (slot.settings.index == slotIndex) return slot.value;
  }
  return nullptr;
}

void MeasurementIdentificationDialog::confirm() {
  // Starting from the current identification, not an empty one, keeps the slots that have no
  // fields here.
  OptionalIdentification result = _current;
  for (const auto& slot : _slots) {
    const int i = slot.settings.index;
    std::string value = slot.value->text().trimmed().toStdString();
    std::string name = slot.name->text().trimmed().toStdString();
    if (value.empty()) {
      // copyAtIndex() clears a slot whose value is empty, so the stored value has to be put back
      // before the call.
      if (auto stored = valueAt(_current, i); stored && !stored->empty()) value = *stored;
    }
    if (name.empty()) name = slot.settings.displayName();
    result = copyAtIndex(result, i, value, name);
  }
  // With no field pairs and no current identification the result would still be absent. The empty
  // identification keeps _result set after Continue, which callers rely on to tell it from Cancel.
  _result = result ? result : OptionalIdentification(MeasurementIdentification());
  accept();
}

// Settings and identification are taken by value, so the coroutine owns them while it is
// suspended. The context is used before the wait and not after it.
QCoro::Task<OptionalIdentification> promptMeasurementIdentification(QWidget* context,
                                                                    MeasurementIdentificationSettingsState settings,
                                                                    OptionalIdentification current) {
  const bool anyEnabled =
      std::any_of(settings.slots.begin(), settings.slots.end(), [](const auto& slot) { return slot.isEnabled; });
  if (!anyEnabled) co_return std::nullopt;
  QPointer<MeasurementIdentificationDialog> dialog =
      new MeasurementIdentificationDialog(settings, std::move(current), context ? context->window() : nullptr);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  // The dialog can be destroyed along with its parent window during the wait. The guarded pointer
  // is then null, and this counts as a dismissal.
  if (!dialog) co_return std::nullopt;
  auto result = dialog->identification();
  // Deferred, because the coroutine may be resumed from inside the dialog's own finished signal.
  dialog->deleteLater();
  co_return result;
}

QCoro::Task<std::optional<IdentificationNoteResult>> promptIdentificationAndNote(QWidget* context,
                                                                                MeasurementIdentificationSettingsState settings,
                                                                                OptionalIdentification current) {
  const bool anyEnabled =
      std::any_of(settings.slots.begin(), settings.slots.end(), [](const auto& slot) { return slot.isEnabled; });
  // A present but empty result tells the caller to go on without an identification, whereas an
  // absent one means the user cancelled.
  if (!anyEnabled) co_return IdentificationNoteResult{};
  QPointer<MeasurementIdentificationDialog> dialog = new MeasurementIdentificationDialog(
      settings, std::move(current), context ? context->window() : nullptr, /*withNote=*/true);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  if (!dialog) co_return std::nullopt;
  std::optional<IdentificationNoteResult> result;
  // Text typed into the note is dropped on Cancel, since the identification is set by confirm()
  // alone.
  if (dialog->identification()) {
    result = IdentificationNoteResult{dialog->identification(), dialog->noteField()->toPlainText().toStdString()};
  }
  dialog->deleteLater();
  co_return result;
}

}  // namespace quantorium
