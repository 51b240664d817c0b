/*
 * Carries out the page's commands on shots and on the library folder. Changes to state go through
 * change_listed or restore_state, which edit clones of the matching records, and then through
 * commit_changed, which saves every clone in one transaction and copies them into state.shots only
 * after that succeeds. rename_shot saves its one row without a transaction, but likewise changes
 * memory only after the save. Listing reuses a ShotListCache that is made on first use. Opening,
 * revealing and serving a full image all start from shot_path.
 */
#include "library/shot_commands.h"

#include <unordered_map>
#include <unordered_set>

#include "common/time.h"
#include "common/unicode.h"
#include "library/paths.h"
#include "library/shot_list_cache.h"
#include "common/text_analysis.h"
#include "platform/file_scope.h"
#include "util/answer_buffer.h"

namespace mir {

namespace {

// This is the limit clamp_name applies to a title the user gives. A title that is empty after
// clamping makes rename_shot derive one instead.
inline constexpr std::size_t kTitleLimit = 120;

// Writes the changed copies in one transaction and only then puts them in memory.
Status commit_changed(LibraryState& state, const std::vector<Record>& writes,
                      const std::unordered_map<std::size_t, Record>& final_records) {
  // Rows are saved in the order of writes, so a record written twice ends with its later copy. The
  // lambda returns the status of the first save that fails.
  auto st = with_transaction(state.db, [&]() -> Status {
    for (const auto& r : writes) {
      if (auto s = save_shot_row(state.db, r); !s) return s;
    }
    return {};
  });
  if (!st) return st;
  for (const auto& [index, record] : final_records) state.shots[index] = record;
  return {};
}

// Applies change to a clone of each shot whose id is in ids, in list order, and commits them
// together. Ids that match no shot are skipped, and an id listed twice changes its shot once. The
// answer counts the shots written, including ones the change left as they were, and empty ids give
// 0. The caller holds the lock.
template <class Change>
Result<std::uint64_t> change_listed(LibraryState& state, const std::vector<std::string>& ids,
                                    Change change) {
  std::unordered_set<std::string_view> listed(ids.begin(), ids.end());
  std::vector<Record> writes;
  std::unordered_map<std::size_t, Record> finals;
  for (std::size_t i = 0; i < state.shots.size(); ++i) {
    const Record& r = state.shots[i];
    if (!listed.contains(r.id)) continue;
    Record copy = clone_record(r);
    change(copy);
    // The copy in writes goes to the database. The moved one in finals, keyed by position, is what
    // commit_changed puts back into memory.
    writes.push_back(copy);
    finals.emplace(i, std::move(copy));
  }
  if (auto st = commit_changed(state, writes, finals); !st) return std::move(st).take_error();
  return static_cast<std::uint64_t>(writes.size());
}

// A failed lock is answered as its error, and nothing is changed.
template <class Change>
Result<std::uint64_t> locked_change(const SharedLibrary& lib, const std::vector<std::string>& ids,
                                    Change change) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  return change_listed(**guard, ids, change);
}

}  // namespace

// id (a string), pinned (a bool) and added (an integer) must all be present, and they are checked
// in that order; the first failure names its field. trashed may be left out, and other keys are
// ignored.
Result<ShotState> read_shot_state(const OrderedJson& v) {
  if (!v.is_object()) return err(std::string("invalid type: ") + v.type_name() + ", expected struct ShotState");
  ShotState s;
  auto need = [&](const char* key) -> Result<const OrderedJson*> {
    auto it = v.find(key);
    if (it == v.end()) return err(std::string("missing field `") + key + "`");
    return &*it;
  };
  auto id = need("id");
  if (!id) return std::move(id).take_error();
  auto id_text = json_string(**id);
  if (!id_text) return err("id: " + id_text.error());
  s.id = *id_text;
  auto pinned = need("pinned");
  if (!pinned) return std::move(pinned).take_error();
  auto pinned_flag = json_bool(**pinned);
  if (!pinned_flag) return err("pinned: " + pinned_flag.error());
  s.pinned = *pinned_flag;
  auto added = need("added");
  if (!added) return std::move(added).take_error();
  auto added_ms = json_i64(**added);
  if (!added_ms) return err("added: " + added_ms.error());
  s.added = *added_ms;
  if (auto it = v.find("trashed"); it != v.end()) {
    auto t = json_opt_i64(*it);
    if (!t) return err("trashed: " + t.error());
    s.trashed = *t;
  }
  return s;
}

OrderedJson shot_state_json(const ShotState& s) {
  OrderedJson o = OrderedJson::object();
  o["id"] = s.id;
  o["pinned"] = s.pinned;
  // trashed is always written, as null when it is absent, so the object always has all four keys.
  o["trashed"] = s.trashed ? OrderedJson(*s.trashed) : OrderedJson(nullptr);
  o["added"] = s.added;
  return o;
}

Result<std::string> list_shots(const SharedLibrary& lib, ThumbnailRemaker& remaker) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  LibraryState& state = **guard;
  // The cache is made on the first listing and kept in the state for later ones.
  if (!state.shot_list_cache) state.shot_list_cache = std::make_shared<ShotListCache>();
  std::string out = take_answer_buffer();
  state.shot_list_cache->write(state, now_ms(), remaker, out);
  return out;
}

Result<std::string> list_shots(const SharedLibrary& lib) {
  InlineThumbnailRemaker remaker;
  return list_shots(lib, remaker);
}

Result<std::string> list_shot_table(const SharedLibrary& lib, ThumbnailRemaker& remaker,
                                    std::optional<std::size_t> first) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  LibraryState& state = **guard;
  if (!state.shot_list_cache) state.shot_list_cache = std::make_shared<ShotListCache>();
  std::string out = take_answer_buffer();
  state.shot_list_cache->write_table(state, now_ms(), remaker, out, first);
  return out;
}

Result<std::string> library_dir(const SharedLibrary& lib) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  return (*guard)->library.string();
}

Status open_library_folder(const SharedLibrary& lib, Launcher& launcher) {
  // library_dir copies the path and releases the lock, so the desktop is asked to open the folder
  // with no lock held.
  auto dir = library_dir(lib);
  if (!dir) return std::move(dir).take_error();
  return open_with_desktop(launcher, *dir);
}

Result<std::uint64_t> move_to_trash(LibraryState& state, const std::vector<std::string>& ids,
                                    std::int64_t now) {
  return change_listed(state, ids, [now](Record& r) {
    r.trashed = now;
    r.pinned = false;
  });
}

Result<std::uint64_t> set_pinned(const SharedLibrary& lib, const std::vector<std::string>& ids,
                                 bool pinned) {
  // now is read once, so every shot in one call gets the same time.
  std::int64_t now = now_ms();
  return locked_change(lib, ids, [&](Record& r) {
    if (pinned) {
      r.pinned = true;
      r.trashed.reset();
      return;
    }
    // Pinning also takes a shot out of the trash. Unpinning restarts added only when is_protected
    // held before and no longer holds after, so a shot that stays protected keeps its time.
    bool was_protected = is_protected(r);
    r.pinned = false;
    if (was_protected && !is_protected(r)) r.added = now;  // its keep time starts again
  });
}

Result<std::uint64_t> trash_shots(const SharedLibrary& lib, const std::vector<std::string>& ids) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  return move_to_trash(**guard, ids, now_ms());
}

Result<std::uint64_t> restore_shots(const SharedLibrary& lib, const std::vector<std::string>& ids) {
  std::int64_t now = now_ms();
  return locked_change(lib, ids, [&](Record& r) {
    r.trashed.reset();
    r.added = now;
  });
}

// pinned lists which of the ids come back pinned. A shot in ids but not in pinned ends unpinned,
// and ids found only in pinned are ignored.
Result<std::uint64_t> untrash_shots(const SharedLibrary& lib, const std::vector<std::string>& ids,
                                    const std::vector<std::string>& pinned) {
  std::unordered_set<std::string_view> pin(pinned.begin(), pinned.end());
  return locked_change(lib, ids, [&](Record& r) {
    r.trashed.reset();
    r.pinned = pin.contains(r.id);
  });
}

// Shots in the trash are still written and counted, though left unchanged.
Result<std::uint64_t> keep_shots(const SharedLibrary& lib, const std::vector<std::string>& ids) {
  std::int64_t now = now_ms();
  return locked_change(lib, ids, [&](Record& r) {
    if (!r.trashed) r.added = now;
  });
}

// Puts back pinned, trashed and added exactly as each item gives them. Unlike change_listed, each
// found item adds a write, so items [A, A] count 2 and save A's row twice, with the later values
// landing last.
Result<std::uint64_t> restore_state(const SharedLibrary& lib, const std::vector<ShotState>& items) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  LibraryState& state = **guard;
  std::vector<Record> writes;
  std::unordered_map<std::size_t, Record> finals;
  for (const auto& item : items) {
    const Record* found = find_shot(state.shots, item.id);
    if (!found) continue;
    auto index = static_cast<std::size_t>(found - &state.shots[0]);
    auto it = finals.find(index);
    // A shot named twice takes both changes in turn.
    Record copy = it != finals.end() ? it->second : clone_record(*found);
    copy.pinned = item.pinned;
    copy.trashed = item.trashed;
    copy.added = item.added;
    writes.push_back(copy);
    finals.insert_or_assign(index, std::move(copy));
  }
  if (auto st = commit_changed(state, writes, finals); !st) return std::move(st).take_error();
  return static_cast<std::uint64_t>(writes.size());
}

Result<std::optional<ShotView>> rename_shot(const SharedLibrary& lib, std::string_view id,
                                            std::string_view title) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  LibraryState& state = **guard;
  std::string normal = clamp_name(title, kTitleLimit);
  std::optional<std::string> derived;
  // An empty title clears the user's title. A title is then derived from the stored text when the
  // query gives a row, and any failure leaves no title. This lookup runs even for an unknown id.
  if (normal.empty()) {
    if (auto q = Stmt::prepare(state.db, "SELECT text FROM texts WHERE id=?1")) {
      q->bind(1, id);
      if (auto row = q->step(); row && *row) {
        if (auto text = q->text(0)) derived = analyze_text(*text).title;
      }
    }
  }
  Record* found = find_shot(state.shots, id);
  if (!found) return std::optional<ShotView>{};
  Record copy = clone_record(*found);
  if (!normal.empty()) {
    copy.title = normal;
    copy.title_user = true;
  } else {
    copy.title = derived;
    copy.title_user = false;
  }
  // Memory is replaced only after the save, so a failed save leaves the old title in place.
  if (auto st = save_shot_row(state.db, copy); !st) return std::move(st).take_error();
  *found = std::move(copy);
  return std::optional<ShotView>(shot_view(state, *found));
}

Status open_shot(const SharedLibrary& lib, Launcher& launcher, std::string_view id) {
  auto path = shot_path(lib, id);
  if (!path) return std::move(path).take_error();
  return open_with_desktop(launcher, *path);
}

Status reveal_shot(const SharedLibrary& lib, Launcher& launcher, std::string_view id) {
  auto path = shot_path(lib, id);
  if (!path) return std::move(path).take_error();
  return reveal_in_explorer(launcher, *path);
}

// The path is returned only once scope.allow_file admits it.
Result<std::string> full_image(const SharedLibrary& lib, FileScope& scope, std::string_view id) {
  auto path = shot_path(lib, id);
  if (!path) return std::move(path).take_error();
  if (auto st = scope.allow_file(*path); !st) return std::move(st).take_error();
  return std::move(path).value();
}

}  // namespace mir
