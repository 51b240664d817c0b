#include "library/views.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "common/time.h"
#include "library/thumbnails.h"
#include "platform/event_sink.h"

namespace mir {

namespace {

std::int64_t keep_days_of(const LibraryState& state, const Record& r) {
  return r.keep ? std::int64_t{*r.keep} : std::int64_t{state.settings.keep_days};
}

// ceil(ms / day) in floating point, never below 0.
std::int64_t days_up(std::int64_t ms) {
  double d = std::ceil(static_cast<double>(ms) / static_cast<double>(kDayMs));
  return d <= 0 ? 0 : static_cast<std::int64_t>(d);
}

bool file_exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool effective_receipt(const Record& r) { return r.receipt_user ? *r.receipt_user : r.receipt; }

ShotView shot_view(const LibraryState& state, const Record& r, std::int64_t now) {
  ShotView v;
  v.id = r.id;
  v.path = r.path;
  if (auto thumb = thumbnail_path(state.library, r.id)) v.thumb = thumb->string();
  v.app = r.app;
  v.source = r.source;
  v.ts = r.ts;
  v.added = r.added;
  v.width = r.width;
  v.height = r.height;
  v.bytes = r.bytes;
  v.pinned = r.pinned;
  v.trashed = r.trashed;
  std::int64_t days = keep_days_of(state, r);
  if (!is_protected(r) && days != 0) {
    v.days_left = days_up(sat_sub(sat_add(r.added, sat_mul(days, kDayMs)), now));
  }
  if (r.trashed) v.trash_left = days_up(sat_sub(sat_add(*r.trashed, kTrashKeepMs), now));
  v.cleanup = is_cleanup_candidate(state, r, now);
  v.ocr = r.ocr;
  v.title = r.title;
  v.has_text = r.has_text;
  v.receipt = effective_receipt(r);
  v.receipt_user = r.receipt_user.has_value();
  v.guarded = v.receipt && state.settings.protect_receipts;
  v.error = r.error;
  v.text_file = r.text_file;
  v.ocr_error = r.ocr_error;
  v.folders = r.folders;
  v.tags = r.tags;
  return v;
}

ShotView shot_view(const LibraryState& state, const Record& r) { return shot_view(state, r, now_ms()); }

void serialize_bytes_field(JsonOut& out, std::uint64_t bytes) { out.field("bytes", bytes); }

void serialize_shot_view(const ShotView& v, JsonOut& out) {
  out.begin_object();
  out.field("id", v.id).field("path", v.path).field("thumb", v.thumb).field("app", v.app);
  out.field("source", v.source).field("ts", v.ts).field("added", v.added);
  out.field("width", v.width).field("height", v.height);
  serialize_bytes_field(out, v.bytes);
  out.field("pinned", v.pinned).field("trashed", v.trashed).field("days_left", v.days_left);
  out.field("trash_left", v.trash_left).field("cleanup", v.cleanup).field("ocr", v.ocr);
  out.field("title", v.title).field("has_text", v.has_text).field("receipt", v.receipt);
  out.field("receipt_user", v.receipt_user).field("guarded", v.guarded).field("error", v.error);
  out.field("text_file", v.text_file).field("ocr_error", v.ocr_error);
  out.key("folders").begin_array();
  for (auto f : v.folders) out.value(f);
  out.end_array();
  out.key("tags").begin_array();
  for (const auto& t : v.tags) out.value(t);
  out.end_array();
  out.end_object();
}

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
  if (state.settings.protect_receipts && effective_receipt(r)) return false;
  return sat_add(r.added, sat_mul(days, kDayMs)) <= now;
}

bool is_cleanup_candidate(const LibraryState& state, const Record& r, std::int64_t now) {
  if (r.pinned || !r.folders.empty() || r.trashed || !r.tags.empty()) return false;
  if (r.keep && *r.keep == 0) return false;
  std::int64_t days = keep_days_of(state, r);
  if (days == 0) return sat_sub(now, r.added) > kTrashKeepMs - 1;
  std::int64_t remaining = sat_sub(sat_add(r.added, sat_mul(days, kDayMs)), now);
  return remaining <= std::min<std::int64_t>(days - 1, 7) * kDayMs;
}

void InlineThumbnailRemaker::remake(const LibraryState& state, const Record& r) {
  (void)remake_thumbnail(state.library, r);
}

std::vector<ShotView> list_shot_views(const LibraryState& state, std::int64_t now,
                                      ThumbnailRemaker& remaker) {
  std::vector<ShotView> views;
  views.reserve(state.shots.size());
  for (const Record& r : state.shots) {
    if (!file_exists(r.path)) continue;
    ShotView v = shot_view(state, r, now);
    if (!v.thumb.empty() && !file_exists(v.thumb)) remaker.remake(state, r);
    views.push_back(std::move(v));
  }
  std::stable_sort(views.begin(), views.end(),
                   [](const ShotView& a, const ShotView& b) { return a.ts > b.ts; });
  return views;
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
