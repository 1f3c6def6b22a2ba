#pragma once
// The one owner of a SQLCipher connection and its prepared statements. Values reach SQL only as
// bound parameters; the key goes through the key function, never through statement text.
// SQLCipher itself is bound at run time: linked by nothing in the program, opened by its soname
// at the first connection of the object that owns the binding (`SqlCipherLibrary`).
//
// Thread contract: a connection and its statements belong to the thread that opened them.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "foundation/shared_library.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quantorium {

inline constexpr const char* kSqlCipherSoname = "libsqlcipher.so.0";

// Every SQLCipher function the connection calls (sqlcipher_connection.cpp).
struct SqlCipherFunctions;

// The binding: one per owner, which outlives every connection opened through it.
//
// Thread contract: as LoadedLibrary's; the first open loads it, so never open on the UI thread.
class SqlCipherLibrary {
 public:
  explicit SqlCipherLibrary(std::string soname = kSqlCipherSoname);
  ~SqlCipherLibrary();
  SqlCipherLibrary(const SqlCipherLibrary&) = delete;
  SqlCipherLibrary& operator=(const SqlCipherLibrary&) = delete;

  Result<SharedLibraryFailure, const SqlCipherFunctions*> functions() const;

 private:
  std::unique_ptr<LoadedLibrary<SqlCipherFunctions>> _library;
};

class SqlStatement {
 public:
  SqlStatement(SqlStatement&& other) noexcept;
  SqlStatement& operator=(SqlStatement&& other) noexcept;
  SqlStatement(const SqlStatement&) = delete;
  SqlStatement& operator=(const SqlStatement&) = delete;
  ~SqlStatement();

  // Parameters count from 1.
  SqlStatement& bind(int index, std::string_view text);
  SqlStatement& bind(int index, std::int64_t value);
  SqlStatement& bind(int index, std::optional<std::int64_t> value);
  SqlStatement& bind(int index, const std::optional<std::string>& text);
  SqlStatement& bindNull(int index);

  // True while a row is there; a failure text names the statement's error.
  Result<std::string, bool> step();
  // Runs to the end; for statements without result rows.
  Result<std::string> run();
  // Clears the bindings and rewinds, so the statement serves the next row.
  void reset();

  // Columns of the current row, by name.
  std::optional<std::string> text(std::string_view column) const;
  std::optional<std::int64_t> integer(std::string_view column) const;
  // By position, for loops over many rows; the text stays valid until the next step or reset.
  std::optional<std::string_view> textAt(int column) const;
  std::optional<std::int64_t> integerAt(int column) const;

 private:
  friend class SqlCipherConnection;
  SqlStatement(const SqlCipherFunctions& sql, sqlite3* db, sqlite3_stmt* statement)
      : _sql(&sql), _db(db), _statement(statement) {}
  int columnIndex(std::string_view column) const;

  const SqlCipherFunctions* _sql;
  sqlite3* _db;
  sqlite3_stmt* _statement;
};

class SqlCipherConnection {
 public:
  // How long a statement waits for another connection's lock before it fails "database is locked".
  static constexpr int kDefaultBusyTimeoutMs = 10000;

  // Opens (creating) the file and applies the raw key (bytes, as SQLCipher's x'..' form), then
  // proves the key by reading the schema: a wrong key fails here with SQLCipher's own message.
  // The busy timeout holds from the first statement on, the key probe included: a writer's commit
  // or the last connection's checkpoint locks the file for a moment. A library that cannot be
  // loaded fails the open, naming what is missing.
  enum class OpenMode { createIfMissing, existingOnly };
  static Result<std::string, SqlCipherConnection> open(const SqlCipherLibrary& library,
                                                       const std::filesystem::path& file, std::string_view rawKey,
                                                       OpenMode mode = OpenMode::createIfMissing,
                                                       int busyTimeoutMs = kDefaultBusyTimeoutMs);

  SqlCipherConnection(SqlCipherConnection&& other) noexcept;
  SqlCipherConnection& operator=(SqlCipherConnection&& other) noexcept;
  SqlCipherConnection(const SqlCipherConnection&) = delete;
  SqlCipherConnection& operator=(const SqlCipherConnection&) = delete;
  ~SqlCipherConnection();

  // Fixed statement text only (schema, pragmas, transactions).
  Result<std::string> execute(const char* sql);
  Result<std::string, SqlStatement> prepare(const char* sql);
  Result<std::string, SqlStatement> prepare(const std::string& sql) { return prepare(sql.c_str()); }
  std::int64_t changes() const;

 private:
  SqlCipherConnection(const SqlCipherFunctions& sql, sqlite3* db) : _sql(&sql), _db(db) {}
  const SqlCipherFunctions* _sql;
  sqlite3* _db;
};

// Rolls back on destruction unless committed.
class SqlTransaction {
 public:
  static Result<std::string, SqlTransaction> beginImmediate(SqlCipherConnection& connection);
  SqlTransaction(SqlTransaction&& other) noexcept : _connection(std::exchange(other._connection, nullptr)) {}
  SqlTransaction(const SqlTransaction&) = delete;
  SqlTransaction& operator=(const SqlTransaction&) = delete;
  ~SqlTransaction();
  Result<std::string> commit();

 private:
  explicit SqlTransaction(SqlCipherConnection& connection) : _connection(&connection) {}
  SqlCipherConnection* _connection;
};

}  // namespace quantorium
