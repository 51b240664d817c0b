/*
 * Runs the library's timed upkeep: moving expired shots to the program's trash, deleting shots
 * that have stayed in that trash long enough, renewing receipts, and raising the expiry and
 * clean-up reminders. Every step that changes shots goes through `change_shots` or
 * `delete_shots_for_good`, which update `state.shots` only after the database transaction has
 * committed. `maintenance_pass` runs backup, expiry, purge and reminders under one library lock
 * and sends events only after releasing it. `MaintenanceLoop::run` repeats that pass on its own
 * thread until `stop` is called.
 */
#include "library/maintenance.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <unordered_set>

#include "common/time.h"
#include "library/paths.h"
#include "library/thumbnails.h"
#include "library/views.h"
#include "platform/event_sink.h"
#include "platform/trash.h"

namespace mir {
namespace fs = std::filesystem;

namespace {

// `stat` follows links, so a dangling link counts as absent.
bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// Applies `change` to copies of the selected shots, writes them in one
// transaction and swaps them in after COMMIT. Count, or 0 when the write failed.
template <class Select, class Change>
std::uint64_t change_shots(LibraryState& state, Select select, Change change) {
  // Works on copies so that a failed transaction leaves the in-memory shots as they were.
  std::vector<std::pair<std::size_t, Record>> changed;
  for (std::size_t i = 0; i < state.shots.size(); ++i) {
    if (!select(state.shots[i])) continue;
    Record copy = clone_record(state.shots[i]);
    change(copy);
    changed.emplace_back(i, std::move(copy));
  }
  if (changed.empty()) return 0;
  auto st = with_transaction(state.db, [&]() -> Status {
    for (const auto& [i, r] : changed) {
      if (auto s = save_shot_row(state.db, r); !s) return s;
    }
    return {};
  });
  if (!st) {
    append_ocr_log(fmt::format("Обслуговування: запис не вдався: {}", st.error()));
    return 0;
  }
  // The swap comes only after COMMIT, so memory never shows rows the database lacks.
  for (auto& [i, r] : changed) state.shots[i] = std::move(r);
  return changed.size();
}

// A shot's own `keep` overrides the library default. A result of 0 means the shot never expires,
// and both callers below skip it.
std::int64_t days_of(const LibraryState& state, const Record& r) {
  return r.keep ? std::int64_t{*r.keep} : std::int64_t{state.settings.keep_days};
}

}  // namespace

// Reminders are spaced at least 20 hours apart, and a stamp lying over an hour in the future is
// ignored. Example: a stamp at 08:00 blocks a notice at 03:00 the next day (19 h) but allows one
// at 04:00 (20 h).
bool notice_due(std::int64_t stamp, std::int64_t now) {
  if (stamp > sat_add(now, kFutureStampMs)) return true;
  return sat_sub(now, stamp) >= kNoticeSpacingMs;
}

std::uint64_t trash_expired(LibraryState& state, std::int64_t now) {
  if (state.settings_unreadable) return 0;
  return change_shots(
      state, [&](const Record& r) { return is_expired(state, r, now); },
      [&](Record& r) { r.trashed = now; });
}

// Restarts the keep period of receipts that would otherwise have expired. Example: with 30 days
// and `added` = T, at T+30d `added` becomes now, so the receipt stays for another 30 days.
std::uint64_t renew_unprotected_receipts(LibraryState& state, std::int64_t now) {
  if (!state.settings.protect_receipts) return 0;
  return change_shots(
      state,
      [&](const Record& r) {
        if (r.trashed || is_protected(r) || !effective_receipt(r)) return false;
        std::int64_t days = days_of(state, r);
        return days != 0 && sat_add(r.added, sat_mul(days, kDayMs)) <= now;
      },
      [&](Record& r) { r.added = now; });
}

std::string DeleteOutcome::failure_text() const {
  return "Не вдалося перенести в системний кошик: " + fmt::format("{}", fmt::join(failures, "; "));
}

std::string DeleteOutcome::purge_log_line() const {
  return "Кошик програми → системний кошик: " + failure_text();
}

DeleteOutcome delete_shots_for_good(LibraryState& state, Trash& trash,
                                    const std::vector<std::string>& ids) {
  DeleteOutcome out;
  // Files first: a shot whose picture stays where it is stays in the trash too.
  std::vector<const Record*> moved;
  std::unordered_set<std::string> gone;
  for (const auto& id : ids) {
    // Skips duplicate ids so that the same file is not trashed twice.
    if (gone.contains(id)) continue;
    const Record* found = find_shot(state.shots, id);
    if (!found || !found->trashed) continue;
    // A picture that is already missing does not hold the shot back. Only a failed move to the
    // desktop's trash keeps the shot.
    if (exists(found->path)) {
      if (auto st = trash.trash(found->path); !st) {
        out.failures.push_back(found->path + ": " + st.error());
        continue;
      }
    }
    // The recognised-text file is best effort: if it fails to move, the shot is still deleted.
    if (found->text_file && exists(*found->text_file)) (void)trash.trash(*found->text_file);
    moved.push_back(found);
    gone.insert(id);
  }
  if (moved.empty()) return out;
  // Then every row of those shots at once: a delete cut short leaves all of them.
  auto st = with_transaction(state.db, [&]() -> Status {
    for (const Record* r : moved) {
      if (auto s = delete_shot_rows(state.db, r->id); !s) return s;
    }
    return {};
  });
  if (!st) {
    out.failures.push_back(st.error());
    return out;
  }
  for (const Record* r : moved) {
    state.fingerprints.erase(r->id);
    // The thumbnail is removed only after the commit, and a failed removal is ignored.
    if (auto thumb = thumbnail_path(state.library, r->id)) {
      std::error_code ec;
      fs::remove(*thumb, ec);
    }
  }
  out.deleted = moved.size();
  // `moved` points into `state.shots`, so the erase comes after the last use of those pointers.
  state.shots.erase_ids(gone);
  return out;
}

DeleteOutcome purge_trash(LibraryState& state, Trash& trash, std::int64_t now) {
  if (state.settings_unreadable) return {};
  std::vector<std::string> ids;
  for (const Record& r : state.shots) {
    // Only shots whose trash time plus `kTrashKeepMs` is no later than `now` are purged. `sat_add`
    // keeps a huge stamp from wrapping around.
    if (r.trashed && sat_add(*r.trashed, kTrashKeepMs) <= now) ids.push_back(r.id.str());
  }
  if (ids.empty()) return {};
  return delete_shots_for_good(state, trash, ids);
}

Result<std::uint64_t> purge_shots(const SharedLibrary& lib, Trash& trash,
                                  const std::vector<std::string>& ids) {
  auto guard = lock_library(lib);
  // A poisoned lock comes back as its error and deletes nothing.
  if (!guard) return std::move(guard).take_error();
  DeleteOutcome out = delete_shots_for_good(**guard, trash, ids);
  if (!out.ok()) return err(out.failure_text());
  return out.deleted;
}

std::optional<std::uint64_t> expiry_notice(LibraryState& state, std::int64_t now) {
  const Settings& s = state.settings;
  // No expiry runs while the keep time is unknown, so none is announced.
  if (!s.expiry_notify || state.settings_unreadable) return std::nullopt;
  std::uint64_t count = 0;
  for (const Record& r : state.shots) {
    if (r.trashed || is_protected(r)) continue;
    if (s.protect_receipts && effective_receipt(r)) continue;
    std::int64_t days = days_of(state, r);
    if (days == 0) continue;
    // `left` is the time until expiry. Only shots due within the next 24 hours count. Example: 30
    // days, with `now` at `added`+29.5 days, gives 12 h left, so the shot is counted.
    std::int64_t left = sat_sub(sat_add(r.added, sat_mul(days, kDayMs)), now);
    if (left <= 0 || left > kExpiryWindowMs) continue;
    // Shots whose picture is gone are not announced.
    if (!exists(r.path)) continue;
    ++count;
  }
  // The stamp moves only when a notice is actually raised, so an empty pass does not delay the
  // next reminder.
  if (count == 0 || !notice_due(s.expiry_notice, now)) return std::nullopt;
  state.settings.expiry_notice = now;
  (void)save_program_settings(state);
  return count;
}

std::optional<std::uint64_t> cleanup_notice(LibraryState& state, std::int64_t now,
                                            unsigned iso_weekday) {
  const Settings& s = state.settings;
  // Only 1 (Monday) to 7 (Sunday) name a day; 0 switches the reminder off.
  if (s.cleanup_day < 1 || s.cleanup_day > 7 || s.cleanup_day != iso_weekday) return std::nullopt;
  // The spacing check comes before the count, so most passes on the right day skip the loop.
  if (!notice_due(s.cleanup_notice, now)) return std::nullopt;
  std::uint64_t count = 0;
  for (const Record& r : state.shots) {
    if (is_cleanup_candidate(state, r, now) && exists(r.path)) ++count;
  }
  if (count == 0) return std::nullopt;
  state.settings.cleanup_notice = now;
  (void)save_program_settings(state);
  return count;
}

Status emit_count_event(EventSink& sink, std::string_view event, std::uint64_t count) {
  // The event's payload is the count as decimal text.
  return sink.emit(event, std::to_string(count));
}

unsigned local_iso_weekday(std::int64_t now) {
  std::time_t secs = static_cast<std::time_t>(now / 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // `tm_wday` counts Sunday as 0, so Sunday maps to 7 and Monday to Saturday keep 1–6.
  return tm.tm_wday == 0 ? 7u : static_cast<unsigned>(tm.tm_wday);
}

void maintenance_pass(const SharedLibrary& lib, MaintenanceDeps& deps) {
  std::uint64_t n = 0;
  std::optional<std::uint64_t> expiry, cleanup;
  {
    auto guard = lock_library(lib);
    if (!guard) return;  // poisoned: no library work this pass
    LibraryState& state = **guard;
    std::int64_t now = deps.clock();
    if (deps.backup) deps.backup(state, now);
    n = trash_expired(state, now);
    DeleteOutcome purged = purge_trash(state, deps.trash, now);
    // `n` adds shots trashed and shots deleted, and only decides whether "library-changed" is
    // sent.
    n += purged.deleted;  // deleted shots are announced even when others failed
    if (!purged.ok())
      append_ocr_log(purged.purge_log_line());
    // The weekday comes from the first clock reading, although the reminders read the clock again.
    unsigned weekday = deps.weekday(now);
    expiry = expiry_notice(state, deps.clock());
    cleanup = cleanup_notice(state, deps.clock(), weekday);
  }
  // Events are sent after the lock is released, so the sink never runs while the library is held.
  if (n > 0) (void)deps.sink.emit("library-changed", "null");
  if (expiry) (void)emit_count_event(deps.sink, "expiry-notice", *expiry);
  if (cleanup) (void)emit_count_event(deps.sink, "cleanup-notice", *cleanup);
}

MaintenanceLoop::MaintenanceLoop(SharedLibrary lib, MaintenanceDeps deps,
                                 std::chrono::milliseconds first_wait,
                                 std::chrono::milliseconds interval)
    : lib_(std::move(lib)), deps_(std::move(deps)), first_wait_(first_wait), interval_(interval) {}

bool MaintenanceLoop::wait(std::chrono::milliseconds d) {
  std::unique_lock l(mutex_);
  // `wait` returns true when the full wait elapsed and false once `stop_` is set, including when
  // it was set before the wait began.
  return !cv_.wait_for(l, d, [this] { return stop_; });
}

void MaintenanceLoop::run() {
  if (!wait(first_wait_)) return;
  for (;;) {
    try {
      maintenance_pass(lib_, deps_);
    } catch (const std::exception& e) {
      // The lock is poisoned by now if the failure happened inside it; the next
      // passes skip their library work but the thread stays.
      append_ocr_log(fmt::format("Обслуговування: збій: {}", e.what()));
    }
    if (!wait(interval_)) return;
  }
}

void MaintenanceLoop::stop() {
  {
    std::lock_guard l(mutex_);
    // `stop_` is set under the mutex so that a `run()` about to wait cannot miss it.
    stop_ = true;
  }
  cv_.notify_all();
}

}  // namespace mir
