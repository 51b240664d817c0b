#include "library/shot_table.h"

#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "common/json_out.h"
#include "library/paths.h"
#include "library/thumbnails.h"
#include "library/views.h"

namespace mir {

namespace {

// One array of the table, written as the shots are visited.
struct Column {
  std::string text;

  void next() {
    if (!text.empty()) text.push_back(',');
  }
  void number(std::int64_t v) {
    next();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    text.append(buf, r.ptr);
  }
  void number(std::uint64_t v) {
    next();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    text.append(buf, r.ptr);
  }
  void number(const std::optional<std::int64_t>& v) {
    if (v) return number(*v);
    next();
    text += "null";
  }
  void string(std::string_view s) {
    next();
    append_json_string(text, s);
  }
  void string(const std::optional<std::string>& s) {
    if (s) return string(std::string_view(*s));
    next();
    text += "null";
  }
  // A pair [i, value] of a sparse column; `value` is JSON text.
  void pair(std::size_t i, std::string_view value) {
    next();
    text.push_back('[');
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    text.append(buf, r.ptr);
    text.push_back(',');
    text.append(value);
    text.push_back(']');
  }
};

// The distinct values of a field, by first appearance. The views point into
// the records, which the lock keeps.
struct Table {
  std::unordered_map<std::string_view, std::uint64_t> index;
  Column values;

  std::uint64_t of(std::string_view v) {
    auto [it, added] = index.try_emplace(v, index.size());
    if (added) values.string(v);
    return it->second;
  }
};

constexpr std::uint64_t kPinned = 1, kCleanup = 2, kHasText = 4, kReceipt = 8, kReceiptUser = 16,
                        kGuarded = 32, kError = 64;

void put_array(std::string& out, std::string_view key, const Column& c) {
  out.push_back(',');
  append_json_string(out, key);
  out += ":[";
  out += c.text;
  out.push_back(']');
}

}  // namespace

void write_shot_table(const LibraryState& state, const std::vector<std::uint32_t>& order,
                      std::int64_t now, std::string& out) {
  const std::string thumbs = meta_path(state.library, "thumbs").string() + "/";
  Table dirs, apps, sources;
  enum { kId, kName, kDir, kApp, kSource, kTs, kAdded, kWidth, kHeight, kBytes, kOcr, kTrashed,
         kDaysLeft, kTrashLeft, kFlags, kTitle, kColumns };
  std::array<Column, kColumns> c;
  Column thumb, text_file, ocr_error, folders, tags;
  std::string value;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Record& r = state.shots[order[i]];
    ViewTimes x = view_times(state, r, now);
    const bool receipt = effective_receipt(r), receipt_user = r.receipt_user.has_value();
    std::string_view path(r.path);
    auto slash = path.rfind('/');
    std::size_t cut = slash == std::string_view::npos ? 0 : slash + 1;
    c[kId].string(std::string_view(r.id));
    c[kName].string(path.substr(cut));
    c[kDir].number(dirs.of(path.substr(0, cut)));
    c[kApp].number(apps.of(r.app));
    c[kSource].number(sources.of(r.source));
    c[kTs].number(r.ts);
    c[kAdded].number(r.added);
    c[kWidth].number(std::uint64_t{r.width});
    c[kHeight].number(std::uint64_t{r.height});
    c[kBytes].number(r.bytes);
    c[kOcr].number(r.ocr);
    c[kTrashed].number(r.trashed);
    c[kDaysLeft].number(x.days_left);
    c[kTrashLeft].number(x.trash_left);
    c[kFlags].number((r.pinned ? kPinned : 0) | (x.cleanup ? kCleanup : 0) |
                     (r.has_text ? kHasText : 0) | (receipt ? kReceipt : 0) |
                     (receipt_user ? kReceiptUser : 0) | (x.guarded ? kGuarded : 0) |
                     (r.error ? kError : 0));
    c[kTitle].string(r.title);
    // A shot without a shot id has no thumbnail (the view's thumb is empty).
    if (!is_shot_id(r.id)) thumb.pair(i, "\"\"");
    if (r.text_file) {
      value.clear();
      append_json_string(value, *r.text_file);
      text_file.pair(i, value);
    }
    if (r.ocr_error) {
      value.clear();
      append_json_string(value, *r.ocr_error);
      ocr_error.pair(i, value);
    }
    if (!r.folders.empty()) {
      Column list;
      for (auto f : r.folders) list.number(f);
      folders.pair(i, "[" + list.text + "]");
    }
    if (!r.tags.empty()) {
      Column list;
      for (const auto& t : r.tags) list.string(std::string_view(t));
      tags.pair(i, "[" + list.text + "]");
    }
  }

  std::size_t size = 256 + dirs.values.text.size() + apps.values.text.size() +
                     sources.values.text.size() + thumb.text.size() + text_file.text.size() +
                     ocr_error.text.size() + folders.text.size() + tags.text.size();
  for (const auto& col : c) size += col.text.size() + 16;
  out.reserve(out.size() + size);
  out += "{\"count\":";
  out += std::to_string(order.size());
  out += ",\"thumbs\":";
  append_json_string(out, thumbs);
  put_array(out, "dirs", dirs.values);
  put_array(out, "apps", apps.values);
  put_array(out, "sources", sources.values);
  static constexpr std::array<std::string_view, kColumns> kNames = {
      "id", "name", "dir", "app", "source", "ts", "added", "width", "height", "bytes", "ocr",
      "trashed", "days_left", "trash_left", "flags", "title"};
  for (std::size_t k = 0; k < kColumns; ++k) put_array(out, kNames[k], c[k]);
  out += ",\"sparse\":{";
  out.push_back('"');
  out += "thumb\":[";
  out += thumb.text;
  out += "]";
  put_array(out, "text_file", text_file);
  put_array(out, "ocr_error", ocr_error);
  put_array(out, "folders", folders);
  put_array(out, "tags", tags);
  out += "}}";
}

}  // namespace mir
