#include "device_pages/sd_storage_explorer_cubit.h"

#include <exception>

#include "core/file_kinds.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"

namespace quantorium {

namespace {

// How the transfer names an error of the web client in a failure's detail.
constexpr const char* kWebClientErrorPrefix = "QNetworkReply::";

std::string withoutLeadingSlash(std::string text) {
  if (!text.empty() && text.front() == '/') text.erase(0, 1);
  return text;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += part;
  return out;
}

// The last component of a name as the user typed it; both separators count.
std::string lastComponent(const std::string& name) {
  const auto cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

}  // namespace

std::string Breadcrumbs::fullPath() const { return joined(_segments); }

std::string Breadcrumbs::uploadPath() const {
  std::size_t first = 0;
  while (first < _segments.size() && (_segments[first] == "/sdcard" || _segments[first] == "sdcard")) ++first;
  return withoutLeadingSlash(joined({_segments.begin() + static_cast<std::ptrdiff_t>(first), _segments.end()}));
}

std::string Breadcrumbs::uploadFilePath(const std::string& name) const {
  const auto folder = uploadPath();
  return folder.empty() ? name : folder + "/" + name;
}

void Breadcrumbs::resetPathToIndex(std::size_t index) {
  if (index + 1 < _segments.size()) _segments.resize(index + 1);
}

bool isAcceptedSaveAsName(const std::string& saveAsName) {
  const auto name = lastComponent(saveAsName);
  return !name.empty() && name != "." && name != "..";
}

std::filesystem::path sdCardDownloadPath(const FileStorageRepository& storage, const std::string& saveAsName) {
  const auto name = lastComponent(saveAsName);
  const auto extension = std::filesystem::path(name).extension().string();
  return FileKind(name, {ZelvoSubDirs::deviceDownloads, {}}, extension).path(storage);
}

bool SdStorageExplorerState::operator==(const SdStorageExplorerState& other) const {
  return kind == other.kind && run == other.run && deleteProgress.has_value() == other.deleteProgress.has_value() &&
         downloading.has_value() == other.downloading.has_value() && breadcrumbs == other.breadcrumbs &&
         files == other.files && folders == other.folders && fileNames == other.fileNames && failure == other.failure &&
         detail == other.detail;
}

std::string SdStorageExplorerState::toString() const {
  static const char* const names[] = {"Initial", "Loading", "Loaded", "FileDeleted", "FileDownloaded", "Error"};
  std::string text = std::string("SdStorageExplorer") + names[static_cast<int>(kind)];
  if (kind == SdStorageExplorerStateKind::loaded) {
    text += "(" + breadcrumbs.fullPath() + ", " + std::to_string(files.size()) + " files, " +
            std::to_string(folders.size()) + " folders)";
  }
  if (kind == SdStorageExplorerStateKind::error) text += "(" + std::to_string(static_cast<int>(*failure)) + " " + detail + ")";
  return text;
}

SdStorageExplorerCubit::SdStorageExplorerCubit(std::shared_ptr<TesmarDevice> device,
                                               std::shared_ptr<const FileStorageRepository> storage)
    : Cubit(SdStorageExplorerState{}), _device(std::move(device)), _storage(std::move(storage)) {}

QCoro::Task<> SdStorageExplorerCubit::load(std::optional<std::string> subFolderName) {
  auto self = shared_from_this();
  emit(SdStorageExplorerState::loading());
  if (subFolderName) _breadcrumbs.enter(*subFolderName);
  co_await list();
}

QCoro::Task<> SdStorageExplorerCubit::resetPath(std::size_t index) {
  auto self = shared_from_this();
  emit(SdStorageExplorerState::loading());
  _breadcrumbs.resetPathToIndex(index);
  co_await list();
}

QCoro::Task<> SdStorageExplorerCubit::list() {
  auto self = shared_from_this();
  auto listing = co_await _device->getFolders(_breadcrumbs.fullPath());
  if (listing.isFailure()) {
    zelvoLog()->warning("Failed to list " + _breadcrumbs.fullPath() + ": " +
                        (listing.hasFailureValue() ? listing.failure()->toString() : std::string("no reason")));
    emit(SdStorageExplorerState::error(SdStorageFailure::loadFolder));
    co_return;
  }
  SdStorageExplorerState loaded{.kind = SdStorageExplorerStateKind::loaded};
  loaded.breadcrumbs = _breadcrumbs;
  loaded.files = listing.value().files;
  loaded.folders = listing.value().folders;
  emit(std::move(loaded));
}

QCoro::Task<> SdStorageExplorerCubit::uploadFile(std::filesystem::path file, TransferCancellationToken token) {
  auto self = shared_from_this();
  const auto before = state();
  emit(SdStorageExplorerState::loading());
  try {
    const auto target = _breadcrumbs.uploadFilePath(file.filename().string());
    auto uploaded = co_await _device->uploadFile(file, target, token);
    if (uploaded.isSuccess()) {
      co_await list();
      co_return;
    }
    if (uploaded.hasFailureValue() && uploaded.failure()->is<FileManagementSensorControllerFailure>() &&
        uploaded.failure()->cancelled()) {
      emit(before);
      co_return;
    }
    zelvoLog()->warning("Upload of " + file.string() + " failed: " +
                        (uploaded.hasFailureValue() ? uploaded.failure()->toString() : std::string("no reason")));
    emit(SdStorageExplorerState::error(SdStorageFailure::uploadFile));
  } catch (const std::exception& error) {
    zelvoLog()->warning(std::string("Upload failed: ") + error.what(), {.stackTrace = StackTrace::current()});
    emit(SdStorageExplorerState::error(SdStorageFailure::uploadFile));
  }
}

QCoro::Task<> SdStorageExplorerCubit::deleteFiles(std::vector<std::string> fileNames) {
  auto self = shared_from_this();
  ValueStreamController<std::string> progress;
  auto loading = SdStorageExplorerState::loading(++_runs);
  loading.deleteProgress = progress.stream();
  emit(std::move(loading));
  std::vector<std::string> deleted;
  std::size_t failed = 0;
  try {
    for (const auto& name : fileNames) {
      const auto path = _breadcrumbs.deletePath() + "/" + name;
      progress.add(name);
      zelvoLog()->debug("Deleting file: " + path);
      auto result = co_await _device->deleteFile(path);
      if (result.isSuccess()) {
        zelvoLog()->debug("File deleted successfully : " + path);
        deleted.push_back(name);
      } else {
        zelvoLog()->warning("Failed to delete file: " + path);
        ++failed;
      }
    }
  } catch (const std::exception& error) {
    zelvoLog()->warning(std::string("Deleting files failed: ") + error.what(), {.stackTrace = StackTrace::current()});
    failed = fileNames.size() - deleted.size();
  }
  progress.close();
  emit({.kind = SdStorageExplorerStateKind::fileDeleted, .fileNames = deleted});
  co_await list();
  // After the listing, so the message stays until the user moves on.
  if (failed > 0) emit(SdStorageExplorerState::error(SdStorageFailure::deleteFile, std::to_string(failed)));
}

QCoro::Task<bool> SdStorageExplorerCubit::downloadFile(Breadcrumbs breadcrumbs, std::string fileName,
                                                       std::string saveAsName) {
  auto self = shared_from_this();
  if (!isAcceptedSaveAsName(saveAsName)) {
    emit(SdStorageExplorerState::error(SdStorageFailure::saveAsNameRefused));
    co_return false;
  }
  auto progress = std::make_shared<ValueStreamController<ProgressUpdate>>();
  TransferCancellationToken token;
  _downloadCancellationToken = token;
  auto loading = SdStorageExplorerState::loading(++_runs);
  loading.downloading = progress->stream();
  emit(std::move(loading));
  try {
    const auto source = breadcrumbs.downloadFilePath(fileName);
    const auto target = sdCardDownloadPath(*_storage, saveAsName);
    std::error_code ignored;
    std::filesystem::create_directories(target.parent_path(), ignored);
    auto downloaded = co_await _device->downloadFile(
        source, target, [progress](std::int64_t received, std::int64_t total) { progress->add({received, total}); },
        token);
    progress->close();
    if (downloaded.isSuccess()) {
      emit({.kind = SdStorageExplorerStateKind::fileDownloaded, .fileNames = {downloaded.value().filename().string()}});
      co_await list();
      co_return true;
    }
    co_await list();
    if (!downloaded.hasFailureValue()) {
      emit(SdStorageExplorerState::error(SdStorageFailure::downloadFile));
      co_return false;
    }
    const auto failure = *downloaded.failure();
    if (failure.is<FileTooBigSensorControllerFailure>()) {
      zelvoLog()->warning("Download file failed: " + failure.toString());
      emit(SdStorageExplorerState::error(SdStorageFailure::fileTooBig));
    } else if (failure.is<FileManagementSensorControllerFailure>() && failure.cancelled()) {
      // The user's own cancel: the listing is all there is to show.
    } else if (failure.is<FileManagementSensorControllerFailure>() &&
               failure.detail().rfind(kWebClientErrorPrefix, 0) != 0) {
      emit(SdStorageExplorerState::error(SdStorageFailure::fileManagement, failure.detail()));
    } else {
      // The web client's own error (refused, not found, cut): its code means nothing to the user.
      zelvoLog()->warning("Download file failed: " + failure.toString());
      emit(SdStorageExplorerState::error(SdStorageFailure::downloadFile));
    }
    co_return false;
  } catch (const std::exception& error) {
    zelvoLog()->warning(std::string("Download file failed: ") + error.what(), {.stackTrace = StackTrace::current()});
  }
  progress->close();
  emit(SdStorageExplorerState::error(SdStorageFailure::downloadFile));
  co_await list();
  co_return false;
}

void SdStorageExplorerCubit::cancelDownload() {
  if (_downloadCancellationToken) _downloadCancellationToken->cancel();
}

}  // namespace quantorium
