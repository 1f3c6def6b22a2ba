/*
 * Connects a LoggingArchive to two widgets: a page that loads log files into a LogCubit shown by a
 * ZelvoLogViewer, and a card that exports one day of the archive as a ZIP. The page supplies the
 * cubit with three coroutines, for reading a file, picking files and choosing a save path. Opening
 * files moves the page through _busy and _errorText, and render() turns these two fields into the
 * visible part of the stack. Slow work runs in detached coroutines, which hold a QPointer and test
 * it after a wait before they touch the widget again.
 */
#include "widgets/log_viewer_page.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/detached_task.h"
#include "foundation/worker.h"
#include "core/logging_archive.h"
#include "widgets/file_picker.h"
#include "widgets/log_cubit.h"
#include "widgets/log_viewer.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

// The match is on the exact text, so a path has to be spelled as the archive spells it to count as
// live. The list is fetched anew for each call, so a file that became active since the last read
// is recognised.
bool isLiveFile(LoggingArchive& archive, const std::string& path) {
  const auto files = archive.activeLogFiles();
  return std::any_of(files.begin(), files.end(), [&](const auto& file) { return file.string() == path; });
}

}  // namespace

LogViewerPage::LogViewerPage(LoggingArchive& archive, QWidget* parent) : QWidget(parent) {
  setObjectName("logViewerPage");
  QPointer<LogViewerPage> self(this);
  // The read closure keeps only this address, so the archive has to outlive the page and its
  // reads.
  LoggingArchive* archivePointer = &archive;
  auto readSource = [archivePointer](std::string path) -> QCoro::Task<LogCubit::ReadOutcome> {
    // A live file is complete on disk only after its writer has flushed.
    // A failed flush is reported by the archive itself; the file is read as it stands.
    if (isLiveFile(*archivePointer, path)) (void)archivePointer->flush();
    // The worker's closure holds its own copies of the path and the shared codec pointer, so both
    // stay alive for the whole read on the other thread.
    std::shared_ptr<const LogRecordCodec> codec = archivePointer->codec();
    co_return co_await runInWorker("log-reader", [path, codec](const CancellationToken&) {
      return LogReadingService(codec).read(path);
    });
  };
  auto pickFiles = [self]() -> QCoro::Task<std::optional<std::vector<std::string>>> {
    auto files = co_await filePickerOf(self).pickFiles(QStringLiteral("readEncryptedLogButton"),
                                                 {.allowedExtensions = {"zelvo_log", "log", "zip"}});
    // The page may be destroyed while the dialog is open, so self is tested again. A cancelled
    // dialog and a vanished page give the caller the same empty result.
    if (!self || !files) co_return std::nullopt;
    std::vector<std::string> paths;
    for (const QString& file : *files) paths.push_back(file.toStdString());
    co_return paths;
  };
  auto pickSavePath = [self](QString title, QStringList extensions,
                             QString name) -> QCoro::Task<std::optional<std::string>> {
    auto path = co_await filePickerOf(self).saveFile(extensions, QStringLiteral("exportLogAsText"), title, name);
    if (!path) co_return std::nullopt;
    co_return path->toStdString();
  };
  _controller =
      std::make_unique<LogCubit>(std::vector<LoggingArchive*>{&archive}, readSource, pickFiles, pickSavePath);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new QFrame(this);
  bar->setObjectName("pageBar");
  bar->setStyleSheet("#pageBar { border-bottom: 1px solid #d0d0d0; }");
  auto* barLayout = new QHBoxLayout(bar);
  auto* title = new QLabel(uiTexts(this).logArchive(), bar);
  title->setObjectName("pageTitle");
  QFont font = title->font();
  font.setPointSizeF(font.pointSizeF() * 1.4);
  title->setFont(font);
  _openButton = new QToolButton(bar);
  _openButton->setObjectName("openButton");
  _openButton->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  _openButton->setToolTip(uiTexts(this).open());
  connect(_openButton, &QToolButton::clicked, this, [this] { open(); });
  barLayout->addWidget(title);
  barLayout->addStretch();
  barLayout->addWidget(_openButton);
  layout->addWidget(bar);

  _body = new QStackedWidget(this);
  auto* progress = new QLabel(QStringLiteral("Loading..."), _body);
  progress->setObjectName("progress");
  progress->setAlignment(Qt::AlignCenter);
  _error = new QLabel(_body);
  _error->setObjectName("errorText");
  _error->setAlignment(Qt::AlignCenter);
  _viewer = new ZelvoLogViewer(*_controller, _body);
  _body->addWidget(progress);
  _body->addWidget(_error);
  _body->addWidget(_viewer);
  layout->addWidget(_body, 1);
  render();
}

// The QWidget base deletes its children only after the members of this class are gone. Left to
// that, the viewer would outlive _controller and keep a dangling reference to it.
LogViewerPage::~LogViewerPage() {
  delete _viewer;  // the viewer listens to the cubit, which goes next
  _viewer = nullptr;
  _controller->close();
}

// The indices follow the order of the addWidget calls in the constructor: 0 progress, 1 error, 2
// viewer. Busy wins over an error, and an error hides the viewer until a later open() clears it.
void LogViewerPage::render() {
  _openButton->setEnabled(!_busy);
  if (_busy) {
    _body->setCurrentIndex(0);
  } else if (_errorText) {
    _error->setText(*_errorText);
    _body->setCurrentIndex(1);
  } else {
    _body->setCurrentIndex(2);
  }
}

void LogViewerPage::open() {
  // The lambda captures nothing and gets the page as a parameter: parameters live in the
  // coroutine's frame, while captures would vanish with flow when open() returns.
  auto flow = [](QPointer<LogViewerPage> self) -> QCoro::Task<> {
    if (self->_busy) co_return;
    auto chooser = [self]() -> QCoro::Task<std::optional<std::vector<std::string>>> {
      auto files = co_await filePickerOf(self).pickFiles(QStringLiteral("readEncryptedLogButton"),
                                                   {.allowedExtensions = {"zelvo_log", "log", "zip"}});
      if (!self || !files) co_return std::nullopt;
      std::vector<std::string> paths;
      for (const QString& file : *files) paths.push_back(file.toStdString());
      co_return paths;
    };
    auto paths = co_await chooser();
    // The page turns busy only once files are chosen, so a cancelled choice leaves the loaded
    // files and an earlier error as they were.
    if (!self || !paths) co_return;
    self->_busy = true;
    self->_errorText.reset();
    self->render();
    bool failed = false;
    try {
      co_await self->_controller->replaceFiles(std::move(*paths));
    } catch (const std::exception&) {
      failed = true;
    }
    // Tested before the outcome is stored, since the page may have gone during the load whether
    // that succeeded or threw.
    if (!self) co_return;
    if (failed) self->_errorText = uiTexts(self).failedToGetLogFile();
    self->_busy = false;
    self->render();
  };
  runDetached(flow(this));
}

LogArchiveDropdown::LogArchiveDropdown(LoggingArchive& archive, OpenUrl openUrl, QWidget* parent)
    : QWidget(parent), _archive(archive), _openUrl(std::move(openUrl)) {
  setObjectName("logArchiveCard");
  if (!_openUrl) _openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  auto* outer = new QVBoxLayout(this);
  auto* card = new QFrame(this);
  card->setObjectName("card");
  card->setStyleSheet("#card { background: palette(base); border-radius: 8px; }");
  auto* shadow = new QGraphicsDropShadowEffect(card);
  shadow->setBlurRadius(6);
  shadow->setOffset(0, 2);
  shadow->setColor(QColor(0, 0, 0, 60));
  card->setGraphicsEffect(shadow);
  auto* row = new QHBoxLayout(card);
  auto* icon = new QLabel(card);
  icon->setPixmap(style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(24, 24));
  auto* title = new QLabel(uiTexts(this).logArchive(), card);
  title->setObjectName("cardTitle");
  _days = new QComboBox(card);
  _days->setObjectName("dayChooser");
  _days->setFixedWidth(250);
  _days->setFrame(false);
  _days->setPlaceholderText(uiTexts(this).selectLogToShare());
  // Read once on a worker, newest day first.
  runDetached(listDays());
  // The signal comes only from a user's choice, so resetting the index in listDays() starts no
  // export, while choosing the same day twice exports it twice.
  connect(_days, &QComboBox::activated, this, [this](int index) {
    if (index >= 0) exportDay(_days->itemText(index).toStdString());
  });
  row->addWidget(icon);
  row->addWidget(title, 1);
  row->addWidget(_days);
  outer->addWidget(card);
}

QCoro::Task<> LogArchiveDropdown::listDays() {
  QPointer<LogArchiveDropdown> self(this);
  auto listing = _archive.listLogDatesInBackground();
  std::vector<std::string> days = co_await std::move(listing);
  if (!self) co_return;
  std::sort(days.begin(), days.end(), std::greater<>());
  for (const std::string& day : days) _days->addItem(QString::fromStdString(day));
  _days->setCurrentIndex(-1);
}

void LogArchiveDropdown::exportDay(const std::string& day) { runDetached(exportInBackground(day)); }

// The day is taken by value because exportDay() can return while the export is still waiting, and
// the string its caller passed may be gone by then.
QCoro::Task<> LogArchiveDropdown::exportInBackground(std::string day) {
  QPointer<LogArchiveDropdown> self(this);
  auto exporting = _archive.exportLogArchiveInBackground(day);
  const std::optional<std::filesystem::path> zip = co_await std::move(exporting);
  if (!self) co_return;
  if (!zip) {
    if (auto* messenger = SnackBarMessenger::of(this)) messenger->showSnackBar(uiTexts(this).failedToGetLogFile());
    co_return;
  }
  // Opens the folder and not the ZIP itself: for /tmp/out/day.zip the URL points to /tmp/out.
  _openUrl(QUrl::fromLocalFile(QString::fromStdString(zip->parent_path().string())));
}

}  // namespace quantorium
