// Keep time at work: expired shots go to the program's trash, shots 30 days in
// the trash are deleted for good (their files to the desktop's trash), the expiry
// and clean-up reminders, and the background thread that runs it all with the
// automatic backup. The library lock is held by every caller of the steps.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "library/state.h"

namespace mir {

class EventSink;
class Trash;

inline constexpr std::int64_t kNoticeSpacingMs = 72'000'000;  // 20 hours
inline constexpr std::int64_t kExpiryWindowMs = 86'400'000;
// A stamp this far ahead of the clock was written by a clock that was wrong.
inline constexpr std::int64_t kFutureStampMs = 3'600'000;

// True when a reminder stamped at `stamp` may be raised again at `now`.
bool notice_due(std::int64_t stamp, std::int64_t now);

// Count of shots moved to the trash (0 also when the write failed: then memory
// is unchanged too). Expiry, the purge and the expiry reminder do nothing while
// the settings stand in for an unreadable file (`settings_unreadable`).
std::uint64_t trash_expired(LibraryState& state, std::int64_t now);
std::uint64_t renew_unprotected_receipts(LibraryState& state, std::int64_t now);

// What deleting for good did: the shots deleted, and the files that could not
// be moved to the desktop's trash (those shots stay in the program's trash).
// The rows of all deleted shots go in one transaction; when it fails, its text
// is a failure too and no shot is deleted from the library (their files are in
// the desktop's trash already).
struct DeleteOutcome {
  std::uint64_t deleted = 0;
  std::vector<std::string> failures;  // "<path>: <error>"
  bool ok() const { return failures.empty(); }
  // "Не вдалося перенести в системний кошик: " + failures joined by "; ".
  std::string failure_text() const;
  // The log line of a purge that left some shots behind.
  std::string purge_log_line() const;
};
DeleteOutcome delete_shots_for_good(LibraryState& state, Trash& trash,
                                    const std::vector<std::string>& ids);
DeleteOutcome purge_trash(LibraryState& state, Trash& trash, std::int64_t now);

// Command `purge_shots`: the count, or the failure text (the others are deleted all the same).
Result<std::uint64_t> purge_shots(const SharedLibrary& lib, Trash& trash,
                                  const std::vector<std::string>& ids);

// The reminders of one pass; each answers the count when it fired (and stamped
// and saved the settings), else nullopt.
std::optional<std::uint64_t> expiry_notice(LibraryState& state, std::int64_t now);
std::optional<std::uint64_t> cleanup_notice(LibraryState& state, std::int64_t now,
                                            unsigned iso_weekday);

Status emit_count_event(EventSink& sink, std::string_view event, std::uint64_t count);

// Monday 1 … Sunday 7 of the local date of `now`.
unsigned local_iso_weekday(std::int64_t now);

struct MaintenanceDeps {
  Trash& trash;
  EventSink& sink;
  std::function<std::int64_t()> clock;           // now in ms
  std::function<unsigned(std::int64_t)> weekday; // ISO weekday of a moment
  // The automatic backup of a pass (its answer is ignored here).
  std::function<void(LibraryState&, std::int64_t)> backup;
};

// One pass: backup, expiry, purge, reminders under the lock; events after it.
void maintenance_pass(const SharedLibrary& lib, MaintenanceDeps& deps);

// The thread body: first wait, then a pass every interval until `stop` is set.
class MaintenanceLoop {
 public:
  MaintenanceLoop(SharedLibrary lib, MaintenanceDeps deps, std::chrono::milliseconds first_wait,
                  std::chrono::milliseconds interval);
  void run();   // on the maintenance thread
  void stop();  // from any thread; run() then returns soon

 private:
  bool wait(std::chrono::milliseconds d);
  SharedLibrary lib_;
  MaintenanceDeps deps_;
  std::chrono::milliseconds first_wait_, interval_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
};

}  // namespace mir
