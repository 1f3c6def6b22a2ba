/*
 * Takes a measurement and its videos from the user's camera choice to a finished MP4. The flow
 * awaits a settings dialog, then a file picker, then an export page, and passes on what each one
 * returned. The dialog reads the videos' metadata in detached coroutines and rebuilds its list
 * from the answers. The page prepares a specification, hands it to the encoder run and redraws one
 * card as its stage changes. All of this runs on the UI event loop, so a widget may be destroyed
 * during any co_await. The coroutines therefore hold QPointers and test them after waiting, before
 * they touch a member.
 */
#include "video_export/tesmar_video_export.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>

#include "chart_views/tesmar_chart_page.h"
#include "foundation/async.h"
#include "foundation/detached_task.h"
#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"
#include "foundation/worker.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "video_export/composite_frame_renderer.h"
#include "widgets/file_picker.h"
#include "widgets/page_navigator.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace {

using namespace std::chrono_literals;

// How close a stretch must lie to a whole number to be taken as that number: 3.96 becomes 4, while
// 3.94 stays a fraction.
constexpr double kStretchSnap = 0.05;
// The limit is applied when the first choices are preselected, when probes refill an empty
// selection, when a box is checked and when the Export button is enabled. A new way to select
// cameras has to respect it too.
constexpr int kMaximumCameras = 4;
constexpr int kCardMaxWidth = 720;
constexpr int kResultIconSize = 72;
constexpr const char* kOutputFolderKey = "exportTesmarAnalysisVideo";

const std::string kLogPrefix = "tesmarVideoExport: ";
void logD(const std::string& text) { zelvoLog()->debug(kLogPrefix + text); }
void logI(const std::string& text) { zelvoLog()->info(kLogPrefix + text); }
void logW(const std::string& text) { zelvoLog()->warning(kLogPrefix + text); }
// The stack is optional because a trace belongs to the place that logs; callers that want one pass
// StackTrace::current() themselves.
void logE(const std::string& text, std::optional<StackTrace> stack = std::nullopt) {
  zelvoLog()->error(kLogPrefix + text, {.error = std::nullopt, .stackTrace = std::move(stack)});
}

std::string flagText(bool value) { return value ? "true" : "false"; }
std::string millisText(const QElapsedTimer& timer) { return std::to_string(timer.elapsed()) + "ms"; }
QString toQt(const std::string& text) { return QString::fromStdString(text); }

// Selections are keyed by the full path string, so two entries with the same path are selected and
// cleared together. An unreadable video does not count, even while its path is still in the set.
bool hasMetadataAndSelected(const ProbedVideo& probe, const std::set<std::string>& selected) {
  return probe.metadata && selected.count(probe.choice.file.string()) > 0;
}

QLabel* wrappedLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

// The row belongs to its parent widget, which frees it. The name becomes the object name, by which
// the row can be looked up.
QWidget* warningLine(const QString& text, const char* name, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(name);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* icon = new QLabel(row);
  icon->setPixmap(row->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(20, 20));
  layout->addWidget(icon, 0, Qt::AlignTop);
  layout->addWidget(wrappedLabel(text, row), 1);
  return row;
}

}  // namespace

// Brings a measured frame rate ratio to a value that can be compared with ==. Near a whole number
// it returns that number: 7.97 gives 8. Otherwise it cuts to three decimals without rounding up:
// 2.4567 gives trunc(2456.7) / 1000 = 2.456. The last pass through text yields the double that
// parsing those decimals gives, so equal stretches collapse in a std::set and are found again by
// std::find.
double normalizePlaybackStretch(double value) {
  const double nearest = std::round(value);
  if (std::fabs(value - nearest) <= kStretchSnap) return nearest;
  return std::stod(formatFixed(std::trunc(value * 1000) / 1000, 3));
}

// The stretch is how many times faster the camera captured than the composite plays: a capture
// rate four times kCompositeFps gives 4.
double playbackStretchForProfile(const VideoPlaybackProfile& profile) {
  return normalizePlaybackStretch(profile.captureFps / kCompositeFps);
}

// The set sorts the choices and drops duplicates. 1.0 is put in first and is also the smallest,
// because only cameras faster than the composite add a value. A camera at 1.04 times the composite
// rate snaps to 1 and adds nothing new.
std::vector<double> playbackOptions(const std::vector<ProbedVideo>& probes, const std::set<std::string>& selected) {
  std::set<double> options{1.0};
  for (const auto& probe : probes) {
    if (!hasMetadataAndSelected(probe, selected)) continue;
    const auto profile = inferVideoPlaybackProfile(probe.metadata->frameRate);
    if (profile.captureFps > kCompositeFps) options.insert(playbackStretchForProfile(profile));
  }
  return {options.begin(), options.end()};
}

// Suggests a slowed playback only when the selected fast cameras agree on one. Cameras at or below
// the composite rate have no vote: stretches {4} beside a normal camera give 4, {4, 8} give 1, and
// no fast camera gives 1.
double defaultPlaybackStretch(const std::vector<ProbedVideo>& probes, const std::set<std::string>& selected) {
  std::set<double> stretches;
  for (const auto& probe : probes) {
    if (!hasMetadataAndSelected(probe, selected)) continue;
    const auto profile = inferVideoPlaybackProfile(probe.metadata->frameRate);
    if (profile.captureFps > kCompositeFps) stretches.insert(playbackStretchForProfile(profile));
  }
  return stretches.size() == 1 ? *stretches.begin() : 1.0;
}

QString playbackLabel(const AppLocalizations& texts, double stretch) {
  // The exact comparison works because normalizePlaybackStretch returns whole numbers exactly.
  if (stretch == 1.0) return texts.videoExportRealTime();
  // Only the label is rounded to a whole number; the combo box keeps the exact stretch as item
  // data.
  return texts.videoExportFractionSpeed(static_cast<qint64>(std::llround(stretch)));
}

// Tells whether the second sync point is set but gives no usable scale between measurement and
// video time. With fewer than two points, or a second one still at its default, there is no scale
// to judge and the answer is false. Points 2 s apart in the measurement and 8 s apart in the video
// give 4, which is valid; a video distance of -1 s gives -0.5, which is not.
bool usesInvalidScalePoint(const VideoSync& sync) {
  const auto& points = sync.syncPoints();
  const SyncPoint zero{};
  if (points.size() < 2 || points[1] == zero) return false;
  const SyncPoint first = points[0];
  const auto dm = (points[1].measurementDuration - first.measurementDuration).count();
  // Tested before the division, so equal measurement times are reported as invalid instead of
  // dividing by zero.
  if (dm <= 0) return true;
  const double ratio =
      static_cast<double>((points[1].videoDuration - first.videoDuration).count()) / static_cast<double>(dm);
  return !(std::isfinite(ratio) && ratio > 0);
}

// The extension is appended, not replaced, so a dot inside the chosen name survives: "run.mov"
// becomes "run.mov.mp4", and "run.MP4" is left alone because case is ignored.
std::filesystem::path withMp4Extension(const std::filesystem::path& path) {
  if (QString::fromStdString(path.extension().string()).toLower() == ".mp4") return path;
  return std::filesystem::path(path.string() + ".mp4");
}

// Log text for a failure, with the absent fields left out. It starts with a space so that callers
// can append it directly to their message, as in " message=x | returnCode=1"; without a failure it
// is empty and adds nothing.
std::string failureDetails(const std::optional<VideoExportFailure>& failure) {
  if (!failure) return "";
  std::vector<std::string> parts{"message=" + failure->message};
  if (failure->returnCode) parts.push_back("returnCode=" + std::to_string(*failure->returnCode));
  if (auto cause = failure->causeText()) parts.push_back("cause=" + *cause);
  if (failure->command && !failure->command->empty()) parts.push_back("command=" + *failure->command);
  if (failure->failureStack && !failure->failureStack->empty()) parts.push_back("failureStack=" + *failure->failureStack);
  std::string text = " ";
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? " | " : "") + parts[i];
  return text;
}

// Pairs the videos with their stored synchronization by file name alone, so a video moved to
// another folder keeps its sync. The choices keep the order of videoPaths, and a video without an
// entry gets a default VideoSync.
std::vector<VideoChoice> videoChoicesFor(const std::vector<std::string>& videoPaths, const TesmarMetadata& metadata) {
  std::map<std::string, VideoSync> stored;
  // emplace does not overwrite, so the first of several entries with the same file name wins.
  for (const auto& entry : metadata.videoMetadata()) stored.emplace(entry.filename, entry.videoSync);
  std::vector<VideoChoice> choices;
  for (const auto& path : videoPaths) {
    const std::filesystem::path file(path);
    const auto found = stored.find(file.filename().string());
    choices.push_back({file, found == stored.end() ? VideoSync() : found->second});
  }
  return choices;
}

// ---------------------------------------------------------------------------------------------
// The settings dialog

TesmarVideoExportSettingsDialog::TesmarVideoExportSettingsDialog(std::vector<VideoChoice> choices, MetadataReader reader,
                                                                 QString timeoutMessage, QString failureMessage,
                                                                 QWidget* parent, Clock* clock)
    : QDialog(parent),
      _choices(std::move(choices)),
      _reader(std::move(reader)),
      _timeoutMessage(std::move(timeoutMessage)),
      _failureMessage(std::move(failureMessage)),
      _clock(clock ? clock : &Clock::system()) {
  // Builds the fixed frame of the dialog: an empty body layout above the button row. What fills
  // the body is made by rebuild(), which needs _body and _export, so both must exist before
  // startProbes() at the end.
  setObjectName(kObjectName);
  // Texts are looked up from the parent when there is one, otherwise from the dialog itself.
  const auto& texts = uiTexts(parent ? static_cast<QObject*>(parent) : this);
  setWindowTitle(texts.exportTesmarVideo());
  resize(680, 560);
  auto* outer = new QVBoxLayout(this);
  _body = new QVBoxLayout();
  outer->addLayout(_body, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* cancel = new QPushButton(texts.cancel(), this);
  cancel->setObjectName(kCancelButton);
  _export = new QPushButton(texts.exportAction(), this);
  _export->setObjectName(kExportButton);
  _export->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(_export);
  outer->addLayout(buttons);
  QObject::connect(cancel, &QPushButton::clicked, this, [this] { finishWith(std::nullopt); });
  QObject::connect(_export, &QPushButton::clicked, this, [this] {
    finishWith(TesmarVideoExportSelection{selectedWithMetadata(), _preset, _stretch});
  });
  // QDialog emits finished for accept and reject alike, and Escape or closing the window ends in
  // reject. Completing the future here, not in the button handlers, keeps run() from waiting on
  // after such an ending.
  QObject::connect(this, &QDialog::finished, this, [this](int) { _closed.complete(true); });
  // The first four videos are preselected before anything is known about them; applyFirstProbes()
  // later removes those that could not be read.
  for (std::size_t i = 0; i < _choices.size() && i < kMaximumCameras; ++i) _selected.insert(_choices[i].file.string());
  startProbes();
}

// Shows the dialog window-modal and waits without a nested event loop, since open() returns at
// once. The result is empty when the user cancels, closes the window or the dialog is destroyed
// during the wait.
QCoro::Task<std::optional<TesmarVideoExportSelection>> TesmarVideoExportSettingsDialog::run() {
  QPointer<TesmarVideoExportSettingsDialog> self = this;
  setWindowModality(Qt::WindowModal);
  open();
  // A local copy of the completer, so that the wait does not go through a member of a dialog that
  // may be destroyed.
  auto closed = _closed;
  co_await closed.future();
  if (!self) co_return std::nullopt;
  co_return _result;
}

void TesmarVideoExportSettingsDialog::finishWith(std::optional<TesmarVideoExportSelection> selection) {
  // The result has to be stored first: accept() and reject() emit finished, which completes the
  // future that run() reads the result after.
  _result = std::move(selection);
  if (_result) {
    accept();
  } else {
    reject();
  }
}

// Starts a fresh round of reads. Clearing _probes and _probeError before rebuild() is what brings
// up the spinner and disables Export until the answers are in.
void TesmarVideoExportSettingsDialog::startProbes() {
  logD("Starting metadata reads count=" + std::to_string(_choices.size()));
  _probes.reset();
  _probeError = false;
  rebuild();
  // Each round gets its own number. If a new round starts while round 3 is still reading, the
  // counter becomes 4 and the answers of round 3 are dropped when they arrive.
  runDetached(probeAll(++_generation));
}

void TesmarVideoExportSettingsDialog::retryProbes() {
  logI("Retrying video metadata reads");
  // Lets applyFirstProbes() run again, so the playback speed returns to its default. Videos still
  // checked stay checked if they can be read; one that failed before and succeeds now stays
  // unchecked unless the selection is empty.
  _initialised = false;
  startProbes();
}

// Runs one round for all videos and installs its answers in one go, so the list appears when the
// slowest read has ended. A failure of a single video arrives as data in its ProbedVideo; only an
// exception from the round as a whole leads to the error view.
QCoro::Task<> TesmarVideoExportSettingsDialog::probeAll(int generation) {
  QPointer<TesmarVideoExportSettingsDialog> self = this;
  std::vector<QCoro::Task<ProbedVideo>> reads;
  // QCoro tasks start when they are called, so the reads are all under way before the first wait
  // and their times overlap instead of adding up.
  for (const auto& choice : _choices) reads.push_back(probeVideo(choice));
  std::optional<std::vector<ProbedVideo>> probes;
  try {
    probes = co_await waitForAll(std::move(reads));
  } catch (const std::exception& error) {
    logE(std::string("Unexpected failure of the metadata reads: ") + error.what(), StackTrace::current());
  }
  // The pointer is tested first because _generation is a member and can only be read while the
  // dialog exists.
  if (!self || generation != _generation) co_return;
  if (!probes) {
    _probeError = true;
    rebuild();
    co_return;
  }
  _probes = std::move(probes);
  if (!_initialised) applyFirstProbes();
  rebuild();
}

// Reads one video and turns each outcome into a ProbedVideo with either metadata or a message for
// the list. A standard exception from the reader is caught as well, so one bad video does not
// spoil the others in the round. After its first wait the coroutine works on its local copies only
// and does not need the dialog.
QCoro::Task<ProbedVideo> TesmarVideoExportSettingsDialog::probeVideo(VideoChoice choice) {
  const auto path = choice.file.string();
  const auto reader = _reader;
  const auto timeoutMessage = _timeoutMessage;
  const auto failureMessage = _failureMessage;
  // Worded now: the dialog may be gone when the answer comes; the library is filled in then.
  const auto librariesMissing = uiTexts(this).videoLibrariesMissing(QStringLiteral("%1"));
  // The clock is only referenced, not owned, so it must outlive the reads and not just the dialog.
  Clock& clock = *_clock;
  logD("Reading video metadata path=" + path);
  QElapsedTimer watch;
  watch.start();
  ProbedVideo probed{choice, std::nullopt, std::nullopt};
  try {
    auto read = co_await withTimeout(clock, kProbeTimeout, reader(choice.file));
    // An empty optional means that kProbeTimeout passed first; a failed read arrives as a Result
    // that holds a failure.
    if (!read) {
      logW("Video metadata timed out path=" + path + " elapsed=" + millisText(watch));
      probed.failureMessage = timeoutMessage;
    } else if (read->isSuccess()) {
      const auto& m = read->value();
      logI("Video metadata read path=" + path + " elapsed=" + millisText(watch) + " duration=" + formatDuration(m.duration) +
           " size=" + std::to_string(m.width) + "x" + std::to_string(m.height) + " fps=" + formatDouble(m.frameRate) +
           " frames=" + std::to_string(m.amountOfFrames) +
           " orientation=" + (m.orientation == VideoMetadataOrientation::landscape ? "landscape" : "portrait"));
      probed.metadata = m;
    } else {
      const auto failure = read->failure();
      logW("Video metadata failed path=" + path + " elapsed=" + millisText(watch) + failureDetails(failure));
      // The most specific text wins: a missing library by name, then the failure's own message,
      // then the general one when that message is empty.
      if (failure && failure->missingLibrary) {
        probed.failureMessage = librariesMissing.arg(toQt(failure->missingLibrary->library));
      } else {
        probed.failureMessage = failure && !failure->message.empty() ? toQt(failure->message) : failureMessage;
      }
    }
  } catch (const std::exception& error) {
    logE("Unexpected video metadata error path=" + path + " elapsed=" + millisText(watch) + ": " + error.what(),
         StackTrace::current());
    probed.failureMessage = failureMessage;
  }
  co_return probed;
}

// Settles the selection once per first round or retry; _probes must be set. Unreadable videos are
// dropped, and only if nothing is left is the selection refilled from the readable ones. With six
// videos of which the first four fail, the fifth and sixth become selected; if just one of the
// four fails, the other three stay and nothing is added.
void TesmarVideoExportSettingsDialog::applyFirstProbes() {
  for (const auto& probe : *_probes) {
    if (!probe.metadata) _selected.erase(probe.choice.file.string());
  }
  if (_selected.empty()) {
    for (const auto& probe : *_probes) {
      if (!probe.metadata) continue;
      if (static_cast<int>(_selected.size()) >= kMaximumCameras) break;
      _selected.insert(probe.choice.file.string());
    }
  }
  // Comes after the selection is final, because the default speed depends on which cameras are
  // selected.
  _stretch = defaultPlaybackStretch(*_probes, _selected);
  _initialised = true;
}

// Handles a check box. Changing the cameras also resets the speed to the default for the new
// selection, which discards a speed the user had picked. The rebuild then refreshes which boxes
// are enabled, the warnings and the speed list.
void TesmarVideoExportSettingsDialog::setChecked(const std::string& path, bool checked) {
  if (checked) {
    // buildList() already disables the unchecked boxes at the limit; this keeps the selection
    // within it for other callers too.
    if (static_cast<int>(_selected.size()) >= kMaximumCameras) return;
    _selected.insert(path);
  } else {
    _selected.erase(path);
  }
  if (_probes) _stretch = defaultPlaybackStretch(*_probes, _selected);
  rebuild();
}

// The videos that would be exported, in the order of _probes and not in the order of checking.
// Both the Export button's state and the returned selection come from here, so the two agree. It
// is empty while reads are running or after the round failed.
std::vector<ProbedVideo> TesmarVideoExportSettingsDialog::selectedWithMetadata() const {
  std::vector<ProbedVideo> chosen;
  if (!_probes) return chosen;
  for (const auto& probe : *_probes) {
    if (hasMetadataAndSelected(probe, _selected)) chosen.push_back(probe);
  }
  return chosen;
}

// Replaces the whole body by one of three views: the spinner while there are neither probes nor an
// error, the error with a retry button, or the list. State lives in the members and not in the
// widgets, so nothing is lost when the old view goes.
void TesmarVideoExportSettingsDialog::rebuild() {
  if (_content) {
    // Out of the tree at once (a lookup must not find the old rows), freed once its signal ends.
    _body->removeWidget(_content);
    _content->hide();
    _content->setParent(nullptr);
    _content->deleteLater();
  }
  const auto& texts = uiTexts(this);
  if (!_probes && !_probeError) {
    auto* waiting = new QWidget(this);
    auto* layout = new QVBoxLayout(waiting);
    auto* spinner = new QProgressBar(waiting);
    // An equal minimum and maximum makes QProgressBar show a busy indicator without a value.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(240);
    layout->addStretch(1);
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    layout->addStretch(1);
    _content = waiting;
  } else if (_probeError) {
    auto* failure = new QWidget(this);
    auto* layout = new QVBoxLayout(failure);
    auto* icon = new QLabel(failure);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(48, 48));
    layout->addStretch(1);
    layout->addWidget(icon, 0, Qt::AlignCenter);
    layout->addWidget(wrappedLabel(_failureMessage, failure), 0, Qt::AlignCenter);
    auto* retry = new QPushButton(texts.retry(), failure);
    retry->setObjectName(kRetryButton);
    QObject::connect(retry, &QPushButton::clicked, this, [this] { retryProbes(); });
    layout->addWidget(retry, 0, Qt::AlignCenter);
    layout->addStretch(1);
    _content = failure;
  } else {
    _content = buildList();
  }
  _body->addWidget(_content);
  const auto count = selectedWithMetadata().size();
  // The count is zero without probes, so Export is also disabled during loading and after an
  // error.
  _export->setEnabled(_probes && count >= 1 && count <= static_cast<std::size_t>(kMaximumCameras));
}

// Builds the list view from _probes, which must be set. Controls get their value before their
// signal is connected; otherwise filling them in would call the handlers and start another rebuild
// from inside this one.
QWidget* TesmarVideoExportSettingsDialog::buildList() {
  const auto& texts = uiTexts(this);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget(scroll);
  auto* layout = new QVBoxLayout(list);
  layout->addWidget(wrappedLabel(texts.selectOneToFourCameras(), list));
  bool anyFailed = false;
  // At the limit only unchecked boxes are disabled, so the user can still uncheck one camera to
  // choose another.
  const bool full = static_cast<int>(_selected.size()) >= kMaximumCameras;
  for (const auto& probe : *_probes) {
    const auto path = probe.choice.file.string();
    const bool selected = _selected.count(path) > 0;
    auto* row = new QWidget(list);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 2, 0, 2);
    auto* box = new QCheckBox(row);
    box->setObjectName(toQt("tesmar-export-camera-" + path));
    box->setChecked(selected && probe.metadata);
    // A video without metadata cannot be checked at all; its row shows the failure message instead
    // of size and frame rate.
    box->setEnabled(probe.metadata.has_value() && (selected || !full));
    QObject::connect(box, &QCheckBox::toggled, this, [this, path](bool on) { setChecked(path, on); });
    rowLayout->addWidget(box, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout();
    auto* title = new QLabel(row);
    title->setText(title->fontMetrics().elidedText(toQt(probe.choice.file.filename().string()), Qt::ElideRight, 560));
    lines->addWidget(title);
    QLabel* subtitle = nullptr;
    if (probe.metadata) {
      subtitle = new QLabel(texts.videoExportVideoDescription(probe.metadata->width, probe.metadata->height,
                                                              toQt(formatFixed(probe.metadata->frameRate, 1))),
                            row);
    } else {
      anyFailed = true;
      subtitle = wrappedLabel(probe.failureMessage.value_or(_failureMessage), row);
      subtitle->setStyleSheet("color: #c62828;");
    }
    auto small = subtitle->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    subtitle->setFont(small);
    lines->addWidget(subtitle);
    rowLayout->addLayout(lines, 1);
    layout->addWidget(row);
  }
  if (anyFailed) {
    auto* retry = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), texts.retry(), list);
    retry->setObjectName(kRetryButton);
    QObject::connect(retry, &QPushButton::clicked, this, [this] { retryProbes(); });
    layout->addWidget(retry, 0, Qt::AlignLeft);
  }
  bool missingSync = false, invalidScale = false;
  // Only selected videos raise these warnings, and each warning appears once however many videos
  // cause it. They inform the user and do not disable Export.
  for (const auto& choice : _choices) {
    if (!_selected.count(choice.file.string())) continue;
    if (choice.videoSync.syncPoints().empty()) missingSync = true;
    if (usesInvalidScalePoint(choice.videoSync)) invalidScale = true;
  }
  if (missingSync) layout->addWidget(warningLine(texts.videoExportMissingSyncWarning(), kMissingSyncWarning, list));
  if (invalidScale) layout->addWidget(warningLine(texts.videoExportInvalidScaleWarning(), kInvalidScaleWarning, list));
  auto* divider = new QFrame(list);
  divider->setFrameShape(QFrame::HLine);
  layout->addWidget(divider);

  layout->addWidget(new QLabel(texts.videoExportQuality(), list));
  auto* quality = new QComboBox(list);
  quality->setObjectName(kQuality);
  quality->addItem(texts.videoExportBestQuality(), static_cast<int>(VideoExportPreset::best));
  quality->addItem(texts.videoExportFastEncoding(), static_cast<int>(VideoExportPreset::fastest));
  // The index relies on the order of the two addItem calls above, best first; reading the choice
  // back uses the item data and does not.
  quality->setCurrentIndex(_preset == VideoExportPreset::best ? 0 : 1);
  QObject::connect(quality, &QComboBox::currentIndexChanged, this, [this, quality](int) {
    _preset = static_cast<VideoExportPreset>(quality->currentData().toInt());
  });
  layout->addWidget(quality);

  auto options = playbackOptions(*_probes, _selected);
  // A stretch that no selected camera offers falls back to 1.0, which playbackOptions() includes
  // for any selection. The search for the current index below therefore finds an entry.
  if (std::find(options.begin(), options.end(), _stretch) == options.end()) _stretch = 1.0;
  layout->addWidget(new QLabel(texts.videoExportPlaybackSpeed(), list));
  auto* speed = new QComboBox(list);
  speed->setObjectName(toQt("tesmar-export-speed-" + formatDouble(_stretch)));
  for (double option : options) speed->addItem(playbackLabel(texts, option), option);
  speed->setCurrentIndex(static_cast<int>(std::find(options.begin(), options.end(), _stretch) - options.begin()));
  QObject::connect(speed, &QComboBox::currentIndexChanged, this, [this, speed](int) {
    _stretch = speed->currentData().toDouble();
    // Queued so that the combo box finishes handling the change before it is replaced. With the
    // dialog as context, Qt drops the call if the dialog is destroyed first. The rebuild is needed
    // because the box's object name contains the stretch.
    QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
  });
  layout->addWidget(speed);

  auto* hint = wrappedLabel(texts.videoExportSilentHint(), list);
  auto font = hint->font();
  font.setPointSizeF(font.pointSizeF() * 0.85);
  hint->setFont(font);
  layout->addWidget(hint);
  layout->addStretch(1);
  scroll->setWidget(list);
  return scroll;
}

// ---------------------------------------------------------------------------------------------
// The export page

TesmarVideoExportPage::Engine TesmarVideoExportPage::realEngine() {
  // The page reaches preparation, encoding, cancelling and the desktop only through these
  // functions, so another Engine can stand in for them without changing the page.
  Engine engine;
  engine.prepare = [](PreparationProgress progress, std::shared_ptr<TesmarIoMagician> magician,
                      TesmarCompositeVideoExportRequest request) {
    return prepareTesmarCompositeVideoExportSpec(std::move(progress), std::move(magician), std::move(request));
  };
  // The page's own encoder sessions, so it cancels the one it was told.
  auto encoders = std::make_shared<EncoderSessions>();
  engine.run = [encoders](std::function<bool()> isCancelled, std::function<void(const VideoExportFailure&)> onFailure,
                  std::function<void(const OverlayExportProgress&)> onProgress, std::function<void(int)> onSessionStarted,
                  std::filesystem::path outputPath, TesmarCompositeVideoExportSpec spec) {
    // The renderers paint on the export's workers, so each reads through a front end of its own.
    return startTesmarCompositeOverlayProcess(std::move(isCancelled), std::move(onFailure), std::move(onProgress),
                                              std::move(onSessionStarted), compositeRenderers(), std::move(outputPath),
                                              std::move(spec), encoders);
  };
  // Shares the registry with run above: a session id means something only to the EncoderSessions
  // object that the run was given. The captured shared pointer keeps that object alive for a
  // cancel that outlasts the page.
  engine.cancelSession = [encoders](int sessionId) { return encoders->cancel(sessionId); };
  engine.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  return engine;
}

TesmarVideoExportPage::TesmarVideoExportPage(TesmarCompositeVideoExportRequest request, std::filesystem::path outputPath,
                                             std::shared_ptr<TesmarIoMagician> magician, Engine engine, QWidget* parent)
    : QWidget(parent),
      _request(std::move(request)),
      _outputPath(std::move(outputPath)),
      _magician(std::move(magician)),
      _engine(std::move(engine)) {
  // Builds the fixed parts, the title bar and an empty card, and then starts the export without
  // further input. rebuild() uses _backButton and _cardLayout, so both are set before it is
  // called.
  setObjectName("tesmarVideoExportPage");
  const auto& texts = uiTexts(this);
  auto* column = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout();
  auto* back = new QPushButton(style()->standardIcon(QStyle::SP_ArrowBack), {}, this);
  back->setObjectName("video-export-back");
  back->setFlat(true);
  QObject::connect(back, &QPushButton::clicked, this, [this] {
    if (allowsLeaving()) close();
  });
  _backButton = back;
  bar->addWidget(back);
  auto* title = new QLabel(texts.exportTesmarVideo(), this);
  auto titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  titleFont.setBold(true);
  title->setFont(titleFont);
  bar->addWidget(title, 1);
  column->addLayout(bar);
  column->addStretch(1);
  auto* card = new QFrame(this);
  card->setObjectName("video-export-card");
  card->setFrameShape(QFrame::StyledPanel);
  card->setMaximumWidth(kCardMaxWidth);
  card->setMinimumWidth(std::min(kCardMaxWidth, 480));
  _cardLayout = new QVBoxLayout(card);
  _cardLayout->setContentsMargins(24, 24, 24, 24);
  column->addWidget(card, 0, Qt::AlignHCenter);
  column->addStretch(2);

  logI("Export page initialized measurement=" + _request.displayFile.string() + " output=" + _outputPath.string() +
       " videos=" + std::to_string(_request.videos.size()) + " preset=" + std::string(nameOf(_request.preset)) +
       " playbackStretch=" + formatDouble(_request.playbackStretch));
  rebuild();
  // Comes last because the coroutine starts at once and reads the page's members before its first
  // wait.
  runDetached(start(QPointer<TesmarVideoExportPage>(this)));
}

TesmarVideoExportPage::~TesmarVideoExportPage() {
  // The running start() finds the page gone and stops; the encoder session is cancelled.
  runDetached(cancellation()->cancel());
}

// Created on first use and then shared. start() keeps a reference of its own, so the callbacks it
// gave to the encoder run can still ask whether a cancel was requested after the page is gone.
std::shared_ptr<TesmarVideoExportCancellation> TesmarVideoExportPage::cancellation() {
  if (!_cancellation) {
    auto cancelSession = _engine.cancelSession;
    _cancellation = TesmarVideoExportCancellation::create([cancelSession](int sessionId) -> QCoro::Task<> {
      // Errors end here in the log, since the cancel is run detached and has no caller that could
      // handle them.
      try {
        co_await cancelSession(sessionId);
        logI("Cancellation sent to FFmpeg sessionId=" + std::to_string(sessionId));
      } catch (const std::exception& error) {
        logE("Failed to cancel FFmpeg sessionId=" + std::to_string(sessionId) + ": " + error.what(), StackTrace::current());
      }
    });
  }
  return _cancellation;
}

// Only asks, without creating a cancellation; none yet means that none was requested.
bool TesmarVideoExportPage::cancelRequested() const { return _cancellation && _cancellation->requested(); }

// Asks for the end of the export but does not end it: the stage becomes cancelling now and turns
// into cancelled when start() comes back from its wait and sees the request. A second call, or one
// after the export has ended, does nothing.
void TesmarVideoExportPage::cancel() {
  if (!inProgress() || cancelRequested()) return;
  // There is no session id while the specification is still being prepared. The request counts all
  // the same, because start() and the run's isCancelled check ask the cancellation and not the
  // session.
  const auto session = cancellation()->sessionId();
  logI("Cancellation requested stage=" +
       std::string(_stage == Stage::preparing ? "preparing" : _stage == Stage::encoding ? "encoding" : "cancelling") +
       " sessionId=" + (session ? std::to_string(*session) : "null"));
  setStage(Stage::cancelling);
  runDetached(cancellation()->cancel());
}

// Refuses to leave during an export and treats the attempt as a cancel. Further attempts are
// refused until start() has set a final stage; after that leaving is allowed.
bool TesmarVideoExportPage::allowsLeaving() {
  if (!inProgress()) return true;
  cancel();
  return false;
}

// A given onClose takes precedence over the navigator found in the widget tree. With neither of
// them nothing happens.
void TesmarVideoExportPage::close() {
  if (onClose) {
    onClose();
  } else if (auto* navigator = findInTree<PageNavigator>(this)) {
    navigator->pop();
  }
}

void TesmarVideoExportPage::setStage(Stage stage) {
  _stage = stage;
  rebuild();
}

// Thins out the progress log. With step 10 and 20% logged last, a fraction of 0.299 is cut to 29%
// and skipped, and 0.3 or a little more is the next to be logged. 100% passes regardless of the
// step. Cutting instead of rounding keeps 100% from showing up before the work is done.
void TesmarVideoExportPage::logProgress(const std::string& stage, int step, double fraction,
                                        std::optional<std::int64_t> rendered, std::optional<std::int64_t> total) {
  const int percent = static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * 100));
  // Each stage has its own last value, so encoding starts to count afresh after preparation
  // reached 100%. Any name other than "preparation" uses the encoding value.
  int& last = stage == "preparation" ? _lastPreparationPercent : _lastEncodingPercent;
  if (percent < 100 && percent < last + step) return;
  last = percent;
  std::string text = stage + " progress=" + std::to_string(percent) + "%";
  if (rendered && total) text += " frames=" + std::to_string(*rendered) + "/" + std::to_string(*total);
  logD(text);
}

// Ends the export as failed. The log gets all the details, but the card shows only the failure's
// own message; without one, _errorMessage is empty and rebuild() shows the general text. That is
// why an exception's text stays in the log.
void TesmarVideoExportPage::fail(const std::string& message, const std::optional<VideoExportFailure>& failure,
                                 const std::optional<std::string>& error) {
  logE(message + failureDetails(failure) + (error ? " error=" + *error : ""), StackTrace::current());
  // Set before the stage, because setStage() rebuilds the card from it.
  _errorMessage = failure && !failure->message.empty() ? std::optional<QString>(toQt(failure->message)) : std::nullopt;
  setStage(Stage::failed);
}

// Runs the export from preparation to a final stage. It takes a QPointer because the page may be
// destroyed at any wait; on entry the page must exist. After preparing and after encoding the
// order of tests is the same: page gone, cancel requested, then the result.
QCoro::Task<> TesmarVideoExportPage::start(QPointer<TesmarVideoExportPage> self) {
  QElapsedTimer watch;
  watch.start();
  // Copies of all that the run needs, taken while the page surely exists, so the waits below do
  // not depend on its members.
  auto engine = self->_engine;
  auto magician = self->_magician;
  auto request = self->_request;
  const auto outputPath = self->_outputPath;
  const auto cancellation = self->cancellation();
  try {
    logI("Preparing export specification");
    auto prepared = co_await engine.prepare(
        [self](double fraction) {
          // Stops late progress from redrawing the card once a cancel was requested or the page is
          // gone.
          if (!self || self->cancelRequested()) return;
          self->logProgress("preparation", 25, fraction);
          self->_progress = std::clamp(fraction, 0.0, 1.0);
          self->rebuild();
        },
        magician, request);
    if (!self) {
      logW("Export page disposed while preparing");
      co_return;
    }
    // Tested before the result, so a preparation that fails after a cancel request ends as
    // cancelled and not as an error.
    if (self->cancelRequested()) {
      logI("Export cancelled while preparing elapsed=" + millisText(watch));
      self->setStage(Stage::cancelled);
      co_return;
    }
    if (prepared.isFailure()) {
      const auto failure = prepared.failure();
      self->fail(failure && !failure->message.empty() ? failure->message : "Could not prepare TESMAR video export", failure);
      co_return;
    }
    const auto& spec = prepared.value();
    logI("Export specification ready elapsed=" + millisText(watch) +
         " measurementFrames=" + std::to_string(spec.measurementFrames) +
         " measurementDuration=" + formatDuration(spec.measurementDuration) +
         " sampleRate=" + formatDuration(spec.sampleRate) + " outputFrames=" + std::to_string(spec.outputFrameCount()) +
         " outputDuration=" + formatDuration(spec.outputDuration()) + " tracks=" + std::to_string(spec.tracks.size()));
    for (const auto& track : spec.tracks) {
      logD("Resolved video track label=" + track.label + " path=" + track.metadata.path +
           " metadataDuration=" + formatDuration(track.metadata.duration) +
           " metadataFps=" + formatDouble(track.metadata.frameRate) +
           " measurementToVideoScale=" + formatDouble(track.measurementToVideoScale) +
           " videoIntercept=" + formatDuration(track.videoIntercept) +
           " detectedPlaybackStretch=" + formatDouble(track.detectedPlaybackStretch) +
           " hasStoredSync=" + flagText(track.hasStoredSync) + " usedScaleFallback=" + flagText(track.usedScaleFallback));
      // Both fallbacks are only logged; the export goes on with them.
      if (!track.hasStoredSync) logW("Using zero-offset synchronization fallback track=" + track.label);
      if (track.usedScaleFallback) logW("Using scale 1 fallback track=" + track.label);
    }
    // Preparation and encoding share one progress value from 0 to 1, so the bar starts again at
    // zero for encoding. It is reset before setStage(), which redraws.
    self->_progress = 0;
    self->setStage(Stage::encoding);
    logI("Starting renderer and FFmpeg process output=" + outputPath.string());
    // A destroyed page counts as a cancel, so the run does not go on encoding for nobody. The
    // failure callback only logs; the card's failed state comes from the returned outcome, so it
    // is set once.
    auto outcome = co_await engine.run(
        [self, cancellation] { return !self || cancellation->requested(); },
        [](const VideoExportFailure& failure) { logE("Exporter reported an error:" + failureDetails(failure)); },
        [self](const OverlayExportProgress& progress) {
          if (!self) return;
          self->logProgress("encoding", 10, progress.progress, progress.renderedFrames, progress.totalFrames);
          // From the first report on, rebuild() also shows the frame count below the bar.
          self->_encoderProgress = progress;
          self->_progress = std::clamp(progress.progress, 0.0, 1.0);
          self->rebuild();
        },
        [cancellation](int sessionId) {
          logI("FFmpeg session started sessionId=" + std::to_string(sessionId));
          runDetached(cancellation->sessionStarted(sessionId));
        },
        outputPath, spec);
    if (!self) {
      logW("Export page disposed while encoding");
      co_return;
    }
    if (self->cancelRequested()) {
      logI("Export cancelled while encoding elapsed=" + millisText(watch));
      self->setStage(Stage::cancelled);
      co_return;
    }
    if (outcome.isSuccess()) {
      // The size is read on a worker to keep file access off the UI loop, and it is wanted for the
      // log only. The error_code overload does not throw when the file cannot be examined, so the
      // log then says null and the export still counts as completed.
      const auto size = co_await runInWorker("video-export-size", [outputPath](const CancellationToken&) {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(outputPath, error);
        return error ? std::optional<std::uintmax_t>() : std::optional<std::uintmax_t>(bytes);
      });
      logI("Export completed elapsed=" + millisText(watch) + " output=" + outputPath.string() +
           " bytes=" + (size ? std::to_string(*size) : "null"));
      // Waiting for the size gave the page another chance to be destroyed, so it is tested again
      // before the stage is set.
      if (!self) co_return;
      self->_progress = 1;
      self->setStage(Stage::completed);
      co_return;
    }
    const auto failure = outcome.failure();
    // The fixed text goes to the log only. When the failure has no message, the card falls back to
    // its general wording.
    self->fail(failure && !failure->message.empty() ? failure->message : "TESMAR video export failed", failure);
  } catch (const std::exception& error) {
    if (self) {
      self->fail("Unexpected TESMAR video export error", std::nullopt, std::string(error.what()));
    } else {
      logE(std::string("Unexpected TESMAR video export error error=") + error.what(), StackTrace::current());
    }
  }
}

void TesmarVideoExportPage::openOutputFolder() {
  // Made absolute first, because a bare name such as "clip.mp4" has an empty parent path and would
  // give no folder to open.
  const auto folder = std::filesystem::absolute(_outputPath).parent_path();
  const QUrl url = QUrl::fromLocalFile(toQt(folder.string()));
  const auto uri = url.toString().toStdString();
  logD("Opening output folder uri=" + uri);
  // An Engine may leave openUrl empty; the button then only writes a warning to the log.
  if (!_engine.openUrl) {
    logW("Cannot open output folder uri=" + uri);
    return;
  }
  try {
    if (_engine.openUrl(url)) {
      logI("Output folder opened uri=" + uri);
    } else {
      logW("Output folder launch returned false uri=" + uri);
    }
  } catch (const std::exception& error) {
    logE("Opening output folder failed uri=" + uri + ": " + error.what(), StackTrace::current());
  }
}

// Replaces the card's content to match the stage and runs on each reported step of progress as
// well. The old content is freed with deleteLater(), because a rebuild can start from a click on
// the Cancel button inside it.
void TesmarVideoExportPage::rebuild() {
  if (_cardContent) {
    _cardLayout->removeWidget(_cardContent);
    _cardContent->hide();
    _cardContent->setParent(nullptr);
    _cardContent->deleteLater();
  }
  // While an export runs the card's Cancel button takes the place of the back button.
  _backButton->setVisible(!inProgress());
  const auto& texts = uiTexts(this);
  auto* content = new QWidget(this);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  const auto heading = [&](const QString& text) {
    auto* label = wrappedLabel(text, content);
    label->setObjectName(kHeading);
    auto font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setBold(true);
    label->setFont(font);
    return label;
  };
  if (inProgress()) {
    layout->addWidget(heading(_stage == Stage::preparing  ? texts.videoExportPreparing()
                              : _stage == Stage::encoding ? texts.videoExportEncoding()
                                                          : texts.videoExportCancelling()));
    auto* bar = new QProgressBar(content);
    bar->setRange(0, 1000);
    // The range of 1000 gives steps of a tenth of a percent: 0.1234 becomes 123.
    bar->setValue(static_cast<int>(std::lround(_progress * 1000)));
    bar->setTextVisible(false);
    layout->addWidget(bar);
    if (_encoderProgress) {
      auto* frames = new QLabel(texts.videoExportFrameProgress(_encoderProgress->renderedFrames, _encoderProgress->totalFrames),
                                content);
      frames->setObjectName(kFrameProgress);
      frames->setAlignment(Qt::AlignCenter);
      layout->addWidget(frames);
    }
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* cancelButton = new QPushButton(texts.cancel(), content);
    cancelButton->setObjectName(kCancelButton);
    // Disabled once the cancel was requested, while the page waits for start() to wind down.
    cancelButton->setEnabled(_stage != Stage::cancelling);
    QObject::connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    row->addWidget(cancelButton);
    layout->addLayout(row);
  } else {
    // The values set here are those of a completed export; the cancelled and failed stages
    // overwrite them below.
    QStyle::StandardPixmap icon = QStyle::SP_DialogApplyButton;
    QString colour = "#2e7d32";
    QString title = texts.videoExportSaved();
    QString message = toQt(_outputPath.string());
    if (_stage == Stage::cancelled) {
      icon = QStyle::SP_DialogCancelButton;
      colour = "#757575";
      title = texts.videoExportCancelled();
      message = texts.videoExportPartialFileRemoved();
    } else if (_stage == Stage::failed) {
      icon = QStyle::SP_MessageBoxCritical;
      colour = "#c62828";
      title = texts.videoExportFailed();
      message = _errorMessage.value_or(texts.unexpectedErrorOccurred());
    }
    auto* iconLabel = new QLabel(content);
    iconLabel->setPixmap(style()->standardIcon(icon).pixmap(kResultIconSize, kResultIconSize));
    iconLabel->setStyleSheet("color: " + colour + ";");
    layout->addWidget(iconLabel, 0, Qt::AlignHCenter);
    auto* titleLabel = heading(title);
    titleLabel->setStyleSheet("color: " + colour + ";");
    layout->addWidget(titleLabel);
    auto* messageLabel = wrappedLabel(message, content);
    messageLabel->setObjectName(kMessage);
    // Lets the user copy the output path or the error text.
    messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(messageLabel);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    if (_stage == Stage::completed) {
      auto* open = new QPushButton(style()->standardIcon(QStyle::SP_DirOpenIcon), texts.openFolder(), content);
      open->setObjectName(kOpenFolderButton);
      QObject::connect(open, &QPushButton::clicked, this, [this] { openOutputFolder(); });
      row->addWidget(open);
    }
    auto* done = new QPushButton(texts.doneAction(), content);
    done->setObjectName(kDoneButton);
    done->setDefault(true);
    QObject::connect(done, &QPushButton::clicked, this, [this] { close(); });
    row->addWidget(done);
    layout->addLayout(row);
  }
  // Kept so that the next rebuild can find this content and remove it.
  _cardContent = content;
  _cardLayout->addWidget(content);
}

// ---------------------------------------------------------------------------------------------
// The flow

QCoro::Task<> startTesmarVideoExportFlow(QWidget* context, int fractionDigitsForce, int fractionDigitsPressure,
                                         std::filesystem::path measurementFile, RawTesmarMeasurementInformation info,
                                         std::shared_ptr<TesmarIoMagician> magician,
                                         std::optional<TesmarPressureHysteresisFilter> pressureHysteresisFilter,
                                         bool smoothedPressureColors, bool swapLeftRightColors,
                                         std::vector<std::string> videoPaths, MetadataReader reader,
                                         TesmarVideoExportPage::Engine engine) {
  // Leads from the videos to a closed export page and returns early when the user cancels or the
  // context widget is destroyed. The context is the parent of the dialog and the starting point
  // for finding texts, picker and navigator, so it is tested again after each wait that precedes
  // such a use.
  QPointer<QWidget> place = context;
  QElapsedTimer watch;
  watch.start();
  logI("Flow started measurement=" + measurementFile.string() + " videos=" + std::to_string(videoPaths.size()) +
       " storedSyncEntries=" + std::to_string(info.metadata.videoMetadata().size()));
  try {
    if (videoPaths.empty()) {
      logW("Flow stopped because no video paths were supplied");
      co_return;
    }
    if (!place) co_return;
    const auto& texts = uiTexts(place);
    auto choices = videoChoicesFor(videoPaths, info.metadata);
    // The dialog is a child of the context and is destroyed with it, hence the QPointer. If that
    // happens run() returns nothing, and deleteLater() is called only on a dialog that still
    // exists.
    QPointer<TesmarVideoExportSettingsDialog> dialog = new TesmarVideoExportSettingsDialog(
        choices, reader, texts.videoExportMetadataTimeout(), texts.videoExportMetadataFailed(), place);
    auto selection = co_await dialog->run();
    if (dialog) dialog->deleteLater();
    if (!selection) {
      logI("Flow cancelled in export settings");
      co_return;
    }
    if (!place) {
      logW("Flow stopped because its context was disposed after selection");
      co_return;
    }
    std::string paths;
    for (const auto& video : selection->videos) paths += (paths.empty() ? "" : ", ") + video.choice.file.string();
    logI("Settings accepted videos=" + std::to_string(selection->videos.size()) +
         " preset=" + std::string(nameOf(selection->preset)) +
         " playbackStretch=" + formatDouble(selection->playbackStretch) + " paths=" + paths);

    // The suggested name is the measurement's name without its last extension, so "trial.dat"
    // suggests "trial_tesmar_video.mp4".
    const auto picked = co_await filePickerOf(place).saveFile({"mp4"}, QString(kOutputFolderKey), uiTexts(place).exportTesmarVideo(),
                                                       toQt(measurementFile.stem().string() + "_tesmar_video.mp4"));
    if (!picked) {
      logI("Flow cancelled in output file picker");
      co_return;
    }
    if (!place) {
      logW("Flow stopped because its context was disposed after file picker");
      co_return;
    }
    const auto outputPath = withMp4Extension(std::filesystem::path(picked->toStdString()));

    TesmarCompositeVideoExportRequest request;
    request.displayFile = measurementFile;
    for (const auto& video : selection->videos) {
      // Reading metadata without a test relies on the dialog, whose selection holds only videos
      // that have it.
      request.videos.push_back({video.choice.file, video.choice.videoSync, video.choice.file.filename().string(),
                                inferVideoPlaybackProfile(video.metadata->frameRate)});
    }
    request.playbackStretch = selection->playbackStretch;
    request.preset = selection->preset;
    request.forceWindow = kCompositeForceWindow;
    request.fractionDigitsForce = fractionDigitsForce;
    request.fractionDigitsPressure = fractionDigitsPressure;
    request.smoothedPressureColors = smoothedPressureColors;
    request.swapLeftRightColors = swapLeftRightColors;
    request.pressureHysteresisFilter = pressureHysteresisFilter;
    request.deviceLegendName = configStyleDeviceNameForLegend;
    logI("Opening export page output=" + outputPath.string() + " smoothedColor=" + flagText(smoothedPressureColors) +
         " swapLeftRightColors=" + flagText(swapLeftRightColors) + " forceDigits=" + std::to_string(fractionDigitsForce) +
         " pressureDigits=" + std::to_string(fractionDigitsPressure) +
         " pressureFilter=" + flagText(pressureHysteresisFilter.has_value()));

    auto* navigator = findInTree<PageNavigator>(place);
    if (!navigator) {
      logW("Flow stopped because no navigator can show the export page");
      co_return;
    }
    auto* page = new TesmarVideoExportPage(std::move(request), outputPath, magician, std::move(engine));
    // The lambda below completes its own copy of the completer, so copies must share one state.
    Completer<bool> closed;
    // Connected before the page is pushed, so its end cannot be missed. The flow waits for the
    // page to be destroyed, not merely hidden, and so relies on pop() leading to its deletion.
    QObject::connect(page, &QObject::destroyed, [closed]() mutable { closed.complete(true); });
    // The navigator is held by a plain pointer and has to outlive the page.
    page->onClose = [navigator] { navigator->pop(); };
    navigator->push(page);
    co_await closed.future();
    logI("Flow page closed elapsed=" + millisText(watch));
  } catch (const std::exception& error) {
    logE("Unexpected flow error after " + millisText(watch) + ": " + error.what(), StackTrace::current());
    // Logged here for the elapsed time, then passed on, so whoever awaits the flow still learns of
    // the error.
    throw;
  }
}

}  // namespace quantorium
