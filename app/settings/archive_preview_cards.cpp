/*
 * Builds two settings cards and keeps each in step with its cubit. User input goes to a cubit's
 * setter, and the state that comes back through the stream is drawn by showState, so the cubit
 * holds the truth and the widgets only mirror it. The exception is the text of the seconds field,
 * which showState leaves alone so that typing is not overwritten.
 */
#include "settings/archive_preview_cards.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "widgets/ui_texts.h"

namespace quantorium {

ArchivePreviewSettingsCard::ArchivePreviewSettingsCard(std::shared_ptr<ArchivePreviewSettingsCubit> cubit, QWidget* parent)
    : QFrame(parent), _cubit(std::move(cubit)) {
  setObjectName("archivePreviewSettingsCard");
  setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  const auto& texts = uiTexts(parent);
  auto* title = new QLabel(texts.archivePreviewTitle(), this);
  QFont font = title->font();
  font.setPointSizeF(font.pointSizeF() * 1.15);
  title->setFont(font);
  layout->addWidget(title);

  auto* segments = new QHBoxLayout;
  segments->setSpacing(0);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  _showAll = new QPushButton(texts.archivePreviewShowAll(), this);
  _showFirst = new QPushButton(texts.archivePreviewShowFirst(), this);
  for (auto* segment : {_showAll, _showFirst}) {
    segment->setCheckable(true);
    group->addButton(segment);
    segments->addWidget(segment);
  }
  segments->addStretch(1);
  layout->addLayout(segments);
  // clicked is emitted for a user's press and not for setChecked, so showState can set the
  // segments without writing back to the cubit.
  connect(_showAll, &QPushButton::clicked, this, [this] { _cubit->setShowAll(true); });
  connect(_showFirst, &QPushButton::clicked, this, [this] { _cubit->setShowAll(false); });

  layout->addWidget(new QLabel(texts.archivePreviewSeconds(), this));
  _seconds = new QLineEdit(QString::number(_cubit->state().initialSeconds), this);
  _seconds->setAccessibleName(texts.archivePreviewSeconds());
  // Lets digits only be typed, and also an empty text, so the field can be cleared before a new
  // number is entered. The range is checked in secondsEdited.
  _seconds->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), _seconds));
  _seconds->setInputMethodHints(Qt::ImhDigitsOnly);
  layout->addWidget(_seconds);
  _error = new QLabel(texts.archivePreviewInvalidSeconds(), this);
  _error->setObjectName("archivePreviewInvalidSeconds");
  QPalette errorColours = _error->palette();
  errorColours.setColor(QPalette::WindowText, QColor(0xB3, 0x26, 0x1E));
  _error->setPalette(errorColours);
  _error->setVisible(false);
  layout->addWidget(_error);
  auto* duration = new QLabel(texts.archivePreviewDurationHelp(ArchivePreviewSettings::kDefaultSeconds), this);
  duration->setWordWrap(true);
  layout->addWidget(duration);
  auto* help = new QLabel(texts.archivePreviewOpeningHelp(), this);
  help->setWordWrap(true);
  layout->addWidget(help);
  // textEdited reports the user's edits only, not text set by the program.
  connect(_seconds, &QLineEdit::textEdited, this, [this](const QString& text) { secondsEdited(text); });

  // Drawn once directly, so the segments are right before the first change arrives.
  showState(_cubit->state());
  _changes = _cubit->stream().listen([this](const ArchivePreviewSettings& settings) { showState(settings); });
}

void ArchivePreviewSettingsCard::showState(const ArchivePreviewSettings& settings) {
  // In an exclusive group the checked button cannot be unchecked by itself; checking the other one
  // does that. Setting both therefore ends with exactly one pressed, whichever was pressed before.
  _showAll->setChecked(settings.showAll);
  _showFirst->setChecked(!settings.showAll);
  _seconds->setEnabled(!settings.showAll);
}

void ArchivePreviewSettingsCard::secondsEdited(const QString& text) {
  bool isNumber = false;
  // An empty text or a number too large for 64 bits leaves isNumber false, which shows the error
  // and stores nothing.
  const qlonglong seconds = text.toLongLong(&isNumber);
  const bool valid = isNumber && ArchivePreviewSettings::validSeconds(seconds);
  _error->setVisible(!valid);
  // The range needs no test here, since the cubit ignores values outside it: "0" shows the error
  // and changes nothing. Each keystroke is passed on, so typing "90" stores 9 and then 90.
  if (isNumber) _cubit->setInitialSeconds(seconds);
}

TesmarAutoOptionsCard::TesmarAutoOptionsCard(std::shared_ptr<AutoSettingsCubit> cubit, QWidget* parent)
    : QFrame(parent), _cubit(std::move(cubit)) {
  setObjectName("tesmarAutoOptionsCard");
  // Without a cubit the card stays hidden and the three boxes stay null, so callers of the
  // accessors must expect null then.
  if (!_cubit) {
    setVisible(false);
    return;
  }
  setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 8, 16, 8);
  const auto& texts = uiTexts(parent);
  _uploadNew = new QCheckBox(texts.autoUploadNewMeasurements(), this);
  _createAscii = new QCheckBox(texts.autoCreateAscii(), this);
  _uploadAscii = new QCheckBox(texts.autoUploadAscii(), this);
  for (auto* box : {_uploadNew, _createAscii, _uploadAscii}) layout->addWidget(box);
  connect(_uploadNew, &QCheckBox::toggled, this, [this](bool on) { _cubit->setAutoUploadNewMeasurements(on); });
  connect(_createAscii, &QCheckBox::toggled, this, [this](bool on) { _cubit->setAutoCreateAscii(on); });
  connect(_uploadAscii, &QCheckBox::toggled, this, [this](bool on) { _cubit->setAutoUploadAscii(on); });
  showState(_cubit->state());
  _changes = _cubit->stream().listen([this](const AutoSettingsState& state) { showState(state); });
}

void TesmarAutoOptionsCard::showState(const AutoSettingsState& state) {
  // setChecked emits toggled only when a box changes, so a state the boxes already show does not
  // go back to the cubit.
  _uploadNew->setChecked(state.isAutoUploadNewMeasurementsEnabled);
  _createAscii->setChecked(state.isAutoCreateAsciiEnabled);
  _uploadAscii->setChecked(state.isAutoUploadAsciiEnabled);
  // Only the enabled flag follows the creation switch. The tick stays, so switching creation on
  // again brings back the earlier choice.
  _uploadAscii->setEnabled(state.isAutoCreateAsciiEnabled);
}

}  // namespace quantorium
