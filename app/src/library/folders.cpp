/*
 * Carries out the folder commands on a `LibraryState`. Each public command takes the library lock
 * and checks its input against the in-memory folder list. It then writes the database inside a
 * transaction and touches `state.folders` only when that write succeeds. Membership changes are
 * built as edited copies of the affected records and handed to `write_changed_shots`.
 * `folder_summaries` counts members from the in-memory shots, skipping trashed shots and files
 * missing on disk.
 */
#include "library/folders.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "common/unicode.h"
#include "library/changed_shots.h"
#include "library/paths.h"
#include "library/rules.h"

namespace mir {

namespace {

// The set holds views into `ids`, so it must not outlive that vector.
std::unordered_set<std::string_view> id_set(const std::vector<std::string>& ids) {
  return {ids.begin(), ids.end()};
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  // The error_code overload makes an unreadable path count as missing instead of throwing.
  return std::filesystem::exists(path, ec);
}

// Copies of the listed shots with `folder` removed; the keep time restarts for
// a shot that thereby loses its last protection.
std::vector<Record> unlink_changes(const LibraryState& state,
                                   const std::unordered_set<std::string_view>& ids,
                                   std::int64_t folder, std::int64_t now) {
  std::vector<Record> changed;
  for (const Record& r : state.shots) {
    if (!ids.contains(r.id)) continue;
    // Shots that are not listed, or not in the folder, are skipped, so the returned count is only
    // the shots that change.
    if (std::find(r.folders.begin(), r.folders.end(), folder) == r.folders.end()) continue;
    Record copy = clone_record(r);
    copy.folders.erase(folder);
    // Protection is judged on the copy after removal, so a shot still protected some other way
    // (still in another folder, say) keeps its old `added` time.
    if (!is_protected(copy)) copy.added = now;
    changed.push_back(std::move(copy));
  }
  return changed;
}

Status write_one(Db& db, std::string_view sql, const std::function<void(Stmt&)>& bind,
                 std::int64_t* rowid = nullptr) {
  return with_transaction(db, [&]() -> Status {
    auto st = Stmt::prepare(db, sql);
    if (!st) return std::move(st).take_error();
    bind(*st);
    if (auto s = st->run(); !s) return s;
    // Read inside the transaction, right after the insert, so the rowid is this insert's.
    if (rowid) *rowid = sqlite3_last_insert_rowid(db.get());
    return {};
  });
}

Folder* find_folder(std::vector<Folder>& folders, std::int64_t id) {
  for (Folder& f : folders)
    if (f.id == id) return &f;
  return nullptr;
}

}  // namespace

bool is_palette_color(std::string_view color) {
  return std::find(kFolderPalette.begin(), kFolderPalette.end(), color) != kFolderPalette.end();
}

// Both sides are lower-cased in full before a byte compare. `skip` lets a rename keep its own
// name: folder 5 renamed from "Trips" to "trips" is not a clash.
bool folder_name_taken(const std::vector<Folder>& folders, std::string_view name,
                       std::optional<std::int64_t> skip) {
  const std::string folded = lower_full(name);
  for (const Folder& f : folders) {
    if (skip && f.id == *skip) continue;
    if (lower_full(f.name) == folded) return true;
  }
  return false;
}

OrderedJson folder_summary_json(const FolderSummary& f) {
  OrderedJson j = OrderedJson::object();
  j["id"] = f.id;
  j["name"] = f.name;
  j["color"] = f.color;
  j["count"] = f.count;
  return j;
}

OrderedJson folder_summaries_json(const std::vector<FolderSummary>& list) {
  OrderedJson a = OrderedJson::array();
  for (const auto& f : list) a.push_back(folder_summary_json(f));
  return a;
}

std::vector<FolderSummary> folder_summaries(const LibraryState& state) {
  std::vector<FolderSummary> out;
  out.reserve(state.folders.size());
  // First position of each id: a repeated id in the list counts like the first.
  std::unordered_map<std::int64_t, std::size_t> slot;
  for (const Folder& f : state.folders) {
    slot.try_emplace(f.id, out.size());
    out.push_back({f.id, f.name, f.color, 0});
  }
  // Reused per shot; it holds distinct positions, so a shot that lists a folder twice counts once.
  std::vector<std::size_t> hits;
  for (const Record& r : state.shots) {
    if (r.trashed || r.folders.empty()) continue;
    hits.clear();
    for (std::int64_t id : r.folders) {
      auto it = slot.find(id);
      if (it != slot.end() && std::find(hits.begin(), hits.end(), it->second) == hits.end())
        hits.push_back(it->second);
    }
    // The file is tested on disk only for shots that passed the cheaper checks.
    if (hits.empty() || !file_exists(r.path)) continue;
    for (std::size_t i : hits) ++out[i].count;
  }
  // Folders sharing an id (never made by this program) show the same count.
  for (std::size_t i = 0; i < out.size(); ++i) out[i].count = out[slot[out[i].id]].count;
  return out;
}

Result<std::uint64_t> unlink_folder(LibraryState& state, const std::vector<std::string>& ids,
                                    std::int64_t folder, std::int64_t now) {
  // The count is taken before the write, from the shots that really held the folder.
  auto changed = unlink_changes(state, id_set(ids), folder, now);
  const std::uint64_t count = changed.size();
  if (auto st = write_changed_shots(state, changed); !st) return std::move(st).take_error();
  return count;
}

Result<std::vector<FolderSummary>> list_folders(const SharedLibrary& lib) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  return folder_summaries(**guard);
}

Result<FolderSummary> create_folder(const SharedLibrary& lib, std::string_view name,
                                    std::string_view color, std::int64_t now) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  LibraryState& s = **guard;
  // A name left empty after clamping is refused before any write.
  std::string clean = clamp_name(name, kFolderNameLimit);
  if (clean.empty()) return err("ERR:folder_name");
  if (folder_name_taken(s.folders, clean, std::nullopt)) return err("ERR:folder_exists|" + clean);
  std::string chosen = is_palette_color(color)
                           ? std::string(color)
                           : std::string(kFolderPalette[s.folders.size() % kFolderPalette.size()]);
  std::int64_t id = 0;
  auto st = write_one(
      s.db, "INSERT INTO folders (name, color, created) VALUES (?1, ?2, ?3)",
      [&](Stmt& q) { q.bind(1, std::string_view(clean)).bind(2, std::string_view(chosen)).bind(3, now); },
      &id);
  if (!st) return std::move(st).take_error();
  // The folder is appended only after the insert has committed, with the database's rowid as its
  // id.
  s.folders.push_back({id, clean, chosen});
  return FolderSummary{id, std::move(clean), std::move(chosen), 0};
}

Status rename_folder(const SharedLibrary& lib, std::int64_t id, std::string_view name) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  LibraryState& s = **guard;
  std::string clean = clamp_name(name, kFolderNameLimit);
  if (clean.empty()) return err("ERR:folder_name");
  if (folder_name_taken(s.folders, clean, id)) return err("ERR:folder_exists|" + clean);
  auto st = write_one(s.db, "UPDATE folders SET name=?1 WHERE id=?2",
                      [&](Stmt& q) { q.bind(1, std::string_view(clean)).bind(2, id); });
  // An unknown id updates no row and finds no folder, so it succeeds with no change.
  if (!st) return st;
  if (Folder* f = find_folder(s.folders, id)) f->name = std::move(clean);
  return {};
}

Status set_folder_color(const SharedLibrary& lib, std::int64_t id, std::string_view color) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  LibraryState& s = **guard;
  // A colour outside the palette returns success without touching the database.
  if (!is_palette_color(color)) return {};
  auto st = write_one(s.db, "UPDATE folders SET color=?1 WHERE id=?2",
                      [&](Stmt& q) { q.bind(1, color).bind(2, id); });
  if (!st) return st;
  if (Folder* f = find_folder(s.folders, id)) f->color = std::string(color);
  return {};
}

Result<std::uint64_t> delete_folder(const SharedLibrary& lib, std::int64_t id, std::int64_t now) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  LibraryState& s = **guard;

  std::unordered_set<std::string_view> members;
  for (const Record& r : s.shots)
    if (std::find(r.folders.begin(), r.folders.end(), id) != r.folders.end()) members.insert(r.id);
  auto changed = unlink_changes(s, members, id, now);
  const std::uint64_t count = changed.size();

  // The links and the folder row go together: a failure leaves both in place.
  auto st = write_changed_shots(s, changed, [&]() -> Status {
    auto q = Stmt::prepare(s.db, "DELETE FROM folders WHERE id=?1");
    if (!q) return std::move(q).take_error();
    q->bind(1, id);
    return q->run();
  });
  if (!st) return std::move(st).take_error();

  std::erase_if(s.folders, [id](const Folder& f) { return f.id == id; });
  bool rules_changed = false;
  for (Rule& r : s.rules) {
    if (r.folder != id) continue;
    r.folder.reset();
    // A rule with no folder, no tag and no `keep` left is switched off.
    if (r.tag.empty() && !r.keep) r.on = false;
    rules_changed = true;
  }
  // The list in memory is the master copy; a failed file write is made good by
  // the next one.
  if (rules_changed) (void)save_rules_file(s.library, s.rules);
  return count;
}

Result<std::uint64_t> add_to_folder(const SharedLibrary& lib, const std::vector<std::string>& ids,
                                    std::int64_t folder) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  LibraryState& s = **guard;
  // An unknown folder is refused before any write.
  if (!find_folder(s.folders, folder)) return not_found_error();
  const auto wanted = id_set(ids);
  std::vector<Record> changed;
  for (const Record& r : s.shots) {
    if (!wanted.contains(r.id)) continue;
    // Shots already in the folder are not rewritten or counted.
    if (std::find(r.folders.begin(), r.folders.end(), folder) != r.folders.end()) continue;
    Record copy = clone_record(r);
    copy.folders.push_back(folder);
    // Adding a shot to a folder takes it out of the trash.
    copy.trashed.reset();
    changed.push_back(std::move(copy));
  }
  const std::uint64_t count = changed.size();
  if (auto st = write_changed_shots(s, changed); !st) return std::move(st).take_error();
  return count;
}

Result<std::uint64_t> remove_from_folder(const SharedLibrary& lib,
                                         const std::vector<std::string>& ids, std::int64_t folder,
                                         std::int64_t now) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  // `unlink_folder` expects the lock to be held, so it is called under this guard.
  return unlink_folder(**guard, ids, folder, now);
}

}  // namespace mir
