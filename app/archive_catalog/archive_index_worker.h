#pragma once
// The indexer's worker: a long-lived isolate that reads measurement files and answers each
// request with the files' metadata. Requests are handled one after another; within a bulk
// request at most two files are read at once, each from freshly dropped reader caches. Only
// values cross between the two sides (immutable parts are shared as const).
//
// Thread contract: the ArchiveIndexWorker object lives on its owner's (the UI) thread; the
// readers live on the worker thread.
#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "archive_catalog/archive_metadata.h"
#include "archive_catalog/force_file_services.h"
#include "core/file_storage_repository.h"
#include "foundation/result.h"
#include "foundation/stream.h"
#include "foundation/worker.h"
#include "tesmar_files/measurement_file_failure.h"

namespace quantorium {

using IndexResult = Result<MeasurementIoMagicianFailure, MeasurementMetadata>;
// The results of one request, by path.
using IndexWorkerState = std::map<std::string, IndexResult>;

struct SingleIndex {
  std::string path;
};
struct BulkIndex {
  std::vector<std::string> paths;
};
using IndexWorkerEvent = std::variant<SingleIndex, BulkIndex>;

class ArchiveIndexWorker {
 public:
  // Starts the worker; it answers once it runs (ready()).
  static std::unique_ptr<ArchiveIndexWorker> spawn(FileStorageRepository storage,
                                                   OmbrilexReportReaderFactory forceReaders = defaultOmbrilexReportReaderFactory());
  ~ArchiveIndexWorker();

  // Completes once the worker takes requests (at once when it already does); false once closed.
  QCoro::Task<bool> ready();
  // Sent to the worker; requests before ready() wait on this side and go in order.
  void add(IndexWorkerEvent event);
  // The states the worker sends from now on (no replay).
  Stream<IndexWorkerState> stream() const { return _states.stream(); }
  // The first state from now on that holds every path; none when the worker closes first.
  QCoro::Task<std::optional<IndexWorkerState>> firstStateWith(std::vector<std::string> paths);

  // Cancels the worker: it reads no further file, finishes those in flight and ends. The owner's
  // wait is bounded by the worker's own grace.
  void close();
  bool isClosed() const { return _closed; }

  struct Message;

 private:
  ArchiveIndexWorker();
  void onMessage(Message message);

  std::unique_ptr<MessageReceiver<Message>> _replies;
  std::unique_ptr<WorkerThread> _worker;
  // Set by the worker while its loop runs; close() calls it there through posted work.
  std::shared_ptr<std::function<void()>> _loopEnd = std::make_shared<std::function<void()>>();
  std::optional<MessageReceiver<IndexWorkerEvent>::Sender> _commands;  // once the worker answered
  std::vector<IndexWorkerEvent> _early;
  StreamController<IndexWorkerState> _states;
  StreamController<bool> _readiness;
  bool _closed = false;
};

// What the worker does with one file: drop the readers' caches of it, then read its metadata.
// Exposed for tests that run it without a worker.
class ArchiveFileIndexer {
 public:
  explicit ArchiveFileIndexer(OmbrilexReportReaderFactory forceReaders);
  ~ArchiveFileIndexer();
  QCoro::Task<IndexResult> index(std::string path);
  void invalidateCache(const std::string& path);

 private:
  std::unique_ptr<OmbrilexReportReader> _forceReader;
  std::shared_ptr<class TesmarIoMagician> _pressureReader;
};

}  // namespace quantorium
