/*
 * Shows one folder of a device's SD card by listening to the explorer cubit and redrawing the
 * title, breadcrumbs and content for each state it reports. Clicks on files, folders and crumbs
 * start detached coroutines that call the cubit, and what comes of them returns as new states
 * through onState(). The coroutines that first ask the user something hold the cubit by shared
 * pointer and the page by QPointer, so they can stop quietly when the page goes during the wait.
 * Downloads and deletions share one progress subscription, which is dropped at each redraw because
 * the widgets it feeds are replaced.
 */
#include "device_pages/sd_storage_explorer_page.h"

#include <QDialog>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "device_pages/device_page_parts.h"
#include "foundation/detached_task.h"
#include "link/device/connected_tesmar_device.h"
#include "texts/app_localizations.h"
#include "widgets/dialog_answer.h"
#include "widgets/file_picker.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

constexpr const char* kRed = "#d32f2f";

// A file row whose delete button shows while the pointer is over the row.
class HoverRow final : public QWidget {
 public:
  explicit HoverRow(QWidget* parent) : QWidget(parent) {}
  // Set by fileRow() once the button exists; while it is null the hover events do nothing. The
  // button is a child of the row, so Qt deletes it and this pointer owns nothing.
  QWidget* hoverOnly = nullptr;

 protected:
  void enterEvent(QEnterEvent*) override {
    if (hoverOnly) hoverOnly->show();
  }
  void leaveEvent(QEvent*) override {
    if (hoverOnly) hoverOnly->hide();
  }
};

// Keeps what follows the last slash: "logs/run1" gives "run1", a segment without a slash comes
// back whole, and one that ends in a slash gives an empty string.
std::string lastPart(const std::string& segment) {
  const auto cut = segment.find_last_of('/');
  return cut == std::string::npos ? segment : segment.substr(cut + 1);
}

// "Save file as": the name typed, or none when cancelled.
QCoro::Task<std::optional<QString>> askSaveAsName(QWidget* parent, const QString& name) {
  const auto& texts = uiTexts(parent);
  // The parent can be destroyed while the dialog is open, so it is watched here and tested again
  // after the wait.
  QPointer<QWidget> place = parent;
  // The dialog belongs to the surrounding window, so it does not vanish together with a page
  // inside that window. The parent must not be null.
  auto* dialog = new QDialog(parent->window());
  dialog->setObjectName("saveFileAsDialog");
  dialog->setWindowTitle(texts.saveFileAs());
  dialog->setWindowModality(Qt::WindowModal);
  auto* column = new QVBoxLayout(dialog);
  column->addWidget(new QLabel(texts.saveFileAs(), dialog));
  auto* field = new QLineEdit(name, dialog);
  field->setObjectName("saveAsName");
  field->setPlaceholderText(texts.specifyAFileName());
  field->setMinimumWidth(320);
  column->addWidget(field);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(texts.cancel(), dialog);
  cancel->setObjectName("rejectButton");
  auto* download = new QPushButton(texts.download(), dialog);
  download->setObjectName("acceptButton");
  download->setStyleSheet(QString("QPushButton { color: %1; }").arg(kRed));
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(download, &QPushButton::clicked, dialog, &QDialog::accept);
  buttons->addWidget(cancel);
  buttons->addWidget(download);
  column->addLayout(buttons);
  // The typed name lives in the coroutine frame, so the code after the wait needs no widget of the
  // dialog.
  QString text;
  QObject::connect(field, &QLineEdit::textChanged, dialog, [&text](const QString& now) { text = now; });
  // The field got its text before the connection was made, so no textChanged came for it. Without
  // this line, accepting the suggested name unedited would return an empty string.
  text = name;
  const auto answer = co_await answerOf(dialog);
  // A rejected dialog and a vanished parent both count as cancelled. An accepted empty field is
  // different: it returns an empty string, which downloadFrom() passes on to the cubit.
  if (answer != QDialog::Accepted || !place) co_return std::nullopt;
  co_return text;
}

}  // namespace

// Only fileManagement puts the detail into its text; the other failures ignore it. The switch has
// no default, so compilers can warn when an enumerator is added without words of its own.
QString sdStorageFailureText(const AppLocalizations& texts, SdStorageFailure failure, const std::string& detail) {
  switch (failure) {
    case SdStorageFailure::loadFolder: return texts.sdFailedToLoadFolder();
    case SdStorageFailure::uploadFile: return texts.sdFailedToUploadFile();
    case SdStorageFailure::deleteFile: return texts.sdFailedToDeleteFile();
    case SdStorageFailure::downloadFile: return texts.sdFailedToDownloadFile();
    case SdStorageFailure::fileManagement: return texts.sdFileManagementError(QString::fromStdString(detail));
    case SdStorageFailure::fileTooBig: return texts.sdFileTooBigDownload();
    case SdStorageFailure::saveAsNameRefused: return texts.saveAsNameRefused();
  }
  // Reached only by a value that matches none of the cases.
  return texts.sdFailedToDownloadFile();
}

SdStorageExplorerPage::SdStorageExplorerPage(std::shared_ptr<SdStorageExplorerCubit> explorer,
                                             std::function<void()> back, QWidget* parent)
    : QWidget(parent), _explorer(std::move(explorer)) {
  setObjectName("sdStorageExplorerPage");
  const auto& texts = uiTexts(this);
  // A connected device is shown by its name, another kind by its id. The text is read once here,
  // so the title keeps it for the life of the page.
  if (auto connected = std::dynamic_pointer_cast<ConnectedTesmarDevice>(_explorer->device())) {
    _deviceName = QString::fromStdString(connected->name());
  } else {
    _deviceName = QString::fromStdString(_explorer->device()->id());
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // backBar() hands its title label back through the last argument. The title given here is empty
  // because onState() writes it.
  column->addWidget(backBar(texts, {}, std::move(back), this, &_title));

  auto* tools = new QHBoxLayout;
  tools->setContentsMargins(20, 0, 20, 0);
  _breadcrumbs = new QHBoxLayout;
  _breadcrumbs->setSpacing(0);
  tools->addLayout(_breadcrumbs, 1);
  _deleteAll = new QPushButton(style()->standardIcon(QStyle::SP_TrashIcon), texts.deleteAllFiles(), this);
  _deleteAll->setObjectName("deleteAllFilesButton");
  _deleteAll->setStyleSheet(QString("QPushButton { background: %1; color: white; padding: 4px 10px; }").arg(kRed));
  // The list is read at the click, not when the connection is made, so the question covers the
  // files of the last loaded listing. Folders are not part of it.
  connect(_deleteAll, &QPushButton::clicked, this, [this] { deleteWithQuestion(_listedFiles, true); });
  tools->addWidget(_deleteAll);
  tools->addSpacing(5);
  auto* upload = new QPushButton(style()->standardIcon(QStyle::SP_ArrowUp), texts.uploadFile(), this);
  upload->setObjectName("uploadFileButton");
  connect(upload, &QPushButton::clicked, this, [this] { startUpload(); });
  tools->addWidget(upload);
  _cancelUpload = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), {}, this);
  _cancelUpload->setObjectName("cancelUploadButton");
  _cancelUpload->hide();
  // Acts on the token that startUpload() stored last.
  connect(_cancelUpload, &QPushButton::clicked, this, [this] { _uploadToken.cancel(); });
  tools->addWidget(_cancelUpload);
  column->addLayout(tools);

  _contentLayout = new QVBoxLayout;
  column->addLayout(_contentLayout, 1);
  // Listening starts only after the widgets exist, since onState() writes to the title, the delete
  // button and both layouts.
  _states = _explorer->stream().listen([this](const SdStorageExplorerState& state) { onState(state); });
  // Draws the state the cubit is already in, so the first picture does not depend on a new state
  // arriving.
  onState(_explorer->state());
}

// The subscriptions end before the cubit is closed, so a state sent during closing cannot reach a
// page that is being destroyed. A waiting coroutine may still hold the cubit, which is closed all
// the same.
SdStorageExplorerPage::~SdStorageExplorerPage() {
  *_alive = false;
  _states.cancel();
  _progress.cancel();
  _explorer->close();
}

void SdStorageExplorerPage::onState(const SdStorageExplorerState& state) {
  const auto& texts = uiTexts(this);
  const bool loaded = state.kind == SdStorageExplorerStateKind::loaded;
  // Files and folders count together: 2 folders and 3 files put "(5)" in the title. In states
  // other than loaded the count is 0 and the brackets are left out.
  const std::size_t count = loaded ? state.files.size() + state.folders.size() : 0;
  _title->setText(texts.sdStorage() + " " + (count >= 1 ? "(" + QString::number(count) + ")" : QString()) + " " +
                  texts.forWord() + " " + _deviceName);
  // Other states leave the last listing in place; the button that uses it is hidden meanwhile by
  // the next line.
  if (loaded) _listedFiles = state.files;
  _deleteAll->setVisible(loaded && !state.files.empty());
  rebuildBreadcrumbs();
  if (state.kind == SdStorageExplorerStateKind::fileDeleted) {
    const auto n = state.fileNames.size();
    // The dialog runs detached, so the stream's callback returns at once and does not wait for the
    // user to close it.
    runDetached(tellInDialog(this, "sdResultDialog", texts.deleteFile(),
                             texts.filesDeletedSuccessfully(static_cast<qint64>(n), n > 1 ? "s" : ""), texts.ok()));
  } else if (state.kind == SdStorageExplorerStateKind::fileDownloaded) {
    QStringList lines;
    // At most three names are listed. Five downloaded files give three names and one line of dots,
    // while exactly three give no dots.
    for (std::size_t i = 0; i < state.fileNames.size() && i < 3; ++i) lines << QString::fromStdString(state.fileNames[i]);
    if (state.fileNames.size() > 3) lines << "...";
    runDetached(tellInDialog(this, "sdResultDialog", texts.download(), lines.join("\n"), texts.ok()));
  }
  rebuildContent(state);
}

void SdStorageExplorerPage::rebuildBreadcrumbs() {
  // takeAt() passes ownership of the layout item to the caller, so the item is deleted here. Its
  // widget is not owned by the item and is dealt with separately.
  while (auto* item = _breadcrumbs->takeAt(0)) {
    // Spacing and stretch items have no widget. A crumb may be removed while its own click is
    // still being handled, so it is detached now and deleted later by the event loop.
    if (auto* widget = item->widget()) {
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    delete item;
  }
  const auto& segments = _explorer->breadcrumbs().segments();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    auto* crumb = new QPushButton(QString::fromStdString(lastPart(segments[i])), this);
    crumb->setObjectName("breadcrumb" + QString::number(i));
    crumb->setFlat(true);
    crumb->setStyleSheet("QPushButton { padding: 8px; }");
    // The button knows only its index. As the crumbs are rebuilt with each state, that index keeps
    // matching the cubit's current segments.
    connect(crumb, &QPushButton::clicked, this, [this, i] { runDetached(_explorer->resetPath(i)); });
    _breadcrumbs->addWidget(crumb);
    _breadcrumbs->addSpacing(10);
    auto* arrow = new QLabel(this);
    arrow->setPixmap(style()->standardIcon(QStyle::SP_ArrowRight).pixmap(14, 14));
    _breadcrumbs->addWidget(arrow);
  }
  // Takes the spare width, so the crumbs stay together at the left.
  _breadcrumbs->addStretch(1);
}

void SdStorageExplorerPage::rebuildContent(const SdStorageExplorerState& state) {
  const auto& texts = uiTexts(this);
  // The old listener must go first, because it writes into the widgets that are removed next.
  _progress.cancel();
  if (_content) {
    // Out of the page at once, so nothing finds it; deleted once its own signal has returned.
    _content->hide();
    _content->setParent(nullptr);
    _content->deleteLater();
  }
  _content = new QWidget(this);
  _content->setObjectName("sdContent");
  _contentLayout->addWidget(_content, 1);
  _content->show();
  auto* column = new QVBoxLayout(_content);
  column->setContentsMargins(20, 8, 20, 8);
  auto centred = [&](const QString& text, const QString& name) {
    auto* label = new QLabel(text, _content);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    column->addWidget(label, 1);
    return label;
  };
  switch (state.kind) {
    case SdStorageExplorerStateKind::loading:
      // A loading state can carry a download stream, a deletion stream or neither. The download is
      // looked at first, and with neither the area stays blank.
      if (state.downloading) {
        auto* progressColumn = new QWidget(_content);
        progressColumn->setObjectName("downloadProgress");
        // Hidden until the first update arrives, so no bar appears without figures. The cancel
        // button sits inside and appears with it.
        progressColumn->hide();
        auto* inner = new QVBoxLayout(progressColumn);
        auto* bar = new QProgressBar(progressColumn);
        bar->setRange(0, 1000);
        bar->setTextVisible(false);
        bar->setMaximumWidth(240);
        inner->addWidget(bar, 0, Qt::AlignHCenter);
        inner->addSpacing(16);
        auto* percent = new QLabel(progressColumn);
        percent->setObjectName("downloadPercent");
        inner->addWidget(percent, 0, Qt::AlignHCenter);
        auto* cancel = new QPushButton(texts.cancelDownload(), progressColumn);
        cancel->setObjectName("cancelDownloadButton");
        connect(cancel, &QPushButton::clicked, this, [this] { _explorer->cancelDownload(); });
        inner->addWidget(cancel, 0, Qt::AlignHCenter);
        column->addStretch(1);
        column->addWidget(progressColumn);
        column->addStretch(1);
        // The bar and the percent label are children of this widget, so one guard covers all
        // three.
        QPointer<QWidget> shown = progressColumn;
        _progress = state.downloading->listen([shown, bar, percent](const ProgressUpdate& update) {
          if (!shown) return;
          // A total of 0 counts as no progress and avoids a division by zero. With 512 of 2048
          // bytes received the fraction is 0.25, the bar stands at 250 of 1000 and the text says
          // 25.00%.
          const double fraction = update.total == 0 ? 0.0 : double(update.received) / double(update.total);
          bar->setValue(static_cast<int>(fraction * 1000));
          percent->setText(uiTexts(shown).downloading(QString::number(fraction * 100, 'f', 2) + "%"));
          shown->show();
        });
      } else if (state.deleteProgress) {
        auto* deleting = centred({}, "deletingText");
        // There is no name to show until the stream reports the first file.
        deleting->hide();
        QPointer<QLabel> shown = deleting;
        _progress = state.deleteProgress->listen([shown](const std::string& name) {
          if (!shown) return;
          shown->setText(uiTexts(shown).deletingFilename(QString::fromStdString(name)));
          shown->show();
        });
      }
      break;
    case SdStorageExplorerStateKind::loaded: {
      if (state.files.empty() && state.folders.empty()) {
        centred(texts.noFilesOrFolders(), "noFilesOrFolders");
        break;
      }
      auto* scroll = new QScrollArea(_content);
      scroll->setWidgetResizable(true);
      scroll->setFrameShape(QFrame::NoFrame);
      scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      auto* list = new QWidget(scroll);
      list->setObjectName("sdListing");
      auto* rows = new QVBoxLayout(list);
      rows->setSpacing(2);
      for (const auto& folder : state.folders) {
        auto* row = new QPushButton(style()->standardIcon(QStyle::SP_DirIcon), QString::fromStdString(folder), list);
        row->setObjectName("folderRow");
        row->setFlat(true);
        row->setStyleSheet("QPushButton { text-align: left; padding: 6px; }");
        // The folder name is copied into the handler, since the state it comes from need not exist
        // any more at the click.
        connect(row, &QPushButton::clicked, this, [this, folder] { runDetached(_explorer->load(folder)); });
        rows->addWidget(row);
      }
      // Each row receives the breadcrumbs of the state it was built from, so its download refers
      // to the folder in which the file was listed.
      for (const auto& file : state.files) rows->addWidget(fileRow(file, state.breadcrumbs, list));
      rows->addStretch(1);
      scroll->setWidget(list);
      column->addWidget(scroll, 1);
      break;
    }
    case SdStorageExplorerStateKind::error:
      // An error state must carry a failure, as it is dereferenced here.
      centred(sdStorageFailureText(texts, *state.failure, state.detail), "sdErrorText")
          ->setStyleSheet(QString("color: %1;").arg(kRed));
      break;
    // fileDeleted and fileDownloaded end here: their news is told by the dialog from onState(),
    // and the area stays empty until another state arrives.
    default:
      break;
  }
}

QWidget* SdStorageExplorerPage::fileRow(const std::string& name, const Breadcrumbs& breadcrumbs, QWidget* parent) {
  const auto& texts = uiTexts(this);
  auto* row = new HoverRow(parent);
  row->setObjectName("fileRow");
  row->setMinimumHeight(34);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(8, 0, 8, 0);
  auto* download = new QPushButton(style()->standardIcon(QStyle::SP_ArrowDown), {}, row);
  download->setObjectName("downloadFileButton");
  download->setFlat(true);
  download->setToolTip(texts.download());
  connect(download, &QPushButton::clicked, this, [this, breadcrumbs, name] { downloadFrom(breadcrumbs, name); });
  line->addWidget(download);
  line->addSpacing(16);
  line->addWidget(new QLabel(QString::fromStdString(name), row), 1);
  auto* remove = new QPushButton(style()->standardIcon(QStyle::SP_TrashIcon), texts.deleteFile(), row);
  remove->setObjectName("deleteFileButton");
  remove->setFlat(true);
  remove->setStyleSheet(QString("QPushButton { color: %1; }").arg(kRed));
  remove->hide();
  // One file takes the same path as the whole folder, as a list with a single name.
  connect(remove, &QPushButton::clicked, this, [this, name] { deleteWithQuestion({name}, false); });
  line->addWidget(remove);
  row->hoverOnly = remove;
  return row;
}

void SdStorageExplorerPage::downloadFrom(const Breadcrumbs& breadcrumbs, const std::string& name) {
  // The coroutine lambda captures nothing and gets its data as parameters, which are kept in the
  // coroutine frame. Captures would live in the temporary lambda object, which is gone after this
  // statement while the coroutine is still waiting.
  runDetached([](QPointer<SdStorageExplorerPage> page, std::shared_ptr<SdStorageExplorerCubit> explorer,
                 Breadcrumbs crumbs, std::string file) -> QCoro::Task<> {
    auto asking = askSaveAsName(page, QString::fromStdString(file));
    const auto saveAs = co_await std::move(asking);
    // Nothing is downloaded when the user cancelled or the page has gone. The result of the
    // download call is dropped, as onState() does the reporting.
    if (!saveAs || !page) co_return;
    (void)co_await explorer->downloadFile(crumbs, file, saveAs->toStdString());
  }(this, _explorer, breadcrumbs, name));
}

// The flag changes only the wording of the question and of its button. What gets deleted is
// decided by the names alone.
void SdStorageExplorerPage::deleteWithQuestion(std::vector<std::string> names, bool all) {
  const auto& texts = uiTexts(this);
  const auto question = all ? texts.confirmDeleteAllFiles() : texts.confirmDeleteThisFile();
  const auto action = all ? texts.deleteAllFiles() : texts.deleteFile();
  // The texts are passed as QString values, so the coroutine does not depend on the texts object
  // during the wait.
  runDetached([](QPointer<SdStorageExplorerPage> page, std::shared_ptr<SdStorageExplorerCubit> explorer,
                 std::vector<std::string> files, QString title, QString text, QString yes, QString no) -> QCoro::Task<> {
    auto asking = askInDialog(page, "confirmDeletionDialog", title, text, yes, no, true);
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !page) co_return;
    co_await explorer->deleteFiles(std::move(files));
  }(this, _explorer, std::move(names), texts.confirmDeletion(), question, action, texts.cancel()));
}

void SdStorageExplorerPage::startUpload() {
  // Each upload gets a fresh token before the coroutine takes its copy, so cancelling an earlier
  // upload does not carry over to this one.
  _uploadToken = TransferCancellationToken();
  runDetached([](QPointer<SdStorageExplorerPage> page, std::shared_ptr<SdStorageExplorerCubit> explorer,
                 TransferCancellationToken token) -> QCoro::Task<> {
    auto picking = filePickerOf(page).pickFile({.buttonId = QStringLiteral("sdExplorerUpload")});
    const auto file = co_await std::move(picking);
    // Leaving the picker without a file ends here, before the cancel button has been shown.
    if (!file || !page) co_return;
    page->_uploading = true;
    page->_cancelUpload->show();
    co_await explorer->uploadFile(file->toStdString(), token);
    // The page may have gone during the transfer, so its members can be touched only after this
    // test.
    if (!page) co_return;
    page->_uploading = false;
    page->_cancelUpload->hide();
  }(this, _explorer, _uploadToken));
}

}  // namespace quantorium
