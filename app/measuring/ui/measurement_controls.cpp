/*
 * Turns presses on Start and Stop into StartMeasuring and StopMeasuring events, in a full version
 * that may ask the user first and a compact one that asks nothing. Both follow the device,
 * measuring and configuration streams and redraw themselves from the current states on a change.
 * The full version's start and stop are coroutines that can wait for a dialog or the database,
 * during which the widget may be destroyed. They therefore work on a copy of the views and check a
 * guarded pointer before using the widget again. Preparing flags cover the time until the event is
 * sent; from then on the measuring state drives the progress bar.
 */
#include "measuring/ui/measurement_controls.h"

#include <algorithm>

#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "measuring/tesmar_measurement_reservations.h"
#include "widgets/disable_widget.h"
#include "measuring/ui/measurement_identification_slots.h"
#include "measuring/ui/measuring_bar_group.h"
#include "measuring/ui/measuring_icons.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

// The answer of a two-button question: true for the confirming button, false for Cancel, none
// when the dialog was closed otherwise.
QCoro::Task<std::optional<bool>> askQuestion(QWidget* context, const char* objectName, const QString& title,
                                             const QString& richContent, const QString& cancelText,
                                             const QString& confirmText) {
  // Guarded, because the parent window owns the dialog and may delete it while the coroutine
  // waits. Without a context the dialog has no parent.
  QPointer<QDialog> dialog = new QDialog(context ? context->window() : nullptr);
  dialog->setObjectName(objectName);
  dialog->setWindowTitle(title);
  auto* layout = new QVBoxLayout(dialog);
  auto* heading = new QLabel(title);
  QFont bigger = heading->font();
  bigger.setPointSizeF(bigger.pointSizeF() * 1.3);
  heading->setFont(bigger);
  layout->addWidget(heading);
  auto* content = new QLabel(richContent);
  // The content is read as HTML, so callers must escape names and plain texts before passing them
  // in.
  content->setTextFormat(Qt::RichText);
  content->setWordWrap(true);
  content->setMaximumWidth(480);
  layout->addWidget(content);
  auto* buttons = new QDialogButtonBox;
  auto* cancel = buttons->addButton(cancelText, QDialogButtonBox::RejectRole);
  cancel->setObjectName(kDialogCancelButton);
  auto* confirm = buttons->addButton(confirmText, QDialogButtonBox::AcceptRole);
  confirm->setObjectName(kDialogConfirmButton);
  // Shared by the two click handlers and the coroutine, so it can still be read after the dialog
  // is gone.
  auto answer = std::make_shared<std::optional<bool>>();
  // The answer is stored before reject or accept, because those finish the dialog and so wake the
  // coroutine that reads it.
  QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog, answer] {
    *answer = false;
    dialog->reject();
  });
  QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, answer] {
    *answer = true;
    dialog->accept();
  });
  layout->addWidget(buttons);
  dialog->setWindowModality(Qt::WindowModal);
  // Unlike exec, open returns at once and the application's event loop runs on. Devices and
  // measuring state can therefore change while the question is shown.
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  // Deleted later and not at once, as this code may be running from within the dialog's own
  // finished signal.
  if (dialog) dialog->deleteLater();
  co_return *answer;
}

QString boldLines(const std::vector<std::string>& ids) {
  QString lines;
  // The break comes first so that the lines can follow a sentence directly. The ids "A" and "<B>"
  // give "<br><b>A</b><br><b>&lt;B&gt;</b>", and no ids give an empty string.
  for (const auto& id : ids) lines += "<br><b>" + QString::fromStdString(id).toHtmlEscaped() + "</b>";
  return lines;
}

QCoro::Task<std::optional<bool>> askNotConnected(QWidget* context, const std::vector<std::string>& ids) {
  return askQuestion(context, kNotConnectedDialog, "Devices are not connected",
                     "The following devices, which probably are still measuring, are not connected:" + boldLines(ids) +
                         "<br><br>Do you want to stop the measurement anyway? This might result in an incomplete "
                         "measurement.",
                     "Cancel", "Stop measurement anyway");
}

QCoro::Task<std::optional<bool>> askNotMeasuring(QWidget* context, const std::vector<std::string>& ids) {
  return askQuestion(context, kNotMeasuringDialog, "Devices are not measuring",
                     "The following devices, which are expected to be measuring, are not actually measuring:" +
                         boldLines(ids) +
                         "<br><br>This might be caused by a device shutting down during a measurement and will "
                         "cause the measurement to be incomplete. Do you want to stop the measurement anyway?",
                     "Cancel", "Stop measurement anyway");
}

QCoro::Task<std::optional<bool>> askMismatchedRates(QWidget* context) {
  const auto& texts = uiTexts(context);
  return askQuestion(context, kMismatchedRatesDialog, texts.mismatchedAveragingTitle(),
                     texts.mismatchedAveragingBody().toHtmlEscaped(), texts.cancel(), texts.startMeasurement());
}

std::int64_t hostTimeUs(const Clock& clock) {
  // Fractions of a microsecond are cut off, not rounded: 1.2345678 s gives 1234567.
  return std::chrono::duration_cast<std::chrono::microseconds>(clock.now().time_since_epoch()).count();
}

// Sends the configuration's file name to the device; not awaited by the start.
QCoro::Task<> sendConfigFileName(ConnectedDevicePtr device, std::string name) {
  // Device and name are taken by value, so the coroutine keeps its own copies when the answer
  // arrives after the caller has moved on.
  const auto result = co_await device->setConfigFileName(name);
  if (result.isSuccess()) {
    zelvoLog()->debug("configuration " + name + " set for " + device->toString());
  } else {
    zelvoLog()->error("Configuration " + name + " could not be set for device " + device->toString());
  }
}

// Whether a device too old for the file name command leaves a debug line. The full controls ask
// for it and the compact ones do not; the device takes part in the measurement either way.
enum class OldFirmwareNote { log, quiet };

// Each connected device with its configuration, in list order; the first device without one ends
// the start, logged and told to the user with its name.
std::optional<DeviceToConfig> configurationsFor(QWidget* context, const std::vector<ConnectedDevicePtr>& devices,
                                                const MeasuringDeviceConfigurations& configurations,
                                                OldFirmwareNote note) {
  DeviceToConfig map;
  for (const auto& device : devices) {
    const auto entry = configurations.currentEntry(device->id());
    // Reached in normal use, because isStartAvailable is content with one device that has an
    // entry. With A configured and B not, Start is available, yet the press ends here with B's
    // name shown.
    if (!entry || !entry->configuration) {
      zelvoLog()->error("No configuration found for device " + device->toString());
      if (auto* messenger = SnackBarMessenger::of(context)) {
        messenger->showSnackBar(uiTexts(context).addConfigForDevices() + ": " + QString::fromStdString(device->name()));
      }
      return std::nullopt;
    }
    if (entry->configurationFilePath) {
      // Just the last part of the path is sent: "conf/wide.json" becomes "wide.json". A
      // configuration without a file has no name to send and is still used.
      const std::string name = entry->configurationFilePath->filename().string();
      const auto& firmware = device->properties().firmwareVersion;
      if (isFirmwareFeatureSupportedFor(FirmwareVersionFeatures::setConfigFileNameForObmMeasurementsCommand, firmware)) {
        // A QCoro task runs from the call on and continues when its task object is dropped. The
        // start therefore does not wait for the device, and a failure is no more than logged.
        auto upload = sendConfigFileName(device, name);
      } else if (note == OldFirmwareNote::log) {
        zelvoLog()->debug("Device " + device->toString() + " has firmware version " + firmware.toString() +
                          ", which is less than the minimum required version. Skipping configuration file upload.");
      }
    }
    map.emplace_back(device, *entry->configuration);
  }
  return map;
}

bool isPreparingOrBusy(const TesmarMeasuringState& state, bool preparing) {
  // The preparing flag covers the time between the press and the Starting or Stopping state, when
  // a dialog or the database may be waited for.
  return preparing || state.is<TesmarMeasuringStateStarting>() || state.is<TesmarMeasuringStateStopping>();
}

std::vector<Subscription> followAll(const MeasuringViews& views, std::function<void()> rebuild) {
  // The callbacks capture the widget that asked for them, so the caller must keep these
  // subscriptions as a member and not let them outlive it.
  std::vector<Subscription> subscriptions;
  subscriptions.push_back(views.devices->stream().listen([rebuild](const auto&) { rebuild(); }));
  subscriptions.push_back(views.measuring->stream().listen([rebuild](const auto&) { rebuild(); }));
  subscriptions.push_back(views.deviceConfigurations->changes().listen([rebuild](const auto&) { rebuild(); }));
  return subscriptions;
}

QProgressBar* busyBar() {
  auto* bar = new QProgressBar;
  bar->setObjectName("measurementProgress");
  // A range from 0 to 0 makes Qt show a moving busy bar, as the duration is not known.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(4);
  return bar;
}

}  // namespace

bool isStartAvailable(const DeviceConnectionState& devices, const MeasuringDeviceConfigurations& configurations,
                      const TesmarMeasuringState& measuring) {
  const auto connected = devices.connectedDevices();
  if (connected.empty()) return false;
  const bool anyConfigured =
      std::any_of(connected.begin(), connected.end(), [&](const auto& d) { return configurations.hasEntry(d->id()); });
  // One configured device is enough here; configurationsFor later insists on the rest. Done is not
  // among the states, so after a measurement Start stays unavailable until the state is Idle or
  // Error again.
  return anyConfigured && (measuring.is<TesmarMeasuringStateIdle>() || measuring.is<TesmarMeasuringStateError>());
}

double deviceRateHz(const ConnectedTesmarDevice& device) {
  const auto& p = device.properties();
  // A positive sample rate wins, otherwise the effective rate is used: 0 and 99.5 give 99.5.
  return p.sampleRateInHz > 0 ? double(p.sampleRateInHz) : p.samplingRateInfo.effectiveSamplingRate;
}

MeasurementControls::MeasurementControls(MeasuringViews views, QWidget* parent)
    : QWidget(parent), _views(std::move(views)) {
  setObjectName("measurementControls");
  const auto& texts = uiTexts(this);
  _start = new MeasuringBarItem(measuringIcon(MeasuringIcon::play, measuringPrimaryColour(), 26), texts.start(),
                                [this] { runDetached(startMeasuring()); });
  _start->setObjectName("startMeasurement");
  // The wrapper carries the disabled look, which isStartEnabled reads back. startMeasuring checks
  // the availability again for itself and does not rely on the look.
  _startDisable = new DisableWidget(_start);
  _stop = new MeasuringBarItem(measuringIcon(MeasuringIcon::stop, Qt::red, 26), texts.stop(),
                               [this] { runDetached(stopMeasuring()); });
  _stop->setObjectName("stopMeasurement");
  _progress = busyBar();
  auto* items = new QWidget;
  auto* column = new QVBoxLayout(items);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  auto* row = new QHBoxLayout;
  row->addWidget(_startDisable);
  row->addWidget(_stop);
  column->addLayout(row);
  column->addWidget(_progress);
  auto* group = new MeasuringBarGroup({items}, texts.controls(), true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(group);
  // Comes after the widgets are built, since rebuild touches Start, Stop and the progress bar and
  // can be called from here on.
  _subscriptions = followAll(_views, [this] { rebuild(); });
  rebuild();
}

bool MeasurementControls::isStartEnabled() const { return !_startDisable->isDisabledLook(); }
// Asks isHidden and not isVisible, which would also be false while the surrounding window is not
// shown.
bool MeasurementControls::showsProgress() const { return !_progress->isHidden(); }

void MeasurementControls::rebuild() {
  const auto& texts = uiTexts(this);
  const bool available =
      isStartAvailable(_views.devices->state(), *_views.deviceConfigurations, _views.measuring->state());
  // Start keeps the width of its longer label: when it shrinks as a measurement starts, Stop beside
  // it moves left and a press where Stop stood lands on the next group, so the recording goes on.
  int widest = 0;
  // Both labels are set in turn just to measure them; the one to show is set again below. Hints of
  // 80 and 140 give a minimum width of 140 for either label.
  for (const auto& label : {texts.startMeasurement(), texts.start()}) {
    _start->setLabel(label);
    widest = std::max(widest, _start->sizeHint().width());
  }
  _start->setMinimumWidth(widest);
  _start->setLabel(available ? texts.startMeasurement() : texts.start());
  _startDisable->setDisabledLook(!available);
  _progress->setVisible(isPreparingOrBusy(_views.measuring->state(), _preparingStart || _preparingStop));
  const auto& measuring = _views.measuring->state();
  const auto connected = _views.devices->state().connectedDevices();
  // Stop is also shown in red when a connected device reports that it is measuring without a
  // measurement known here. The flag sets the icon's colour and does not block a press.
  const bool armed = measuring.measuring() != nullptr || measuring.is<TesmarMeasuringStateStarting>() ||
                     measuring.is<TesmarMeasuringStateStopping>() ||
                     std::any_of(connected.begin(), connected.end(), [](const auto& device) {
                       return device->properties().systemStatus.measurementStatus == TesmarMeasurementStatus::inProgress;
                     });
  // Rebuild runs on each change of three streams, so the icon is drawn anew just when the flag
  // flips.
  if (armed != _stopArmed) {
    _stopArmed = armed;
    _stop->setIcon(measuringIcon(MeasuringIcon::stop, armed ? QColor(Qt::red) : palette().color(QPalette::Disabled, QPalette::WindowText), 26));
  }
}

QCoro::Task<> MeasurementControls::startMeasuring() {
  // A second press while the first start still waits for a dialog or the database would otherwise
  // send a second StartMeasuring.
  if (_preparingStart) co_return;
  if (!isStartAvailable(_views.devices->state(), *_views.deviceConfigurations, _views.measuring->state())) co_return;
  QPointer<MeasurementControls> self = this;
  // After a wait the widget may be gone and its members with it, so the rest of the coroutine
  // reads this copy.
  const MeasuringViews views = _views;
  _preparingStart = true;
  rebuild();
  // Returns the widget to its resting look on the ways out where it still exists. Leaving without
  // this call would keep the flag set and block later starts.
  const auto finish = [&self] {
    if (!self) return;
    self->_preparingStart = false;
    self->rebuild();
  };

  // Taken once, before any waiting, and used for the start as well: a device that connects while
  // the question is open does not join this measurement.
  const auto devices = views.devices->state().connectedDevices();
  std::vector<double> rates;
  for (const auto& device : devices) rates.push_back(deviceRateHz(*device));
  if (haveSignificantlyDifferentSamplingRates(rates)) {
    const auto answer = co_await askMismatchedRates(this);
    // Closing the question without an answer counts as Cancel here, because anything but true ends
    // the start.
    if (!self || answer != true) {
      finish();
      co_return;
    }
  }

  try {
    const auto state = co_await views.database->getDatabaseConnectionState();
    const auto connected = state.find("connected");
    const auto visitId = state.find("visitId");
    // Types are tested before the values are read, as a value of the wrong type would throw.
    // Connected with visitId 7 passes, while visitId 0 or "7" leaves the identification as it is.
    if (connected != state.end() && connected->is_boolean() && connected->get<bool>() && visitId != state.end() &&
        visitId->is_number_integer() && visitId->get<std::int64_t>() > 0) {
      const auto identification = measurementIdentificationFromDdeState(state);
      if (identification.isSuccess() && hasAnyValue(identification.value())) {
        if (!self) co_return;
        // Sent before StartMeasuring, so the identification arrives ahead of the start it belongs
        // to.
        views.send(SetMeasurementIdentification{identification.value(), true});
      }
    }
  } catch (const std::exception&) {
    // The database's answer changes nothing about the start.
  }
  if (!self) co_return;

  std::vector<CameraPtr> cameras;
  const auto platform = views.platform(self).platform;
  const bool desktop = platform == TargetPlatform::windows || platform == TargetPlatform::macOS ||
                       platform == TargetPlatform::linux;
  // On other platforms, or without a camera state, the list stays empty and the measurement starts
  // without cameras.
  if (desktop && views.cameras) cameras = views.cameras->state().selectedCameras();

  // None means that a device lacks a configuration and the user was told; no event is sent then,
  // but finish still has to run.
  auto configurations = configurationsFor(self, devices, *views.deviceConfigurations, OldFirmwareNote::log);
  if (configurations) views.send(StartMeasuring{std::move(*configurations), std::move(cameras)});
  finish();
}

QCoro::Task<> MeasurementControls::stopMeasuring() {
  // Read before any question is asked, so the time the user takes to answer is not counted. A
  // press answered 5 seconds later still reports the moment of the press.
  const std::int64_t stopRequestedHostTimeUs = hostTimeUs(*_views.clock);
  // The flag covers a stop that is still asking, the state one that is already under way.
  if (_preparingStop || _views.measuring->state().is<TesmarMeasuringStateStopping>()) co_return;
  QPointer<MeasurementControls> self = this;
  const MeasuringViews views = _views;
  _preparingStop = true;
  rebuild();
  const auto finish = [&self] {
    if (!self) return;
    self->_preparingStop = false;
    self->rebuild();
  };

  // The connected devices as they were at the press. They go into the event unfiltered, including
  // those that are not part of the measurement.
  const auto devices = views.devices->state().connectedDevices();
  const auto measuringIds = views.measuring->measuringDeviceIds();
  const auto connectedWith = [&](const std::string& id) -> ConnectedDevicePtr {
    for (const auto& d : devices) {
      if (d->id() == id) return d;
    }
    return nullptr;
  };
  // The questions name each device as its card and the page do, a lost one too.
  const auto nameOf = [&](const std::string& id) {
    const auto* running = views.measuring->state().measuring();
    const auto* entry = running ? running->find(id) : nullptr;
    // Falls back to the id when no measurement is running, the device is not in it, or its name is
    // empty.
    return entry && entry->first && !entry->first->name().empty() ? entry->first->name() : id;
  };
  std::vector<std::string> notConnected;
  std::vector<std::string> notMeasuring;
  // A device that is not connected is asked about once, as not connected: it cannot be known to
  // measure either, and a second question about the same device tells the user nothing new.
  for (const auto& id : measuringIds) {
    // With A, B and C expected, A connected and measuring, B connected but idle and C lost, C goes
    // into the first list and B into the second. Two dialogs can thus follow each other, the lost
    // devices first.
    const auto device = connectedWith(id);
    if (!device) {
      notConnected.push_back(nameOf(id));
    } else if (device->properties().systemStatus.measurementStatus != TesmarMeasurementStatus::inProgress) {
      notMeasuring.push_back(device->name().empty() ? id : device->name());
    }
  }
  if (!notConnected.empty()) {
    const auto answer = co_await askNotConnected(this, notConnected);
    if (answer == false || !self) {
      finish();
      co_return;
    }
  }
  if (!notMeasuring.empty() && self) {
    const auto answer = co_await askNotMeasuring(self, notMeasuring);
    if (answer == false) {
      finish();
      co_return;
    }
  }
  if (!self) co_return;
  // With no measuring ids both lists are empty, and the event goes out without a question. That is
  // how devices found running without a known measurement can be stopped from here.
  views.send(StopMeasuring{devices, stopRequestedHostTimeUs});
  finish();
}

CompactMeasurementControls::CompactMeasurementControls(MeasuringViews views, QWidget* parent)
    : QWidget(parent), _views(std::move(views)) {
  setObjectName("compactMeasurementControls");
  const auto& texts = uiTexts(this);
  _start = new QPushButton(measuringIcon(MeasuringIcon::play, Qt::white, 20), texts.startMeasurement());
  _start->setObjectName("startMeasurement");
  _start->setStyleSheet(QString("QPushButton { background: %1; color: white; border-radius: 18px; padding: 8px; }"
                                "QPushButton:disabled { background: palette(mid); }")
                            .arg(measuringPrimaryColour().name()));
  _stop = new QPushButton(measuringIcon(MeasuringIcon::stop, measuringPrimaryColour(), 20), texts.stop());
  _stop->setObjectName("stopMeasurement");
  _stop->setStyleSheet("QPushButton { background: #d6e3f0; border-radius: 18px; padding: 8px; }");
  // Both may grow sideways and have the same stretch in the row, so they share its width evenly.
  for (auto* button : {_start, _stop}) button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(_start, &QPushButton::clicked, this, [this] { runDetached(startMeasuring()); });
  // Called directly, as the compact stop is a plain function with nothing to wait for.
  connect(_stop, &QPushButton::clicked, this, [this] { stopMeasuring(); });
  _progress = busyBar();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 12);
  layout->addWidget(_progress);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addWidget(_start, 1);
  row->addWidget(_stop, 1);
  layout->addLayout(row);
  _subscriptions = followAll(_views, [this] { rebuild(); });
  rebuild();
}

bool CompactMeasurementControls::showsProgress() const { return !_progress->isHidden(); }

void CompactMeasurementControls::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The Start label depends on the width, so a resize has to choose it anew.
  rebuild();
}

void CompactMeasurementControls::rebuild() {
  const auto& texts = uiTexts(this);
  const auto& state = _views.measuring->state();
  _start->setEnabled(!_preparingStart &&
                     isStartAvailable(_views.devices->state(), *_views.deviceConfigurations, state));
  _start->setText(width() >= kWideLabelMinWidth ? texts.startMeasurement() : texts.start());
  // Enabled in any state but Stopping, also without a known measurement, so that devices running
  // on their own can be stopped.
  _stop->setEnabled(!state.is<TesmarMeasuringStateStopping>());
  _progress->setVisible(isPreparingOrBusy(state, _preparingStart));
}

QCoro::Task<> CompactMeasurementControls::startMeasuring() {
  if (_preparingStart) co_return;
  if (!isStartAvailable(_views.devices->state(), *_views.deviceConfigurations, _views.measuring->state())) co_return;
  // Nothing is awaited in this start, so the members can be used directly and no guarded pointer
  // is needed. Sampling rates are not compared and the database is not asked.
  auto configurations = configurationsFor(this, _views.devices->state().connectedDevices(),
                                          *_views.deviceConfigurations, OldFirmwareNote::quiet);
  // The camera list is left empty, so a start from here brings no cameras along, whatever is
  // selected elsewhere.
  if (configurations) _views.send(StartMeasuring{std::move(*configurations), {}});
  co_return;
}

void CompactMeasurementControls::stopMeasuring() {
  if (_views.measuring->state().is<TesmarMeasuringStateStopping>()) return;
  // Sent at the press without questions: devices that are lost or no longer measuring are not
  // pointed out to the user here.
  _views.send(StopMeasuring{_views.devices->state().connectedDevices(), hostTimeUs(*_views.clock)});
}

}  // namespace quantorium
