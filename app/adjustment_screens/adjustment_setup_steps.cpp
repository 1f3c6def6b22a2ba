/*
 * Builds the pages that prepare an adjustment: sensor settings, warm-up and zeroing of the
 * devices, and the list of reference points. The pages do not change the flow's state themselves:
 * their buttons add events to the shared AdjustmentFlowBloc, and follow() redraws a page from the
 * state it is given. Input that is not yet submitted stays in the page, in _values or _pending.
 * Constructors therefore build their widgets first and call startFollowing() last, because
 * follow() uses those widgets. Steps that go on after a dialog hold the page through a QPointer,
 * since the page can be destroyed while the dialog is open.
 */
#include "adjustment_screens/adjustment_setup_steps.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyle>
#include <QValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "adjustment_flow/warmup_count_down.h"
#include "core/app_config.h"
#include "core/custom_sets.h"
#include "foundation/detached_task.h"
#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "pressure_control/pressure_text.h"
#include "shell_interface/shell_dialogs.h"
#include "widgets/disable_widget.h"
#include "widgets/custom_set_dialogs.h"
#include "widgets/retire_widget.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

// The parent is also the connection's context object, so onClick is no longer called once the
// parent is destroyed. That lets callers capture their page in it.
QPushButton* backButton(QWidget* parent, std::function<void()> onClick) {
  auto* back = new QPushButton(parent->style()->standardIcon(QStyle::SP_ArrowBack), uiTexts(parent).back(), parent);
  back->setObjectName("back");
  back->setFlat(true);
  QObject::connect(back, &QPushButton::clicked, parent, std::move(onClick));
  return back;
}

// The shortest decimal text, with ".0" for a whole number.
QString decimalText(double value) {
  // Format 'g' drops trailing zeros and switches to an exponent for very large or small values:
  // 0.5 gives "0.5", 5 gives "5" and then "5.0", while 1e+20 already has an 'e' and stays as it
  // is.
  QString text = QString::number(value, 'g', 15);
  if (!text.contains('.') && !text.contains('e')) text += ".0";
  return text;
}

// Scales the font the label starts with, so 10 points become 14 at the default scale. This needs a
// font sized in points: pointSizeF() is -1 for one sized in pixels.
QLabel* heading(const QString& text, QWidget* parent, double scale = 1.4) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * scale);
  label->setFont(font);
  return label;
}

// Cuts a field's text to the leading match of `^\d+\.?\d{0,decimals}` as it is typed or pasted.
class LeadingDecimalValidator final : public QValidator {
 public:
  LeadingDecimalValidator(int decimals, QObject* parent) : QValidator(parent), _decimals(decimals) {}
  // Rewrites the input in place instead of rejecting it, and accepts even an empty result. Because
  // the answer is Acceptable whatever was typed, QLineEdit goes on emitting returnPressed, which
  // the reference point entry depends on.
  State validate(QString& input, int& position) const override {
    input = leadingDecimal(input, _decimals);
    // The cut can leave the cursor past the end: with two decimals "12.345" becomes "12.34", so
    // position 6 must drop to 5.
    position = std::min(position, static_cast<int>(input.size()));
    return Acceptable;
  }

 private:
  int _decimals;
};

// setValidator() does not take ownership, so the field is made the validator's parent and deletes
// it.
void filterDecimal(QLineEdit* field, int decimals) { field->setValidator(new LeadingDecimalValidator(decimals, field)); }

}  // namespace

// At least one digit must come first, so "-5", ".5" and "abc" give an empty string. Digits before
// the point are not limited, and a trailing point stays so that typing can go on: with two
// decimals "12." is kept and "1,5" becomes "1".
QString leadingDecimal(const QString& text, int decimals) {
  const QRegularExpression pattern(QStringLiteral("^\\d+\\.?\\d{0,%1}").arg(decimals));
  const auto match = pattern.match(text);
  return match.hasMatch() ? match.captured(0) : QString();
}

// Picks one source for all five values, in this order: the settings already applied in this flow,
// the first configuration the user selected, whatever the state holds. With settings not done and
// selections {none, B}, everything comes from B. If the source has no sensor settings,
// amplification, offset and gain keep the struct's defaults.
AdjustmentSettingsValues adjustmentSettingsInitialValues(const AdjustmentFlowState& state) {
  // Both tests are needed: the state can hold settings while the step is not done, and those must
  // not win over a selected configuration.
  const bool stored = state.settingsDone() && state.settings().has_value();
  std::optional<TesmarConfiguration> chosen;
  for (const auto& configuration : state.userSelectedConfigurations()) {
    if (configuration) {
      chosen = configuration;
      break;
    }
  }
  std::optional<TesmarSettings> source;
  if (stored) {
    source = state.settings();
  } else if (chosen) {
    source = chosen->settings();
  } else {
    source = state.settings();
  }
  AdjustmentSettingsValues values;
  if (source) {
    values.amplification = source->receiverSignalAmplificationLevel;
    values.offset = source->softOffsetAdc;
    values.gain = source->softGainAdc;
  }
  // Uses the same order as the source above. Change the two together, or the pressures could come
  // from a different place than the sensor settings.
  values.pressureCutOff = stored ? state.pressureCutOff() : chosen ? chosen->pressureCutOffkPa() : state.pressureCutOff();
  values.pressureResolution =
      stored ? state.pressureResolution() : chosen ? chosen->pressureResolutionkPa() : state.pressureResolution();
  return values;
}

// The limits for amplification, offset and gain are inclusive, but both pressures must be above
// zero. An offset of 0 passes, a cut-off of 0 does not. The sliders and the clamps in refresh()
// repeat these numbers, so change them together.
bool adjustmentSettingsValid(const AdjustmentSettingsValues& v) {
  return v.amplification >= 0 && v.amplification <= 120 && v.offset >= -10000 && v.offset <= 0 && v.gain >= 0.02 &&
         v.gain <= 1 && v.pressureCutOff > 0 && v.pressureResolution > 0;
}

// ---- ApplySettings -------------------------------------------------------------------------------

ApplySettings::ApplySettings(std::shared_ptr<AdjustmentFlowBloc> bloc, const AppConfigHolder* config, QWidget* parent)
    : AdjustmentStepPage(std::move(bloc), parent) {
  setObjectName("applySettings");
  const AppLocalizations& texts = uiTexts(parent);
  // Taken once, when the page is built: Reset returns to these values, not to later states. The
  // constructor's bloc parameter has been moved from and hides the accessor of the same name,
  // hence this->bloc().
  _initial = adjustmentSettingsInitialValues(this->bloc().state());
  _values = _initial;

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget();
  _disable = new DisableWidget(content, false, this);
  outer->addWidget(_disable);
  auto* row = new QHBoxLayout(content);
  row->addWidget(backButton(content, [this] { this->bloc().add(ResetToCellSelection{}); }), 0, Qt::AlignVCenter);
  row->addStretch(1);
  auto* middle = new QWidget(content);
  middle->setMaximumWidth(720);
  middle->setMinimumWidth(480);
  auto* column = new QVBoxLayout(middle);
  column->setSpacing(12);
  column->addStretch(1);
  auto* buttons = new QHBoxLayout();
  _adjust = new QPushButton(texts.adjust(), middle);
  _adjust->setObjectName("adjust");
  auto* reset = new QPushButton(texts.reset(), middle);
  reset->setObjectName("reset");
  auto* defaults = new QPushButton(texts.defaultValues(), middle);
  defaults->setObjectName("default");
  buttons->addWidget(_adjust);
  buttons->addWidget(reset);
  buttons->addWidget(defaults);
  column->addLayout(buttons);

  // The label is passed as a reference to the member pointer, so the call fills in the member that
  // refresh() later writes the name and value to.
  auto field = [&](const char* name, QLabel*& label) {
    label = new QLabel(middle);
    column->addWidget(label);
    auto* edit = new QLineEdit(middle);
    edit->setObjectName(name);
    column->addWidget(edit);
    return edit;
  };
  auto slider = [&](const char* name, int from, int to) {
    auto* s = new QSlider(Qt::Horizontal, middle);
    s->setObjectName(name);
    s->setRange(from, to);
    column->addWidget(s);
    return s;
  };
  _amplification = field("amplification", _amplificationLabel);
  _amplificationSlider = slider("amplificationSlider", 0, 120);
  _offset = field("offset", _offsetLabel);
  _offsetSlider = slider("offsetSlider", -10000, 0);
  _gain = field("gain", _gainLabel);
  // Thousandths: the gain reads with three decimals.
  _gainSlider = slider("gainSlider", 0, 1000);
  column->addWidget(new QLabel(texts.pressureCutOffKpa(), middle));
  _cutOff = new QLineEdit(middle);
  _cutOff->setObjectName("pressureCutOff");
  column->addWidget(_cutOff);
  column->addWidget(new QLabel(texts.sensorResolutionKpa(), middle));
  _resolution = new QLineEdit(middle);
  _resolution->setObjectName("pressureResolution");
  column->addWidget(_resolution);
  column->addStretch(1);
  row->addWidget(middle, 3);
  row->addStretch(1);
  _continue = new QPushButton(texts.continueText(), content);
  _continue->setObjectName("continue");
  row->addWidget(_continue, 0, Qt::AlignVCenter);
  filterDecimal(_cutOff, 3);
  filterDecimal(_resolution, 3);

  // Text that does not parse, such as an empty field, leaves the last value in force, and the
  // label above the field goes on showing it. The other fields of this page work the same way.
  connect(_amplification, &QLineEdit::textChanged, this, [this](const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok) return;
    _values.amplification = value;
    refresh();
  });
  // Only whole numbers are taken from the field, although the offset is stored as a double. An
  // offset of -1000.5 from a configuration is kept until the field or the slider changes it.
  connect(_offset, &QLineEdit::textChanged, this, [this](const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok) return;
    _values.offset = value;
    refresh();
  });
  connect(_gain, &QLineEdit::textChanged, this, [this](const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok) return;
    _values.gain = value;
    refresh();
  });
  connect(_cutOff, &QLineEdit::textChanged, this, [this](const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok) return;
    _values.pressureCutOff = value;
    refresh();
  });
  connect(_resolution, &QLineEdit::textChanged, this, [this](const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok) return;
    _values.pressureResolution = value;
    refresh();
  });
  connect(_amplificationSlider, &QSlider::sliderMoved, this, [this](int value) {
    _values.amplification = value;
    refresh();
  });
  connect(_offsetSlider, &QSlider::sliderMoved, this, [this](int value) {
    _values.offset = value;
    refresh();
  });
  // The slider counts thousandths, so position 50 means a gain of 0.05. refresh() does the reverse
  // conversion.
  connect(_gainSlider, &QSlider::sliderMoved, this, [this](int value) {
    _values.gain = value / 1000.0;
    refresh();
  });
  // Unlocking the inputs needs a confirmation. open() returns at once, so the answer is handled in
  // the finished handler.
  connect(_adjust, &QPushButton::clicked, this, [this] {
    const AppLocalizations& texts = uiTexts(this);
    QPointer<QDialog> dialog = new QDialog(window());
    dialog->setObjectName("areYouSureDialog");
    dialog->setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(dialog);
    column->addWidget(new QLabel(texts.areYouSure(), dialog));
    auto* box = new QDialogButtonBox(dialog);
    box->addButton(texts.cancel(), QDialogButtonBox::RejectRole)->setObjectName("cancel");
    box->addButton(texts.yes(), QDialogButtonBox::AcceptRole)->setObjectName("yes");
    connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The dialog belongs to the window and not to this page, so it can outlive the page. The
    // handler checks this pointer before it touches the page, and disposes of the dialog either
    // way.
    QPointer<ApplySettings> self = this;
    connect(dialog, &QDialog::finished, dialog, [self, dialog](int result) {
      if (self && result == QDialog::Accepted) self->setEditing(true);
      dialog->deleteLater();
    });
    dialog->open();
  });
  // Reset and the default values stay available while the inputs are locked, because setEditing()
  // does not cover these two buttons. Both change only the page's values; the flow gets them with
  // Continue.
  connect(reset, &QPushButton::clicked, this, [this] { setValues(_initial, true); });
  // The raw config pointer is kept in the connection, so the holder must live as long as the page.
  // Without a holder or a loaded configuration, the pressures come from the application's built-in
  // defaults.
  connect(defaults, &QPushButton::clicked, this, [this, config] {
    const auto current = config ? config->current() : std::nullopt;
    const AdjustmentAppConfig section = current ? current->adjustment : AppConfig::appConfigDefaults().adjustment;
    setValues({.amplification = 10,
               .gain = 0.05,
               .offset = -1000,
               .pressureCutOff = section.pressureCutOff,
               .pressureResolution = section.pressureResolution},
              true);
  });
  connect(_continue, &QPushButton::clicked, this, [this] {
    // TesmarSettings is filled by position, with the offset before the gain, whereas
    // AdjustmentSettingsValues declares the gain first. Both are doubles, so swapping them would
    // still compile.
    this->bloc().add(SetSensorSettings{TesmarSettings{_values.amplification, _values.offset, _values.gain},
                                       _values.pressureCutOff, _values.pressureResolution});
  });
  setValues(_values, true);
  setEditing(false);
  showErrorsOnChange(true);
  startFollowing();
}

// Adjust is enabled exactly while the inputs are locked. Once a confirmation has unlocked them,
// nothing in this class locks them again; a newly built page starts locked.
void ApplySettings::setEditing(bool editing) {
  _editing = editing;
  _adjust->setEnabled(!editing);
  for (QWidget* w : std::initializer_list<QWidget*>{_amplification, _offset, _gain, _cutOff, _resolution,
                                                    _amplificationSlider, _offsetSlider, _gainSlider}) {
    w->setEnabled(editing);
  }
}

// Only the two pressure fields receive text. Amplification, offset and gain appear through their
// labels and sliders, which refresh() updates.
void ApplySettings::setValues(const AdjustmentSettingsValues& values, bool writeFields) {
  _values = values;
  if (writeFields) {
    // Without the blockers, setText() would run the textChanged handlers and read the shortened
    // text back. A cut-off of 0.12345 is shown as "0.123" because of the three-decimal filter, but
    // _values keeps 0.12345 until the user edits the field.
    const QSignalBlocker a(_cutOff), b(_resolution);
    _cutOff->setText(decimalText(values.pressureCutOff));
    _resolution->setText(decimalText(values.pressureResolution));
  }
  refresh();
}

// Brings labels, sliders and Continue in line with _values and never corrects _values itself. An
// amplification of 150 reads 150 in the label, puts the slider at 120 and turns Continue off.
void ApplySettings::refresh() {
  const AppLocalizations& texts = uiTexts(this);
  _amplificationLabel->setText(texts.amplification() + ": " + QString::number(_values.amplification));
  _offsetLabel->setText(texts.offset() + ": " + QString::number(_values.offset, 'f', 2));
  _gainLabel->setText(texts.gain() + ": " + QString::number(_values.gain, 'f', 3));
  // setValue() can emit sliderMoved while the user is dragging. Blocked, a clamped or rounded
  // slider position cannot flow back into _values.
  const QSignalBlocker a(_amplificationSlider), b(_offsetSlider), c(_gainSlider);
  _amplificationSlider->setValue(std::clamp(_values.amplification, 0, 120));
  _offsetSlider->setValue(static_cast<int>(std::clamp(_values.offset, -10000.0, 0.0)));
  // Rounds instead of truncating, so that a product just below a whole number does not lose a
  // thousandth. The offset above is truncated towards zero: -1000.5 puts its slider at -1000.
  _gainSlider->setValue(static_cast<int>(std::lround(std::clamp(_values.gain, 0.02, 1.0) * 1000)));
  _continue->setEnabled(adjustmentSettingsValid(_values));
}

// Takes over only the busy look. The values are not read from the state again, so unsaved edits
// survive a state change.
void ApplySettings::follow(const AdjustmentFlowState&, const AdjustmentFlowState& state) {
  _disable->setDisabledLook(state.isBusy());
}

// ---- CountdownTimer ------------------------------------------------------------------------------

CountdownTimer::CountdownTimer(std::shared_ptr<WarmupCountDown> countDown, Clock& clock, QWidget* parent)
    : QLabel(parent), _countDown(std::move(countDown)) {
  setObjectName("countdownTimer");
  // Fills the label at once; otherwise it would stay empty until the first period ends. The
  // timer's callback captures this label, so the timer must not outlive it.
  tick();
  _timer = clock.periodic(Duration(std::chrono::milliseconds(100)), [this] { tick(); });
}

void CountdownTimer::tick() {
  const AppLocalizations& texts = uiTexts(this);
  // The cast gives null for a null pointer and for a count-down of another kind. It is tested
  // first, so isRunning() is never called on a null pointer; in both cases the label shows the
  // starting text.
  auto* timer = dynamic_cast<CountDownTimer*>(_countDown.get());
  if (!timer || !_countDown->isRunning()) {
    setText(texts.warmupStarting());
    return;
  }
  // duration_cast drops the fraction, and adding one makes the display count the second in
  // progress: 4.2 s left reads 5, and the last 0.3 s reads 1 instead of 0.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timer->remaining()).count();
  setText(texts.warmingUpSecondsRemaining(static_cast<int>(seconds) + 1));
}

// ---- ZeroDevices ---------------------------------------------------------------------------------

ZeroDevices::ZeroDevices(std::shared_ptr<AdjustmentFlowBloc> bloc, Clock& clock, QWidget* parent)
    : AdjustmentStepPage(std::move(bloc), parent), _clock(clock) {
  setObjectName("zeroDevices");
  auto* row = new QHBoxLayout(this);
  row->addWidget(backButton(this, [this] { this->bloc().add(ResetSettingsDone{}); }), 0, Qt::AlignVCenter);
  _columns = new QWidget(this);
  // A layout constructed with a widget installs itself on it, so no pointer is kept here. follow()
  // fetches it through layout() and casts it back, which requires this to remain a QHBoxLayout.
  new QHBoxLayout(_columns);
  row->addWidget(_columns, 1);
  showErrorsOnChange(true);
  startFollowing();
}

void ZeroDevices::follow(const AdjustmentFlowState& previous, const AdjustmentFlowState& state) {
  // Rebuilt only when what it shows changed: a running count-down keeps its view.
  const bool same = _columns->layout()->count() > 0 && previous.warmupTimers() == state.warmupTimers() &&
                    previous.isZeroed() == state.isZeroed() && previous.abortWarmUp() == state.abortWarmUp() &&
                    previous.isZeroing() == state.isZeroing() && previous.isBusy() == state.isBusy();
  if (same) return;
  const AppLocalizations& texts = uiTexts(this);
  auto* layout = static_cast<QHBoxLayout*>(_columns->layout());
  // takeAt() passes ownership of the layout item only, so the item is deleted here. Its widget is
  // still a child of _columns and has to be retired separately. The loop ends when takeAt()
  // returns null.
  while (auto* item = layout->takeAt(0)) {
    if (auto* w = item->widget()) retireWidget(w);
    delete item;
  }
  // The index is shared by the devices, warm-up entries, abort flags and zeroed flags, so those
  // lists must be at least as long as the device list. The buttons capture it by value and name
  // their device by it.
  for (std::size_t i = 0; i < state.devices().size(); ++i) {
    auto* device = new QWidget(_columns);
    device->setObjectName(QString("zeroDevice%1").arg(i));
    auto* column = new QVBoxLayout(device);
    column->addStretch(1);
    auto* name = new QLabel(texts.deviceName() + ": " + QString::fromStdString(state.devices()[i]->name()), device);
    name->setContentsMargins(8, 8, 8, 8);
    column->addWidget(name, 0, Qt::AlignCenter);
    // The entry has three cases: none means no warm-up stands in the way, a failure offers a
    // retry, and a value is the count-down to show.
    const auto& entry = state.warmupTimers()[i];
    const bool failed = entry && entry->isFailure();
    const bool counting = entry && !entry->isFailure();
    if (failed) {
      auto* retry = new QPushButton(texts.retryWarmup(), device);
      retry->setObjectName("retryWarmup");
      connect(retry, &QPushButton::clicked, this, [this, i] { this->bloc().add(WarmupDevice{i}); });
      column->addWidget(retry, 0, Qt::AlignCenter);
    }
    if (counting) column->addWidget(new CountdownTimer(entry->value(), _clock, device), 0, Qt::AlignCenter);
    // Once an abort has been requested the button goes away, but the count-down stays visible for
    // as long as the entry exists.
    if (counting && !state.abortWarmUp()[i]) {
      auto* abort = new QPushButton(texts.abortWarmup(), device);
      abort->setObjectName("abortWarmup");
      abort->setFlat(true);
      connect(abort, &QPushButton::clicked, this, [this, i] { this->bloc().add(AbortWarmUp{i}); });
      column->addWidget(abort, 0, Qt::AlignCenter);
    } else {
      column->addSpacing(12);
    }
    auto* zero = new QPushButton(texts.zeroDevice(), device);
    zero->setObjectName("zeroDevice");
    zero->setFixedSize(150, 120);
    // Any entry blocks zeroing, including a failed warm-up. A device that is already zeroed keeps
    // an enabled button as long as it has no entry, so it can be zeroed again.
    zero->setEnabled(!entry);
    connect(zero, &QPushButton::clicked, this, [this, i] { this->bloc().add(AdjustmentFlowZeroDevice{i}); });
    column->addWidget(zero, 0, Qt::AlignCenter);
    if (state.isZeroed()[i]) {
      auto* zeroed = new QLabel(texts.deviceIsZeroed(), device);
      zeroed->setObjectName("deviceIsZeroed");
      column->addWidget(zeroed, 0, Qt::AlignCenter);
    }
    column->addStretch(1);
    layout->addWidget(device, 1);
  }
}

// ---- CreateReferencePoints -----------------------------------------------------------------------

CreateReferencePoints::CreateReferencePoints(std::shared_ptr<AdjustmentFlowBloc> bloc,
                                             AppConfigHolder* config, std::optional<std::filesystem::path> configFile,
                                             QWidget* parent)
    : AdjustmentStepPage(std::move(bloc), parent), _config(config), _configFile(std::move(configFile)) {
  setObjectName("createReferencePoints");
  const AppLocalizations& texts = uiTexts(parent);
  auto* outer = new QVBoxLayout(this);
  auto* top = new QHBoxLayout();
  top->addWidget(backButton(this, [this] { this->bloc().add(ResetZero{}); }));
  top->addStretch(1);
  _continue = new QPushButton(texts.continueText(), this);
  _continue->setObjectName("continue");
  top->addWidget(_continue);
  outer->addLayout(top);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* middle = new QWidget(scroll);
  middle->setMaximumWidth(720);
  auto* column = new QVBoxLayout(middle);
  column->addWidget(heading(texts.addReferencePoints(), middle), 0, Qt::AlignHCenter);
  column->addWidget(new QLabel(texts.needAtLeastReferencePoints(), middle), 0, Qt::AlignHCenter);
  column->addWidget(heading(texts.currentPressureReferencePoints(), middle, 1.15), 0, Qt::AlignHCenter);
  _list = new QListWidget();
  _list->setObjectName("referencePoints");
  _list->setFixedWidth(300);
  _list->setMinimumHeight(120);
  // Its half-opacity look while disabled comes from the palette: an opacity effect over a list
  // whose rows are rebuilt kept drawing the rows it had before under the new ones.
  QPalette faded = _list->palette();
  for (const auto role : {QPalette::Text, QPalette::WindowText}) {
    QColor colour = faded.color(QPalette::Active, role);
    colour.setAlphaF(0.5);
    faded.setColor(QPalette::Disabled, role, colour);
  }
  _list->setPalette(faded);
  column->addWidget(_list, 0, Qt::AlignHCenter);
  auto* entryBox = new QWidget();
  auto* entryColumn = new QVBoxLayout(entryBox);
  entryColumn->setContentsMargins(0, 0, 0, 0);
  entryColumn->addWidget(new QLabel(texts.pressureReferencePointKpa(), entryBox));
  _entry = new QLineEdit(entryBox);
  _entry->setObjectName("referencePointEntry");
  _entry->setFixedWidth(500);
  entryColumn->addWidget(_entry);
  // Wraps just the entry and its label. The list above gets its faded look from its own palette
  // and must stay outside this widget.
  _entryDisable = new DisableWidget(entryBox, false, middle);
  column->addWidget(_entryDisable, 0, Qt::AlignHCenter);
  column->addStretch(1);
  scroll->setWidget(middle);
  outer->addWidget(scroll, 1);

  auto* bottom = new QHBoxLayout();
  bottom->addStretch(1);
  _toggle = new QPushButton(this);
  _toggle->setObjectName("togglePredefined");
  auto* save = new QPushButton(texts.saveCustomSet(), this);
  save->setObjectName("saveCustomSet");
  auto* load = new QPushButton(texts.loadCustomSet(), this);
  load->setObjectName("loadCustomSet");
  _finish = new QPushButton(texts.finishAddingReferencePoints(), this);
  _finish->setObjectName("finishAddingReferencePoints");
  // The page's way on: a snack bar moves above it.
  keepClearOfSnackBars(_finish);
  for (QPushButton* b : {_toggle, save, load, _finish}) bottom->addWidget(b);
  bottom->addStretch(1);
  outer->addLayout(bottom);

  filterDecimal(_entry, 2);
  // Unlike the settings page, text that does not parse resets the value to 0, which turns Continue
  // off. follow() is called with the current state as both arguments merely to update the buttons;
  // the list is not rebuilt because its points are unchanged.
  connect(_entry, &QLineEdit::textChanged, this, [this](const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    _pending = ok ? value : 0;
    follow(this->bloc().state(), this->bloc().state());
  });
  // Enter does not pass through the button, so its enabled state is checked here. Otherwise a
  // duplicate, a zero or an entry in predefined mode could be added. The focus stays in the field
  // for the next point.
  connect(_entry, &QLineEdit::returnPressed, this, [this] {
    if (_continue->isEnabled()) addPending();
    _entry->setFocus();
  });
  connect(_continue, &QPushButton::clicked, this, [this] { addPending(); });
  connect(_toggle, &QPushButton::clicked, this, [this] { this->bloc().add(ToggleUsePredefinedReferencePoints{}); });
  connect(_finish, &QPushButton::clicked, this, [this] { runDetached(finishAdding()); });
  connect(load, &QPushButton::clicked, this, [this] { runDetached(loadPressureSet()); });
  connect(save, &QPushButton::clicked, this, [this] { runDetached(savePressureSet()); });
  _entry->setFocus();
  showErrorsOnChange(true);
  startFollowing();
}

// The result points into the bloc's state, so use or copy it before adding an event that may
// replace that state. It is null when custom points are in use and the state has none.
const std::vector<double>* CreateReferencePoints::shownPoints() const {
  const auto& state = bloc().state();
  if (state.isUsingPredefinedReferencePoints()) return &state.predefinedReferencePoints();
  return state.requiredReferencePoints() ? &*state.requiredReferencePoints() : nullptr;
}

void CreateReferencePoints::addPending() {
  bloc().add(AddRequiredReferencePoint{_pending});
  // With signals blocked, clearing the field does not reach the textChanged handler, so _pending
  // still holds the value just sent. Continue goes off once that value appears in the list.
  const QSignalBlocker quiet(_entry);
  _entry->clear();
}

void CreateReferencePoints::follow(const AdjustmentFlowState&, const AdjustmentFlowState& state) {
  const AppLocalizations& texts = uiTexts(this);
  const bool predefined = state.isUsingPredefinedReferencePoints();
  const std::vector<double>* points = shownPoints();
  if (!points) zelvoLog()->error("No required reference points available");
  const std::vector<double> shown = points ? *points : std::vector<double>();
  // Row widgets are rebuilt only when the points differ. This method also runs on every keystroke
  // in the entry, which would otherwise recreate the list each time.
  if (_listed != shown) {
    _listed = shown;
    _list->clear();
    for (const double value : shown) {
      auto* item = new QListWidgetItem(style()->standardIcon(QStyle::SP_ArrowDown), QString::number(value, 'f', 2));
      _list->addItem(item);
      // A point at zero or below is listed without a remove button, so it cannot be removed from
      // this list.
      if (value <= 0) continue;
      auto* cell = new QWidget();
      auto* row = new QHBoxLayout(cell);
      row->setContentsMargins(0, 0, 4, 0);
      row->addStretch(1);
      auto* remove = new QPushButton(style()->standardIcon(QStyle::SP_DialogDiscardButton), "", cell);
      remove->setObjectName("removeReferencePoint");
      remove->setFlat(true);
      remove->setMaximumWidth(32);
      row->addWidget(remove);
      // The item must already be in the list, as it is after addItem() above, for its widget to be
      // set.
      _list->setItemWidget(item, cell);
      // Removes by value rather than by row, so the button does not depend on the order of the
      // points.
      connect(remove, &QPushButton::clicked, this, [this, value] { this->bloc().add(RemoveRequiredReferencePoint{value}); });
    }
    // Fills up to three rows with blank ones: one point gets two blanks, three or more get none.
    // The blanks are not part of _listed.
    for (std::size_t rows = shown.size(); rows < 3; ++rows) {
      _list->addItem(new QListWidgetItem(style()->standardIcon(QStyle::SP_ArrowDown), ""));
    }
  }
  _list->setEnabled(!predefined);
  _entryDisable->setDisabledLook(predefined);
  // Compares exact doubles, not the two decimals shown: "1.5" and "1.50" are the same point, but a
  // loaded level of 1.004, listed as 1.00, does not match a typed 1.
  const bool known = std::find(shown.begin(), shown.end(), _pending) != shown.end();
  _continue->setEnabled(!predefined && _pending > 0 && !known);
  _toggle->setText(predefined ? texts.useCustomReferencePoints() : texts.usePredefinedReferencePoints());
  _toggle->setToolTip(predefined ? QString() : texts.predefinedReferencePointsTooltip());
  _finish->setEnabled(!state.isBusy() && state.canStartAdjustment());
}

// Starts the adjustment only if every level is within the valve range. Otherwise no event is
// added, the points stay as they are, and a dialog lists each level beyond the range. Nothing
// touches the page after the wait, so no QPointer is needed here.
QCoro::Task<> CreateReferencePoints::finishAdding() {
  const auto beyond = bloc().levelsBeyondValveRange();
  if (beyond.empty()) {
    bloc().add(FinishAddingRequiredReferencePoints{});
    co_return;
  }
  const AppLocalizations& texts = uiTexts(this);
  QStringList lines;
  for (const double level : beyond.levels) {
    lines << pressureText(texts, PressureText(PressureTextKey::valveRangeExceeded,
                                              {formatFixed(level, 2), formatFixed(beyond.rangeBar, 0)}));
  }
  lines << texts.referencePointsBeyondValveRangeHint();
  zelvoLog()->warning("Reference points not started: " + englishFlowErrorText(beyond.error()) + " (" +
                      std::to_string(beyond.levels.size()) + " levels beyond the range)");
  (void)co_await askDialog(this, "levelsBeyondValveRangeDialog", texts.referencePointsBeyondValveRangeTitle(),
                           lines.join('\n'), {{"ok", texts.ok()}});
}

QCoro::Task<> CreateReferencePoints::loadPressureSet() {
  QPointer<CreateReferencePoints> self = this;
  auto names = _config ? QuantoriumCustomSets::pressureLevelNames(*_config) : std::vector<std::string>();
  const auto name = co_await selectCustomSet(this, std::move(names));
  // The page is checked first because the selection may finish after it is gone; only then may its
  // members be read. A cancelled selection or a missing holder ends here, and an unknown or empty
  // set ends below, with the current points untouched.
  if (!self || !name || !self->_config) co_return;
  auto levels = QuantoriumCustomSets::loadPressureLevels(*self->_config, *name);
  if (!levels || levels->empty()) co_return;
  self->bloc().add(SetRequiredReferencePoints{std::move(*levels)});
}

QCoro::Task<> CreateReferencePoints::savePressureSet() {
  QPointer<CreateReferencePoints> self = this;
  const auto name = co_await promptCustomSetName(this);
  if (!self || !name) co_return;
  // Saves the points on display, which are the predefined ones while those are in use. They are
  // copied, so the save does not depend on the state staying unchanged.
  const std::vector<double> points = self->shownPoints() ? *self->shownPoints() : std::vector<double>();
  // Without a holder a failure is made up here, so that the same message path below reports it.
  // With one, the set goes to the page's configuration file, or to the holder's own path if the
  // page was given none.
  auto* config = self->_config;
  const Result<std::string> saved =
      config ? QuantoriumCustomSets::savePressureLevels(*config, *name, points, self->_configFile.value_or(config->filePath()))
             : Result<std::string>(Failure(std::string("No configuration is loaded")));
  if (!self) co_return;
  // Without a messenger the result is simply not shown; a set that was saved remains saved.
  auto* messenger = SnackBarMessenger::of(self.data());
  if (!messenger) co_return;
  const AppLocalizations& texts = uiTexts(self.data());
  messenger->showSnackBar(saved.isSuccess() ? texts.customSetSaved(QString::fromStdString(*name))
                                            : texts.customSetNotSaved());
}

}  // namespace quantorium
