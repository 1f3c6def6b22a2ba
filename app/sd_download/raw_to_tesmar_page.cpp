/*
 * Builds the page that turns picked raw recordings into one container, and runs the conversion
 * from it. The picked files, the configuration chosen for them and two flags, converting and
 * manual mode, are the whole state; handlers change that state and then call rebuild, which
 * derives the widgets from it. Conversion starts in automatic mode, and a failure there switches
 * the page to manual mode, where a configuration is picked per file. Dialogs and conversions are
 * coroutines that can outlive the page, so after a co_await they check a weak pointer to _alive
 * before touching a member.
 */
#include "sd_download/raw_to_tesmar_page.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "domain/enum_names.h"
#include "foundation/named_loggers.h"
#include "foundation/detached_task.h"
#include "texts/localizations.h"
#include "widgets/file_picker.h"
#include "widgets/page_navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

// Must stand before nameOf is used on this enum in convertPressed, since a specialisation has to
// be declared before its first use.
template <>
struct EnumNames<ConvertFailureType> {
  static constexpr std::string_view typeName = "_ConvertFailureType";
  static constexpr std::array<std::string_view, 4> names = {"listEmpty", "notMounted", "convertionErrorManualConfig",
                                                            "convertionErrorAutoConfig"};
};

namespace {

// The folder of the user's measurements a dialog opens in: the kind's own folder, else the root.
QString startFolder(const std::filesystem::path& kind, const FileStorageRepository& storage) {
  // The overload with an error code makes a missing or unreadable folder count as not a directory
  // instead of throwing, so the root is used then.
  std::error_code error;
  return QString::fromStdString((std::filesystem::is_directory(kind, error) ? kind : storage.rootDirPath()).string());
}

constexpr int kNameWidth = 260;

QString baseName(const std::filesystem::path& file) { return QString::fromStdString(file.filename().string()); }

// The name is cut in the middle, so its beginning and its extension stay readable; the tooltip
// keeps the full path.
QLabel* elidedName(const std::filesystem::path& file, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setText(label->fontMetrics().elidedText(baseName(file), Qt::ElideMiddle, kNameWidth));
  label->setToolTip(QString::fromStdString(file.string()));
  return label;
}

// Shared by raw files and chosen configurations, told apart by objectName. The row layout stays
// reachable through layout(), which is how listFiles appends its remove button.
QFrame* chip(const std::filesystem::path& file, const QString& objectName, QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(objectName);
  frame->setFrameShape(QFrame::StyledPanel);
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(8, 2, 4, 2);
  row->addWidget(elidedName(file, frame));
  return frame;
}

}  // namespace

TesmarRawToTesmarfilePage::TesmarRawToTesmarfilePage(FileStorageRepository storage, Conversions conversions, QWidget* parent)
    : QWidget(parent), _storage(std::move(storage)), _conversions(std::move(conversions)) {
  setObjectName("rawToTesmarPage");
  const auto& texts = uiTexts(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 8, 16, 16);
  auto* bar = new QHBoxLayout;
  auto* back = new QPushButton(style()->standardIcon(QStyle::SP_ArrowBack), texts.back(), this);
  back->setObjectName("backButton");
  connect(back, &QPushButton::clicked, this, [this] { closePage(); });
  bar->addWidget(back);
  auto* title = new QLabel(texts.convertRawToTesmar(), this);
  title->setObjectName("rawToTesmarTitle");
  QFont large = title->font();
  large.setPointSizeF(large.pointSizeF() * 1.3);
  title->setFont(large);
  bar->addWidget(title, 1);
  column->addLayout(bar);

  _body = new QStackedWidget(this);
  column->addWidget(_body, 1, Qt::AlignCenter);

  // The form: the card and, under it on the right, Convert.
  auto* form = new QWidget;
  auto* formColumn = new QVBoxLayout(form);
  auto* card = new QFrame(form);
  card->setObjectName("rawToTesmarCard");
  card->setFrameShape(QFrame::StyledPanel);
  card->setMinimumWidth(420);
  auto* cardColumn = new QVBoxLayout(card);
  auto* heading = new QHBoxLayout;
  auto* icon = new QLabel(card);
  icon->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(20, 20));
  heading->addWidget(icon);
  auto* headingText = new QLabel(texts.syncHulvaFiles(), card);
  QFont bold = headingText->font();
  bold.setBold(true);
  headingText->setFont(bold);
  heading->addWidget(headingText, 1);
  cardColumn->addLayout(heading);
  auto* description = new QLabel(texts.syncHulvaFilesDescription(), card);
  description->setWordWrap(true);
  cardColumn->addWidget(description);
  _fileList = new QWidget(card);
  _fileList->setObjectName("rawToTesmarFileList");
  _fileListLayout = new QVBoxLayout(_fileList);
  _fileListLayout->setContentsMargins(0, 8, 0, 8);
  cardColumn->addWidget(_fileList);
  auto* actions = new QHBoxLayout;
  _select = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogNewFolder), texts.selectRawTesmarFiles(), card);
  _select->setObjectName("rawToTesmarSelectFiles");
  // A click handler cannot await, so the coroutine is started detached and must check for itself
  // that the page still exists.
  connect(_select, &QPushButton::clicked, this, [this] { runDetached(pickRawFiles()); });
  actions->addWidget(_select);
  _removeAll = new QPushButton(style()->standardIcon(QStyle::SP_DialogResetButton), texts.removeAll(), card);
  _removeAll->setObjectName("rawToTesmarRemoveAll");
  // Files and choices are cleared together, so a file picked again later starts without its old
  // configuration. _manualMode stays as it is.
  connect(_removeAll, &QPushButton::clicked, this, [this] {
    _rawFiles.clear();
    _configurationChoice.clear();
    rebuild();
  });
  actions->addWidget(_removeAll);
  actions->addStretch(1);
  cardColumn->addLayout(actions);
  formColumn->addWidget(card);
  _convert = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), texts.convert(), form);
  _convert->setObjectName("rawToTesmarConvert");
  connect(_convert, &QPushButton::clicked, this, [this] { runDetached(convertPressed()); });
  formColumn->addWidget(_convert, 0, Qt::AlignRight);
  // The stack takes ownership of the form, which was created without a parent. Added first, it has
  // index 0, the number rebuild relies on.
  _body->addWidget(form);

  auto* busy = new QWidget;
  auto* busyColumn = new QVBoxLayout(busy);
  auto* convertingText = new QLabel(texts.converting(), busy);
  convertingText->setObjectName("rawToTesmarConverting");
  busyColumn->addWidget(convertingText, 0, Qt::AlignHCenter);
  auto* progress = new QProgressBar(busy);
  // An empty range makes Qt show a busy indicator without a percentage, as no progress is reported
  // here.
  progress->setRange(0, 0);
  busyColumn->addWidget(progress);
  // Index 1, shown by rebuild while _converting is true.
  _body->addWidget(busy);

  rebuild();
}

// The coroutines test expired(), which turns true once the page's own _alive is released. A
// shared_ptr copy held across a co_await would keep it from expiring and let them use a destroyed
// page.
TesmarRawToTesmarfilePage::~TesmarRawToTesmarfilePage() { *_alive = false; }

// Call it after every change to the files, the choices or the flags; it can be repeated without
// harm to the state.
void TesmarRawToTesmarfilePage::rebuild() {
  // Gives new files an empty choice and leaves existing choices untouched, so the lookups by []
  // below and in listFiles find an entry.
  for (const auto& file : _rawFiles) _configurationChoice.try_emplace(file, std::nullopt);
  _body->setCurrentIndex(_converting ? 1 : 0);
  listFiles();
  _removeAll->setVisible(!_rawFiles.empty());
  bool allChosen = true;
  for (const auto& file : _rawFiles) allChosen = allChosen && _configurationChoice[file].has_value();
  // With two files in manual mode and one configuration chosen, allChosen is false and Convert
  // stays disabled; in automatic mode the same two files enable it. The empty check is needed
  // because allChosen stays true for an empty list.
  _convert->setEnabled(!_rawFiles.empty() && !_converting && (!_manualMode || allChosen));
}

void TesmarRawToTesmarfilePage::listFiles() {
  // takeAt hands over the layout item but not its widget, so both are disposed of separately. It
  // returns null once the layout is empty, which ends the loop.
  while (auto* item = _fileListLayout->takeAt(0)) {
    // Out of the tree at once (a press may still be running in it), deleted when idle.
    if (auto* widget = item->widget()) {
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    delete item;
  }
  const auto& texts = uiTexts(this);
  if (_rawFiles.empty()) {
    auto* none = new QLabel(texts.noFilesSelectedYet(), _fileList);
    none->setObjectName("rawToTesmarNoFiles");
    _fileListLayout->addWidget(none);
    return;
  }
  for (const auto& file : _rawFiles) {
    // Automatic mode shows a chip with a remove button. Manual mode shows a card with either the
    // chosen configuration or a button to pick one, and there files are taken out through Remove
    // all.
    if (!_manualMode) {
      auto* one = chip(file, "rawToTesmarFileChip", _fileList);
      auto* remove = new QToolButton(one);
      remove->setObjectName("rawToTesmarRemoveFile");
      remove->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
      remove->setAutoRaise(true);
      // The path is captured by copy, because the button outlives this loop and _rawFiles may
      // change before the click.
      connect(remove, &QToolButton::clicked, this, [this, file] { removeFile(file); });
      one->layout()->addWidget(remove);
      _fileListLayout->addWidget(one, 0, Qt::AlignLeft);
      continue;
    }
    auto* card = new QFrame(_fileList);
    card->setObjectName("rawToTesmarFileCard");
    card->setFrameShape(QFrame::StyledPanel);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->addWidget(elidedName(file, card));
    if (const auto& chosen = _configurationChoice[file]) {
      cardColumn->addWidget(chip(*chosen, "rawToTesmarConfigurationChip", card), 0, Qt::AlignLeft);
    } else {
      auto* pick = new QPushButton(texts.pickConfigurationForThisRawFile(), card);
      pick->setObjectName("rawToTesmarPickConfiguration");
      connect(pick, &QPushButton::clicked, this, [this, file] { runDetached(pickConfiguration(file)); });
      cardColumn->addWidget(pick, 0, Qt::AlignLeft);
    }
    _fileListLayout->addWidget(card);
  }
}

// The reference must not point into _rawFiles, whose elements move while erasing. The caller
// passes the copy held by its click handler, which lasts through rebuild because the button is
// deleted later.
void TesmarRawToTesmarfilePage::removeFile(const std::filesystem::path& file) {
  std::erase(_rawFiles, file);
  _configurationChoice.erase(file);
  rebuild();
}

QCoro::Task<> TesmarRawToTesmarfilePage::pickRawFiles() {
  std::weak_ptr<bool> alive = _alive;
  const auto picked = co_await filePickerOf(this).pickFiles(
      QStringLiteral("tesmarRawToTesmarSelectNew"), {.fallbackDirPath = startFolder(_storage.tesmarRawDirPath(), _storage)});
  // The expiry check comes first, before any member is used. A dialog that returns nothing leaves
  // the list unchanged.
  if (alive.expired() || !picked) co_return;
  // Picks add to the files already listed, in the order they were picked.
  for (const auto& file : *picked) {
    const std::filesystem::path path = file.toStdString();
    // One file picked twice is still one recording.
    if (std::find(_rawFiles.begin(), _rawFiles.end(), path) == _rawFiles.end()) _rawFiles.push_back(path);
  }
  rebuild();
}

// The path is taken by value so that it lives in the coroutine's frame while the dialog is open,
// even if the button that started it is gone.
QCoro::Task<> TesmarRawToTesmarfilePage::pickConfiguration(std::filesystem::path rawFile) {
  std::weak_ptr<bool> alive = _alive;
  const auto picked = co_await filePickerOf(this).pickFile(
      {.allowedExtensions = {QStringLiteral("tesmarconfig")},
       .fallbackDirPath = startFolder(_storage.tesmarConfigDirPath(), _storage)});
  if (alive.expired() || !picked) co_return;
  // A file removed in the meantime has no entry, and plain [] would create one. That leftover
  // choice would then return if the same file were picked again.
  if (_configurationChoice.contains(rawFile)) _configurationChoice[rawFile] = std::filesystem::path(picked->toStdString());
  rebuild();
}

QCoro::Task<> TesmarRawToTesmarfilePage::convertPressed() {
  std::weak_ptr<bool> alive = _alive;
  const auto result = co_await convertFiles();
  if (result.isSuccess()) {
    syncLog()->debug("Conversion successful");
    co_return;
  }
  const auto kind = result.failure().value_or(ConvertFailureType::listEmpty);
  syncLog()->error("Conversion failed with reason: " + std::string(nameOf(kind)));
  // Only a failed automatic attempt switches to manual mode. After a failed manual one the cards
  // and their choices remain for another try.
  if (kind == ConvertFailureType::convertionErrorAutoConfig && !alive.expired()) {
    _manualMode = true;
    rebuild();
  }
}

QCoro::Task<Result<ConvertFailureType, void>> TesmarRawToTesmarfilePage::convertFiles() {
  // Checked before _converting is set, so an empty list never shows the busy view.
  if (_rawFiles.empty()) co_return Failure(ConvertFailureType::listEmpty);
  std::weak_ptr<bool> alive = _alive;
  // Copied before the await, so the failure reported at the end names the mode this run started
  // in.
  const bool manual = _manualMode;
  // Set and shown before the await: the form with Convert is hidden and the button disabled, so a
  // second press cannot start another run.
  _converting = true;
  rebuild();
  // A placeholder that one of the two branches replaces.
  RawConversionResult result = Failure(std::string());
  if (manual) {
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> pairs;
    for (const auto& file : _rawFiles) {
      // A file without a choice is left out of the pairs; rebuild enables Convert in manual mode
      // only once no choice is missing.
      if (const auto& chosen = _configurationChoice[file]) pairs.emplace_back(file, *chosen);
    }
    result = co_await _conversions.manual(std::move(pairs), _storage);
  } else {
    result = co_await _conversions.automatic(_rawFiles, _storage);
  }
  // When the page is gone, the outcome is dropped without a message, and nothing of the page is
  // touched, neither here nor in convertPressed.
  if (alive.expired()) co_return Failure(ConvertFailureType::notMounted);
  // Reset before the outcome is examined, so the form is back after a failure as well.
  _converting = false;
  rebuild();
  const auto& texts = uiTexts(this);
  if (result.isFailure()) {
    const auto reason = QString::fromStdString(result.failure().value_or(std::string()));
    // A reason such as "disk full" is appended in brackets as " (disk full)"; without one the
    // general text stands alone.
    showMessage(reason.isEmpty() ? texts.errorConvertingFiles() : texts.errorConvertingFiles() + " (" + reason + ")");
    co_return Failure(manual ? ConvertFailureType::convertionErrorManualConfig : ConvertFailureType::convertionErrorAutoConfig);
  }
  showMessage(texts.fileConvertedAndSaved(QString::fromStdString(result.value().string())));
  // Comes after the message, because showMessage looks for the messenger starting from this page.
  closePage();
  co_return Success<>::empty();
}

void TesmarRawToTesmarfilePage::showMessage(const QString& text) {
  // The page may be about to close: the message goes to the messenger above it.
  if (auto* messenger = SnackBarMessenger::of(this)) {
    messenger->showSnackBar(text);
  } else {
    syncLog()->info(text.toStdString());
  }
}

void TesmarRawToTesmarfilePage::closePage() {
  // Without a navigator above it the page stays open.
  if (auto* navigator = findInTree<PageNavigator>(this)) navigator->pop();
}

}  // namespace quantorium
