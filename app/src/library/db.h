// The library database: one SQLite connection, its schema and migrations, and the
// transaction helper every multi-row writer goes through.
//
// Rule: a multi-row change is computed on copies, written between BEGIN and
// COMMIT by `with_transaction`, and only then swapped into memory. On any failure
// the transaction is rolled back and the connection is never left inside one.
// All values are bound as parameters; no value is ever spliced into SQL text.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace mir {

class Db {
 public:
  Db() = default;
  explicit Db(sqlite3* handle) : handle_(handle) {}
  sqlite3* get() const { return handle_.get(); }
  explicit operator bool() const { return handle_ != nullptr; }

  // Runs a batch of statements; the first failure stops it.
  Status exec(std::string_view sql);
  // SQLite's message for the last failure on this connection.
  std::string error_text() const;
  bool in_transaction() const { return handle_ && !sqlite3_get_autocommit(handle_.get()); }
  std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(handle_.get()); }

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Close> handle_;
};

// One prepared statement. Column getters check the stored type strictly and
// describe a mismatch in a short English text.
class Stmt {
 public:
  static Result<Stmt> prepare(Db& db, std::string_view sql);

  Stmt& bind(int index, std::int64_t value);
  Stmt& bind(int index, std::string_view text);
  Stmt& bind_blob(int index, const void* data, std::size_t size);
  Stmt& bind_null(int index);
  Stmt& bind_opt(int index, const std::optional<std::int64_t>& value);
  Stmt& bind_opt(int index, const std::optional<std::string>& text);

  // Next row: true while there is one, false at the end.
  Result<bool> step();
  // Runs a statement that must return no rows.
  Status run();
  // Makes a statement that ran ready to run again: position and bindings cleared.
  void reset();
  // Runs a query and reports whether it gave at least one row.
  Result<bool> any_row();

  int column_type(int col) const;
  const char* column_name(int col) const;
  Result<std::string> text(int col) const;
  Result<std::optional<std::string>> opt_text(int col) const;
  Result<std::int64_t> int64(int col) const;
  Result<std::optional<std::int64_t>> opt_int64(int col) const;
  // The column's value when it is of that type, else nullopt; no error text is
  // made. Texts and blobs in place, valid until the next step.
  std::optional<std::string_view> text_if(int col) const;
  std::optional<std::string_view> blob_if(int col) const;
  std::optional<std::int64_t> int64_if(int col) const;

  Stmt(Stmt&&) noexcept = default;
  Stmt& operator=(Stmt&&) noexcept = default;

 private:
  Stmt(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  void note_bind(int rc);
  Error type_error(int col, const char* expected) const;
  struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  sqlite3* db_ = nullptr;
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
  std::string bind_error_;
};

// Read-write, created when missing, URI names, no SQLite mutex (the library lock
// serialises use), extended result codes, busy timeout 5000 ms.
Result<Db> open_database(const std::filesystem::path& path);
// Read-only second connection (backups are read through one).
Result<Db> open_database_readonly(const std::filesystem::path& path);

// The schema batch: pragmas and every table "IF NOT EXISTS".
Status run_schema(Db& db);
// The database's application id (0 when never set): the marks of the once-only
// repairs of older databases, see library/text_index.h.
Result<std::int64_t> application_id(Db& db);
Result<std::int64_t> user_version(Db& db);
// Adds the columns of newer versions and moves the database to user_version 2.
// The text index of an older version is realigned apart (library/text_index.h).
Status migrate_schema(Db& db);

extern const char* const kSchemaSql;
// The statement of the schema batch that creates the full-text index.
extern const char* const kTextIndexSql;
// The same index under the name it is built under while an old one is realigned.
extern const char* const kRealignedTextIndexSql;

// BEGIN, the writes, COMMIT. When BEGIN, a write or COMMIT fails: ROLLBACK (its
// own failure ignored) and that failure's text. Never leaves a transaction open.
Status with_transaction(Db& db, const std::function<Status()>& writes);

}  // namespace mir
