/*
 * Shows the settings of one device as cards and carries each change to it through the cubit, the
 * device itself or a handler supplied by the owner. onState() switches between a "not connected"
 * text and the list, and keeps _device pointing at the device connected last. Each change runs as
 * a detached coroutine that holds a weak reference to _alive, waits for the answer and touches the
 * page afterwards only if that reference still holds. Failures and the confirmation share the one
 * _message label, so a later result replaces an earlier one. The cubit link must be set.
 */
#include "device_pages/tesmar_details_page.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStyle>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <cmath>

#include "device_pages/device_page_parts.h"
#include "device_pages/select_active_cells_page.h"
#include "device_pages/update_firmware_page.h"
#include "foundation/detached_task.h"
#include "widgets/dialog_answer.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

constexpr const char* kDetailsErrorColour = "#d32f2f";

// Returns none when the dialog is closed without OK, which clockFlow() reads as "use the present
// moment" and not as a cancel.
QCoro::Task<std::optional<QDate>> calendarPicker(QWidget* parent, std::optional<QDate> start) {
  auto* dialog = new QDialog(parent ? parent->window() : nullptr);
  dialog->setObjectName("datePickerDialog");
  dialog->setWindowModality(Qt::WindowModal);
  auto* column = new QVBoxLayout(dialog);
  auto* calendar = new QCalendarWidget(dialog);
  calendar->setDateRange(QDate(2023, 1, 1), QDate(2101, 1, 1));
  if (start) calendar->setSelectedDate(*start);
  column->addWidget(calendar);
  auto* ok = new QPushButton(uiTexts(parent).ok(), dialog);
  ok->setObjectName("acceptButton");
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  column->addWidget(ok);
  // selectionChanged comes only when the user picks another day, so the first value is read here.
  // Pressing OK at once returns the start date, or today when none was given.
  QDate chosen = calendar->selectedDate();
  QObject::connect(calendar, &QCalendarWidget::selectionChanged, dialog, [&chosen, calendar] { chosen = calendar->selectedDate(); });
  const auto answer = co_await answerOf(dialog);
  if (answer != QDialog::Accepted) co_return std::nullopt;
  co_return chosen;
}

QCoro::Task<std::optional<QTime>> clockPicker(QWidget* parent, QTime start) {
  auto* dialog = new QDialog(parent ? parent->window() : nullptr);
  dialog->setObjectName("timePickerDialog");
  dialog->setWindowModality(Qt::WindowModal);
  auto* column = new QVBoxLayout(dialog);
  auto* edit = new QTimeEdit(start, dialog);
  edit->setDisplayFormat("HH:mm");
  column->addWidget(edit);
  auto* ok = new QPushButton(uiTexts(parent).ok(), dialog);
  ok->setObjectName("acceptButton");
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  column->addWidget(ok);
  // Starts with the given time for an untouched field. The field shows hours and minutes only, and
  // clockFlow() sets the seconds to 0 when it uses the answer.
  QTime chosen = start;
  QObject::connect(edit, &QTimeEdit::timeChanged, dialog, [&chosen](QTime now) { chosen = now; });
  const auto answer = co_await answerOf(dialog);
  if (answer != QDialog::Accepted) co_return std::nullopt;
  co_return chosen;
}

// The factor turns milliseconds into microseconds: 1500 ms become 1500000. Digits below a
// millisecond are therefore zero.
DateTime localDateTime(const QDateTime& when) {
  return DateTime::local(when.toMSecsSinceEpoch() * 1000);
}

}  // namespace

// Turns quarter steps of a dBm into one of the offered options, for example 34 into 8.5 if that is
// offered. A missing value or one that is not on the list gives the first option, so the result is
// always an entry of the list.
double wifiPowerOptionFromQdbm(std::optional<int> qdbm) {
  if (!qdbm) return kWifiPowerOptionsDbm.front();
  const double dbm = *qdbm / 4.0;
  for (const double option : kWifiPowerOptionsDbm) {
    // Dividing a whole number by 4 is exact in binary floating point, so the comparison needs no
    // tolerance for options that are multiples of a quarter.
    if (option == dbm) return option;
  }
  return kWifiPowerOptionsDbm.front();
}

SetTesmarWifiPower wifiPowerCommand(double normalDbm, double measurementDbm) {
  // The way back to quarter steps: 8.5 dBm becomes 34. Rounding comes before the cast because the
  // cast alone would cut a fraction off.
  return SetTesmarWifiPower{0, static_cast<int>(std::round(normalDbm * 4)), static_cast<int>(std::round(measurementDbm * 4))};
}

QString wifiPowerText(double dbm) { return QString::number(dbm, 'f', 1) + " dBm"; }

// A missing failure and a kind without words of its own both give the general reason.
QString deviceFailureReason(const AppLocalizations& texts, const std::optional<SensorControllerFailure>& failure) {
  if (!failure) return texts.deviceFailureOther();
  switch (failure->kind()) {
    case SensorControllerFailure::Kind::wifi: return texts.deviceFailureNoAnswer();
    case SensorControllerFailure::Kind::notSupported:
    case SensorControllerFailure::Kind::unsupported: return texts.deviceFailureNotSupported();
    case SensorControllerFailure::Kind::state: return texts.deviceFailureBusy();
    default: return texts.deviceFailureOther();
  }
}

std::optional<TesmarConfiguration> configurationWithActiveCells(const TesmarConfiguration& configuration,
                                                                 const std::vector<bool>& selection) {
  const auto& cells = configuration.sensorGeometry().allCells();
  // Too few entries give none, as some cells would have no value. Extra entries are ignored: a
  // geometry of 200 cells uses the first 200 of a 256-entry grid.
  if (selection.size() < cells.size()) return std::nullopt;
  std::vector<TesmarSensorCell> changed;
  changed.reserve(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // Each cell ends up either ok or inactive, whatever status it had before.
    changed.push_back(cells[i].withStatus(selection[i] ? TesmarSensorCellStatus::ok : TesmarSensorCellStatus::inactive));
  }
  return configuration.withSensorGeometry(configuration.sensorGeometry().withAllCells(std::move(changed)));
}

std::string activeCellsConfigurationName(SystemTime time) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  const auto when = QDateTime::fromMSecsSinceEpoch(micros / 1000).toLocalTime();
  // The fraction is padded to six digits, so 1234 microseconds give "001234". Adding a million
  // before the second remainder keeps it from being negative for times before the epoch, where %
  // alone would give a negative number: -1 becomes 999999.
  const auto fraction = QString("%1").arg(((micros % 1'000'000) + 1'000'000) % 1'000'000, 6, 10, QChar('0'));
  return (when.toString("yyyy-MM-ddTHH-mm-ss") + "." + fraction).toStdString();
}

QString dateTimeCardText(const DateTime& dateTime) {
  auto text = QString::fromStdString(dateTime.toIso8601String());
  text.replace('T', ' ');
  return text;
}

TesmarDetailsPage::TesmarDetailsPage(std::shared_ptr<ConnectedTesmarDevice> device,
                                     std::optional<TesmarConfiguration> configuration, Links links, QWidget* parent)
    : QWidget(parent), _device(std::move(device)), _configuration(std::move(configuration)), _links(std::move(links)) {
  setObjectName("tesmarDetailsPage");
  // The owner can supply its own pickers; the dialogs above stand in where it does not, so
  // clockFlow() can call both without a test.
  if (!_links.pickDate) _links.pickDate = calendarPicker;
  if (!_links.pickTime) _links.pickTime = clockPicker;
  const auto& texts = uiTexts(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(backBar(texts, QString::fromStdString(_device->name()), [this] {
    if (_links.back) _links.back();
  }, this));
  _stack = new QStackedLayout;
  auto* notConnected = new QLabel(texts.notConnected(), this);
  notConnected->setObjectName("notConnectedText");
  notConnected->setAlignment(Qt::AlignCenter);
  // The order of these two widgets matters: onState() picks index 0 for the text and index 1 for
  // the list.
  _stack->addWidget(notConnected);
  // The list has to be built before the first onState(), which writes to the title labels created
  // there.
  _stack->addWidget(buildList());
  column->addLayout(_stack, 1);
  _states = _links.cubit->stream().listen([this](const TesmarDeviceState& state) { onState(state); });
  // Draws the present state straight away, so the page does not wait for the next change.
  onState(_links.cubit->state());
}

// The flows test whether their weak reference has expired and do not read the bool. The page holds
// the strong reference, so it is the end of this member that stops them.
TesmarDetailsPage::~TesmarDetailsPage() {
  *_alive = false;
  _states.cancel();
}

void TesmarDetailsPage::onState(const TesmarDeviceState& state) {
  // Both conditions are needed, since the device is taken from the state below. While
  // disconnected, the list and the last _device are kept and merely out of sight.
  if (state.kind() != TesmarDeviceStateKind::connected || !state.connectedDevice()) {
    _stack->setCurrentIndex(0);
    return;
  }
  // The button handlers read _device when clicked, so after a reconnection they work with the
  // object stored here.
  _device = state.connectedDevice();
  if (_links.devices) DeviceConnectionMediator::synchronize(*_links.devices, _device);
  _stack->setCurrentIndex(1);
  _nameTitle->setText(QString::fromStdString(_device->name()));
  // Once the clock has been set from this page, the card keeps that date and the device's cached
  // value no longer replaces it.
  if (!_chosenDate) {
    const auto& cached = _device->properties().dateTime;
    _dateTitle->setText(cached ? dateTimeCardText(*cached) : uiTexts(this).notSet());
  }
}

void TesmarDetailsPage::showFailure(const QString& text) {
  // The colour is set with each failure because activeCellsSaved() clears it for its confirmation.
  _message->setStyleSheet(QString("color: %1;").arg(kDetailsErrorColour));
  _message->setText(text);
  _message->show();
}

QWidget* TesmarDetailsPage::buildList() {
  const auto& texts = uiTexts(this);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("detailsList");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* list = new QWidget(scroll);
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(24, 0, 24, 16);
  column->setSpacing(8);
  column->addSpacing(50);
  _message = new QLabel(list);
  _message->setObjectName("detailsMessage");
  _message->setWordWrap(true);
  _message->hide();
  column->addWidget(_message);

  auto button = [&](const QString& text, const QString& name, auto action) {
    auto* pushed = new QPushButton(text);
    pushed->setObjectName(name);
    connect(pushed, &QPushButton::clicked, this, action);
    return pushed;
  };

  column->addWidget(settingsCard("maskCard", style()->standardIcon(QStyle::SP_FileDialogListView), texts.mask(), {},
                                 button(texts.setMask(), "setMaskButton", [this] {
                                   // The mask is read when the button is clicked, so the editor
                                   // opens with what the device's properties hold at that moment.
                                   auto* page = new SelectActiveCellsPage(
                                       _device->properties().mask,
                                       [this, alive = std::weak_ptr<bool>(_alive)](std::vector<bool> mask) {
                                         // This handler is kept by the pushed page and could be
                                         // called when the details page is gone. The weak
                                         // reference is tested before `this` is used.
                                         if (!alive.expired()) runDetached(maskSaved(std::move(mask)));
                                       },
                                       QString::fromStdString(_device->name()));
                                   if (_links.push) _links.push(page);
                                 }),
                                 list));
  // settingsCard() hands back the title label through the last argument, so onState() can write a
  // new name into it.
  column->addWidget(settingsCard("deviceNameCard", style()->standardIcon(QStyle::SP_FileDialogInfoView),
                                 QString::fromStdString(_device->name()), texts.deviceName(),
                                 button(texts.changeDeviceName(), "changeDeviceNameButton",
                                        [this] { runDetached(renameFlow()); }),
                                 list, &_nameTitle));
  // The "not set" text is a placeholder until onState() or clockFlow() writes a date into the
  // label.
  column->addWidget(settingsCard("dateTimeCard", style()->standardIcon(QStyle::SP_BrowserReload), texts.notSet(),
                                 texts.dateTime(),
                                 button(texts.changeDatetime(), "changeDatetimeButton", [this] { runDetached(clockFlow()); }),
                                 list, &_dateTitle));
  column->addWidget(settingsCard("internalMemoryCard", style()->standardIcon(QStyle::SP_DriveHDIcon),
                                 texts.deviceInternalMemory(), {},
                                 button(texts.openFileManager(), "openFileManagerButton",
                                        [this] {
                                          if (_links.sdExplorerPage && _links.push) _links.push(_links.sdExplorerPage(_device));
                                        }),
                                 list));
  column->addWidget(updateFirmwareTile(texts, [this] {
    if (_links.firmwarePage && _links.push) _links.push(_links.firmwarePage(_device));
  }, list));
  // The card needs both a configuration and a way to save it. Its handler and activeCellsSaved()
  // rely on this and use the two without testing them again.
  if (_configuration && _links.saveConfiguration) {
    column->addWidget(settingsCard(
        "activeCellsCard", style()->standardIcon(QStyle::SP_FileDialogDetailedView), texts.activeCells(), {},
        button(texts.edit(), "editActiveCellsButton",
               [this] {
                 std::vector<bool> mask;
                 for (const auto& cell : _configuration->sensorGeometry().allCells()) {
                   // Only cells with the status ok appear as selected; cells with another status
                   // appear unselected. The statuses come from _configuration at the click and so
                   // include the last successful save.
                   mask.push_back(cell.status() == TesmarSensorCellStatus::ok);
                 }
                 auto* page = new SelectActiveCellsPage(
                     mask, [this, alive = std::weak_ptr<bool>(_alive)](std::vector<bool> selection) {
                       if (!alive.expired()) runDetached(activeCellsSaved(std::move(selection)));
                     });
                 if (_links.push) _links.push(page);
               }),
        list));
  }
  // The version is looked at once, while the list is built. Without this card the two combo boxes
  // are not created, so showWifiPower() may be called only from here and from the flow these boxes
  // start.
  if (isFirmwareFeatureSupportedFor(FirmwareVersionFeatures::setWifiPower, _device->properties().firmwareVersion)) {
    auto* card = new QFrame(list);
    card->setObjectName("wifiPowerCard");
    card->setFrameShape(QFrame::StyledPanel);
    auto* rows = new QVBoxLayout(card);
    auto row = [&](const QString& title, const QString& name) {
      auto* line = new QHBoxLayout;
      auto* icon = new QLabel(card);
      icon->setPixmap(QIcon::fromTheme("network-wireless").pixmap(24, 24));
      line->addWidget(icon);
      line->addWidget(new QLabel(title, card), 1);
      auto* choice = new QComboBox(card);
      choice->setObjectName(name);
      choice->setFixedWidth(200);
      // The number itself is stored beside the text, so the choice can be read back and looked up
      // without parsing "8.5 dBm".
      for (const double option : kWifiPowerOptionsDbm) choice->addItem(wifiPowerText(option), option);
      line->addWidget(choice);
      rows->addLayout(line);
      return choice;
    };
    _normalPower = row(texts.wifiPower(), "normalWifiPower");
    auto* divider = new QFrame(card);
    divider->setFrameShape(QFrame::HLine);
    rows->addWidget(divider);
    _measurementPower = row(texts.wifiPowerDuringMeasurement(), "measurementWifiPower");
    // The boxes must hold the device's values before a choice is possible, since a choice in one
    // of them also sends the value of the other.
    showWifiPower();
    auto chosen = [this](int) {
      runDetached(wifiPowerFlow(_normalPower->currentData().toDouble(), _measurementPower->currentData().toDouble()));
    };
    // activated is sent only for a choice by the user, not for setCurrentIndex(). The update in
    // showWifiPower() therefore does not send another command.
    connect(_normalPower, &QComboBox::activated, this, chosen);
    connect(_measurementPower, &QComboBox::activated, this, chosen);
    column->addWidget(card);
  }
  column->addSpacing(60);
  auto* save = button(texts.saveToDevice(), "saveToDeviceButton", [this] { runDetached(saveOnCardFlow()); });
  save->setFixedWidth(200);
  column->addWidget(save, 0, Qt::AlignHCenter);
  auto* line = new QFrame(list);
  line->setFrameShape(QFrame::HLine);
  column->addWidget(line);
  column->addStretch(1);
  scroll->setWidget(list);
  return scroll;
}

void TesmarDetailsPage::showWifiPower() {
  const auto& power = _device->properties().wifiPower;
  const double normal = wifiPowerOptionFromQdbm(power ? std::optional(power->normalPowerInQdbm) : std::nullopt);
  const double measurement = wifiPowerOptionFromQdbm(power ? std::optional(power->measurementPowerInQdbm) : std::nullopt);
  // findData() finds a match because wifiPowerOptionFromQdbm() returns only values from the list
  // that filled the boxes. Without known power settings both boxes show the first option.
  _normalPower->setCurrentIndex(_normalPower->findData(normal));
  _measurementPower->setCurrentIndex(_measurementPower->findData(measurement));
}

QCoro::Task<> TesmarDetailsPage::wifiPowerFlow(double normal, double measurement) {
  std::weak_ptr<bool> alive = _alive;
  // The local pointer keeps the device alive until the answer is in, even if onState() replaces
  // _device meanwhile.
  auto device = _device;
  auto setting = device->setWifiTxPower(wifiPowerCommand(normal, measurement));
  auto result = co_await std::move(setting);
  // The page may have been destroyed during the wait, so no member is used before this test.
  if (alive.expired()) co_return;
  // The rows show what the device holds: the new values once it confirmed them, else the old.
  showWifiPower();
  if (result.isFailure()) {
    const auto& texts = uiTexts(this);
    showFailure(texts.wifiPowerSetFailed(deviceFailureReason(texts, result.failure())));
  } else {
    _message->hide();
  }
}

QCoro::Task<> TesmarDetailsPage::renameFlow() {
  const auto& texts = uiTexts(this);
  std::weak_ptr<bool> alive = _alive;
  const auto current = QString::fromStdString(_device->name());
  auto* dialog = new QDialog(window());
  dialog->setObjectName("changeDeviceNameDialog");
  dialog->setWindowTitle(texts.changeDeviceNameTitle());
  dialog->setWindowModality(Qt::WindowModal);
  auto* column = new QVBoxLayout(dialog);
  column->addWidget(new QLabel(texts.changeDeviceNameTitle(), dialog));
  auto* field = new QLineEdit(dialog);
  field->setObjectName("newDeviceName");
  field->setPlaceholderText(texts.enterNewDeviceName());
  column->addWidget(field);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(texts.cancel(), dialog);
  cancel->setObjectName("rejectButton");
  auto* save = new QPushButton(texts.save(), dialog);
  save->setObjectName("acceptButton");
  // The field starts empty, so there is nothing to save yet. The handler below allows saving only
  // for a name that is not empty and differs from the current one.
  save->setEnabled(false);
  buttons->addWidget(cancel);
  buttons->addWidget(save);
  column->addLayout(buttons);
  // Kept in the coroutine frame and filled by the handler, so the name can be read after the
  // dialog has been answered.
  QString typed = current;
  connect(field, &QLineEdit::textChanged, dialog, [&typed, save, current](const QString& text) {
    typed = text;
    save->setEnabled(!text.isEmpty() && text != current);
  });
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  connect(save, &QPushButton::clicked, dialog, &QDialog::accept);
  const auto answer = co_await answerOf(dialog);
  // The page can also go while the dialog is open, as the dialog belongs to the window and not to
  // the page.
  if (answer != QDialog::Accepted || alive.expired()) co_return;
  auto cubit = _links.cubit;
  auto renaming = cubit->setDeviceName(typed.toStdString());
  auto result = co_await std::move(renaming);
  if (alive.expired()) co_return;
  // Success writes no title here; the name on the card is written by onState().
  if (result.isFailure()) {
    const auto& now = uiTexts(this);
    showFailure(now.deviceNameChangeFailed(deviceFailureReason(now, result.failure())));
  } else {
    _message->hide();
  }
}

QCoro::Task<> TesmarDetailsPage::clockFlow() {
  std::weak_ptr<bool> alive = _alive;
  QPointer<TesmarDetailsPage> self = this;
  if (auto* focused = QApplication::focusWidget()) focused->clearFocus();
  // Both pickers are copied into the frame. If one is itself a coroutine lambda, its captures then
  // last as long as this flow, even when the page and its _links are destroyed.
  auto pickDate = _links.pickDate;
  auto pickTime = _links.pickTime;
  auto picking = pickDate(this, _chosenDate ? std::optional(_chosenDate->date()) : std::nullopt);
  const auto date = co_await std::move(picking);
  if (alive.expired()) co_return;
  // A picked date starts at midnight. No date means the present date and time, so closing the
  // calendar does not stop the flow.
  const QDateTime chosen = date ? QDateTime(*date, QTime(0, 0)) : QDateTime::currentDateTime();
  auto when = chosen;
  auto timing = pickTime(this, chosen.time());
  const auto time = co_await std::move(timing);
  if (alive.expired()) co_return;
  // A picked time replaces the hour and minute and sets the seconds to 0: a date with 14:30 gives
  // 14:30:00 on that day. Without a time the value stays as it was, midnight of the picked date or
  // the present moment, and is still sent to the device.
  if (time) when = QDateTime(chosen.date(), QTime(time->hour(), time->minute(), 0));
  auto cubit = _links.cubit;
  auto setting = cubit->setDateTime(localDateTime(when));
  auto result = co_await std::move(setting);
  if (alive.expired()) co_return;
  // A refused setting returns early, so _chosenDate and the card keep what they showed before.
  if (result.isFailure()) {
    const auto& texts = uiTexts(this);
    showFailure(texts.deviceClockSetFailed(deviceFailureReason(texts, result.failure())));
    co_return;
  }
  _message->hide();
  // Shown once the device took it: the date of the picker, as the card remembers it.
  _chosenDate = chosen;
  _dateTitle->setText(dateTimeCardText(localDateTime(chosen)));
}

// The mask is taken by value because the coroutine runs on after the editor's handler has
// returned; a reference could then point to nothing.
QCoro::Task<> TesmarDetailsPage::maskSaved(std::vector<bool> mask) {
  std::weak_ptr<bool> alive = _alive;
  auto cubit = _links.cubit;
  auto setting = cubit->setMask(std::move(mask));
  auto result = co_await std::move(setting);
  if (alive.expired()) co_return;
  // The mask is not stored in the page: the editor reads it again from the device's properties
  // when it is next opened.
  if (result.isFailure()) {
    const auto& texts = uiTexts(this);
    showFailure(texts.deviceMaskSetFailed(deviceFailureReason(texts, result.failure())));
  } else {
    _message->hide();
  }
}

QCoro::Task<> TesmarDetailsPage::activeCellsSaved(std::vector<bool> selection) {
  std::weak_ptr<bool> alive = _alive;
  const auto& texts = uiTexts(this);
  const auto changed = configurationWithActiveCells(*_configuration, selection);
  // A selection with fewer entries than the geometry has cells is refused before anything is sent,
  // and the message gives both numbers.
  if (!changed) {
    showFailure(texts.activeCellsSelectionTooShort(static_cast<qint64>(selection.size()),
                                                    static_cast<qint64>(_configuration->sensorGeometry().allCells().size())));
    co_return;
  }
  // The handler is copied into the frame so that it outlasts the wait even if the page and its
  // _links are destroyed.
  auto save = _links.saveConfiguration;
  // The name is made from the time of saving, down to the microsecond, so saves made one after
  // another normally get different names.
  auto saving = save(_device, activeCellsConfigurationName(std::chrono::system_clock::now()), *changed);
  auto result = co_await std::move(saving);
  if (alive.expired()) co_return;
  const auto& now = uiTexts(this);
  if (result.isFailure()) {
    showFailure(saveConfigurationFailureMessage(now, result.failure()));
    co_return;
  }
  // Taken over only after a successful save, so after a failure the next edit starts from the last
  // saved cells.
  _configuration = *changed;
  // Removes the red that an earlier showFailure() may have left, or the confirmation would look
  // like an error.
  _message->setStyleSheet({});
  _message->setText(now.deviceConfigurationSaved());
  _message->show();
}

// Takes nothing from the page's fields; the cubit alone knows what is saved. The weak reference is
// made before the wait, while the page surely exists.
QCoro::Task<> TesmarDetailsPage::saveOnCardFlow() {
  std::weak_ptr<bool> alive = _alive;
  auto cubit = _links.cubit;
  auto saving = cubit->saveOnSdCard();
  auto result = co_await std::move(saving);
  if (alive.expired()) co_return;
  if (result.isFailure()) {
    const auto& texts = uiTexts(this);
    showFailure(texts.saveOnDeviceFailed(deviceFailureReason(texts, result.failure())));
  } else {
    // Success only removes an earlier message and shows no confirmation, unlike
    // activeCellsSaved().
    _message->hide();
  }
}

}  // namespace quantorium
