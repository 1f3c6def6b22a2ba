#pragma once
// The configuration files kept on the computer: the .tesmarconfig files of the configuration
// folder of the storage settings, by file name, in the order the folder listing gave them.
//
// Thread contract: the UI event loop; the folder is read in a worker.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/file_storage_repository.h"
#include "foundation/result.h"
#include "foundation/state_holder.h"

namespace quantorium {

struct TesmarConfigurationArchiveState {
  // File name (with extension) -> the file.
  std::vector<std::pair<std::string, std::filesystem::path>> configurationFiles;
  bool operator==(const TesmarConfigurationArchiveState&) const = default;
};

// The folder's configuration files: regular files (links followed), not hidden, whose extension
// is ".tesmarconfig" in any case. Not recursive. A folder that cannot be listed fails.
Result<std::string, TesmarConfigurationArchiveState> listConfigurationFolder(const std::filesystem::path& folder);

class TesmarConfigurationArchiveCubit : public Cubit<TesmarConfigurationArchiveState>,
                                        public std::enable_shared_from_this<TesmarConfigurationArchiveCubit> {
 public:
  explicit TesmarConfigurationArchiveCubit(std::shared_ptr<const FileStorageRepository> storage);

  // Lists the folder and publishes the list; a failed listing keeps the previous list and is
  // answered as the failure.
  QCoro::Task<Result<std::string>> getConfigurationFilesInArchive();

 private:
  std::shared_ptr<const FileStorageRepository> _storage;
};

}  // namespace quantorium
