#pragma once
// The Drive browser: the archive's measurement files on Google Drive by month and day, each with a
// button that downloads it into the local archive under the archive's own name for its date. A
// file already in the archive is marked; a file is never written over one that exists. The
// sign-in line shows whether the user is signed in, why the last sign-in failed, and offers it.
//
// Thread contract: the UI thread; the existence checks run in a worker.
#include <QDialog>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "google_drive/google_drive.h"
#include "google_drive/google_drive_state.h"
#include "core/file_storage_repository.h"
#include "foundation/persisted_state_store.h"
#include "foundation/stream.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeWidget;

namespace quantorium {

// The file-name rules of the browser, on the lower-cased name.
namespace drive_browser {
// ".tesmar", ".load" and ".pdo" files are listed.
bool isListed(const std::string& name);
// Where a download goes: the pressure archive's name for .tesmar, else the force import name.
std::filesystem::path downloadTarget(const std::string& name, const FileStorageRepository& storage);
// Whether the archive holds the file under its default name.
bool existsLocally(const std::string& name, const FileStorageRepository& storage);
}  // namespace drive_browser

class DriveBrowserDialog : public QDialog {
 public:
  struct Dependencies {
    std::shared_ptr<GoogleDrive> drive;
    std::shared_ptr<GoogleDriveAuthBloc> auth;  // optional: the sign-in line
    FileStorageRepository storage;
    std::shared_ptr<PersistedStateStore> store;
  };
  explicit DriveBrowserDialog(Dependencies dependencies, QWidget* parent = nullptr);
  ~DriveBrowserDialog() override;

  GoogleDriveArchiveCubit& archive() { return *_archive; }
  QTreeWidget* list() const { return _tree; }

 private:
  struct LocalState {
    bool alreadyLocal = false;
    bool targetExists = false;
  };
  void showAuth(const GoogleDriveAuthState& state);
  void checkLocalFiles();
  void rebuild();
  void download(const CloudUlmeraxFile& file, QPushButton* button);

  Dependencies _deps;
  std::shared_ptr<GoogleDriveArchiveCubit> _archive;
  std::map<std::string, LocalState> _local;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  int _checks = 0;
  QLabel* _account = nullptr;
  QPushButton* _login = nullptr;
  QStackedWidget* _content = nullptr;
  QTreeWidget* _tree = nullptr;
  Subscription _states;
  Subscription _authStates;
};

}  // namespace quantorium
