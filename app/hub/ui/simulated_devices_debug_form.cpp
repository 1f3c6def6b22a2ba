/*
 * Binds a set of widgets to one shared settings object. A user's action writes through a setter,
 * and the settings' stream brings the new values to showValues, which refreshes the switch, the
 * source list and the file row. The number fields take a shorter path: makeNumberField gives each
 * a submit callback that stores the parsed number and rereads it through the getter. The
 * constructor creates the widgets first, since the showValues call at its end writes into them.
 */
#include "hub/ui/simulated_devices_debug_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

#include "foundation/detached_task.h"
#include "foundation/formatting.h"
#include "widgets/file_picker.h"

namespace quantorium {

namespace {

// Wraps long notes instead of widening the form, and scales the label's own font to 85 %, so 10
// points become 8.5.
QLabel* smallText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 0.85);
  label->setFont(font);
  return label;
}

QString twoDecimals(double value) { return QString::fromStdString(formatFixed(value, 2)); }

// The number in a field's text, when it is one.
std::optional<double> numberIn(const QString& text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace

// The builder moves the field it is handed into a new box, so the caller places the box and not
// the field.
NumberFieldBuilder defaultNumberFieldBuilder() {
  return [](QWidget* parent, QLineEdit* field, const QString& label, std::function<void(const QString&)> onSubmit) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(label, box));
    field->setParent(box);
    field->setAccessibleName(label);
    // The pattern limits the characters, not the shape of the number. It also matches an empty
    // text, so that is submitted too and left to the callback to judge.
    field->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9.]*"), field));
    layout->addWidget(field);
    // With the field as context object the connection ends with the field, so the lambda never
    // runs with a dead pointer to it.
    QObject::connect(field, &QLineEdit::editingFinished, field,
                     [field, onSubmit = std::move(onSubmit)] { onSubmit(field->text()); });
    return box;
  };
}

SimulatedDevicesDebugForm::SimulatedDevicesDebugForm(std::shared_ptr<SimulatedDebugSettings> settings,
                                                     NumberFieldBuilder buildNumberField, QWidget* parent)
    : QWidget(parent), _settings(std::move(settings)) {
  setObjectName("simulatedDevicesDebugForm");
  auto* layout = new QVBoxLayout(this);

  auto* switchRow = new QWidget(this);
  auto* switchLayout = new QHBoxLayout(switchRow);
  switchLayout->setContentsMargins(0, 0, 0, 0);
  switchLayout->addWidget(new QLabel("Enable simulated devices", switchRow), 1);
  _enabled = new QCheckBox(switchRow);
  _enabled->setObjectName("simulatedDevicesEnabled");
  _enabled->setAccessibleName("Enable simulated devices");
  switchLayout->addWidget(_enabled);
  layout->addWidget(switchRow);
  // setChecked does not emit clicked, so showing a state in showValues does not write it back to
  // the settings.
  connect(_enabled, &QCheckBox::clicked, this, [this](bool on) { _settings->setSimulatedDevicesEnabled(on); });

  layout->addWidget(smallText(
      "Measurement source is used only in normal measurement. Adjustment and calibration still use simulated "
      "valve + manometer.",
      this));

  auto* sourceBox = new QWidget(this);
  auto* sourceLayout = new QVBoxLayout(sourceBox);
  sourceLayout->setContentsMargins(0, 0, 0, 0);
  sourceLayout->addWidget(new QLabel("Measurement source", sourceBox));
  _source = new QComboBox(sourceBox);
  _source->setObjectName("measurementSource");
  _source->setAccessibleName("Measurement source");
  // The enum value travels as item data, and both the handler below and showValues go by that
  // data, so the entries can be reordered or relabelled freely.
  _source->addItem("Sine", static_cast<int>(SimulatedMeasurementSource::sine));
  _source->addItem(".tesmar file", static_cast<int>(SimulatedMeasurementSource::tesmarFile));
  sourceLayout->addWidget(_source);
  // A choice from the list or by keyboard on the closed drop-down; showValues changes it quietly.
  connect(_source, &QComboBox::currentIndexChanged, this, [this](int index) {
    // Index -1 means no selection. Its item data would convert to 0 and be read as a source.
    if (index < 0) return;
    const auto chosen = static_cast<SimulatedMeasurementSource>(_source->itemData(index).toInt());
    if (chosen != _settings->measurementSource()) _settings->setMeasurementSource(chosen);
  });

  auto* fileRow = new QWidget(sourceBox);
  auto* fileLayout = new QHBoxLayout(fileRow);
  fileLayout->setContentsMargins(0, 0, 0, 0);
  _file = new QLabel(fileRow);
  _file->setObjectName("measurementFile");
  fileLayout->addWidget(_file, 1);
  _choose = new QPushButton("Choose .tesmar", fileRow);
  _choose->setObjectName("simulatedMeasurementFileButton");
  fileLayout->addWidget(_choose);
  _clear = new QPushButton("Clear", fileRow);
  _clear->setObjectName("clearMeasurementFile");
  fileLayout->addWidget(_clear);
  sourceLayout->addWidget(fileRow);
  sourceLayout->addWidget(
      smallText("If the selected file does not contain matching left/right data, that simulated side outputs zero values.",
                sourceBox));
  connect(_choose, &QPushButton::clicked, this, [this] { chooseFile(); });
  // The file label and the Clear button are not touched here; showValues updates them from the
  // settings' values.
  connect(_clear, &QPushButton::clicked, this, [this] { _settings->setMeasurementFilePath(std::nullopt); });
  layout->addWidget(section("Measurement source", sourceBox));

  using Settings = SimulatedDebugSettings;
  auto* manometer = new QWidget(this);
  // The layout installs itself on its parent. It has to exist before makeNumberField, which adds
  // the finished field through in->layout().
  new QVBoxLayout(manometer);
  manometer->layout()->setContentsMargins(0, 0, 0, 0);
  // The number argument is the factor between shown and stored value: with 100 a typed 2.5 is
  // passed on as 0.025, while the kPa fields use 1 and pass on the number as typed.
  _manometerNoise = makeNumberField(manometer, buildNumberField, "Manometer noise [% of value]", 100,
                                &Settings::setManometerNoiseFraction, &Settings::manometerNoiseFraction);
  _manometerMinimum = makeNumberField(manometer, buildNumberField, "Manometer minimum noise [kPa]", 1,
                                  &Settings::setManometerNoiseMinKpa, &Settings::manometerNoiseMinKpa);
  layout->addWidget(section("Simulated manometer", manometer));

  auto* cells = new QWidget(this);
  new QVBoxLayout(cells);
  cells->layout()->setContentsMargins(0, 0, 0, 0);
  _cellNoise = makeNumberField(cells, buildNumberField, "Cell noise [% of manometer value]", 100,
                           &Settings::setCellPressureNoiseFraction, &Settings::cellPressureNoiseFraction);
  _cellMinimum = makeNumberField(cells, buildNumberField, "Cell minimum noise [kPa]", 1, &Settings::setCellPressureNoiseMinKpa,
                             &Settings::cellPressureNoiseMinKpa);
  layout->addWidget(section("Simulated TESMAR cells", cells));
  layout->addStretch(1);

  showValues(_settings->state());
  _changes = _settings->stream().listen([this](const SimulatedDebugValues& values) { showValues(values); });
}

// set and get must name the same setting, because the submit callback writes through one and then
// shows what the other returns.
QLineEdit* SimulatedDevicesDebugForm::makeNumberField(QWidget* in, const NumberFieldBuilder& builder, const QString& label,
                                                  double percent, void (SimulatedDebugSettings::*set)(double),
                                                  double (SimulatedDebugSettings::*get)() const) {
  // A percentage field (percent 100) stores a fraction; every field shows what was stored.
  auto* field = new QLineEdit(in);
  // shared_ptr has no ->* operator, hence the dereference before the member pointer is applied. A
  // stored 0.015 with percent 100 shows as 1.50.
  field->setText(twoDecimals(((*_settings).*get)() * percent));
  auto* placed = builder(in, field, label, [this, field, percent, set, get](const QString& text) {
    const auto value = numberIn(text);
    if (!value) return;
    ((*_settings).*set)(*value / percent);
    // Setting the text does not emit editingFinished, so this does not submit again. A typed "2.5"
    // that was stored unchanged comes back as "2.50".
    field->setText(twoDecimals(((*_settings).*get)() * percent));
  });
  in->layout()->addWidget(placed);
  return field;
}

// The child becomes a child of the new panel; the caller still has to put the panel into a layout.
QWidget* SimulatedDevicesDebugForm::section(const QString& title, QWidget* child) {
  auto* panel = new QWidget(this);
  auto* layout = new QVBoxLayout(panel);
  auto* heading = new QLabel(title, panel);
  QFont font = heading->font();
  font.setBold(true);
  heading->setFont(font);
  layout->addWidget(heading);
  child->setParent(panel);
  layout->addWidget(child);
  return panel;
}

void SimulatedDevicesDebugForm::showValues(const SimulatedDebugValues& values) {
  _enabled->setChecked(values.simulatedDevicesEnabled);
  // findData gives -1 when no entry carries the value, which leaves the list without a selection.
  const int index = _source->findData(static_cast<int>(values.measurementSource));
  if (index != _source->currentIndex()) {
    // Without the blocker a source coming from the settings would run the handler meant for the
    // user's choices. It ends with this block, so later choices are heard again.
    const QSignalBlocker quiet(_source);
    _source->setCurrentIndex(index);
  }
  // Only the last part of the path is shown: "/data/run1.tesmar" appears as "run1.tesmar".
  _file->setText(values.measurementFilePath ? QFileInfo(QString::fromStdString(*values.measurementFilePath)).fileName()
                                            : QString("No .tesmar file selected"));
  _clear->setEnabled(values.measurementFilePath.has_value());
}

void SimulatedDevicesDebugForm::chooseFile() {
  // The settings outlive the form, so the choice lands even when the dialog closed the form.
  auto flow = [](std::shared_ptr<SimulatedDebugSettings> settings, OfferedFilePicker picker) -> QCoro::Task<> {
    // The lambda captures nothing and takes its inputs as parameters, which live in the coroutine
    // frame. Captures would be gone with the lambda object once chooseFile has returned during
    // this wait.
    auto chosen = co_await picker.pickFile({.allowedExtensions = {"tesmar"}, .buttonId = "simulatedMeasurementFileButton"});
    if (chosen) settings->setMeasurementFilePath(chosen->toStdString());  // nothing chosen: the path stays
  };
  runDetached(flow(_settings, filePickerOf(this)));
}

}  // namespace quantorium
