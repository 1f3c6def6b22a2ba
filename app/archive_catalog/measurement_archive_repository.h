#pragma once
// One archive folder: watched for changes (recursively, events debounced by 100 ms on the
// injected clock), listed into archive entries after each burst, newest first, and the place that
// measurement files are copied into under their archive names. A folder the system refuses to
// watch (its watch limit reached, no read access) is logged once and looked at again every
// kUnwatchedFolderRecheck instead, until it can be watched.
//
// Thread contract: created, used and destroyed on the UI thread; listings and copies run in
// workers. Made with create(), since running listings keep the repository alive.
#include <QCoro/QCoroTask>

#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "archive_catalog/ulmerax_file.h"
#include "core/file_storage_repository.h"
#include "foundation/clock.h"
#include "foundation/result.h"
#include "foundation/stream.h"

class QFileSystemWatcher;

namespace quantorium {

class MeasurementArchiveRepository : public std::enable_shared_from_this<MeasurementArchiveRepository> {
 public:
  using FileFilter = std::function<bool(const std::filesystem::path&)>;
  static constexpr std::chrono::milliseconds kEventDebounce{100};
  static constexpr std::chrono::seconds kUnwatchedFolderRecheck{10};

  // Starts watching at once.
  static std::shared_ptr<MeasurementArchiveRepository> create(std::filesystem::path directory, FileFilter fileFilter,
                                                              Clock& clock = Clock::system());
  MeasurementArchiveRepository(std::filesystem::path directory, FileFilter fileFilter, Clock& clock);
  virtual ~MeasurementArchiveRepository();

  const std::filesystem::path& directory() const { return _directory; }

  // A new listener gets the latest list at once, then every later one; nothing before the first.
  Stream<std::vector<LocalUlmeraxFile>> files() const { return _files.stream(); }

  // Idempotent. Lists once at once, then after each burst of changes below the folder.
  void watchLocalDirectory();

  // The folder's entries, in a worker.
  QCoro::Task<std::vector<LocalUlmeraxFile>> getLocalUlmeraxFiles() const;

  // Copies the file into its day folder as "hulva_<start time>.tesmar" (a temporary file beside
  // the target, renamed in). An occupied target is refused, so an archived file is never replaced.
  QCoro::Task<Result<std::string, std::filesystem::path>> copyFileToArchive(std::filesystem::path file);

  // The listing itself, synchronous: supported files that pass the filter, links not followed,
  // a file that vanishes or cannot be read meanwhile left out.
  static std::vector<LocalUlmeraxFile> listFolder(const std::filesystem::path& directory, const FileFilter& fileFilter);

  // Stops watching; files() is closed.
  void close();

 protected:
  // Starts watching the folders; returns those the system refused. A seam for tests.
  virtual QStringList watchFolders(const QStringList& folders);

 private:
  void onFileSystemEvent();
  void requestListing();
  QCoro::Task<> runListings();
  // True when it began watching a folder it did not watch before; a refused one is not, and is
  // kept in _unwatched.
  bool updateWatchedFolders(const std::vector<std::filesystem::path>& folders);

  std::filesystem::path _directory;
  FileFilter _fileFilter;
  Clock& _clock;
  ValueStreamController<std::vector<LocalUlmeraxFile>> _files;
  std::unique_ptr<QFileSystemWatcher> _watcher;
  Timer _debounce;
  std::set<QString> _unwatched;  // wanted, but refused by the watcher
  Timer _recheck;                // the next listing for the folders in _unwatched
  bool _listing = false;
  bool _listingRequested = false;
  bool _closed = false;
};

// Files of the raw kinds (".load_raw", ".tesmar_raw") stay out of the archive lists.
bool archiveFileFilter(const std::filesystem::path& file);

class TesmarMeasurementArchiveRepository final : public MeasurementArchiveRepository {
 public:
  static std::shared_ptr<TesmarMeasurementArchiveRepository> create(const FileStorageRepository& storage,
                                                                    Clock& clock = Clock::system());
  using MeasurementArchiveRepository::MeasurementArchiveRepository;
};

class LoadMeasurementArchiveRepository final : public MeasurementArchiveRepository {
 public:
  static std::shared_ptr<LoadMeasurementArchiveRepository> create(const FileStorageRepository& storage,
                                                                  Clock& clock = Clock::system());
  using MeasurementArchiveRepository::MeasurementArchiveRepository;
};

}  // namespace quantorium
