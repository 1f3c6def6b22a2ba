/*
 * Repairs a damaged force file by way of a temporary rewrite, after the user has agreed to it. The
 * gate widget starts its check while it is being constructed, calls the hand-off when the check
 * says yes, and builds its page from the path that comes back. The hand-off opens the dialog,
 * whose Yes button starts the cubit's repair; the cubit emits states and the dialog redraws itself
 * from them. Widgets can disappear during a co_await, so the gate and the hand-off hold QPointers
 * across the waits, while the cubit holds a shared pointer to itself.
 */
#include "archive_browser/auto_recovery.h"

#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "archive_browser/archive_open.h"
#include "core/atomic_file.h"
#include "core/file_kinds.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "force_files/pdo_reader.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace fs = std::filesystem;

namespace {

// Both paths are resolved first, so links and dot segments do not hide a match, and whole path
// components are compared. With the folder /a/load, the file /a/load/d/x.load uses up all the
// folder's components and is inside, while /a/load2/x.load differs at load2 and is not. The folder
// itself does not count as inside.
bool liesInside(const fs::path& file, const fs::path& folder) {
  std::error_code ignored;
  const auto f = fs::weakly_canonical(file, ignored);
  const auto d = fs::weakly_canonical(folder, ignored);
  auto [end, _] = std::mismatch(d.begin(), d.end(), f.begin(), f.end());
  return end == d.end() && f != d;
}

// Expects a state with a failure set. An unrepairable file gets the general translated text and
// its technical detail stays in the log; a failure to place the file shows the detail itself,
// since that names the file operation that went wrong.
QString failureText(const AppLocalizations& texts, const AutoRecoveryState& state) {
  const QString reason = state.failure == AutoRecoveryFailure::notRepairable
                             ? texts.measurementFileCorrupted()
                             : QString::fromStdString(state.failureDetail);
  return texts.autoRecoveryFailed(reason);
}

}  // namespace

QCoro::Task<bool> isMeasurementNecessaryToAutoRecover(std::filesystem::path file) {
  auto read = co_await OmbrilexIoMagician::create()->partialMeasurementByFrameNumber(file, 0, 1);
  if (read.isSuccess()) co_return false;
  // A failure that carries no reason counts as not repairable, so the file goes on to its normal
  // page instead of the recovery question.
  co_return read.hasFailureValue() && canBeAutoRecovered(*read.failure());
}

std::string toString(const AutoRecoveryState& state) {
  std::string failure = "none";
  if (state.failure) failure = *state.failure == AutoRecoveryFailure::notRepairable ? "notRepairable" : "notPutInPlace";
  return "AutoRecoveryState(file: " + state.file.string() + ", isRecovering: " + (state.isRecovering ? "true" : "false") +
         ", isDone: " + (state.isDone ? "true" : "false") + ", failure: " + failure + ")";
}

Result<std::string, std::filesystem::path> finalizeRecoveredFiles(const fs::path& damaged, const fs::path& sanitised,
                                                                  const FileStorageRepository& storage) {
  // The damaged contents are kept before anything replaces them.
  auto kept = copyToFreeName(damaged, LoadKind::corrupted(damaged).path(storage));
  // Returning here leaves the damaged file untouched, because nothing has been replaced or removed
  // yet.
  if (kept.isFailure()) return Failure(kept.failure().value_or("Cannot copy " + damaged.string()));

  // The location decides whether the path survives: inside the archive the repaired file takes
  // over the damaged file's path, elsewhere it gets a new one.
  const bool inArchive = liesInside(damaged, storage.loadDirPath());
  fs::path target = damaged;
  if (inArchive) {
    auto placed = copyFileAtomically(sanitised, target, ExistingTarget::replace);
    if (placed.isFailure()) return Failure(placed.failure().value_or("Cannot copy " + sanitised.string()));
  } else {
    auto placed = copyToFreeName(sanitised, LoadKind::convert(damaged).path(storage));
    if (placed.isFailure()) return Failure(placed.failure().value_or("Cannot copy " + sanitised.string()));
    // The free name may differ from the one asked for when that was taken, so the path must come
    // from the copy's result.
    target = placed.value();
  }
  // From here on the repaired file is in place. A removal that fails leaves a surplus file behind
  // but does not turn the result into a failure.
  std::error_code error;
  if (!inArchive) fs::remove(damaged, error);  // its contents are in the corrupted copy
  fs::remove(sanitised, error);
  return Success(target);
}

std::shared_ptr<AutoRecoveryCubit> AutoRecoveryCubit::create(std::filesystem::path file,
                                                             std::shared_ptr<OmbrilexIOrepository> io,
                                                             FileStorageRepository storage) {
  // The constructor is private, which rules out make_shared. The cubit must be owned by a
  // shared_ptr because recover() calls shared_from_this().
  return std::shared_ptr<AutoRecoveryCubit>(new AutoRecoveryCubit(std::move(file), std::move(io), std::move(storage)));
}

// A null repository is replaced by a new one, so recover() can use _io without checking it.
AutoRecoveryCubit::AutoRecoveryCubit(std::filesystem::path file, std::shared_ptr<OmbrilexIOrepository> io,
                                     FileStorageRepository storage)
    : Cubit(AutoRecoveryState{std::move(file)}),
      _io(io ? std::move(io) : std::make_shared<OmbrilexIOrepository>()),
      _storage(std::move(storage)) {}

QCoro::Task<> AutoRecoveryCubit::recover() {
  // A state with a failure passes this test, so a stopped repair can be started again on the same
  // damaged file.
  if (state().isRecovering || state().isDone) co_return;
  // Keeps the cubit alive until the coroutine ends, even if the dialog that started the repair is
  // destroyed in the meantime.
  auto self = shared_from_this();
  const fs::path damaged = state().file;
  emit(AutoRecoveryState{damaged, true});
  // The workers capture copies of the storage and the paths, so they read no members of the cubit
  // from another thread.
  const auto storage = _storage;
  auto temporary = co_await runInWorker("auto-recovery-target", [storage, damaged](const auto&) {
    return LoadKind::temporary(damaged).createFile(storage);
  });
  // Common end of the failing paths. The state returns to the damaged path with both flags false;
  // the detail is logged before it is moved into the state.
  const auto stop = [&](AutoRecoveryFailure failure, std::string detail) {
    zelvoLog()->warning("Auto recovery of " + damaged.string() + " stopped: " + detail);
    emit(AutoRecoveryState{damaged, false, false, failure, std::move(detail)});
  };
  if (temporary.isFailure()) {
    stop(AutoRecoveryFailure::notPutInPlace, temporary.failure().value_or("no temporary file"));
    co_return;
  }
  const fs::path sanitised = temporary.value();
  auto repaired = co_await _io->ombrilexIoMagician->chunkSizeSanitation(damaged, sanitised);
  if (repaired.isFailure()) {
    // A rewrite that failed may leave a partial temporary file, which is removed before the
    // failure is announced.
    co_await runInWorker("auto-recovery-cleanup", [sanitised](const auto&) {
      std::error_code ignored;
      fs::remove(sanitised, ignored);
    });
    stop(AutoRecoveryFailure::notRepairable,
         repaired.hasFailureValue() ? quantorium::toString(*repaired.failure()) : std::string("the repair failed"));
    co_return;
  }
  auto placed = co_await runInWorker("auto-recovery-finalize", [damaged, sanitised, storage](const auto&) {
    return finalizeRecoveredFiles(damaged, sanitised, storage);
  });
  if (placed.isFailure()) {
    stop(AutoRecoveryFailure::notPutInPlace, placed.failure().value_or("the repaired file was not moved"));
    co_return;
  }
  const fs::path final = placed.value();
  // Readers kept for the old contents of the path must not be served again.
  _io->ombrilexIoMagician->invalidateCache(final.string());
  // Emitted after the cache is invalidated, so a listener that opens the file on this state does
  // not meet the old readers. The state's file is now the repaired path.
  emit(AutoRecoveryState{final, false, true});
}

AutoRecoveryFileDialog::AutoRecoveryFileDialog(std::filesystem::path file, std::shared_ptr<OmbrilexIOrepository> io,
                                               FileStorageRepository storage, QWidget* parent)
    : QDialog(parent), _cubit(AutoRecoveryCubit::create(std::move(file), std::move(io), std::move(storage))) {
  setObjectName("auto-recovery-dialog");
  const auto& texts = uiTexts(parent ? static_cast<QObject*>(parent) : this);
  auto* layout = new QVBoxLayout(this);
  _title = new QLabel;
  _title->setObjectName("auto-recovery-title");
  QFont bold = _title->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  _title->setFont(bold);
  layout->addWidget(_title);
  _content = new QLabel;
  _content->setObjectName("auto-recovery-content");
  _content->setWordWrap(true);
  layout->addWidget(_content);
  _progress = new QProgressBar;
  _progress->setObjectName("auto-recovery-progress");
  // An empty range makes the bar show activity without a percentage, as the repair reports no
  // progress here.
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  layout->addWidget(_progress);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  const auto button = [&](const char* key, const QString& text) {
    auto* b = new QPushButton(text);
    b->setObjectName(key);
    buttons->addWidget(b);
    return b;
  };
  _no = button("auto-recovery-no", texts.no());
  _yes = button("auto-recovery-yes", texts.yes());
  _ok = button("auto-recovery-ok", texts.ok());
  layout->addLayout(buttons);
  setMinimumWidth(420);

  connect(_no, &QPushButton::clicked, this, &QDialog::reject);
  // Captures the cubit and not the dialog, so the click handler does not depend on the dialog's
  // members.
  connect(_yes, &QPushButton::clicked, this, [cubit = _cubit] { runDetached(cubit->recover()); });
  connect(_ok, &QPushButton::clicked, this, [this] {
    if (_cubit->state().isDone) {
      // The path is stored before accept(), because accept() emits finished and askToRecover()
      // reads the path once that signal arrives.
      _repaired = _cubit->state().file;
      accept();
    } else {
      reject();
    }
  });
  // Listening starts before the first explicit render, which draws the initial question without
  // waiting for a state change.
  _subscription = _cubit->stream().listen([this](const AutoRecoveryState& state) { render(state); });
  render(_cubit->state());
}

AutoRecoveryFileDialog::~AutoRecoveryFileDialog() {
  // Cancelled first, so that neither closing the cubit nor a repair still running can call
  // render() on a dialog being destroyed.
  _subscription.cancel();
  _cubit->close();
}

void AutoRecoveryFileDialog::render(const AutoRecoveryState& state) {
  const auto& texts = uiTexts(parentWidget() ? static_cast<QObject*>(parentWidget()) : this);
  // Stays true during the repair: No and Yes remain visible but disabled, and the progress bar
  // replaces the question. Once the state is done or failed, both give way to OK.
  const bool asking = !state.isDone && !state.failure;
  _title->setText(state.isDone ? texts.autoRecoveryDone() : texts.autoRecovery());
  setWindowTitle(_title->text());
  if (state.isDone) _content->setText(texts.measurementRecovered());
  else if (state.failure) _content->setText(failureText(texts, state));
  else _content->setText(texts.autoRecoveryQuestion());
  _content->setVisible(!state.isRecovering);
  _progress->setVisible(state.isRecovering);
  _no->setVisible(asking);
  _yes->setVisible(asking);
  _no->setEnabled(!state.isRecovering);
  _yes->setEnabled(!state.isRecovering);
  _ok->setVisible(!asking);
  if (_ok->isVisible()) _ok->setDefault(true);
}

namespace {

QCoro::Task<std::optional<std::filesystem::path>> askToRecover(std::shared_ptr<OmbrilexIOrepository> io,
                                                              FileStorageRepository storage, QWidget* over,
                                                              std::filesystem::path file) {
  // The dialog is a child of the page it covers and is deleted along with it, hence the QPointer
  // and the test after the wait.
  QPointer<AutoRecoveryFileDialog> dialog = new AutoRecoveryFileDialog(std::move(file), io, storage, over);
  dialog->setWindowModality(Qt::WindowModal);
  // Returns at once, unlike exec(), so the event loop keeps running and the coroutine waits for
  // finished instead.
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  if (!dialog) co_return std::nullopt;
  auto repaired = dialog->repairedFile();
  dialog->deleteLater();
  co_return repaired;
}

}  // namespace

AutoRecoveryHandOff autoRecoveryDialogHandOff(std::shared_ptr<OmbrilexIOrepository> io, FileStorageRepository storage) {
  // A plain lambda that passes copies to the coroutine. Were the lambda itself the coroutine, its
  // captures would be lost if the function object were destroyed during the wait.
  return [io, storage](QWidget* over, std::filesystem::path file) {
    return askToRecover(io, storage, over, std::move(file));
  };
}

CheckNeedsAutoRecovery::CheckNeedsAutoRecovery(std::filesystem::path file, PageBuilder builder,
                                               AutoRecoveryHandOff handOff, std::function<void()> back, QWidget* parent,
                                               Check check)
    : QWidget(parent),
      _fileToShow(std::move(file)),
      _builder(std::move(builder)),
      _handOff(std::move(handOff)),
      _back(std::move(back)) {
  setObjectName("check-needs-auto-recovery");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _waiting = new QWidget;
  _waiting->setObjectName("auto-recovery-check");
  auto* waiting = new QVBoxLayout(_waiting);
  auto* backButton = new QPushButton(uiTexts(parent ? static_cast<QObject*>(parent) : this).back());
  backButton->setObjectName("auto-recovery-check-back");
  connect(backButton, &QPushButton::clicked, this, [this] {
    if (_back) _back();
  });
  auto* top = new QHBoxLayout;
  top->addWidget(backButton);
  top->addStretch(1);
  waiting->addLayout(top);
  waiting->addStretch(1);
  auto* spinner = new QProgressBar;
  spinner->setObjectName("auto-recovery-spinner");
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setMaximumWidth(240);
  waiting->addWidget(spinner, 0, Qt::AlignCenter);
  waiting->addStretch(1);
  layout->addWidget(_waiting);
  // Must come last: a QCoro task runs at once up to its first real wait, so with a null check
  // showPage() already needs the layout and the waiting widget here.
  runDetached(run(std::move(check)));
}

QCoro::Task<> CheckNeedsAutoRecovery::run(Check check) {
  // The gate may be deleted during each wait below, so this pointer is tested before members are
  // touched again.
  QPointer<CheckNeedsAutoRecovery> self(this);
  if (isPdoPath(_fileToShow)) {
    // Read through its conversion; a repair would rewrite the user's own file.
    auto pdo = PdoLoadFile::create(_fileToShow);
    const auto resolved = co_await pdo->resolve();
    if (!self) co_return;
    if (resolved.isFailure()) {
      zelvoLog()->warning("The .pdo file " + _fileToShow.string() + " cannot be opened: " +
                          toString(resolved.failure().value_or(MeasurementIoMagicianFailure::unknownFailure)));
      // The text is fetched and the message shown before _back, which may lead to the gate being
      // removed.
      const QString text = uiTexts(this).measurementFileCannotBeOpened();
      if (auto* messenger = SnackBarMessenger::of(this)) messenger->showSnackBar(text);
      if (_back) _back();
      co_return;
    }
    // Both members are set before showPage(), which passes fileToRead() to the builder.
    _pdo = std::move(pdo);
    _fileToRead = resolved.value();
    showPage();
    co_return;
  }
  const bool needed = check ? co_await check(_fileToShow) : false;
  if (!self) co_return;
  // Without a hand-off a damaged file still gets its page, unrepaired.
  if (!needed || !_handOff) {
    showPage();
    co_return;
  }
  // The question is asked over an empty page.
  _waiting->hide();
  auto repaired = co_await _handOff(this, _fileToShow);
  if (!self) co_return;
  if (!repaired) {
    if (_back) _back();
    co_return;
  }
  // _fileToRead is empty on this path, so the page both names and reads the repaired file.
  _fileToShow = *repaired;
  showPage();
}

void CheckNeedsAutoRecovery::showPage() {
  _waiting->hide();
  // A null builder or a null page leaves the gate empty, and page() stays null.
  _page = _builder ? _builder(_fileToShow, fileToRead(), _back) : nullptr;
  if (!_page) return;
  // The gate takes ownership. Reparenting hides a widget, so it needs the explicit show() below.
  _page->setParent(this);
  layout()->addWidget(_page);
  _page->show();
}

}  // namespace quantorium
