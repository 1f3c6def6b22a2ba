/*
 * Builds folder paths from the configured settings and tests that those folders can be used. Path
 * lookups store no result: a relative subfolder asks for the root again, and a relative root is in
 * turn joined to its default. The permission check takes the settings directly instead of a
 * repository object. It first refuses a logs folder that overlaps another one, then creates and
 * probes the folders one by one and stops at the first failure.
 */
#include "core/file_storage_repository.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/app_config.h"
#include "core/atomic_file.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

// Two spellings of one folder must compare equal, so symbolic links and dots are resolved as far
// as the path exists. A step that fails falls back to the previous form instead of reporting an
// error.
std::filesystem::path comparable(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  auto canonical = std::filesystem::weakly_canonical(absolute, ec);
  return (ec ? absolute : canonical).lexically_normal();
}

// Compares whole path components: /data/logs2 does not count as inside /data/logs although the
// text begins alike, while /data/logs/old does.
bool isSameOrInside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Writes "test" to a fresh file in the folder and removes it again.
std::optional<std::string> probeWrite(const std::filesystem::path& folder) {
  const auto probe = folder / (".quantorium-write-test-" + randomHex(8) + ".tmp");
  // O_EXCL makes the open fail when the name already exists, so an existing file is neither
  // written to nor removed.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::string(std::strerror(errno));
  const bool wrote = ::write(fd, "test", 4) == 4;
  // Saved at once because close and unlink may overwrite errno.
  const int writeError = errno;
  const bool closed = ::close(fd) == 0;
  const int closeError = errno;
  const bool removed = ::unlink(probe.c_str()) == 0;
  if (!wrote) return std::string(std::strerror(writeError));
  if (!closed) return std::string(std::strerror(closeError));
  if (!removed) return "Cannot remove test file " + probe.string() + ": " + std::strerror(errno);
  return std::nullopt;
}

}  // namespace

FileStorageRepository::FileStorageRepository(StorageAppConfig storage, std::filesystem::path appSupportDirectory)
    : _storage(std::move(storage)), _appSupportDirectory(std::move(appSupportDirectory)) {}

std::filesystem::path FileStorageRepository::rootDirPath() const {
  const std::filesystem::path root(_storage.root().effectivePath());
  if (root.is_absolute()) return root;
  // With the default /srv/store, a custom root "lab" becomes /srv/store/lab.
  return std::filesystem::path(_storage.root().defaultPath) / root;
}

std::filesystem::path FileStorageRepository::subDirPath(ZelvoSubDirs subDir) const {
  const std::filesystem::path path(_storage.entry(subDir).effectivePath());
  return path.is_absolute() ? path : rootDirPath() / path;
}

std::vector<std::filesystem::path> FileStorageRepository::allSubDirPaths() const {
  std::vector<std::filesystem::path> paths;
  for (auto subDir : kZelvoSubDirs) paths.push_back(subDirPath(subDir));
  return paths;
}

// Expects the list in enum order, because folders are picked by enum value and at() throws on a
// list that is too short. Only one direction is tested: a folder lying inside the logs folder is
// not reported.
std::optional<ZelvoSubDirs> logsFolderOverlap(const std::vector<std::filesystem::path>& subDirs) {
  const auto logs = comparable(subDirs.at(static_cast<std::size_t>(ZelvoSubDirs::logs)));
  for (auto subDir : kZelvoSubDirs) {
    if (subDir == ZelvoSubDirs::logs) continue;
    if (isSameOrInside(logs, comparable(subDirs.at(static_cast<std::size_t>(subDir))))) return subDir;
  }
  return std::nullopt;
}

std::optional<std::string> validateDirectoryPermission(const StorageAppConfig& storage) {
  if (storage.rootDirPath().empty()) return "Root folder does not exist and cannot be created.";
  const auto folders = storage.allSubDirs();
  // Tested before the loop creates folders, so a refused layout adds nothing to the disk.
  if (auto other = logsFolderOverlap(folders)) {
    return "Logs folder must not be the same as or inside another storage folder: " +
           folders[static_cast<std::size_t>(ZelvoSubDirs::logs)].string() + " (" +
           folders[static_cast<std::size_t>(*other)].string() + ")";
  }
  for (const auto& folder : folders) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The second test catches a path that exists as something other than a folder.
    if (ec || !std::filesystem::is_directory(folder)) {
      const std::string reason = ec ? ec.message() : "Not a folder";
      zelvoLog()->error("Error creating directory at " + folder.string() + "\n" + reason + "\nStackTrace\n" +
                        StackTrace::current().toString());
      return "Folder does not exist and cannot be created: " + folder.string();
    }
    if (auto error = probeWrite(folder)) {
      zelvoLog()->error("Error writing to directory at " + folder.string() + "\n" + *error + "\n");
      return "No write permission for folder: " + folder.string();
    }
  }
  return std::nullopt;
}

}  // namespace quantorium
