#pragma once
// The SD card explorer of one connected device: the folder shown (breadcrumbs), its listing, and
// uploads, deletions and downloads of files in it. Listing and deleting address the card with
// absolute paths under "/sdcard"; transfers with paths relative to the card's root.
//
//   auto explorer = std::make_shared<SdStorageExplorerCubit>(device, storage);
//   runDetached(explorer->load());
//   co_await explorer->downloadFile(explorer->breadcrumbs(), "a.bin", "a.bin");   // into device_downloads
//
// Downloads land in the storage's device_downloads folder under a name made safe for a path; the
// transfer writes beside the target and renames it in when complete.
//
// Thread contract: the UI event loop. Operations keep the holder alive while they wait.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/file_storage_repository.h"
#include "domain/tesmar_device.h"
#include "foundation/state_holder.h"
#include "foundation/stream.h"

namespace quantorium {

class Breadcrumbs {
 public:
  static constexpr const char* kRoot = "/sdcard";

  const std::vector<std::string>& segments() const { return _segments; }
  // "/sdcard/data/2024"
  std::string fullPath() const;
  std::string deletePath() const { return fullPath(); }
  // Below the card's root, without a leading "/": "data/2024"; empty at the root.
  std::string uploadPath() const;
  std::string downloadPath() const { return uploadPath(); }
  // A file of this folder for a transfer: "data/2024/a.bin", at the root "a.bin".
  std::string uploadFilePath(const std::string& name) const;
  std::string downloadFilePath(const std::string& name) const { return uploadFilePath(name); }

  void enter(const std::string& folderName) { _segments.push_back("/" + folderName); }
  // Keeps the segments 0..index; an index past the end keeps them all.
  void resetPathToIndex(std::size_t index);

  bool operator==(const Breadcrumbs&) const = default;

 private:
  std::vector<std::string> _segments{kRoot};
};

struct ProgressUpdate {
  std::int64_t received = 0;
  std::int64_t total = 0;
  bool operator==(const ProgressUpdate&) const = default;
};

// Where a card file downloaded under `saveAsName` lands: the storage's device_downloads folder,
// the last component of the name, made safe for a path.
std::filesystem::path sdCardDownloadPath(const FileStorageRepository& storage, const std::string& saveAsName);
// A name the user may save a card file as: not empty, ".", "..", nor only separators.
bool isAcceptedSaveAsName(const std::string& saveAsName);

enum class SdStorageFailure {
  loadFolder,
  uploadFile,
  deleteFile,
  downloadFile,
  fileManagement,  // with the transfer's detail
  fileTooBig,
  saveAsNameRefused,
};

enum class SdStorageExplorerStateKind { initial, loading, loaded, fileDeleted, fileDownloaded, error };

struct SdStorageExplorerState {
  SdStorageExplorerStateKind kind = SdStorageExplorerStateKind::initial;
  // loading: the names being deleted, or the progress of a download (each replays its latest item)
  std::optional<Stream<std::string>> deleteProgress;
  std::optional<Stream<ProgressUpdate>> downloading;
  std::uint64_t run = 0;  // tells loading states of different operations apart
  // loaded
  Breadcrumbs breadcrumbs;
  std::vector<std::string> files;
  std::vector<std::string> folders;
  // fileDeleted, fileDownloaded
  std::vector<std::string> fileNames;
  // error
  std::optional<SdStorageFailure> failure;
  std::string detail;

  static SdStorageExplorerState loading(std::uint64_t run = 0) { return {.kind = SdStorageExplorerStateKind::loading, .run = run}; }
  static SdStorageExplorerState error(SdStorageFailure failure, std::string detail = {}) {
    return {.kind = SdStorageExplorerStateKind::error, .failure = failure, .detail = std::move(detail)};
  }
  bool operator==(const SdStorageExplorerState& other) const;
  std::string toString() const;
};

class SdStorageExplorerCubit : public Cubit<SdStorageExplorerState>,
                               public std::enable_shared_from_this<SdStorageExplorerCubit> {
 public:
  SdStorageExplorerCubit(std::shared_ptr<TesmarDevice> device, std::shared_ptr<const FileStorageRepository> storage);

  const std::shared_ptr<TesmarDevice>& device() const { return _device; }
  const Breadcrumbs& breadcrumbs() const { return _breadcrumbs; }

  // Enters the folder when one is named (the segment stays even when the listing fails), then lists it.
  QCoro::Task<> load(std::optional<std::string> subFolderName = std::nullopt);
  QCoro::Task<> resetPath(std::size_t index);
  // A cancelled upload brings back the state from before it, without a message.
  QCoro::Task<> uploadFile(std::filesystem::path file, TransferCancellationToken token);
  // One after another; the ones that fail are left out of the deleted names and reported after the
  // new listing.
  QCoro::Task<> deleteFiles(std::vector<std::string> fileNames);
  QCoro::Task<bool> downloadFile(Breadcrumbs breadcrumbs, std::string fileName, std::string saveAsName);
  void cancelDownload();

 private:
  QCoro::Task<> list();

  std::shared_ptr<TesmarDevice> _device;
  std::shared_ptr<const FileStorageRepository> _storage;
  Breadcrumbs _breadcrumbs;
  std::optional<TransferCancellationToken> _downloadCancellationToken;
  std::uint64_t _runs = 0;
};

}  // namespace quantorium
