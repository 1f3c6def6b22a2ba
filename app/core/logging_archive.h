#pragma once
// The per-day log archive: every record of the named loggers, encrypted, in
// <logs>/<yyyy-MM-dd>/<logger>-<writer id>.zelvo_log. Each archive instance (the application and
// every worker) has a writer id of its own, so none shares a file with another. Day folders
// expire after 30 days, and a day can be packed into <logs>/<yyyy-MM-dd>.zip.
//
// The archive only ever deletes what it wrote itself: its own log files, day folders left empty
// by that, and ZIP exports that carry its mark.
//
// Thread contract: an archive belongs to the thread that created it and registers that thread's
// loggers; loggingArchive() is per thread (the runner installs the application's, a worker its own). The writers do their file work on their own threads.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/file_storage_repository.h"
#include "foundation/clock.h"
#include "foundation/logger.h"
#include "foundation/result.h"
#include "core/log_record_codec.h"
#include "core/log_record_writer.h"

namespace quantorium {

// The global comment of every ZIP export; only ZIPs that carry it are removed again.
inline constexpr std::string_view kLogExportComment = "Zelvo Quantorium log export";
inline constexpr std::int64_t kLogRetentionSeconds = 2'592'000;  // 30 days

// Whether initialising deletes expired day folders and earlier ZIP exports. Only the application
// cleans up: a worker starting while the user shares an export must not delete it.
enum class ArchiveMaintenance { cleanUp, none };

// 16 random bytes as 32 lowercase hexadecimal characters.
std::string createLogWriterId();

class LoggingArchive {
 public:
  explicit LoggingArchive(Clock& clock = Clock::system());
  ~LoggingArchive();
  LoggingArchive(const LoggingArchive&) = delete;
  LoggingArchive& operator=(const LoggingArchive&) = delete;

  const std::string& dayFolderName() const { return _dayFolderName; }
  const std::string& writerId() const { return _writerId; }
  const std::filesystem::path& rootDirectory() const { return _rootDirectory; }
  bool isInitialized() const { return _initialized; }
  bool isDisposed() const { return _disposed; }
  const std::shared_ptr<const LogRecordCodec>& codec() const { return _codec; }

  // Later calls do nothing.
  void initialize(std::shared_ptr<const LogRecordCodec> codec, std::filesystem::path root,
                  ArchiveMaintenance maintenance = ArchiveMaintenance::cleanUp);
  // Sends the logger's records, all levels, to its file in today's folder. Throws
  // std::logic_error before initialize ("Initialize the archive first") and after dispose
  // ("Logging archive is disposed"); a file that cannot be opened is reported and skipped.
  void addLogger(const std::shared_ptr<Logger>& logger, const std::string& name, bool announce);

  std::vector<std::filesystem::path> activeLogFiles() const;
  Result<std::string> flush();
  // Removes the listeners, then closes the writers; runs once.
  Result<std::string> dispose();

  // The day folders, in listing order.
  std::vector<std::string> listLogDates();
  void deleteExpiredLogs();
  void deleteZipExports();
  // Deletes the archive's files of that day and the folder once it is empty; true when the
  // folder is gone.
  bool deleteLogsForDate(const std::string& day);
  // Packs the day folder into <root>/<day>.zip; none when the day is missing or packing failed.
  std::optional<std::filesystem::path> exportLogArchive(const std::string& day);
  // The same two with the file work on a worker, for the UI thread: reading, re-encrypting and
  // zipping a day takes a while. Problems are reported as above, on the caller's thread.
  QCoro::Task<std::optional<std::filesystem::path>> exportLogArchiveInBackground(std::string day);
  QCoro::Task<std::vector<std::string>> listLogDatesInBackground();

 private:
  struct Registration {
    std::shared_ptr<LogRecordWriter> writer;
    std::function<void()> removeListener;
  };

  void reportError(const std::string& message, const std::exception* error = nullptr);

  Clock& _clock;
  std::string _dayFolderName;
  std::string _writerId;
  std::filesystem::path _rootDirectory;
  std::shared_ptr<const LogRecordCodec> _codec;
  std::vector<Registration> _registrations;
  bool _initialized = false;
  bool _disposed = false;
  std::optional<Result<std::string>> _disposeResult;
  std::shared_ptr<Logger> _archiveLogger;  // console only
};

// Installs an archive on the calling thread for the scope's life; its owner keeps it, and the
// former one comes back after. Scopes nest on one thread and end in reverse order.
class LoggingArchiveScope {
 public:
  explicit LoggingArchiveScope(LoggingArchive& archive);
  ~LoggingArchiveScope();
  LoggingArchiveScope(const LoggingArchiveScope&) = delete;
  LoggingArchiveScope& operator=(const LoggingArchiveScope&) = delete;

 private:
  LoggingArchive* _former;
};

// This thread's archive: the one a scope installed, else the thread's own, which is replaced by a
// fresh instance once disposed.
LoggingArchive& loggingArchive();
// The codec of this thread's archive, null when it has none. A worker writes its logs under the
// key of the thread that starts it.
std::shared_ptr<const LogRecordCodec> thisThreadLogCodec();

// Opens this thread's archive under the storage's logs folder and registers the ten named
// loggers. With a header (the application) it announces each logger, logs the header and cleans
// up old days and exports; without one (a worker) it logs "Loggers initialized" only. Without a
// codec (no deployment log key) nothing is written to disk.
void setupLoggingArchive(const std::optional<std::string>& header, const FileStorageRepository& storage,
                         std::shared_ptr<const LogRecordCodec> codec);

}  // namespace quantorium
