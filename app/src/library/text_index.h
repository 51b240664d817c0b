// The rows of a recognised text: `texts` and its full-text index `texts_fts`.
//
// The index cannot look a row up by its `id` column (it is not indexed), so an
// index row always sits at the rowid of its shot's `texts` row: storing or
// deleting one text finds its index row directly instead of scanning the whole
// index. A database whose index was written another way is realigned once, and
// then carries kTextIndexAligned as its application id (the schema itself is
// unchanged, and the mark travels with the file into backups and restores).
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

// Rebuilds the index at the rowids of the text rows unless the database is
// marked as aligned already; one transaction.
Status align_text_index(Db& db);

}  // namespace mir
