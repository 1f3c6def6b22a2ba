#pragma once
// The encrypted archive index: one SQLCipher database (WAL) in the index folder with a row per
// file path holding its metadata state and the columns derived from it for refresh decisions,
// identification grouping and text search. The key (32 random bytes) lives in the secure store.
//
// Writes (upsert, retain, recreate) run one after another in call order on the cache's writer
// worker; entryCount, pathsNeedingRefresh and catalogEntries queue behind them, so they see every
// write asked for before them. The writer keeps one connection: it alone creates the database and
// its schema (two connections creating one SQLCipher file pick two salts, and the loser reads
// "file is encrypted"). stateForPath and search run in workers of their own on connections of
// their own, opened only on a database the writer has made, and read the last committed state;
// search scans the rows' texts kept in memory, moved forward by this cache's writes and read
// again after any other connection's.
//
// Thread contract: called on the UI thread (or any one owner thread); never blocks it.
#include <QCoro/QCoroTask>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive_catalog/archive_metadata.h"
#include "archive_catalog/sqlcipher_connection.h"
#include "core/secure_key_storage.h"
#include "foundation/clock.h"
#include "foundation/result.h"

namespace quantorium {

class WorkerThread;

inline constexpr const char* kArchiveIndexFolderName = "archive_index_cache_v1";
inline constexpr const char* kArchiveIndexDatabaseName = "archive_index_v1.sqlite3";
inline constexpr const char* kArchiveDatabaseKeyUnavailable = "Archive database key is unavailable";

class ArchiveIndexCache {
 public:
  static constexpr std::chrono::milliseconds kErrorRetryInterval{300'000};
  static constexpr std::size_t kMaxSearchLength = 256;
  static constexpr std::size_t kMaxSearchTokens = 16;

  // keyStorage: the store the key comes from (without one the key is unavailable). clock: the
  // time of row writes and of the retry interval. databaseLibrary: SQLCipher's soname, loaded by
  // the first connection (on a worker); should it be missing, every call fails naming it.
  explicit ArchiveIndexCache(std::filesystem::path folder, std::shared_ptr<SecureKeyStorage> keyStorage,
                             Clock& clock = Clock::system(), std::string databaseLibrary = kSqlCipherSoname);
  ~ArchiveIndexCache();
  ArchiveIndexCache(const ArchiveIndexCache&) = delete;
  ArchiveIndexCache& operator=(const ArchiveIndexCache&) = delete;

  const std::filesystem::path& folder() const { return _folder; }
  std::filesystem::path databasePath() const { return _folder / kArchiveIndexDatabaseName; }

  // Opens (creating the database and importing an older JSON cache on first use) and counts the
  // rows, behind the writes asked for before. Callers share one pending count until recreate; a
  // count that failed (a locked key store) is tried again by the next call. Then reads the rows'
  // search texts ahead in a worker of its own.
  QCoro::Task<Result<std::string, std::int64_t>> entryCount();
  // All rows in one transaction.
  QCoro::Task<Result<std::string>> upsert(std::vector<std::pair<std::string, MetadataState>> entries);
  // Of the rows whose extension (lower-cased) is `extension`, keeps those whose path is in `keep`.
  QCoro::Task<Result<std::string>> retain(std::vector<std::string> keep, std::string extension);
  // Deletes the database and its companions after the writes queued before.
  QCoro::Task<Result<std::string>> recreate();
  // The stored state while the file is unchanged on disk; none otherwise or on any failure.
  QCoro::Task<std::optional<MetadataState>> stateForPath(std::string path);
  // Existing files that are new, changed, of an old summary version, or errors past the retry
  // interval; in the given order.
  QCoro::Task<Result<std::string, std::vector<std::string>>> pathsNeedingRefresh(std::vector<std::string> paths);
  // The identification of each requested path that has a row, under the path as given.
  QCoro::Task<Result<std::string, std::map<std::string, ArchiveCatalogEntry>>> catalogEntries(
      std::vector<std::string> paths);
  // Paths whose rows match every token, newest start first.
  QCoro::Task<Result<std::string, std::vector<std::string>>> search(std::string text);

  // Waits for every write queued so far (their failures are theirs).
  QCoro::Task<> writesFinished();
  // Lets the writer worker finish the queued work and stop, without waiting for it.
  void close();
  // The same, and completes once the queued writes are committed and the connections closed, so a
  // cache opened on the folder afterwards reads every one of them. Should the event loop end first,
  // the writer still finishes (the close does not depend on the wait).
  QCoro::Task<> closeAsync();

  struct Shared;

 private:
  struct PendingCount;
  QCoro::Task<Result<std::string, std::int64_t>> countOnce();
  // Waits for the writer to have made the database and its schema, the first time only.
  QCoro::Task<> schemaMade();

  std::filesystem::path _folder;
  Clock& _clock;
  std::shared_ptr<Shared> _shared;
  std::unique_ptr<WorkerThread> _writer;
  bool _closed = false;  // close() ran: the writer takes no more work
  std::shared_ptr<PendingCount> _entryCount;

  static void readSearchRowsAhead(WorkerThread& writer, std::shared_ptr<Shared> shared);
  static QCoro::Task<> completeCount(QCoro::Task<Result<std::string, std::int64_t>> counting,
                                     std::shared_ptr<PendingCount> pending);
};

// Search text to tokens: too long (in UTF-16 units) or blank gives none; control characters are
// spaces, ASCII lower-cased, at most 16 tokens.
std::vector<std::string> archiveSearchTokens(std::string_view text);
// The search statement for the tokens: fixed fragments only; every value is a bound parameter,
// archiveSearchParameters(tokens) in order (?1, ?2, ...).
std::string archiveSearchSql(const std::vector<std::string>& tokens);
std::vector<std::string> archiveSearchParameters(const std::vector<std::string>& tokens);

}  // namespace quantorium
