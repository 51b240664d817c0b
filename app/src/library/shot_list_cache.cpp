/*
 * Keeps each shot's JSON view text between listings and writes the shot list from those texts.
 * `write` follows the state, reads or refreshes the folder index, then asks `entry` for each shot.
 * `entry` rebuilds a text only when the packed key from `append_view_key` differs from the one at
 * the front of the entry's blob. Listed shots are sorted newest first, and the time and guard
 * values are spliced in at offsets `make` recorded. `write_table` and `write_head` feed
 * `write_shot_table` instead, keeping only per-position file checks, and `prepare_shot_list` hands
 * `adopt_index` folders read off the lock.
 */
#include "library/shot_list_cache.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>

#include "common/json_out.h"
#include "common/time.h"
#include "library/paths.h"
#include "library/shot_table.h"
#include "library/thumbnails.h"
#include "util/text_hash.h"

namespace mir {

namespace {

// The blank values a cached text is made with, cut out again. Each piece can
// only occur once in a view's text: inside a JSON string every quote is escaped.
constexpr std::string_view kTimeBlank = R"(,"days_left":null,"trash_left":null,"cleanup":false)";
constexpr std::string_view kGuardBlank = R"(,"guarded":false)";

// Appends the value's raw bytes in the machine's own layout; the key is only compared byte for
// byte with keys built the same way in this process.
template <class T>
  requires std::is_arithmetic_v<T>
void put(std::string& key, T v) {
  key.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// A 32-bit length goes before the bytes so neighbouring texts cannot run together: "ab" then "c"
// and "a" then "bc" give different keys.
void put(std::string& key, std::string_view s) {
  put(key, static_cast<std::uint32_t>(s.size()));
  key.append(s);
}
void put(std::string& key, const std::string& s) { put(key, std::string_view(s)); }

// A presence flag goes first, so an absent value and a present empty or zero one give different
// keys.
template <class T>
void put(std::string& key, const std::optional<T>& v) {
  put(key, v.has_value());
  if (v) put(key, *v);
}
void put(std::string& key, const RareText& v) {
  put(key, v.has_value());
  if (v) put(key, *v);
}

void append_opt(std::string& out, const std::optional<std::int64_t>& v) {
  if (v) append_json_number(out, *v);
  else out += "null";
}

void append_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

}  // namespace

// The size check turns any change to Record's layout into a build error at this function.
void append_view_key(std::string& key, const Record& r) {
  // Every field of the record a view shows. A new field of Record must be
  // weighed here: when the view shows it, it belongs in the key.
  static_assert(sizeof(Record) == 304, "Record changed: check append_view_key");
  put(key, std::string_view(r.id));  // first: entries are matched to shots by it
  put(key, std::string_view(r.path));
  put(key, std::string_view(r.app));
  put(key, std::string_view(r.source));
  put(key, r.width);
  put(key, r.height);
  put(key, r.bytes);
  put(key, r.ts);
  put(key, r.added);
  put(key, r.pinned);
  put(key, r.trashed);
  put(key, r.ocr);
  put(key, r.title);
  put(key, r.has_text);
  put(key, r.receipt);
  put(key, r.error);
  put(key, r.text_file);
  put(key, r.ocr_error);
  put(key, r.receipt_user);
  put(key, static_cast<std::uint32_t>(r.folders.size()));
  for (auto f : r.folders) put(key, f);
  put(key, static_cast<std::uint32_t>(r.tags.size()));
  for (const auto& t : r.tags) put(key, std::string_view(t));
}

namespace {

// Reads back the id that `append_view_key` put first: the 4-byte length, then that many bytes. A
// key shorter than the length gives an empty view, and substr clamps a length running past the
// end.
std::string_view id_in_key(std::string_view key) {
  std::uint32_t n = 0;
  if (key.size() < sizeof n) return {};
  std::memcpy(&n, key.data(), sizeof n);
  return key.substr(sizeof n, n);
}

}  // namespace

DirIndex ShotListCache::read_folders(const std::filesystem::path& library, std::int64_t settle_ns) {
  DirIndex index(settle_ns);
  index.add_folder(library);
  index.add_folder(meta_path(library, "thumbs"));
  return index;
}

// The same non-empty path keeps everything; otherwise entries, file checks and the index are
// dropped, since they describe another library's shots and files. An empty current path always
// starts anew.
void ShotListCache::follow_library(const std::filesystem::path& library) {
  if (!library_.empty() && library_ == library) return;
  library_ = library;
  files_ = DirIndex(settle_ns_);
  indexed_ = false;
  entries_.clear();
  seen_.clear();
}

void ShotListCache::follow(const LibraryState& state) {
  follow_library(state.library);
  // Only a changed shot count is caught here; a reorder at equal count is caught by `entry` when a
  // stored id differs from its shot's.
  if (entries_.size() != state.shots.size()) realign(state);
}

// The shot list lost or reordered shots (a purge, a reload): entries follow
// their shots by id, new shots get empty ones.
void ShotListCache::realign(const LibraryState& state) {
  // Entries never made (key_len 0) carry no id and are dropped. With a duplicated id, emplace
  // keeps the first entry and only the first shot with that id gets it; later ones start empty.
  TextMap<Entry> old;
  old.reserve(entries_.size());
  for (auto& e : entries_) {
    if (e.key_len) old.emplace(std::string(id_in_key(e.key())), std::move(e));
  }
  entries_.assign(state.shots.size(), Entry{});
  for (std::size_t i = 0; i < state.shots.size(); ++i) {
    auto it = old.find(state.shots[i].id);
    if (it == old.end()) continue;
    entries_[i] = std::move(it->second);
    old.erase(it);
  }
}

// Builds the view with the four changing values blanked, serialises it and cuts both blank pieces
// out. If the time piece sits at 120, it is erased and time_at is 120. The guard piece is then
// searched from 120 on in the shortened text, so it must follow the time fields. Erasing it leaves
// time_at valid, as time_at lies before it.
void ShotListCache::make(Entry& e, const LibraryState& state, const Record& r, std::int64_t now) {
  ShotView v = shot_view(state, r, now);
  v.days_left.reset();
  v.trash_left.reset();
  v.cleanup = false;
  v.guarded = false;
  std::string text = shot_view_json(v);
  auto time_at = text.find(kTimeBlank);
  if (time_at == std::string::npos) throw std::logic_error("a shot view without its time fields");
  text.erase(time_at, kTimeBlank.size());
  auto guard_at = text.find(kGuardBlank, time_at);
  if (guard_at == std::string::npos) throw std::logic_error("a shot view without its guard field");
  text.erase(guard_at, kGuardBlank.size());

  e.blob.clear();
  e.blob.reserve(key_.size() + v.thumb.size() + text.size());
  e.blob.append(key_).append(v.thumb).append(text);
  e.key_len = static_cast<std::uint32_t>(key_.size());
  e.thumb_len = static_cast<std::uint32_t>(v.thumb.size());
  e.time_at = static_cast<std::uint32_t>(time_at);
  e.guard_at = static_cast<std::uint32_t>(guard_at);
  e.checked = 0;
}

// `known` answers from the index, or with nothing when the index cannot tell, and then the disk is
// asked directly. The thumbnail is looked at only when the image is listed and the view has a
// thumb path; otherwise it counts as present, so no remake is asked for.
void ShotListCache::check_files(Entry& e, const Record& r) {
  auto listed = files_.known(r.path);
  e.listed = listed ? *listed : files_.exists(r.path);
  std::optional<bool> thumb = true;
  if (e.listed && e.thumb_len) {
    thumb = files_.known(e.thumb());
    e.thumb_present = thumb ? *thumb : files_.exists(e.thumb());
  } else {
    e.thumb_present = true;
  }
  // An answer that took a stat (a link) is asked again next time.
  e.checked = listed && thumb ? files_.version() : 0;
}

ShotListCache::Entry& ShotListCache::entry(const LibraryState& state, std::size_t i,
                                           std::int64_t now) {
  const Record& r = state.shots[i];
  key_.clear();
  append_view_key(key_, r);
  if (entries_[i].key() != key_) {
    // A stored key for another id means the list shifted at equal length. One realign moves every
    // entry to its shot, after which this one and the later ones match without being made again.
    if (entries_[i].key_len && id_in_key(entries_[i].key()) != r.id) realign(state);
    if (entries_[i].key() != key_) make(entries_[i], state, r, now);
  }
  return entries_[i];
}

// An empty path is ignored. When a listing already read the folders, the index handed in is
// dropped and the cache keeps its own.
void ShotListCache::adopt_index(const std::filesystem::path& library, DirIndex index) {
  if (library.empty()) return;
  follow_library(library);
  if (indexed_) return;
  files_ = std::move(index);
  indexed_ = true;
}

void ShotListCache::index_files() {
  if (!indexed_) {
    files_ = read_folders(library_, settle_ns_);
    indexed_ = true;
  } else {
    files_.refresh();
  }
}

void ShotListCache::write(const LibraryState& state, std::int64_t now, ThumbnailRemaker& remaker,
                          std::string& out) {
  follow(state);
  index_files();

  order_.clear();
  order_.reserve(state.shots.size());
  // 2 covers the brackets. Each shot adds its text, the blank pieces' sizes as room for the real
  // values, and 32 more bytes for the comma and values longer than their blanks, so that one
  // reserve suffices.
  std::size_t size = 2;
  for (std::size_t i = 0; i < state.shots.size(); ++i) {
    const Record& r = state.shots[i];
    Entry& e = entry(state, i, now);
    if (e.checked != files_.version()) check_files(e, r);
    // Shots whose image file is gone are left out of the list, though their entries stay.
    if (!e.listed) continue;
    if (!e.thumb_present) remaker.remake(state, r);
    order_.emplace_back(r.ts, static_cast<std::uint32_t>(i));
    size += e.text().size() + kTimeBlank.size() + kGuardBlank.size() + 32;
  }
  sort_order();

  out.reserve(out.size() + size);
  out.push_back('[');
  bool first = true;
  for (const auto& [ts, i] : order_) {
    const Entry& e = entries_[i];
    const Record& r = state.shots[i];
    ViewTimes t = view_times(state, r, now);
    std::string_view text = e.text();
    if (!first) out.push_back(',');
    first = false;
    // Rebuilds the view's text: with time_at 40 and guard_at 90, it writes bytes 0 to 39, then
    // days_left, trash_left and cleanup, then bytes 40 to 89, then guarded, then the rest.
    out.append(text.substr(0, e.time_at));
    out += R"(,"days_left":)";
    append_opt(out, t.days_left);
    out += R"(,"trash_left":)";
    append_opt(out, t.trash_left);
    out += R"(,"cleanup":)";
    append_bool(out, t.cleanup);
    out.append(text.substr(e.time_at, e.guard_at - e.time_at));
    out += R"(,"guarded":)";
    append_bool(out, t.guarded);
    out.append(text.substr(e.guard_at));
  }
  out.push_back(']');
}

void ShotListCache::sort_order() {
  std::stable_sort(order_.begin(), order_.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
}

// Sorts every shot, listed or not, then walks newest first asking the disk about each image until
// `first` are found. The cost follows `first` plus the missing files skipped, and neither the
// index nor `seen_` is touched.
void ShotListCache::write_head(const LibraryState& state, std::int64_t now,
                               ThumbnailRemaker& remaker, std::string& out, std::size_t first) {
  const std::string prefix = meta_path(library_, "thumbs").string() + "/";
  std::string thumb;
  order_.clear();
  order_.reserve(state.shots.size());
  for (std::size_t i = 0; i < state.shots.size(); ++i) {
    order_.emplace_back(state.shots[i].ts, static_cast<std::uint32_t>(i));
  }
  sort_order();
  std::vector<std::uint32_t> head;
  for (std::size_t k = 0; k < order_.size() && head.size() < first; ++k) {
    const Record& r = state.shots[order_[k].second];
    if (!DirIndex::on_disk(r.path)) continue;
    if (is_shot_id(r.id) && !DirIndex::on_disk(thumb.assign(prefix).append(r.id).append(".jpg"))) {
      remaker.remake(state, r);
    }
    head.push_back(order_[k].second);
  }
  write_shot_table(state, head, now, out);
}

void ShotListCache::write_table(const LibraryState& state, std::int64_t now,
                                ThumbnailRemaker& remaker, std::string& out,
                                std::optional<std::size_t> first) {
  follow_library(state.library);
  if (first && !(indexed_ && files_.current())) {
    // The folders are not read yet (a large library at start, two folders of
    // a million files), or they changed since (a new shot): reading them again
    // takes far longer than looking at the newest shots' files one by one.
    write_head(state, now, remaker, out, *first);
    return;
  }
  const std::string prefix = meta_path(library_, "thumbs").string() + "/";
  std::string thumb;
  index_files();
  // resize keeps earlier checks by position; the hashed path and id below notice when another shot
  // has moved into a place.
  seen_.resize(state.shots.size());
  order_.clear();
  order_.reserve(state.shots.size());
  for (std::size_t i = 0; i < state.shots.size(); ++i) {
    const Record& r = state.shots[i];
    Seen& seen = seen_[i];
    // The files of the shot at this place in the list, as the index saw them
    // last time; asked again when the index or the shot changed.
    std::uint64_t key = std::hash<std::string_view>{}(r.path) * 31 + std::hash<std::string_view>{}(r.id);
    if (seen.version != files_.version() || seen.key != key) {
      auto listed = files_.known(r.path);
      seen.listed = listed ? *listed : files_.exists(r.path);
      std::optional<bool> present = true;
      seen.thumb_present = true;
      if (seen.listed && is_shot_id(r.id)) {
        thumb.assign(prefix).append(r.id).append(".jpg");
        present = files_.known(thumb);
        seen.thumb_present = present ? *present : files_.exists(thumb);
      }
      seen.key = key;
      // An answer that took a stat (a link) is asked again next time.
      seen.version = listed && present ? files_.version() : 0;
    }
    if (!seen.listed) continue;
    if (!seen.thumb_present) remaker.remake(state, r);
    order_.emplace_back(r.ts, static_cast<std::uint32_t>(i));
  }
  sort_order();
  std::vector<std::uint32_t> order;
  order.reserve(order_.size());
  for (const auto& [ts, i] : order_) order.push_back(i);
  if (first && *first < order.size()) order.resize(*first);
  write_shot_table(state, order, now, out);
}

// The lock is taken only to read the library path and again to hand over the index, so reading the
// folders holds no lock. A poisoned lock ends this quietly, and the cache is made here when the
// state has none.
void prepare_shot_list(const SharedLibrary& lib) {
  std::filesystem::path library;
  {
    auto guard = lock_library(lib);
    if (!guard) return;
    library = (*guard)->library;
  }
  // Both folders are read off the lock: their stamps tell the first listing
  // whether they changed since.
  DirIndex index = ShotListCache::read_folders(library);
  auto guard = lock_library(lib);
  if (!guard) return;
  LibraryState& state = **guard;
  if (!state.shot_list_cache) state.shot_list_cache = std::make_shared<ShotListCache>();
  state.shot_list_cache->adopt_index(library, std::move(index));
}

}  // namespace mir
