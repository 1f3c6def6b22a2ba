/*
 * Lists the configuration files of the storage folder and publishes them as the cubit's state. The
 * cubit runs listConfigurationFolder in a worker and emits the result back in its own coroutine.
 */
#include "device_config/configuration_archive_cubit.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "foundation/ascii_case.h"
#include "foundation/worker.h"

namespace quantorium {

namespace {

// Compares in lower case, so "A.TesmarConfig" matches.
bool hasConfigurationExtension(const std::filesystem::path& name) {
  std::string extension = name.extension().string();
  extension = asciiLower(extension);
  return extension == ".tesmarconfig";
}

}  // namespace

Result<std::string, TesmarConfigurationArchiveState> listConfigurationFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return Failure("Cannot list " + folder.string() + ": " + error.message());
  TesmarConfigurationArchiveState state;
  for (const auto& entry : entries) {
    // The error code keeps an unreadable entry from throwing; it is skipped and the listing goes
    // on.
    std::error_code kindError;
    if (!entry.is_regular_file(kindError)) continue;  // follows links; folders and broken links drop out
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.front() == '.' || !hasConfigurationExtension(entry.path())) continue;
    state.configurationFiles.emplace_back(name, entry.path());
  }
  return Success(std::move(state));
}

TesmarConfigurationArchiveCubit::TesmarConfigurationArchiveCubit(std::shared_ptr<const FileStorageRepository> storage)
    : Cubit(TesmarConfigurationArchiveState{}), _storage(std::move(storage)) {}

QCoro::Task<Result<std::string>> TesmarConfigurationArchiveCubit::getConfigurationFilesInArchive() {
  // Keeps the cubit alive while the worker runs, so the cubit must be owned by a shared_ptr.
  auto self = shared_from_this();
  // A copy, so the worker does not touch the cubit.
  const auto folder = _storage->tesmarConfigDirPath();
  auto listed = co_await runInWorker("configuration-archive",
                                     [folder](const CancellationToken&) { return listConfigurationFolder(folder); });
  if (listed.isFailure()) co_return Failure(listed.failure().value_or(std::string("Cannot list ") + folder.string()));
  // Reached only after a successful listing, so an error leaves the published list alone.
  emit(std::move(listed).value());
  co_return Success<>::empty();
}

}  // namespace quantorium
