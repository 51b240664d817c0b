#include "library/text_index.h"

#include <optional>
#include <string>

namespace mir {

namespace {

// The first row's integer of a query (with its one text parameter, when given),
// or nullopt when it gives no row.
Result<std::optional<std::int64_t>> first_int(Db& db, const char* sql,
                                               std::optional<std::string_view> param = std::nullopt) {
  auto q = Stmt::prepare(db, sql);
  if (!q) return std::move(q).take_error();
  if (param) q->bind(1, *param);
  auto row = q->step();
  if (!row) return std::move(row).take_error();
  if (!*row) return std::optional<std::int64_t>{};
  auto v = q->int64(0);
  if (!v) return std::move(v).take_error();
  return std::optional<std::int64_t>{*v};
}

Result<std::optional<std::int64_t>> text_rowid(Db& db, std::string_view id) {
  return first_int(db, "SELECT rowid FROM texts WHERE id=?1", id);
}

// Not marked as aligned, and the schema batch has made the text tables (before
// it there is nothing to align).
Result<bool> needs_aligning(Db& db) {
  auto aligned = text_index_aligned(db);
  if (!aligned) return std::move(aligned).take_error();
  if (*aligned) return false;
  auto count = first_int(db, "SELECT count(*) FROM sqlite_master WHERE name IN ('texts','texts_fts')");
  if (!count) return std::move(count).take_error();
  return **count == 2;
}

Status run_with_rowid(Db& db, const char* sql, std::int64_t rowid) {
  auto q = Stmt::prepare(db, sql);
  if (!q) return std::move(q).take_error();
  q->bind(1, rowid);
  return q->run();
}

// While an old index is realigned: the rowid up to which the texts are in the
// aligned copy (0 before the first step), or nullopt when no copy is being made.
// The copy only ever receives whole runs of texts in rowid order, so its last
// rowid is how far it has come.
Result<std::optional<std::int64_t>> realigned_up_to(Db& db) {
  auto exists = first_int(db, "SELECT 1 FROM sqlite_master WHERE name='texts_fts_new'");
  if (!exists) return std::move(exists).take_error();
  if (!*exists) return std::optional<std::int64_t>{};
  auto last = first_int(db, "SELECT rowid FROM texts_fts_new ORDER BY rowid DESC LIMIT 1");
  if (!last) return std::move(last).take_error();
  return std::optional<std::int64_t>{last->value_or(0)};
}

// The writers' form for an index not yet aligned. The old index has no way to
// find a shot's row but a walk of all of it, so a removed text's row stays
// there (search leaves out ids without a text row, see `text_search_sql`) and
// only a text stored again over an old one is looked for.
Status put_unaligned(Db& db, std::string_view id, std::string_view text, std::optional<std::int64_t> old) {
  auto upto = realigned_up_to(db);
  if (!upto) return std::move(upto).take_error();
  if (old) {
    auto del = Stmt::prepare(db, "DELETE FROM texts_fts WHERE id=?1");
    if (!del) return std::move(del).take_error();
    del->bind(1, id);
    if (auto st = del->run(); !st) return st;
    if (*upto && *old <= **upto) {
      if (auto st = run_with_rowid(db, "DELETE FROM texts_fts_new WHERE rowid=?1", *old); !st) return st;
    }
  }
  auto put = Stmt::prepare(db, "INSERT OR REPLACE INTO texts (id,text) VALUES (?1,?2)");
  if (!put) return std::move(put).take_error();
  put->bind(1, id).bind(2, text);
  if (auto st = put->run(); !st) return st;
  const std::int64_t rowid = db.last_insert_rowid();
  if (text.empty()) return {};
  {
    auto ins = Stmt::prepare(db, "INSERT INTO texts_fts (id,text) VALUES (?1,?2)");
    if (!ins) return std::move(ins).take_error();
    ins->bind(1, id).bind(2, text);
    if (auto st = ins->run(); !st) return st;
  }
  // A row past the copy's end is copied by a later step.
  if (!*upto || rowid > **upto) return {};
  auto ins = Stmt::prepare(db, "INSERT INTO texts_fts_new (rowid,id,text) VALUES (?1,?2,?3)");
  if (!ins) return std::move(ins).take_error();
  ins->bind(1, rowid).bind(2, id).bind(3, text);
  return ins->run();
}

Status delete_unaligned(Db& db, std::int64_t old) {
  auto upto = realigned_up_to(db);
  if (!upto) return std::move(upto).take_error();
  if (*upto && old <= **upto) {
    if (auto st = run_with_rowid(db, "DELETE FROM texts_fts_new WHERE rowid=?1", old); !st) return st;
  }
  return run_with_rowid(db, "DELETE FROM texts WHERE rowid=?1", old);
}

}  // namespace

Result<bool> text_index_aligned(Db& db) {
  auto mark = application_id(db);
  if (!mark) return std::move(mark).take_error();
  return *mark == kTextIndexAligned || *mark == kOrphanRowsSwept;
}

const char* text_search_sql(bool aligned) {
  return aligned ? "SELECT id FROM texts_fts WHERE texts_fts MATCH ?1 LIMIT 5000"
                 : "SELECT id FROM texts_fts WHERE texts_fts MATCH ?1 AND "
                   "EXISTS (SELECT 1 FROM texts t WHERE t.id=texts_fts.id) "
                   "LIMIT 5000";
}

Status put_text_rows(Db& db, std::string_view id, std::string_view text) {
  auto aligned = text_index_aligned(db);
  if (!aligned) return std::move(aligned).take_error();
  auto old = text_rowid(db, id);
  if (!old) return std::move(old).take_error();
  if (!*aligned) return put_unaligned(db, id, text, *old);
  if (*old) {
    if (auto st = run_with_rowid(db, "DELETE FROM texts_fts WHERE rowid=?1", **old); !st) return st;
  }
  auto put = Stmt::prepare(db, "INSERT OR REPLACE INTO texts (id,text) VALUES (?1,?2)");
  if (!put) return std::move(put).take_error();
  put->bind(1, id).bind(2, text);
  if (auto st = put->run(); !st) return st;
  if (text.empty()) return {};
  auto ins = Stmt::prepare(db, "INSERT INTO texts_fts (rowid,id,text) VALUES (?1,?2,?3)");
  if (!ins) return std::move(ins).take_error();
  ins->bind(1, db.last_insert_rowid()).bind(2, id).bind(3, text);
  return ins->run();
}

Status delete_text_rows(Db& db, std::string_view id) {
  auto aligned = text_index_aligned(db);
  if (!aligned) return std::move(aligned).take_error();
  auto old = text_rowid(db, id);
  if (!old) return std::move(old).take_error();
  if (!*old) return {};
  if (!*aligned) return delete_unaligned(db, **old);
  if (auto st = run_with_rowid(db, "DELETE FROM texts_fts WHERE rowid=?1", **old); !st) return st;
  return run_with_rowid(db, "DELETE FROM texts WHERE rowid=?1", **old);
}


Status align_text_index(Db& db) {
  auto needed = needs_aligning(db);  // its statements are finished before the schema changes
  if (!needed) return std::move(needed).take_error();
  if (!*needed) return {};
  // Dropping and creating the table again with the schema's own statement is far
  // quicker than deleting every index row one by one.
  return with_transaction(db, [&db]() -> Status {
    if (auto st = db.exec("DROP TABLE IF EXISTS texts_fts_new; DROP TABLE texts_fts"); !st) return st;
    if (auto st = db.exec(kTextIndexSql); !st) return st;
    if (auto st = db.exec("INSERT INTO texts_fts (rowid,id,text) SELECT rowid,id,text FROM texts "
                          "WHERE text<>''");
        !st)
      return st;
    return db.exec("PRAGMA application_id=" + std::to_string(kTextIndexAligned));
  });
}

Status align_text_index_if_empty(Db& db) {
  auto needed = needs_aligning(db);  // its statements are finished before the schema changes
  if (!needed) return std::move(needed).take_error();
  if (!*needed) return {};
  auto any = first_int(db, "SELECT 1 FROM texts LIMIT 1");
  if (!any) return std::move(any).take_error();
  return *any ? Status() : align_text_index(db);
}

namespace {

// Dropping a large index at once writes every page of it (SQLite overwrites
// deleted content here) and held the lock for seconds. So the old index, once
// replaced, loses a few hundred rows of one of its tables per step and is
// dropped when they are gone; its structure rows (rowid 10 and below of
// `_data`) stay to the end, since dropping the table reads them.
constexpr std::int64_t kOldIndexRowsPerStep = 500;

// One step of that; true once the old index is gone (or there was none).
Result<bool> drop_old_index_step(Db& db) {
  auto exists = first_int(db, "SELECT 1 FROM sqlite_master WHERE name='texts_fts_old'");
  if (!exists) return std::move(exists).take_error();
  if (!*exists) return true;
  std::int64_t removed = 0;
  Status st = with_transaction(db, [&]() -> Status {
    for (const char* sql :
         {"DELETE FROM texts_fts_old_data WHERE rowid IN (SELECT rowid FROM texts_fts_old_data WHERE rowid>10 LIMIT ?1)",
          "DELETE FROM texts_fts_old_content WHERE rowid IN (SELECT rowid FROM texts_fts_old_content LIMIT ?1)",
          "DELETE FROM texts_fts_old_docsize WHERE rowid IN (SELECT rowid FROM texts_fts_old_docsize LIMIT ?1)"}) {
      auto del = Stmt::prepare(db, sql);
      if (!del) return std::move(del).take_error();
      del->bind(1, kOldIndexRowsPerStep);
      if (auto ran = del->run(); !ran) return ran;
      removed = sqlite3_changes64(db.get());
      if (removed) return {};
    }
    return db.exec("DROP TABLE texts_fts_old");
  });
  if (!st) return std::move(st).take_error();
  return removed == 0;
}

}  // namespace

Result<bool> text_index_work_left(Db& db) {
  auto aligned = text_index_aligned(db);
  if (!aligned) return std::move(aligned).take_error();
  if (!*aligned) return true;
  auto leftover = first_int(db, "SELECT 1 FROM sqlite_master WHERE name IN ('texts_fts_new','texts_fts_old')");
  if (!leftover) return std::move(leftover).take_error();
  return leftover->has_value();
}

Result<RealignStep> realign_text_index_step(Db& db, std::int64_t rows) {
  RealignStep step;
  {
    auto last = first_int(db, "SELECT rowid FROM texts ORDER BY rowid DESC LIMIT 1");
    if (!last) return std::move(last).take_error();
    step.last = last->value_or(0);
    auto aligned = text_index_aligned(db);
    if (!aligned) return std::move(aligned).take_error();
    if (*aligned) {
      step.aligned = true;
      step.copied_to = step.last;
      // A copy a restore brought back from a backup made mid-way.
      if (auto st = db.exec("DROP TABLE IF EXISTS texts_fts_new"); !st) return std::move(st).take_error();
      auto gone = drop_old_index_step(db);
      if (!gone) return std::move(gone).take_error();
      step.done = *gone;
      return step;
    }
  }
  Status st = with_transaction(db, [&]() -> Status {
    if (auto made = db.exec(kRealignedTextIndexSql); !made) return made;
    auto upto = realigned_up_to(db);
    if (!upto) return std::move(upto).take_error();
    step.copied_to = upto->value_or(0);
    std::int64_t copied = 0;
    {
      auto copy = Stmt::prepare(db,
                                "INSERT INTO texts_fts_new (rowid,id,text) SELECT rowid,id,text FROM texts "
                                "WHERE rowid>?1 AND text<>'' ORDER BY rowid LIMIT ?2");
      if (!copy) return std::move(copy).take_error();
      copy->bind(1, step.copied_to).bind(2, rows);
      if (auto ran = copy->run(); !ran) return ran;
      copied = sqlite3_changes64(db.get());
    }
    auto now = realigned_up_to(db);
    if (!now) return std::move(now).take_error();
    const std::int64_t reached = now->value_or(0);
    const bool more = copied >= rows;
    step.copied_to = more ? reached : step.last;
    if (more) return {};
    // The copy takes the index's place; the old one goes in the next steps.
    step.aligned = true;
    if (auto swapped = db.exec("DROP TABLE IF EXISTS texts_fts_old;"
                               "ALTER TABLE texts_fts RENAME TO texts_fts_old;"
                               "ALTER TABLE texts_fts_new RENAME TO texts_fts");
        !swapped)
      return swapped;
    return db.exec("PRAGMA application_id=" + std::to_string(kTextIndexAligned));
  });
  if (!st) return std::move(st).take_error();
  return step;
}

}  // namespace mir
