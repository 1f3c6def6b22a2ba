/*
 * Opens file and folder dialogs and remembers, for each button id, the folder of the last pick.
 * FilePicker's pick methods wrap their dialog call in a lambda and pass it to
 * withRememberedFolder, which finds the starting folder, awaits the dialog and stores the new
 * folder. The folders are the Cubit's state, restored from the store on construction and written
 * back after each change. QtFileDialogs puts Qt's static dialogs behind the calls, and
 * OfferedFilePicker forwards to a picker if it has one.
 */
#include "widgets/file_picker.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "foundation/named_loggers.h"
#include "widgets/widget_tree.h"

namespace quantorium {
namespace {

QString orNull(const std::optional<QString>& value) { return value ? *value : QStringLiteral("null"); }

void logInfo(const QString& message) { zelvoLog()->info(message.toStdString()); }

// "png" and "jpg" become "(*.png *.jpg)". An empty list gives an empty filter, which leaves the
// files unrestricted.
QString filterOf(const QStringList& extensions) {
  if (extensions.isEmpty()) return {};
  QStringList patterns;
  for (const QString& extension : extensions) patterns << QStringLiteral("*.") + extension;
  return QStringLiteral("(%1)").arg(patterns.join(u' '));
}

QWidget* dialogParent() { return QApplication::activeWindow(); }

QString orEmpty(const std::optional<QString>& value) { return value.value_or(QString()); }
// Qt opens a dialog without a folder in the working folder, which is nothing of the user's.
QString folderOrHome(const std::optional<QString>& folder) {
  return folder && !folder->isEmpty() ? *folder : QDir::homePath();
}

// Qt's static dialogs report a cancel as an empty path; callers here expect none.
std::optional<QString> unlessEmpty(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  return path;
}

// Both kinds count on every platform, so a path is split alike wherever it was written.
bool isSeparator(QChar c) { return c == u'/' || c == u'\\'; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// QtFileDialogs

QCoro::Task<std::optional<QString>> QtFileDialogs::openFile(std::optional<QString> initialDirectory,
                                                            QStringList allowedExtensions) {
  // The static Qt call returns only when the dialog has closed, so this coroutine has its answer
  // without awaiting anything.
  co_return unlessEmpty(
      QFileDialog::getOpenFileName(dialogParent(), QString(), folderOrHome(initialDirectory), filterOf(allowedExtensions)));
}

QCoro::Task<std::optional<QStringList>> QtFileDialogs::openFiles(std::optional<QString> dialogTitle,
                                                                 std::optional<QString> initialDirectory,
                                                                 QStringList allowedExtensions) {
  const QStringList files = QFileDialog::getOpenFileNames(dialogParent(), orEmpty(dialogTitle),
                                                          folderOrHome(initialDirectory), filterOf(allowedExtensions));
  if (files.isEmpty()) co_return std::nullopt;
  co_return files;
}

QCoro::Task<std::optional<QString>> QtFileDialogs::directory(QString dialogTitle,
                                                             std::optional<QString> initialDirectory) {
  co_return unlessEmpty(QFileDialog::getExistingDirectory(dialogParent(), dialogTitle, folderOrHome(initialDirectory)));
}

QCoro::Task<std::optional<QString>> QtFileDialogs::saveFile(QString dialogTitle,
                                                            std::optional<QString> initialDirectory,
                                                            QStringList allowedExtensions, QString suggestedName) {
  // Joining folder and name makes the dialog open in that folder with the name filled in.
  const QString start = QDir(folderOrHome(initialDirectory)).filePath(suggestedName);
  co_return unlessEmpty(QFileDialog::getSaveFileName(dialogParent(), dialogTitle, start, filterOf(allowedExtensions)));
}

// ---------------------------------------------------------------------------------------------
// FilePicker

namespace {

// Runs while the FilePicker is being constructed. A standard exception from reading is logged, and
// like a missing or unusable value it leads to an empty map, so the picker still starts.
RememberedFolders restoredFolders(const PersistedStateStore& store) {
  try {
    if (auto stored = store.read(persistedStateKey(FilePicker::storagePrefix))) {
      if (auto folders = FilePicker::fromJson(*stored)) return *folders;
    }
  } catch (const std::exception& e) {
    zelvoLog()->warning(std::string("FilePicker could not restore its state: ") + e.what());
  }
  return {};
}

}  // namespace

// The base class is initialised before the members, so *store is read before the pointer is moved
// into _store. The store must therefore not be null.
FilePicker::FilePicker(std::shared_ptr<FileDialogs> dialogs, std::shared_ptr<PersistedStateStore> store)
    : Cubit(restoredFolders(*store)), _dialogs(std::move(dialogs)), _store(std::move(store)) {}

// Starting from an explicit object makes an empty map "{}" instead of null, which fromJson would
// reject.
nlohmann::json FilePicker::toJson(const RememberedFolders& folders) {
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [buttonId, folder] : folders) json[buttonId.toStdString()] = folder.toStdString();
  return json;
}

std::optional<RememberedFolders> FilePicker::fromJson(const nlohmann::json& stored) {
  if (!stored.is_object()) return std::nullopt;
  RememberedFolders folders;
  // A bad entry is dropped on its own: {"a": "/x", "b": 3} still restores "a".
  for (const auto& [buttonId, folder] : stored.items()) {
    if (folder.is_string())
      folders[QString::fromStdString(buttonId)] = QString::fromStdString(folder.get<std::string>());
  }
  return folders;
}

// Writes the whole map under one key. Callers emit first, because state() must already hold the
// change.
void FilePicker::persist() { _store->write(persistedStateKey(storagePrefix), toJson(state())); }

// The parent of the path is stored: "/data/run.csv" leaves "/data". A picked folder is treated
// alike, so "/data/runs" also leaves "/data", and the next dialog opens one level above it.
void FilePicker::setDirectory(const QString& buttonId, const QString& path) {
  RememberedFolders next = state();
  next[buttonId] = dirnameOf(path);
  emit(std::move(next));
  persist();
}

void FilePicker::removeDirectory(const QString& buttonId) {
  RememberedFolders next = state();
  next.erase(buttonId);
  emit(std::move(next));
  persist();
}

std::optional<QString> FilePicker::cachedDirectory(const std::optional<QString>& buttonId) {
  // A missing id is sent to end() and so shares the branch of an unknown id. Past that check
  // buttonId is known to hold a value and may be dereferenced.
  const auto found = buttonId ? state().find(*buttonId) : state().end();
  if (found == state().end()) {
    logInfo(QStringLiteral("FilePicker._getPath no cached directory for buttonId=") + orNull(buttonId));
    return std::nullopt;
  }
  const QString folder = found->second;
  if (QFileInfo(folder).isDir()) {
    logInfo(
        QStringLiteral("FilePicker._getPath using cached directory buttonId=%1 initialDir=%2").arg(*buttonId, folder));
    return folder;
  }
  zelvoLog()->warning(QStringLiteral("FilePicker._getPath cached directory missing buttonId=%1 initialDir=%2")
                          .arg(*buttonId, folder)
                          .toStdString());
  // A folder that no longer exists is forgotten in the store too, so the next pick does not try it
  // again.
  removeDirectory(*buttonId);
  return std::nullopt;
}

// The path shared by all picks. The starting folder is the remembered one, else an existing
// fallback, else none. Only a completed pick changes the memory; a cancel returns none and leaves
// the old folder in place. The try covers lookup, dialog and saving, so a failure in any of them
// is logged and reaches the caller as none.
template <class R, class Dialog, class PathOf>
QCoro::Task<std::optional<R>> FilePicker::withRememberedFolder(std::optional<QString> buttonId, Dialog dialog,
                                                               PathOf pathOf, std::optional<QString> fallback) {
  std::optional<QString> folder;
  // Declared outside the try, like folder, so that both handlers can share the one log call after
  // them.
  std::string failure;
  try {
    folder = cachedDirectory(buttonId);
    if (!folder && fallback && QFileInfo(*fallback).isDir()) folder = fallback;
    logInfo(QStringLiteral("FilePicker._updateInitialDir start buttonId=%1 cachedInitialDirectory=%2")
                .arg(orNull(buttonId), orNull(folder)));
    std::optional<R> result = co_await dialog(folder);
    if (!result) {
      logInfo(QStringLiteral("FilePicker._updateInitialDir completed with null result buttonId=") + orNull(buttonId));
      co_return std::nullopt;
    }
    // Without an id the pick is still returned, but there is no key to remember its folder under.
    if (buttonId) {
      const QString path = pathOf(*result);
      logInfo(QStringLiteral("FilePicker._updateInitialDir saving directory buttonId=%1 path=%2").arg(*buttonId, path));
      setDirectory(*buttonId, path);
    }
    logInfo(QStringLiteral("FilePicker._updateInitialDir completed successfully buttonId=") + orNull(buttonId));
    co_return result;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  zelvoLog()->error(QStringLiteral("FilePicker._updateInitialDir failed buttonId=%1 cachedInitialDirectory=%2 error=")
                            .arg(orNull(buttonId), orNull(folder))
                            .toStdString() +
                        failure,
                    {.stackTrace = StackTrace::current()});
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> FilePicker::pickFile(PickFileOptions options) {
  // The lambda uses this, so the picker must outlive the open dialog. The extensions are copied
  // into it and do not depend on options.
  auto dialog = [this, extensions = options.allowedExtensions](std::optional<QString> folder) {
    return _dialogs->openFile(std::move(folder), extensions);
  };
  co_return co_await withRememberedFolder<QString>(options.buttonId, dialog, [](const QString& file) { return file; },
                                                   options.fallbackDirPath);
}

QCoro::Task<std::optional<QStringList>> FilePicker::filesDialog(std::optional<QString> dialogTitle,
                                                                std::optional<QString> folder, QStringList extensions) {
  std::optional<QStringList> files =
      co_await _dialogs->openFiles(std::move(dialogTitle), std::move(folder), extensions);
  // Turning an empty list into none here is what allows pickFiles to call files.first() without a
  // check.
  if (!files || files->isEmpty()) co_return std::nullopt;
  co_return files;
}

QCoro::Task<std::optional<QStringList>> FilePicker::pickFiles(std::optional<QString> buttonId,
                                                              PickFilesOptions options) {
  auto dialog = [this, options](std::optional<QString> folder) {
    return filesDialog(options.dialogTitle, std::move(folder), options.allowedExtensions);
  };
  // The first file stands for the whole selection when the folder is remembered.
  co_return co_await withRememberedFolder<QStringList>(std::move(buttonId), dialog,
                                                       [](const QStringList& files) { return files.first(); },
                                                       options.fallbackDirPath);
}

QCoro::Task<std::optional<QString>> FilePicker::directoryDialog(std::optional<QString> buttonId, QString dialogTitle,
                                                                std::optional<QString> initialDirPath,
                                                                std::optional<QString> folder) {
  // A path given by the caller goes before the remembered folder, yet the pick is still remembered
  // under the button id.
  const std::optional<QString> effective = initialDirPath ? initialDirPath : folder;
  logInfo(QStringLiteral("FilePicker.getDirectoryPath calling platform picker buttonId=%1 effectiveInitialDirectory=%2")
              .arg(orNull(buttonId), orNull(effective)));
  std::optional<QString> result = co_await _dialogs->directory(dialogTitle, effective);
  logInfo(QStringLiteral("FilePicker.getDirectoryPath platform picker returned buttonId=%1 result=%2")
              .arg(orNull(buttonId), orNull(result)));
  co_return result;
}

QCoro::Task<std::optional<QString>> FilePicker::getDirectoryPath(QString dialogTitle, DirectoryPathOptions options) {
  logInfo(QStringLiteral("FilePicker.getDirectoryPath requested buttonId=%1 dialogTitle=%2 initialDirPath=%3")
              .arg(orNull(options.buttonId), dialogTitle, orNull(options.initialDirPath)));
  auto dialog = [this, options, dialogTitle](std::optional<QString> folder) {
    return directoryDialog(options.buttonId, dialogTitle, options.initialDirPath, std::move(folder));
  };
  co_return co_await withRememberedFolder<QString>(options.buttonId, dialog, [](const QString& path) { return path; });
}

QCoro::Task<std::optional<QString>> FilePicker::saveFile(QStringList allowedExtensions, std::optional<QString> buttonId,
                                                         QString dialogTitle, QString fileName) {
  // Keeps what follows the last separator of either kind: "/tmp/report.csv" gives "report.csv".
  // With no separator both searches return -1, and mid(0) keeps the whole name.
  const QString suggestedName = fileName.mid(std::max(fileName.lastIndexOf(u'/'), fileName.lastIndexOf(u'\\')) + 1);
  auto dialog = [this, allowedExtensions, dialogTitle, suggestedName](std::optional<QString> folder) {
    return _dialogs->saveFile(dialogTitle, std::move(folder), allowedExtensions, suggestedName);
  };
  co_return co_await withRememberedFolder<QString>(std::move(buttonId), dialog,
                                                   [](const QString& path) { return path; });
}

// Works on the text alone, without asking the file system. "/a/b/" gives "/a", "/file" gives "/"
// and "file" gives ".".
QString dirnameOf(const QString& path) {
  // Trailing separators are not part of the last name; stopping at 1 keeps a lone "/" intact.
  qsizetype end = path.size();
  while (end > 1 && isSeparator(path[end - 1])) --end;
  qsizetype last = end - 1;
  while (last >= 0 && !isSeparator(path[last])) --last;
  // Also the way out for an empty path, where last starts at -1.
  if (last < 0) return QStringLiteral(".");
  // A run of separators counts as one: in "/a//b" the last is at 3, cut moves back to 2 and the
  // result is "/a".
  qsizetype cut = last;
  while (cut > 0 && isSeparator(path[cut - 1])) --cut;
  // Nothing but separators stands before the name, so the root itself is the folder.
  if (cut == 0) return path.left(1);
  // "C:\file" keeps the drive's root.
  if (cut == 2 && path[1] == u':') return path.left(3);
  return path.left(cut);
}

namespace {

// To the caller this looks like a cancelled dialog; the error log with its stack trace is what
// tells the two apart.
template <class R>
QCoro::Task<std::optional<R>> nothingPicked(const char* operation) {
  zelvoLog()->error(std::string("FilePicker.") + operation + " asked where no picker is offered",
                    {.stackTrace = StackTrace::current()});
  co_return std::nullopt;
}

}  // namespace

QCoro::Task<std::optional<QString>> OfferedFilePicker::pickFile(PickFileOptions options) const {
  // These forwarding methods are no coroutines themselves: they hand back the task of the picker
  // or of nothingPicked, and the caller awaits that directly.
  if (!_picker) return nothingPicked<QString>("pickFile");
  return _picker->pickFile(std::move(options));
}

QCoro::Task<std::optional<QStringList>> OfferedFilePicker::pickFiles(std::optional<QString> buttonId,
                                                                     PickFilesOptions options) const {
  if (!_picker) return nothingPicked<QStringList>("pickFiles");
  return _picker->pickFiles(std::move(buttonId), std::move(options));
}

QCoro::Task<std::optional<QString>> OfferedFilePicker::getDirectoryPath(QString dialogTitle,
                                                                        DirectoryPathOptions options) const {
  if (!_picker) return nothingPicked<QString>("getDirectoryPath");
  return _picker->getDirectoryPath(std::move(dialogTitle), std::move(options));
}

QCoro::Task<std::optional<QString>> OfferedFilePicker::saveFile(QStringList allowedExtensions,
                                                                std::optional<QString> buttonId, QString dialogTitle,
                                                                QString fileName) const {
  if (!_picker) return nothingPicked<QString>("saveFile");
  return _picker->saveFile(std::move(allowedExtensions), std::move(buttonId), std::move(dialogTitle),
                           std::move(fileName));
}

void offerFilePicker(QObject* at, FilePicker* picker) { provideInTree(at, picker); }

// The result is wrapped, so callers can ask for a pick without testing for a null picker first.
OfferedFilePicker filePickerOf(const QObject* place) { return findInTree<FilePicker>(place); }

}  // namespace quantorium
