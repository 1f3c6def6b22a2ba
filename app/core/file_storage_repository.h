#pragma once
// Where the system's files live: the configured storage root and its ten subfolders resolved to
// paths, and the start-up check that every subfolder exists and can be written to.
//
// Built once at start-up from the storage section in effect; a worker gets its own copy.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/storage_app_config.h"

namespace quantorium {

class FileStorageRepository {
 public:
  FileStorageRepository(StorageAppConfig storage, std::filesystem::path appSupportDirectory);

  const StorageAppConfig& storage() const { return _storage; }
  const std::filesystem::path& appSupportDirectory() const { return _appSupportDirectory; }

  // An absolute root as it is; a relative custom root joined onto the built-in root.
  std::filesystem::path rootDirPath() const;
  // An absolute subfolder as it is; a relative one joined onto rootDirPath().
  std::filesystem::path subDirPath(ZelvoSubDirs subDir) const;

  std::filesystem::path tesmarDirPath() const { return subDirPath(ZelvoSubDirs::tesmarData); }
  std::filesystem::path tesmarRawDirPath() const { return subDirPath(ZelvoSubDirs::tesmarRaw); }
  std::filesystem::path tesmarConfigDirPath() const { return subDirPath(ZelvoSubDirs::tesmarConfig); }
  std::filesystem::path tesmarMaskDirPath() const { return subDirPath(ZelvoSubDirs::tesmarMask); }
  std::filesystem::path loadDirPath() const { return subDirPath(ZelvoSubDirs::loadData); }
  std::filesystem::path loadRawDirPath() const { return subDirPath(ZelvoSubDirs::loadRaw); }
  std::filesystem::path logDirPath() const { return subDirPath(ZelvoSubDirs::logs); }
  std::filesystem::path tempDirPath() const { return subDirPath(ZelvoSubDirs::temp); }
  std::filesystem::path videoDirPath() const { return subDirPath(ZelvoSubDirs::video); }
  std::filesystem::path deviceDownloadsDirPath() const { return subDirPath(ZelvoSubDirs::deviceDownloads); }

  // The ten subfolders in ZelvoSubDirs order.
  std::vector<std::filesystem::path> allSubDirPaths() const;

 private:
  StorageAppConfig _storage;
  std::filesystem::path _appSupportDirectory;
};

// The storage folder that the logs folder equals or lies inside, if any. The log archive cleans
// up its folder, so it must not share one with measurements or other data.
std::optional<ZelvoSubDirs> logsFolderOverlap(const std::vector<std::filesystem::path>& subDirs);

// Creates every subfolder of the section and proves it writable with a uniquely named test file
// (a user's own file is never touched). Returns the error text for the user, or none.
std::optional<std::string> validateDirectoryPermission(const StorageAppConfig& storage);

}  // namespace quantorium
