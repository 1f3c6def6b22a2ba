/*
 * Keeps a live list of one folder tree's measurement files and takes new files into it. Folder
 * events pass through a short timer to requestListing, which starts runListings or, when one is
 * already running, only leaves a flag for its loop. Each pass walks the tree in a worker, brings
 * the watched folders in line with what the walk found, and publishes the files once no newly
 * watched folder calls for another walk. The members are used without locks, so they belong to the
 * owning thread; the workers get copies. After close() the watching does not start again.
 */
#include "archive_catalog/measurement_archive_repository.h"

#include <QFileSystemWatcher>
#include <QString>
#include <QStringList>

#include <set>
#include <system_error>

#include "archive_catalog/archive_file_names.h"
#include "archive_catalog/path_text.h"
#include "core/atomic_file.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"
#include "foundation/worker.h"

namespace quantorium {

namespace {

namespace fs = std::filesystem;

struct Listing {
  std::vector<LocalUlmeraxFile> files;
  std::vector<fs::path> folders;  // every folder below the archive folder, itself included
};

// Adds this folder's files, then descends. An error while iterating ends this folder early, but
// the entries read until then stay and the subfolders found are still walked.
void collect(const fs::path& folder, const MeasurementArchiveRepository::FileFilter& filter, Listing& listing) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;  // gone or unreadable meanwhile: nothing of it is listed
  listing.folders.push_back(folder);
  std::vector<fs::path> subfolders;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    // The entry's type as the folder listing gave it (no stat per file); links are not followed.
    const bool link = it->is_symlink(error);
    // A failed query stops the chain, since a later successful one would clear the error; the
    // entry is then skipped and its neighbours are still read.
    const bool directory = !error && !link && it->is_directory(error);
    const bool regular = !error && !link && !directory && it->is_regular_file(error);
    if (error) {
      error.clear();
      continue;
    }
    const fs::path& path = it->path();
    if (directory) {
      subfolders.push_back(path);
    } else if (regular && filter(path) && isSupportedFile(path.string())) {
      listing.files.push_back(LocalUlmeraxFile::fromFile(path));
    }
  }
  for (const auto& subfolder : subfolders) collect(subfolder, filter, listing);
}

// An archive folder that does not exist gives an empty folders list, which updateWatchedFolders
// takes as the sign to watch an ancestor. is_directory follows links, so the archive folder itself
// may be one, though links below it are skipped.
Listing listArchiveFolder(const fs::path& directory, const MeasurementArchiveRepository::FileFilter& filter) {
  Listing listing;
  std::error_code error;
  if (!fs::is_directory(directory, error)) return listing;
  collect(directory, filter, listing);
  listing.files = sortUlmeraxFiles(std::move(listing.files));
  return listing;
}

// The nearest folder that exists, so a missing archive folder is noticed when it appears.
fs::path existingAncestor(fs::path folder) {
  std::error_code error;
  while (!folder.empty() && !fs::is_directory(folder, error)) {
    // The root is its own parent, so without this check a root that is no directory would loop for
    // ever. With only /data present, /data/a/b goes to /data/a and then to /data, which is
    // returned.
    if (folder == folder.parent_path()) break;
    folder = folder.parent_path();
  }
  return folder;
}

}  // namespace

std::shared_ptr<MeasurementArchiveRepository> MeasurementArchiveRepository::create(std::filesystem::path directory,
                                                                                   FileFilter fileFilter, Clock& clock) {
  // The watch starts after make_shared has finished: runListings calls shared_from_this, which
  // throws while no shared_ptr owns the object yet, as in the constructor.
  auto repository = std::make_shared<MeasurementArchiveRepository>(std::move(directory), std::move(fileFilter), clock);
  repository->watchLocalDirectory();
  return repository;
}

MeasurementArchiveRepository::MeasurementArchiveRepository(std::filesystem::path directory, FileFilter fileFilter,
                                                           Clock& clock)
    : _directory(std::move(directory)), _fileFilter(std::move(fileFilter)), _clock(clock) {}

MeasurementArchiveRepository::~MeasurementArchiveRepository() = default;

void MeasurementArchiveRepository::watchLocalDirectory() {
  if (_watcher || _closed) return;
  _watcher = std::make_unique<QFileSystemWatcher>();
  QObject::connect(_watcher.get(), &QFileSystemWatcher::directoryChanged, [this](const QString&) { onFileSystemEvent(); });
  QObject::connect(_watcher.get(), &QFileSystemWatcher::fileChanged, [this](const QString&) { onFileSystemEvent(); });
  // No folder is known yet, so the empty list puts the archive folder or its nearest existing
  // ancestor under watch before the first walk begins.
  updateWatchedFolders({});
  // The first list comes at once, without waiting for a change.
  _listingRequested = true;
  runDetached(runListings());
}

void MeasurementArchiveRepository::onFileSystemEvent() {
  if (_closed) return;
  _debounce = _clock.singleShot(kEventDebounce, [this] { requestListing(); });
}

void MeasurementArchiveRepository::requestListing() {
  _listingRequested = true;
  // A listing in progress sees the flag when its pass ends and goes round again, so two never run
  // side by side.
  if (!_listing) runDetached(runListings());
}

QCoro::Task<> MeasurementArchiveRepository::runListings() {
  // Holds the repository across the co_await, where the caller may drop its last reference.
  auto self = shared_from_this();
  _listing = true;
  while (_listingRequested && !_closed) {
    // Cleared before the walk, not after it, so a change reported while the worker runs still
    // brings another pass.
    _listingRequested = false;
    auto listing = co_await runInWorker("archive-listing", [directory = _directory, filter = _fileFilter](
                                                              const CancellationToken&) {
      return listArchiveFolder(directory, filter);
    });
    if (_closed) break;
    // A folder that appeared since the last listing is watched only from now: what was written
    // into it between the listing and the watch gave no event, so the listing told is the next one.
    if (updateWatchedFolders(listing.folders)) {
      _listingRequested = true;
      continue;
    }
    _files.add(listing.files);
  }
  _listing = false;
  // What happens in a folder nobody watches is seen only by looking again.
  if (_closed || _unwatched.empty()) {
    _recheck.cancel();
  } else {
    _recheck = _clock.singleShot(kUnwatchedFolderRecheck, [this] { requestListing(); });
  }
}

// Compares the wanted folders with those the watcher holds and changes only the difference. A
// refused folder never enters the watcher's list, so it counts as added and is tried again on the
// next call.
bool MeasurementArchiveRepository::updateWatchedFolders(const std::vector<std::filesystem::path>& folders) {
  if (!_watcher) return false;
  std::set<QString> wanted;
  for (const auto& folder : folders) wanted.insert(QString::fromStdString(folder.string()));
  if (folders.empty()) wanted.insert(QString::fromStdString(existingAncestor(_directory).string()));
  const QStringList watched = _watcher->directories();
  QStringList gone;
  for (const auto& folder : watched)
    if (!wanted.contains(folder)) gone.push_back(folder);
  if (!gone.isEmpty()) _watcher->removePaths(gone);
  QStringList added;
  for (const auto& folder : wanted)
    if (!watched.contains(folder)) added.push_back(folder);
  if (added.isEmpty()) {
    _unwatched.clear();
    return false;
  }
  const QStringList refused = watchFolders(added);
  std::set<QString> unwatched;
  for (const auto& folder : refused) {
    // Warned about only when the last call did not refuse it too, which keeps the 10 s recheck
    // from repeating the message.
    if (!_unwatched.contains(folder)) {
      archiveLog()->warning("Cannot watch the archive folder " + folder.toStdString() + "; it is listed again every " +
                            std::to_string(kUnwatchedFolderRecheck.count()) + " s instead");
    }
    unwatched.insert(folder);
  }
  _unwatched = std::move(unwatched);
  // With 3 added and 1 refused, 1 < 3 asks for another listing; on that pass only the refused one
  // is added, 1 < 1 is false, and the list goes out. Returning true for refusals as well would
  // keep runListings looping.
  return refused.size() < added.size();
}

QStringList MeasurementArchiveRepository::watchFolders(const QStringList& folders) {
  return _watcher->addPaths(folders);
}

QCoro::Task<std::vector<LocalUlmeraxFile>> MeasurementArchiveRepository::getLocalUlmeraxFiles() const {
  auto listing = co_await runInWorker("archive-listing", [directory = _directory, filter = _fileFilter](
                                                            const CancellationToken&) {
    return listArchiveFolder(directory, filter);
  });
  co_return std::move(listing.files);
}

std::vector<LocalUlmeraxFile> MeasurementArchiveRepository::listFolder(const std::filesystem::path& directory,
                                                                       const FileFilter& fileFilter) {
  return listArchiveFolder(directory, fileFilter).files;
}

QCoro::Task<Result<std::string, std::filesystem::path>> MeasurementArchiveRepository::copyFileToArchive(
    std::filesystem::path file) {
  // The date comes from the file's name, so two files whose names give the same date share one
  // target and the second is refused.
  const SystemTime date = archive::dateFromFilename(file.filename().string());
  const fs::path target = _directory / archive::archiveRelativePathFrom(date);
  auto copied = co_await runInWorker("archive-copy", [file, target](const CancellationToken&) -> Result<std::string, fs::path> {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) return Failure("cannot create " + target.parent_path().string() + ": " + error.message());
    if (fs::exists(target, error)) {
      return Failure("the archive already holds " + target.string() + " (another file with the same start time)");
    }
    const fs::path temporary = temporaryPathBeside(target);
    if (!fs::copy_file(file, temporary, fs::copy_options::none, error)) {
      fs::remove(temporary, error);
      return Failure("cannot copy " + file.string() + " to " + target.string() + ": " + error.message());
    }
    auto committed = commitTemporaryFile(temporary, target);
    if (committed.isFailure()) return Failure(committed.failure().value_or("cannot rename into " + target.string()));
    return Success(target);
  });
  if (copied.isFailure()) {
    archiveLog()->error("Failed to copy file to archive", {.error = copied.failure(), .stackTrace = StackTrace::current()});
  }
  co_return copied;
}

void MeasurementArchiveRepository::close() {
  // Set first, so a listing still in its worker stops at its next check instead of publishing;
  // watchLocalDirectory refuses to start again from here on.
  _closed = true;
  _debounce.cancel();
  _recheck.cancel();
  _watcher.reset();
  _files.close();
}

// The extension is lowered first, so ".TESMAR_RAW" is kept out as well. Other names pass, even one
// without an extension; collect still asks isSupportedFile about them.
bool archiveFileFilter(const std::filesystem::path& file) {
  const std::string extension = archive::lowerExtensionOf(file);
  return extension != ".load_raw" && extension != ".tesmar_raw";
}

// Builds its own type and must start the watch itself, since the inherited create() would make a
// plain MeasurementArchiveRepository.
std::shared_ptr<TesmarMeasurementArchiveRepository> TesmarMeasurementArchiveRepository::create(
    const FileStorageRepository& storage, Clock& clock) {
  auto repository = std::make_shared<TesmarMeasurementArchiveRepository>(storage.tesmarDirPath(), archiveFileFilter, clock);
  repository->watchLocalDirectory();
  return repository;
}

std::shared_ptr<LoadMeasurementArchiveRepository> LoadMeasurementArchiveRepository::create(
    const FileStorageRepository& storage, Clock& clock) {
  auto repository = std::make_shared<LoadMeasurementArchiveRepository>(storage.loadDirPath(), archiveFileFilter, clock);
  repository->watchLocalDirectory();
  return repository;
}

}  // namespace quantorium
