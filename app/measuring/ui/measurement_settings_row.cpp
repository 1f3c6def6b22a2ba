/*
 * Shows the sampling rate as a row of exclusive segments and passes a press on to the rate holder.
 * The connected devices decide between two modes, averaging values or rates in Hz, and rebuild()
 * recreates the segments when that mode changes. The highlight is taken from the rate holder's
 * state and not from the press, so it follows what the holder accepted. A change of the devices
 * also starts a check that, at 500 Hz, offers a firmware update for a device whose firmware cannot
 * set the rate. Work that waits runs as detached coroutines, which therefore have to cope with the
 * row being destroyed meanwhile.
 */
#include "measuring/ui/measurement_settings_row.h"

#include <QButtonGroup>
#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "widgets/disable_widget.h"
#include "measuring/ui/measuring_bar_group.h"
#include "measuring/ui/measuring_icons.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

struct SwitchRow {
  QString label;
  std::optional<QString> tooltip;
};

bool allDevicesSetRatesInHz(const ConnectedDeviceList& devices) {
  // The empty list is excluded here, so rebuild() has to treat "no devices" separately.
  return !devices.empty() && SamplingRateCubit::canUseSamplingRateWithoutAveraging(devices);
}

std::vector<SwitchRow> switchRows(bool averaging, const AppLocalizations& texts) {
  if (averaging) {
    // A row's position becomes its button id, and choose() uses that id as an index into
    // kAveragingValues. The order here must therefore match that array.
    return {{texts.sampleRate100Hz(), texts.sampleRate100HzTooltip()},
            {texts.sampleRate200Hz(), texts.sampleRate200HzTooltip()},
            {texts.sampleRate400Hz(), texts.sampleRate400HzTooltip()}};
  }
  std::vector<SwitchRow> rows;
  // These rows are generated from the array that choose() indexes, so labels and values cannot
  // drift apart.
  for (int rate : kSamplingRatesWithoutAveraging) rows.push_back({QString::number(rate) + " Hz", std::nullopt});
  return rows;
}

// Asks whether to update the firmware of a device that cannot run 500 Hz; true for Update firmware.
QCoro::Task<bool> ask500HzFirmwareUpdate(QWidget* context, const QString& deviceName) {
  const auto& texts = uiTexts(context);
  QPointer<QDialog> dialog = new QDialog(context ? context->window() : nullptr);
  dialog->setObjectName("firmwareUpdateDialog");
  dialog->setWindowTitle(texts.samplingRate500HzFirmwareUpdateTitle());
  auto* layout = new QVBoxLayout(dialog);
  auto* title = new QLabel(texts.samplingRate500HzFirmwareUpdateTitle());
  QFont bigger = title->font();
  bigger.setPointSizeF(bigger.pointSizeF() * 1.3);
  title->setFont(bigger);
  layout->addWidget(title);
  auto* body = new QLabel(texts.samplingRate500HzFirmwareUpdateBody(deviceName));
  body->setWordWrap(true);
  layout->addWidget(body);
  auto* buttons = new QDialogButtonBox;
  auto* cancel = buttons->addButton(texts.cancel(), QDialogButtonBox::RejectRole);
  cancel->setObjectName("cancel");
  auto* update = buttons->addButton(texts.updateFirmware(), QDialogButtonBox::AcceptRole);
  update->setObjectName("updateFirmware");
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(update, &QPushButton::clicked, dialog, &QDialog::accept);
  layout->addWidget(buttons);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
  // The outcome comes from the signal's argument and not from the dialog, so it can still be
  // compared after the dialog is gone. Closing the window rejects the dialog and counts as a
  // refusal.
  const int result = co_await qCoro(dialog.data(), &QDialog::finished);
  if (dialog) dialog->deleteLater();
  co_return result == QDialog::Accepted;
}

}  // namespace

// Serves as the page opener when the row is constructed with an empty one. The shared pointer is
// held by the coroutine, so the device object stays alive while the page is open.
QCoro::Task<> openFirmwarePagePlaceholder(QWidget* context, std::shared_ptr<ConnectedTesmarDevice> device) {
  const auto& texts = uiTexts(context);
  QPointer<QDialog> page = new QDialog(context ? context->window() : nullptr);
  page->setObjectName("updateFirmwarePage");
  page->setWindowTitle(texts.updateFirmware());
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(new QLabel(texts.updateFirmware() + ": " + QString::fromStdString(device->name())));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  QObject::connect(buttons, &QDialogButtonBox::accepted, page, &QDialog::accept);
  layout->addWidget(buttons);
  page->setWindowModality(Qt::WindowModal);
  page->open();
  co_await qCoro(page.data(), &QDialog::finished);
  if (page) page->deleteLater();
}

MeasurementSettingsRow::MeasurementSettingsRow(std::shared_ptr<StateHolder<DeviceConnectionState>> devices,
                                               std::shared_ptr<SamplingRateCubit> rates,
                                               FirmwarePageOpener openFirmwarePage, QWidget* parent)
    : QWidget(parent),
      _devices(std::move(devices)),
      _rates(std::move(rates)),
      _openFirmwarePage(openFirmwarePage ? std::move(openFirmwarePage) : FirmwarePageOpener(openFirmwarePagePlaceholder)) {
  setObjectName("measurementSettingsRow");
  _switch = new QWidget;
  _switch->setCursor(Qt::PointingHandCursor);
  _switchLayout = new QHBoxLayout(_switch);
  _switchLayout->setContentsMargins(0, 0, 0, 0);
  _switchLayout->setSpacing(0);
  // The wrapper around the switch gives it the dimmed look that rebuild() turns on while a rate is
  // being applied.
  _disable = new DisableWidget(_switch);
  _group = new MeasuringBarGroup({_disable}, uiTexts(this).sampleRate(), true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_group);

  // The switch is brought up to date before the firmware check starts, because that check may open
  // a dialog and wait. Changes of the rate rebuild the switch without starting the check.
  _deviceChanges = _devices->stream().listen([this](const DeviceConnectionState&) {
    rebuild();
    runDetached(showFirmwareDialogIfNeeded());
  });
  _rateChanges = _rates->stream().listen([this](const SamplingRateState&) { rebuild(); });
  // Creates the first segments from the current states, without waiting for a change on either
  // stream.
  rebuild();
}

// Translates the rate into a segment index for the mode on display, which may differ from the mode
// the rate is expressed in. A rate with no counterpart gives -1, meaning no segment is
// highlighted: 500 Hz in averaging mode is such a case, while 200 Hz is converted to its averaging
// value first.
int MeasurementSettingsRow::highlightedIndexFor(bool averagingMode, const EffectiveSamplingRate& value) {
  if (averagingMode) {
    if (value.isAveraging()) return averagingValueIndexOf(value.value());
    // Only 100, 200 and 400 Hz have an averaging equivalent; asking another rate would log.
    const int index = samplingRateWithoutAveragingIndexOf(value.value());
    if (value.value() != 100 && value.value() != 200 && value.value() != 400) return -1;
    if (index < 0) return -1;
    const auto equivalent = value.toAveragingValue();
    return equivalent ? averagingValueIndexOf(equivalent->value()) : -1;
  }
  if (!value.isAveraging()) return value.activeIndex();
  // The reverse conversion: an averaging value is shown as its rate in Hz when the segments are
  // rates.
  return samplingRateWithoutAveragingIndexOf(value.toSamplingRateWithoutAveraging().value());
}

// The button group itself reports -1 when no segment is checked, the same value
// highlightedIndexFor() uses for "none".
int MeasurementSettingsRow::highlightedIndex() const { return _buttons ? _buttons->checkedId() : -1; }

bool MeasurementSettingsRow::isDimmed() const { return _disable->isDisabledLook(); }

void MeasurementSettingsRow::rebuild() {
  const auto devices = _devices->state().connectedDevices();
  // Without devices the row shows rates in Hz. Averaging mode needs at least one device and a
  // device list that cannot use the rates without averaging.
  const bool averaging = !devices.empty() && !allDevicesSetRatesInHz(devices);
  // Segments are replaced on a mode change and otherwise kept, so an ordinary state change merely
  // moves the highlight.
  if (!_built || averaging != _averaging) {
    _averaging = averaging;
    buildSegments();
    _built = true;
  }
  const int selected = highlightedIndexFor(_averaging, _rates->state().rate);
  // An exclusive group does not let its checked button be unchecked, so a selection of -1 would
  // leave the old segment highlighted. Exclusivity is lifted for the update and restored
  // afterwards.
  _buttons->setExclusive(false);
  for (std::size_t i = 0; i < _segments.size(); ++i) _segments[i]->setChecked(static_cast<int>(i) == selected);
  _buttons->setExclusive(true);
  _disable->setDisabledLook(_rates->state().isApplying);
}

void MeasurementSettingsRow::buildSegments() {
  // Recreated from scratch when the mode changes (never from a segment's own press: the mode
  // follows the devices).
  for (auto* segment : _segments) delete segment;
  _segments.clear();
  // Deleting the group also drops its idClicked connection, so the connect at the end of this
  // function does not add a second call of choose() per press.
  delete _buttons;
  _buttons = new QButtonGroup(this);
  _buttons->setExclusive(true);
  const auto& texts = uiTexts(this);
  const QString primary = measuringPrimaryColour().name();
  int index = 0;
  for (const auto& row : switchRows(_averaging, texts)) {
    auto* segment = new QPushButton(row.label);
    segment->setObjectName(QString("segment%1").arg(index));
    segment->setCheckable(true);
    segment->setMinimumSize(kMinSegmentWidth, kMinSegmentHeight);
    segment->setStyleSheet(QString("QPushButton { border: 1px solid palette(mid); padding: 4px 10px; }"
                                   "QPushButton:checked { background: %1; color: white; }")
                               .arg(primary));
    if (row.tooltip) {
      segment->setIcon(measuringIcon(MeasuringIcon::info, palette().color(QPalette::Mid), 14));
      segment->setLayoutDirection(Qt::RightToLeft);  // the icon follows the label
      segment->setToolTip(*row.tooltip);
    }
    // The explicit id is the segment's index, the number that choose() receives and
    // highlightedIndex() returns.
    _buttons->addButton(segment, index);
    _switchLayout->addWidget(segment);
    segment->show();
    _segments.push_back(segment);
    ++index;
  }
  connect(_buttons, &QButtonGroup::idClicked, this, [this](int id) { choose(id); });
}

void MeasurementSettingsRow::choose(int index) {
  if (index < 0) {
    zelvoLog()->error("index of MeasurementSettingsRow ToggleSwitch is null");
    return;
  }
  // The index is read against the mode the segments were built for, so _averaging must change
  // together with the segments, as it does in rebuild().
  const auto value = _averaging ? EffectiveSamplingRate::averagingValue(kAveragingValues.at(index))
                                : EffectiveSamplingRate::withoutAveraging(kSamplingRatesWithoutAveraging.at(index));
  // The holder may refuse (no devices, busy); the next state, or the one it keeps, selects again.
  auto rates = _rates;
  // The lambda captures nothing and takes its data as parameters by value, because a coroutine
  // keeps its parameters but not the captures of a lambda that has gone out of scope. The holder
  // and the device list thus last until the task ends, even if the row is destroyed first.
  auto apply = [](std::shared_ptr<SamplingRateCubit> holder, int i, ConnectedDeviceList devices,
                  EffectiveSamplingRate v) -> QCoro::Task<> { co_await holder->setSamplingRate(i, std::move(devices), v); };
  runDetached(apply(rates, index, _devices->state().connectedDevices(), value));
  // Qt has already checked the pressed segment by now. Rebuilding puts the highlight back to the
  // rate the holder currently reports.
  rebuild();
}

QCoro::Task<> MeasurementSettingsRow::showFirmwareDialogIfNeeded() {
  const auto& rate = _rates->state().rate;
  // Other rates need no question, and an averaging value is excluded before its number is compared
  // with 500.
  if (rate.isAveraging() || rate.value() != 500) co_return;
  std::shared_ptr<ConnectedTesmarDevice> picked;
  for (const auto& device : _devices->state().connectedDevices()) {
    if (isFirmwareFeatureSupportedFor(FirmwareVersionFeatures::setSamplingRate, device->properties().firmwareVersion)) {
      continue;
    }
    // Each device id is asked about once in the lifetime of this row, whatever the answer was, so
    // reconnecting the device does not ask again.
    if (_firmwareDialogShownFor.count(device->id())) continue;
    picked = device;
    // One device is picked per run. If devices A and B both lack the feature, the first run asks
    // about A and the next device change asks about B.
    break;
  }
  if (!picked) co_return;
  // Recorded before the wait, because a device change while the dialog is open starts this
  // function again and would otherwise ask about the same device twice.
  _firmwareDialogShownFor.insert(picked->id());
  std::weak_ptr<bool> alive = _alive;
  QPointer<MeasurementSettingsRow> self = this;
  const bool update = co_await ask500HzFirmwareUpdate(this, QString::fromStdString(picked->name()));
  // The row may have been destroyed while the dialog was open. Its members, including the page
  // opener used next, may be touched only after this test.
  if (!update || alive.expired() || !self) co_return;
  co_await _openFirmwarePage(self, picked);
}

}  // namespace quantorium
