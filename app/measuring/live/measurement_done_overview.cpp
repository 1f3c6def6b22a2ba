/*
 * Builds the page shown once a measurement has stopped and runs what the user can do from it: save
 * the stream's recording, discard, download from the SD cards or start anew. Two sources drive the
 * display, the live serializer's state and the SD download's status, and both end in showRow,
 * where the download's phase takes precedence. The buttons start detached coroutines that can
 * outlast the page, so these work on copies taken before a wait or check a QPointer after it. A
 * download that succeeds continues in downloaded(), which drops the stream's copy where it can and
 * asks what comes next.
 */
#include "measuring/live/measurement_done_overview.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "foundation/completer.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "measuring/live/live_measurement.h"
#include "measuring/ui/measurement_identification_dialog.h"
#include "measuring/ui/measurement_identification_slots.h"
#include "measuring/ui/measuring_reset.h"
#include "widgets/size_texts.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

// The saved file's path on as many lines as it has: a path wider than the page is cut in its
// middle, so the folder's start and the file name both show; the tooltip holds it whole.
class SavedPathLabel final : public QLabel {
 public:
  using QLabel::QLabel;

  QSize minimumSizeHint() const override {
    // A plain label asks for the width of its longest line, so a long path would force the page
    // that wide. Twelve average characters let the layout shrink it, which the eliding in
    // paintEvent relies on; the height still follows the number of lines.
    return {fontMetrics().averageCharWidth() * 12, QLabel::minimumSizeHint().height()};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QStringList lines = text().split('\n');
    const QRect room = contentsRect();
    const QFontMetrics metrics = fontMetrics();
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    // Centres the lines as one block: two lines of 20 px in a room of 60 px start 10 px down. When
    // the block is higher than the room, the max keeps the first line at the top and the overflow
    // falls off the bottom.
    int y = room.top() + std::max(0, (room.height() - static_cast<int>(lines.size()) * metrics.lineSpacing()) / 2);
    for (const auto& line : lines) {
      painter.drawText(QRect(room.left(), y, room.width(), metrics.lineSpacing()), Qt::AlignHCenter | Qt::AlignVCenter,
                       metrics.elidedText(line, Qt::ElideMiddle, room.width()));
      y += metrics.lineSpacing();
    }
  }
};

// Text and tooltip are set together because the painted text may be cut. An empty text clears
// both, so no earlier path stays behind in the tooltip.
void showSaved(QLabel* label, const QString& text) {
  label->setText(text);
  label->setToolTip(text);
}


// A dialog of a title, an optional text and buttons, each closing it with its index (from 1);
// 0 when it is dismissed or its context goes.
QCoro::Task<int> askChoice(QWidget* context, const char* name, const QString& title, const QString& text,
                           std::vector<std::tuple<QString, const char*, bool /*emphasised*/, bool /*error*/>> choices) {
  if (!context) co_return 0;
  auto* raw = new QDialog(context);
  // The dialog is a child of the context and is deleted with it, possibly during the wait below.
  // The guarded pointer is then null and the deleteLater after the wait is skipped.
  QPointer<QDialog> dialog = raw;
  raw->setObjectName(name);
  raw->setWindowTitle(title);
  auto* layout = new QVBoxLayout(raw);
  auto* heading = new QLabel(title, raw);
  QFont font = heading->font();
  font.setPointSizeF(font.pointSizeF() * 1.3);
  heading->setFont(font);
  layout->addWidget(heading);
  if (!text.isEmpty()) {
    auto* body = new QLabel(text, raw);
    body->setWordWrap(true);
    layout->addWidget(body);
  }
  auto* buttons = new QDialogButtonBox(raw);
  for (std::size_t i = 0; i < choices.size(); ++i) {
    const auto& [label, objectName, emphasised, error] = choices[i];
    auto* button = buttons->addButton(label, QDialogButtonBox::ActionRole);
    button->setObjectName(objectName);
    if (emphasised) button->setDefault(true);
    if (error) button->setStyleSheet(QStringLiteral("color: #D32F2F"));
    // A button with ActionRole does not close the dialog by itself, hence the explicit done().
    // Counting from 1 keeps the first button apart from 0, which is what QDialog reports when it
    // is rejected, for instance with Escape.
    QObject::connect(button, &QPushButton::clicked, raw, [raw, result = int(i) + 1] { raw->done(result); });
  }
  layout->addWidget(buttons);
  Completer<int> answer;
  QObject::connect(raw, &QDialog::finished, raw, [answer](int result) mutable { answer.complete(result); });
  // The second way out of the wait: a dialog destroyed along with its parent never emits finished,
  // and without this the coroutine would stay suspended. The expired answer carries no value and
  // becomes 0 at the end.
  QObject::connect(raw, &QObject::destroyed, [answer]() mutable { answer.expire(); });
  // open() returns at once and leaves the application's event loop running, so streams and timers
  // go on while the question stands; exec() would start a nested loop here.
  raw->open();
  const auto result = co_await answer.outcome();
  if (dialog) dialog->deleteLater();
  co_return result.value_or(0);
}

QCoro::Task<DeleteOption> askDiscard(QWidget* context) {
  if (!context) co_return DeleteOption::none;
  const auto& texts = uiTexts(context);
  const int answer = co_await askChoice(context, kDiscardDialog, texts.discardMeasurementTitle(), texts.discardMeasurementBody(),
                                        {{texts.cancel(), kDiscardCancelButton, false, false},
                                         {texts.deleteOnlyLocal(), kDiscardLocalButton, false, true},
                                         {texts.deleteBoth(), kDiscardBothButton, false, true}});
  // The numbers follow the order of the choices above, so a reordered list would change what gets
  // deleted. Cancel (1) and a dismissed dialog (0) both fall through to none: nothing is deleted
  // without a press on one of the two delete buttons.
  if (answer == 2) co_return DeleteOption::streamFiles;
  if (answer == 3) co_return DeleteOption::both;
  co_return DeleteOption::none;
}

QPushButton* iconTextButton(const QString& label, QStyle::StandardPixmap icon, bool error, QWidget* parent) {
  auto* button = new QPushButton(parent->style()->standardIcon(icon), label, parent);
  button->setFlat(true);
  if (error) button->setStyleSheet(QStringLiteral("color: #D32F2F"));
  return button;
}

}  // namespace

// Matches by device id, not by handle, and returns the handles of the connected list in that
// list's order. A device that measured but is no longer connected is therefore left out, and a
// connected one that took no part is never returned.
std::vector<ConnectedDevicePtr> ownConnectedDevices(const std::vector<ConnectedDevicePtr>& connected,
                                                    const DeviceToConfig& measurementDevices) {
  const auto ids = deviceIdsOf(measurementDevices);
  std::vector<ConnectedDevicePtr> own;
  for (const auto& device : connected) {
    if (std::find(ids.begin(), ids.end(), device->id()) != ids.end()) own.push_back(device);
  }
  return own;
}

std::optional<DeviceRecordingWindow> measurementRecordingWindow(const MeasurementDoneInputs& inputs) {
  const std::int64_t slackUs = std::chrono::microseconds(TesmarLiveMeasurementSerializer::kClockSlack).count();
  // A measurement taken over without its start: the newest recording up to now, after the previous stop.
  if (!inputs.startingTimestamp) {
    // Without a previous stop the window opens at 0, the epoch, so any earlier recording lies
    // within it. The slack on the upper end admits a card whose clock runs ahead of this
    // machine's.
    return DeviceRecordingWindow{.fromUs = inputs.previousStopUs.value_or(0), .toUs = DateTime::nowUtc().microsecondsSinceEpoch() + slackUs};
  }
  const std::int64_t startUs = inputs.startingTimestamp->microsecondsSinceEpoch();
  // A card names its recording's start to the second, cut: one begun in the start's second names it.
  DeviceRecordingWindow window{.fromUs = startUs - slackUs - 1'000'000, .toUs = startUs + slackUs};
  // The previous stop can only raise the lower end. When two measurements follow each other
  // closely, the slack would otherwise reach back into the earlier one and its recording could be
  // taken for this one.
  if (inputs.previousStopUs) window.fromUs = std::max(window.fromUs, *inputs.previousStopUs);
  return window;
}

// The order matters: pending mask saves are settled first, and a refusal there, or a context that
// has gone meanwhile, leaves both files and state untouched. The blocs are reset last, after the
// deletion has been awaited. The views and devices are taken by value, so they live in the
// coroutine and do not depend on the page that started it.
QCoro::Task<> discardMeasurement(QWidget* context, LiveMeasuringViews views, DeleteOption option,
                                 std::vector<ConnectedDevicePtr> devices) {
  QPointer<QWidget> guard = context;
  const bool confirmed = co_await confirmPendingLiveMaskSaves(context, views.views);
  if (!confirmed || !guard) co_return;
  if (views.liveSerializer) co_await views.liveSerializer->discardMeasurement(option, std::move(devices));
  resetMeasurementBlocs(views.views);
}

MeasurementDoneOverview::MeasurementDoneOverview(LiveMeasuringViews views, MeasurementDoneInputs inputs, QWidget* parent)
    : QWidget(parent), _views(std::move(views)), _inputs(std::move(inputs)) {
  const auto& texts = uiTexts(this);
  // An identification given with the inputs wins; the measuring state is asked only when there is
  // none. This comes before the summary card is built, since the card prints it.
  if (!_inputs.identification && _views.views.measuring) {
    _inputs.identification = _views.views.measuring->state().measurementIdentification();
  }
  if (_views.liveSerializer) {
    if (!_inputs.file) zelvoLog()->warning("Serialized measurement is null");
    // Save, discard and download wait for the totals the stop is still writing into the file.
    std::function<QCoro::Task<>()> ready;
    // The closure keeps its own copy of the serializer handle and not the page, so the wait for
    // the totals still works after the page has been closed. Without a serializer it stays empty.
    if (auto serializer = _views.serializer) ready = [serializer]() { return serializer->headersWritten(); };
    // Registered before the subscription and the first showRow further down, so the row is built
    // on the serializer's state for this measurement. Without a file an empty path goes in, and
    // showRow then keeps the save button hidden.
    _views.liveSerializer->registerMeasurement(_inputs.file.value_or(std::filesystem::path()), _inputs.startingTimestamp,
                                               std::move(ready), _inputs.previousStopUs, _inputs.startedAt);
  }

  auto* layout = new QVBoxLayout(this);
  layout->setAlignment(Qt::AlignCenter);
  auto* title = new QLabel(texts.measurementCompleted(), this);
  QFont large = title->font();
  large.setPointSizeF(large.pointSizeF() * 1.6);
  title->setFont(large);
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);

  auto* card = new QGroupBox(texts.measurementIdentification(), this);
  auto* cardLayout = new QVBoxLayout(card);
  std::string lines;
  if (_views.views.identificationSettings) {
    for (const auto& line : identificationLines(_views.views.identificationSettings->state().slots, _inputs.identification)) {
      lines += (lines.empty() ? "" : "\n") + line;
    }
  }
  // A dash stands in when there are no identification settings or they yield no lines, so the card
  // never appears empty.
  _summary = new QLabel(lines.empty() ? QStringLiteral("-") : QString::fromStdString(lines), card);
  cardLayout->addWidget(_summary);
  layout->addWidget(card, 0, Qt::AlignHCenter);

  if (_inputs.continuedWithoutStart) {
    // Taken over from devices already measuring: the stream caught only its later part. A device
    // lost on the way is named below, with the others.
    auto* text = new QLabel(texts.measurementTakenOver(), this);
    text->setObjectName(QStringLiteral("takenOverNotice"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
  }
  if (_inputs.diskFellBehind) {
    auto* text = new QLabel(texts.recordingStoppedDiskTooSlow(), this);
    text->setObjectName(QStringLiteral("diskFellBehind"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
  }
  // Some devices sent nothing while the others streamed: name the silent ones, the recording
  // holds the others. Failing that, name the ones that stopped answering on the way.
  const auto some = [&](const std::vector<std::string>& names) {
    // True only for a part of the devices. Of three devices, one or two names pass; an empty list
    // does not, and neither do all three, because then the general notice describes the case
    // better than a list of every device.
    return !names.empty() && names.size() < _inputs.deviceToConfig.size();
  };
  const auto joined = [](const std::vector<std::string>& names) {
    QStringList list;
    for (const auto& name : names) list << QString::fromStdString(name);
    return list.join(QStringLiteral(", "));
  };
  // Only the text is chosen here, with silent devices before lost ones. Whether the label shows at
  // all is decided in showRow, from noFrames and the serializer's state.
  _noFrames = new QLabel(some(_inputs.silentDevices)  ? texts.devicesSentNoFrames(joined(_inputs.silentDevices))
                         : some(_inputs.lostDevices) ? texts.devicesLostDuringMeasurement(joined(_inputs.lostDevices))
                                                     : texts.noUdpPackagesReceived(),
                         this);
  _noFrames->setObjectName(QStringLiteral("noFramesNotice"));
  // A device that streams below its sampling rate is in the stream's recording at the rate it
  // streamed; its SD card holds the full rate.
  QStringList slower;
  for (const auto& [device, configuration] : _inputs.deviceToConfig) {
    const auto period = _inputs.recordedPeriods.find(device->id());
    // A device without a recorded period has nothing to compare, and a period of zero would divide
    // by zero below.
    if (period == _inputs.recordedPeriods.end() || period->second.count() <= 0) continue;
    const auto& properties = device->properties();
    if (properties.measurementSettings.dataCollectionMode() == DataCollectionMode::online) continue;
    // The effective rate is preferred when it is known; the nominal one is the fallback.
    const double full = properties.samplingRateInfo.effectiveSamplingRate > 0 ? properties.samplingRateInfo.effectiveSamplingRate
                                                                             : double(properties.sampleRateInHz);
    // The period is in microseconds: 20'000 µs give 50 Hz. Against a full rate of 100 Hz the limit
    // is 90, so this device is named, while one streaming at 95 Hz is not. Writing the check as
    // !(full > 0) also skips a rate that is not a number.
    const double streamed = 1e6 / double(period->second.count());
    // Within the share a recorded period may lie off the device's own.
    if (!(full > 0) || streamed >= full * 0.9) continue;
    slower << texts.deviceRateOfFullRate(QString::fromStdString(device->name()), QString::number(std::lround(streamed)),
                                          QString::number(std::lround(full)));
  }
  _streamRateNotice = new QLabel(slower.isEmpty() ? QString() : texts.streamRecordingHoldsStreamRate(slower.join(QStringLiteral(", "))), this);
  _streamRateNotice->setObjectName(QStringLiteral("streamRateNotice"));
  _streamRateNotice->setWordWrap(true);
  _streamRateNotice->setAlignment(Qt::AlignCenter);
  _streamRateNotice->setVisible(!slower.isEmpty());
  _noFrames->setWordWrap(true);
  _noFrames->setFont(large);
  _noFrames->setAlignment(Qt::AlignCenter);
  layout->addWidget(_noFrames);
  layout->addWidget(_streamRateNotice);

  auto* row = new QHBoxLayout();
  row->setAlignment(Qt::AlignCenter);
  _discard = iconTextButton(texts.discard(), QStyle::SP_TrashIcon, true, this);
  _save = iconTextButton(QStringLiteral("Save from stream"), QStyle::SP_DialogSaveButton, false, this);
  _download = iconTextButton(texts.downloadFromSd(), QStyle::SP_ArrowDown, false, this);
  // Without an SD download the button is disabled and not hidden, because showRow sets visibility
  // alone and would show it again.
  _download->setEnabled(_views.sdDownload != nullptr);
  _cancel = iconTextButton(texts.cancel(), QStyle::SP_DialogCloseButton, true, this);
  _newMeasurement = iconTextButton(texts.newMeasurement(), QStyle::SP_BrowserReload, false, this);
  _progress = new QProgressBar(this);
  // A range of 0 to 0 makes Qt draw a busy indicator without a percentage; neither saving nor
  // deleting reports how far it has come.
  _progress->setRange(0, 0);
  _progress->setMaximumWidth(240);
  for (QWidget* w : std::initializer_list<QWidget*>{_discard, _save, _download, _cancel, _newMeasurement, _progress}) row->addWidget(w);
  _downloadMessage = new QLabel(this);
  _downloadMessage->setObjectName(QStringLiteral("downloadMessage"));
  _downloadMessage->setAlignment(Qt::AlignCenter);
  _downloadMessage->setWordWrap(true);
  layout->addWidget(_downloadMessage);
  _streamOnlyNotice = new QLabel(this);
  _streamOnlyNotice->setObjectName(QStringLiteral("streamOnlyNotice"));
  _streamOnlyNotice->setAlignment(Qt::AlignCenter);
  _streamOnlyNotice->setWordWrap(true);
  _streamOnlyNotice->setVisible(false);
  layout->addWidget(_streamOnlyNotice);
  layout->addLayout(row);
  _downloadRows = new QWidget(this);
  _downloadRows->setObjectName(QStringLiteral("downloadProgress"));
  new QVBoxLayout(_downloadRows);
  layout->addWidget(_downloadRows, 0, Qt::AlignHCenter);
  _cancelDownload = new QPushButton(texts.cancelDownload(), this);
  _cancelDownload->setObjectName(QStringLiteral("cancelDownload"));
  layout->addWidget(_cancelDownload, 0, Qt::AlignHCenter);
  _writingTotals = new QWidget(this);
  _writingTotals->setObjectName(QStringLiteral("writingTotals"));
  {
    auto* column = new QVBoxLayout(_writingTotals);
    auto* text = new QLabel(texts.writingRecordingTotals(), _writingTotals);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    auto* busy = new QProgressBar(_writingTotals);
    busy->setRange(0, 0);
    busy->setMaximumWidth(240);
    column->addWidget(busy, 0, Qt::AlignHCenter);
  }
  _writingTotals->setVisible(false);
  layout->addWidget(_writingTotals, 0, Qt::AlignHCenter);
  // Both are needed: without a serializer to listen to, nothing would ever clear the flag and the
  // notice would stay.
  _headersPending = _inputs.headersPending && _views.serializer;
  if (_headersPending) {
    _headersSubscription = _views.serializer->stream().listen([this](const TesmarSerializerState& state) {
      const auto* done = std::get_if<TesmarSerializerStateDone>(&state);
      // Only a done state whose headers are still pending keeps the wait going. Any other state
      // ends it, including one that is not done at all, so the notice cannot outlive the stop it
      // belongs to.
      if (done && done->headersPending) return;
      _headersPending = false;
      _writingTotals->setVisible(false);
    });
    // The notice appears after a short delay, so a quick write does not make it flash. The flag is
    // read when the timer fires: if the totals were written by then, it stays hidden. With the
    // page as context, the timer does nothing once the page is gone.
    QTimer::singleShot(kMoment, this, [this] { _writingTotals->setVisible(_headersPending); });
  }
  _saved = new SavedPathLabel(this);
  _saved->setAlignment(Qt::AlignCenter);
  _saved->setObjectName(QStringLiteral("savedFile"));
  layout->addWidget(_saved);

  connect(_save, &QPushButton::clicked, this, [this] { runDetached(save()); });
  connect(_discard, &QPushButton::clicked, this, [this] { runDetached(discard()); });
  connect(_newMeasurement, &QPushButton::clicked, this, [this] { runDetached(newMeasurement()); });
  // Cancel appears only after a failed or cancelled download and leaves the page the same way as a
  // new measurement does, through the reset.
  connect(_cancel, &QPushButton::clicked, this, [this] { runDetached(newMeasurement()); });
  connect(_download, &QPushButton::clicked, this, [this] { runDetached(downloadFromSd()); });
  connect(_cancelDownload, &QPushButton::clicked, this, [this] {
    if (_views.sdDownload) _views.sdDownload->cancel();
  });
  _identification = _inputs.identification;
  if (!_identification && _views.views.measuring) _identification = _views.views.measuring->state().measurementIdentification();

  if (_views.sdDownload) {
    _downloadSubscription = _views.sdDownload->listen([this](const MeasurementSdDownload::Status& status) { showDownload(status); });
  }
  if (_views.liveSerializer) {
    _subscription = _views.liveSerializer->stream().listen([this](const TesmarLiveMeasurementState& s) { showRow(s); });
  }
  // Brings the page in line with the status as it is now, so a download already under way shows at
  // once and not only at its next change. It also makes the first call of showRow, which gives the
  // buttons created above their visibility.
  showDownload(_views.sdDownload ? _views.sdDownload->status() : MeasurementSdDownload::Status{});
}

// Evaluates the row again with the serializer's latest state, for changes that do not come from
// the serializer: a new download phase or new entries in _streamOnly.
void MeasurementDoneOverview::showRow() {
  showRow(_views.liveSerializer ? _views.liveSerializer->state() : TesmarLiveMeasurementState::initial);
}

void MeasurementDoneOverview::showDownload(const MeasurementSdDownload::Status& status) {
  using P = MeasurementSdDownload::Phase;
  const auto& texts = uiTexts(this);
  // Has to be worked out before _downloadPhase is overwritten. Only the step into succeeded
  // counts, so a status repeated in that phase does not start downloaded() again, with its
  // deletion and its dialogs.
  const bool succeededNow = status.phase == P::succeeded && _downloadPhase != P::succeeded;
  _downloadPhase = status.phase;
  QString message = status.phase == P::failed      ? texts.failedToDownloadMeasurement()
                    : status.phase == P::cancelled ? texts.measurementDownloadCancelled()
                                                   : QString();
  // A card without a recording of this measurement is named as such, the download failed or not.
  if (status.phase == P::failed || status.phase == P::succeeded) {
    for (const auto& name : status.withoutRecording) {
      message += (message.isEmpty() ? QString() : QStringLiteral("\n")) + texts.sdNoRecordingOfMeasurement(QString::fromStdString(name));
    }
  }
  _downloadMessage->setText(message);
  _downloadMessage->setVisible(!_downloadMessage->text().isEmpty());
  if (status.phase == P::failed && !status.reason.empty()) _downloadMessage->setToolTip(QString::fromStdString(status.reason));
  auto* rows = _downloadRows->layout();
  // takeAt hands over the layout item but not its widget, so the two are released separately. The
  // widget goes through deleteLater and is hidden first, as it would otherwise stay visible over
  // the new lines until the event loop removes it.
  while (auto* item = rows->takeAt(0)) {
    if (auto* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  for (const auto& device : status.devices) {
    if (device.received > device.total) continue;
    const QString total = device.total == 0 ? QStringLiteral("N/A") : QString::fromStdString(bytesToHuman(device.total));
    auto* text = new QLabel(texts.sdDownloadDeviceBytes(QString::fromStdString(device.name),
                                                         QString::fromStdString(bytesToHuman(device.received)), total),
                            _downloadRows);
    text->setObjectName(QStringLiteral("downloadDeviceLine"));
    rows->addWidget(text);
    auto* bar = new QProgressBar(_downloadRows);
    bar->setRange(0, 1000);
    bar->setTextVisible(false);
    // The bar counts in thousandths: 3 MB of 12 MB give 250. A total of zero leaves it at 0 and
    // avoids the division; the line above it then reads N/A.
    bar->setValue(device.total > 0 ? int(1000.0 * double(device.received) / double(device.total)) : 0);
    rows->addWidget(bar);
    text->show();
    bar->show();
  }
  _downloadRows->setVisible(!status.devices.empty());
  _cancelDownload->setVisible(status.phase == P::downloading);
  showRow();
  // Started last, when message, lines and row already show the success. The path is passed by
  // value, so the coroutine does not depend on the status object, which may be gone by the time it
  // resumes.
  if (succeededNow && status.file) runDetached(downloaded(*status.file));
}

MeasurementDoneOverview::~MeasurementDoneOverview() {
  _subscription.cancel();
  _headersSubscription.cancel();
}

void MeasurementDoneOverview::showRow(TesmarLiveMeasurementState state) {
  using S = TesmarLiveMeasurementState;
  using P = MeasurementSdDownload::Phase;
  // The download decides the row first: while it runs only its progress shows; after a failed or
  // cancelled one the stream's recording, another try or leaving.
  if (_downloadPhase != P::idle) {
    const bool running = _downloadPhase == P::downloading || _downloadPhase == P::syncing || _downloadPhase == P::applyingMetadata;
    const bool again = _downloadPhase == P::failed || _downloadPhase == P::cancelled;
    _noFrames->setVisible(false);
    // The notice warns that the stream's recording holds a lower rate than the card. Once the
    // card's recording has been downloaded, that no longer concerns the result.
    if (_downloadPhase == P::succeeded) _streamRateNotice->setVisible(false);
    _discard->setVisible(false);
    // A download that left frames only in the stream's recording still offers to save that.
    const bool streamHoldsMore = _downloadPhase == P::succeeded && !_streamOnly.empty();
    // Saved, the stream's recording is kept for good: both paths show below.
    _streamOnlyNotice->setVisible(streamHoldsMore && state != S::saveSuccess);
    // Offered after a failed or cancelled download, or when the stream holds more than the
    // download, and only if there is a file. The serializer must be in initial or error: while it
    // saves or deletes, or after it has succeeded, a second save is not offered.
    _save->setVisible((again || streamHoldsMore) && _inputs.file.has_value() && (state == S::initial || state == S::error));
    _download->setVisible(again);
    _cancel->setVisible(again);
    _progress->setVisible(running || state == S::saving);
    _newMeasurement->setVisible(_downloadPhase == P::succeeded);
    // The order runs from the most specific case to the least: both files, the downloaded one
    // alone, the stream's one alone after a failed or cancelled download, none. The download's
    // path is read without a check here because streamHoldsMore needs entries in _streamOnly, and
    // only downloaded() adds those, which is started only with a file.
    if (state == S::saveSuccess && _views.liveSerializer && _views.liveSerializer->savedFile() && streamHoldsMore) {
      showSaved(_saved, QString::fromStdString(_views.sdDownload->status().file->string()) + QStringLiteral("\n") +
                            QString::fromStdString(_views.liveSerializer->savedFile()->string()));
    } else if (_downloadPhase == P::succeeded && _views.sdDownload && _views.sdDownload->status().file) {
      showSaved(_saved, QString::fromStdString(_views.sdDownload->status().file->string()));
    } else if (state == S::saveSuccess && _views.liveSerializer && _views.liveSerializer->savedFile()) {
      showSaved(_saved, QString::fromStdString(_views.liveSerializer->savedFile()->string()));
    } else {
      showSaved(_saved, QString());
    }
    return;
  }
  _cancel->setVisible(false);
  // An error counts as choosing, so after a failed save or deletion the buttons come back for
  // another try while the label below shows the error. During work only the progress is left, and
  // after success only the new measurement.
  const bool choosing = state == S::initial || state == S::error;
  const bool working = state == S::saving || state == S::deleting;
  const bool finished = state == S::saveSuccess || state == S::deleteSuccess;
  _noFrames->setVisible(_inputs.noFrames && state == S::initial);
  _discard->setVisible(choosing);
  _save->setVisible(choosing && _inputs.file.has_value());
  _download->setVisible(choosing && !_inputs.failed);
  _progress->setVisible(working);
  _newMeasurement->setVisible(finished);
  if (state == S::saveSuccess && _views.liveSerializer && _views.liveSerializer->savedFile()) {
    QString text = QString::fromStdString(_views.liveSerializer->savedFile()->string());
    // The silent devices are named again beside the saved path, because the notice above is hidden
    // as soon as the state leaves initial.
    if (!_inputs.silentDevices.empty()) {
      QStringList names;
      for (const auto& name : _inputs.silentDevices) names << QString::fromStdString(name);
      text += QStringLiteral("\n") + uiTexts(this).devicesSentNoFrames(names.join(QStringLiteral(", ")));
    }
    showSaved(_saved, text);
  } else if (state == S::error) {
    showSaved(_saved, uiTexts(this).error());
  } else {
    showSaved(_saved, QString());
  }
}

QCoro::Task<> MeasurementDoneOverview::save() {
  if (!_views.liveSerializer) co_return;
  // Everything the flow needs is copied before the first wait: the page may be gone after it.
  auto serializer = _views.liveSerializer;
  auto onSaved = _views.onSaved;
  auto database = _views.views.database;
  // The screen's identification: the measurement's, or the one confirmed for the SD download.
  const auto identification = _identification;
  // _note is filled by downloadFromSd, so a note entered for a download that then failed still
  // goes into the stream's recording saved afterwards.
  co_await serializer->save(identification, _note);
  // From here on only the copies are used, never the page. A failed save ends at this point; the
  // page learns of it through its own subscription to the serializer.
  if (serializer->state() != TesmarLiveMeasurementState::saveSuccess || !serializer->savedFile()) co_return;
  const auto saved = *serializer->savedFile();
  if (onSaved) onSaved(saved);
  // The clinical database takes the file into the visit kept with the measurement, else its own.
  if (database) co_await database->sendFileToDatabaseIfConnected(saved, visitIdFromId4NamedVisitId(identification));
}

QCoro::Task<> MeasurementDoneOverview::downloadFromSd() {
  if (!_views.sdDownload) co_return;
  QPointer<MeasurementDoneOverview> self = this;
  const auto connected = _views.views.devices ? _views.views.devices->state().connectedDevices() : std::vector<ConnectedDevicePtr>{};
  std::vector<std::pair<ConnectedDevicePtr, TesmarConfiguration>> devices;
  for (const auto& device : ownConnectedDevices(connected, _inputs.deviceToConfig)) {
    for (const auto& [own, configuration] : _inputs.deviceToConfig) {
      // Pairs the handle connected now with the configuration the measurement was made with. The
      // handle may differ from the one that measured, after a reconnection for instance, so the
      // ids decide.
      if (own->id() == device->id()) devices.emplace_back(device, configuration);
    }
  }
  const MeasuringViews views = _views.views;
  auto download = _views.sdDownload;
  const auto measurementId = _inputs.measurementId;
  // An identification from the clinical database is kept as it is; otherwise the user confirms it
  // and may add a note.
  IdentificationNoteResult settled{_identification, ""};
  if (!_inputs.identificationFromDatabase) {
    const auto settings = views.identificationSettings ? views.identificationSettings->state()
                                                       : MeasurementIdentificationSettingsState{};
    const auto asked = co_await promptIdentificationAndNote(this, settings, _identification);
    // Dismissing the prompt ends the download before anything has changed; the page keeps its
    // earlier identification and note.
    if (!asked || !self) co_return;
    settled = *asked;
  }
  // Kept on the page and not only passed on: a second try starts its prompt with this
  // identification, and a save from the stream after a failed download uses both values.
  _identification = settled.identification;
  _note = settled.note;
  if (!co_await confirmPendingLiveMaskSaves(self, views) || !self) co_return;
  auto mask = views.mask ? views.mask->maskForMeasurementFile(measurementId) : nullptr;
  // Only a recording of this measurement: begun within the clocks' difference of its start, after
  // the previous measurement's stop. Another trial's (a device in online mode, a full card) never is.
  const auto window = measurementRecordingWindow(_inputs);
  // Nothing is handled after this wait. The outcome arrives through the status listener in
  // showDownload, which shows a failure or starts downloaded().
  co_await download->download(settled.note, std::move(devices), settled.identification, std::move(mask), measurementId, window);
}

QCoro::Task<> MeasurementDoneOverview::downloaded(std::filesystem::path file) {
  QPointer<MeasurementDoneOverview> self = this;
  // Everything the flow needs is copied before the first wait: the page may be gone after it.
  auto onSaved = _views.onSaved;
  auto openInArchive = _views.openInArchive;
  auto database = _views.views.database;
  auto liveSerializer = _views.liveSerializer;
  const MeasuringViews views = _views.views;
  const auto identification = _identification;
  const auto connected = views.devices ? views.devices->state().connectedDevices() : std::vector<ConnectedDevicePtr>{};
  auto own = ownConnectedDevices(connected, _inputs.deviceToConfig);
  // Kept from the devices: the stream's copy goes before anything else is asked, so no later start
  // brings it back as a second copy of this measurement; unless it holds frames the download lacks.
  StreamCopyDrop drop{.dropped = true};
  if (liveSerializer) drop = co_await liveSerializer->dropStreamCopy(file);
  const auto& onlyInStream = drop.onlyInStream;
  if (!self) co_return;
  if (!onlyInStream.empty()) {
    const auto& texts = uiTexts(this);
    QStringList names;
    for (std::size_t i = 0; i < onlyInStream.size(); ++i) {
      const auto& id = onlyInStream[i];
      QString name = QString::fromStdString(id);
      for (const auto& [device, configuration] : _inputs.deviceToConfig) {
        // An id may be either the hardware's or the device's own, so both are compared. One that
        // matches no device of the measurement is shown as it is.
        if (configuration.hardwareIdentifiers().tesmarId() == id || device->id() == id) name = QString::fromStdString(device->name());
      }
      // These entries make showRow offer "Save from stream" after a successful download and show
      // the notice about it.
      _streamOnly.push_back(name.toStdString());
      // The times only the stream's recording holds, from its start; a device it holds wholly is named alone.
      const auto& spans = i < drop.onlyInStreamSpans.size() ? drop.onlyInStreamSpans[i] : std::vector<StreamOnlySpan>{};
      // The spans belong to the ids by position. A list shorter than the ids counts as empty for
      // the rest, so such a device is named without times.
      if (spans.empty()) {
        names << name;
        continue;
      }
      // Turns a time into seconds since the stream's start: with a start of 5'000'000 µs, a time
      // of 6'250'000 µs reads 1.25.
      const auto seconds = [&](std::int64_t us) { return QString::number(double(us - drop.streamStartUs) / 1e6, 'f', 2); };
      constexpr std::size_t kNamedSpans = 4;
      for (std::size_t k = 0; k < std::min(spans.size(), kNamedSpans); ++k) {
        names << texts.deviceFramesFromTo(name, seconds(spans[k].fromUs), seconds(spans[k].toUs));
      }
      // Of six spans the first four are listed and the mark is added to the fourth, so the reader
      // sees that there are more.
      if (spans.size() > kNamedSpans) names.back() += QStringLiteral(", …");
    }
    names.removeDuplicates();
    _streamOnlyNotice->setText(texts.framesOnlyInStreamRecording(names.join(QStringLiteral(", "))));
    // No status or state event follows the change of _streamOnly, so the row has to be refreshed
    // by hand for the notice and the save button to appear.
    showRow();
  }
  if (onSaved) onSaved(file);
  // A downloaded measurement is registered like a saved one, in the visit kept with it.
  if (database) co_await database->sendFileToDatabaseIfConnected(file, visitIdFromId4NamedVisitId(identification));
  if (!self) co_return;
  const int onBoard = co_await askChoice(self, kRecommendedActionDialog, QStringLiteral("Recommended action"),
                                         QStringLiteral("We recommend delete the on board measurement to free up space."),
                                         {{QStringLiteral("Keep"), kKeepOnBoardButton, false, false},
                                          {QStringLiteral("Delete"), kDeleteOnBoardButton, false, true}});
  // Only the second button deletes. Keep (1) and a dismissed dialog (0) leave the recordings on
  // the devices.
  if (onBoard == 2 && liveSerializer) {
    // Only the devices' recordings: the stream's copy is gone already, or kept for what only it holds.
    co_await liveSerializer->discardMeasurement(DeleteOption::rawFiles, std::move(own));
  }
  if (!self) co_return;
  // The page stays, with its notice and "Save from stream", while the stream's recording holds
  // frames the download lacks.
  if (!onlyInStream.empty()) co_return;
  const auto& texts = uiTexts(self);
  std::vector<std::tuple<QString, const char*, bool, bool>> next{{texts.newMeasurement(), kNextNewMeasurementButton, false, false}};
  // The archive is offered only when there is a way to open it, so an answer of 2 can come only
  // from this button. It is the emphasised one and therefore the default for Enter.
  if (openInArchive) next.emplace_back(texts.archive(), kNextArchiveButton, true, false);
  const int choice = co_await askChoice(self, kNextActionDialog, texts.measurementCompleted(), QString(), std::move(next));
  if (!self) co_return;
  // Both buttons lead to the reset, and so does a dismissed dialog. The page may be gone
  // afterwards, so the line below uses only the local copies; if the reset does not go through,
  // the archive is not opened either.
  const bool reset = co_await resetMeasurementBlocsContext(self, views);
  // The reset replaces this screen; the archive still opens the file the user asked for.
  if (reset && choice == 2 && openInArchive) openInArchive(file);
}

QCoro::Task<> MeasurementDoneOverview::discard() {
  QPointer<MeasurementDoneOverview> self = this;
  const auto connected = _views.views.devices ? _views.views.devices->state().connectedDevices() : std::vector<ConnectedDevicePtr>{};
  // Only the measurement's own devices lose their SD recordings.
  auto devices = ownConnectedDevices(connected, _inputs.deviceToConfig);
  const DeleteOption option = co_await askDiscard(this);
  if (option == DeleteOption::none || !self) co_return;
  // A copy, because the reset at the end of discardMeasurement can remove this page, and its
  // members with it, while the coroutine is still running.
  const LiveMeasuringViews views = _views;
  co_await discardMeasurement(self, views, option, std::move(devices));
}

QCoro::Task<> MeasurementDoneOverview::newMeasurement() {
  // Copied for the same reason: the views must remain valid when the reset takes the page away
  // during the wait.
  const MeasuringViews views = _views.views;
  co_await resetMeasurementBlocsContext(this, views);
}

}  // namespace quantorium
