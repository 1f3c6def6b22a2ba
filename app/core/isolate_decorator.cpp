/*
 * Gives a worker thread its own logging for the length of one job and takes it down again. enter()
 * installs loggers and archive on the current thread before setting them up, leave() disposes the
 * archive, and destroying the object removes both. On the main thread these steps do nothing.
 */
#include "core/isolate_decorator.h"

#include <QCoreApplication>
#include <QThread>

#include "foundation/named_loggers.h"
#include "foundation/thread_named_loggers.h"
#include "core/logging_archive.h"

namespace quantorium {

bool isMainUiThread() {
  const auto* application = QCoreApplication::instance();
  return application && QThread::currentThread() == application->thread();
}

void isolateLoggerSetup(const FileStorageRepository& storage, std::shared_ptr<const LogRecordCodec> codec) {
  if (isMainUiThread()) return;
  setAllLoggersLevel();
  setupLoggingArchive(std::nullopt, storage, std::move(codec));
}

void isolateLoggerDispose() {
  if (isMainUiThread()) return;
  // run() gets here outside its own try block and before it finishes its promise, so an exception
  // from disposal is logged instead of passed on.
  try {
    auto disposed = loggingArchive().dispose();
    if (disposed.isFailure()) zelvoLog()->error("Error while disposing isolate: " + *disposed.failure());
  } catch (const std::exception& e) {
    zelvoLog()->error(std::string("Error while disposing isolate: ") + e.what());
  }
}

namespace detail {

AppConfig configurationForWorker(std::optional<AppConfig> config) {
  if (!config) throw std::logic_error("No configuration is loaded; a worker cannot be started without one");
  return std::move(*config);
}

// Members are destroyed in reverse order: the archive goes while the loggers are still installed,
// and each scope ends before the object it refers to.
struct IsolateLogging::Installed {
  NamedLoggers loggers;
  NamedLoggersScope loggersInstalled{loggers};
  LoggingArchive archive;
  LoggingArchiveScope archiveInstalled{archive};
};

IsolateLogging::IsolateLogging() = default;

// Defined here because unique_ptr needs the complete Installed type to delete it.
IsolateLogging::~IsolateLogging() = default;

void IsolateLogging::enter(const FileStorageRepository& storage, std::shared_ptr<const LogRecordCodec> logCodec) {
  if (isMainUiThread()) return;
  _installed = std::make_unique<Installed>();
  isolateLoggerSetup(storage, std::move(logCodec));
}

void IsolateLogging::leave() {
  if (_installed) isolateLoggerDispose();
}

void endSpawnedWorker(const std::string& error) {
  if (!error.empty()) zelvoLog()->error("Worker ended with an error: " + error);
  if (auto* thread = QThread::currentThread(); thread && !isMainUiThread()) thread->quit();
}

}  // namespace detail

}  // namespace quantorium
