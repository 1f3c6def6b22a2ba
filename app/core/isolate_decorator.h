#pragma once
// Workers that need the storage layout and logging. The worker gets a copy of the caller's
// FileStorageRepository (and of the configuration, when the caller hands one over), sets up its
// own named loggers and its own log archive (own writer id, files beside the application's in the
// same day folder), runs the function, and disposes its archive again, also when it throws. A
// worker reads nothing of its starter's thread: what it needs is captured when it is started.
// The worker owns its loggers and archive for the run; they are installed on its thread.
//
//   int frames = co_await ZelvoIsolateDecorator::run(
//       [path](const FileStorageRepository& storage) { return convertDump(path, storage); }, storage);

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QPromise>

#include <exception>
#include <optional>

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "core/app_config.h"
#include "core/file_storage_repository.h"
#include "core/logging_archive.h"
#include "foundation/worker.h"

namespace quantorium {

// Whether this is the application's main (UI) thread, which sets up its logging at start-up.
bool isMainUiThread();

// On a worker thread: fresh named loggers at level all and this thread's archive under the
// storage's logs folder, encrypted with `codec` (none: no log files). Does nothing on the main
// thread.
void isolateLoggerSetup(const FileStorageRepository& storage, std::shared_ptr<const LogRecordCodec> codec);
// On a worker thread: disposes this thread's archive; an error is logged as
// "Error while disposing isolate: ..." and swallowed. Does nothing on the main thread.
void isolateLoggerDispose();

namespace detail {
template <class R>
struct IsolateOutcome {
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
  std::exception_ptr error;
};
// The configuration a worker is about to carry; throws when none is loaded.
AppConfig configurationForWorker(std::optional<AppConfig> config);
// A worker's own named loggers and log archive, installed on its thread while this lives.
class IsolateLogging {
 public:
  IsolateLogging();
  ~IsolateLogging();
  IsolateLogging(const IsolateLogging&) = delete;
  IsolateLogging& operator=(const IsolateLogging&) = delete;

  // Installs fresh loggers at level all and opens the archive under the storage's logs folder (as
  // isolateLoggerSetup). Nothing on the main thread.
  void enter(const FileStorageRepository& storage, std::shared_ptr<const LogRecordCodec> logCodec);
  // Disposes the archive (as isolateLoggerDispose); the loggers stay installed until the end.
  void leave();

 private:
  struct Installed;
  std::unique_ptr<Installed> _installed;
};
// Ends a spawned worker whose entry function threw: the error is printed, never delivered.
void endSpawnedWorker(const std::string& error);
inline constexpr const char* kIsolateWorkerName = "zelvo-isolate";
}  // namespace detail

class ZelvoIsolateDecorator {
 public:
  // Runs computation(storage) on a one-shot worker and completes on the caller's loop with its
  // value, or rethrows its exception there (after the worker's archive has been disposed).
  template <class Computation>
  static auto run(Computation computation, FileStorageRepository storage)
      -> QCoro::Task<std::invoke_result_t<Computation&, const FileStorageRepository&>> {
    using R = std::invoke_result_t<Computation&, const FileStorageRepository&>;
    auto logCodec = thisThreadLogCodec();
    auto outcome = std::make_shared<detail::IsolateOutcome<R>>();
    // Completion crosses back through a future: its awaiter resumes this coroutine on the
    // caller's own loop.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    auto worker = std::make_unique<WorkerThread>(detail::kIsolateWorkerName);
    worker->post([logCodec = std::move(logCodec), storage = std::move(storage), computation = std::move(computation),
                  outcome, promise]() mutable {
      detail::IsolateLogging logging;
      try {
        logging.enter(storage, std::move(logCodec));
        if constexpr (std::is_void_v<R>) {
          computation(storage);
          outcome->value = true;
        } else {
          outcome->value.emplace(computation(storage));
        }
      } catch (...) {
        outcome->error = std::current_exception();
      }
      logging.leave();
      promise->finish();
    });
    co_await done;
    worker->stop();
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
  }

  // As run() above, for work that needs the configuration: computation(storage, config) gets the
  // worker's own copy of the caller's. Without one nothing starts and std::logic_error is thrown.
  template <class Computation>
  static auto run(Computation computation, FileStorageRepository storage, std::optional<AppConfig> config)
      -> QCoro::Task<std::invoke_result_t<Computation&, const FileStorageRepository&, AppConfig&>> {
    auto copy = detail::configurationForWorker(std::move(config));
    co_return co_await run(
        [computation = std::move(computation), copy = std::move(copy)](const FileStorageRepository& storage) mutable {
          return computation(storage, copy);
        },
        std::move(storage));
  }

  // Starts a long-lived worker running entry(message, storage[, token]) and returns at once. The
  // worker ends when the entry returns or throws; an error is not reported to the starter (pass a
  // reply channel in the message). The caller owns the returned thread: its cancel() sets the token
  // the entry checks, and stop() or the destructor ends it.
  template <class Message, class Entry>
  static std::unique_ptr<WorkerThread> spawn(Entry entry, Message message, FileStorageRepository storage) {
    auto worker = std::make_unique<WorkerThread>(detail::kIsolateWorkerName);
    worker->post([logCodec = thisThreadLogCodec(), entry = std::move(entry), message = std::move(message),
                  storage = std::move(storage), token = worker->token()]() mutable {
      std::string error;
      bool entered = false;
      detail::IsolateLogging logging;
      try {
        // Inside the try: a failure to set up the worker's logging ends this worker, not the process.
        logging.enter(storage, std::move(logCodec));
        entered = true;
        if constexpr (std::is_invocable_v<Entry&, Message, const FileStorageRepository&, const CancellationToken&>) {
          entry(std::move(message), storage, token);
        } else {
          entry(std::move(message), storage);
        }
      } catch (const std::exception& e) {
        error = e.what();
      } catch (...) {
        error = "unknown error";
      }
      if (entered) logging.leave();
      detail::endSpawnedWorker(error);
    });
    return worker;
  }

  // As spawn() above, for an entry(message, storage, config) that needs the configuration: it gets
  // the worker's own copy of the caller's. Without one nothing starts and std::logic_error is thrown.
  template <class Message, class Entry>
  static std::unique_ptr<WorkerThread> spawn(Entry entry, Message message, FileStorageRepository storage,
                                             std::optional<AppConfig> config) {
    auto copy = detail::configurationForWorker(std::move(config));
    return spawn(
        [entry = std::move(entry), copy = std::move(copy)](Message message, const FileStorageRepository& storage) mutable {
          entry(std::move(message), storage, copy);
        },
        std::move(message), std::move(storage));
  }
};

}  // namespace quantorium
