// Backups of the library database in <library>/.mirelanta/backup, and restoring
// the live database from one of them.
//
// A backup is "library-<local time>.db", written by VACUUM INTO through a ".part"
// name; the 7 newest are kept. A restore first writes one safety copy
// "before-restore-<local time>.db", then copies the chosen file into the open
// connection with SQLite's online backup and reloads the library. When anything
// after that copy fails, the safety copy is copied back and reloaded, so memory
// and database always hold the same library.
//
// Times judged against "now" take it as a parameter; a backup dated more than an
// hour ahead of it (a clock that was ahead) counts as stale, never as recent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/time.h"
#include "library/state.h"

namespace mir {

class EventSink;
class Launcher;

struct BackupEntry {
  std::string name;        // file name in the backup folder
  std::int64_t ts = 0;     // last-write time when listed; finish time when just made
  std::uint64_t bytes = 0;
  bool operator==(const BackupEntry&) const = default;
};

inline constexpr std::int64_t kBackupInterval = 72'000'000;  // 20 hours
inline constexpr std::int64_t kFutureSlack = 3'600'000;      // clock skew tolerated ahead of now
inline constexpr std::size_t kBackupsKept = 7;

// {"name", "ts", "bytes"} in this order.
OrderedJson backup_entry_json(const BackupEntry& e);
OrderedJson backup_entries_json(const std::vector<BackupEntry>& entries);

std::filesystem::path backup_dir(const std::filesystem::path& library);

// The "library-*.db" regular files of the backup folder, newest first (equal
// times: name descending). Never fails: an unreadable folder lists as empty.
std::vector<BackupEntry> read_backups(const std::filesystem::path& library);

// A compacted copy of the open database at `target`, written through the target
// name with its extension replaced by "part" and synced before the rename. A
// failure leaves neither the ".part" file nor its journal.
Status vacuum_into(Db& db, const std::filesystem::path& target);

// At open: the ".part" files (and their journals) of backups and safety copies
// that a crash or a kill cut short. Answers how many files went.
std::size_t remove_unfinished_backups(const std::filesystem::path& library);

// One backup named after `now` in local time, then pruning (never of the new file).
Result<BackupEntry> create_backup(LibraryState& state, std::int64_t now = now_ms());

// With the library lock held: a backup when none is recent and the library holds
// shots. A failure is logged, never returned.
std::optional<BackupEntry> auto_backup(LibraryState& state, std::int64_t now = now_ms());

// Page commands.
Result<std::vector<BackupEntry>> list_backups(const SharedLibrary& lib);
// Failure: "ERR:backup|<text>".
Result<BackupEntry> backup_now(const SharedLibrary& lib, std::int64_t now = now_ms());
// Answers null; emits `library-changed` after the lock is released.
// Failures: "ERR:not_found", "ERR:backup|<text>", the poisoned-lock text.
Status restore_backup(const SharedLibrary& lib, EventSink& events, std::string_view name,
                      std::int64_t now = now_ms());
// Opens the backup folder in the file manager; a launch failure is answered as is.
Status open_backup_folder(const SharedLibrary& lib, Launcher& launcher);

}  // namespace mir
