/*
 * Builds the page on which a user aligns a video with its measurement and stores the result in the
 * measurement file. The column creates the controller; its callbacks and listener feed _videoSync
 * and _readyForSaving, and redraw turns these and the controller's state into the Save button and
 * a fresh set of editor inputs. Edits travel the other way, from the editor through the controller
 * to the column's playback. save is a coroutine that reads the video's file status, asks for
 * confirmation, writes the points and closes the page. _saving and _closed keep it from starting
 * during a write or after closing.
 */
#include "preview_video/tesmar_timeshift_screen.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <sys/stat.h>

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "preview_video/tesmar_measurement_preview.h"
#include "preview_video/video_sync_points_editor.h"
#include "recording/tesmar_metadata_rewrite.h"
#include "widgets/dialog_answer.h"
#include "widgets/page_navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace {

// The size is in bytes and the times are milliseconds since the Unix epoch. changedMs comes from
// st_ctim, which POSIX defines as the last change of the file's status.
struct VideoFileStatus {
  std::int64_t size = 0;
  std::int64_t changedMs = 0;
  std::int64_t modifiedMs = 0;
};

std::optional<VideoFileStatus> statusOf(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  auto ms = [](const timespec& time) {
    // Whole milliseconds, with the rest cut off: 12 s and 345678901 ns give 12345.
    return static_cast<std::int64_t>(time.tv_sec) * 1000 + static_cast<std::int64_t>(time.tv_nsec / 1000000);
  };
  return VideoFileStatus{static_cast<std::int64_t>(info.st_size), ms(info.st_ctim), ms(info.st_mtim)};
}

QString lastComponent(const std::filesystem::path& path) {
  const QString text = QString::fromStdString(path.string());
  const auto slash = text.lastIndexOf('/');
  // lastIndexOf gives -1 without a slash, and then the whole text is the name; "/data/a.mp4" gives
  // "a.mp4".
  return slash < 0 ? text : text.mid(slash + 1);
}

bool syncValidWithoutLegacyRule(const VideoSync& sync) { return VideoSynchronizationMap(sync, false).isValid(); }

QCoro::Task<bool> confirmSaving(QWidget* context) {
  const auto& texts = uiTexts(context);
  auto* dialog = new QDialog(context);
  dialog->setObjectName(TesmarTimeshiftScreen::kConfirmDialog);
  dialog->setWindowTitle(texts.warning());
  auto* layout = new QVBoxLayout(dialog);
  auto* title = new QLabel(texts.warning(), dialog);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  layout->addWidget(title);
  auto* message = new QLabel(texts.thisIsSavingSyncToFile(), dialog);
  message->setWordWrap(true);
  layout->addWidget(message);
  auto* buttons = new QDialogButtonBox(dialog);
  auto* cancel = buttons->addButton(texts.cancel(), QDialogButtonBox::RejectRole);
  cancel->setObjectName("timeshift-save-cancel");
  auto* ok = buttons->addButton(texts.ok(), QDialogButtonBox::AcceptRole);
  ok->setObjectName("timeshift-save-ok");
  ok->setDefault(true);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  layout->addWidget(buttons);
  const auto answer = co_await answerOf(dialog);
  co_return answer && *answer == QDialog::Accepted;
}

}  // namespace

bool timeshiftStepReadyForSaving(TesmarTimeshiftStep step) {
  // The switch has no default, so compilers can warn when a new step is not handled; the return
  // after it covers values outside the enumeration.
  switch (step) {
    case TesmarTimeshiftStep::ready:
    case TesmarTimeshiftStep::offsetVideo:
    case TesmarTimeshiftStep::scalePointVideo: return true;
    case TesmarTimeshiftStep::offsetMeasurement:
    case TesmarTimeshiftStep::scalePointMeasurement: return false;
  }
  return false;
}

TesmarTimeshiftScreen::TesmarTimeshiftScreen(TesmarTimeshiftScreenInputs inputs,
                                             TesmarTimeshiftColumn::Dependencies dependencies, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)) {
  setObjectName("tesmarTimeshiftScreen");
  const auto& texts = uiTexts(this);
  // Put through the same map as in the column, so page and column start from equal points, while
  // savedVideoSync below keeps the points as they were handed in.
  _videoSync = VideoSync(VideoSynchronizationMap(_inputs.video.syncOffset, false).points());

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);

  auto* appBar = new QWidget(this);
  appBar->setObjectName("timeshiftAppBar");
  auto* bar = new QHBoxLayout(appBar);
  bar->setContentsMargins(8, 4, 8, 4);
  auto* back = new QToolButton(appBar);
  back->setObjectName(kBackButton);
  back->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
  back->setToolTip(texts.back());
  connect(back, &QToolButton::clicked, this, [this] { close(false); });
  bar->addWidget(back);
  auto named = [&](QStyle::StandardPixmap icon, const std::filesystem::path& path, const char* name) {
    auto* iconLabel = new QLabel(appBar);
    iconLabel->setPixmap(style()->standardIcon(icon).pixmap(16, 16));
    bar->addWidget(iconLabel);
    auto* label = new QLabel(lastComponent(path), appBar);
    label->setObjectName(name);
    label->setToolTip(QString::fromStdString(path.string()));
    bar->addWidget(label);
    bar->addSpacing(16);
  };
  named(QStyle::SP_FileIcon, _inputs.measurementFile, "timeshift-measurement-name");
  named(QStyle::SP_MediaPlay, _inputs.video.videoFile, "timeshift-video-name");
  bar->addStretch(1);
  page->addWidget(appBar);

  auto* instructions = new QWidget(this);
  instructions->setObjectName("timeshiftInstructions");
  instructions->setAutoFillBackground(true);
  QPalette tint = instructions->palette();
  tint.setColor(QPalette::Window, tint.color(QPalette::Highlight).lighter(185));
  instructions->setPalette(tint);
  auto* row = new QHBoxLayout(instructions);
  row->setContentsMargins(12, 6, 12, 6);
  auto* help = new QLabel(texts.linkedVideoSynchronizationHelp(), instructions);
  help->setWordWrap(true);
  row->addWidget(help, 1);
  auto* saveColumn = new QVBoxLayout;
  _save = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), texts.save(), instructions);
  _save->setObjectName(kSaveButton);
  connect(_save, &QPushButton::clicked, this, [this] { runDetached(save()); });
  saveColumn->addWidget(_save);
  _saveError = new QLabel(instructions);
  _saveError->setObjectName(kSaveError);
  _saveError->setWordWrap(true);
  _saveError->setStyleSheet("color: #d32f2f;");
  _saveError->hide();
  saveColumn->addWidget(_saveError);
  row->addLayout(saveColumn);
  page->addWidget(instructions);

  // The column makes the controller the editor is wired to, so it comes first.
  TesmarTimeshiftSettings settings;
  settings.measurementFile = _inputs.measurementFile;
  settings.tesmarIoMagician = _inputs.ioMagician;
  settings.videoFile = _inputs.video.videoFile;
  settings.inputs = _inputs.inputs;
  settings.videoSync = _inputs.video.syncOffset;
  settings.onSyncPointsChanged = [](SyncPoint, SyncPoint) {};
  // Runs inside the column's constructor, before _column is assigned and the editor exists. The
  // listener may therefore call redraw early, which is why redraw checks _editor first.
  settings.onControllerCreated = [this](TesmarTimeshiftController& controller) {
    _controller = &controller;
    _controllerChanges = controller.addListener([this] { redraw(); });
  };
  settings.onStepChanged = [this](TesmarTimeshiftStep step) {
    updateStep(step);
    redraw();
  };
  settings.onVideoSyncChanged = [this](const VideoSync& sync) { setVideoSync(sync); };
  _column = new TesmarTimeshiftColumn(std::move(settings), std::move(dependencies), this);

  VideoSyncPointsEditorInputs editorInputs;
  editorInputs.videoSync = _videoSync;
  editorInputs.savedVideoSync = _inputs.video.syncOffset;
  editorInputs.selectedPoint = _controller ? _controller->selectedPoint() : 1;
  _editor = new VideoSyncPointsEditor(std::move(editorInputs), this);
  page->addWidget(_editor);
  page->addWidget(_column, 1);
  redraw();
}

TesmarTimeshiftScreen::~TesmarTimeshiftScreen() {
  // The column is deleted here rather than left to ~QWidget, which would delete it only after this
  // class's members are gone, though its callbacks use them. The listener goes first so that the
  // controller's shutdown cannot trigger redraw.
  _controllerChanges = {};
  // The column's controller calls back into this page while it goes.
  delete _column;
  _column = nullptr;
  _controller = nullptr;
}

void TesmarTimeshiftScreen::setVideoSync(const VideoSync& sync) {
  _videoSync = sync;
  redraw();
}

void TesmarTimeshiftScreen::updateStep(TesmarTimeshiftStep step) { _readyForSaving = timeshiftStepReadyForSaving(step); }

void TesmarTimeshiftScreen::redraw() {
  if (!_editor || !_save) return;
  const auto& texts = uiTexts(this);
  _save->setEnabled(!_saving && _controller && _readyForSaving && syncValidWithoutLegacyRule(_videoSync));
  VideoSyncPointsEditorInputs inputs;
  inputs.videoSync = _videoSync;
  inputs.savedVideoSync = _inputs.video.syncOffset;
  inputs.selectedPoint = _controller ? _controller->selectedPoint() : 1;
  if (_controller) {
    const auto& editing = _controller->editingPosition();
    inputs.currentPosition = editing.position;
    // The hint explains a refusal, so it waits until the playback is ready. With a point at
    // measurement time 2 s and the current position also at 2 s, positionTaken picks the text
    // about the taken time.
    if (_controller->isReady() && !_controller->canAddPoint()) {
      inputs.addPointHint = editing.positionTaken ? texts.syncPointAlreadyAtCurrentTime() : texts.syncPointsOrderInvalid();
    }
    if (_controller->canAddPoint()) {
      // onAddPoint stays empty unless a point can be added now. The callbacks test _controller
      // when they run, as the destructor resets it.
      inputs.onAddPoint = [this] {
        if (_controller) _controller->addSyncPoint();
      };
    }
  }
  inputs.onSyncChanged = [this](const VideoSync& sync) {
    // The column ignores an invalid set, so the playback keeps its previous points, but the page
    // stores it and redraw then disables Save until the set is valid again.
    if (_controller) _controller->applySynchronization(sync);
    setVideoSync(sync);
  };
  inputs.onSelectPoint = [this](int point) {
    if (_controller) _controller->selectSyncPoint(point);
    redraw();
  };
  inputs.onSelectedPointChanged = [this](int point) {
    // Moves the selection without a seek, unlike onSelectPoint; a changed value reaches redraw
    // through the controller's listener.
    if (_controller) _controller->setSelectedPoint(point);
  };
  inputs.onRemovePoint = [this](int point) {
    if (_controller) _controller->removeSyncPoint(point);
  };
  _editor->setInputs(std::move(inputs));
}

QCoro::Task<> TesmarTimeshiftScreen::save() {
  // The page can be deleted during a co_await, and the coroutine would then resume with a dangling
  // this. Each resume has to check self before touching a member.
  QPointer<TesmarTimeshiftScreen> self = this;
  if (_saving || _closed) co_return;
  const auto videoFile = _inputs.video.videoFile;
  const auto status = co_await runInWorker("video status",
                                           [videoFile](const CancellationToken&) { return statusOf(videoFile); });
  if (!self) co_return;
  const bool confirmed = co_await confirmSaving(this);
  // _closed is tested again because the page can be closed while the dialog waits, yet still
  // exist.
  if (!self || !confirmed || _closed) co_return;
  VideoSyncMetadata metadata;
  metadata.filename = videoFile.filename().string();
  if (status) {
    metadata.filesizeInBytes = status->size;
    metadata.createdAtMsSinceEpoch = status->changedMs;
    metadata.modifiedAtMsSinceEpoch = status->modifiedMs;
  } else {
    zelvoLog()->warning("Cannot read the status of " + videoFile.string());
  }
  // Read after the confirmation, so the points written are those held at that moment, not when
  // Save was pressed.
  metadata.videoSync = _videoSync;
  _saving = true;
  _saveError->hide();
  redraw();
  const auto written = co_await saveSyncToTesmarFile(_inputs.turns, _inputs.measurementFile, std::move(metadata));
  if (!self) co_return;
  // Reset before the redraw below, or Save would stay disabled after a failed write.
  _saving = false;
  const auto& texts = uiTexts(this);
  auto* messenger = SnackBarMessenger::of(this);
  if (written.isFailure()) {
    zelvoLog()->warning("Cannot save the video sync into " + _inputs.measurementFile.string() + ": " +
                        written.toString());
    _saveError->setText(texts.failed() + ": " + measurementFailureReason(texts, written.failure()));
    _saveError->show();
    if (messenger) messenger->showSnackBar(texts.failed());
    redraw();
    co_return;
  }
  // Done only after a successful write, so that later reads through the same ioMagician do not get
  // contents cached before it.
  if (_inputs.ioMagician) _inputs.ioMagician->invalidateCache(_inputs.measurementFile.string());
  if (messenger) messenger->showSnackBar(texts.done());
  close(true);
}

void TesmarTimeshiftScreen::close(bool saved) {
  if (_closed) return;
  _closed = true;
  // The callback is moved out first because pop may destroy this page; after it only locals are
  // touched. A moved-from std::function is left in an unspecified state, hence the explicit reset.
  auto closed = std::move(onClosed);
  onClosed = {};
  if (auto* navigator = findInTree<PageNavigator>(this)) navigator->pop();
  if (closed) closed(saved);
}

}  // namespace quantorium
