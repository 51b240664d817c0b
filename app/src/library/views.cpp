/*
 * Builds the page's view of each shot from the record, the settings and a given time. This covers
 * the keep and trash countdowns, the clean-up mark and the receipt guard. Views are written as
 * JSON either from a `ShotView` or straight from the record, through one template writer. A
 * listing indexes the library and `thumbs` folders once and skips shots whose image file is
 * absent. It hands each missing thumbnail to a `ThumbnailRemaker` and sorts the rest newest first.
 */
#include "library/views.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "common/time.h"
#include "library/paths.h"
#include "library/thumbnails.h"
#include "util/dir_index.h"
#include "platform/event_sink.h"

namespace mir {

namespace {

std::int64_t keep_days_of(const LibraryState& state, const Record& r) {
  // A per-shot keep value overrides the setting. A result of 0 means kept forever, as `is_expired`
  // shows.
  return r.keep ? std::int64_t{*r.keep} : std::int64_t{state.settings.keep_days};
}

// ceil(ms / day) in floating point, never below 0.
std::int64_t days_up(std::int64_t ms) {
  // For example, 1 ms gives 1 day and `kDayMs` + 1 ms gives 2. Zero or a negative time gives 0.
  double d = std::ceil(static_cast<double>(ms) / static_cast<double>(kDayMs));
  return d <= 0 ? 0 : static_cast<std::int64_t>(d);
}

}  // namespace

// The user's own receipt choice, when set, wins over the stored flag.
bool effective_receipt(const Record& r) { return r.receipt_user ? *r.receipt_user : r.receipt; }

namespace {

// "<library>/.mirelanta/thumbs/", built once per listing.
std::string thumbs_prefix(const LibraryState& state) {
  return meta_path(state.library, "thumbs").string() + "/";
}

std::string thumb_text(const std::string& prefix, std::string_view id) {
  // An invalid id gets an empty thumbnail text, so no path outside `thumbs` is ever shown.
  return is_shot_id(id) ? std::string(prefix).append(id).append(".jpg") : std::string();
}

}  // namespace

ViewTimes view_times(const LibraryState& state, const Record& r, std::int64_t now) {
  ViewTimes t;
  std::int64_t days = keep_days_of(state, r);
  // `days_left` stays empty for protected shots and for shots kept forever.
  if (!is_protected(r) && days != 0) {
    // The saturating steps keep huge keep values from overflowing. For example, a 30-day keep with
    // the shot added 29.5 days ago leaves half a day, shown as 1.
    t.days_left = days_up(sat_sub(sat_add(r.added, sat_mul(days, kDayMs)), now));
  }
  if (r.trashed) t.trash_left = days_up(sat_sub(sat_add(*r.trashed, kTrashKeepMs), now));
  t.cleanup = is_cleanup_candidate(state, r, now);
  t.guarded = effective_receipt(r) && state.settings.protect_receipts;
  return t;
}

namespace {

ViewExtras extras_with(const LibraryState& state, const Record& r, std::int64_t now,
                       const std::string& prefix) {
  ViewExtras x;
  x.thumb = thumb_text(prefix, r.id);
  ViewTimes t = view_times(state, r, now);
  x.days_left = t.days_left;
  x.trash_left = t.trash_left;
  x.cleanup = t.cleanup;
  x.receipt = effective_receipt(r);
  x.receipt_user = r.receipt_user.has_value();
  x.guarded = t.guarded;
  return x;
}

}  // namespace

ViewExtras view_extras(const LibraryState& state, const Record& r, std::int64_t now) {
  // Builds the prefix on each call; listings reuse one prefix through `extras_with` instead.
  return extras_with(state, r, now, thumbs_prefix(state));
}

ShotView shot_view(const LibraryState& state, const Record& r, std::int64_t now) {
  ViewExtras x = view_extras(state, r, now);
  ShotView v;
  v.id = r.id;
  v.path = r.path;
  v.thumb = std::move(x.thumb);
  v.app = r.app;
  v.source = r.source;
  v.ts = r.ts;
  v.added = r.added;
  v.width = r.width;
  v.height = r.height;
  v.bytes = r.bytes;
  v.pinned = r.pinned;
  v.trashed = r.trashed;
  v.days_left = x.days_left;
  v.trash_left = x.trash_left;
  v.cleanup = x.cleanup;
  v.ocr = r.ocr;
  v.title = r.title;
  v.has_text = r.has_text;
  v.receipt = x.receipt;
  v.receipt_user = x.receipt_user;
  v.guarded = x.guarded;
  v.error = r.error;
  v.text_file = r.text_file;
  v.ocr_error = r.ocr_error;
  v.folders = r.folders;
  v.tags = r.tags;
  return v;
}

ShotView shot_view(const LibraryState& state, const Record& r) { return shot_view(state, r, now_ms()); }

void serialize_bytes_field(JsonOut& out, std::uint64_t bytes) { out.field("bytes", bytes); }

namespace {

// A text that may be absent: a view's optional or a record's rare text.
template <class T>
void maybe_text_field(JsonOut& out, std::string_view k, const T& v) {
  out.key(k);
  if (v) out.value(*v);
  else out.null();
}

// One writer for both shapes: a `ShotView` (record and extras alike), or a
// record with its extras computed on the fly.
template <class R, class X>
void write_view(JsonOut& out, const R& r, const X& x) {
  out.begin_object();
  out.field("id", std::string_view(r.id)).field("path", r.path).field("thumb", x.thumb).field("app", r.app);
  out.field("source", r.source).field("ts", r.ts).field("added", r.added);
  out.field("width", r.width).field("height", r.height);
  serialize_bytes_field(out, r.bytes);
  out.field("pinned", r.pinned).field("trashed", r.trashed).field("days_left", x.days_left);
  out.field("trash_left", x.trash_left).field("cleanup", x.cleanup).field("ocr", r.ocr);
  out.field("title", r.title).field("has_text", r.has_text).field("receipt", x.receipt);
  out.field("receipt_user", x.receipt_user).field("guarded", x.guarded).field("error", r.error);
  maybe_text_field(out, "text_file", r.text_file);
  maybe_text_field(out, "ocr_error", r.ocr_error);
  out.key("folders").begin_array();
  for (auto f : r.folders) out.value(f);
  out.end_array();
  out.key("tags").begin_array();
  for (const auto& t : r.tags) out.value(t);
  out.end_array();
  out.end_object();
}

// The listed records (image file present), newest ts first, stable; missing
// thumbnails handed to the remaker.
std::vector<const Record*> listed_records(const LibraryState& state, ThumbnailRemaker& remaker) {
  DirIndex files;
  files.add_folder(state.library);
  files.add_folder(meta_path(state.library, "thumbs"));
  const std::string prefix = thumbs_prefix(state);
  std::vector<const Record*> order;
  order.reserve(state.shots.size());
  std::string thumb;
  for (const Record& r : state.shots) {
    if (!files.exists(r.path)) continue;
    order.push_back(&r);
    // A shot with an invalid id is still listed but never handed to the remaker, since its
    // thumbnail path would be refused.
    if (!is_shot_id(r.id)) continue;
    thumb.assign(prefix).append(r.id).append(".jpg");
    if (!files.exists(thumb)) remaker.remake(state, r);
  }
  // Shots with equal `ts` keep their order from `state.shots`.
  std::stable_sort(order.begin(), order.end(),
                   [](const Record* a, const Record* b) { return a->ts > b->ts; });
  return order;
}

}  // namespace

void serialize_shot_view(const ShotView& v, JsonOut& out) { write_view(out, v, v); }

std::string shot_view_json(const ShotView& v) {
  std::string s;
  JsonOut out(s);
  serialize_shot_view(v, out);
  return s;
}

bool is_expired(const LibraryState& state, const Record& r, std::int64_t now) {
  std::int64_t days = keep_days_of(state, r);
  if (days == 0) return false;
  if (is_protected(r) || r.trashed) return false;
  // With receipt protection on, a receipt shot never expires.
  if (state.settings.protect_receipts && effective_receipt(r)) return false;
  // For example, a 7-day keep expires at exactly `added` + 7 × `kDayMs`.
  return sat_add(r.added, sat_mul(days, kDayMs)) <= now;
}

bool is_cleanup_candidate(const LibraryState& state, const Record& r, std::int64_t now) {
  // A shot the user has pinned, filed, tagged or trashed is never a clean-up candidate.
  if (r.pinned || !r.folders.empty() || r.trashed || !r.tags.empty()) return false;
  if (r.keep && *r.keep == 0) return false;
  std::int64_t days = keep_days_of(state, r);
  // When everything is kept forever, a shot becomes a candidate once it is at least `kTrashKeepMs`
  // (30 days) old.
  if (days == 0) return sat_sub(now, r.added) > kTrashKeepMs - 1;
  std::int64_t remaining = sat_sub(sat_add(r.added, sat_mul(days, kDayMs)), now);
  // A shot is marked within the last min(days − 1, 7) days of its keep time. With 30 days that is
  // the last 7 days, with 3 days the last 2, and with 1 day only once the time has run out.
  return remaining <= std::min<std::int64_t>(days - 1, 7) * kDayMs;
}

void InlineThumbnailRemaker::remake(const LibraryState& state, const Record& r) {
  (void)remake_thumbnail(state.library, r);
}

std::vector<ShotView> list_shot_views(const LibraryState& state, std::int64_t now,
                                      ThumbnailRemaker& remaker) {
  std::vector<ShotView> views;
  auto order = listed_records(state, remaker);
  views.reserve(order.size());
  for (const Record* r : order) views.push_back(shot_view(state, *r, now));
  return views;
}

std::string shot_list_json(const LibraryState& state, std::int64_t now, ThumbnailRemaker& remaker) {
  auto order = listed_records(state, remaker);
  std::string s;
  // Reserves about 640 bytes per shot, plus 2 for the brackets, to limit reallocation.
  s.reserve(order.size() * 640 + 2);
  JsonOut out(s);
  const std::string prefix = thumbs_prefix(state);
  out.begin_array();
  // Writes each shot straight from its record and computed extras, so no `ShotView` copies are
  // made.
  for (const Record* r : order) write_view(out, *r, extras_with(state, *r, now, prefix));
  out.end_array();
  return s;
}

std::vector<ShotView> list_shot_views(const LibraryState& state) {
  InlineThumbnailRemaker inline_remaker;
  return list_shot_views(state, now_ms(), inline_remaker);
}

std::string shot_views_json(const std::vector<ShotView>& views) {
  std::string s;
  s.reserve(views.size() * 640);
  JsonOut out(s);
  out.begin_array();
  for (const auto& v : views) serialize_shot_view(v, out);
  out.end_array();
  return s;
}

Status emit_shot_event(EventSink& sink, std::string_view event, const ShotView& view) {
  return sink.emit(event, shot_view_json(view));
}

}  // namespace mir
