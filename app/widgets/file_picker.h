#pragma once
// The application's open, save and folder dialogs. For every button that opens one, the picker
// remembers the folder the user last used there and opens that button's next dialog in it; the
// memory is persisted, so it survives restarts. The dialogs themselves sit behind FileDialogs, so
// tests pick without one.
//
//   auto file = co_await filePickerOf(this).pickFile({.allowedExtensions = {"tesmar"}, .buttonId = "openButton"});

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>

#include "foundation/state_holder.h"
#include "foundation/persisted_state_store.h"

namespace quantorium {

// The operating system's dialogs. Each answers nothing when the user cancels and may throw when
// the dialog itself fails. Extensions come without the dot; an empty list allows any file.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  virtual QCoro::Task<std::optional<QString>> openFile(std::optional<QString> initialDirectory,
                                                       QStringList allowedExtensions) = 0;
  virtual QCoro::Task<std::optional<QStringList>> openFiles(std::optional<QString> dialogTitle,
                                                            std::optional<QString> initialDirectory,
                                                            QStringList allowedExtensions) = 0;
  virtual QCoro::Task<std::optional<QString>> directory(QString dialogTitle,
                                                        std::optional<QString> initialDirectory) = 0;
  // Only answers a path; nothing is written.
  virtual QCoro::Task<std::optional<QString>> saveFile(QString dialogTitle, std::optional<QString> initialDirectory,
                                                       QStringList allowedExtensions, QString suggestedName) = 0;
};

// The dialogs of the platform through Qt (native where the platform has them).
class QtFileDialogs final : public FileDialogs {
 public:
  QCoro::Task<std::optional<QString>> openFile(std::optional<QString> initialDirectory,
                                               QStringList allowedExtensions) override;
  QCoro::Task<std::optional<QStringList>> openFiles(std::optional<QString> dialogTitle,
                                                    std::optional<QString> initialDirectory,
                                                    QStringList allowedExtensions) override;
  QCoro::Task<std::optional<QString>> directory(QString dialogTitle, std::optional<QString> initialDirectory) override;
  QCoro::Task<std::optional<QString>> saveFile(QString dialogTitle, std::optional<QString> initialDirectory,
                                               QStringList allowedExtensions, QString suggestedName) override;
};

// Button id -> folder last used with that button.
using RememberedFolders = std::map<QString, QString>;

struct PickFileOptions {
  QStringList allowedExtensions;
  std::optional<QString> buttonId;
  // Where the dialog opens while the button has no remembered folder (never the working folder).
  std::optional<QString> fallbackDirPath;
};

struct PickFilesOptions {
  QStringList allowedExtensions;
  std::optional<QString> dialogTitle;
  // Where the dialog opens while the button has no remembered folder (never the working folder).
  std::optional<QString> fallbackDirPath;
};

struct DirectoryPathOptions {
  std::optional<QString> buttonId;
  // Where the dialog opens instead of the remembered folder.
  std::optional<QString> initialDirPath;
};

// No operation raises: a failing dialog is logged on zelvoLog and answers nothing.
class FilePicker : public Cubit<RememberedFolders> {
 public:
  static constexpr std::string_view storagePrefix = "filePicker";

  // Starts from the persisted folders, or none.
  explicit FilePicker(std::shared_ptr<FileDialogs> dialogs,
                      std::shared_ptr<PersistedStateStore> store);

  // One file; its folder is remembered for the button.
  QCoro::Task<std::optional<QString>> pickFile(PickFileOptions options = {});
  // Several files (never an empty list); the folder of the first is remembered.
  QCoro::Task<std::optional<QStringList>> pickFiles(std::optional<QString> buttonId = std::nullopt,
                                                    PickFilesOptions options = {});
  // A folder; what is remembered is its parent, so the button's next dialog opens one level up.
  QCoro::Task<std::optional<QString>> getDirectoryPath(QString dialogTitle, DirectoryPathOptions options = {});
  // A target path; the dialog suggests the last component of `fileName`.
  QCoro::Task<std::optional<QString>> saveFile(QStringList allowedExtensions, std::optional<QString> buttonId,
                                               QString dialogTitle, QString fileName);

  // Remembers the folder part of `path` for the button.
  void setDirectory(const QString& buttonId, const QString& path);
  void removeDirectory(const QString& buttonId);

  static nlohmann::json toJson(const RememberedFolders& folders);
  // Entries whose value is not a text are skipped; anything but an object gives nothing.
  static std::optional<RememberedFolders> fromJson(const nlohmann::json& stored);

 private:
  std::optional<QString> cachedDirectory(const std::optional<QString>& buttonId);
  void persist();

  template <class R, class Dialog, class PathOf>
  QCoro::Task<std::optional<R>> withRememberedFolder(std::optional<QString> buttonId, Dialog dialog, PathOf pathOf,
                                                     std::optional<QString> fallback = std::nullopt);

  QCoro::Task<std::optional<QStringList>> filesDialog(std::optional<QString> dialogTitle, std::optional<QString> folder,
                                                      QStringList extensions);
  QCoro::Task<std::optional<QString>> directoryDialog(std::optional<QString> buttonId, QString dialogTitle,
                                                      std::optional<QString> initialDirPath,
                                                      std::optional<QString> folder);

  std::shared_ptr<FileDialogs> _dialogs;
  std::shared_ptr<PersistedStateStore> _store;
};

// The folder part of a path, as a dirname function gives it: everything before the last separator
// ("/" or "\\"), "." when there is none, the root for a file in the root.
QString dirnameOf(const QString& path);

// The picker a tree offers, held by a call site for one call: it forwards to that picker, or,
// with none offered above the place, picks nothing and logs that as the fault it is. The picker
// itself outlives the call (the root tree owns the application's).
class OfferedFilePicker {
 public:
  OfferedFilePicker(FilePicker* picker) : _picker(picker) {}
  OfferedFilePicker(FilePicker& picker) : _picker(&picker) {}

  QCoro::Task<std::optional<QString>> pickFile(PickFileOptions options = {}) const;
  QCoro::Task<std::optional<QStringList>> pickFiles(std::optional<QString> buttonId = std::nullopt,
                                                    PickFilesOptions options = {}) const;
  QCoro::Task<std::optional<QString>> getDirectoryPath(QString dialogTitle, DirectoryPathOptions options = {}) const;
  QCoro::Task<std::optional<QString>> saveFile(QStringList allowedExtensions, std::optional<QString> buttonId,
                                               QString dialogTitle, QString fileName) const;

 private:
  FilePicker* _picker;
};

// Offers `picker` to everything below `at` (the root tree offers the application's below its
// window); the nearest offer above a place wins.
void offerFilePicker(QObject* at, FilePicker* picker);
// The picker offered above `place`.
OfferedFilePicker filePickerOf(const QObject* place);

}  // namespace quantorium
