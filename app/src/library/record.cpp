/*
 * Moves one shot between a `shots` row and a `Record`, writes its folder and tag link rows, and
 * deletes its rows or any orphaned ones. Reading goes column by column through `RowReader`, which
 * keeps the first error and turns every later read into a no-op, so `read_shot_row` checks for
 * failure only once, at the end. `ShotWriter` caches one prepared statement per slot: slot 0 holds
 * the row insert and slots 1 to 4 the link statements. `save_shot_row` and `save_shot_links` each
 * build a throwaway writer, so they prepare afresh on every call. `drop_orphan_rows` reads the
 * database's `application_id` mark and sets it once it has swept.
 */
#include "library/record.h"

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "library/text_index.h"

namespace mir {

namespace {

// Reads column `col` into `out` or leaves the first error in `fail`. Values of
// the expected type are read straight from the row; any other takes the
// checked getter, for its error text.
struct RowReader {
  const Stmt& row;
  // The first error. Once it is set, every reader returns at once and leaves its `out` unchanged.
  std::optional<Error> fail;

  // Moves the value into `out`, or records the error. It returns false if there was already a
  // failure or if `r` fails.
  template <class T>
  bool take(Result<T> r, T& out) {
    if (fail) return false;
    if (!r) {
      fail = std::move(r).take_error();
      return false;
    }
    out = std::move(r).value();
    return true;
  }
  // Returns false on any failure, so `flag`, `u32` and `u64` skip their conversion and leave `out`
  // as it was.
  bool integer(int col, std::int64_t& out) {
    if (fail) return false;
    if (auto v = row.int64_if(col)) {
      out = *v;
      return true;
    }
    return take(row.int64(col), out);
  }
  // For index 5 the text starts "value out of range at index 5 (" and then gives the column's
  // name.
  void out_of_range(int col) {
    fail = Error{std::string("value out of range at index ") + std::to_string(col) + " (" +
                 row.column_name(col) + ")"};
  }

  void text(int col, std::string& out) {
    if (fail) return;
    if (auto v = row.text_if(col)) {
      // A new string of exactly this length: assigning to an empty one would
      // double its capacity (a 16-character id would take 31 bytes).
      if (out.empty()) {
        out = std::string(*v);
      } else {
        out.assign(*v);
      }
      return;
    }
    take(row.text(col), out);
  }
  // The fallback reads into a plain string, because `take` needs `out` to have the result's own
  // type.
  void id(int col, ShotId& out) {
    if (fail) return;
    if (auto v = row.text_if(col)) {
      out = *v;
      return;
    }
    std::string text;
    if (take(row.text(col), text)) out = text;
  }
  // On the fallback path `out` is assigned even when the getter fails, but `fail` is then set and
  // the caller returns the error.
  void digest(int col, Digest& out) {
    if (fail) return;
    if (auto v = row.text_if(col)) {
      out = Digest(*v);
      return;
    }
    std::string text;
    take(row.text(col), text);
    out = Digest(text);
  }
  // Goes through an optional string: NULL leaves `out` empty, and a text fills it.
  void rare_text(int col, RareText& out) {
    if (fail) return;
    if (auto v = row.text_if(col)) {
      out.emplace(*v);
      return;
    }
    std::optional<std::string> text;
    take(row.opt_text(col), text);
    out = text;
  }
  void opt_text(int col, std::optional<std::string>& out) {
    if (fail) return;
    if (auto v = row.text_if(col)) {
      out.emplace(*v);
      return;
    }
    take(row.opt_text(col), out);
  }
  void i64(int col, std::int64_t& out) { integer(col, out); }
  void flag(int col, bool& out) {
    std::int64_t v = 0;
    if (integer(col, v)) out = v != 0;
  }
  void u32(int col, std::uint32_t& out) {
    std::int64_t v = 0;
    if (!integer(col, v)) return;
    // For example, -1 and 4294967296 both fail here, while 4294967295 is kept.
    if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) return out_of_range(col);
    out = static_cast<std::uint32_t>(v);
  }
  void u64(int col, std::uint64_t& out) {
    std::int64_t v = 0;
    if (!integer(col, v)) return;
    if (v < 0) return out_of_range(col);
    out = static_cast<std::uint64_t>(v);
  }
  // Integers take the fast path. NULL and other types go through `opt_int64`, which fills `out` or
  // records its error.
  void opt_i64(int col, std::optional<std::int64_t>& out) {
    if (fail) return;
    if (auto v = row.int64_if(col)) {
      out = *v;
      return;
    }
    take(row.opt_int64(col), out);
  }
};

}  // namespace

Result<Record> read_shot_row(const Stmt& row) {
  Record r;
  if (auto st = read_shot_row(row, r); !st) return std::move(st).take_error();
  return r;
}

// Columns 0 to 21 must come in the order of `kShotColumns`. `folders` and `tags` are never touched
// here.
Status read_shot_row(const Stmt& row, Record& r) {
  RowReader rd{row, std::nullopt};
  rd.id(0, r.id);
  rd.text(1, r.path);
  rd.text(2, r.app);
  rd.text(3, r.source);
  rd.digest(4, r.sha256);
  rd.u32(5, r.width);
  rd.u32(6, r.height);
  rd.u64(7, r.bytes);
  rd.i64(8, r.ts);
  rd.i64(9, r.added);
  rd.flag(10, r.pinned);
  rd.opt_i64(11, r.trashed);
  rd.i64(12, r.ocr);
  rd.opt_text(13, r.title);
  rd.flag(14, r.has_text);
  rd.flag(15, r.receipt);
  rd.flag(16, r.error);
  rd.rare_text(17, r.text_file);
  rd.rare_text(18, r.ocr_error);
  rd.flag(19, r.title_user);
  // `keep` and `receipt_user` have other types in `Record`, so they are read as plain integers
  // first and converted after the error check.
  std::optional<std::int64_t> keep, receipt_user;
  rd.opt_i64(20, keep);
  rd.opt_i64(21, receipt_user);
  // On failure `keep` and `receipt_user` stay as they were, and the fields read before the error
  // keep their values.
  if (rd.fail) return std::move(*rd.fail);
  if (keep) {
    // Zero or below means "never expires"; nothing longer than a u32 of days exists.
    std::int64_t k = *keep;
    // For example, -3 becomes 0, 30 stays 30, and 5000000000 is clamped to 4294967295. A NULL
    // column leaves `r.keep` untouched.
    r.keep = k <= 0 ? 0u
                    : static_cast<std::uint32_t>(
                          std::min<std::int64_t>(k, std::numeric_limits<std::uint32_t>::max()));
  }
  // Any nonzero value is true and 0 is false. NULL leaves the field as it was.
  if (receipt_user) r.receipt_user = *receipt_user != 0;
  return {};
}

Status save_shot_row(Db& db, const Record& r) { return ShotWriter(db).save_row(r); }

Status save_shot_links(Db& db, const Record& r) { return ShotWriter(db).save_links(r); }

// After the first call a slot's statement is only reset and `sql` is ignored, so each slot must
// always be given the same SQL. A failed prepare leaves the slot empty, and the next call tries
// again. The pointer stays valid as long as the writer lives.
Result<Stmt*> ShotWriter::prepared(int slot, std::string_view sql) {
  auto& s = stmts_[slot];
  if (s) {
    s->reset();
  } else {
    auto st = Stmt::prepare(db_, sql);
    if (!st) return std::move(st).take_error();
    s.emplace(std::move(st).value());
  }
  return &*s;
}

Status ShotWriter::save_row(const Record& r) {
  // Parameters 1 to 22 follow `kShotColumns`, the same order that `read_shot_row` reads back.
  auto st = prepared(
      0,
      "INSERT OR REPLACE INTO shots (id,path,app,source,sha256,width,height,bytes,ts,added,pinned,"
      "trashed,ocr,title,has_text,receipt,error,text_file,ocr_error,title_user,keep,receipt_user)\n"
      "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,?22)");
  if (!st) return std::move(st).take_error();
  Stmt& s = **st;
  // The digest is bound as its text, so packed and unpacked digests store the same column value.
  s.bind(1, r.id).bind(2, r.path).bind(3, r.app).bind(4, r.source).bind(5, r.sha256.str());
  s.bind(6, std::int64_t{r.width}).bind(7, std::int64_t{r.height});
  s.bind(8, static_cast<std::int64_t>(r.bytes)).bind(9, r.ts).bind(10, r.added);
  s.bind(11, std::int64_t{r.pinned}).bind_opt(12, r.trashed).bind(13, r.ocr);
  s.bind_opt(14, r.title).bind(15, std::int64_t{r.has_text}).bind(16, std::int64_t{r.receipt});
  s.bind(17, std::int64_t{r.error}).bind_opt(18, r.text_file.optional()).bind_opt(19, r.ocr_error.optional());
  s.bind(20, std::int64_t{r.title_user});
  // An absent `keep` is stored as NULL, while 0 ("forever") is stored as 0.
  s.bind_opt(21, r.keep ? std::optional<std::int64_t>(*r.keep) : std::nullopt);
  s.bind_opt(22, r.receipt_user ? std::optional<std::int64_t>(*r.receipt_user ? 1 : 0)
                                : std::nullopt);
  return s.run();
}

Status ShotWriter::save_links(const Record& r) {
  // Each call goes through `prepared`, which resets the slot, so the loops below reuse one
  // statement for every folder or tag.
  auto run = [this](int slot, std::string_view sql, auto&& bind) -> Status {
    auto st = prepared(slot, sql);
    if (!st) return std::move(st).take_error();
    bind(**st);
    return (*st)->run();
  };
  // All existing links are removed first, so afterwards the table holds exactly the record's list.
  // `INSERT OR IGNORE` skips duplicates within the list.
  if (auto st = run(1, "DELETE FROM shot_folders WHERE shot_id=?1", [&](Stmt& s) { s.bind(1, r.id); });
      !st)
    return st;
  // An empty `RareList` has begin equal to end, so nothing is inserted.
  for (std::int64_t folder : r.folders) {
    auto st = run(2, "INSERT OR IGNORE INTO shot_folders (shot_id, folder_id) VALUES (?1, ?2)",
                  [&](Stmt& s) { s.bind(1, r.id).bind(2, folder); });
    if (!st) return st;
  }
  if (auto st = run(3, "DELETE FROM shot_tags WHERE shot_id=?1", [&](Stmt& s) { s.bind(1, r.id); });
      !st)
    return st;
  for (const auto& tag : r.tags) {
    auto st = run(4, "INSERT OR IGNORE INTO shot_tags (shot_id, tag) VALUES (?1, ?2)",
                  [&](Stmt& s) { s.bind(1, r.id).bind(2, std::string_view(tag)); });
    if (!st) return st;
  }
  return {};
}

// Text rows go first. The four statements are prepared on each call, and the first failure ends
// the loop; the deletes before it stand unless the caller's transaction is undone.
Status delete_shot_rows(Db& db, std::string_view id) {
  if (auto st = delete_text_rows(db, id); !st) return st;
  for (const char* sql : {"DELETE FROM shots WHERE id=?1", "DELETE FROM shot_folders WHERE shot_id=?1",
                          "DELETE FROM shot_tags WHERE shot_id=?1", "DELETE FROM phash WHERE id=?1"}) {
    auto q = Stmt::prepare(db, sql);
    if (!q) return std::move(q).take_error();
    q->bind(1, id);
    if (auto st = q->run(); !st) return st;
  }
  return {};
}

Status drop_orphan_rows(Db& db) {
  // Each query walks the whole index of the shot ids of its table (a second at
  // a million shots), so it runs once per database.
  auto mark = application_id(db);
  if (!mark) return std::move(mark).take_error();
  if (*mark == kOrphanRowsSwept) return {};
  // An old index is swept once it has been realigned (library/index_rebuild.h):
  // until then each text row would cost a walk of the whole index.
  if (*mark != kTextIndexAligned) return {};
  // All ids are collected before any delete, so no `texts` row is removed while this query is
  // still stepping over that table.
  std::vector<std::string> texts;
  auto q = Stmt::prepare(db, "SELECT id FROM texts t WHERE NOT EXISTS (SELECT 1 FROM shots s WHERE s.id=t.id)");
  if (!q) return std::move(q).take_error();
  for (;;) {
    auto row = q->step();
    if (!row) return std::move(row).take_error();
    if (!*row) break;
    // A row whose id cannot be read as text is skipped.
    if (auto id = q->text(0)) texts.push_back(std::move(id).value());
  }
  return with_transaction(db, [&]() -> Status {
    for (const auto& id : texts) {
      if (auto st = delete_text_rows(db, id); !st) return st;
    }
    Status st = db.exec(
        "DELETE FROM shot_folders WHERE NOT EXISTS (SELECT 1 FROM shots s WHERE s.id=shot_id);"
        "DELETE FROM shot_tags WHERE NOT EXISTS (SELECT 1 FROM shots s WHERE s.id=shot_id);"
        "DELETE FROM phash WHERE NOT EXISTS (SELECT 1 FROM shots s WHERE s.id=phash.id);");
    if (!st) return st;
    // The mark is written last and only after every delete succeeded. From then on the check above
    // returns at once.
    return db.exec("PRAGMA application_id=" + std::to_string(kOrphanRowsSwept));
  });
}

}  // namespace mir
