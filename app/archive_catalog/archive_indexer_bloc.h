#pragma once
// The archive index: one metadata state per file path that the system asked about (at most 500
// in memory, the most recently updated kept), read in the indexing worker and stored in the
// encrypted index so that a restart reads only new and changed files. Background indexing runs
// in batches of at most 200 files with a 1 s pause, and publishes its progress with the time left.
// It answers the archive page's catalogue and search questions from the index.
//
// Thread contract: the UI thread. Made with create(); handlers keep the indexer alive while they
// wait. Events are handled concurrently, each as it arrives.
#include <QCoro/QCoroTask>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "archive_catalog/archive_index_cache.h"
#include "archive_catalog/archive_index_worker.h"
#include "archive_catalog/archive_metadata.h"
#include "archive_catalog/force_file_services.h"
#include "core/file_storage_repository.h"
#include "core/secure_key_storage.h"
#include "foundation/clock.h"
#include "foundation/completer.h"
#include "foundation/state_holder.h"
#include "foundation/stream.h"

namespace quantorium {

// Least to most recently updated.
class ArchiveIndexerState {
 public:
  using Entries = std::vector<std::pair<std::string, MetadataState>>;

  ArchiveIndexerState() : _entries(std::make_shared<const Entries>()) {}
  explicit ArchiveIndexerState(Entries entries) : _entries(std::make_shared<const Entries>(std::move(entries))) {}

  const Entries& pathToMetadata() const { return *_entries; }
  const MetadataState* find(const std::string& path) const;
  std::size_t size() const { return _entries->size(); }

  std::string toString() const;
  friend bool operator==(const ArchiveIndexerState& a, const ArchiveIndexerState& b) {
    return a._entries == b._entries || *a._entries == *b._entries;
  }

 private:
  std::shared_ptr<const Entries> _entries;
};

enum class ArchiveIndexOperation { indexing, saving };
std::string toString(ArchiveIndexOperation operation);

struct ArchiveIndexProgress {
  int processed = 0;
  int total = 0;
  bool isRunning = false;
  std::optional<std::chrono::microseconds> remaining;  // none while nothing was processed
  ArchiveIndexOperation operation = ArchiveIndexOperation::indexing;
  bool cacheUnavailable = false;

  std::string toString() const;
  bool operator==(const ArchiveIndexProgress&) const = default;
};

struct RecreateArchiveIndex {
  std::vector<std::string> paths;
  Completer<Result<std::string>> completer;
};
struct UpsertMetadataInCacheFor {
  std::vector<std::string> paths;
  std::optional<std::string> extension;  // ".tesmar", ".load", ".pdo"
};
struct UpsertMetadataInCacheForSingleFile {
  std::string path;
  std::optional<Completer<bool>> completer;
};
// The background pump's results, applied when no recreation came in between.
struct ArchiveIndexUpdate {
  ArchiveIndexerState::Entries entries;
  int generation = 0;
  Completer<bool> completer;
};
using ArchiveIndexerEvent =
    std::variant<RecreateArchiveIndex, UpsertMetadataInCacheFor, UpsertMetadataInCacheForSingleFile, ArchiveIndexUpdate>;

struct ArchiveIndexerOptions {
  // The store of the index key; without one the key is unavailable.
  std::shared_ptr<SecureKeyStorage> keyStorage;
  Clock* clock = nullptr;  // the system clock when null
  OmbrilexReportReaderFactory forceReaders = defaultOmbrilexReportReaderFactory();
};

class ArchiveIndexerBloc : public Bloc<ArchiveIndexerEvent, ArchiveIndexerState>,
                           public std::enable_shared_from_this<ArchiveIndexerBloc> {
 public:
  static constexpr std::size_t kMaxEntries = 500;
  static constexpr std::size_t kBatchSize = 200;
  static constexpr std::chrono::seconds kBatchPause{1};
  static constexpr std::chrono::milliseconds kRecreationPoll{25};

  // indexFolder: "archive_index_cache_v1" in the application-support folder. storage: what the
  // worker carries. Starts the worker and the restore from the index.
  static std::shared_ptr<ArchiveIndexerBloc> create(std::filesystem::path indexFolder, FileStorageRepository storage,
                                                    ArchiveIndexerOptions options = {});
  // The index folder of a storage layout.
  static std::filesystem::path indexFolderOf(const FileStorageRepository& storage);

  // The latest progress to each new listener, then every change.
  Stream<ArchiveIndexProgress> progress() const { return _progress.stream(); }
  const ArchiveIndexProgress& currentProgress() const { return *_progress.value(); }

  // The path's states for one listener: the current one at once, later changes, and what the
  // index or a fresh read gives when the state is missing or incomplete.
  Subscription metadataFor(const std::string& path, std::function<void(const MetadataState&)> onData,
                           std::function<void()> onDone = {});
  // The loaded metadata of the path held now, when it is of the wanted kind.
  template <class Wanted>
  const Wanted* getMetadata(const std::string& path) const {
    const MetadataState* entry = state().find(path);
    if (!entry || !entry->isLoaded()) return nullptr;
    return std::get_if<Wanted>(&entry->metadata().value());
  }

  QCoro::Task<std::vector<std::string>> searchIndexedPaths(std::string text);
  QCoro::Task<std::map<std::string, ArchiveCatalogEntry>> catalogEntries(std::vector<std::string> paths);
  // Empties the index and the state, then indexes the paths again; done once the database is new.
  QCoro::Task<Result<std::string>> recreateIndex(std::vector<std::string> paths);

  // While paused (a recording runs) no new batch of background indexing starts, so the indexer
  // does not compete with the recording for the disk; the batch in the worker finishes, and files
  // the archive page asks for one by one are still read. Pauses nest: each ends with its resume.
  void pauseBackgroundIndexing();
  void resumeBackgroundIndexing();
  bool isBackgroundIndexingPaused() const { return _pauses > 0; }

  // Stops the worker, waits for the index writes queued so far, closes the index, the progress
  // and the holder.
  QCoro::Task<> closeAsync();
  // Starts closeAsync without waiting.
  void close() override;

  ArchiveIndexCache& cache() { return *_cache; }

  ArchiveIndexerBloc(std::filesystem::path indexFolder, FileStorageRepository storage, ArchiveIndexerOptions options);

 protected:
  QCoro::Task<> onEvent(ArchiveIndexerEvent event) override;

 private:
  QCoro::Task<> restore();
  QCoro::Task<> untilRestored();
  // After a failure of the index (a locked key store, a full disk) it is opened again.
  QCoro::Task<> reopenCacheIfFailed();
  void recordFailure(const std::string& action, const std::string& error);
  void publishProgress();
  void emitMerged(const ArchiveIndexerState::Entries& updates);
  void persist(const ArchiveIndexerState::Entries& entries);
  QCoro::Task<> persistDetached(QCoro::Task<Result<std::string>> write, std::string action);
  void removeNonExistingFiles(const std::vector<std::string>& paths, const std::optional<std::string>& extension);
  // changedOnDisk: the paths' files differ from what the index holds of them, so an entry loaded
  // earlier is read again.
  void enqueueBackgroundIndexing(const std::vector<std::string>& paths, bool changedOnDisk = false);
  QCoro::Task<> pumpBackgroundQueue();
  QCoro::Task<std::optional<IndexResult>> indexOne(std::string path);
  QCoro::Task<> hydrate(std::string path, std::shared_ptr<struct MetadataListener> listener);
  QCoro::Task<> retryCachedErrorIfDue(std::string path);
  bool isQueuedOrInFlight(const std::string& path) const;

  QCoro::Task<> handle(RecreateArchiveIndex event);
  QCoro::Task<> handle(UpsertMetadataInCacheFor event);
  QCoro::Task<> handle(UpsertMetadataInCacheForSingleFile event);
  QCoro::Task<> handle(ArchiveIndexUpdate event);

  Clock& _clock;
  std::unique_ptr<ArchiveIndexCache> _cache;
  std::unique_ptr<ArchiveIndexWorker> _worker;
  ValueStreamController<ArchiveIndexProgress> _progress{ArchiveIndexProgress{}};
  bool _restored = false;
  StreamController<bool> _restoredSignal;
  int _total = 0;
  int _processed = 0;
  bool _running = false;
  std::optional<SystemTime> _startedAt;
  ArchiveIndexOperation _operation = ArchiveIndexOperation::indexing;
  std::deque<std::string> _queuedOrder;
  std::unordered_set<std::string> _queuedPaths;
  std::unordered_set<std::string> _inFlightPaths;
  bool _pumpRunning = false;
  int _generation = 0;
  bool _cacheReady = false;
  bool _cacheFailed = false;
  bool _closing = false;
  int _pauses = 0;
  std::optional<Completer<bool>> _resumed;
};

// The mediator's part: each list of the pressure folder gives one event for its ".tesmar"
// paths; each list of the force folder one for ".load" and one for ".pdo". Other files are
// never indexed.
std::vector<UpsertMetadataInCacheFor> tesmarFolderEvents(const std::vector<std::string>& paths);
std::vector<UpsertMetadataInCacheFor> loadFolderEvents(const std::vector<std::string>& paths);

}  // namespace quantorium
