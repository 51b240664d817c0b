/*
 * Edits the tags carried on shot records in a library's memory and writes the changes. Every
 * comparison folds both texts with lower_full, through a FoldCache, and compares the results. Each
 * command builds changed clones of the affected records and hands them to write_changed_shots,
 * returning its error if that write fails. untag_changes and write_counted are shared by
 * remove_tag_from_shots and delete_tag. add_tag and rename_tag first pick the written form to
 * store, through canonical_tag or their own scan.
 */
#include "library/tags.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "common/unicode.h"
#include "library/changed_shots.h"
#include "library/rules.h"

namespace mir {

namespace {

// The views point into the strings of `ids`, so the set must not outlive that vector; duplicate
// ids collapse into one entry.
std::unordered_set<std::string_view> id_set(const std::vector<std::string>& ids) {
  return {ids.begin(), ids.end()};
}

// Clones only the listed shots that carry some form of `tag` and strips every form from the clone,
// so tags {"Trip","x"} with tag "TRIP" become {"x"}; `state` is only read, so nothing changes
// until the returned records are written.
std::vector<Record> untag_changes(const LibraryState& state,
                                  const std::unordered_set<std::string_view>& ids,
                                  std::string_view tag, std::int64_t now) {
  const std::string folded = lower_full(tag);
  FoldCache cache;
  std::vector<Record> changed;
  for (const Record& r : state.shots) {
    if (!ids.contains(r.id)) continue;
    auto hit = [&](const std::string& t) { return cache.fold(t) == folded; };
    if (std::none_of(r.tags.begin(), r.tags.end(), hit)) continue;
    Record copy = clone_record(r);
    copy.tags.erase_if(hit);
    // is_protected is judged on the stripped copy, so a shot that has just lost its last tag can
    // get a fresh `added`.
    if (!is_protected(copy)) copy.added = now;
    changed.push_back(std::move(copy));
  }
  return changed;
}

// The answer is the number of records handed over, read before the call because
// write_changed_shots takes the vector by non-const reference.
Result<std::uint64_t> write_counted(LibraryState& state, std::vector<Record>& changed) {
  const std::uint64_t count = changed.size();
  if (auto st = write_changed_shots(state, changed); !st) return std::move(st).take_error();
  return count;
}

}  // namespace

Result<std::string> normalize_tag(std::string_view text) {
  // npos means the text is empty or all '#', and then everything is dropped: "##trip" gives
  // "trip", while "###" gives "" and so "ERR:tag_name".
  std::size_t hashes = text.find_first_not_of('#');
  text.remove_prefix(hashes == std::string_view::npos ? text.size() : hashes);
  std::string clean = clamp_name(text, kTagLimit);
  if (clean.empty()) return err("ERR:tag_name");
  return clean;
}

// Trash is included and the first match wins: shots carrying "Trip" then "trip" make "TRIP" store
// as "Trip"; with no match the text is kept as given.
std::string canonical_tag(const ShotList& shots, std::string_view tag) {
  const std::string folded = lower_full(tag);
  FoldCache cache;
  for (const Record& r : shots)
    for (const std::string& t : r.tags)
      if (cache.fold(t) == folded) return t;
  return std::string(tag);
}

OrderedJson tag_summary_json(const TagSummary& t) {
  OrderedJson j = OrderedJson::object();
  j["name"] = t.name;
  j["count"] = t.count;
  return j;
}

OrderedJson tag_summaries_json(const std::vector<TagSummary>& list) {
  OrderedJson a = OrderedJson::array();
  for (const auto& t : list) a.push_back(tag_summary_json(t));
  return a;
}

std::vector<TagSummary> tag_summaries(const ShotList& shots) {
  // std::string orders by unsigned bytes, which for UTF-8 is code point order.
  std::map<std::string, TagSummary> groups;
  FoldCache cache;
  for (const Record& r : shots) {
    for (const std::string& t : r.tags) {
      // Keyed by the folded text; the first form met names the group, and a trashed shot still
      // creates the group but adds nothing to its count, so a tag found only in the trash is
      // listed with count 0.
      auto [it, fresh] = groups.try_emplace(cache.fold(t));
      if (fresh) it->second.name = t;
      if (!r.trashed) ++it->second.count;
    }
  }
  std::vector<TagSummary> out;
  out.reserve(groups.size());
  for (auto& [key, summary] : groups) out.push_back(std::move(summary));
  return out;
}

Result<std::uint64_t> remove_tag_from_shots(LibraryState& state,
                                            const std::vector<std::string>& ids,
                                            std::string_view tag, std::int64_t now) {
  // The count is of shots changed, not of tag forms removed; listed shots without the tag are not
  // counted.
  auto changed = untag_changes(state, id_set(ids), tag, now);
  return write_counted(state, changed);
}

Result<std::vector<TagSummary>> list_tags(const SharedLibrary& lib) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  return tag_summaries((*guard)->shots);
}

Result<std::string> add_tag(const SharedLibrary& lib, const std::vector<std::string>& ids,
                            std::string_view tag) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  LibraryState& s = **guard;
  auto clean = normalize_tag(tag);
  if (!clean) return std::move(clean).take_error();
  // Normalized first, then replaced by an existing form, so adding "#trip" where "Trip" exists
  // stores "Trip".
  std::string form = canonical_tag(s.shots, *clean);
  const std::string folded = lower_full(form);
  const auto wanted = id_set(ids);
  FoldCache cache;
  std::vector<Record> changed;
  for (const Record& r : s.shots) {
    if (!wanted.contains(r.id)) continue;
    // A shot already carrying any form is skipped, which keeps one form per shot and leaves that
    // shot's trash state alone.
    if (std::any_of(r.tags.begin(), r.tags.end(),
                    [&](const std::string& t) { return cache.fold(t) == folded; }))
      continue;
    Record copy = clone_record(r);
    copy.tags.push_back(form);
    // Taking a new tag brings the shot out of the trash.
    copy.trashed.reset();
    changed.push_back(std::move(copy));
  }
  if (auto st = write_changed_shots(s, changed); !st) return std::move(st).take_error();
  // The form is answered even when no listed shot changed.
  return form;
}

Result<std::uint64_t> remove_tag(const SharedLibrary& lib, const std::vector<std::string>& ids,
                                 std::string_view tag, std::int64_t now) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  return remove_tag_from_shots(**guard, ids, tag, now);
}

Result<std::string> rename_tag(const SharedLibrary& lib, std::string_view old,
                               std::string_view name) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  LibraryState& s = **guard;
  auto fresh = normalize_tag(name);
  if (!fresh) return std::move(fresh).take_error();

  const std::string old_folded = lower_full(old);
  const std::string new_folded = lower_full(*fresh);
  FoldCache cache;
  // An existing other form of the new name wins, so the rename merges into it;
  // a rename that only changes letter case takes the new letters.
  std::string form = *fresh;
  bool found = false;
  for (const Record& r : s.shots) {
    for (const std::string& t : r.tags) {
      const std::string& f = cache.fold(t);
      // The f != old_folded test keeps a case-only rename from finding its own old form: renaming
      // "trip" to "TRIP" stores "TRIP", while renaming "trip" to "Travel" where "travel" exists
      // stores "travel".
      if (f == new_folded && f != old_folded) {
        form = t;
        found = true;
        break;
      }
    }
    if (found) break;
  }
  const std::string form_folded = lower_full(form);

  std::vector<Record> changed;
  // Only shots carrying the old tag change; shots with just the target form keep their tags as
  // they are.
  for (const Record& r : s.shots) {
    if (std::none_of(r.tags.begin(), r.tags.end(),
                     [&](const std::string& t) { return cache.fold(t) == old_folded; }))
      continue;
    Record copy = clone_record(r);
    // Old forms and any form of the target go together and one form is appended, so a shot with
    // both "trip" and "travel" ends with a single "travel", now last in its list.
    copy.tags.erase_if([&](const std::string& t) {
      const std::string& f = cache.fold(t);
      return f == old_folded || f == form_folded;
    });
    copy.tags.push_back(form);
    changed.push_back(std::move(copy));
  }
  if (auto st = write_changed_shots(s, changed); !st) return std::move(st).take_error();

  bool rules_changed = false;
  // Rules are edited only after the shot write succeeded, so a failed write leaves them untouched.
  for (Rule& r : s.rules) {
    // An empty rule tag means "no tag", never a tag to rename.
    if (r.tag.empty() || cache.fold(r.tag) != old_folded) continue;
    r.tag = form;
    rules_changed = true;
  }
  // The list in memory is the master copy; a failed file write is made good by
  // the next one.
  if (rules_changed) (void)save_rules_file(s.library, s.rules);
  return form;
}

Result<std::uint64_t> delete_tag(const SharedLibrary& lib, std::string_view tag, std::int64_t now) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  LibraryState& s = **guard;
  const std::string folded = lower_full(tag);
  FoldCache cache;
  // Views into the shots' ids, which stay valid because nothing alters the list before
  // write_counted; trashed shots are checked too, and the inner break records each shot once.
  std::unordered_set<std::string_view> carriers;
  for (const Record& r : s.shots)
    for (const std::string& t : r.tags)
      if (cache.fold(t) == folded) {
        carriers.insert(r.id);
        break;
      }
  // The carriers serve as the id list, so untag_changes strips every form from exactly the shots
  // that have one.
  auto changed = untag_changes(s, carriers, tag, now);
  return write_counted(s, changed);
}

}  // namespace mir
