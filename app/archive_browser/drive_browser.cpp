/*
 * Shows the measurement files on Google Drive as a tree of months and days and downloads single
 * files into local storage. A new archive state does not redraw the tree directly:
 * checkLocalFiles() first looks up in a worker which names exist on disk, then rebuild() draws the
 * rows from the archive state and that lookup. A finished download starts the same lookup again,
 * which is how its row changes. Sign-in states update the account line, and an authorized one also
 * reloads the archive. Rebuilding replaces the row widgets, so a running download must not rely on
 * its button.
 */
#include "archive_browser/drive_browser.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

#include "core/file_kinds.h"
#include "foundation/ascii_case.h"
#include "foundation/detached_task.h"
#include "foundation/worker.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

constexpr int kContentWidth = 700;
constexpr int kContentHeight = 480;

std::string lowerCased(std::string text) {
  text = asciiLower(text);
  return text;
}

bool endsWith(const std::string& text, std::string_view end) {
  // The length is tested first because the subtraction is unsigned and would wrap around for a
  // text shorter than the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

QDateTime driveDateTime(SystemTime time) {
  // Qt converts to the local time zone here, so the month and day labels follow the user's clock.
  return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

QString downloadingLabel(const AppLocalizations& texts, double fraction) {
  // The fraction is limited to 0..1 and the percentage is cut, not rounded: 0.999 gives 99% and
  // 1.7 gives 100%.
  return texts.downloading(QString::number(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0)) + "%");
}

}  // namespace

namespace drive_browser {

bool isListed(const std::string& name) {
  const auto lower = lowerCased(name);
  return endsWith(lower, ".tesmar") || endsWith(lower, ".load") || endsWith(lower, ".pdo");
}

// Names that do not end in .tesmar, .pdo included, take the import path for force files. The
// ending is compared without regard to case.
std::filesystem::path downloadTarget(const std::string& name, const FileStorageRepository& storage) {
  if (endsWith(lowerCased(name), ".tesmar")) return TesmarKind::defaultFrom(name).path(storage);
  return LoadKind::googleDriveImport(name).path(storage);
}

// Looks in both default locations whatever the ending is. An error during the lookup counts as not
// existing. For force files this is a separate question from whether downloadTarget() is taken, so
// rows need both answers.
bool existsLocally(const std::string& name, const FileStorageRepository& storage) {
  std::error_code error;
  return std::filesystem::exists(LoadKind::defaultFrom(name).path(storage), error) ||
         std::filesystem::exists(TesmarKind::defaultFrom(name).path(storage), error);
}

}  // namespace drive_browser

DriveBrowserDialog::DriveBrowserDialog(Dependencies dependencies, QWidget* parent)
    : QDialog(parent), _deps(std::move(dependencies)) {
  const auto& texts = uiTexts(this);
  setObjectName("drive-browser");
  setWindowTitle(texts.googleDrive());
  auto* layout = new QVBoxLayout(this);

  auto* title = new QLabel(texts.googleDrive());
  QFont bold = title->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.3);
  title->setFont(bold);
  layout->addWidget(title);

  auto* accountRow = new QHBoxLayout;
  _account = new QLabel;
  _account->setObjectName("drive-account");
  _account->setWordWrap(true);
  // Room for the failure line, so the dialog keeps its size when one appears.
  _account->setMinimumHeight(_account->fontMetrics().lineSpacing() * 2 + 4);
  accountRow->addWidget(_account, 1);
  _login = new QPushButton(texts.login());
  _login->setObjectName("drive-login-button");
  connect(_login, &QPushButton::clicked, this, [this] {
    if (_deps.auth) _deps.auth->add(GoogleDriveLogin{});
  });
  accountRow->addWidget(_login);
  layout->addLayout(accountRow);

  _content = new QStackedWidget;
  // A fixed size keeps the dialog from resizing when it switches between the empty notice and the
  // tree. The order of adding matters: rebuild() selects the notice as index 0 and the tree as
  // index 1.
  _content->setFixedSize(kContentWidth, kContentHeight);
  auto* empty = new QLabel(texts.noFilesInDrive());
  empty->setObjectName("drive-no-files");
  empty->setAlignment(Qt::AlignCenter);
  _content->addWidget(empty);
  _tree = new QTreeWidget;
  _tree->setObjectName("drive-file-list");
  _tree->setColumnCount(2);
  _tree->setHeaderHidden(true);
  _tree->header()->setStretchLastSection(false);
  _tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  _tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  _content->addWidget(_tree);
  layout->addWidget(_content);

  auto* buttons = new QDialogButtonBox;
  auto* close = buttons->addButton(texts.close(), QDialogButtonBox::RejectRole);
  close->setObjectName("drive-close-button");
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(buttons);

  // Shares the stored list with the root holder; shown until the first listing comes back.
  _archive = std::make_shared<GoogleDriveArchiveCubit>(_deps.drive, _deps.store);
  _states = _archive->stream().listen([this](const GoogleDriveArchiveState&) { checkLocalFiles(); });
  if (_deps.auth) {
    showAuth(_deps.auth->state());
    // Signing in while the dialog is open reloads the archive, because the listing requested by
    // the constructor may have run without an account.
    _authStates = _deps.auth->stream().listen([this](const GoogleDriveAuthState& state) {
      const bool signedInNow = state.isAuthorized();
      showAuth(state);
      if (signedInNow) runDetached(_archive->init());
    });
  } else {
    _account->hide();
    _login->hide();
  }
  // Draws what the cubit already holds, without waiting for its stream to deliver a new state.
  checkLocalFiles();
  runDetached(_archive->init());
}

DriveBrowserDialog::~DriveBrowserDialog() {
  *_alive = false;
  // Both subscriptions end before the cubit is closed, so no callback reaches the dialog while it
  // is being destroyed.
  _states.cancel();
  _authStates.cancel();
  _archive->close();
}

void DriveBrowserDialog::showAuth(const GoogleDriveAuthState& state) {
  const auto& texts = uiTexts(this);
  QString text;
  switch (state.kind) {
    case GoogleDriveAuthState::Kind::authorized:
      text = texts.loggedIn() + ": " + QString::fromStdString(state.name) + " (" + QString::fromStdString(state.email) + ")";
      break;
    case GoogleDriveAuthState::Kind::loggingIn:
      text = texts.notLoggedIn();
      break;
    case GoogleDriveAuthState::Kind::unauthorized:
      text = texts.notLoggedIn();
      // A missing setup takes precedence over a failure text, so one extra line at most is added.
      if (state.notSetUp) {
        text += "\n" + texts.googleSignInNotSetUp();
      } else if (state.failure) {
        text += "\n" + texts.googleSignInFailed(QString::fromStdString(*state.failure));
      }
      break;
  }
  _account->setText(text);
  _login->setVisible(state.kind != GoogleDriveAuthState::Kind::authorized);
  // While a login is running the button stays visible but disabled, which prevents a second
  // request.
  _login->setEnabled(state.kind == GoogleDriveAuthState::Kind::unauthorized);
}

void DriveBrowserDialog::checkLocalFiles() {
  std::vector<std::string> names;
  // While the archive is loading the list of names stays empty, but the check still runs so that
  // rebuild() can show the notice.
  if (!_archive->state().loading)
    for (const auto& month : _archive->state().months)
      for (const auto& day : month.days)
        for (const auto& file : day.files) names.push_back(file.filename());
  // Numbers the checks so that only the latest may draw. If check 4 starts while 3 is still
  // running, 3 finds _checks at 4 when it returns and drops its result.
  const int check = ++_checks;
  // The lambda captures nothing and receives everything as parameters, because a coroutine keeps
  // its parameters but not the captures of a temporary lambda.
  runDetached([](QPointer<DriveBrowserDialog> self, std::shared_ptr<bool> alive, std::vector<std::string> names,
                 FileStorageRepository storage, int check) -> QCoro::Task<> {
    auto local = co_await runInWorker("drive-browser-local", [names = std::move(names), storage](const CancellationToken&) {
      std::map<std::string, LocalState> found;
      for (const auto& name : names) {
        // With an error code a path that cannot be examined gives false instead of an exception
        // that would end the whole lookup.
        std::error_code error;
        found[name] = {drive_browser::existsLocally(name, storage),
                       std::filesystem::exists(drive_browser::downloadTarget(name, storage), error)};
      }
      return found;
    });
    // The flag is cleared at the start of the destructor, earlier than the QPointer becomes null,
    // so it is tested first.
    if (!*alive || !self || check != self->_checks) co_return;
    self->_local = std::move(local);
    self->rebuild();
  }(QPointer<DriveBrowserDialog>(this), _alive, std::move(names), _deps.storage, check));
}

void DriveBrowserDialog::rebuild() {
  const auto& texts = uiTexts(this);
  const auto& state = _archive->state();
  // Deletes the row widgets along with the items, including the button of a download still in
  // progress.
  _tree->clear();
  if (state.loading || state.months.empty()) {
    _content->setCurrentIndex(0);
    return;
  }
  _content->setCurrentIndex(1);
  const QLocale locale(QString::fromStdString(texts.localeName()));
  for (const auto& month : state.months) {
    auto* monthItem = new QTreeWidgetItem(_tree, {locale.toString(driveDateTime(month.date), "MMMM yyyy")});
    monthItem->setData(0, Qt::UserRole, "drive-month");
    for (const auto& day : month.days) {
      auto* dayItem = new QTreeWidgetItem(monthItem, {locale.toString(driveDateTime(day.date), "dd MMMM")});
      // Shows the expand arrow even for a day whose files are all skipped below.
      dayItem->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
      for (const auto& file : day.files) {
        if (!drive_browser::isListed(file.filename())) continue;
        auto* fileItem = new QTreeWidgetItem(dayItem, {QString::fromStdString(file.filename())});
        fileItem->setToolTip(0, QString::fromStdString(file.comment().value_or("")));
        auto* row = new QWidget;
        auto* rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto* name = new QLabel(QString::fromStdString(file.filename()));
        auto* comment = new QLabel(QString::fromStdString(file.comment().value_or("")));
        comment->setStyleSheet("color: gray");
        comment->setVisible(file.comment().has_value() && !file.comment()->empty());
        rowLayout->addWidget(name);
        rowLayout->addWidget(comment);
        // The row widget draws the name, and the item's own text would otherwise appear behind it.
        fileItem->setText(0, {});
        _tree->setItemWidget(fileItem, 0, row);
        // A file missing from the last lookup gets the default state.
        const auto local = _local.count(file.filename()) ? _local.at(file.filename()) : LocalState{};
        if (local.alreadyLocal) {
          auto* done = new QLabel(texts.alreadyDownloaded());
          done->setObjectName(QString::fromStdString("drive-already-downloaded:" + file.filename()));
          _tree->setItemWidget(fileItem, 1, done);
        } else {
          auto* button = new QPushButton(texts.download());
          button->setObjectName(QString::fromStdString("drive-download-button:" + file.filename()));
          // The file is not in a default location here, but its download target may be taken; the
          // button is then disabled so that the existing file is not downloaded again.
          button->setEnabled(!local.targetExists);
          // The file is captured by value because the archive state that this loop reads from can
          // be replaced before the click.
          connect(button, &QPushButton::clicked, this, [this, file, button] { download(file, button); });
          _tree->setItemWidget(fileItem, 1, button);
        }
      }
    }
  }
  // Opens the months and leaves the days closed.
  _tree->expandToDepth(0);
}

void DriveBrowserDialog::download(const CloudUlmeraxFile& file, QPushButton* button) {
  const auto& texts = uiTexts(this);
  button->setEnabled(false);
  button->setText(downloadingLabel(texts, 0));
  // A rebuild or closing the dialog deletes the button while the download goes on, so progress and
  // the final reset test this pointer first.
  QPointer<QPushButton> guarded(button);
  runDetached([](QPointer<DriveBrowserDialog> self, QPointer<QPushButton> button, std::shared_ptr<GoogleDrive> drive,
                 CloudUlmeraxFile file, std::filesystem::path target, QString downloadText,
                 std::function<QString(double)> label) -> QCoro::Task<> {
    // There are two ways to fail: a failed result just enables the button again for another try,
    // while an exception is reported in the account line as a sign-in failure.
    std::optional<std::string> signInFailure;
    bool written = false;
    try {
      auto result = co_await drive->downloadFile(file.filename(), file.id(), target, [button, label](double fraction) {
        if (button) button->setText(label(fraction));
      });
      written = result.isSuccess();
    } catch (const std::exception& error) {
      signInFailure = error.what();
    }
    // The dialog may have closed meanwhile: the file is written all the same.
    if (button) {
      button->setText(downloadText);
      button->setEnabled(!written);
    }
    if (self) {
      if (signInFailure && self->_account)
        self->_account->setText(uiTexts(self.data()).notLoggedIn() + "\n" +
                                uiTexts(self.data()).googleSignInFailed(QString::fromStdString(*signInFailure)));
      // Comes last because it leads to a rebuild, which replaces the button with a row that
      // reflects the new file.
      if (written) self->checkLocalFiles();
    }
  }(QPointer<DriveBrowserDialog>(this), guarded, _deps.drive, file, drive_browser::downloadTarget(file.filename(), _deps.storage),
    texts.download(), [&texts](double fraction) { return downloadingLabel(texts, fraction); }));
}

}  // namespace quantorium
