#pragma once
// The archive's cards on the settings page: the rebuild of the archive cache from the measurement
// folders, and the Google Drive sign-in.
//
// Thread contract: the UI thread; the folders are listed in a worker.

#include <QFrame>

#include <QCoro/QCoroTask>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/file_storage_repository.h"
#include "foundation/stream.h"

class QPushButton;

namespace quantorium {

class ArchiveIndexerBloc;
class GoogleLogIn;
class ResponsiveSettingsActionTile;

// Every ".tesmar" below the first folder, then every ".load" below the second (case-insensitive,
// links not followed, a missing folder contributes nothing).
std::vector<std::string> archiveMeasurementPaths(const std::filesystem::path& tesmarFolder,
                                                 const std::filesystem::path& loadFolder);

class RecreateArchiveCacheTile final : public QFrame {
 public:
  RecreateArchiveCacheTile(std::shared_ptr<ArchiveIndexerBloc> indexer, FileStorageRepository storage,
                           QWidget* parent = nullptr);
  ~RecreateArchiveCacheTile() override;

  QPushButton* actionButton() const { return _action; }
  bool busy() const { return _busy; }
  QCoro::Task<> confirmAndRecreate();

 private:
  void setBusy(bool busy);

  std::shared_ptr<ArchiveIndexerBloc> _indexer;
  FileStorageRepository _storage;
  QPushButton* _action = nullptr;
  bool _busy = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

class GoogleDriveLoginCard final : public QFrame {
 public:
  GoogleDriveLoginCard(std::shared_ptr<GoogleLogIn> logIn, QWidget* parent = nullptr);
  ~GoogleDriveLoginCard() override;

  ResponsiveSettingsActionTile* tile() const { return _tile; }

 private:
  void show(bool signedIn);

  std::shared_ptr<GoogleLogIn> _logIn;
  ResponsiveSettingsActionTile* _tile = nullptr;
  Subscription _flag;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

inline constexpr const char* kArchiveCacheConfirmDialog = "archiveCacheConfirm";

}  // namespace quantorium
