// The rows of a recognised text: `texts` and its full-text index `texts_fts`.
//
// The index cannot look a row up by its `id` column (it is not indexed), so an
// index row always sits at the rowid of its shot's `texts` row: storing or
// deleting one text finds its index row directly instead of scanning the whole
// index. A database whose index was written another way is realigned once, and
// then carries kTextIndexAligned as its application id (the schema itself is
// unchanged, and the mark travels with the file into backups and restores).
//
// Realigning a large index takes a minute, so it runs beside the open program
// in small steps: the aligned copy grows as `texts_fts_new` in rowid order,
// replaces `texts_fts`, and the replaced index is emptied and dropped. Meanwhile search reads the old index,
// which holds every text, and the writers below keep both in step: the copy at
// the rowid when the copy has reached it; the old index gets every new text,
// loses a replaced one by id (a walk of the whole index, as in the versions
// that wrote it) and keeps a removed one, which search leaves out.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "library/db.h"

namespace mir {

inline constexpr std::int64_t kTextIndexAligned = 0x4D524C31;  // "MRL1"
// Aligned, and the rows that older versions' interrupted deletes left behind
// have been dropped (a delete is one transaction now, so none come again).
inline constexpr std::int64_t kOrphanRowsSwept = 0x4D524C32;  // "MRL2"

// The shot's text row (also an empty text) and, for a text that is not empty,
// its index row; replaces what the shot had.
Status put_text_rows(Db& db, std::string_view id, std::string_view text);

// Removes the shot's text and index rows, if any.
Status delete_text_rows(Db& db, std::string_view id);

// Whether the database carries the mark of an aligned index.
Result<bool> text_index_aligned(Db& db);

// The search of the index (the match text bound as ?1, at most 5000 ids); on
// an index not yet aligned, ids whose text has been removed are left out.
const char* text_search_sql(bool aligned);

// Rebuilds the index at the rowids of the text rows unless the database is
// marked as aligned already; one transaction.
Status align_text_index(Db& db);

// The same for a database that holds no text yet (a new one, or one an older
// version made before anything was recognised): nothing to copy, so it is done
// at once.
Status align_text_index_if_empty(Db& db);

// One step of realigning in steps, one transaction: copies the next `rows`
// texts into the aligned copy, or, when none are left, puts the copy in place of
// the index and marks the database; after that each step empties the replaced
// index a little more and the last one drops it. `aligned`: the copy is in
// place; `done`: nothing is left to do (also for a database aligned already).
// `copied_to` and `last` are the rowids of the last text copied and of the last
// text row, for progress.
struct RealignStep {
  bool aligned = false;
  bool done = false;
  std::int64_t copied_to = 0;
  std::int64_t last = 0;
};
Result<RealignStep> realign_text_index_step(Db& db, std::int64_t rows);

// Whether realigning has anything left to do: the index is not aligned yet, or
// an index it replaced (or a copy) is still there.
Result<bool> text_index_work_left(Db& db);

}  // namespace mir
