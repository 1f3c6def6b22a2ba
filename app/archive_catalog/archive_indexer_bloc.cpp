/*
 * Keeps the archive's metadata state in memory and current from two sources, the index cache on
 * disk and the worker that reads files. Requests lead either to a single-file read or to a queue
 * that one pump empties in batches; results are merged into the state and written to the cache.
 * Handlers run concurrently and interleave where they await, so the closing flag is tested again
 * after waits, and a generation number keeps results begun before a recreation out of the new
 * index. A cache failure turns the cache off until a later open succeeds, while files can still be
 * read.
 */
#include "archive_catalog/archive_indexer_bloc.h"

#include <algorithm>

#include "foundation/async.h"
#include "foundation/detached_task.h"
#include "archive_catalog/path_text.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"

namespace quantorium {

namespace {

using archive::baseNameOf;

std::string lowerExtensionOfPath(const std::string& path) { return archive::lowerExtensionOf(path); }

std::string boolText(bool value) { return value ? "true" : "false"; }

// Absent or error: yes; loading: no; loaded: when its card summary is out of date.
bool needsBackgroundRefresh(const MetadataState* state) {
  if (!state || state->isError()) return true;
  if (state->isLoading()) return false;
  return state->metadata().needsArchiveCardDetails();
}

ArchiveIndexerState::Entries mergeRecentEntries(const ArchiveIndexerState::Entries& current,
                                                const ArchiveIndexerState::Entries& updates) {
  // The list runs from oldest to newest: an updated path moves to the end and the surplus is cut
  // from the front. With a limit of three, a, b, c updated by b and d becomes a, c, b, d and then
  // c, b, d.
  ArchiveIndexerState::Entries merged = current;
  for (const auto& update : updates) {
    std::erase_if(merged, [&](const auto& entry) { return entry.first == update.first; });
    merged.push_back(update);
  }
  if (merged.size() > ArchiveIndexerBloc::kMaxEntries) {
    merged.erase(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(merged.size() - ArchiveIndexerBloc::kMaxEntries));
  }
  return merged;
}

}  // namespace

struct MetadataListener {
  std::string path;
  std::function<void(const MetadataState&)> onData;
  std::optional<MetadataState> delivered;
  bool active = true;

  void deliver(const MetadataState& state) {
    // An empty `delivered` equals no state, so the first one goes through. It is set before the
    // callback runs, so a nested delivery of the same state is dropped.
    if (!active || delivered == state) return;
    delivered = state;
    onData(state);
  }
};

// Linear search. The pointer reaches into this state's entries, so callers copy the value before
// they await.
const MetadataState* ArchiveIndexerState::find(const std::string& path) const {
  for (const auto& [entryPath, state] : *_entries)
    if (entryPath == path) return &state;
  return nullptr;
}

std::string ArchiveIndexerState::toString() const {
  return "ArchiveIndexerState(entries: " + std::to_string(_entries->size()) + ")";
}

std::string toString(ArchiveIndexOperation operation) {
  return operation == ArchiveIndexOperation::indexing ? "ArchiveIndexOperation.indexing" : "ArchiveIndexOperation.saving";
}

std::string ArchiveIndexProgress::toString() const {
  return "ArchiveIndexProgress(processed: " + std::to_string(processed) + ", total: " + std::to_string(total) +
         ", isRunning: " + boolText(isRunning) + ", remaining: " +
         (remaining ? std::to_string(remaining->count()) + "us" : std::string("null")) +
         ", operation: " + quantorium::toString(operation) + ", cacheUnavailable: " + boolText(cacheUnavailable) + ")";
}

std::filesystem::path ArchiveIndexerBloc::indexFolderOf(const FileStorageRepository& storage) {
  return storage.appSupportDirectory() / kArchiveIndexFolderName;
}

std::shared_ptr<ArchiveIndexerBloc> ArchiveIndexerBloc::create(std::filesystem::path indexFolder,
                                                               FileStorageRepository storage,
                                                               ArchiveIndexerOptions options) {
  auto indexer = std::make_shared<ArchiveIndexerBloc>(std::move(indexFolder), std::move(storage), std::move(options));
  // restore() calls shared_from_this(), which works only once a shared_ptr owns the object, so it
  // is started here and not in the constructor.
  runDetached(indexer->restore());
  return indexer;
}

ArchiveIndexerBloc::ArchiveIndexerBloc(std::filesystem::path indexFolder, FileStorageRepository storage,
                                       ArchiveIndexerOptions options)
    : Bloc(ArchiveIndexerState(), EventProcessing::concurrent),
      _clock(options.clock ? *options.clock : Clock::system()),
      _cache(std::make_unique<ArchiveIndexCache>(std::move(indexFolder), options.keyStorage, _clock)),
      _worker(ArchiveIndexWorker::spawn(std::move(storage), options.forceReaders)) {}

QCoro::Task<> ArchiveIndexerBloc::restore() {
  auto self = shared_from_this();
  auto count = co_await _cache->entryCount();
  if (count.isSuccess()) {
    _cacheReady = true;
    _cacheFailed = false;
  } else {
    recordFailure("initialize archive index", *count.failure());
  }
  _running = false;
  publishProgress();
  // Set after a failure too, so waiters go on without the cache. The flag precedes the signal, and
  // later callers then return without listening.
  _restored = true;
  _restoredSignal.add(true);
}

// Also returns when closing ends the signal, so a caller must not take the return as proof of a
// restored index.
QCoro::Task<> ArchiveIndexerBloc::untilRestored() {
  if (_restored) co_return;
  Completer<bool> done;
  auto subscription = _restoredSignal.stream().listen([done](bool) mutable { done.complete(true); },
                                                      [done]() mutable { done.complete(false); });
  co_await done.future();
}

// Retries only after a recorded failure, one attempt per call. Another failure leaves the flags as
// they are and is not logged again.
QCoro::Task<> ArchiveIndexerBloc::reopenCacheIfFailed() {
  if (_cacheReady || !_cacheFailed || _closing) co_return;
  auto count = co_await _cache->entryCount();
  if (_closing || count.isFailure()) co_return;
  _cacheReady = true;
  _cacheFailed = false;
  archiveLog()->info("[ArchiveIndexer] archive index available again");
  publishProgress();
}

// A single failed cache operation is enough to stop writes, lookups and searches, which test
// _cacheReady, until reopenCacheIfFailed() or a recreation succeeds.
void ArchiveIndexerBloc::recordFailure(const std::string& action, const std::string& error) {
  _cacheReady = false;
  _cacheFailed = true;
  archiveLog()->error("[ArchiveIndexer] failed to " + action, {.error = error, .stackTrace = StackTrace::current()});
  publishProgress();
}

void ArchiveIndexerBloc::publishProgress() {
  if (_progress.isClosed()) return;
  ArchiveIndexProgress progress;
  progress.processed = _processed;
  progress.total = _total;
  progress.isRunning = _running;
  progress.operation = _operation;
  progress.cacheUnavailable = _cacheFailed;
  // The time left assumes the pace so far: 20 of 50 files in 10 s gives 10 * 30 / 20 = 15 s.
  // Multiplying first keeps the integer division from losing the fraction, and nothing is
  // estimated while no file is done.
  if (_processed > 0) {
    const auto elapsed = _startedAt ? std::chrono::duration_cast<std::chrono::microseconds>(_clock.now() - *_startedAt)
                                    : std::chrono::microseconds(0);
    progress.remaining = std::chrono::microseconds(elapsed.count() * (_total - _processed) / _processed);
  }
  _progress.add(progress);
}

void ArchiveIndexerBloc::emitMerged(const ArchiveIndexerState::Entries& updates) {
  emit(ArchiveIndexerState(mergeRecentEntries(state().pathToMetadata(), updates)));
}

void ArchiveIndexerBloc::persist(const ArchiveIndexerState::Entries& entries) {
  if (!_cacheReady || entries.empty()) return;
  // upsert() is called before anything is awaited, so writes enter the cache's queue in the order
  // of the persist() calls.
  runDetached(persistDetached(_cache->upsert(entries), "persist archive index entries"));
}

QCoro::Task<> ArchiveIndexerBloc::persistDetached(QCoro::Task<Result<std::string>> write, std::string action) {
  auto self = shared_from_this();
  auto written = co_await std::move(write);
  if (written.isFailure()) recordFailure(action, *written.failure());
}

QCoro::Task<> ArchiveIndexerBloc::onEvent(ArchiveIndexerEvent event) {
  auto self = shared_from_this();
  co_await std::visit([this](auto& e) { return handle(std::move(e)); }, event);
}

QCoro::Task<> ArchiveIndexerBloc::handle(RecreateArchiveIndex event) {
  auto self = shared_from_this();
  auto completer = event.completer;
  co_await untilRestored();
  // Raised before waiting for the pump, so a batch or single read still under way fails the
  // generation test and stays out of the new index.
  ++_generation;
  _queuedOrder.clear();
  _queuedPaths.clear();
  // The running batch completes; the generation keeps its results out.
  while (_pumpRunning && !_closing) co_await sleepFor(_clock, kRecreationPoll);
  auto recreated = co_await _cache->recreate();
  if (recreated.isSuccess()) {
    // Counting opens the database anew, so a failure to create it is reported through the same
    // path as a failed deletion.
    auto count = co_await _cache->entryCount();
    if (count.isFailure()) recreated = Result<std::string>(Failure(*count.failure()));
  }
  if (recreated.isFailure()) {
    recordFailure("recreate archive index", *recreated.failure());
    completer.complete(recreated);
    co_return;
  }
  _cacheReady = true;
  _cacheFailed = false;
  if (!_closing) {
    emit(ArchiveIndexerState());
    _running = false;
    _processed = 0;
    _total = 0;
    publishProgress();
    enqueueBackgroundIndexing(event.paths);
  }
  completer.complete(Success<>::empty());
}

void ArchiveIndexerBloc::removeNonExistingFiles(const std::vector<std::string>& paths,
                                                const std::optional<std::string>& extension) {
  // Prunes state, queue and stored rows alike, for one extension at a time; without an extension
  // nothing is removed.
  if (!extension) return;
  const std::unordered_set<std::string> listed(paths.begin(), paths.end());
  ArchiveIndexerState::Entries kept;
  for (const auto& entry : state().pathToMetadata()) {
    if (lowerExtensionOfPath(entry.first) != *extension) kept.push_back(entry);
  }
  // Listed entries are put back at the end in list order: a.tesmar, x.load, b.tesmar with only
  // b.tesmar listed becomes x.load, b.tesmar. The paths must carry the given extension and be
  // distinct, or an entry would be kept twice.
  for (const auto& path : paths) {
    if (const auto* entry = state().find(path)) kept.emplace_back(path, *entry);
  }
  std::deque<std::string> queued;
  for (const auto& path : _queuedOrder) {
    if (lowerExtensionOfPath(path) == *extension && !listed.contains(path)) {
      _queuedPaths.erase(path);
    } else {
      queued.push_back(path);
    }
  }
  _queuedOrder = std::move(queued);
  emit(ArchiveIndexerState(std::move(kept)));
  if (_cacheReady) runDetached(persistDetached(_cache->retain(paths, *extension), "remove stale archive index entries"));
}

QCoro::Task<> ArchiveIndexerBloc::handle(UpsertMetadataInCacheFor event) {
  auto self = shared_from_this();
  co_await untilRestored();
  co_await reopenCacheIfFailed();
  if (_closing) co_return;
  const std::vector<std::string> paths = event.paths;
  removeNonExistingFiles(paths, event.extension);
  std::vector<std::string> refresh;
  if (_cacheReady) {
    // Asked after the pruning above, whose write is queued first, so the answer reflects it. If
    // the cache is not ready, refresh stays empty and this event reads no files.
    auto needed = co_await _cache->pathsNeedingRefresh(paths);
    if (needed.isSuccess()) {
      refresh = needed.value();
    } else {
      recordFailure("validate archive index entries", *needed.failure());
    }
  }
  archiveLog()->debug("[ArchiveIndexer] archive refresh event ext=" + event.extension.value_or("none") +
                      " files=" + std::to_string(paths.size()) + " refresh=" + std::to_string(refresh.size()));
  // A file rewritten after it was indexed (a save writes the identification and note into its
  // copy) is read again, so the archive groups it by what it holds now.
  if (!_closing) enqueueBackgroundIndexing(refresh, true);
}

QCoro::Task<std::optional<IndexResult>> ArchiveIndexerBloc::indexOne(std::string path) {
  auto self = shared_from_this();
  if (!co_await _worker->ready()) co_return std::nullopt;
  // Listening starts before the request is sent, as the states are not replayed. A bulk answer
  // holding the path serves as well. No result means that the worker closed.
  auto answer = _worker->firstStateWith({path});
  _worker->add(SingleIndex{path});
  auto state = co_await std::move(answer);
  if (!state) co_return std::nullopt;
  co_return state->at(path);
}

QCoro::Task<> ArchiveIndexerBloc::handle(UpsertMetadataInCacheForSingleFile event) {
  auto self = shared_from_this();
  auto finish = [&event] {
    if (event.completer) event.completer->complete(true);
  };
  co_await untilRestored();
  if (_closing) {
    finish();
    co_return;
  }
  const std::string& path = event.path;
  // Taken before the cache lookup and the read, so a recreation during either makes the result
  // stale.
  const int generation = _generation;
  std::optional<MetadataState> current;
  if (const auto* entry = state().find(path)) current = *entry;
  // A path that is loading also ends here, so its completer can fire before the metadata has
  // arrived.
  if (current && !needsBackgroundRefresh(&*current)) {
    finish();
    co_return;
  }
  if (!current && _cacheReady) {
    current = co_await _cache->stateForPath(path);
    if (current && !needsBackgroundRefresh(&*current)) {
      emitMerged({{path, *current}});
      finish();
      co_return;
    }
  }
  const bool keepExisting = current && current->isLoaded() && current->metadata().needsArchiveCardDetails();
  archiveLog()->debug("[ArchiveIndexer] single-file request path=" + baseNameOf(path) + " state=" +
                      metadataStateLabel(current ? &*current : nullptr) + " needsRefresh=" +
                      boolText(needsBackgroundRefresh(current ? &*current : nullptr)) +
                      " keepExisting=" + boolText(keepExisting));
  if (!keepExisting) emitMerged({{path, MetadataState::loading()}});
  auto result = co_await indexOne(path);
  if (!result || _generation != generation || _closing) {
    finish();
    co_return;
  }
  if (result->isSuccess()) {
    const auto& metadata = result->value();
    archiveLog()->debug("[ArchiveIndexer] single-file indexed path=" + baseNameOf(path) +
                        " summary=" + summaryLabel(metadata.cardSummary()));
    const ArchiveIndexerState::Entries entry{{path, MetadataState::loaded(metadata)}};
    emitMerged(entry);
    persist(entry);
  } else {
    archiveLog()->warning("[ArchiveIndexer] single-file failed path=" + baseNameOf(path));
    // The error is stored as well, so the retry interval applies to it later. It also replaces
    // outdated metadata kept during the read.
    const ArchiveIndexerState::Entries entry{{path, MetadataState::error()}};
    emitMerged(entry);
    persist(entry);
  }
  finish();
}

QCoro::Task<> ArchiveIndexerBloc::handle(ArchiveIndexUpdate event) {
  // A batch from before a recreation is ignored, yet the completer fires, because the pump awaits
  // it before its next batch.
  if (event.generation == _generation) {
    int loaded = 0;
    int errors = 0;
    for (const auto& [path, state] : event.entries) {
      loaded += state.isLoaded() ? 1 : 0;
      errors += state.isError() ? 1 : 0;
    }
    archiveLog()->debug("[ArchiveIndexer] applying batch update count=" + std::to_string(event.entries.size()) +
                        " loaded=" + std::to_string(loaded) + " errors=" + std::to_string(errors));
    emitMerged(event.entries);
  }
  event.completer.complete(true);
  co_return;
}

bool ArchiveIndexerBloc::isQueuedOrInFlight(const std::string& path) const {
  return _queuedPaths.contains(path) || _inFlightPaths.contains(path);
}

void ArchiveIndexerBloc::enqueueBackgroundIndexing(const std::vector<std::string>& paths, bool changedOnDisk) {
  std::vector<std::string> added;
  // Skipped are paths in flight, loading, or complete and not reported as changed; absent, failed
  // and outdated ones are queued. The set refuses duplicates, so a, a, b with a absent and b
  // loading adds a once.
  for (const auto& path : paths) {
    if (_inFlightPaths.contains(path)) continue;
    const MetadataState* entry = state().find(path);
    const bool complete = entry && entry->isLoaded() && !entry->metadata().needsArchiveCardDetails();
    if (entry && (entry->isLoading() || (complete && !changedOnDisk))) continue;
    if (_queuedPaths.insert(path).second) {
      _queuedOrder.push_back(path);
      added.push_back(path);
    }
  }
  if (added.empty()) return;
  // A new run starts from zero, while additions to a running one only raise the total: 20 of 50
  // plus ten more files is 20 of 60.
  if (!_running) {
    _total = 0;
    _processed = 0;
    _running = true;
    _startedAt = _clock.now();
    _operation = ArchiveIndexOperation::indexing;
  }
  _total += static_cast<int>(added.size());
  publishProgress();
  std::string names;
  for (std::size_t i = 0; i < added.size() && i < 8; ++i) names += (i ? ", " : "") + baseNameOf(added[i]);
  archiveLog()->debug("[ArchiveIndexer] queued background indexing added=" + std::to_string(added.size()) +
                      " pending=" + std::to_string(_queuedPaths.size()) + " paths=" + names);
  runDetached(pumpBackgroundQueue());
}

QCoro::Task<> ArchiveIndexerBloc::pumpBackgroundQueue() {
  auto self = shared_from_this();
  // At most one pump works the queue. Nothing is awaited between this test and setting the flag,
  // so two calls cannot both pass.
  if (_pumpRunning || _closing) {
    archiveLog()->debug("[ArchiveIndexer] skip pump running=" + boolText(_pumpRunning) + " closed=" +
                        boolText(_closing) + " pending=" + std::to_string(_queuedPaths.size()));
    co_return;
  }
  _pumpRunning = true;
  archiveLog()->debug("[ArchiveIndexer] background pump started pending=" + std::to_string(_queuedPaths.size()));
  while (!_queuedOrder.empty() && !_closing) {
    if (_pauses > 0) {
      archiveLog()->debug("[ArchiveIndexer] background indexing paused pending=" + std::to_string(_queuedPaths.size()));
      // Pauses are looked at between batches, so a batch under way finishes. The future is taken
      // out first because resuming empties _resumed, and the loop then tests pauses and closing
      // again.
      if (!_resumed) _resumed.emplace();
      auto resumed = _resumed->future();
      co_await std::move(resumed);
      continue;
    }
    std::vector<std::string> batch;
    while (batch.size() < kBatchSize && !_queuedOrder.empty()) {
      batch.push_back(_queuedOrder.front());
      _queuedPaths.erase(_queuedOrder.front());
      _queuedOrder.pop_front();
    }
    std::string names;
    for (const auto& path : batch) names += (names.empty() ? "" : ", ") + baseNameOf(path);
    archiveLog()->debug("[ArchiveIndexer] processing batch size=" + std::to_string(batch.size()) +
                        " remaining=" + std::to_string(_queuedPaths.size()) + " paths=" + names);
    // No await lies between leaving the queue and entering this set, so isQueuedOrInFlight() does
    // not miss a path in between.
    _inFlightPaths.insert(batch.begin(), batch.end());
    const int generation = _generation;
    std::optional<IndexWorkerState> results;
    if (co_await _worker->ready()) {
      auto answer = _worker->firstStateWith(batch);
      _worker->add(BulkIndex{batch});
      results = co_await std::move(answer);
    }
    if (_closing || !results) {
      for (const auto& path : batch) _inFlightPaths.erase(path);
      break;
    }
    ArchiveIndexerState::Entries entries;
    for (const auto& path : batch) {
      const auto& result = results->at(path);
      entries.emplace_back(path, result.isSuccess() ? MetadataState::loaded(result.value()) : MetadataState::error());
    }
    // Tested here for the cache and again in the update's handler for the state, as a recreation
    // may start in between.
    if (generation == _generation) persist(entries);
    Completer<bool> applied;
    add(ArchiveIndexUpdate{entries, generation, applied});
    co_await applied.future();
    _processed += static_cast<int>(batch.size());
    publishProgress();
    co_await sleepFor(_clock, kBatchPause);
    for (const auto& path : batch) _inFlightPaths.erase(path);
  }
  _pumpRunning = false;
  archiveLog()->debug("[ArchiveIndexer] background pump finished pending=" + std::to_string(_queuedPaths.size()));
  // Paths remain when a batch got no answer. The flag was cleared first, or the new pump would
  // return at once.
  if (!_queuedOrder.empty() && !_closing) {
    runDetached(pumpBackgroundQueue());
    co_return;
  }
  if (_closing) co_return;
  _operation = ArchiveIndexOperation::saving;
  publishProgress();
  co_await _cache->writesFinished();
  _running = false;
  publishProgress();
}

Subscription ArchiveIndexerBloc::metadataFor(const std::string& path, std::function<void(const MetadataState&)> onData,
                                             std::function<void()> onDone) {
  auto listener = std::make_shared<MetadataListener>(MetadataListener{path, std::move(onData), std::nullopt, true});
  // The known state may reach onData before this method returns. Later ones come through the
  // stream, and hydrate() covers a path the state does not hold; the listener drops repeats.
  if (const auto* entry = state().find(path)) listener->deliver(*entry);
  auto states = stream().listen(
      [listener](const ArchiveIndexerState& next) {
        if (const auto* entry = next.find(listener->path)) listener->deliver(*entry);
      },
      [listener, onDone = std::move(onDone)] {
        if (listener->active && onDone) onDone();
      });
  runDetached(hydrate(path, listener));
  auto shared = std::make_shared<Subscription>(std::move(states));
  return Subscription([listener, shared] {
    // hydrate() may still be running and does not go through the stream, so cancelling the stream
    // alone would not silence it.
    listener->active = false;
    shared->cancel();
  });
}

QCoro::Task<> ArchiveIndexerBloc::hydrate(std::string path, std::shared_ptr<MetadataListener> listener) {
  auto self = shared_from_this();
  co_await untilRestored();
  if (_closing || !listener->active) co_return;
  std::optional<MetadataState> current;
  if (const auto* entry = state().find(path)) current = *entry;
  if (metadataNeedsHydration(current ? &*current : nullptr) && _cacheReady) {
    auto stored = co_await _cache->stateForPath(path);
    // A stored state goes to this listener only and is not merged into the shared state.
    if (stored && !needsBackgroundRefresh(&*stored)) {
      listener->deliver(*stored);
      co_return;
    }
    // The stored error is shown at once, and the file is read again only when the cache says that
    // it is due.
    if (stored && stored->isError()) {
      listener->deliver(*stored);
      runDetached(retryCachedErrorIfDue(path));
      co_return;
    }
    if (stored) current = stored;
  }
  // A queued or in-flight path needs no request of its own, as its result arrives through the
  // state stream.
  if (_closing || !metadataNeedsHydration(current ? &*current : nullptr) || isQueuedOrInFlight(path)) co_return;
  archiveLog()->debug("[ArchiveIndexer] metadataFor triggers hydration path=" + baseNameOf(path) +
                      " state=" + metadataStateLabel(current ? &*current : nullptr));
  add(UpsertMetadataInCacheForSingleFile{path, std::nullopt});
}

QCoro::Task<> ArchiveIndexerBloc::retryCachedErrorIfDue(std::string path) {
  auto self = shared_from_this();
  if (_closing || !_cacheReady || isQueuedOrInFlight(path)) co_return;
  auto due = co_await _cache->pathsNeedingRefresh({path});
  if (due.isFailure()) {
    recordFailure("validate archive index entries", *due.failure());
    co_return;
  }
  if (!due.value().empty() && !_closing) add(UpsertMetadataInCacheForSingleFile{path, std::nullopt});
}

QCoro::Task<std::vector<std::string>> ArchiveIndexerBloc::searchIndexedPaths(std::string text) {
  auto self = shared_from_this();
  // An unavailable cache and a failed search both look like no matches to the caller; the failure
  // shows in the progress as cacheUnavailable.
  if (!_cacheReady) co_return std::vector<std::string>();
  auto found = co_await _cache->search(std::move(text));
  if (found.isFailure()) {
    recordFailure("search archive index", *found.failure());
    co_return std::vector<std::string>();
  }
  co_return found.value();
}

QCoro::Task<std::map<std::string, ArchiveCatalogEntry>> ArchiveIndexerBloc::catalogEntries(std::vector<std::string> paths) {
  auto self = shared_from_this();
  if (!_cacheReady) co_return std::map<std::string, ArchiveCatalogEntry>();
  auto entries = co_await _cache->catalogEntries(std::move(paths));
  if (entries.isFailure()) {
    recordFailure("read archive catalog", *entries.failure());
    co_return std::map<std::string, ArchiveCatalogEntry>();
  }
  co_return entries.value();
}

QCoro::Task<Result<std::string>> ArchiveIndexerBloc::recreateIndex(std::vector<std::string> paths) {
  auto self = shared_from_this();
  Completer<Result<std::string>> done;
  add(RecreateArchiveIndex{std::move(paths), done});
  // A closed indexer answers at once rather than leaving the caller to wait for the handler.
  if (isClosed()) co_return Failure(std::string("the archive indexer is closed"));
  co_return co_await done.future();
}

void ArchiveIndexerBloc::pauseBackgroundIndexing() { ++_pauses; }

void ArchiveIndexerBloc::resumeBackgroundIndexing() {
  // A resume without a pause is ignored. After two pauses the first resume leaves one and wakes
  // nobody; the second completes the future. _resumed is emptied first, so a pump that waits again
  // gets a fresh one.
  if (_pauses == 0) return;
  if (--_pauses == 0 && _resumed) std::exchange(_resumed, std::nullopt)->complete(true);
}

QCoro::Task<> ArchiveIndexerBloc::closeAsync() {
  auto self = shared_from_this();
  if (_closing) co_return;
  // Set before the pump is woken and the worker closed, so the coroutines resumed by them see it
  // and stop. A second call returns without waiting for the first.
  _closing = true;
  if (_resumed) std::exchange(_resumed, std::nullopt)->complete(false);
  _worker->close();
  // The close is asked for before anything is awaited: at shutdown the event loop may end before the
  // writer answers, and the writer must not still run when the process exits. Awaited after, so a
  // caller that waits for the close (an index opened on the folder next) finds every write committed.
  auto closed = _cache->closeAsync();
  // Coroutines may still resume after this, which is why publishProgress() tests for the closed
  // stream. Closing the signal releases those in untilRestored().
  _progress.close();
  _restoredSignal.close();
  Bloc::close();
  co_await std::move(closed);
}

// closeAsync() holds a shared reference to the indexer, so the owner may drop its own right after
// this call.
void ArchiveIndexerBloc::close() { runDetached(closeAsync()); }

std::vector<UpsertMetadataInCacheFor> tesmarFolderEvents(const std::vector<std::string>& paths) {
  UpsertMetadataInCacheFor event{{}, std::string(".tesmar")};
  for (const auto& path : paths)
    if (lowerExtensionOfPath(path) == ".tesmar") event.paths.push_back(path);
  return {event};
}

std::vector<UpsertMetadataInCacheFor> loadFolderEvents(const std::vector<std::string>& paths) {
  // One event per extension, because pruning compares the list with the entries of a single
  // extension. For x.load and y.pdo the events hold one path each; with no .pdo file the second is
  // empty and removes the stale .pdo entries.
  UpsertMetadataInCacheFor load{{}, std::string(".load")};
  UpsertMetadataInCacheFor pdo{{}, std::string(".pdo")};
  for (const auto& path : paths) {
    const auto extension = lowerExtensionOfPath(path);
    if (extension == ".load") load.paths.push_back(path);
    if (extension == ".pdo") pdo.paths.push_back(path);
  }
  return {load, pdo};
}

}  // namespace quantorium
