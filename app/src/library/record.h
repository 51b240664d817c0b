// One shot as the library holds it: a `Record` in memory, one row of `shots`,
// and its link rows in `shot_folders` and `shot_tags` (lists keep their order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "library/db.h"
#include "library/record_fields.h"

namespace mir {

// The fields are ordered so that the small ones share words (one record per
// shot is held for the life of the program).
struct Record {
  ShotId id;           // 16 lower-case hex characters, the start of sha256
  std::string path;    // the image file
  std::string app;     // where the shot came from, as shown to the user
  std::string source;  // "clipboard", "browser", "import" or "edit"
  Digest sha256;       // of the decoded pixels (imported files: of the file's bytes)
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t bytes = 0;
  std::int64_t ts = 0;                  // capture time, ms
  std::int64_t added = 0;               // the keep time counts from here, ms
  std::optional<std::int64_t> trashed;  // when it went to the program's trash
  std::int64_t ocr = 0;                 // 0 none, 1 done, 2 failed, 3 queued
  std::optional<std::string> title;
  RareText text_file;
  RareText ocr_error;
  std::optional<std::uint32_t> keep;  // own keep time in days; 0: forever
  bool pinned = false;
  bool has_text = false;
  bool receipt = false;
  bool error = false;  // an error screen
  bool title_user = false;
  std::optional<bool> receipt_user;  // the user's verdict overrides `receipt`
  RareList<std::int64_t> folders;
  RareList<std::string> tags;

  bool operator==(const Record&) const = default;
};

// The column list of `shots` in table order, as every reader and writer names it.
inline constexpr const char* kShotColumns =
    "id,path,app,source,sha256,width,height,bytes,ts,added,pinned,trashed,ocr,title,has_text,"
    "receipt,error,text_file,ocr_error,title_user,keep,receipt_user";

// A row of the 22 columns above → a record with empty lists, or why it cannot be read.
Result<Record> read_shot_row(const Stmt& row);
// The same into a new record in place (`into` is left half filled on failure).
Status read_shot_row(const Stmt& row, Record& into);

// INSERT OR REPLACE of the record's row; no link rows.
Status save_shot_row(Db& db, const Record& r);

// Rewrites the shot's folder and tag links in list order.
Status save_shot_links(Db& db, const Record& r);

// The writes of `save_shot_row` and `save_shot_links` for many shots in a row,
// each statement prepared once (one writer per transaction; `db` outlives it).
class ShotWriter {
 public:
  explicit ShotWriter(Db& db) : db_(db) {}
  Status save_row(const Record& r);
  Status save_links(const Record& r);

 private:
  Result<Stmt*> prepared(int slot, std::string_view sql);
  Db& db_;
  std::optional<Stmt> stmts_[5];
};

// Every row that belongs to the shot: its own, its text and index rows, its
// links and its fingerprint. The caller runs it inside a transaction.
Status delete_shot_rows(Db& db, std::string_view id);

// Text, index, link and fingerprint rows whose shot has no row (left by a
// delete of an older version that was cut short); one transaction, once per
// database: a database with an aligned text index is then marked swept.
Status drop_orphan_rows(Db& db);

inline Record clone_record(const Record& r) { return r; }

// Pinned, in a folder or tagged: such a shot never expires.
inline bool is_protected(const Record& r) { return r.pinned || !r.folders.empty() || !r.tags.empty(); }

}  // namespace mir
