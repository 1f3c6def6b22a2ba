/*
 * Runs SQL on an encrypted database through a table of function pointers filled from a library
 * loaded at run time. open() gets the table, opens and keys the file and proves the key; prepare()
 * then gives statements that share the connection's table and handle, and SqlTransaction wraps a
 * span of calls. Connections and statements empty the object they are moved from, so a native
 * handle is released once. Because of the shared pointers, the SqlCipherLibrary must outlive its
 * connections and statements.
 */
#include "archive_catalog/sqlcipher_connection.h"

#include <sqlite3.h>

#include <utility>

namespace quantorium {

// The functions are named as SQLCipher's own, so each call reads as it would linked.
#define QUANTORIUM_SQLCIPHER_FUNCTIONS(X)                                                              \
  X(sqlite3_open_v2) X(sqlite3_close_v2) X(sqlite3_key) X(sqlite3_busy_timeout) X(sqlite3_exec)      \
  X(sqlite3_free) X(sqlite3_errmsg) X(sqlite3_changes) X(sqlite3_prepare_v2) X(sqlite3_finalize)     \
  X(sqlite3_step) X(sqlite3_reset) X(sqlite3_clear_bindings) X(sqlite3_bind_text)                    \
  X(sqlite3_bind_int64) X(sqlite3_bind_null) X(sqlite3_column_count) X(sqlite3_column_name)          \
  X(sqlite3_column_type) X(sqlite3_column_text) X(sqlite3_column_bytes) X(sqlite3_column_int64)

// One pointer per name in the list above, typed after the declaration in sqlite3.h; decltype
// evaluates nothing, so no link to the library arises. A function added to the list gets both its
// slot and its lookup in resolveSqlCipher.
struct SqlCipherFunctions {
#define QUANTORIUM_SQLCIPHER_SLOT(name) decltype(&::name) name = nullptr;
  QUANTORIUM_SQLCIPHER_FUNCTIONS(QUANTORIUM_SQLCIPHER_SLOT)
#undef QUANTORIUM_SQLCIPHER_SLOT
};

namespace {

Result<SharedLibraryFailure> resolveSqlCipher(const SharedLibrary& library, SqlCipherFunctions& table) {
  return bailOnFail([&]() -> Result<SharedLibraryFailure> {
#define QUANTORIUM_SQLCIPHER_RESOLVE(name) ~library.resolve(table.name, #name);
    QUANTORIUM_SQLCIPHER_FUNCTIONS(QUANTORIUM_SQLCIPHER_RESOLVE)
#undef QUANTORIUM_SQLCIPHER_RESOLVE
    return Success<>::empty();
  });
}

// sqlite3_errmsg tells of the connection's latest call, so this must come before any other call on
// db.
std::string errorOf(const SqlCipherFunctions& sql, sqlite3* db, std::string_view what) {
  return std::string(what) + ": " + sql.sqlite3_errmsg(db);
}

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

SqlCipherLibrary::SqlCipherLibrary(std::string soname)
    : _library(std::make_unique<LoadedLibrary<SqlCipherFunctions>>(std::move(soname), &resolveSqlCipher)) {}

SqlCipherLibrary::~SqlCipherLibrary() = default;

Result<SharedLibraryFailure, const SqlCipherFunctions*> SqlCipherLibrary::functions() const {
  return _library->functions();
}

SqlStatement::SqlStatement(SqlStatement&& other) noexcept
    : _sql(other._sql), _db(other._db), _statement(std::exchange(other._statement, nullptr)) {}

SqlStatement& SqlStatement::operator=(SqlStatement&& other) noexcept {
  // Self-assignment would finalize the statement and then keep the dead pointer, hence the check.
  if (this != &other) {
    if (_statement) _sql->sqlite3_finalize(_statement);
    _sql = other._sql;
    _db = other._db;
    _statement = std::exchange(other._statement, nullptr);
  }
  return *this;
}

SqlStatement::~SqlStatement() {
  if (_statement) _sql->sqlite3_finalize(_statement);
}

SqlStatement& SqlStatement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive this call.
  _sql->sqlite3_bind_text(_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

SqlStatement& SqlStatement::bind(int index, std::int64_t value) {
  _sql->sqlite3_bind_int64(_statement, index, value);
  return *this;
}

SqlStatement& SqlStatement::bind(int index, std::optional<std::int64_t> value) {
  return value ? bind(index, *value) : bindNull(index);
}

SqlStatement& SqlStatement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bindNull(index);
}

SqlStatement& SqlStatement::bindNull(int index) {
  _sql->sqlite3_bind_null(_statement, index);
  return *this;
}

Result<std::string, bool> SqlStatement::step() {
  const int status = _sql->sqlite3_step(_statement);
  if (status == SQLITE_ROW) return Success(true);
  if (status == SQLITE_DONE) return Success(false);
  return Failure(errorOf(*_sql, _db, "statement failed"));
}

Result<std::string> SqlStatement::run() {
  for (;;) {
    auto row = step();
    if (row.isFailure()) return Failure(*row.failure());
    if (!row.value()) return Success<>::empty();
  }
}

void SqlStatement::reset() {
  _sql->sqlite3_reset(_statement);
  // sqlite3_reset alone keeps the bound values; a parameter not bound for the next row would carry
  // the old one.
  _sql->sqlite3_clear_bindings(_statement);
}

int SqlStatement::columnIndex(std::string_view column) const {
  const int count = _sql->sqlite3_column_count(_statement);
  for (int i = 0; i < count; ++i) {
    if (column == _sql->sqlite3_column_name(_statement, i)) return i;
  }
  return -1;
}

// An unknown column and a NULL both give nullopt. The order of calls matters: the type is asked
// before sqlite3_column_text may convert the value, and the byte count after it, so that it counts
// the text's UTF-8 bytes.
std::optional<std::string> SqlStatement::text(std::string_view column) const {
  const int i = columnIndex(column);
  if (i < 0 || _sql->sqlite3_column_type(_statement, i) == SQLITE_NULL) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(_sql->sqlite3_column_text(_statement, i));
  return std::string(bytes, static_cast<std::size_t>(_sql->sqlite3_column_bytes(_statement, i)));
}

// SQLite converts what is stored: the text "heel" reads as 0, not as nullopt.
std::optional<std::int64_t> SqlStatement::integer(std::string_view column) const {
  const int i = columnIndex(column);
  if (i < 0 || _sql->sqlite3_column_type(_statement, i) == SQLITE_NULL) return std::nullopt;
  return _sql->sqlite3_column_int64(_statement, i);
}

std::optional<std::string_view> SqlStatement::textAt(int column) const {
  if (_sql->sqlite3_column_type(_statement, column) == SQLITE_NULL) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(_sql->sqlite3_column_text(_statement, column));
  return std::string_view(bytes, static_cast<std::size_t>(_sql->sqlite3_column_bytes(_statement, column)));
}

std::optional<std::int64_t> SqlStatement::integerAt(int column) const {
  if (_sql->sqlite3_column_type(_statement, column) == SQLITE_NULL) return std::nullopt;
  return _sql->sqlite3_column_int64(_statement, column);
}

Result<std::string, SqlCipherConnection> SqlCipherConnection::open(const SqlCipherLibrary& library,
                                                                   const std::filesystem::path& file,
                                                                   std::string_view rawKey, OpenMode mode,
                                                                   int busyTimeoutMs) {
  const auto functions = library.functions();
  if (functions.isFailure()) return Failure("cannot open " + file.string() + ": " + functions.failure()->toString());
  const SqlCipherFunctions& sql = *functions.value();
  sqlite3* db = nullptr;
  // NOMUTEX leaves out SQLite's lock per connection, so a connection must not be used by two
  // threads at once. Without the CREATE flag a missing file fails the open.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (mode == OpenMode::createIfMissing ? SQLITE_OPEN_CREATE : 0);
  const int status = sql.sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  // Wrapped before the status is checked, because SQLite usually hands out a handle even for a
  // failed open; each return below then closes it.
  SqlCipherConnection connection(sql, db);
  if (status != SQLITE_OK) return Failure(errorOf(sql, db, "cannot open " + file.string()));
  sql.sqlite3_busy_timeout(db, busyTimeoutMs);
  // The raw-key form: x'<hex>' (SQLCipher then derives nothing from it).
  std::string keyText = "x'";
  // Two digits per byte: 0xA7 gives 'a' (10) and '7', and 32 bytes give 64 digits. The byte must
  // be unsigned, or values from 0x80 up would index kHexDigits negatively.
  for (unsigned char byte : rawKey) {
    keyText += kHexDigits[byte >> 4];
    keyText += kHexDigits[byte & 0x0F];
  }
  keyText += "'";
  const int keyed = sql.sqlite3_key(db, keyText.data(), static_cast<int>(keyText.size()));
  std::fill(keyText.begin(), keyText.end(), '\0');
  if (keyed != SQLITE_OK) return Failure(errorOf(sql, db, "cannot key " + file.string()));
  // sqlite3_key does not test the key; the first read of the file does. A new, empty file passes
  // with whatever key is given.
  auto probe = connection.execute("SELECT count(*) FROM sqlite_master");
  if (probe.isFailure()) return Failure("cannot read " + file.string() + " with the archive key: " + *probe.failure());
  return Success(std::move(connection));
}

SqlCipherConnection::SqlCipherConnection(SqlCipherConnection&& other) noexcept
    : _sql(other._sql), _db(std::exchange(other._db, nullptr)) {}

SqlCipherConnection& SqlCipherConnection::operator=(SqlCipherConnection&& other) noexcept {
  if (this != &other) {
    if (_db) _sql->sqlite3_close_v2(_db);
    _sql = other._sql;
    _db = std::exchange(other._db, nullptr);
  }
  return *this;
}

// close_v2 lets statements that are still alive finish: SQLite frees the connection once the last
// of them is finalized.
SqlCipherConnection::~SqlCipherConnection() {
  if (_db) _sql->sqlite3_close_v2(_db);
}

Result<std::string> SqlCipherConnection::execute(const char* sql) {
  char* message = nullptr;
  if (_sql->sqlite3_exec(_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // Copied out before the free; message may be null, which sqlite3_free accepts.
    std::string text = message ? message : _sql->sqlite3_errmsg(_db);
    _sql->sqlite3_free(message);
    return Failure(text);
  }
  return Success<>::empty();
}

Result<std::string, SqlStatement> SqlCipherConnection::prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  // Only the first statement in the text is compiled, since the tail pointer is not asked for. The
  // result holds db itself, so moving the connection object does not disturb it.
  if (_sql->sqlite3_prepare_v2(_db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    return Failure(errorOf(*_sql, _db, "cannot prepare a statement"));
  }
  return Success(SqlStatement(*_sql, _db, statement));
}

std::int64_t SqlCipherConnection::changes() const { return _sql->sqlite3_changes(_db); }

// IMMEDIATE takes the write lock at once, so a busy database shows here and not in the middle of
// the work. The transaction keeps the connection's address: the connection must not be moved or
// destroyed before it ends.
Result<std::string, SqlTransaction> SqlTransaction::beginImmediate(SqlCipherConnection& connection) {
  auto begun = connection.execute("BEGIN IMMEDIATE");
  if (begun.isFailure()) return Failure(*begun.failure());
  return Success(SqlTransaction(connection));
}

SqlTransaction::~SqlTransaction() {
  if (_connection) (void)_connection->execute("ROLLBACK");
}

// A failed COMMIT keeps _connection, so the destructor still rolls back. After a success it is
// null, and commit() must not be called again.
Result<std::string> SqlTransaction::commit() {
  auto committed = _connection->execute("COMMIT");
  if (committed.isSuccess()) _connection = nullptr;
  return committed;
}

}  // namespace quantorium
