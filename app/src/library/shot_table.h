// The shot list in columns: what `list_shot_table` answers the page. The same
// views as `list_shots`, in the same order, but one array per field instead of
// one object per shot, so that a large library travels in a fraction of the
// text and the page keeps it without an object of 26 fields per shot.
//
// A JSON array of tables of at most `kShotsPerTable` shots each, one after the
// other in list order: the web process parses a large array in pieces of whole
// elements (platform/answer_file.h), and fresh memory for one text of tens of
// megabytes costs it more than the parse. Each table is one JSON object, keys
// in this order:
//   count    the number of its shots N
//   thumbs   the thumbnail folder with its trailing "/": a shot's thumb is
//            thumbs + id + ".jpg" unless "sparse"."thumb" gives it
//   dirs, apps, sources   the distinct values, by first appearance
//   id, name     N texts: a shot's path is dirs[dir[i]] + name[i]
//   dir, app, source                            N indexes into the tables above
//   ts, added, width, height, bytes, ocr        N numbers
//   trashed, days_left, trash_left              N numbers or null
//   flags        N numbers, bits: 1 pinned, 2 cleanup, 4 has_text, 8 receipt,
//                16 receipt_user, 32 guarded, 64 error
//   title        N texts or null
//   sparse   {thumb, text_file, ocr_error, folders, tags}: for each, the
//            [i, value] pairs of the shots whose value is not the usual one
//            (the thumb above, null, null, [], [])
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "library/state.h"

namespace mir {

inline constexpr std::size_t kShotsPerTable = 1000;

// Appends the tables of the shots `order` names (indexes into state.shots, in
// list order) to `out`. The caller holds the library lock.
void write_shot_table(const LibraryState& state, const std::vector<std::uint32_t>& order,
                      std::int64_t now, std::string& out,
                      std::size_t shots_per_table = kShotsPerTable);

}  // namespace mir
