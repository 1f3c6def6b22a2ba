/*
 * Shows the simulation's settings as one line of text and opens their form in a dialog. The tile
 * and the form are given the same settings object, and the tile listens to that object's stream,
 * so a change published there reaches the subtitle without the form knowing the tile. The first
 * subtitle is read from the current state; later ones come from the stream. The dialog is built on
 * the first press of the button and shown again on later presses.
 */
#include "settings/simulated_devices_debug_tile.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "settings/settings_tiles.h"
#include "widgets/ui_texts.h"

namespace quantorium {

// Wraps the default builder instead of replacing it: the hint is set on the field first, then the
// field goes on with its label and submit handler unchanged. The default builder is made once per
// call and kept inside the returned function.
NumberFieldBuilder settingsNumberField() {
  return [base = defaultNumberFieldBuilder()](QWidget* parent, QLineEdit* field, const QString& label,
                                              std::function<void(const QString&)> onSubmit) {
    field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    return base(parent, field, label, std::move(onSubmit));
  };
}

// The order of the tests decides the text. With the simulation off the source is not looked at,
// even if a file is chosen; the path counts only when the source is not the sine. A path of
// "/data/run1.csv" is shown as "run1.csv".
QString simulatedDevicesSummary(const SimulatedDebugValues& values, const AppLocalizations& texts) {
  if (!values.simulatedDevicesEnabled) return texts.simulatedDevicesDisabled();
  if (values.measurementSource == SimulatedMeasurementSource::sine) return texts.measurementSourceSine();
  // Must stay ahead of the dereference in the next line, as the path is optional.
  if (!values.measurementFilePath) return texts.measurementSourceFileNotSelected();
  return texts.measurementSourceFile(QFileInfo(QString::fromStdString(*values.measurementFilePath)).fileName());
}

SimulatedDevicesDebugTile::SimulatedDevicesDebugTile(std::shared_ptr<SimulatedDebugSettings> settings, QWidget* parent)
    : QFrame(parent), _settings(std::move(settings)) {
  setObjectName("simulatedDevicesDebugTile");
  setFrameShape(QFrame::StyledPanel);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 8, 16, 8);
  layout->setSpacing(16);
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(24, 24));
  layout->addWidget(icon);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* title = new QLabel(uiTexts(this).simulatedDevices(), this);
  texts->addWidget(title);
  _subtitle = new QLabel(simulatedDevicesSummary(_settings->state(), uiTexts(this)), this);
  _subtitle->setObjectName("simulatedDevicesSummary");
  _subtitle->setForegroundRole(QPalette::PlaceholderText);
  _subtitle->setWordWrap(true);
  texts->addWidget(_subtitle);
  layout->addLayout(texts, 1);
  _open = new SettingsButton(uiTexts(this).open(), this);
  _open->setObjectName("openSimulatedDevices");
  layout->addWidget(_open);
  connect(_open, &QPushButton::clicked, this, [this] { openDialog(); });
  // The callback uses this and the label, so it must not outlive them. The subscription is the
  // last member, hence the first destroyed, before the base class deletes the child widgets.
  _changes = _settings->stream().listen([this](const SimulatedDebugValues& values) {
    _subtitle->setText(simulatedDevicesSummary(values, uiTexts(this)));
  });
}

void SimulatedDevicesDebugTile::openDialog() {
  if (!_dialog) {
    _dialog = new QDialog(this);
    _dialog->setObjectName("simulatedDevicesDialog");
    _dialog->setWindowTitle(uiTexts(this).simulatedDevices());
    auto* layout = new QVBoxLayout(_dialog);
    auto* heading = new QLabel(uiTexts(this).simulatedDevices(), _dialog);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    heading->setFont(font);
    layout->addWidget(heading);
    auto* scroll = new QScrollArea(_dialog);
    scroll->setWidgetResizable(true);
    scroll->setFixedWidth(720);
    // Made without a parent because setWidget hands it to the scroll area, which deletes it with
    // the dialog.
    _form = new SimulatedDevicesDebugForm(_settings, settingsNumberField());
    scroll->setWidget(_form);
    layout->addWidget(scroll, 1);
    auto* buttons = new QDialogButtonBox(_dialog);
    auto* close = buttons->addButton(uiTexts(this).close(), QDialogButtonBox::RejectRole);
    close->setObjectName("closeSimulatedDevices");
    // reject() hides the dialog and does not delete it, so _dialog and _form stay valid for the
    // next opening.
    connect(buttons, &QDialogButtonBox::rejected, _dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // Return submits a number field; it must not also press a dialog button (the file picker or Close).
    for (auto* button : _dialog->findChildren<QPushButton*>()) {
      // The search is recursive but finds just the buttons that exist by now, so the loop has to
      // follow the adding of the form and the button box.
      button->setAutoDefault(false);
      button->setDefault(false);
    }
    _dialog->resize(760, 640);
  }
  _dialog->setModal(true);
  _dialog->open();
}

}  // namespace quantorium
