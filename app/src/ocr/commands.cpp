/*
 * Implements the recognition and receipt commands over the shared library. Each command locks the
 * library through lock_library, then reads or changes shots. Changes go through save_rows, which
 * writes edited clones and swaps them into memory. recognize_shots marks shots with ocr state 3,
 * the state the queue thread selects, and raises the wake flag so the thread notices. ocr_region
 * copies what it needs under the lock and runs the engine after releasing it. The receipt
 * functions set the user's mark and count the receipts that protection keeps.
 */
#include "ocr/commands.h"

#include <sys/stat.h>

#include <unordered_set>

#include <fmt/format.h>

#include "capture/clipboard_write.h"
#include "common/time.h"
#include "library/paths.h"
#include "library/recognition_wake.h"
#include "library/texts.h"
#include "ocr/recognize.h"

namespace mir {

namespace {

// The changed copies written in one transaction; memory takes them only after
// COMMIT, so a failed write leaves memory and database as they were.
Status save_rows(LibraryState& state, std::vector<Record>& changed) {
  auto st = with_transaction(state.db, [&]() -> Status {
    ShotWriter writer(state.db);
    for (const Record& r : changed) {
      if (auto s = writer.save_row(r); !s) return s;
    }
    return {};
  });
  if (!st) return st;
  // Each committed clone is moved over the in-memory record with the same id. An id that memory no
  // longer holds is skipped, and `changed` is left holding moved-from records.
  for (Record& r : changed) {
    if (Record* target = state.shots.find(r.id)) *target = std::move(r);
  }
  return {};
}

}  // namespace

std::vector<ShotView> shot_views_of(const LibraryState& state, const std::vector<std::string>& ids) {
  std::vector<ShotView> out;
  const std::int64_t now = now_ms();
  for (const auto& id : ids) {
    if (const Record* r = find_shot(state.shots, id)) out.push_back(shot_view(state, *r, now));
  }
  return out;
}

Result<std::vector<ShotView>> recognize_shots(const SharedLibrary& library, EventSink& events, bool engine_present,
                                              const std::vector<std::string>& ids) {
  auto guard = lock_library(library);
  if (!guard) return std::move(guard).take_error();
  LibraryState& state = **guard;
  // Only the ids returned here are changed, so shots in the trash keep their OCR state. The
  // find_shot call below relies on every target still being in memory under this same lock.
  const std::vector<std::string> targets = untrashed_ids(state.shots, ids);
  std::vector<Record> changed;
  changed.reserve(targets.size());
  for (const auto& id : targets) {
    Record copy = clone_record(*find_shot(state.shots, id));
    // State 3 is the one ocr_status_of counts as queued and select_batch picks up. The old error
    // is cleared so a re-queued failure shows no stale message.
    copy.ocr = 3;
    copy.ocr_error.reset();
    changed.push_back(std::move(copy));
  }
  // After a failed write nothing in memory has changed, so no progress event is sent and the wake
  // flag is not set.
  if (auto st = save_rows(state, changed); !st) return std::move(st).take_error();
  auto views = shot_views_of(state, targets);
  // The counts are taken after the swap, so they already include the newly queued shots. The wake
  // flag lets ocr_idle return early instead of sleeping out its steps.
  emit_ocr_progress(events, ocr_status_of(state, engine_present));
  set_ocr_wake();
  return views;
}

Result<OcrStatus> ocr_status(const SharedLibrary& library, bool engine_present) {
  auto guard = lock_library(library);
  if (!guard) return std::move(guard).take_error();
  return ocr_status_of(**guard, engine_present);
}

std::vector<std::string> ocr_langs(const std::optional<OcrEngine>& engine) {
  if (!engine) return {};
  return installed_languages(*engine, supported_ocr_langs());
}

Status open_ocr_log(Launcher& launcher) {
  const auto path = ocr_log_path();
  struct stat st {};
  // The first line is appended only when stat fails, which creates the log. An existing log is
  // left as it is.
  if (::stat(path.c_str(), &st) != 0) append_ocr_log(kLogCreatedLine);
  return open_with_desktop(launcher, path);
}

Result<std::string> ocr_region(AppHandle& app, const SharedLibrary& library, const std::optional<OcrEngine>& engine,
                               const std::string& id, double x, double y, double w, double h) {
  if (!engine) return err(kNoEngine);
  std::string path;
  std::vector<std::string> langs;
  {
    // Only the path and the languages are copied out under the lock. The engine then runs without
    // the lock, so a shot removed meanwhile does not stop this recognition.
    auto guard = lock_library(library);
    if (!guard) return std::move(guard).take_error();
    const Record* shot = find_shot((*guard)->shots, id);
    if (!shot) return not_found_error();
    path = shot->path;
    langs = (*guard)->settings.ocr_langs;
  }
  auto text = recognize_region(*engine, path, langs, x, y, w, h);
  if (!text) return text;
  // An empty result succeeds without touching the clipboard.
  if (!text->empty()) {
    if (auto st = copy_text_to_clipboard(app, *text); !st) return std::move(st).take_error();
  }
  return text;
}

OrderedJson receipts_info_json(const ReceiptsInfo& info) {
  OrderedJson j = OrderedJson::object();
  j["guarded"] = info.guarded;
  j["waiting"] = info.waiting;
  return j;
}

Result<std::vector<ShotView>> set_receipt(const SharedLibrary& library, const std::vector<std::string>& ids,
                                          bool receipt) {
  std::vector<ShotView> views;
  {
    auto guard = lock_library(library);
    if (!guard) return std::move(guard).take_error();
    LibraryState& state = **guard;
    // The set holds views into `ids`, which outlives it. Duplicate ids collapse, so each shot is
    // changed once, in library order. Unknown ids change nothing.
    const std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
    std::vector<Record> changed;
    for (const Record& r : state.shots) {
      if (!wanted.contains(r.id)) continue;
      Record copy = clone_record(r);
      copy.receipt_user = receipt;
      changed.push_back(std::move(copy));
    }
    if (auto st = save_rows(state, changed); !st) return std::move(st).take_error();
    // These views follow `ids`, so duplicates repeat and unknown ids are dropped.
    views = shot_views_of(state, ids);
  }
  // The log line is written after the lock is released. Its count is views.size(), so an id given
  // twice counts twice.
  append_ocr_log(fmt::format("Захист чеків: {} скрінів позначено як {}", views.size(), receipt ? "чек" : "не чек"));
  return views;
}

ReceiptsInfo receipts_info_of(const LibraryState& state, std::int64_t now) {
  ReceiptsInfo info;
  // With protection off, both counts stay zero.
  if (!state.settings.protect_receipts) return info;
  for (const Record& r : state.shots) {
    if (r.trashed || is_protected(r) || !effective_receipt(r)) continue;
    ++info.guarded;
    // A shot's own keep value overrides settings.keep_days. A keep of 0 never expires, so such a
    // shot counts as guarded but never as waiting.
    const std::int64_t keep = r.keep ? *r.keep : state.settings.keep_days;
    // A shot is waiting once now reaches added + keep·kDayMs. The saturating operations stop a
    // huge keep from wrapping round and looking expired.
    if (keep != 0 && sat_add(r.added, sat_mul(keep, kDayMs)) <= now) ++info.waiting;
  }
  return info;
}

Result<ReceiptsInfo> receipts_info(const SharedLibrary& library) {
  auto guard = lock_library(library);
  if (!guard) return std::move(guard).take_error();
  return receipts_info_of(**guard, now_ms());
}

}  // namespace mir
