#include "library/text_index.h"

#include <optional>

namespace mir {

namespace {

Result<std::optional<std::int64_t>> text_rowid(Db& db, std::string_view id) {
  auto q = Stmt::prepare(db, "SELECT rowid FROM texts WHERE id=?1");
  if (!q) return std::move(q).take_error();
  q->bind(1, id);
  auto row = q->step();
  if (!row) return std::move(row).take_error();
  if (!*row) return std::optional<std::int64_t>{};
  auto rowid = q->int64(0);
  if (!rowid) return std::move(rowid).take_error();
  return std::optional<std::int64_t>{*rowid};
}

Status delete_index_row(Db& db, std::int64_t rowid) {
  auto del = Stmt::prepare(db, "DELETE FROM texts_fts WHERE rowid=?1");
  if (!del) return std::move(del).take_error();
  del->bind(1, rowid);
  return del->run();
}

}  // namespace

Status put_text_rows(Db& db, std::string_view id, std::string_view text) {
  auto old = text_rowid(db, id);
  if (!old) return std::move(old).take_error();
  if (*old) {
    if (auto st = delete_index_row(db, **old); !st) return st;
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
  auto old = text_rowid(db, id);
  if (!old) return std::move(old).take_error();
  if (!*old) return {};
  if (auto st = delete_index_row(db, **old); !st) return st;
  auto del = Stmt::prepare(db, "DELETE FROM texts WHERE rowid=?1");
  if (!del) return std::move(del).take_error();
  del->bind(1, **old);
  return del->run();
}

Status align_text_index(Db& db) {
  {
    auto mark = application_id(db);
    if (!mark) return std::move(mark).take_error();
    if (*mark == kTextIndexAligned || *mark == kOrphanRowsSwept) return {};
    // Before the schema batch has made the text tables there is nothing to align.
    auto tables = Stmt::prepare(db, "SELECT count(*) FROM sqlite_master WHERE name IN ('texts','texts_fts')");
    if (!tables) return std::move(tables).take_error();
    if (auto row = tables->step(); !row) return std::move(row).take_error();
    auto count = tables->int64(0);
    if (!count) return std::move(count).take_error();
    if (*count != 2) return {};
  }  // the statements are finished before the schema changes
  // Dropping and creating the table again with the schema's own statement is far
  // quicker than deleting every index row one by one.
  return with_transaction(db, [&db]() -> Status {
    if (auto st = db.exec("DROP TABLE texts_fts"); !st) return st;
    if (auto st = db.exec(kTextIndexSql); !st) return st;
    if (auto st = db.exec("INSERT INTO texts_fts (rowid,id,text) SELECT rowid,id,text FROM texts "
                          "WHERE text<>''");
        !st)
      return st;
    return db.exec("PRAGMA application_id=" + std::to_string(kTextIndexAligned));
  });
}

}  // namespace mir
