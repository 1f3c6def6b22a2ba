/*
 * Turns the state streams of measuring, recording, devices and configurations into the widget the
 * measure tab shows. Two levels do this in the same way: MeasuringPage picks a hint or the
 * visualization, and MeasurementVisualization picks the view for the measuring state. Each
 * condenses the current states into a text key and replaces its child widget when that key
 * changes, so frames and repeated states leave the widgets alone. MeasurementVisualization also
 * remembers start and stop times across states, because the overview it builds at the end needs
 * them. Its listeners update that memory first and rebuild afterwards; that order must stay.
 */
#include "measuring/live/measuring_page.h"

#include <QDateTime>
#include <utility>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "measuring/live/live_measurement.h"
#include "measuring/ui/measurement_controls.h"
#include "measuring/ui/measuring_page_app_bars.h"
#include "measuring/ui/measuring_status_views.h"
#include "measuring/ui/warning_on_page.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

// Compared with a strict less-than: a frame 2.9 s old still counts as receiving, one exactly 3 s
// old does not.
constexpr auto kReceivingWindow = std::chrono::seconds(3);

// Equal stretches above and below keep the content in the vertical middle. Adding the content to
// the layout makes the box its parent, so callers may pass a widget without one.
QWidget* centred(QWidget* content, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->addStretch();
  layout->addWidget(content, 0, Qt::AlignHCenter);
  layout->addStretch();
  return box;
}

QWidget* progressIndicator(QWidget* parent) {
  auto* bar = new QProgressBar();
  // In Qt a range of 0 to 0 makes the bar a busy indicator without a percentage; nothing here
  // knows how long starting or stopping takes.
  bar->setRange(0, 0);
  bar->setMaximumWidth(240);
  bar->setObjectName(QStringLiteral("progressIndicator"));
  return centred(bar, parent);
}

// Qt's text ends at milliseconds, so the remaining microseconds are appended as three more digits.
// A time of 5,123,045 µs gives milliseconds .123 and extra 45, hence .123045; with extra 0 the
// text stays at .123.
std::string localTimeText(std::chrono::system_clock::time_point time) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(micros / 1000);
  std::string text = local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString();
  const int extra = static_cast<int>(micros % 1000);
  if (extra != 0) {
    char digits[8];
    // The zero padding matters: without it 45 µs would read as .12345, which is a different time.
    std::snprintf(digits, sizeof digits, "%03d", extra);
    text += digits;
  }
  return text;
}

// The measuring state's kind and the devices it shows, as one text: the view is rebuilt only
// when this changes, never for a frame.
std::string kindKey(const TesmarMeasuringState& state) {
  // Starts with the index of the state's alternative, so a change of kind alone changes the key.
  // While measuring, a part per device and per camera follows.
  std::string key = std::to_string(state.kind().index());
  if (const auto* m = state.measuring()) {
    for (const auto& [device, info] : m->deviceToMeasuringInfo) {
      // The address is used and not the id: a reconnected device is a new object under the same
      // id, and the view has to be built again on the new object. The trailing c or u also
      // rebuilds the view when a configuration arrives during the measurement.
      key += "|" + std::to_string(reinterpret_cast<std::uintptr_t>(device.get())) + (info.hasConfiguration() ? "c" : "u");
    }
    for (const auto& [camera, path] : m->cameraToVideoPath) key += "|cam" + camera->id();
  }
  return key;
}

}  // namespace

std::vector<std::string> disconnectedDeviceIdsOf(const DeviceConnectionState& state) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const auto& [kind, devices] : state.tesmarDevices()) {
    if (kind == TesmarState::connected) continue;
    for (const auto& device : devices) {
      // The insert reports whether the id was new, so a device listed under two states other than
      // connected is returned once, at its first position.
      if (seen.insert(device->id()).second) ids.push_back(device->id());
    }
  }
  return ids;
}

UnconfiguredMeasurementStatus::UnconfiguredMeasurementStatus(std::string deviceName, Stream<TesmarFrame> frameStream,
                                                             bool isDisconnected, Clock& clock, QWidget* parent)
    : QWidget(parent),
      _name(std::move(deviceName)),
      _stream(std::move(frameStream)),
      _disconnected(isDisconnected),
      _clock(clock),
      _icon(new QLabel(this)),
      _title(new QLabel(this)),
      _subtitle(new QLabel(this)) {
  auto* row = new QHBoxLayout(this);
  auto* texts = new QVBoxLayout();
  _title->setObjectName(QStringLiteral("statusTitle"));
  _subtitle->setObjectName(QStringLiteral("statusSubtitle"));
  texts->addWidget(_title);
  texts->addWidget(_subtitle);
  row->addWidget(_icon);
  row->addLayout(texts, 1);
  subscribe();
  // Frames only update the counter and the time; the labels are repainted by this timer. A high
  // frame rate therefore costs no repainting, and the status also falls back to waiting when
  // frames stop and no event would announce it.
  _repaint = _clock.periodic(std::chrono::seconds(1), [this] { refresh(); });
  // Fills the labels at once; otherwise they would stay empty until the first tick a second later.
  refresh();
}

// Both callbacks capture this widget, so they are cancelled before its members go.
UnconfiguredMeasurementStatus::~UnconfiguredMeasurementStatus() {
  _repaint.cancel();
  _subscription.cancel();
}

// Drops a former subscription first, so a frame is not counted twice. The last frame's time is
// forgotten while the count is kept.
void UnconfiguredMeasurementStatus::subscribe() {
  _subscription.cancel();
  _lastFrame.reset();
  _subscription = _stream.listen([this](const TesmarFrame&) {
    ++_count;
    _lastFrame = _clock.now();
  });
}

// A device marked as disconnected is not receiving, even if its last frame came a second ago. The
// mark is fixed at construction: when the connection changes during a measurement,
// MeasurementVisualization builds a new card.
bool UnconfiguredMeasurementStatus::receiving() const {
  return !_disconnected && _lastFrame && _clock.now() - *_lastFrame < kReceivingWindow;
}

QString UnconfiguredMeasurementStatus::title() const {
  // The order of the tests decides: receiving already excludes a disconnected device, so the last
  // text is left for a connected device with no recent frame.
  const char* status = receiving()       ? "Receiving data without configuration"
                       : _disconnected ? "Connection lost — reconnecting automatically"
                                       : "Waiting for data without configuration";
  return QString::fromStdString(_name) + QStringLiteral(": ") + QString::fromUtf8(status);
}

QString UnconfiguredMeasurementStatus::subtitle() const {
  QString text = QStringLiteral("Received frames: %1").arg(_count);
  if (_lastFrame) text += QStringLiteral("\nLast packet: ") + QString::fromStdString(localTimeText(*_lastFrame));
  return text + QStringLiteral("\nConfiguration can be downloaded after measurement.");
}

void UnconfiguredMeasurementStatus::refresh() {
  _icon->setText(receiving() ? QStringLiteral("◉") : QStringLiteral("⊘"));
  _title->setText(title());
  _subtitle->setText(subtitle());
}

NoConnectedDevicesHint::NoConnectedDevicesHint(std::function<void()> manageDevices, QWidget* parent) : QWidget(parent) {
  const auto& texts = uiTexts(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->addStretch();
  auto* text = new QLabel(texts.connectAtLeastOneDevice());
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignCenter);
  layout->addWidget(new WarningOnPage(WarningLevel::warning, text, this));
  layout->addSpacing(24);
  _manage = new QPushButton(texts.manageDevices(), this);
  _manage->setObjectName(QStringLiteral("manageDevices"));
  connect(_manage, &QPushButton::clicked, this, [manageDevices] {
    // The callback may be empty, and calling an empty std::function throws.
    if (manageDevices) manageDevices();
  });
  layout->addWidget(_manage, 0, Qt::AlignHCenter);
  layout->addStretch();
}

// Shows the list as given and does not follow later changes; MeasuringPage creates a new hint when
// the ids of the devices without configuration change.
MissingDeviceConfigHint::MissingDeviceConfigHint(const std::vector<ConnectedDevicePtr>& devices, QWidget* parent)
    : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 16, 16, 16);
  auto* column = new QWidget();
  column->setMaximumWidth(500);
  auto* layout = new QVBoxLayout(column);
  layout->addWidget(new QLabel(uiTexts(this).addConfigForDevices(), column));
  layout->addSpacing(12);
  for (const auto& device : devices) {
    auto* line = new QLabel(QStringLiteral("• ") + QString::fromStdString(device->name()), column);
    line->setObjectName(QStringLiteral("missingConfigDevice"));
    layout->addWidget(line);
  }
  outer->addStretch();
  outer->addWidget(new WarningOnPage(WarningLevel::warning, column, this), 0, Qt::AlignHCenter);
  outer->addStretch();
}

MeasurementVisualization::MeasurementVisualization(LiveMeasuringViews views, QWidget* parent)
    : QWidget(parent), _views(std::move(views)), _layout(new QVBoxLayout(this)) {
  _layout->setContentsMargins(8, 8, 8, 8);
  const auto& measuring = _views.views.measuring;
  // Takes in the current state before anything is built: a widget created during a measurement
  // needs its start times, and build() reads them from the members.
  onMeasuring(measuring->state());
  _subscriptions.push_back(measuring->stream().listen([this](const TesmarMeasuringState& s) {
    // Must come before rebuild(): the overview built there copies the start and stop times that
    // this call may have just changed.
    onMeasuring(s);
    rebuild();
  }));
  if (_views.serializer) {
    _subscriptions.push_back(_views.serializer->stream().listen([this](const TesmarSerializerState& s) {
      onRecording(s);
      rebuild();
    }));
  }
  // A lost or returning device can leave the measuring state unchanged, so the device list is
  // followed too; rebuild() ignores the event when its key stays the same.
  _subscriptions.push_back(_views.views.devices->stream().listen([this](const DeviceConnectionState&) { rebuild(); }));
  rebuild();
}

MeasurementVisualization::~MeasurementVisualization() {
  // Ends the listeners first, so no event can open a dialog or rebuild while the dialogs are being
  // deleted. The QPointers are null for dialogs the user has closed, since those delete
  // themselves.
  _subscriptions.clear();
  if (_lostDialog) delete _lostDialog.data();
  if (_diskDialog) delete _diskDialog.data();
}

void MeasurementVisualization::onRecording(const TesmarSerializerState& state) {
  const auto* serializing = std::get_if<TesmarSerializerStateSerializing>(&state);
  if (!serializing) return;
  // Told the moment the writer stops taking frames, once a recording; the file is finished meanwhile.
  if (!serializing->diskFellBehind) {
    // A recording that keeps up arms the warning again. With the flag running false, true, true,
    // then false, true in the next recording, a dialog opens at the second and at the fifth state.
    _toldDiskFellBehind = false;
    return;
  }
  if (std::exchange(_toldDiskFellBehind, true)) return;
  const auto& texts = uiTexts(this);
  _diskDialog = new QMessageBox(QMessageBox::Warning, texts.warning(), texts.recordingStoppedDiskTooSlow(),
                                QMessageBox::NoButton, this);
  _diskDialog->setObjectName(kDiskFellBehindDialog);
  _diskDialog->addButton(texts.ok(), QMessageBox::AcceptRole);
  _diskDialog->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns at once, unlike exec(), so the listener goes on to rebuild the view while the
  // dialog is still up.
  _diskDialog->open();
}

// Runs for each measuring state, ahead of the rebuild. It keeps the times that later states are
// shown with, and reports a device that left, whose id can come with a measuring state or with an
// error state.
void MeasurementVisualization::onMeasuring(const TesmarMeasuringState& state) {
  std::optional<std::string> problematic;
  if (const auto* m = state.measuring()) problematic = m->problematicDeviceId;
  if (const auto* e = state.as<TesmarMeasuringStateError>()) problematic = e->problematicDeviceId;
  if (const auto* m = state.measuring()) {
    // A measuring state with an error leaves the remembered start times untouched.
    if (!state.isWithError()) {
      // A new measurement: the one before it stopped when last seen stopping.
      if (m->startingTimestamp != _startingTimestamp) {
        // Moves the stop time on by one measurement. If the first starts at 1000 s and runs 60 s,
        // its stop is 1060 s; when a second start is seen, 1060 s becomes the previous stop and
        // the current one is empty again. A measurement never seen stopping or done leaves no
        // previous stop.
        _previousStopUs = std::exchange(_stopUs, std::nullopt);
        // The steady clock measures just the running time, so setting the computer's clock
        // meanwhile does not distort the stop.
        _measuringSince = std::chrono::steady_clock::now();
      }
      _startingTimestamp = m->startingTimestamp;
      _startedAt = m->startedAt;
    }
  }
  // Its stop on the clock of its start: the start plus the time it ran.
  if ((state.is<TesmarMeasuringStateStopping>() || state.is<TesmarMeasuringStateDone>()) && !_stopUs && _startingTimestamp) {
    // Set at the first stopping or done state and then kept, so the time spent finishing between
    // the two is not counted as measuring. The sum stays on the clock of the start, with which the
    // overview compares card recordings.
    _stopUs = _startingTimestamp->microsecondsSinceEpoch() +
              std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - _measuringSince).count();
  }
  if (problematic && problematic != _problematic) {
    const auto& texts = uiTexts(this);
    // Reached when the id differs from the last one reported, so repeated states with the same
    // device open no second dialog. Another device's dialog replaces the one still open.
    if (_lostDialog) delete _lostDialog.data();
    // Named as its card names it; an id only when the device is not listed any more.
    QString device = QString::fromStdString(*problematic);
    for (const auto& connected : _views.views.devices->state().connectedDevices()) {
      if (connected && connected->id() == *problematic) device = QString::fromStdString(connected->name());
    }
    _lostDialog = new QMessageBox(QMessageBox::Warning, texts.deviceLost(),
                                  texts.deviceStoppedMeasuringWhileAway(device) + QStringLiteral("\n(") +
                                      QString::fromStdString(*problematic) + QStringLiteral(")"),
                                  QMessageBox::NoButton, this);
    _lostDialog->setObjectName(kLostDeviceDialog);
    _lostDialog->addButton(texts.ok(), QMessageBox::AcceptRole);
    _lostDialog->setAttribute(Qt::WA_DeleteOnClose);
    _lostDialog->open();
  }
  // Assigned even when empty: after a state without a lost device, the same device can be reported
  // again.
  _problematic = problematic;
}

// Builds the content anew only when the key differs from the one shown. Whatever build() bases its
// choice of view on must be part of the key, or a change of it would leave the old view standing.
void MeasurementVisualization::rebuild() {
  const auto& state = _views.views.measuring->state();
  std::string key = kindKey(state);
  if (state.is<TesmarMeasuringStateDone>() || state.is<TesmarMeasuringStateError>()) {
    // Which state the recording is in decides between progress, overview and error. Only the index
    // counts: going from serializing to done replaces the indicator, while a change inside done,
    // such as headersPending, keeps the overview.
    key += "|s" + std::to_string(_views.serializer ? _views.serializer->state().index() : 0);
  }
  if (state.isRunning()) {
    // The live cards get the disconnected ids as a fixed list, so a loss or return has to build
    // them again. After the run these ids are left out, and a reconnection does not replace the
    // overview.
    for (const auto& id : disconnectedDeviceIdsOf(_views.views.devices->state())) key += "|d" + id;
  }
  if (key == _shown && _content) return;
  _shown = key;
  if (_content) {
    // Later: the old view may be the one whose button led here.
    _layout->removeWidget(_content);
    // Out of the layout but not yet deleted, the old view would otherwise stay visible over the
    // new one until the event loop removes it.
    _content->hide();
    _content->deleteLater();
  }
  _content = build();
  _layout->addWidget(_content);
  ++_builds;
}

// The order of the cases matters: errors are handled before the plain measuring case, since a
// state with an error can also carry measuring data. The recording's state is copied, and doneFile
// points into that copy, so it stays valid until the function returns.
QWidget* MeasurementVisualization::build() {
  const auto& state = _views.views.measuring->state();
  const TesmarSerializerState serializing =
      _views.serializer ? _views.serializer->state() : TesmarSerializerState(TesmarSerializeStateInitial{});
  const auto* doneFile = std::get_if<TesmarSerializerStateDone>(&serializing);
  if (state.is<TesmarMeasuringStateStarting>() || state.is<TesmarMeasuringStateStopping>()) return progressIndicator(this);
  if (state.is<TesmarMeasuringStateIdle>()) return new MeasurementIdleOverviewList(_views.views, this);
  if (const auto* error = state.as<TesmarMeasuringStateError>()) {
    // A failed stop or the loss of the last device keeps the recording: offer to save it.
    if (doneFile) {
      // The start times come from the members that onMeasuring filled during the run.
      MeasurementDoneInputs inputs{.file = doneFile->file,
                                   .identification = state.measurementIdentification(),
                                   .identificationFromDatabase = state.identificationFromDatabase(),
                                   .startingTimestamp = _startingTimestamp,
                                   .startedAt = _startedAt,
                                   .deviceToConfig = error->deviceToConfig,
                                   .silentDevices = doneFile->silentDevices,
                                   .failed = true,
                                   .diskFellBehind = doneFile->diskFellBehind,
                                   .recordedPeriods = doneFile->recordedPeriods,
                                   .headersPending = doneFile->headersPending,
                                   .previousStopUs = _previousStopUs};
      auto* box = new QWidget(this);
      auto* layout = new QVBoxLayout(box);
      // The last device that left ended the measurement: its dialog says why, and the overview
      // keeps what was recorded until then. Only a failed stop is an error beside it.
      if (!error->problematicDeviceId) layout->addWidget(new ErrorAlert(_views.views, box));
      layout->addWidget(new MeasurementDoneOverview(_views, std::move(inputs), box), 1);
      return box;
    }
    // The recording is still being finished; when it is done, the changed index in the key brings
    // build() back here with a file to offer.
    if (std::holds_alternative<TesmarSerializerStateSerializing>(serializing)) return progressIndicator(this);
    return new ErrorAlert(_views.views, this);
  }
  if (state.isWithError()) {
    auto* text = new QLabel(uiTexts(this).noUdpDeviceProbablyMeasuring());
    text->setAlignment(Qt::AlignCenter);
    return centred(text, this);
  }
  if (const auto* m = state.measuring()) {
    auto* column = new QWidget(this);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m->continuedWithoutStart) {
      // Nobody pressed Start: the user is told where this measurement came from and how it ends.
      QStringList names;
      for (const auto& [device, info] : m->deviceToMeasuringInfo) names << QString::fromStdString(device->name());
      auto* notice = new QLabel(uiTexts(this).devicesFoundMeasuring(names.join(QStringLiteral(", "))), column);
      notice->setObjectName(QStringLiteral("foundMeasuringNotice"));
      notice->setWordWrap(true);
      notice->setAlignment(Qt::AlignCenter);
      layout->addWidget(notice);
    }
    const auto disconnected = disconnectedDeviceIdsOf(_views.views.devices->state());
    // Devices without a configuration get a status card each, while the configured ones are
    // gathered for a single LiveMeasurement below them.
    DeviceToMeasuringInfo configured;
    for (const auto& [device, info] : m->deviceToMeasuringInfo) {
      if (info.hasConfiguration()) {
        configured.emplace_back(device, info);
        continue;
      }
      const bool isDisconnected = std::find(disconnected.begin(), disconnected.end(), device->id()) != disconnected.end();
      layout->addWidget(new UnconfiguredMeasurementStatus(device->name(), info.measurementStream, isDisconnected,
                                                          *_views.views.clock, column));
    }
    if (!configured.empty()) {
      std::vector<CameraPtr> cameras;
      for (const auto& [camera, path] : m->cameraToVideoPath) cameras.push_back(camera);
      layout->addWidget(new LiveMeasurement(_views.views, std::move(configured), disconnected, std::move(cameras), column), 1);
    } else {
      // With no live view to take the spare height, the stretch keeps the status cards at the top.
      layout->addStretch();
    }
    return column;
  }
  if (const auto* done = state.as<TesmarMeasuringStateDone>()) {
    // The measurement can be done before its file is; the overview waits until the recording
    // leaves this state.
    if (std::holds_alternative<TesmarSerializerStateSerializing>(serializing)) return progressIndicator(this);
    // No recording was begun, so there is nothing to offer and the error view is shown. A
    // measurement found already running is the exception: it gets the overview without a file.
    if (std::holds_alternative<TesmarSerializeStateInitial>(serializing) && !done->continuedWithoutStart) {
      return new ErrorAlert(_views.views, this);
    }
    // The measurement's devices that are not connected now stopped answering on the way.
    std::vector<std::string> lost;
    const auto disconnected = disconnectedDeviceIdsOf(_views.views.devices->state());
    for (const auto& entry : done->deviceToConfig) {
      const auto& device = entry.first;
      if (std::find(disconnected.begin(), disconnected.end(), device->id()) != disconnected.end()) lost.push_back(device->name());
    }
    // A recording that ended in an error also arrives here: file is then empty, noFrames is true,
    // and the values read from doneFile fall back to empty or false.
    MeasurementDoneInputs inputs{
        .file = doneFile ? std::optional<std::filesystem::path>(doneFile->file) : std::nullopt,
        .measurementId = done->measurementId,
        .identification = state.measurementIdentification(),
        .identificationFromDatabase = state.identificationFromDatabase(),
        .continuedWithoutStart = done->continuedWithoutStart,
        .startingTimestamp = _startingTimestamp,
        .startedAt = _startedAt,
        .deviceToConfig = done->deviceToConfig,
        .noFrames = std::holds_alternative<TesmarSerializerStateError>(serializing) || done->stoppedWithError,
        .silentDevices = doneFile ? doneFile->silentDevices : std::vector<std::string>{},
        .lostDevices = std::move(lost),
        .diskFellBehind = doneFile && doneFile->diskFellBehind,
        .recordedPeriods = doneFile ? doneFile->recordedPeriods : std::map<std::string, std::chrono::microseconds>{},
        .headersPending = doneFile && doneFile->headersPending,
        .previousStopUs = _previousStopUs};
    return new MeasurementDoneOverview(_views, std::move(inputs), this);
  }
  // States matched by no case get an empty widget, so rebuild() can rely on a non-null content.
  return new QWidget(this);
}

MeasuringPage::MeasuringPage(LiveMeasuringViews views, bool phoneLayout, QWidget* parent)
    : QWidget(parent), _views(std::move(views)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (phoneLayout) {
    layout->addWidget(new PhoneMeasuringPageAppBar(_views.views, this));
  } else {
    // Narrower than its items, the bar wraps them instead of cutting their labels.
    layout->addWidget(new MeasuringPageAppBar(_views.views, this));
  }
  if (_views.views.streamingNotice) {
    // Both the notice factory and the widget it returns are optional.
    if (auto* notice = _views.views.streamingNotice(this)) layout->addWidget(notice);
  }
  // The body has a layout of its own, so a replaced body lands between the bar and the compact
  // controls and not below them.
  _bodyLayout = new QVBoxLayout();
  layout->addLayout(_bodyLayout, 1);
  if (phoneLayout) layout->addWidget(new CompactMeasurementControls(_views.views, this));
  // These listeners cover what bodyKey() reads: the measuring state, the device list and the
  // configurations.
  _subscriptions.push_back(_views.views.measuring->stream().listen([this](const TesmarMeasuringState&) { rebuildBody(); }));
  _subscriptions.push_back(_views.views.devices->stream().listen([this](const DeviceConnectionState&) { rebuildBody(); }));
  if (_views.views.deviceConfigurations) {
    _subscriptions.push_back(_views.views.deviceConfigurations->changes().listen([this](const int&) { rebuildBody(); }));
  }
  rebuildBody();
}

MeasuringPage::~MeasuringPage() { _subscriptions.clear(); }

// Gives "none", "visualization" or, for two devices lacking a configuration, a text like
// "missing|a|b". The ids are part of it so that the hint is renewed when one of the devices gets
// its configuration.
std::string MeasuringPage::bodyKey() const {
  const auto& state = _views.views.measuring->state();
  const bool running = state.isRunning();
  const auto connected = _views.views.devices->state().connectedDevices();
  // A running measurement keeps its view even when the last device has dropped out of the
  // connected list.
  if (connected.empty() && !running) return "none";
  // Configurations are asked for only while idle or after an error. In other states a missing one
  // does not displace the view; while measuring, such a device gets its own status card.
  if (state.is<TesmarMeasuringStateIdle>() || state.is<TesmarMeasuringStateError>()) {
    std::string missing;
    for (const auto& device : connected) {
      // Without a source of configurations, each connected device counts as lacking one.
      if (!_views.views.deviceConfigurations || !_views.views.deviceConfigurations->currentEntry(device->id())) {
        missing += "|" + device->id();
      }
    }
    if (!missing.empty()) return "missing" + missing;
  }
  return "visualization";
}

void MeasuringPage::rebuildBody() {
  const std::string key = bodyKey();
  // The visualization's key is constant, so the same object lives on from idle through measuring
  // to done as long as no hint takes its place. It depends on that, because the remembered start
  // and stop times are lost with it.
  if (key == _bodyKey && _body) return;
  _bodyKey = key;
  if (_body) {
    _bodyLayout->removeWidget(_body);
    _body->hide();
    _body->deleteLater();
  }
  if (key == "none") {
    _body = new NoConnectedDevicesHint(_views.manageDevices, this);
  } else if (key.starts_with("missing")) {
    std::vector<ConnectedDevicePtr> missing;
    for (const auto& device : _views.views.devices->state().connectedDevices()) {
      // The same test as in bodyKey(); the two must agree, or the hint would list other devices
      // than the ones its key stands for.
      if (!_views.views.deviceConfigurations || !_views.views.deviceConfigurations->currentEntry(device->id())) {
        missing.push_back(device);
      }
    }
    _body = new MissingDeviceConfigHint(missing, this);
  } else {
    _body = new MeasurementVisualization(_views, this);
  }
  _bodyLayout->addWidget(_body);
}

}  // namespace quantorium
