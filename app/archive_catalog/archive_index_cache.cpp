#include "archive_catalog/archive_index_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <system_error>

#include "archive_catalog/sqlcipher_connection.h"
#include "core/atomic_file.h"
#include "core/file_encryption_repository.h"
#include "foundation/completer.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"

namespace quantorium {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// One row's searched texts, as the search statement would compute them (by the database itself,
// so the lower-casing and the local start texts are the database's own).
struct ArchiveSearchRow {
  std::optional<std::int64_t> startMs;
  std::string path;
  std::string haystack;      // path, comment, id1-id4, sensor_search, joined by U+001F, lower-cased
  std::string startTexts;    // "YYYY-MM-DD HH:MM:SS" U+001F "DD.MM.YYYY", or parts of it empty
  std::optional<std::string> duration;  // duration_seconds followed by "s"
  std::string forces;        // U+001F, lower-cased force_search, U+001F
  std::string pressures;     // the same for pressure_search
};

struct ArchiveSearchGeneration {
  std::string epoch;  // random, new with every database file
  std::int64_t count = 0;
  bool operator==(const ArchiveSearchGeneration&) const = default;
};

struct ArchiveSearchRows {
  ArchiveSearchGeneration generation;
  std::vector<ArchiveSearchRow> rows;  // in the order of the search result
};

struct ArchiveIndexCache::Shared {
  explicit Shared(std::string databaseLibrary) : library(std::move(databaseLibrary)) {}

  // Before the connections: they call into it until they close.
  const SqlCipherLibrary library;
  fs::path folder;
  std::shared_ptr<SecureKeyStorage> keyStorage;
  std::mutex keyMutex;  // guards key
  // Only a key read that succeeded is kept: a store that was locked is asked again next time.
  std::optional<std::string> key;
  // The writer's connection, used on the writer worker only.
  std::optional<SqlCipherConnection> writerDb;
  // Set once the writer has created the database and its schema; readers wait for it.
  std::atomic<bool> schemaReady{false};

  // The searched texts of every row, kept in memory: scanning them is many times faster than
  // running the search statement, which decrypts and matches every row's columns each time.
  // Every write transaction, of any connection, counts up the database's search generation; the
  // rows are those of one generation. This cache's own writes bring them forward by the rows they
  // changed; any other change makes the next search read them all again.
  std::mutex searchMutex;  // guards the three below
  std::optional<SqlCipherConnection> searchDb;
  ino_t searchDbInode = 0;
  std::optional<ArchiveSearchRows> searchRows;
};

struct ArchiveIndexCache::PendingCount {
  std::optional<Result<std::string, std::int64_t>> result;
  // A count that failed is not shared: the next call counts again.
  bool failed = false;
  std::vector<Completer<Result<std::string, std::int64_t>>> waiters;
};

namespace {

constexpr char kUnitSeparator = '\x1f';

// The columns from status on, with the type an older table gets them with.
struct DerivedColumn {
  const char* name;
  const char* type;
};
constexpr DerivedColumn kDerivedColumns[] = {
    {"status", "INTEGER NOT NULL DEFAULT 0"},
    {"file_size", "INTEGER"},
    {"modified_ms", "INTEGER"},
    {"start_ms", "INTEGER"},
    {"duration_seconds", "INTEGER"},
    {"measurement_id", "TEXT"},
    {"comment", "TEXT"},
    {"id1", "TEXT"},
    {"id2", "TEXT"},
    {"id3", "TEXT"},
    {"id4", "TEXT"},
    {"id1_name", "TEXT"},
    {"id2_name", "TEXT"},
    {"id3_name", "TEXT"},
    {"id4_name", "TEXT"},
    {"sensor_search", "TEXT"},
    {"force_search", "TEXT"},
    {"pressure_search", "TEXT"},
    {"summary_version", "INTEGER"},
};

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS measurements ("
    "path TEXT PRIMARY KEY NOT NULL, extension TEXT NOT NULL, metadata_json TEXT NOT NULL, "
    "search_text TEXT NOT NULL, updated_at INTEGER NOT NULL, status INTEGER NOT NULL DEFAULT 0, "
    "file_size INTEGER, modified_ms INTEGER, start_ms INTEGER, duration_seconds INTEGER, measurement_id TEXT, "
    "comment TEXT, id1 TEXT, id2 TEXT, id3 TEXT, id4 TEXT, id1_name TEXT, id2_name TEXT, id3_name TEXT, "
    "id4_name TEXT, sensor_search TEXT, force_search TEXT, pressure_search TEXT, summary_version INTEGER)";

constexpr const char* kCreateIndexes[] = {
    "CREATE INDEX IF NOT EXISTS measurements_extension_idx ON measurements(extension)",
    "CREATE INDEX IF NOT EXISTS measurements_start_idx ON measurements(start_ms DESC)",
    "CREATE INDEX IF NOT EXISTS measurements_id1_idx ON measurements(id1 COLLATE NOCASE)",
    "CREATE INDEX IF NOT EXISTS measurements_id2_idx ON measurements(id2 COLLATE NOCASE)",
    "CREATE INDEX IF NOT EXISTS measurements_id3_idx ON measurements(id3 COLLATE NOCASE)",
    "CREATE INDEX IF NOT EXISTS measurements_id4_idx ON measurements(id4 COLLATE NOCASE)",
    // Covers every column the search reads, so a search never walks the rows' large metadata
    // (which lies before those columns in each row, on overflow pages).
    ("CREATE INDEX IF NOT EXISTS measurements_search_idx ON measurements(start_ms DESC, path, comment, id1, id2, id3, "
     "id4, sensor_search, duration_seconds, force_search, pressure_search)"),
};

// One row: the epoch of this database file and the count of its write transactions.
constexpr const char* kCreateGenerationTable =
    "CREATE TABLE IF NOT EXISTS search_generation (epoch TEXT NOT NULL, generation INTEGER NOT NULL)";
constexpr const char* kFirstGeneration =
    "INSERT INTO search_generation (epoch, generation) SELECT ?1, 0 WHERE NOT EXISTS (SELECT 1 FROM search_generation)";

constexpr const char* kDropTriggers[] = {
    "DROP TRIGGER IF EXISTS measurements_search_insert",
    "DROP TRIGGER IF EXISTS measurements_search_update",
    "DROP TRIGGER IF EXISTS measurements_search_delete",
};

constexpr const char* kUpdateRow =
    "UPDATE measurements SET extension = ?1, metadata_json = ?2, search_text = '', updated_at = ?3 WHERE path = ?4";
constexpr const char* kInsertRow =
    "INSERT INTO measurements (path, extension, metadata_json, search_text, updated_at) VALUES (?4, ?1, ?2, '', ?3)";
constexpr const char* kUpdateDerived =
    "UPDATE measurements SET status = ?1, file_size = ?2, modified_ms = ?3, start_ms = ?4, duration_seconds = ?5, "
    "measurement_id = ?6, comment = ?7, id1 = ?8, id2 = ?9, id3 = ?10, id4 = ?11, id1_name = ?12, id2_name = ?13, "
    "id3_name = ?14, id4_name = ?15, sensor_search = ?16, force_search = ?17, pressure_search = ?18, "
    "summary_version = ?19 WHERE path = ?20";

struct FileStamp {
  std::int64_t size;
  std::int64_t modifiedMs;
};

// Size and modification time in whole milliseconds (rounded down), the one form every row write
// and every comparison uses.
std::optional<FileStamp> fileStamp(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const std::int64_t ms = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000;
  return FileStamp{static_cast<std::int64_t>(status.st_size), ms};
}

std::string extensionOf(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  const auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += kUnitSeparator;
    out += part;
  }
  return out;
}

Result<std::string, std::string> databaseKey(ArchiveIndexCache::Shared& shared) {
  std::lock_guard lock(shared.keyMutex);
  if (!shared.key) {
    auto key = FileEncryptionRepository::getOrCreateRawKeyBytes(kArchiveIndexKeyName, 32, shared.keyStorage.get());
    if (key.isFailure()) return Failure(std::string(kArchiveDatabaseKeyUnavailable));
    shared.key = key.value();
  }
  return Success(*shared.key);
}

Result<std::string> ensureColumns(SqlCipherConnection& db) {
  for (const auto& column : kDerivedColumns) {
    auto prepared = db.prepare("PRAGMA table_info(measurements)");
    if (prepared.isFailure()) return Failure(*prepared.failure());
    auto info = std::move(prepared).value();
    bool present = false;
    for (;;) {
      auto row = info.step();
      if (row.isFailure()) return Failure(*row.failure());
      if (!row.value()) break;
      if (info.text("name") == column.name) present = true;
    }
    if (present) continue;
    // Names and types come from the fixed table above, never from outside.
    auto added = db.execute(
        (std::string("ALTER TABLE measurements ADD COLUMN ") + column.name + " " + column.type).c_str());
    if (added.isFailure()) return Failure(*added.failure());
  }
  return Success<>::empty();
}

Result<std::string, SqlCipherConnection> openDatabase(ArchiveIndexCache::Shared& shared) {
  return bailOnFail([&]() -> Result<std::string, SqlCipherConnection> {
    const std::string key = ~databaseKey(shared);
    std::error_code error;
    fs::create_directories(shared.folder, error);
    if (error) return Failure("cannot create " + shared.folder.string() + ": " + error.message());
    auto db = ~SqlCipherConnection::open(shared.library, shared.folder / kArchiveIndexDatabaseName, key);
    ~db.execute("PRAGMA journal_mode = WAL");
    ~db.execute("PRAGMA synchronous = NORMAL");
    ~db.execute(kCreateTable);
    ~ensureColumns(db);
    for (const char* sql : kCreateIndexes) ~db.execute(sql);
    for (const char* sql : kDropTriggers) ~db.execute(sql);
    ~db.execute(kCreateGenerationTable);
    auto first = ~db.prepare(kFirstGeneration);
    first.bind(1, std::string_view(randomHex(8)));
    ~first.run();
    return Success(std::move(db));
  });
}

// The writer's connection, opened (creating and migrating the schema) on first use.
Result<std::string, SqlCipherConnection*> writerDatabase(ArchiveIndexCache::Shared& shared) {
  if (!shared.writerDb) {
    auto opened = openDatabase(shared);
    if (opened.isFailure()) return Failure(*opened.failure());
    shared.writerDb.emplace(std::move(opened).value());
    shared.schemaReady = true;
  }
  return Success(&*shared.writerDb);
}

// A reader's connection, or none while the writer has made no database yet (no rows to read).
Result<std::string, std::optional<SqlCipherConnection>> readerDatabase(ArchiveIndexCache::Shared& shared) {
  using Opened = std::optional<SqlCipherConnection>;
  const fs::path file = shared.folder / kArchiveIndexDatabaseName;
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error || size == 0) return Success(Opened());
  auto key = databaseKey(shared);
  if (key.isFailure()) return Failure(*key.failure());
  auto db = SqlCipherConnection::open(shared.library, file, key.value(), SqlCipherConnection::OpenMode::existingOnly);
  if (db.isFailure()) return Failure(*db.failure());
  return Success(Opened(std::move(db).value()));
}

std::optional<std::string> slotId(const std::optional<MeasurementIdentification>& identification, std::size_t slot) {
  if (!identification || !identification->entries()[slot]) return std::nullopt;
  return identification->entries()[slot]->id;
}

std::optional<std::string> slotName(const std::optional<MeasurementIdentification>& identification, std::size_t slot) {
  if (!identification || !identification->entries()[slot]) return std::nullopt;
  return identification->entries()[slot]->name;
}

// The derived columns of one row, from its JSON and the file on disk.
Result<std::string> updateNormalizedRecord(SqlStatement& update, const std::string& path, const Json& json) {
  update.reset();
  const auto stamp = fileStamp(path);
  update.bind(2, stamp ? std::optional<std::int64_t>(stamp->size) : std::nullopt);
  update.bind(3, stamp ? std::optional<std::int64_t>(stamp->modifiedMs) : std::nullopt);
  for (int column = 4; column <= 19; ++column) update.bindNull(column);
  update.bind(20, std::string_view(path));
  std::int64_t status = 1;
  auto state = MetadataState::fromJson(json);
  if (state.isSuccess() && state.value().isLoaded()) {
    const auto& metadata = state.value().metadata();
    std::optional<MeasurementIdentification> identification;
    if (const auto* pressure = metadata.tesmar()) {
      identification = pressure->report.metadata.measurementIdentification();
      update.bind(4, std::optional<std::int64_t>(pressure->report.mainHeader.startTime().millisecondsSinceEpoch()));
      update.bind(6, std::string_view(pressure->report.id));
      update.bind(7, std::string_view(pressure->report.mainHeader.comment().value_or("")));
    } else {
      const auto& force = metadata.ombrilex()->report;
      identification = force.measurementIdentification();
      update.bind(4, std::optional<std::int64_t>(force.startTimeMsSinceEpoch()));
      update.bind(7, std::string_view(force.comment()));
    }
    for (std::size_t slot = 0; slot < 4; ++slot) {
      update.bind(8 + static_cast<int>(slot), slotId(identification, slot));
      update.bind(12 + static_cast<int>(slot), slotName(identification, slot));
    }
    std::vector<std::string> sensors, forces, pressures;
    if (const auto& summary = metadata.cardSummary()) {
      update.bind(5, std::optional<std::int64_t>(summary->durationSeconds));
      update.bind(19, std::optional<std::int64_t>(summary->version));
      for (const auto& sensor : summary->sensorSummaries) {
        for (const auto* part : {&sensor.deviceName, &sensor.chirality, &sensor.geometryName})
          if (!part->empty()) sensors.push_back(*part);
        if (sensor.maximumForceN) forces.push_back(formatArchiveForce(*sensor.maximumForceN));
        if (sensor.maximumPressureKpa) pressures.push_back(formatArchivePressure(*sensor.maximumPressureKpa));
      }
    }
    update.bind(16, std::string_view(joined(sensors)));
    update.bind(17, std::string_view(joined(forces)));
    update.bind(18, std::string_view(joined(pressures)));
    status = 0;
  }
  update.bind(1, status);
  return update.run();
}

struct RowWriter {
  SqlStatement updateRow;
  SqlStatement insertRow;
  SqlStatement updateDerived;

  static Result<std::string, RowWriter> prepare(SqlCipherConnection& db) {
    return bailOnFail([&]() -> Result<std::string, RowWriter> {
      auto update = ~db.prepare(kUpdateRow);
      auto insert = ~db.prepare(kInsertRow);
      auto derived = ~db.prepare(kUpdateDerived);
      return Success(RowWriter{std::move(update), std::move(insert), std::move(derived)});
    });
  }

  Result<std::string> write(SqlCipherConnection& db, const std::string& path, const Json& json, std::int64_t nowMs) {
    return bailOnFail([&]() -> Result<std::string> {
      const std::string text = json.dump();
      const std::string extension = extensionOf(path);
      for (SqlStatement* statement : {&updateRow, &insertRow}) {
        statement->reset();
        statement->bind(1, std::string_view(extension)).bind(2, std::string_view(text)).bind(3, nowMs);
        statement->bind(4, std::string_view(path));
        ~statement->run();
        if (statement == &updateRow && db.changes() > 0) break;
      }
      ~updateNormalizedRecord(updateDerived, path, json);
      return Success<>::empty();
    });
  }
};

Result<std::string, ArchiveSearchGeneration> nextGeneration(SqlCipherConnection& db);

// Imports and removes the older cache's "*.json" files (each {"path": text, "state": object}).
Result<std::string> migrateJsonCache(SqlCipherConnection& db, const fs::path& folder, std::int64_t nowMs) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    if (it->is_regular_file(typeError) && it->path().extension() == ".json") files.push_back(it->path());
  }
  if (files.empty()) return Success<>::empty();
  auto imported = bailOnFail([&]() -> Result<std::string> {
    auto transaction = ~SqlTransaction::beginImmediate(db);
    ~nextGeneration(db);  // the rows kept in memory are read again
    auto writer = ~RowWriter::prepare(db);
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      const Json json = Json::parse(text.str(), nullptr, false);
      if (!json.is_object() || !json.contains("path") || !json["path"].is_string() || !json.contains("state") ||
          !json["state"].is_object()) {
        continue;
      }
      ~writer.write(db, json["path"].get<std::string>(), json["state"], nowMs);
    }
    ~transaction.commit();
    return Success<>::empty();
  });
  if (imported.isFailure()) return imported;
  for (const auto& file : files) fs::remove(file, error);
  return Success<>::empty();
}

// Whether the text is digits, optionally a point and digits, then the unit.
bool isNumberWithUnit(std::string_view token, std::string_view unit) {
  if (token.size() <= unit.size() || !token.ends_with(unit)) return false;
  const std::string_view number = token.substr(0, token.size() - unit.size());
  std::size_t i = 0;
  while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i;
  if (i == 0) return false;
  if (i == number.size()) return true;
  if (number[i] != '.') return false;
  const std::size_t fraction = ++i;
  while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i;
  return i > fraction && i == number.size();
}

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units;
}

// The haystack's parts are joined by U+001F, which no token holds, so a token is in the haystack
// exactly when it is in one of its parts. LIKE compares ASCII without regard to case, as lower()
// does, and needs no lowered copy of each part.
constexpr const char* kTextParts[] = {"path", "comment", "id1", "id2", "id3", "id4", "sensor_search"};
constexpr const char* kStartHaystack =
    "(coalesce(datetime(start_ms / 1000, 'unixepoch', 'localtime'), '') || char(31) || "
    "coalesce(strftime('%d.%m.%Y', start_ms / 1000, 'unixepoch', 'localtime'), ''))";

// The token as a LIKE pattern that matches it anywhere, "\" escaping the pattern characters.
std::string containsPattern(std::string_view token) {
  std::string pattern = "%";
  for (char c : token) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

// Only digits, "-", ":" and "." can be part of "YYYY-MM-DD HH:MM:SS" or "DD.MM.YYYY" (a token
// holds no space), so only such tokens need the start texts computed.
bool mayBeInStartTexts(std::string_view token) {
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || c == '-' || c == ':' || c == '.')) return false;
  }
  return true;
}


// Every row in the order of the search result, read in the covering index's order with nothing
// to sort (NULL is the least value, so descending puts the rows without a start last); the
// rows themselves hold the large metadata before these columns.
constexpr const char* kSelectSearchRows =
    "SELECT start_ms, path, comment, id1, id2, id3, id4, sensor_search, start_ms / 1000, duration_seconds || 's', "
    "force_search, pressure_search FROM measurements";
constexpr const char* kSearchRowsOrder = " INDEXED BY measurements_search_idx ORDER BY start_ms DESC, path ASC";
constexpr const char* kSelectStartTexts =
    "SELECT coalesce(datetime(?1, 'unixepoch', 'localtime'), '') || char(31) || "
    "coalesce(strftime('%d.%m.%Y', ?1, 'unixepoch', 'localtime'), '') AS start_texts";

// The database's local start texts. Between 1971 and 2037 it takes them from localtime_r, as
// this does at a fraction of the cost; outside it shifts the year for the offset, so it is asked.
Result<std::string, std::string> startTexts(std::optional<std::int64_t> seconds, SqlStatement& fallback) {
  if (!seconds) return Success(std::string(1, kUnitSeparator));
  constexpr std::int64_t kFirst = 31'536'000, kEnd = 2'145'916'800;  // 1971-01-01 and 2038-01-01 UTC
  if (*seconds >= kFirst && *seconds < kEnd) {
    const auto time = static_cast<time_t>(*seconds);
    struct tm local {};
    if (::localtime_r(&time, &local)) {
      char text[48];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d\x1f%02d.%02d.%04d", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, local.tm_mday,
                    local.tm_mon + 1, local.tm_year + 1900);
      return Success(std::string(text));
    }
  }
  fallback.reset();
  fallback.bind(1, *seconds);
  auto row = fallback.step();
  if (row.isFailure()) return Failure(*row.failure());
  return Success(fallback.text("start_texts").value_or(""));
}

// The database's lower() (this build has no ICU): ASCII letters only.
void appendLowered(std::string& out, std::string_view text) {
  for (char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

ArchiveSearchRow searchRowFrom(const SqlStatement& select, SqlStatement& fallback, Result<std::string>& failure) {
  ArchiveSearchRow row;
  row.startMs = select.integerAt(0);
  row.path = select.textAt(1).value_or("");
  for (int column = 1; column <= 7; ++column) {
    if (column > 1) row.haystack += kUnitSeparator;
    appendLowered(row.haystack, select.textAt(column).value_or(""));
  }
  auto texts = startTexts(select.integerAt(8), fallback);
  if (texts.isFailure()) failure = Failure(*texts.failure());
  row.startTexts = texts.isSuccess() ? texts.value() : std::string();
  if (auto duration = select.textAt(9)) appendLowered(row.duration.emplace(), *duration);
  for (auto [column, out] : {std::pair{10, &row.forces}, std::pair{11, &row.pressures}}) {
    *out += kUnitSeparator;
    appendLowered(*out, select.textAt(column).value_or(""));
    *out += kUnitSeparator;
  }
  return row;
}

Result<std::string, ArchiveSearchGeneration> readGeneration(SqlCipherConnection& db) {
  return bailOnFail([&]() -> Result<std::string, ArchiveSearchGeneration> {
    auto select = ~db.prepare("SELECT epoch, generation FROM search_generation");
    if (!~select.step()) return Failure(std::string("the search generation is missing"));
    return Success(ArchiveSearchGeneration{std::string(select.textAt(0).value_or("")), select.integerAt(1).value_or(0)});
  });
}

// All rows and their generation, in one read transaction.
Result<std::string, ArchiveSearchRows> readArchiveSearchRows(SqlCipherConnection& db) {
  return bailOnFail([&]() -> Result<std::string, ArchiveSearchRows> {
    ~db.execute("BEGIN");
    auto read = bailOnFail([&]() -> Result<std::string, ArchiveSearchRows> {
      ArchiveSearchRows rows{~readGeneration(db), {}};
      auto select = ~db.prepare(std::string(kSelectSearchRows) + kSearchRowsOrder);
      auto fallback = ~db.prepare(kSelectStartTexts);
      Result<std::string> failure = Success<>::empty();
      while (~select.step()) {
        rows.rows.push_back(searchRowFrom(select, fallback, failure));
        ~failure;
      }
      return Success(std::move(rows));
    });
    (void)db.execute(read.isSuccess() ? "COMMIT" : "ROLLBACK");
    return read;
  });
}

bool searchOrderBefore(const ArchiveSearchRow& a, const ArchiveSearchRow& b) {
  if (a.startMs.has_value() != b.startMs.has_value()) return a.startMs.has_value();
  if (a.startMs != b.startMs) return *a.startMs > *b.startMs;
  return a.path < b.path;  // byte order, as the database's BINARY collation
}

// A write's changed rows, read inside its transaction: the row as now stored, or none once gone.
using ArchiveSearchChanges = std::vector<std::pair<std::string, std::optional<ArchiveSearchRow>>>;

Result<std::string, ArchiveSearchChanges> readSearchChanges(SqlCipherConnection& db, const std::vector<std::string>& paths) {
  return bailOnFail([&]() -> Result<std::string, ArchiveSearchChanges> {
    auto select = ~db.prepare(std::string(kSelectSearchRows) + " WHERE path = ?1");
    auto fallback = ~db.prepare(kSelectStartTexts);
    ArchiveSearchChanges changes;
    Result<std::string> failure = Success<>::empty();
    for (const auto& path : paths) {
      select.reset();
      select.bind(1, std::string_view(path));
      if (~select.step()) {
        changes.emplace_back(path, searchRowFrom(select, fallback, failure));
        ~failure;
      } else {
        changes.emplace_back(path, std::nullopt);
      }
    }
    return Success(std::move(changes));
  });
}

// Counts up the generation inside a write transaction; the generation before it.
Result<std::string, ArchiveSearchGeneration> nextGeneration(SqlCipherConnection& db) {
  return bailOnFail([&]() -> Result<std::string, ArchiveSearchGeneration> {
    auto before = ~readGeneration(db);
    ~db.execute("UPDATE search_generation SET generation = generation + 1");
    return Success(std::move(before));
  });
}

// Whether rows of that generation are kept (a search that reads them while a write runs reads
// them at the generation before it, and they are found out of date after it).
bool hasSearchRowsOf(ArchiveIndexCache::Shared& shared, const ArchiveSearchGeneration& generation) {
  std::lock_guard lock(shared.searchMutex);
  return shared.searchRows && shared.searchRows->generation == generation;
}

// After a committed write that took the database from `before` to the next generation, rows of
// `before` move forward by its changes; rows of any other generation are left for the next search
// to find out of date.
void applySearchChanges(ArchiveIndexCache::Shared& shared, const ArchiveSearchGeneration& before,
                        ArchiveSearchChanges changes) {
  std::lock_guard lock(shared.searchMutex);
  if (!shared.searchRows || shared.searchRows->generation != before) return;
  auto& rows = shared.searchRows->rows;
  std::set<std::string_view> changed;
  for (const auto& change : changes) changed.insert(change.first);
  std::erase_if(rows, [&](const ArchiveSearchRow& row) { return changed.contains(row.path); });
  std::vector<ArchiveSearchRow> added;
  std::set<std::string_view> seen;  // a path given twice is one row, as last written
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (seen.insert(it->first).second && it->second) added.push_back(std::move(*it->second));
  }
  std::sort(added.begin(), added.end(), searchOrderBefore);
  const auto middle = static_cast<std::ptrdiff_t>(rows.size());
  rows.insert(rows.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  std::inplace_merge(rows.begin(), rows.begin() + middle, rows.end(), searchOrderBefore);
  ++shared.searchRows->generation.count;
}

// One token's group of alternatives, as the search statement builds it.
struct ArchiveTokenTest {
  std::string token;
  bool startTexts;
  bool duration;
  std::optional<std::string> forceElement;
  std::optional<std::string> pressureElement;

  explicit ArchiveTokenTest(const std::string& text)
      : token(text), startTexts(mayBeInStartTexts(text)), duration(isNumberWithUnit(text, "s")) {
    const std::string element = std::string(1, kUnitSeparator) + text + kUnitSeparator;
    if (isNumberWithUnit(text, "n")) forceElement = element;
    if (isNumberWithUnit(text, "kpa")) pressureElement = element;
  }

  bool matches(const ArchiveSearchRow& row) const {
    return row.haystack.find(token) != std::string::npos ||
           (startTexts && row.startTexts.find(token) != std::string::npos) || (duration && row.duration == token) ||
           (forceElement && row.forces.find(*forceElement) != std::string::npos) ||
           (pressureElement && row.pressures.find(*pressureElement) != std::string::npos);
  }
};

// Brings the kept rows up to the last commit (the caller holds searchMutex); false while there is
// no database.
Result<std::string, bool> refreshSearchRows(ArchiveIndexCache::Shared& shared) {
  return bailOnFail([&]() -> Result<std::string, bool> {
    struct stat status {};
    const fs::path file = shared.folder / kArchiveIndexDatabaseName;
    if (::stat(file.c_str(), &status) != 0 || status.st_size == 0) {
      shared.searchDb.reset();
      shared.searchRows.reset();
      return Success(false);
    }
    if (!shared.searchDb || shared.searchDbInode != status.st_ino) {
      shared.searchRows.reset();
      shared.searchDb.reset();
      auto opened = ~readerDatabase(shared);
      if (!opened) return Success(false);
      shared.searchDb = std::move(opened);
      shared.searchDbInode = status.st_ino;
    }
    if (!shared.searchRows || shared.searchRows->generation != ~readGeneration(*shared.searchDb)) {
      shared.searchRows.reset();
      shared.searchRows = ~readArchiveSearchRows(*shared.searchDb);
    }
    return Success(true);
  });
}

// The paths of the rows as last committed that pass every test, in order. The rows are brought up
// to date and scanned under the lock, so no write moves them meanwhile.
Result<std::string, std::vector<std::string>> matchingPaths(ArchiveIndexCache::Shared& shared,
                                                            const std::vector<ArchiveTokenTest>& tests) {
  return bailOnFail([&]() -> Result<std::string, std::vector<std::string>> {
    std::lock_guard lock(shared.searchMutex);
    std::vector<std::string> paths;
    if (!~refreshSearchRows(shared)) return Success(std::move(paths));
    for (const auto& row : shared.searchRows->rows) {
      if (std::all_of(tests.begin(), tests.end(), [&](const ArchiveTokenTest& test) { return test.matches(row); })) {
        paths.push_back(row.path);
      }
    }
    return Success(std::move(paths));
  });
}

}  // namespace

std::vector<std::string> archiveSearchTokens(std::string_view text) {
  if (utf16Length(text) > ArchiveIndexCache::kMaxSearchLength) return {};
  std::string cleaned(text);
  for (char& c : cleaned) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < cleaned.size() && tokens.size() < ArchiveIndexCache::kMaxSearchTokens) {
    while (i < cleaned.size() && cleaned[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < cleaned.size() && cleaned[i] != ' ') ++i;
    if (i > start) tokens.push_back(cleaned.substr(start, i - start));
  }
  return tokens;
}

std::string archiveSearchSql(const std::vector<std::string>& tokens) {
  std::string sql = "SELECT path FROM measurements INDEXED BY measurements_search_idx WHERE 1";
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    const std::string raw = "?" + std::to_string(2 * i + 1);
    const std::string pattern = "?" + std::to_string(2 * i + 2);
    sql += " AND (0";
    for (const char* part : kTextParts) sql += std::string(" OR ") + part + " LIKE " + pattern + " ESCAPE '\\'";
    if (mayBeInStartTexts(token)) sql += " OR instr(" + std::string(kStartHaystack) + ", " + raw + ") > 0";
    if (isNumberWithUnit(token, "s")) sql += " OR lower(duration_seconds || 's') = " + raw;
    if (isNumberWithUnit(token, "n")) {
      sql += " OR instr(char(31) || lower(coalesce(force_search, '')) || char(31), char(31) || " + raw + " || char(31)) > 0";
    }
    if (isNumberWithUnit(token, "kpa")) {
      sql += " OR instr(char(31) || lower(coalesce(pressure_search, '')) || char(31), char(31) || " + raw +
             " || char(31)) > 0";
    }
    sql += ")";
  }
  sql += " ORDER BY start_ms IS NULL, start_ms DESC, path ASC";
  return sql;
}

std::vector<std::string> archiveSearchParameters(const std::vector<std::string>& tokens) {
  std::vector<std::string> parameters;
  for (const auto& token : tokens) {
    parameters.push_back(token);
    parameters.push_back(containsPattern(token));
  }
  return parameters;
}

ArchiveIndexCache::ArchiveIndexCache(std::filesystem::path folder, std::shared_ptr<SecureKeyStorage> keyStorage,
                                     Clock& clock, std::string databaseLibrary)
    : _folder(std::move(folder)),
      _clock(clock),
      _shared(std::make_shared<Shared>(std::move(databaseLibrary))),
      _writer(std::make_unique<WorkerThread>("archive-index-writer")) {
  _shared->folder = _folder;
  _shared->keyStorage = std::move(keyStorage);
}

ArchiveIndexCache::~ArchiveIndexCache() { close(); }

void ArchiveIndexCache::close() {
  if (!_writer || _closed) return;
  _closed = true;
  _writer->post([shared = _shared] {
    shared->writerDb.reset();
    std::lock_guard lock(shared->searchMutex);
    shared->searchDb.reset();
    shared->searchRows.reset();
  });
  // The queued writes and the checkpoint of the closing connection may take long: the UI does
  // not wait for them.
  _writer->finishInBackground();
}

QCoro::Task<> ArchiveIndexCache::closeAsync() {
  if (!_writer || _closed) co_return;
  Completer<bool> closed;
  MessageReceiver<bool> done([closed](bool) mutable { closed.complete(true); });
  // Posted before the close, so it runs after the connections are gone: the close itself is
  // queued and handed to the process whether or not this wait ever ends.
  _writer->post([shared = _shared] {
    shared->writerDb.reset();
    std::lock_guard lock(shared->searchMutex);
    shared->searchDb.reset();
    shared->searchRows.reset();
  });
  _writer->post([sender = done.sender()] { sender.send(true); });
  close();
  co_await closed.future();
}

QCoro::Task<Result<std::string, std::int64_t>> ArchiveIndexCache::entryCount() {
  if (!_entryCount || _entryCount->failed) {
    _entryCount = std::make_shared<PendingCount>();
    runDetached(completeCount(countOnce(), _entryCount));
  }
  auto pending = _entryCount;
  if (pending->result) co_return *pending->result;
  Completer<Result<std::string, std::int64_t>> waiter;
  pending->waiters.push_back(waiter);
  co_return co_await waiter.future();
}

QCoro::Task<> ArchiveIndexCache::completeCount(QCoro::Task<Result<std::string, std::int64_t>> counting,
                                             std::shared_ptr<PendingCount> pending) {
  auto result = co_await std::move(counting);
  if (result.isSuccess()) {
    pending->result = result;
  } else {
    pending->failed = true;
  }
  auto waiters = std::move(pending->waiters);
  for (auto& waiter : waiters) waiter.complete(result);
}

// Reading every row's search texts takes a few hundred milliseconds at 100,000 rows: done once the
// index is open, so the first search only scans. It runs on the writer, whose thread the cache's
// closing hands to the process, rather than on a thread of its own that nothing would wait for at
// exit. A failure costs nothing but that head start (the next search reads the rows itself and
// reports its own failure), so it is only noted.
void ArchiveIndexCache::readSearchRowsAhead(WorkerThread& writer, std::shared_ptr<Shared> shared) {
  writer.post([shared] {
    std::lock_guard lock(shared->searchMutex);
    auto read = refreshSearchRows(*shared);
    if (read.isFailure()) archiveLog()->debug("[ArchiveIndex] search rows not read ahead: " + *read.failure());
  });
}

QCoro::Task<Result<std::string, std::int64_t>> ArchiveIndexCache::countOnce() {
  const std::int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(_clock.now().time_since_epoch()).count();
  auto shared = _shared;
  auto* writer = _writer.get();
  co_return co_await runOnWorker(*_writer, [shared, writer, nowMs]() {
    auto counted = bailOnFail([&]() -> Result<std::string, std::int64_t> {
      auto& db = *~writerDatabase(*shared);
      ~migrateJsonCache(db, shared->folder, nowMs);
      auto count = ~db.prepare("SELECT count(*) AS n FROM measurements");
      ~count.step();
      return Success(count.integer("n").value_or(0));
    });
    // Queued on the writer itself, which outlives its own work.
    if (counted.isSuccess()) readSearchRowsAhead(*writer, shared);
    return counted;
  });
}

QCoro::Task<Result<std::string>> ArchiveIndexCache::upsert(std::vector<std::pair<std::string, MetadataState>> entries) {
  const std::int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(_clock.now().time_since_epoch()).count();
  // The JSON is built on the writer: a state shares its metadata read-only, and the summaries of
  // a few hundred files took the UI thread for over half a second.
  co_return co_await runOnWorker(*_writer, [shared = _shared, entries = std::move(entries), nowMs]() {
    return bailOnFail([&]() -> Result<std::string> {
      std::vector<std::pair<std::string, Json>> records;
      records.reserve(entries.size());
      for (const auto& [path, state] : entries) records.emplace_back(path, state.toJson());
      auto& db = *~writerDatabase(*shared);
      auto transaction = ~SqlTransaction::beginImmediate(db);
      const auto before = ~nextGeneration(db);
      auto writer = ~RowWriter::prepare(db);
      std::vector<std::string> paths;
      for (const auto& [path, json] : records) {
        ~writer.write(db, path, json, nowMs);
        paths.push_back(path);
      }
      std::optional<ArchiveSearchChanges> changes;
      if (hasSearchRowsOf(*shared, before)) changes = ~readSearchChanges(db, paths);
      ~transaction.commit();
      if (changes) applySearchChanges(*shared, before, std::move(*changes));
      return Success<>::empty();
    });
  });
}

QCoro::Task<Result<std::string>> ArchiveIndexCache::retain(std::vector<std::string> keep, std::string extension) {
  co_return co_await runOnWorker(*_writer, [shared = _shared, keep = std::move(keep), extension = std::move(extension)]() {
    return bailOnFail([&]() -> Result<std::string> {
      auto& db = *~writerDatabase(*shared);
      auto transaction = ~SqlTransaction::beginImmediate(db);
      const std::set<std::string> kept(keep.begin(), keep.end());
      auto select = ~db.prepare("SELECT path FROM measurements WHERE lower(extension) = ?1");
      select.bind(1, std::string_view(extension));
      std::vector<std::string> gone;
      while (~select.step()) {
        auto path = select.text("path").value_or("");
        if (!kept.contains(path)) gone.push_back(std::move(path));
      }
      const auto before = ~nextGeneration(db);
      auto remove = ~db.prepare("DELETE FROM measurements WHERE path = ?1");
      ArchiveSearchChanges changes;
      for (const auto& path : gone) {
        remove.reset();
        remove.bind(1, std::string_view(path));
        ~remove.run();
        changes.emplace_back(path, std::nullopt);
      }
      ~transaction.commit();
      applySearchChanges(*shared, before, std::move(changes));
      return Success<>::empty();
    });
  });
}

QCoro::Task<Result<std::string>> ArchiveIndexCache::recreate() {
  _entryCount.reset();
  co_return co_await runOnWorker(*_writer, [folder = _folder, shared = _shared]() -> Result<std::string> {
    shared->writerDb.reset();
    shared->schemaReady = false;
    {
      // A new file may get the old one's inode, so the search must not keep reading the old.
      std::lock_guard lock(shared->searchMutex);
      shared->searchDb.reset();
      shared->searchRows.reset();
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const fs::path file = folder / (std::string(kArchiveIndexDatabaseName) + suffix);
      std::error_code error;
      const bool exists = fs::exists(file, error);
      if (error) return Failure("cannot check " + file.string() + ": " + error.message());
      if (exists && !fs::remove(file, error)) return Failure("cannot delete " + file.string() + ": " + error.message());
    }
    return Success<>::empty();
  });
}

QCoro::Task<> ArchiveIndexCache::schemaMade() {
  if (_shared->schemaReady) co_return;
  co_await runOnWorker(*_writer, [shared = _shared] { (void)writerDatabase(*shared); });
}

QCoro::Task<std::optional<MetadataState>> ArchiveIndexCache::stateForPath(std::string path) {
  auto shared = _shared;
  co_await schemaMade();
  co_return co_await runInWorker("archive-index-read", [shared, path = std::move(path)](
                                                           const CancellationToken&) -> std::optional<MetadataState> {
    auto opened = readerDatabase(*shared);
    if (opened.isFailure()) return std::nullopt;
    std::optional<SqlCipherConnection> db = std::move(opened).value();
    if (!db) return std::nullopt;
    auto prepared = db->prepare("SELECT metadata_json, file_size, modified_ms FROM measurements WHERE path = ?1");
    if (prepared.isFailure()) return std::nullopt;
    auto select = std::move(prepared).value();
    select.bind(1, std::string_view(path));
    auto row = select.step();
    if (row.isFailure() || !row.value()) return std::nullopt;
    const auto stamp = fileStamp(path);
    if (!stamp || select.integer("file_size") != stamp->size || select.integer("modified_ms") != stamp->modifiedMs) {
      return std::nullopt;
    }
    const Json json = Json::parse(select.text("metadata_json").value_or(""), nullptr, false);
    auto state = MetadataState::fromJson(json);
    if (state.isFailure()) return std::nullopt;
    return state.value();
  });
}

QCoro::Task<Result<std::string, std::vector<std::string>>> ArchiveIndexCache::pathsNeedingRefresh(
    std::vector<std::string> paths) {
  const std::int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(_clock.now().time_since_epoch()).count();
  co_return co_await runOnWorker(*_writer, [shared = _shared, paths = std::move(paths), nowMs]() {
    return bailOnFail([&]() -> Result<std::string, std::vector<std::string>> {
      auto& db = *~writerDatabase(*shared);
      auto select = ~db.prepare(
          "SELECT status, file_size, modified_ms, summary_version, updated_at FROM measurements WHERE path = ?1");
      std::vector<std::string> listed;
      for (const auto& path : paths) {
        const auto stamp = fileStamp(path);
        if (!stamp) continue;
        select.reset();
        select.bind(1, std::string_view(path));
        if (!~select.step()) {
          listed.push_back(path);
          continue;
        }
        const bool unchanged = select.integer("file_size") == stamp->size && select.integer("modified_ms") == stamp->modifiedMs;
        const std::int64_t status = select.integer("status").value_or(0);
        const auto version = select.integer("summary_version");
        const std::int64_t updated = select.integer("updated_at").value_or(0);
        if (!unchanged || (status == 0 && version != archiveCardSummaryVersion) ||
            (status != 0 && nowMs - updated >= kErrorRetryInterval.count())) {
          listed.push_back(path);
        }
      }
      return Success(std::move(listed));
    });
  });
}

QCoro::Task<Result<std::string, std::map<std::string, ArchiveCatalogEntry>>> ArchiveIndexCache::catalogEntries(
    std::vector<std::string> paths) {
  using Entries = std::map<std::string, ArchiveCatalogEntry>;
  if (paths.empty()) co_return Success(Entries());
  co_return co_await runOnWorker(*_writer, [shared = _shared, paths = std::move(paths)]() {
    return bailOnFail([&]() -> Result<std::string, Entries> {
      // Separators and "."/".." segments are unified; case is kept, since two paths that differ
      // only in case are two files here.
      std::map<std::string, std::string> requested;
      for (const auto& path : paths) requested[fs::path(path).lexically_normal().string()] = path;
      auto& db = *~writerDatabase(*shared);
      auto select = ~db.prepare(
          "SELECT path, id1, id2, id3, id4, id1_name, id2_name, id3_name, id4_name FROM measurements");
      Entries entries;
      static constexpr const char* kIds[] = {"id1", "id2", "id3", "id4"};
      static constexpr const char* kNames[] = {"id1_name", "id2_name", "id3_name", "id4_name"};
      while (~select.step()) {
        const auto key = fs::path(select.text("path").value_or("")).lexically_normal().string();
        auto found = requested.find(key);
        if (found == requested.end()) continue;
        ArchiveCatalogEntry entry;
        for (std::size_t i = 0; i < 4; ++i) {
          entry.ids[i] = select.text(kIds[i]);
          entry.idNames[i] = select.text(kNames[i]);
        }
        entries[found->second] = std::move(entry);
      }
      return Success(std::move(entries));
    });
  });
}

QCoro::Task<Result<std::string, std::vector<std::string>>> ArchiveIndexCache::search(std::string text) {
  const auto tokens = archiveSearchTokens(text);
  if (tokens.empty()) co_return Success(std::vector<std::string>());
  auto shared = _shared;
  co_await schemaMade();
  co_return co_await runInWorker("archive-index-search", [shared, tokens](const CancellationToken&) {
    return matchingPaths(*shared, std::vector<ArchiveTokenTest>(tokens.begin(), tokens.end()));
  });
}

QCoro::Task<> ArchiveIndexCache::writesFinished() {
  co_await runOnWorker(*_writer, [] {});
}

}  // namespace quantorium
