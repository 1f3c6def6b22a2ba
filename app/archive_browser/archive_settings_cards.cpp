/*
 * Provides two settings panels: one rebuilds the archive index after a confirmation, the other
 * signs in to or out of Google Drive. The rebuild is one coroutine that goes from the dialog to a
 * worker listing the measurement files, then to the indexer, and ends in a snack bar. The sign-in
 * card redraws from the authorization stream, so a click only starts the action. Either widget may
 * be destroyed during a wait, so its existence is checked before it is used again.
 */
#include "archive_browser/archive_settings_cards.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QPointer>
#include <QVBoxLayout>

#include "archive_catalog/archive_indexer_bloc.h"
#include "google_drive/google_sign_in.h"
#include "foundation/ascii_case.h"
#include "foundation/detached_task.h"
#include "foundation/exception_text.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"
#include "foundation/worker.h"
#include "settings/settings_tiles.h"
#include "texts/localizations.h"
#include "widgets/dialog_answer.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {
namespace {

// Appends the regular files at any depth below folder whose path ends in ending. Only the path is
// lowered, so ending must be given in lower case: A.LOAD matches ".load" and is stored in its own
// spelling. A missing folder adds nothing.
void collect(const std::filesystem::path& folder, const std::string& ending, std::vector<std::string>& out) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return;
  // The error_code forms report a failure instead of throwing; a failure to open or advance ends
  // the walk, and the paths found so far stay in out.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const auto path = it->path().string();
    const auto lowered = asciiLower(path);
    if (lowered.size() >= ending.size() && lowered.compare(lowered.size() - ending.size(), ending.size(), ending) == 0) {
      out.push_back(path);
    }
  }
}

void showSnack(QWidget* place, const QString& text) {
  if (auto* messenger = SnackBarMessenger::of(place)) messenger->showSnackBar(text);
}

}  // namespace

std::vector<std::string> archiveMeasurementPaths(const std::filesystem::path& tesmarFolder,
                                                 const std::filesystem::path& loadFolder) {
  std::vector<std::string> paths;
  collect(tesmarFolder, ".tesmar", paths);
  collect(loadFolder, ".load", paths);
  return paths;
}

RecreateArchiveCacheTile::RecreateArchiveCacheTile(std::shared_ptr<ArchiveIndexerBloc> indexer,
                                                   FileStorageRepository storage, QWidget* parent)
    : QFrame(parent), _indexer(std::move(indexer)), _storage(std::move(storage)) {
  setObjectName("recreateArchiveCacheTile");
  setFrameShape(QFrame::StyledPanel);
  const auto& texts = uiTexts(parent);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _action = new QPushButton(texts.archiveCacheRecreateAction());
  _action->setObjectName("archiveCacheRecreateAction");
  layout->addWidget(new ResponsiveSettingsActionTile(style()->standardIcon(QStyle::SP_DriveHDIcon),
                                                     texts.archiveCacheRecreateTitle(),
                                                     texts.archiveCacheRecreateSubtitle(), _action, this));
  connect(_action, &QPushButton::clicked, this, [this] { runDetached(confirmAndRecreate()); });
}

RecreateArchiveCacheTile::~RecreateArchiveCacheTile() { *_alive = false; }

void RecreateArchiveCacheTile::setBusy(bool busy) {
  _busy = busy;
  _action->setEnabled(!busy);
  _action->setText(busy ? QStringLiteral("…") : uiTexts(this).archiveCacheRecreateAction());
}

QCoro::Task<> RecreateArchiveCacheTile::confirmAndRecreate() {
  if (_busy) co_return;
  // The weak reference tells after a wait whether the tile still exists; reading a member to find
  // out would itself need a live tile.
  std::weak_ptr<bool> alive = _alive;
  const auto& texts = uiTexts(this);
  // Both folders are read before the first wait and later captured by value, so the worker does
  // not depend on the tile.
  const auto tesmarFolder = _storage.tesmarDirPath();
  const auto loadFolder = _storage.loadDirPath();
  auto* dialog = new QDialog(this);
  dialog->setObjectName(kArchiveCacheConfirmDialog);
  dialog->setWindowTitle(texts.archiveCacheRecreateConfirmationTitle());
  auto* column = new QVBoxLayout(dialog);
  auto* body = new QLabel(texts.archiveCacheRecreateConfirmationBody(), dialog);
  body->setWordWrap(true);
  column->addWidget(body);
  auto* buttons = new QDialogButtonBox(dialog);
  QObject::connect(buttons->addButton(texts.cancel(), QDialogButtonBox::RejectRole), &QPushButton::clicked, dialog,
                   &QDialog::reject);
  auto* yes = buttons->addButton(texts.archiveCacheRecreateAction(), QDialogButtonBox::AcceptRole);
  yes->setObjectName("archiveCacheRecreateConfirm");
  yes->setDefault(true);
  QObject::connect(yes, &QPushButton::clicked, dialog, &QDialog::accept);
  column->addWidget(buttons);
  const auto answer = co_await answerOf(dialog);
  if (answer != QDialog::Accepted || alive.expired()) co_return;
  setBusy(true);
  // The local pointer keeps the indexer alive through recreateIndex() even if the tile goes away
  // meanwhile.
  auto indexer = _indexer;
  std::optional<std::string> failure;
  std::size_t count = 0;
  try {
    const auto paths = co_await runInWorker("archive cache paths", [tesmarFolder, loadFolder](const CancellationToken&) {
      return archiveMeasurementPaths(tesmarFolder, loadFolder);
    });
    count = paths.size();
    const auto recreated = co_await indexer->recreateIndex(paths);
    // A set failure is what marks the run as failed below, so one that carries no message still
    // needs a text.
    if (recreated.isFailure()) failure = recreated.failure().value_or("the index could not be made");
  } catch (...) {
    failure = exceptionText(std::current_exception());
  }
  // Logged before the check for the tile, so a failure is recorded even when nothing is left to
  // show it.
  if (failure) {
    zelvoLog()->error("Failed to recreate archive cache", {.error = *failure, .stackTrace = StackTrace::current()});
  }
  if (alive.expired()) co_return;
  showSnack(this, failure ? texts.archiveCacheRecreateFailed() : texts.archiveCacheIndexingStarted(qint64(count)));
  setBusy(false);
}

GoogleDriveLoginCard::GoogleDriveLoginCard(std::shared_ptr<GoogleLogIn> logIn, QWidget* parent)
    : QFrame(parent), _logIn(std::move(logIn)) {
  setObjectName("googleDriveLoginCard");
  setFrameShape(QFrame::NoFrame);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // show() adds to the layout, so it has to come after the layout is made. This call draws the
  // present state; later ones come from the stream.
  show(_logIn->isAuthorized());
  _flag = _logIn->isAuthorizedStream().listen([this](const bool& signedIn) { show(signedIn); });
}

GoogleDriveLoginCard::~GoogleDriveLoginCard() {
  *_alive = false;
  // The listener captures a bare this, so it must not outlive the card.
  _flag.cancel();
}

void GoogleDriveLoginCard::show(bool signedIn) {
  const auto& texts = uiTexts(this);
  if (_tile) {
    layout()->removeWidget(_tile);
    _tile->hide();
    // show() may run while the old button's click is still being handled, for instance if a logout
    // finishes without waiting. deleteLater() leaves the deletion to the event loop, and hide()
    // takes the tile out of sight until then.
    _tile->deleteLater();
  }
  auto* button = new QPushButton(signedIn ? texts.logout() : texts.login());
  button->setObjectName(signedIn ? "googleDriveLogout" : "googleDriveLogin");
  const QString subtitle = signedIn ? (_logIn->email() ? QString::fromStdString(*_logIn->email()) : texts.loggedIn())
                                    : texts.notLoggedIn();
  _tile = new ResponsiveSettingsActionTile(
      style()->standardIcon(signedIn ? QStyle::SP_DialogApplyButton : QStyle::SP_DialogCancelButton), texts.googleDrive(),
      subtitle, button, this);
  layout()->addWidget(_tile);
  auto logIn = _logIn;
  connect(button, &QPushButton::clicked, this, [this, logIn, signedIn] {
    // The inner lambda takes parameters instead of captures: they are copied into the coroutine's
    // frame, while captures would die with the temporary lambda at the first suspension. The
    // QPointer turns null when the card is destroyed, and logIn keeps the sign-in object alive.
    // signedIn is the value the button was built with, so the action matches its label.
    runDetached([](QPointer<GoogleDriveLoginCard> self, std::shared_ptr<GoogleLogIn> logIn, bool signedIn) -> QCoro::Task<> {
      // The outcome shows through the sign-in flag; a failure says why.
      std::optional<std::string> failure;
      try {
        if (signedIn) {
          co_await logIn->logout();
        } else {
          co_await logIn->login();
        }
      } catch (...) {
        failure = exceptionText(std::current_exception());
      }
      if (failure && self) showSnack(self, QString::fromStdString(*failure));
    }(QPointer<GoogleDriveLoginCard>(this), logIn, signedIn));
  });
}

}  // namespace quantorium
