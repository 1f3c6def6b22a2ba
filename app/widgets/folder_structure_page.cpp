/*
 * Builds the folder settings page and turns folder choices into the text that is stored. User
 * edits go from the widgets to the StorageConfigCubit; its states come back through the
 * subscription to onState, and render writes them into the rows, so the rows keep no settings of
 * their own. A folder dialog takes a longer way: pickFolder finds an existing start folder, awaits
 * the picker, shortens the result against the root and hands it to the row's callback. The free
 * functions in folder_paths do the path work without any widget. _typingIn links the two
 * directions, letting render spare the field being edited.
 */
#include "widgets/folder_structure_page.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

#include "core/app_config.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "widgets/file_picker.h"
#include "widgets/page_navigator.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace fs = std::filesystem;

namespace folder_paths {

namespace {

// Strips blanks, tabs and line breaks at both ends; a text made of nothing else gives an empty
// string, which the callers treat as "no path".
std::string trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// For log lines: the word "null" stands for an absent value and is not used as a path.
std::string orNull(const std::optional<std::string>& value) { return value ? *value : "null"; }

#ifdef _WIN32
constexpr bool kCaseInsensitive = true;
#else
// Decided at build time: outside Windows "/Data" and "/data" count as two different folders.
constexpr bool kCaseInsensitive = false;
#endif

}  // namespace

// Works on the text alone, so the folder need not exist and links are not followed: "a/./b/../c"
// becomes "a/c". A trailing separator survives, and blank input gives an empty string instead of
// ".".
std::string normalizeFsPath(const std::string& path) {
  const std::string trimmed = trim(path);
  if (trimmed.empty()) return {};
  fs::path normal = fs::path(trimmed).lexically_normal();
  normal.make_preferred();
  return normal.string();
}

// Gives a key for comparing two paths. It may have lost its letter case, so it must not be shown
// or stored.
std::string comparablePath(const std::string& path) {
  std::string out = normalizeFsPath(path);
  if (kCaseInsensitive) {
    // Going through QString lowers letters beyond ASCII too, which a byte-wise tolower would miss.
    out = QString::fromStdString(out).toLower().toStdString();
  }
  return out;
}

// Resolves links for a folder that is on disk. A missing folder, or one that cannot be resolved,
// comes back merely normalized, so callers get a usable text instead of an exception.
std::string canonicalPathIfExists(const std::string& path) {
  const std::string q = normalizeFsPath(path);
  std::error_code ec;
  if (q.empty() || !fs::is_directory(q, ec)) return q;
  const fs::path canonical = fs::canonical(q, ec);
  if (ec) return q;
  return normalizeFsPath(canonical.string());
}

// Joins a relative path onto the root: "logs" with root "/data" gives "/data/logs". An absolute
// path, or a missing or blank root, leaves the path normalized but otherwise as given.
std::string resolvePathAgainstRoot(const std::string& path, const std::optional<std::string>& root) {
  const std::string p = normalizeFsPath(path);
  if (root && !trim(*root).empty() && !fs::path(p).is_absolute()) {
    const std::string joined = (fs::path(normalizeFsPath(*root)) / p).string();
    zelvoLog()->info("FolderStructurePage._resolvePathAgainstRoot joined path=" + joined + " rootPath=" + orNull(root) +
                     " relativePath=" + path);
    return joined;
  }
  zelvoLog()->info("FolderStructurePage._resolvePathAgainstRoot returning original path=" + path +
                   " rootPath=" + orNull(root));
  return p;
}

// Finds where the folder dialog should open when the configured folder may not have been created
// yet. With "/data/a/b" configured and just "/data" on disk, it tries "/data/a/b", then "/data/a",
// and answers "/data".
std::optional<std::string> resolveInitialDirectory(const std::string& currentPath, const std::optional<std::string>& root) {
  const std::string current = trim(currentPath);
  if (current.empty()) {
    zelvoLog()->info("FolderStructurePage._resolveInitialDirectory empty currentPath rootPath=" + orNull(root));
    return std::nullopt;
  }
  const std::string resolved = resolvePathAgainstRoot(current, root);
  zelvoLog()->info("FolderStructurePage._resolveInitialDirectory resolvedPath=" + resolved +
                   " from currentPath=" + currentPath + " rootPath=" + orNull(root));
  fs::path folder = resolved;
  std::error_code ec;
  // Two ends are needed for the climb: a relative path runs out ("a", then empty), while the
  // parent of a file system root is that root again, which would loop forever without the
  // comparison below. A folder that cannot be queried counts as missing, and the climb goes on.
  while (!folder.empty()) {
    if (fs::is_directory(folder, ec)) {
      zelvoLog()->info("FolderStructurePage._resolveInitialDirectory using existing directory " + folder.string());
      return folder.string();
    }
    const fs::path parent = folder.parent_path();
    if (parent == folder) break;
    folder = parent;
  }
  zelvoLog()->warning("FolderStructurePage._resolveInitialDirectory could not find existing parent for resolvedPath=" +
                      resolved);
  return std::nullopt;
}

// Both paths are made absolute and link-free, then compared as keys. A choice outside the root, or
// the root itself, is returned exactly as the user picked it, not in its resolved form.
std::string toRelativePathIfPossible(const std::optional<std::string>& root, const std::string& chosen) {
  if (!root || trim(*root).empty()) {
    zelvoLog()->info("FolderStructurePage._toRelativePathIfPossible no rootPath, keeping selectedPath=" + chosen);
    return chosen;
  }
  std::error_code ec;
  const std::string absRoot = normalizeFsPath(fs::absolute(trim(*root), ec).string());
  const std::string absChosen = normalizeFsPath(fs::absolute(trim(chosen), ec).string());
  // Links are resolved on both sides so that one folder reached by two names still matches. If
  // "/data" links to "/mnt/d" and "/data/logs" was chosen, the comparison sees "/mnt/d" and
  // "/mnt/d/logs", and the result is "logs".
  const std::string canonRoot = canonicalPathIfExists(absRoot);
  const std::string canonChosen = canonicalPathIfExists(absChosen);
  std::string rootKey = comparablePath(canonRoot);
  const std::string chosenKey = comparablePath(canonChosen);
  const char separator = static_cast<char>(fs::path::preferred_separator);
  // The prefix ends in a separator so that "/database" does not count as inside "/data". A root
  // such as "/" already ends in one; adding a second would give "//", which no normalized folder
  // below it starts with.
  const std::string rootPrefix = !rootKey.empty() && rootKey.back() == separator ? rootKey : rootKey + separator;
  const bool inside = chosenKey == rootKey || chosenKey.rfind(rootPrefix, 0) == 0;
  if (!inside) {
    zelvoLog()->info(
        "FolderStructurePage._toRelativePathIfPossible selected path is outside root; keeping absolute path "
        "selectedPath=" +
        chosen + " absoluteRoot=" + absRoot);
    return chosen;
  }
  // Relative by position: the comparison above may have ignored letter case.
  std::string rel;
  // With root "/data" the prefix "/data/" has 6 characters, so "/data/logs/x" gives "logs/x". The
  // text is cut from canonChosen, not from the key, to keep its letter case. The root itself,
  // "/data", is shorter than the prefix and leaves `rel` empty, so the absolute path is kept below
  // instead of an empty one.
  if (chosenKey.size() > rootPrefix.size()) rel = canonChosen.substr(rootPrefix.size());
  if (rel.empty()) {
    zelvoLog()->info("FolderStructurePage._toRelativePathIfPossible selected root itself; keeping absolute path selectedPath=" +
                     chosen);
    return chosen;
  }
  zelvoLog()->info("FolderStructurePage._toRelativePathIfPossible converted to relative relativePath=" + rel +
                   " selectedPath=" + chosen + " absoluteRoot=" + absRoot);
  return rel;
}

}  // namespace folder_paths

namespace {

QString subfolderTitle(ZelvoSubDirs subDir) {
  switch (subDir) {
    case ZelvoSubDirs::tesmarData: return QStringLiteral("Tesmar data");
    case ZelvoSubDirs::tesmarRaw: return QStringLiteral("Tesmar raw data");
    case ZelvoSubDirs::tesmarConfig: return QStringLiteral("Tesmar config");
    case ZelvoSubDirs::tesmarMask: return QStringLiteral("Tesmar masks");
    case ZelvoSubDirs::loadData: return QStringLiteral("Load data");
    case ZelvoSubDirs::loadRaw: return QStringLiteral("Load raw data");
    case ZelvoSubDirs::logs: return QStringLiteral("Logs");
    case ZelvoSubDirs::temp: return QStringLiteral("Temp");
    case ZelvoSubDirs::video: return QStringLiteral("Videos");
    case ZelvoSubDirs::deviceDownloads: return QStringLiteral("Device downloads");
  }
  // Reached just for a value outside the enumeration; the switch has no default, so compilers can
  // warn when a new subfolder lacks a title.
  return {};
}

// A dialog with a title, a text and one "OK" button; `closed` runs once it has closed.
void showMessage(QWidget* parent, const char* name, const QString& title, const QString& text,
                 std::function<void()> closed = {}) {
  auto* dialog = new QDialog(parent->window());
  dialog->setObjectName(name);
  dialog->setWindowTitle(title);
  // The dialog deletes itself on closing, so nobody keeps a pointer to it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(dialog);
  auto* heading = new QLabel(title, dialog);
  QFont font = heading->font();
  font.setBold(true);
  heading->setFont(font);
  auto* body = new QLabel(text, dialog);
  body->setObjectName("content");
  body->setWordWrap(true);
  auto* ok = new QPushButton(uiTexts(parent).ok(), dialog);
  ok->setObjectName("ok");
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  // finished comes for every way of closing, Escape included, whereas accepted would cover the
  // button alone.
  if (closed) QObject::connect(dialog, &QDialog::finished, dialog, [closed](int) { closed(); });
  layout->addWidget(heading);
  layout->addWidget(body);
  layout->addWidget(ok, 0, Qt::AlignRight);
  // open() returns at once, so the caller goes on while the message is still showing; work that
  // must wait for the user belongs in `closed`.
  dialog->open();
}

}  // namespace

FolderStructureNavigationElevatedButton::FolderStructureNavigationElevatedButton(QString buttonStyle,
                                                                                 AppBarFactory appBar, QWidget* parent)
    : QWidget(parent), _appBar(std::move(appBar)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _button = new QPushButton(uiTexts(this).change(), this);
  _button->setObjectName("change");
  _button->setStyleSheet(buttonStyle);
  layout->addWidget(_button);
  // Navigator and cubit are looked up at the click, not at construction, when the button may not
  // yet stand below them. If either is missing the click does nothing. The app bar factory is
  // passed as a copy, so the button can open the page again.
  connect(_button, &QPushButton::clicked, this, [this] {
    auto* navigator = findInTree<PageNavigator>(this);
    auto* cubit = findInTree<StorageConfigCubit>(this);
    if (!navigator || !cubit) return;
    navigator->push(new FolderStructurePage(*cubit, _appBar));
  });
}

FolderStructureListTile::FolderStructureListTile(QString buttonStyle, AppBarFactory appBar, QWidget* parent)
    : QWidget(parent) {
  setObjectName("folderStructureTile");
  auto* layout = new QHBoxLayout(this);
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_DirIcon).pixmap(24, 24));
  auto* texts = new QVBoxLayout();
  auto* title = new QLabel(uiTexts(this).folderStructure(), this);
  title->setObjectName("title");
  auto* subtitle = new QLabel(uiTexts(this).modifyFolderStructure(), this);
  subtitle->setObjectName("subtitle");
  subtitle->setStyleSheet("color: #616161;");
  texts->addWidget(title);
  texts->addWidget(subtitle);
  layout->addWidget(icon);
  layout->addLayout(texts, 1);
  layout->addWidget(new FolderStructureNavigationElevatedButton(std::move(buttonStyle), std::move(appBar), this));
}

// The page keeps a reference to the cubit, so the cubit must outlive it. The rows must all exist
// before the first render, which writes to each of them.
FolderStructurePage::FolderStructurePage(StorageConfigCubit& cubit, AppBarFactory appBar, QWidget* parent)
    : QWidget(parent), _cubit(cubit) {
  setObjectName("folderStructurePage");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Both an empty factory and one that returns null leave the page without an app bar.
  if (appBar) {
    if (QWidget* bar = appBar(this)) layout->addWidget(bar);
  }
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget(scroll);
  auto* rows = new QVBoxLayout(list);
  _root = makeRow(uiTexts(this).rootFolder(), QStringLiteral("row-root"), list);
  // A Row does not hold its card; the title's parent is the card that makeRow built.
  rows->addWidget(_root.title->parentWidget());
  // clicked is sent for user actions but not for setChecked, so render can update the box without
  // sending the change back to the cubit. textEdited, unlike textChanged, does the same for the
  // path fields.
  connect(_root.useDefault, &QCheckBox::clicked, this, [this](bool on) { _cubit.setRootUseDefault(on); });
  connect(_root.path, &QLineEdit::textEdited, this, [this](const QString& text) {
    // Marks the field just for the duration of the call, so a render running inside it knows the
    // text came from this keystroke.
    _typingIn = _root.path;
    _cubit.setRootPath(text.toStdString());
    _typingIn = nullptr;
  });
  connect(_root.select, &QPushButton::clicked, this, [this] {
    // Without a root to relate to, the picked folder comes back unchanged, and it is stored as an
    // absolute path.
    pickFolder(_root.path->text().toStdString(), std::nullopt, [this](std::string chosen) {
      std::error_code ec;
      _cubit.setRootPath(std::filesystem::absolute(chosen, ec).string());
    });
  });
  // _subfolders has ten places, so kZelvoSubDirs must not grow beyond that without it.
  for (std::size_t i = 0; i < kZelvoSubDirs.size(); ++i) {
    const ZelvoSubDirs subDir = kZelvoSubDirs[i];
    _subfolders[i] = makeRow(subfolderTitle(subDir), QStringLiteral("row-") + QString::fromStdString(std::string(storageKey(subDir))), list);
    rows->addWidget(_subfolders[i].title->parentWidget());
    connect(_subfolders[i].useDefault, &QCheckBox::clicked, this,
            [this, subDir](bool on) { _cubit.setSubfolderUseDefault(_cubit.state().storage.entry(subDir), on); });
    // The entry is fetched from the cubit's state at each keystroke; one captured here would go
    // stale after the first change.
    connect(_subfolders[i].path, &QLineEdit::textEdited, this, [this, i, subDir](const QString& text) {
      _typingIn = _subfolders[i].path;
      _cubit.setSubfolderCustomPath(_cubit.state().storage.entry(subDir), text.toStdString());
      _typingIn = nullptr;
    });
    connect(_subfolders[i].select, &QPushButton::clicked, this, [this, i, subDir] {
      // The root is read from its field at the click, so the folder is shortened against the root
      // the user sees, even one typed a moment ago.
      pickFolder(_subfolders[i].path->text().toStdString(), _root.path->text().toStdString(),
                 [this, subDir](std::string chosen) {
                   _cubit.setSubfolderCustomPath(_cubit.state().storage.entry(subDir), chosen);
                 });
    });
  }
  rows->addStretch();
  scroll->setWidget(list);
  layout->addWidget(scroll, 1);
  _subscription = _cubit.stream().listen([this](const StorageConfigState& state) { onState(state); });
  // Fills the rows from the current state directly instead of waiting for the next change.
  render(_cubit.state());
}

FolderStructurePage::Row FolderStructurePage::makeRow(const QString& title, const QString& name, QWidget* parent) {
  auto* card = new QFrame(parent);
  card->setObjectName(name);
  card->setFrameShape(QFrame::StyledPanel);
  // The selector names this one card. QLabel is a QFrame too, so a plain QFrame rule would also
  // draw the background on the labels inside it.
  card->setStyleSheet("QFrame#" + name + " { background: palette(base); border-radius: 6px; }");
  auto* layout = new QVBoxLayout(card);
  auto* first = new QHBoxLayout();
  Row row;
  row.title = new QLabel(title, card);
  row.title->setObjectName("title");
  QFont font = row.title->font();
  font.setBold(true);
  row.title->setFont(font);
  auto* label = new QLabel(uiTexts(this).useDefaultPath(), card);
  row.useDefault = new QCheckBox(card);
  row.useDefault->setObjectName("useDefault");
  first->addWidget(row.title, 1);
  first->addWidget(label);
  first->addWidget(row.useDefault);
  auto* second = new QHBoxLayout();
  row.path = new QLineEdit(card);
  row.path->setObjectName("path");
  row.select = new QPushButton(uiTexts(this).selectFolder(), card);
  row.select->setObjectName("selectFolder");
  // On Enter or loss of focus _typingIn is null again, so this render replaces what was typed with
  // the stored form, for example "data/" with "data".
  connect(row.path, &QLineEdit::editingFinished, this, [this] { render(_cubit.state()); });
  second->addWidget(row.path, 1);
  second->addWidget(row.select);
  layout->addLayout(first);
  layout->addLayout(second);
  return row;
}

// A custom root shows the stored setting; a default root shows the one the application runs with,
// or the entry's default path when none is in effect.
QString FolderStructurePage::rootShownPath(const StorageConfigState& state) const {
  const DirEntry& root = state.storage.root();
  if (!root.useDefault) return QString::fromStdString(root.customPath);
  // The root in effect for the running application; a save here changes it only at the next start.
  const auto inEffect = _cubit.storageInEffect();
  return QString::fromStdString(inEffect ? inEffect->rootDirPath() : root.defaultPath);
}

void FolderStructurePage::render(const StorageConfigState& state) {
  auto update = [this](Row& row, bool useDefault, const QString& path) {
    row.useDefault->setChecked(useDefault);
    row.path->setEnabled(!useDefault);
    row.select->setEnabled(!useDefault);
    row.path->setPlaceholderText(useDefault ? uiTexts(this).useDefaultPath() : QString());
    // While the user types, a trailing separator or blank stays in the field although the stored
    // form drops it; otherwise no path with a separator could be typed.
    const bool typing = row.path == _typingIn &&
                        StorageConfigCubit::sanitizePath(row.path->text().toStdString()) == path.toStdString();
    // An unchanged text is not set again, because setText moves the cursor to the end. If the
    // field holds "logs/" and the state "logs", the sanitized forms agree and the typed text
    // stays; if the state holds something else, it wins even during typing.
    if (!typing && row.path->text() != path) row.path->setText(path);
  };
  update(_root, state.storage.root().useDefault, rootShownPath(state));
  for (std::size_t i = 0; i < kZelvoSubDirs.size(); ++i) {
    const SubDirEntry& entry = state.storage.entry(kZelvoSubDirs[i]);
    update(_subfolders[i], entry.useDefault,
           QString::fromStdString(entry.useDefault ? entry.defaultPath : entry.customPath));
  }
}

// The rows are updated before a message opens, so they already show the new state behind it.
void FolderStructurePage::onState(const StorageConfigState& state) {
  render(state);
  if (state.error) {
    showMessage(this, "errorDialog", uiTexts(this).error(), QString::fromStdString(*state.error),
                [self = QPointer<FolderStructurePage>(this)] {
                  if (self) self->_cubit.resetError();
                });
  }
  if (state.isRestartRequired) {
    showMessage(this, "restartDialog", uiTexts(this).restartRequired(), uiTexts(this).restartRequiredMessage());
  }
}

void FolderStructurePage::pickFolder(std::string currentPath, std::optional<std::string> root,
                                     std::function<void(std::string)> chosen) {
  // The coroutine lambda captures nothing and takes everything as parameters by value: those are
  // copied into the coroutine's frame, while captures would live in the lambda object, which is
  // gone once pickFolder returns.
  auto flow = [](QPointer<FolderStructurePage> self, std::string current, std::optional<std::string> root,
                 std::function<void(std::string)> chosen) -> QCoro::Task<> {
    const std::string rootText = root ? *root : "null";
    zelvoLog()->info("FolderStructurePage._pickFolder start currentPath=" + current + " rootPath=" + rootText);
    const auto initial = folder_paths::resolveInitialDirectory(current, root);
    const std::string initialText = initial ? *initial : "null";
    zelvoLog()->info("FolderStructurePage._pickFolder resolved initialDirectory=" + initialText +
                     " from currentPath=" + current + " rootPath=" + rootText);
    const QString title = uiTexts(self).selectFolder();
    std::optional<QString> initialDir;
    if (initial) initialDir = QString::fromStdString(*initial);
    // No button id is passed, so the picker is given just the start folder worked out above.
    auto result = co_await filePickerOf(self).getDirectoryPath(title, {.initialDirPath = initialDir});
    zelvoLog()->info("FolderStructurePage._pickFolder picker returned path=" +
                     (result ? result->toStdString() : std::string("null")) + " for initialDirectory=" + initialText);
    // The page may have been destroyed while the dialog was open. The callbacks use the page's raw
    // `this`, so they must not run then; a cancelled dialog also ends here and leaves the setting
    // as it was.
    if (!result || !self) co_return;
    const std::string stored = folder_paths::toRelativePathIfPossible(root, result->toStdString());
    zelvoLog()->info("FolderStructurePage._pickFolder storing path=" + stored + " selectedPath=" + result->toStdString() +
                     " rootPath=" + rootText);
    chosen(stored);
  };
  runDetached(flow(this, std::move(currentPath), std::move(root), std::move(chosen)));
}

}  // namespace quantorium
