#include "library/shot_table.h"

#include <charconv>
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

void put_number(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void put_number(std::string& out, const std::optional<std::int64_t>& v) {
  if (v) put_number(out, *v);
  else out += "null";
}

void put_number(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void put_string(std::string& out, const std::optional<std::string>& s) {
  if (s) append_json_string(out, *s);
  else out += "null";
}

// The distinct values of a field, by first appearance. The views point into
// the records, which the lock keeps; neighbours in the list mostly share one.
struct Table {
  std::unordered_map<std::string_view, std::uint32_t> index;
  std::vector<std::string_view> values;
  std::string_view last;
  std::uint32_t last_index = UINT32_MAX;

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

}  // namespace

void write_shot_table(const LibraryState& state, const std::vector<std::uint32_t>& order,
                      std::int64_t now, std::string& out) {
  const std::string thumbs = meta_path(state.library, "thumbs").string() + "/";
  const std::size_t n = order.size();
  Table dirs, apps, sources;
  // The columns, filled in one pass over the records; the sizes are a guess
  // that spares most of the growing.
  enum { kId, kName, kDir, kApp, kSource, kTs, kAdded, kWidth, kHeight, kBytes, kOcr, kTrashed,
         kDaysLeft, kTrashLeft, kFlags, kTitle, kColumns };
  static constexpr std::string_view kNames[kColumns] = {
      "id", "name", "dir", "app", "source", "ts", "added", "width", "height", "bytes", "ocr",
      "trashed", "days_left", "trash_left", "flags", "title"};
  static constexpr std::size_t kGuess[kColumns] = {19, 40, 2, 2, 2, 14, 14, 5, 5, 8, 2, 5, 3, 5, 3, 48};
  std::string c[kColumns];
  for (int k = 0; k < kColumns; ++k) c[k].reserve(n * kGuess[k]);
  enum { kThumb, kTextFile, kOcrError, kFolders, kTags, kSparse };
  static constexpr std::string_view kSparseNames[kSparse] = {"thumb", "text_file", "ocr_error",
                                                             "folders", "tags"};
  std::string sparse[kSparse];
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
    const Record& r = state.shots[order[i]];
    if (i) {
      for (auto& col : c) col.push_back(',');
    }
    ViewTimes t = view_times(state, r, now);
    std::string_view path(r.path);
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
    if (!r.folders.empty()) {
      std::string& col = pair(kFolders, i);
      col.push_back('[');
      for (std::size_t k = 0; k < r.folders.size(); ++k) {
        if (k) col.push_back(',');
        put_number(col, r.folders[k]);
      }
      col += "]]";
    }
    if (!r.tags.empty()) {
      std::string& col = pair(kTags, i);
      col.push_back('[');
      for (std::size_t k = 0; k < r.tags.size(); ++k) {
        if (k) col.push_back(',');
        append_json_string(col, r.tags[k]);
      }
      col += "]]";
    }
  }

  std::size_t size = 256 + thumbs.size();
  for (const auto& col : c) size += col.size() + 16;
  for (const auto& col : sparse) size += col.size() + 16;
  for (const Table* table : {&dirs, &apps, &sources}) {
    for (auto v : table->values) size += v.size() + 8;
  }
  out.reserve(out.size() + size);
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
  out += "{\"count\":";
  put_number(out, std::uint64_t{n});
  out += ",\"thumbs\":";
  append_json_string(out, thumbs);
  values("dirs", dirs);
  values("apps", apps);
  values("sources", sources);
  for (int k = 0; k < kColumns; ++k) array(kNames[k], c[k]);
  out += ",\"sparse\":{";
  for (int k = 0; k < kSparse; ++k) array(kSparseNames[k], sparse[k], k == 0);
  out += "}}";
}

}  // namespace mir
