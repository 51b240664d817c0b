/*
 * Writes the shot list as a JSON array of column tables. `write_shot_table` cuts `order` into
 * chunks of at most `per` shots and calls `write_table` for each, reusing one `Columns` so that
 * the column strings keep their memory. `write_table` fills every column in one pass over its
 * records and numbers dir, app and source values through a `Table` each. It gathers unusual values
 * into sparse [i, value] pairs and then writes the object.
 */
#include "library/shot_table.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "common/json_out.h"
#include "library/paths.h"
#include "library/thumbnails.h"
#include "library/views.h"

namespace mir {

namespace {

void put_number(std::string& out, std::int64_t v) { append_json_number(out, v); }
void put_number(std::string& out, std::uint64_t v) { append_json_number(out, v); }

void put_number(std::string& out, const std::optional<std::int64_t>& v) {
  if (v) append_json_number(out, *v);
  else out += "null";
}

void put_string(std::string& out, const std::optional<std::string>& s) {
  if (s) append_json_string(out, *s);
  else out += "null";
}

// The distinct values of a field, by first appearance. The views point into
// the records, which the lock keeps; neighbours in the list mostly share one.
struct Table {
  // Its views point into the records and the path strings, so a Table is only valid within one
  // table's writing under the lock.
  std::unordered_map<std::string_view, std::uint32_t> index;
  std::vector<std::string_view> values;
  std::string_view last;
  std::uint32_t last_index = UINT32_MAX;

  // A run of equal neighbours returns the last index without hashing. For example, dirs "/a/",
  // "/a/", "/b/" give 0, 0, 1. The UINT32_MAX check keeps an empty first value from matching the
  // empty default of `last` and returning UINT32_MAX.
  std::uint32_t of(std::string_view v) {
    if (last_index != UINT32_MAX && v == last) return last_index;
    auto [it, added] = index.try_emplace(v, static_cast<std::uint32_t>(values.size()));
    if (added) values.push_back(v);
    last = v;
    last_index = it->second;
    return last_index;
  }
};

constexpr std::uint64_t kPinned = 1, kCleanup = 2, kHasText = 4, kReceipt = 8, kReceiptUser = 16,
                        kGuarded = 32, kError = 64;

// The columns of one table, filled in one pass over its records; kept from
// table to table, so that their memory is taken once.
struct Columns {
  // kNames must list the names in this enum's order, because `write_table` writes column k under
  // kNames[k].
  enum { kId, kName, kDir, kApp, kSource, kTs, kAdded, kWidth, kHeight, kBytes, kOcr, kTrashed,
         kDaysLeft, kTrashLeft, kFlags, kTitle, kCount };
  static constexpr std::string_view kNames[kCount] = {
      "id", "name", "dir", "app", "source", "ts", "added", "width", "height", "bytes", "ocr",
      "trashed", "days_left", "trash_left", "flags", "title"};
  enum { kThumb, kTextFile, kOcrError, kFolders, kTags, kSparse };
  static constexpr std::string_view kSparseNames[kSparse] = {"thumb", "text_file", "ocr_error",
                                                             "folders", "tags"};
  std::string c[kCount];
  std::string sparse[kSparse];
};

// One table of the shots order[from, to).
void write_table(const LibraryState& state, const std::vector<std::uint32_t>& order,
                 std::size_t from, std::size_t to, std::int64_t now, const std::string& thumbs,
                 Columns& columns, std::string& out) {
  const std::size_t n = to - from;
  Table dirs, apps, sources;
  // It must name the same columns in the same order as Columns; only the counts are tied by
  // kColumns and kSparse.
  enum { kId, kName, kDir, kApp, kSource, kTs, kAdded, kWidth, kHeight, kBytes, kOcr, kTrashed,
         kDaysLeft, kTrashLeft, kFlags, kTitle, kColumns = Columns::kCount };
  enum { kThumb, kTextFile, kOcrError, kFolders, kTags, kSparse = Columns::kSparse };
  auto& c = columns.c;
  auto& sparse = columns.sparse;
  for (auto& col : c) col.clear();
  for (auto& col : sparse) col.clear();
  // The pair [i, ...] of a sparse column, its value to follow.
  auto pair = [&](int k, std::size_t i) -> std::string& {
    std::string& col = sparse[k];
    if (!col.empty()) col.push_back(',');
    col.push_back('[');
    put_number(col, std::uint64_t{i});
    col.push_back(',');
    return col;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const Record& r = state.shots[order[from + i]];
    // A comma goes into every dense column before each later shot, so each column ends with
    // exactly n values.
    if (i) {
      for (auto& col : c) col.push_back(',');
    }
    ViewTimes t = view_times(state, r, now);
    std::string_view path(r.path);
    // Splits at the last slash: "/p/q.png" gives dir "/p/" and name "q.png"; a path without a
    // slash gives dir "" and the whole path as its name. dirs[dir] + name gives the path back.
    auto slash = path.rfind('/');
    std::size_t cut = slash == std::string_view::npos ? 0 : slash + 1;
    append_json_string(c[kId], r.id);
    append_json_string(c[kName], path.substr(cut));
    put_number(c[kDir], std::uint64_t{dirs.of(path.substr(0, cut))});
    put_number(c[kApp], std::uint64_t{apps.of(r.app)});
    put_number(c[kSource], std::uint64_t{sources.of(r.source)});
    put_number(c[kTs], r.ts);
    put_number(c[kAdded], r.added);
    put_number(c[kWidth], std::uint64_t{r.width});
    put_number(c[kHeight], std::uint64_t{r.height});
    put_number(c[kBytes], r.bytes);
    put_number(c[kOcr], r.ocr);
    put_number(c[kTrashed], r.trashed);
    put_number(c[kDaysLeft], t.days_left);
    put_number(c[kTrashLeft], t.trash_left);
    put_number(c[kFlags], (r.pinned ? kPinned : 0) | (t.cleanup ? kCleanup : 0) |
                              (r.has_text ? kHasText : 0) | (effective_receipt(r) ? kReceipt : 0) |
                              (r.receipt_user ? kReceiptUser : 0) | (t.guarded ? kGuarded : 0) |
                              (r.error ? kError : 0));
    put_string(c[kTitle], r.title);
    // A shot without a shot id has no thumbnail (the view's thumb is empty).
    if (!is_shot_id(r.id)) pair(kThumb, i) += "\"\"]";
    if (r.text_file) {
      append_json_string(pair(kTextFile, i), *r.text_file);
      sparse[kTextFile].push_back(']');
    }
    if (r.ocr_error) {
      append_json_string(pair(kOcrError, i), *r.ocr_error);
      sparse[kOcrError].push_back(']');
    }
    // Empty lists are left out; others are written as [i,[v1,v2,...]].
    auto list = [&](int column, const auto& values, auto put) {
      if (values.empty()) return;
      std::string& col = pair(column, i);
      col.push_back('[');
      for (std::size_t k = 0; k < values.size(); ++k) {
        if (k) col.push_back(',');
        put(col, values[k]);
      }
      col += "]]";
    };
    list(kFolders, r.folders, [](std::string& col, auto id) { put_number(col, id); });
    list(kTags, r.tags, [](std::string& col, const std::string& tag) { append_json_string(col, tag); });
  }

  // `first` drops the leading comma, which only the sparse object's first key needs.
  auto array = [&](std::string_view key, std::string_view items, bool first = false) {
    if (!first) out.push_back(',');
    out.push_back('"');
    out += key;
    out += "\":[";
    out += items;
    out.push_back(']');
  };
  auto values = [&](std::string_view key, const Table& table) {
    std::string items;
    for (auto v : table.values) {
      if (!items.empty()) items.push_back(',');
      append_json_string(items, v);
    }
    array(key, items);
  };
  // "count" comes first with no comma; every later key is written by `array`, which puts its own
  // comma before it.
  out += "{\"count\":";
  put_number(out, std::uint64_t{n});
  out += ",\"thumbs\":";
  append_json_string(out, thumbs);
  values("dirs", dirs);
  values("apps", apps);
  values("sources", sources);
  for (int k = 0; k < kColumns; ++k) array(Columns::kNames[k], c[k]);
  out += ",\"sparse\":{";
  for (int k = 0; k < kSparse; ++k) array(Columns::kSparseNames[k], sparse[k], k == 0);
  out += "}}";
}

}  // namespace

void write_shot_table(const LibraryState& state, const std::vector<std::uint32_t>& order,
                      std::int64_t now, std::string& out, std::size_t shots_per_table) {
  const std::string thumbs = meta_path(state.library, "thumbs").string() + "/";
  // A chunk size of 0 is raised to 1, because `from += 0` would never reach the end. An empty
  // order writes "[]".
  const std::size_t per = std::max<std::size_t>(1, shots_per_table);
  Columns columns;
  // A guess at the size that spares most of the growing.
  out.reserve(out.size() + 64 + order.size() * 200);
  out.push_back('[');
  // The last chunk may be shorter: 2500 shots at 1000 per table give tables of 1000, 1000 and 500.
  for (std::size_t from = 0; from < order.size(); from += per) {
    if (from) out.push_back(',');
    write_table(state, order, from, std::min(order.size(), from + per), now, thumbs, columns, out);
  }
  out.push_back(']');
}

}  // namespace mir
