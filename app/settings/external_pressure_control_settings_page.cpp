/*
 * Shows the cubit's state in a card and turns each edit and button press into a call on that
 * cubit. States pass through showState, which raises _filling so that setting a control is not
 * mistaken for the user's edit. The page around the card watches the ways out: Back and hiding the
 * page both go through startShutdown and share one running release, and Back pops the page only
 * when that release succeeded. Leaving without a release marks both page and card, so that neither
 * hideEvent nor the card's destructor starts a shutdown afterwards.
 */
#include "settings/external_pressure_control_settings_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStandardPaths>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

#include "core/atomic_file.h"
#include "foundation/detached_task.h"
#include "foundation/failure_reason.h"
#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "hub/ui/flow_layout.h"
#include "pressure_control/simulated_pressure_hardware.h"
#include "widgets/page_navigator.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace {

// Written verbatim as README.md by openPressureValveDriverFolder. In a raw string the line breaks
// count as text, so reflowing it here changes the file the user reads.
constexpr char kDriverReadme[] = R"(# Pressure valve drivers

Put the driver of your pressure valve's USB serial adapter in this folder, then install it as
its maker describes. Once the adapter is installed it shows up as a serial port: choose it as the
valve port on the "External pressure control" page, or type its name there.

On Linux most adapters need no driver; the port is /dev/ttyUSB0 or /dev/ttyACM0 and your user
must be allowed to open it (the group "dialout").
)";

// The label is for display only; fillPorts keeps the real port name as the item's data, and
// commitPort finds its way back from label to port through it.
QString portLabel(const std::string& port, const AppLocalizations& texts) {
  if (port.empty()) return "Not selected";
  if (port == SimulatedPressureHardwareRegistry::kValvePort) return texts.simulationValvePortPaired();
  if (port == SimulatedPressureHardwareRegistry::kManometerPort) return texts.simulationManometerPortPaired();
  return QString::fromStdString(port);
}

// The object name is more than decoration: showState finds the buttons again by it through
// button(name), so a name changed here must change there too.
QPushButton* actionButton(const QString& text, const char* name, QWidget* parent, QStyle::StandardPixmap icon = {}) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setMinimumSize(160, 40);
  button->setMaximumSize(180, 40);
  button->setToolTip(text);
  // The default {} is the enum's value 0 and is read as "no icon", so the standard pixmap whose
  // value is 0 cannot be asked for through this helper.
  if (icon) button->setIcon(parent->style()->standardIcon(icon));
  return button;
}

QLabel* boldLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  return label;
}

}  // namespace

// The cast drops any fraction, so this suits whole-bar ranges: 16.0 gives "16". An unsupported
// value such as 5 gives an empty string, which lets the field show its placeholder instead of a
// number.
QString displayValveMaxPressure(double bar) {
  if (!isSupportedValveRangeBar(bar)) return {};
  return QString::number(static_cast<int>(bar));
}

QString formatMeasurementTime(const DateTime& time) {
  const auto local = QDateTime::fromMSecsSinceEpoch(time.millisecondsSinceEpoch()).toLocalTime();
  return local.toString("HH:mm:ss");
}

QString pressureText(const QString& label, double kPa, bool isSigned) {
  QString value = QString::number(kPa, 'f', 2);
  if (isSigned && kPa > 0) value.prepend('+');
  return label.toHtmlEscaped() + ": <b>" + value + " kPa</b>";
}

// ---- card -----------------------------------------------------------------------------------------

ExternalPressureControlSettingsCard::ExternalPressureControlSettingsCard(
    std::shared_ptr<ExternalPressureControlSettingsCubit> cubit, std::shared_ptr<SimulatedDebugSettings> simulation,
    QWidget* parent)
    : QFrame(parent), _cubit(std::move(cubit)), _simulation(std::move(simulation)) {
  setObjectName("externalPressureControlCard");
  setFrameShape(QFrame::StyledPanel);
  const auto& texts = uiTexts(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);

  _enabled = new QCheckBox(texts.externalPressureControlTitle(), this);
  _enabled->setObjectName("externalPressureControlEnabled");
  _enabled->setIcon(style()->standardIcon(QStyle::SP_DriveHDIcon));
  column->addWidget(_enabled);
  _subtitle = new QLabel(this);
  _subtitle->setObjectName("externalPressureControlSubtitle");
  _subtitle->setWordWrap(true);
  column->addWidget(_subtitle);
  // toggled also fires when showState calls setChecked. Without the _filling check, showing a
  // state would send it straight back to the cubit as a new setting.
  connect(_enabled, &QCheckBox::toggled, this, [this](bool on) {
    if (!_filling) _cubit->setEnabled(on);
  });

  auto* warning = new QLabel(texts.maximumValvePressureSafetyWarning(), this);
  warning->setObjectName("valvePressureSafetyWarning");
  warning->setWordWrap(true);
  QFont heavy = warning->font();
  heavy.setWeight(QFont::ExtraBold);
  warning->setFont(heavy);
  warning->setStyleSheet("QLabel { background: #5c1a1a; color: #ffd8d4; border: 1px solid #ff6b60; "
                         "border-radius: 6px; padding: 10px; }");
  column->addWidget(warning);

  // The two ports side by side, wrapping when narrow. Editable: a port no listing shows is typed.
  auto* ports = new QWidget(this);
  auto* portRow = new FlowLayout(ports, 16);
  // Builds one titled port field. The outer lambda may capture by reference because it runs only
  // inside this constructor; the connected handlers outlive it and therefore take this and field
  // by value.
  const auto portField = [&](const QString& label, const char* name) {
    auto* box = new QWidget(ports);
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(boldLabel(label, box));
    auto* field = new QComboBox(box);
    field->setObjectName(name);
    field->setEditable(true);
    // A typed name is not added to the list by the combo box itself. It reaches the list through
    // the configuration, whose two ports fillPorts offers even when no listing contains them.
    field->setInsertPolicy(QComboBox::NoInsert);
    field->setMinimumWidth(260);
    field->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    field->lineEdit()->setPlaceholderText(uiTexts(this).enterManually());
    inner->addWidget(field);
    portRow->addWidget(box);
    // Two signals are needed: activated reports a choice from the list, editingFinished reports
    // typed text on Enter or loss of focus. Both may report the same port, so commitPort has to
    // bear being called twice.
    connect(field, &QComboBox::activated, this, [this, field](int) { commitPort(field); });
    connect(field->lineEdit(), &QLineEdit::editingFinished, this, [this, field] { commitPort(field); });
    return field;
  };
  _valvePort = portField(texts.valvePort(), "valvePortField");
  _manometerPort = portField(texts.manometerPort(), "manometerPortField");
  column->addWidget(ports);

  auto* rangeBox = new QWidget(this);
  auto* rangeColumn = new QVBoxLayout(rangeBox);
  rangeColumn->setContentsMargins(0, 0, 0, 0);
  rangeColumn->addWidget(boldLabel(texts.maximumValvePressureBarLabel(), rangeBox));
  _range = new QLineEdit(rangeBox);
  _range->setObjectName("valveRangeField");
  _range->setPlaceholderText(texts.enterManually());
  _range->setMaximumWidth(260);
  _range->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  // Limits the characters, not the number: "1.2.3" passes, so commitRange still checks the
  // conversion. The pattern must also match empty text, because QLineEdit withholds
  // editingFinished while its validator does not accept the content, and clearing the field could
  // then never be committed.
  _range->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9.,]*"), _range));
  rangeColumn->addWidget(_range);
  QStringList supported;
  for (double bar : kSupportedValveRangesBar) supported << QString::number(static_cast<int>(bar));
  auto* helper = new QLabel(texts.supportedValues(supported.join(", ")), rangeBox);
  helper->setObjectName("valveRangeHelper");
  rangeColumn->addWidget(helper);
  _rangeError = new QLabel(texts.unsupportedValue(), rangeBox);
  _rangeError->setObjectName("valveRangeError");
  _rangeError->setStyleSheet("color: #ff6b60;");
  _rangeError->hide();
  rangeColumn->addWidget(_rangeError);
  column->addWidget(rangeBox);
  connect(_range, &QLineEdit::editingFinished, this, [this] { commitRange(); });
  // textEdited fires for the user's typing but not for setText, so only a real edit withdraws the
  // refusal; a state shown in the meantime leaves the refused text and its error standing.
  connect(_range, &QLineEdit::textEdited, this, [this] {
    _rangeRefused = false;
    _rangeError->hide();
  });

  auto* buttons = new QWidget(this);
  auto* buttonRow = new FlowLayout(buttons, 8);
  // Passing this as the connection's context ends the connection with the card. The actions start
  // their work detached, so a click returns at once and the outcome comes back as a state.
  const auto add = [&](QPushButton* button, std::function<void()> action) {
    buttonRow->addWidget(button);
    connect(button, &QPushButton::clicked, this, std::move(action));
  };
  add(actionButton(texts.refresh(), "refreshPorts", buttons, QStyle::SP_BrowserReload),
      [this] { runDetached(_cubit->refreshPorts()); });
  add(actionButton("Auto-detect ports", "autoDetectPorts", buttons, QStyle::SP_FileDialogContentsView),
      [this] { runDetached(_cubit->autoDetectPorts()); });
  add(actionButton("Read manometer", "readManometer", buttons, QStyle::SP_FileDialogInfoView),
      [this] { runDetached(_cubit->readManometer()); });
  add(actionButton(texts.setZeroKpa(), "setZeroKpa", buttons), [this] { runDetached(_cubit->testPressure(0)); });
  add(actionButton(texts.setSeventyKpa(), "setSeventyKpa", buttons), [this] { runDetached(_cubit->testPressure(70)); });
  add(actionButton(texts.stop(), "stopValve", buttons, QStyle::SP_MediaStop), [this] { runDetached(_cubit->stop()); });
  // Captures nothing of the card, so preparing the folder can run on after the card is gone.
  add(actionButton(texts.drivers(), "openDrivers", buttons, QStyle::SP_DirOpenIcon), [] {
    const std::filesystem::path support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
    runDetached(openPressureValveDriverFolder(support));
  });
  column->addWidget(buttons);

  _busy = new QProgressBar(this);
  _busy->setObjectName("pressureControlBusy");
  // An empty range of 0 to 0 makes Qt show a moving busy indicator instead of a percentage;
  // showState merely shows or hides it.
  _busy->setRange(0, 0);
  _busy->setMaximumHeight(6);
  _busy->setTextVisible(false);
  column->addWidget(_busy);
  _result = new QLabel(this);
  _result->setObjectName("pressureTestResult");
  _result->setTextFormat(Qt::RichText);
  _result->setWordWrap(true);
  column->addWidget(_result);
  _message = new QLabel(this);
  _message->setObjectName("pressureControlMessage");
  _message->setWordWrap(true);
  _message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(_message);

  // Must come after every control and button has been created, since showState uses them all, the
  // buttons by name. Calling it directly fills the card without waiting for the next change of
  // state.
  showState(_cubit->state());
  _states = _cubit->stream().listen([this](const ExternalPressureControlSettingsState& state) { showState(state); });
  // The simulation settings may be null; the card then works without this subscription.
  if (_simulation) {
    // Simulated ports come and go with the simulation.
    _simulationChanges = _simulation->stream().listen([this](const SimulatedDebugValues&) {
      runDetached(_cubit->refreshPorts());
    });
  }
  zelvoLog()->debug("[external-control-page] refreshing serial ports");
  runDetached(_cubit->refreshPorts().then([] {
    zelvoLog()->debug("[external-control-page] serial ports refreshed; automatic manometer polling is disabled");
  }));
}

// The subscriptions go first, so that no state reaches controls that are being destroyed. The
// release runs detached and captures nothing of the card. It is also requested after a Back that
// has already released the hardware; only releasedOnTheWayOut() holds it back.
ExternalPressureControlSettingsCard::~ExternalPressureControlSettingsCard() {
  _states.cancel();
  _simulationChanges.cancel();
  _cubit->stopManometerPolling();
  if (!_releasedOnTheWayOut) runDetached(_cubit->shutdownHardware().then([](bool) {}));
}

// Searches the children by object name at each call and gives null for an unknown name. showState
// uses the result unchecked, so the names there must match those given in the constructor.
QPushButton* ExternalPressureControlSettingsCard::button(const char* name) const { return findChild<QPushButton*>(name); }

// Offers the same ports in both fields: the empty choice, the two configured ports, then those
// found, each once. With the valve on /dev/ttyUSB0, no manometer, and /dev/ttyUSB0 and
// /dev/ttyACM0 found, the list is "", /dev/ttyUSB0, /dev/ttyACM0.
void ExternalPressureControlSettingsCard::fillPorts(QComboBox* field, const std::string& selected,
                                                    const ExternalPressureControlSettingsState& state) {
  // The empty port stands first so that index 0 means "not selected"; the fallback to index 0
  // below relies on it.
  std::vector<std::string> offered{""};
  const auto offer = [&](const std::string& port) {
    if (std::find(offered.begin(), offered.end(), port) == offered.end()) offered.push_back(port);
  };
  offer(state.config.valveSerialPort);
  offer(state.config.manometerSerialPort);
  for (const auto& port : state.availablePorts) offer(port);
  const auto& texts = uiTexts(this);
  // Rebuilt only when the offer changed: a list made again under the user's typing loses it.
  bool same = field->count() == static_cast<int>(offered.size());
  // Compares the ports held as item data, not the labels, and in order: the same ports found in
  // another order also count as a changed offer.
  for (int i = 0; same && i < field->count(); ++i) same = field->itemData(i).toString().toStdString() == offered[i];
  if (!same) {
    field->clear();
    for (const auto& port : offered) {
      field->addItem(portLabel(port, texts), QString::fromStdString(port));
      // The label of a simulated port hides its name, so the tooltip carries the port itself.
      field->setItemData(field->count() - 1, QString::fromStdString(port.empty() ? std::string("Not selected") : port),
                         Qt::ToolTipRole);
    }
  } else if (field->lineEdit()->hasFocus()) {
    return;  // the user may be typing
  }
  const int index = field->findData(QString::fromStdString(selected));
  field->setCurrentIndex(std::max(0, index));
  // Selecting entry 0 would put "Not selected" into the edit line as if typed. Emptying the line
  // brings up the placeholder, and commitPort reads empty text as no port.
  if (selected.empty()) field->setEditText(QString());
  field->setToolTip(QString::fromStdString(selected));
}

void ExternalPressureControlSettingsCard::commitPort(QComboBox* field) {
  if (_filling) return;
  // A listed entry stands for its port; anything else is the port's name as typed.
  const QString text = field->currentText().trimmed();
  std::string port = text.toStdString();
  // Translates a label back to its port, so "Not selected" commits an empty name and a simulated
  // port's label commits the port behind it. Text that matches no entry, such as a typed
  // /dev/pts/3, is committed as it stands.
  for (int i = 0; i < field->count(); ++i) {
    if (field->itemText(i) == text) {
      port = field->itemData(i).toString().toStdString();
      break;
    }
  }
  // Only the two port fields are connected to this method, so a field that is not the valve's is
  // the manometer's.
  if (field == _valvePort) {
    _cubit->setValveSerialPort(port);
  } else {
    _cubit->setManometerSerialPort(port);
  }
}

void ExternalPressureControlSettingsCard::commitRange() {
  if (_filling) return;
  const QString text = _range->text().trimmed().replace(',', '.');
  const double configured = _cubit->state().config.valveMaxPressureBar;
  bool number = false;
  // An empty field means 0 and is passed on to the cubit like any other value. number stays false
  // in that case, which is why the check below asks for non-empty text as well.
  const double bar = text.isEmpty() ? 0 : text.toDouble(&number);
  if (!text.isEmpty() && !number) {
    // Text that is no number, such as "1.2.3", is replaced by the configured range and never
    // reaches the cubit.
    _range->setText(displayValveMaxPressure(configured));
    return;
  }
  _rangeRefused = !_cubit->setValveMaxPressureBar(bar);
  _rangeError->setVisible(_rangeRefused || (configured > 0 && !isSupportedValveRangeBar(configured)));
  // A refused range stays in the field under its error, so the user sees what was not taken.
  if (!_rangeRefused) _range->setText(displayValveMaxPressure(_cubit->state().config.valveMaxPressureBar));
}

// Puts a whole state into the controls, whichever part of it changed. _filling is up from the
// first line to the last; an early return in between would leave it set, and the card would then
// ignore the user's edits.
void ExternalPressureControlSettingsCard::showState(const ExternalPressureControlSettingsState& state) {
  _filling = true;
  const auto& texts = uiTexts(this);
  const auto& config = state.config;
  _enabled->setChecked(config.enabled);
  // The subtitle depends on whether both devices are set up, not directly on the switch.
  _subtitle->setText(config.isValveConfigured() && config.hasManometerSerialPort()
                         ? texts.externalPressureControlEnabledSubtitle()
                         : texts.externalPressureControlDisabledSubtitle());
  fillPorts(_valvePort, config.valveSerialPort, state);
  fillPorts(_manometerPort, config.manometerSerialPort, state);
  // Leaves the field alone while the user is in it or while a refused value stands under its
  // error; otherwise any state, even one about ports, would overwrite that text.
  if (!_range->hasFocus() && !_rangeRefused) {
    const auto wanted = displayValveMaxPressure(config.valveMaxPressureBar);
    if (_range->text() != wanted) _range->setText(wanted);
    _rangeError->setVisible(config.valveMaxPressureBar > 0 && !isSupportedValveRangeBar(config.valveMaxPressureBar));
  }
  const bool idle = !state.isBusy;
  button("refreshPorts")->setEnabled(idle);
  button("autoDetectPorts")->setEnabled(idle);
  // Reading needs the control switched on and a manometer port; the two pressure tests need a
  // configured valve. Stop asks for neither and waits only for the running operation to end.
  button("readManometer")->setEnabled(idle && config.enabled && config.hasManometerSerialPort());
  button("setZeroKpa")->setEnabled(idle && config.isValveConfigured());
  button("setSeventyKpa")->setEnabled(idle && config.isValveConfigured());
  button("stopValve")->setEnabled(idle);
  _busy->setVisible(state.isBusy);

  QStringList parts;
  // One known value is enough to show the line, and so is a configured manometer without a
  // reading, which then gives "no data" or "not responding". Otherwise parts stays empty and the
  // label is hidden.
  if (state.lastSetpointKpa || state.lastManometerPressureKpa || config.isManometerConfigured()) {
    if (state.lastSetpointKpa) parts << pressureText("Valve target", *state.lastSetpointKpa);
    if (state.lastManometerPressureKpa) {
      parts << pressureText("Manometer", *state.lastManometerPressureKpa);
    } else {
      parts << (state.manometerStatus == ManometerDisplayStatus::notResponding ? "Manometer: not responding"
                                                                                : "Manometer: no data");
    }
    if (state.lastSetpointKpa && state.lastManometerPressureKpa) {
      // Reading minus target: 68.5 kPa measured at a target of 70 shows "-1.50 kPa", so a negative
      // value means the manometer reads below the target.
      parts << pressureText("Difference", *state.lastManometerPressureKpa - *state.lastSetpointKpa, true);
    }
    if (state.manometerMeasuredAt) parts << "Measured at " + formatMeasurementTime(*state.manometerMeasuredAt);
  }
  // Rich text collapses ordinary spaces, so the gap between the parts is made of non-breaking
  // ones.
  _result->setText(parts.join("&nbsp;&nbsp;&nbsp;&nbsp;"));
  _result->setVisible(!parts.isEmpty());
  // A different overload from the kPa formatter above: it takes the texts and the cubit's message.
  _message->setText(state.message ? pressureText(uiTexts(this), *state.message) : QString());
  _message->setVisible(state.message.has_value());
  _filling = false;
}

// ---- page -----------------------------------------------------------------------------------------

ExternalPressureControlSettingsPage::ExternalPressureControlSettingsPage(
    std::shared_ptr<ExternalPressureControlSettingsCubit> cubit, std::shared_ptr<SimulatedDebugSettings> simulation,
    QWidget* parent)
    : QWidget(parent), _cubit(cubit) {
  setObjectName("externalPressureControlPage");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  _bar = new SettingsPageBar(uiTexts(parent).externalPressureControlTitle(), this);
  // Back is not a plain pop: the hardware is released first.
  QObject::disconnect(_bar->backButton(), &QPushButton::clicked, nullptr, nullptr);
  connect(_bar->backButton(), &QPushButton::clicked, this, [this] { requestBack(); });
  column->addWidget(_bar);
  // Above the list, so it is in view wherever the list stands.
  const AppLocalizations& texts = uiTexts(parent);
  _notReleased = new QWidget(this);
  _notReleased->setObjectName("valveNotReleasedNotice");
  auto* notice = new QHBoxLayout(_notReleased);
  notice->setContentsMargins(16, 8, 16, 8);
  auto* hint = new QLabel(texts.pressureValveNotReleasedHint(), _notReleased);
  hint->setObjectName("valveNotReleasedHint");
  hint->setWordWrap(true);
  hint->setStyleSheet("QLabel { color: #b3261e; }");
  notice->addWidget(hint, 1);
  auto* leaveAnyway = new QPushButton(texts.pressureValveLeaveUnreleased(), _notReleased);
  leaveAnyway->setObjectName("leaveUnreleased");
  notice->addWidget(leaveAnyway, 0, Qt::AlignVCenter);
  _notReleased->hide();
  // Both marks are set before the pop: _leftUnreleased stops hideEvent, and the card's flag stops
  // its destructor, from starting the very shutdown the user chose to skip. While a Back is still
  // waiting, the click does nothing.
  connect(leaveAnyway, &QPushButton::clicked, this, [this] {
    if (_leaving) return;
    _leftUnreleased = true;
    _card->releasedOnTheWayOut();
    runDetached(_cubit->leaveUnreleased());
    if (auto* navigator = findInTree<PageNavigator>(this)) navigator->pop();
  });
  column->addWidget(_notReleased);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("externalPressureControlList");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget;
  auto* list = new QVBoxLayout(body);
  list->setContentsMargins(16, 8, 16, 16);
  // The card reads its texts through its parent while it is built, and body has no parent yet, so
  // the card starts under the page. The layout then moves it into body.
  _card = new ExternalPressureControlSettingsCard(std::move(cubit), std::move(simulation), this);
  list->addWidget(_card);
  list->addStretch(1);
  scroll->setWidget(body);
  column->addWidget(scroll, 1);
}

// Gives all callers the same running release instead of starting a second one. This relies on
// copies of a Completer sharing one result.
Completer<bool> ExternalPressureControlSettingsPage::startShutdown() {
  if (_shutdown) return *_shutdown;
  Completer<bool> done;
  _shutdown = done;
  // The coroutine outlives this lambda object, so everything it needs comes in as a parameter,
  // which its frame keeps, and not as a capture. The shared pointer keeps the cubit alive until
  // the release ends, even when the page is gone.
  auto body = [](std::shared_ptr<ExternalPressureControlSettingsCubit> cubit, Completer<bool> done,
                 QPointer<ExternalPressureControlSettingsPage> page) -> QCoro::Task<> {
    const bool released = co_await cubit->shutdownHardware();
    // Cleared before completing, so that whoever wakes on the result and tries again starts a new
    // shutdown instead of joining the finished one.
    if (page) page->_shutdown.reset();
    done.complete(released);
  };
  runDetached(body(_cubit, done, QPointer(this)));
  // Returns the local copy, because _shutdown is already empty again if the release finished
  // without suspending.
  return done;
}

void ExternalPressureControlSettingsPage::requestBack() {
  if (_leaving) return;  // a second Back joins the shutdown already running
  _leaving = true;
  runDetached(leave(startShutdown()));
}

QCoro::Task<> ExternalPressureControlSettingsPage::leave(Completer<bool> shutdown) {
  QPointer<ExternalPressureControlSettingsPage> self(this);
  _bar->backButton()->setEnabled(false);
  const bool released = co_await shutdown.future();
  // The page may have been destroyed during the wait; no member may be touched before this check.
  if (!self) co_return;
  // Reset on both outcomes, so that after a failed release Back and the button in the notice work
  // again.
  _leaving = false;
  _bar->backButton()->setEnabled(true);
  // Not released: the page stays, with the reason in the card's message and the ways out above.
  _notReleased->setVisible(!released);
  if (!released) co_return;
  if (auto* navigator = findInTree<PageNavigator>(this)) navigator->pop();
}

// The returned completer is dropped: the shutdown runs on by itself, and a Back pressed meanwhile
// joins it through _shutdown.
void ExternalPressureControlSettingsPage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A minimised window is no way out; another tab is. Left without a release, the cubit has
  // released on the way out already.
  if (!event->spontaneous() && !_leftUnreleased) startShutdown();
}

// ---- tile and driver folder -------------------------------------------------------------------------

ExternalPressureControlSettingsTile::ExternalPressureControlSettingsTile(
    std::shared_ptr<ExternalPressureControlSettingsCubit> cubit, std::shared_ptr<SimulatedDebugSettings> simulation,
    QWidget* parent)
    : ResponsiveSettingsActionTile(QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon),
                                   uiTexts(parent).externalPressureControlTitle(),
                                   uiTexts(parent).externalPressureControlSettingsSubtitle(),
                                   new SettingsButton(uiTexts(parent).change()), parent) {
  setObjectName("externalPressureControlTile");
  actionButton()->setObjectName("openExternalPressureControl");
  // Each click builds a new page. The handler holds both shared pointers, so cubit and simulation
  // settings live at least as long as the tile.
  connect(actionButton(), &QPushButton::clicked, this, [this, cubit, simulation] {
    pushSettingsPage(this, new ExternalPressureControlSettingsPage(cubit, simulation, this));
  });
}

// The path is taken by value because the coroutine still needs it after its first suspension.
QCoro::Task<> openPressureValveDriverFolder(std::filesystem::path supportFolder) {
  const auto folder = supportFolder / "drivers" / "pressure_valve";
  // File work is done in a worker to keep the UI thread free. A folder that already exists is no
  // error for create_directories, and the README is written at every call.
  const auto prepared = co_await runInWorker("pressure valve drivers", [folder](const CancellationToken&) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Names the result type in full because both returns of the lambda must have the same type.
    if (error) return Result<std::string>(Failure("cannot create " + folder.string() + ": " + error.message()));
    return writeFileAtomically(folder / "README.md", kDriverReadme);
  });
  if (prepared.isFailure()) {
    zelvoLog()->error("Could not prepare the pressure valve driver folder: " + 
        failureReason(prepared, "the folder could not be written"));
    co_return;
  }
  zelvoLog()->info("Pressure valve driver folder prepared at " + folder.string());
  // If no file manager can be started, the prepared folder stays and only the log tells of it.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())))) {
    zelvoLog()->warning("Could not open pressure valve driver folder");
  }
}

}  // namespace quantorium
