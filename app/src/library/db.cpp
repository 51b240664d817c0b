/*
 * Owns one SQLite connection and its prepared statements, holds the schema batch, and applies
 * migrations and transactions on top of them. open_with opens and configures the handle that Db
 * then closes; Stmt::prepare compiles SQL on it, the bind calls record only their first failure,
 * and step reports that failure before anything runs. Column getters refuse any stored type but
 * the one asked for, while the *_if variants answer nullopt instead. migrate_schema must follow
 * run_schema, since it alters the shots table the batch creates, and with_transaction wraps
 * writers so that a failed write or COMMIT is rolled back.
 */
#include "library/db.h"

#include <fmt/format.h>

#include "library/text_index.h"

namespace mir {

// One fts5 definition serves twice: spliced into the schema batch by string-literal concatenation,
// and as a standalone statement under a second table name.
#define MIR_TEXT_INDEX_OF(name)                                                                  \
  "CREATE VIRTUAL TABLE IF NOT EXISTS " name " USING fts5(id UNINDEXED, text, tokenize = "       \
  "'unicode61 remove_diacritics 2');"
#define MIR_TEXT_INDEX_SQL MIR_TEXT_INDEX_OF("texts_fts")
const char* const kTextIndexSql = MIR_TEXT_INDEX_SQL;
const char* const kRealignedTextIndexSql = MIR_TEXT_INDEX_OF("texts_fts_new");

// Every CREATE is IF NOT EXISTS, so the batch can run at each open and leaves existing tables and
// rows alone; columns added later come from migrate_schema, not from here.
const char* const kSchemaSql =
    "PRAGMA journal_mode = WAL;\n"
    "PRAGMA synchronous = NORMAL;\n"
    "CREATE TABLE IF NOT EXISTS shots (id TEXT PRIMARY KEY, path TEXT NOT NULL, app TEXT NOT NULL, "
    "source TEXT NOT NULL, sha256 TEXT NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL, "
    "bytes INTEGER NOT NULL DEFAULT 0, ts INTEGER NOT NULL, added INTEGER NOT NULL, "
    "pinned INTEGER NOT NULL DEFAULT 0, trashed INTEGER, ocr INTEGER NOT NULL DEFAULT 0, title TEXT, "
    "has_text INTEGER NOT NULL DEFAULT 0, receipt INTEGER NOT NULL DEFAULT 0, "
    "error INTEGER NOT NULL DEFAULT 0, text_file TEXT);\n"
    "CREATE INDEX IF NOT EXISTS shots_ocr ON shots(ocr);\n"
    "CREATE TABLE IF NOT EXISTS texts (id TEXT PRIMARY KEY, text TEXT NOT NULL);\n"
    MIR_TEXT_INDEX_SQL "\n"
    "CREATE TABLE IF NOT EXISTS folders (id INTEGER PRIMARY KEY, name TEXT NOT NULL, color TEXT NOT "
    "NULL, created INTEGER NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS shot_folders (shot_id TEXT NOT NULL, folder_id INTEGER NOT NULL, "
    "PRIMARY KEY (shot_id, folder_id));\n"
    "CREATE TABLE IF NOT EXISTS shot_tags (shot_id TEXT NOT NULL, tag TEXT NOT NULL, PRIMARY KEY "
    "(shot_id, tag));\n"
    "CREATE TABLE IF NOT EXISTS phash (id TEXT PRIMARY KEY, h BLOB NOT NULL);\n";

namespace {

// Only used to word type_error messages; any code outside the four value types reads as "Null".
const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// Db takes the handle before rc is checked, because SQLite can hand back a handle even on failure
// and it must still be closed; its message is preferred over the bare code text. Extended result
// codes make rc carry extra bits above the primary code.
Result<Db> open_with(const std::filesystem::path& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) {
    return err(raw ? std::string(sqlite3_errmsg(raw)) : std::string(sqlite3_errstr(rc)));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  return db;
}

}  // namespace

// The copy gives sqlite3_exec the terminating NUL a string_view may lack; SQLite allocates msg, so
// it is freed with sqlite3_free, and a null msg falls back to the code's text.
Status Db::exec(std::string_view sql) {
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(handle_.get(), text.c_str(), nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  std::string out = msg ? msg : sqlite3_errstr(rc);
  sqlite3_free(msg);
  return err(std::move(out));
}

std::string Db::error_text() const { return sqlite3_errmsg(handle_.get()); }

// Only the first statement of sql is compiled. Text holding only whitespace or comments prepares
// with SQLITE_OK but a null statement, reported as "empty statement".
Result<Stmt> Stmt::prepare(Db& db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return err(db.error_text());
  }
  if (!raw) return err("empty statement");
  return Stmt(db.get(), raw);
}

// Keeps the first bind failure only; later binds still run, but step refuses to execute while any
// failure is stored, so a chain of binds needs no check of its own.
void Stmt::note_bind(int rc) {
  if (rc != SQLITE_OK && bind_error_.empty()) {
    bind_error_ = rc == SQLITE_RANGE ? "wrong number of parameters" : sqlite3_errmsg(db_);
  }
}

Stmt& Stmt::bind(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_.get(), index, value));
  return *this;
}
// SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's view may end right after the call.
Stmt& Stmt::bind(int index, std::string_view text) {
  note_bind(sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                                SQLITE_UTF8));
  return *this;
}
Stmt& Stmt::bind_blob(int index, const void* data, std::size_t size) {
  note_bind(sqlite3_bind_blob64(stmt_.get(), index, data, size, SQLITE_TRANSIENT));
  return *this;
}
Stmt& Stmt::bind_null(int index) {
  note_bind(sqlite3_bind_null(stmt_.get(), index));
  return *this;
}
Stmt& Stmt::bind_opt(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}
Stmt& Stmt::bind_opt(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

// A stored bind failure is returned before sqlite3_step, so the statement never runs with a
// parameter left unset.
Result<bool> Stmt::step() {
  if (!bind_error_.empty()) return err(bind_error_);
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return err(sqlite3_errmsg(db_));
}

// A statement that yields a row counts as a failure, e.g. a SELECT passed where a write was
// expected.
Status Stmt::run() {
  auto r = step();
  if (!r) return std::move(r).take_error();
  if (*r) return err("statement returned rows where none were expected");
  return {};
}

Result<bool> Stmt::any_row() { return step(); }

// The compiled statement is kept; sqlite3_clear_bindings sets every parameter back to NULL, and
// clearing bind_error_ lets a statement rejected for a bad bind run again.
void Stmt::reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
  bind_error_.clear();
}

int Stmt::column_type(int col) const { return sqlite3_column_type(stmt_.get(), col); }
const char* Stmt::column_name(int col) const {
  const char* n = sqlite3_column_name(stmt_.get(), col);
  return n ? n : "?";
}

// E.g. a NULL in column 3 named title read as text gives "invalid column type Null at index 3
// (title), expected Text".
Error Stmt::type_error(int col, const char* expected) const {
  return Error{fmt::format("invalid column type {} at index {} ({}), expected {}",
                           type_name(column_type(col)), col, column_name(col), expected)};
}

// The length comes from sqlite3_column_bytes after the text call, so embedded NUL bytes survive;
// an integer column is refused, not converted.
Result<std::string> Stmt::text(int col) const {
  if (column_type(col) != SQLITE_TEXT) return type_error(col, "Text");
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), col));
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), col)));
}

Result<std::optional<std::string>> Stmt::opt_text(int col) const {
  if (column_type(col) == SQLITE_NULL) return std::optional<std::string>{};
  auto t = text(col);
  if (!t) return std::move(t).take_error();
  return std::optional<std::string>(std::move(t).value());
}

Result<std::int64_t> Stmt::int64(int col) const {
  if (column_type(col) != SQLITE_INTEGER) return type_error(col, "Integer");
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_.get(), col));
}

Result<std::optional<std::int64_t>> Stmt::opt_int64(int col) const {
  if (column_type(col) == SQLITE_NULL) return std::optional<std::int64_t>{};
  auto v = int64(col);
  if (!v) return std::move(v).take_error();
  return std::optional<std::int64_t>(*v);
}

// An empty value can come back as a null pointer, so "" stands in to keep the view valid.
std::optional<std::string_view> Stmt::text_if(int col) const {
  if (column_type(col) != SQLITE_TEXT) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), col));
  return std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), col)));
}

std::optional<std::string_view> Stmt::blob_if(int col) const {
  if (column_type(col) != SQLITE_BLOB) return std::nullopt;
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_.get(), col));
  return std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), col)));
}

std::optional<std::int64_t> Stmt::int64_if(int col) const {
  if (column_type(col) != SQLITE_INTEGER) return std::nullopt;
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_.get(), col));
}

Result<Db> open_database(const std::filesystem::path& path) {
  return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

Result<Db> open_database_readonly(const std::filesystem::path& path) {
  return open_with(path, SQLITE_OPEN_READONLY);
}

Status run_schema(Db& db) { return db.exec(kSchemaSql); }

namespace {

// A pragma's integer value; 0 when it gives no row.
Result<std::int64_t> pragma_number(Db& db, const char* sql) {
  auto q = Stmt::prepare(db, sql);
  if (!q) return std::move(q).take_error();
  auto row = q->step();
  if (!row) return std::move(row).take_error();
  if (!*row) return std::int64_t{0};
  return q->int64(0);
}

}  // namespace

Result<std::int64_t> user_version(Db& db) { return pragma_number(db, "PRAGMA user_version"); }

Result<std::int64_t> application_id(Db& db) { return pragma_number(db, "PRAGMA application_id"); }

Status migrate_schema(Db& db) {
  struct Column {
    const char* test;
    const char* add;
  };
  static constexpr Column kColumns[] = {
      {"SELECT 1 FROM pragma_table_info('shots') WHERE name='ocr_error'",
       "ALTER TABLE shots ADD COLUMN ocr_error TEXT"},
      {"SELECT 1 FROM pragma_table_info('shots') WHERE name='title_user'",
       "ALTER TABLE shots ADD COLUMN title_user INTEGER NOT NULL DEFAULT 0"},
      {"SELECT 1 FROM pragma_table_info('shots') WHERE name='keep'",
       "ALTER TABLE shots ADD COLUMN keep INTEGER"},
      {"SELECT 1 FROM pragma_table_info('shots') WHERE name='receipt_user'",
       "ALTER TABLE shots ADD COLUMN receipt_user INTEGER"},
  };
  auto has_row = [&db](const char* sql) -> Result<bool> {
    // The statement is finished before any ALTER runs: pending reads would lock the schema.
    auto test = Stmt::prepare(db, sql);
    if (!test) return std::move(test).take_error();
    return test->any_row();
  };
  for (const auto& c : kColumns) {
    auto present = has_row(c.test);
    if (!present) return std::move(present).take_error();
    if (*present) continue;
    if (auto st = db.exec(c.add); !st) return st;
  }
  auto v = user_version(db);
  if (!v) return std::move(v).take_error();
  // E.g. a database at version 0 gets the UPDATE and becomes 2, while one at 2 skips it. exec
  // stops at the first failure, so a failed UPDATE leaves the version unchanged and the step is
  // retried at the next open.
  if (*v < 2) {
    if (auto st = db.exec("UPDATE shots SET ocr=0, ocr_error=NULL WHERE ocr=2; PRAGMA user_version=2;"); !st)
      return st;
  }
  return align_text_index_if_empty(db);
}

// A failed BEGIN returns at once with nothing to undo; calling this while a transaction is already
// open fails at BEGIN.
Status with_transaction(Db& db, const std::function<Status()>& writes) {
  if (auto st = db.exec("BEGIN"); !st) return st;
  // Checks in_transaction first, as SQLite may already have ended the transaction itself after
  // some failures, where a second ROLLBACK would only fail.
  auto rollback = [&db] {
    if (db.in_transaction()) (void)db.exec("ROLLBACK");
  };
  Status st;
  try {
    st = writes();
  } catch (...) {
    rollback();
    throw;
  }
  if (!st) {
    rollback();
    return st;
  }
  // A COMMIT that fails, e.g. on a busy database, can leave the transaction open, so it is rolled
  // back before the failure is returned.
  if (auto c = db.exec("COMMIT"); !c) {
    rollback();
    return c;
  }
  return {};
}

}  // namespace mir
