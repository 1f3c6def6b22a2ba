/*
 * Builds one card per identification slot and keeps the cards and the cubit in step in both
 * directions. User input goes from the widgets to the cubit, and each state the cubit emits comes
 * back through showState. Fields are rewritten only when they really differ, so typing is not
 * disturbed by its own echo. The tile makes a new page on each press, which fills itself from the
 * cubit's current state.
 */
#include "settings/measurement_identification_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "widgets/ui_texts.h"

namespace quantorium {
MeasurementIdentificationSettingsPage::MeasurementIdentificationSettingsPage(
    std::shared_ptr<MeasurementIdentificationCubit> cubit, QWidget* parent)
    : QWidget(parent), _cubit(std::move(cubit)) {
  setObjectName("measurementIdentificationSettingsPage");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  const auto& texts = uiTexts(parent);
  outer->addWidget(new SettingsPageBar(texts.measurementIdentification(), this));
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // Made without a parent; scroll->setWidget(body) below takes ownership once the layout is
  // filled.
  auto* body = new QWidget;
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(16, 16, 16, 16);
  auto* description = new QLabel(texts.measurementIdentificationDescription(), body);
  description->setWordWrap(true);
  layout->addWidget(description);
  layout->addSpacing(16);
  for (std::size_t i = 0; i < _slots.size(); ++i) {
    // The handlers capture this copy by value, as the loop variable is gone when they run. The
    // card at place i edits the slot whose index is i.
    const int index = static_cast<int>(i);
    auto* card = new QGroupBox(texts.measurementIdentificationIdLabel(index + 1), body);
    auto* cardLayout = new QVBoxLayout(card);
    auto& slot = _slots[i];
    slot.enabled = new QCheckBox(texts.measurementIdentificationEnable(), card);
    cardLayout->addWidget(slot.enabled);
    cardLayout->addWidget(new QLabel(texts.measurementIdentificationNameLabel(), card));
    slot.name = new QLineEdit(card);
    slot.name->setAccessibleName(texts.measurementIdentificationNameLabel());
    cardLayout->addWidget(slot.name);
    cardLayout->addSpacing(8);
    cardLayout->addWidget(new QLabel(texts.measurementIdentificationDefaultValue(), card));
    slot.value = new QLineEdit(card);
    slot.value->setAccessibleName(texts.measurementIdentificationDefaultValue());
    slot.value->setPlaceholderText(texts.measurementIdentificationValueHint());
    cardLayout->addWidget(slot.value);
    layout->addWidget(card);
    // The signal toggled also fires when showState calls setChecked; the cubit then finds the
    // value already stored and emits nothing. The text fields use textEdited, which fires for
    // typing but not for setText, so filling a field never writes to the cubit.
    connect(slot.enabled, &QCheckBox::toggled, this, [this, index](bool on) { _cubit->toggleSlot(index, on); });
    connect(slot.name, &QLineEdit::textEdited, this,
            [this, index](const QString& text) { _cubit->updateNamePlaceholder(index, text.toStdString()); });
    connect(slot.value, &QLineEdit::textEdited, this,
            [this, index](const QString& text) { _cubit->updateDefaultValue(index, text.toStdString()); });
  }
  layout->addStretch(1);
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);
  // The fields start with the stored texts.
  for (std::size_t i = 0; i < _slots.size() && i < _cubit->state().slots.size(); ++i) {
    // This fills by place in the list, whereas showState below goes by the stored index and has
    // the last word on any slot whose index fits a card.
    const auto& stored = _cubit->state().slots[i];
    _slots[i].name->setText(QString::fromStdString(stored.customName.value_or("")));
    _slots[i].value->setText(QString::fromStdString(stored.defaultValue));
  }
  // Shown once directly, so the switches, placeholders and enabled fields are right before any
  // change arrives.
  showState(_cubit->state());
  _changes = _cubit->stream().listen([this](const MeasurementIdentificationSettingsState& state) { showState(state); });
}

// Runs for the whole state on each change, so it also visits cards that the user did not touch,
// and the one being typed in.
void MeasurementIdentificationSettingsPage::showState(const MeasurementIdentificationSettingsState& state) {
  for (const auto& stored : state.slots) {
    // The codec accepts indexes from -1000 to 1000, but there are cards only for 0 to 3; others
    // are passed over instead of reaching outside the array.
    if (stored.index < 0 || stored.index >= static_cast<int>(_slots.size())) continue;
    auto& slot = _slots[static_cast<std::size_t>(stored.index)];
    if (slot.enabled->isChecked() != stored.isEnabled) slot.enabled->setChecked(stored.isEnabled);
    // Visible only while the field is empty, where it shows the fallback such as "ID 1".
    slot.name->setPlaceholderText(QString::fromStdString(stored.displayName()));
    slot.name->setEnabled(stored.isEnabled);
    slot.value->setEnabled(stored.isEnabled);
    // A name keeps the blanks being typed at its end; otherwise the field follows the stored text.
    const QString name = QString::fromStdString(stored.customName.value_or(""));
    // The cubit stores the name trimmed. With "Ana " in the field and "Ana" stored, the two count
    // as equal and the blank stays, so the user can go on to "Ana B". A plain comparison would
    // take the blank away.
    if (slot.name->text().trimmed() != name) {
      slot.name->setText(name);
      slot.name->setCursorPosition(static_cast<int>(name.size()));
    }
    const QString value = QString::fromStdString(stored.defaultValue);
    // Default values are stored untrimmed, so the exact texts are compared. Leaving an equal text
    // alone keeps the cursor in place when the user edits in the middle; setText would move it to
    // the end.
    if (slot.value->text() != value) {
      slot.value->setText(value);
      slot.value->setCursorPosition(static_cast<int>(value.size()));
    }
  }
}

// The texts are looked up from the parent because the tile itself is not yet constructed while its
// base class arguments are evaluated.
MeasurementIdentificationTile::MeasurementIdentificationTile(std::shared_ptr<MeasurementIdentificationCubit> cubit,
                                                             QWidget* parent)
    : ResponsiveSettingsActionTile(QApplication::style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                                   uiTexts(parent).measurementIdentification(),
                                   uiTexts(parent).measurementIdentificationDescription(),
                                   new SettingsButton(uiTexts(parent).open()), parent) {
  setObjectName("measurementIdentificationTile");
  actionButton()->setObjectName("openMeasurementIdentification");
  // The lambda holds its own shared pointer to the cubit for later presses. The new page has the
  // tile as parent at first, so its constructor can find the texts from there; pushSettingsPage
  // then takes it over.
  connect(actionButton(), &QPushButton::clicked, this,
          [this, cubit] { pushSettingsPage(this, new MeasurementIdentificationSettingsPage(cubit, this)); });
}

}  // namespace quantorium
