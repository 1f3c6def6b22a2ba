/*
 * Reads measurement files on a thread of its own and hands the results back to the owner as states
 * keyed by path. The worker's entry builds the readers, opens a command receiver and answers with
 * its sender; until then requests wait in a list on the owner's side. On the worker's thread a
 * queue is drained one request at a time. A reply carries no request number, so a waiter knows its
 * answer by the paths in it and must listen before the request is sent.
 */
#include "archive_catalog/archive_index_worker.h"

#include <QEventLoop>

#include <deque>
#include <filesystem>
#include <functional>

#include "core/isolate_decorator.h"
#include "archive_catalog/path_text.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {

namespace {

struct Ready {
  MessageReceiver<IndexWorkerEvent>::Sender commands;
};
struct Finished {};

using archive::baseNameOf;

std::string lowerExtension(const std::string& path) { return archive::lowerExtensionOf(path); }

}  // namespace

struct ArchiveIndexWorker::Message {
  std::variant<Ready, IndexWorkerState, Finished> value;
};

namespace {

// The worker-side handler: requests one after another, at most two files read at once.
class WorkerSide {
 public:
  WorkerSide(OmbrilexReportReaderFactory forceReaders, MessageReceiver<ArchiveIndexWorker::Message>::Sender replies,
             CancellationToken token, std::function<void()> becameIdle)
      : _files(std::move(forceReaders)),
        _replies(std::move(replies)),
        _token(std::move(token)),
        _becameIdle(std::move(becameIdle)) {}

  // Called on the worker's thread. A drain already under way picks the event up itself; starting a
  // second would let two requests read at once.
  void add(IndexWorkerEvent event) {
    _queue.push_back(std::move(event));
    if (!_draining) runDetached(drain());
  }
  bool idle() const { return !_draining; }

 private:
  static constexpr int kConcurrentReads = 2;

  // Checks the token between requests, so requests still queued at cancellation stay unanswered.
  // The flag is lowered before the idle callback because that callback asks idle() and would
  // otherwise not end the loop.
  QCoro::Task<> drain() {
    _draining = true;
    while (!_queue.empty() && !_token.isCancelled()) {
      auto event = std::move(_queue.front());
      _queue.pop_front();
      if (auto* single = std::get_if<SingleIndex>(&event)) {
        _files.invalidateCache(single->path);
        auto result = co_await _files.index(single->path);
        _replies.send({IndexWorkerState{{single->path, std::move(result)}}});
      } else {
        auto state = co_await bulk(std::get<BulkIndex>(event).paths);
        if (state) _replies.send({std::move(*state)});
      }
    }
    _draining = false;
    _becameIdle();
  }

  // Two lanes take the next path in order as soon as they are free.
  QCoro::Task<> lane(const std::vector<std::string>& paths, std::size_t& next, IndexWorkerState& state) {
    // Both lanes share one counter. No suspension lies between the test and the increment, so on
    // this single thread no index is taken twice: of three paths the lanes start 0 and 1, and the
    // first to finish takes 2.
    while (next < paths.size() && !_token.isCancelled()) {
      const std::string path = paths[next++];
      _files.invalidateCache(path);
      auto result = co_await _files.index(path);
      state.insert_or_assign(path, std::move(result));
    }
  }

  // The lanes hold references to this frame's paths, counter and state, so the paths come by value
  // and both lanes are awaited before returning. An empty list gives an empty state.
  QCoro::Task<std::optional<IndexWorkerState>> bulk(std::vector<std::string> paths) {
    IndexWorkerState state;
    std::size_t next = 0;
    std::vector<QCoro::Task<>> lanes;
    for (int i = 0; i < kConcurrentReads; ++i) lanes.push_back(lane(paths, next, state));
    for (auto& running : lanes) co_await std::move(running);
    // After a cancellation the state may lack paths, and a partial state is dropped instead of
    // being sent as an answer.
    if (_token.isCancelled()) co_return std::nullopt;
    co_return state;
  }

  ArchiveFileIndexer _files;
  MessageReceiver<ArchiveIndexWorker::Message>::Sender _replies;
  CancellationToken _token;
  std::function<void()> _becameIdle;
  std::deque<IndexWorkerEvent> _queue;
  bool _draining = false;
};

// While the worker's loop runs: ends it once cancelled and idle. Set, cleared and called only on
// the worker's thread; the owner reaches it through work it posts there.
using LoopEnd = std::shared_ptr<std::function<void()>>;

struct Start {
  MessageReceiver<ArchiveIndexWorker::Message>::Sender replies;
  OmbrilexReportReaderFactory forceReaders;
  LoopEnd loopEnd;
};

void workerEntry(Start start, const FileStorageRepository&, const CancellationToken& token) {
  QEventLoop loop;
  std::unique_ptr<WorkerSide> side;
  // Cancellation is noticed between files; the files in flight finish first, so no read is
  // abandoned halfway on this thread. The owner's close and the end of each run check it; nothing
  // polls.
  auto& endIfCancelled = *start.loopEnd;
  // Refers to the loop, the side and the token in this frame, so the shared function is emptied
  // after exec(); a check posted late then finds nothing to call.
  endIfCancelled = [&] {
    if (token.isCancelled() && side->idle()) loop.quit();
  };
  side = std::make_unique<WorkerSide>(start.forceReaders, start.replies, token, endIfCancelled);
  MessageReceiver<IndexWorkerEvent> commands([&side](IndexWorkerEvent event) { side->add(std::move(event)); });
  start.replies.send({Ready{commands.sender()}});
  loop.exec();
  endIfCancelled = nullptr;
  commands.close();
  side.reset();
  start.replies.send({Finished{}});
}

}  // namespace

ArchiveIndexWorker::ArchiveIndexWorker() = default;

// The reply receiver is made before the worker because its sender is part of what the worker
// starts with. The callback's plain pointer refers to the object that owns the receiver.
std::unique_ptr<ArchiveIndexWorker> ArchiveIndexWorker::spawn(FileStorageRepository storage,
                                                              OmbrilexReportReaderFactory forceReaders) {
  std::unique_ptr<ArchiveIndexWorker> worker(new ArchiveIndexWorker());
  auto* self = worker.get();
  worker->_replies = std::make_unique<MessageReceiver<Message>>([self](Message message) { self->onMessage(std::move(message)); });
  worker->_worker = ZelvoIsolateDecorator::spawn(
      workerEntry, Start{worker->_replies->sender(), std::move(forceReaders), worker->_loopEnd}, std::move(storage));
  return worker;
}

ArchiveIndexWorker::~ArchiveIndexWorker() {
  close();
  if (_worker) _worker->stop(WorkerThread::kDestructionGrace);
}

// Finished matches neither branch and changes nothing. On Ready the early requests go out before
// readiness is announced, so whatever a waiter on ready() adds lands behind them.
void ArchiveIndexWorker::onMessage(Message message) {
  if (auto* ready = std::get_if<Ready>(&message.value)) {
    _commands = ready->commands;
    auto early = std::move(_early);
    for (auto& event : early) _commands->send(std::move(event));
    _readiness.add(true);
  } else if (auto* state = std::get_if<IndexWorkerState>(&message.value)) {
    _states.add(*state);
  }
}

QCoro::Task<bool> ArchiveIndexWorker::ready() {
  if (_closed) co_return false;
  if (_commands) co_return true;
  Completer<bool> done;
  auto subscription = _readiness.stream().listen([done](bool value) mutable { done.complete(value); },
                                                  [done]() mutable { done.complete(false); });
  co_return co_await done.future();
}

void ArchiveIndexWorker::add(IndexWorkerEvent event) {
  if (_closed) return;
  if (_commands) {
    _commands->send(std::move(event));
  } else {
    _early.push_back(std::move(event));
  }
}

// Subscribes during the call itself, before its first suspension, so a caller can take the task,
// send the request and then await. Matching is by path alone: waiting for a and b passes over a
// state with a only and accepts one with a, b and c, whichever request produced it.
QCoro::Task<std::optional<IndexWorkerState>> ArchiveIndexWorker::firstStateWith(std::vector<std::string> paths) {
  if (_closed) co_return std::nullopt;
  Completer<std::optional<IndexWorkerState>> done;
  auto subscription = _states.stream().listen(
      [done, paths](const IndexWorkerState& state) mutable {
        for (const auto& path : paths)
          if (!state.contains(path)) return;
        done.complete(state);
      },
      [done]() mutable { done.complete(std::nullopt); });
  co_return co_await done.future();
}

void ArchiveIndexWorker::close() {
  if (_closed) return;
  _closed = true;
  if (_worker) {
    _worker->cancel();
    // Behind the entry, so it runs on the worker's loop even when the entry has not begun yet.
    _worker->post([end = _loopEnd] {
      if (*end) (*end)();
    });
  }
  // Closing the streams releases those waiting in firstStateWith() and ready(), with no state and
  // with false.
  _early.clear();
  _states.close();
  _readiness.close();
}

ArchiveFileIndexer::ArchiveFileIndexer(OmbrilexReportReaderFactory forceReaders)
    : _forceReader(forceReaders()), _pressureReader(TesmarIoMagician::createNoCache()) {}

ArchiveFileIndexer::~ArchiveFileIndexer() = default;

// Extensions other than these three have no cache to drop. index() does not call this itself, so
// the caller does so first to get the file's present content.
void ArchiveFileIndexer::invalidateCache(const std::string& path) {
  const std::string extension = lowerExtension(path);
  archiveLog()->debug("[ArchiveIndexer] isolate invalidate cache path=" + baseNameOf(path) + " ext=" + extension);
  if (extension == ".load" || extension == ".pdo") _forceReader->invalidateCache(path);
  if (extension == ".tesmar") _pressureReader->invalidateCache(path);
}

// Failures, an unsupported extension included, are returned as results, so the path still appears
// in the reply and whoever waits for it is answered. For .tesmar files the reader's failure is
// reduced to unknownFailure.
QCoro::Task<IndexResult> ArchiveFileIndexer::index(std::string path) {
  const std::string extension = lowerExtension(path);
  const std::string name = baseNameOf(path);
  auto& log = *archiveLog();
  log.debug("[ArchiveIndexer] isolate indexing start path=" + name + " ext=" + extension);
  if (extension == ".load" || extension == ".pdo") {
    auto report = co_await _forceReader->getMeasurementReport(path);
    if (report.isFailure()) {
      log.warning("[ArchiveIndexer] isolate failed load path=" + name + " failure=" +
                  (report.hasFailureValue() ? toString(*report.failure()) : std::string("none")));
      if (report.hasFailureValue()) co_return Failure(*report.failure());
      co_return Failure(MeasurementIoMagicianFailure::unknownFailure);
    }
    ArchiveCardSummary summary{roundedSeconds(report.value().measurementLengthMs()), archiveCardSummaryVersion, {}};
    log.debug("[ArchiveIndexer] isolate indexed load path=" + name + " summary=" + summaryLabel(summary));
    co_return Success(MeasurementMetadata(OmbrilexMetadata{report.value(), summary}));
  }
  if (extension == ".tesmar") {
    auto information = co_await _pressureReader->rawInfo(path);
    if (information.isFailure()) {
      log.warning("[ArchiveIndexer] isolate failed tesmar path=" + name);
      co_return Failure(MeasurementIoMagicianFailure::unknownFailure);
    }
    auto summary = tesmarArchiveCardSummary(information.value());
    log.debug("[ArchiveIndexer] isolate indexed tesmar path=" + name + " summary=" + summaryLabel(summary));
    co_return Success(MeasurementMetadata(archive::TesmarMetadata{information.value(), summary}));
  }
  log.warning("[ArchiveIndexer] isolate unsupported extension path=" + name + " ext=" + extension);
  co_return Failure(MeasurementIoMagicianFailure::unknownFailure);
}

}  // namespace quantorium
