#include "library/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "common/files.h"
#include "library/paths.h"
#include "library/text_index.h"
#include "platform/event_sink.h"

namespace mir {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLibraryPrefix = "library-";
constexpr std::string_view kSafetyPrefix = "before-restore-";
constexpr const char* kStampPattern = "%Y-%m-%d_%H-%M-%S";
constexpr int kPagesPerStep = 256;

std::string backup_failure(std::string text) {
  if (text.starts_with("ERR:")) return text;
  return "ERR:backup|" + text;
}

// Regular file (not a link, folder or device) → its lstat data.
std::optional<struct stat> regular_file_stat(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st;
}

// Newest first; equal times by name descending, bytewise.
void sort_newest_first(std::vector<BackupEntry>& list) {
  std::stable_sort(list.begin(), list.end(), [](const BackupEntry& a, const BackupEntry& b) {
    if (a.ts != b.ts) return a.ts > b.ts;
    return a.name > b.name;
  });
}

bool dated_ahead(std::int64_t ts, std::int64_t now) { return sat_sub(ts, now) > kFutureSlack; }

// Keeps the just-written backup and the next newest ones, up to kBackupsKept.
// Files dated well ahead of now rank last: a clock that was once ahead must not
// make them outlive every real backup.
void prune_backups(const fs::path& library, const std::string& keep_name, std::int64_t now) {
  auto list = read_backups(library);
  std::stable_partition(list.begin(), list.end(),
                        [now](const BackupEntry& e) { return !dated_ahead(e.ts, now); });
  std::size_t kept = 1;  // the new one
  fs::path dir = backup_dir(library);
  for (const auto& e : list) {
    if (e.name == keep_name) continue;
    if (kept < kBackupsKept) {
      ++kept;
      continue;
    }
    std::error_code ec;
    fs::remove(dir / e.name, ec);  // a file that stays is pruned at the next backup
  }
}

Status fsync_file(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(os_error_text(errno));
  int rc = ::fsync(fd);
  int e = errno;
  ::close(fd);
  if (rc != 0) return err(os_error_text(e));
  return {};
}

// Copies the whole database at `source` into the open connection `dest` with the
// online backup; on failure `dest` is as it was.
Status copy_database_into(Db& dest, const fs::path& source) {
  auto src = open_database_readonly(source);
  if (!src) return std::move(src).take_error();
  sqlite3_backup* b = sqlite3_backup_init(dest.get(), "main", src->get(), "main");
  if (!b) return err(dest.error_text());
  int rc;
  for (;;) {
    rc = sqlite3_backup_step(b, kPagesPerStep);
    int primary = rc & 0xff;
    if (primary == SQLITE_OK || primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
      std::this_thread::yield();
      continue;
    }
    break;
  }
  sqlite3_backup_finish(b);
  if (rc == SQLITE_DONE) return {};
  std::string text = dest.error_text();
  if (text.empty() || text == sqlite3_errstr(SQLITE_OK)) text = sqlite3_errstr(rc);
  return err(std::move(text));
}

Status reopen_schema_and_load(LibraryState& state) {
  if (auto st = run_schema(state.db); !st) return st;
  if (auto st = migrate_schema(state.db); !st) return st;
  // A restore holds the lock throughout anyway: an old index is realigned here.
  if (auto st = align_text_index(state.db); !st) return st;
  return load_library(state);
}

Status restore_locked(LibraryState& state, std::string_view name, std::int64_t now) {
  // Only a plain file name in the backup folder: nothing that could reach another folder.
  if (name.size() < 3 || !name.ends_with(".db") || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return not_found_error();
  }
  const fs::path dir = backup_dir(state.library);
  const std::string source_name(name);
  const fs::path source = dir / source_name;
  if (!regular_file_stat(source)) return not_found_error();

  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return err(backup_failure(ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string entry = it->path().filename().string();
    // The chosen file may itself be the last safety copy: never delete the source.
    if (entry.starts_with(kSafetyPrefix) && entry != source_name) {
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
  if (ec) return err(backup_failure(ec.message()));

  const std::string safety_name =
      fmt::format("before-restore-{}.db", format_local_ms(now, kStampPattern));
  if (safety_name == source_name) {
    return err(backup_failure("the safety copy would replace the chosen backup; try again"));
  }
  const fs::path safety = dir / safety_name;
  if (auto st = vacuum_into(state.db, safety); !st) return err(backup_failure(st.error()));

  if (auto st = copy_database_into(state.db, source); !st) return err(backup_failure(st.error()));

  auto loaded = reopen_schema_and_load(state);
  if (loaded) return {};

  // The copied file is unusable: put the library that memory still holds back
  // into the database, so the two never disagree.
  std::string failure = loaded.error();
  append_ocr_log(fmt::format("Відновлення з резервної копії {} не вдалося: {}", source_name, failure));
  if (auto back = copy_database_into(state.db, safety); back) {
    (void)reopen_schema_and_load(state);
  } else {
    append_ocr_log(fmt::format("Повернути базу із запасної копії {} не вдалося: {}", safety_name,
                               back.error()));
    // Memory follows whatever the database now holds, if it can be read at all.
    (void)reopen_schema_and_load(state);
  }
  return err(backup_failure(std::move(failure)));
}

}  // namespace

OrderedJson backup_entry_json(const BackupEntry& e) {
  OrderedJson o = OrderedJson::object();
  o["name"] = e.name;
  o["ts"] = e.ts;
  o["bytes"] = e.bytes;
  return o;
}

OrderedJson backup_entries_json(const std::vector<BackupEntry>& entries) {
  OrderedJson a = OrderedJson::array();
  for (const auto& e : entries) a.push_back(backup_entry_json(e));
  return a;
}

fs::path backup_dir(const fs::path& library) { return meta_path(library, "backup"); }

std::vector<BackupEntry> read_backups(const fs::path& library) {
  std::vector<BackupEntry> out;
  std::error_code ec;
  fs::directory_iterator it(backup_dir(library), ec);
  if (ec) return out;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(kLibraryPrefix) || !name.ends_with(".db")) continue;
    auto st = regular_file_stat(it->path());
    if (!st || st->st_mtim.tv_sec < 0) continue;
    std::int64_t ts = sat_add(sat_mul(static_cast<std::int64_t>(st->st_mtim.tv_sec), 1000),
                              static_cast<std::int64_t>(st->st_mtim.tv_nsec / 1'000'000));
    out.push_back(BackupEntry{std::move(name), ts, static_cast<std::uint64_t>(st->st_size)});
  }
  sort_newest_first(out);
  return out;
}

namespace {

// An unfinished copy and the journal SQLite keeps beside it while writing.
void remove_unfinished(const fs::path& part) {
  std::error_code ec;
  fs::remove(part, ec);
  fs::remove(fs::path(part.native() + "-journal"), ec);
}

Status vacuum_into_part(Db& db, const fs::path& tmp, const fs::path& target) {
  auto stmt = Stmt::prepare(db, "VACUUM INTO ?1");
  if (!stmt) return std::move(stmt).take_error();
  stmt->bind(1, std::string_view(tmp.native()));
  if (auto st = stmt->run(); !st) return st;
  // SQLite creates the copy as it would any database file; it holds every text.
  if (::chmod(tmp.c_str(), kPrivateFileMode) != 0) return err(os_error_text(errno));
  // VACUUM INTO does not sync its output; a backup must survive a power cut.
  if (auto st = fsync_file(tmp); !st) return st;
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) return err(ec.message());
  return {};
}

}  // namespace

Status vacuum_into(Db& db, const fs::path& target) {
  fs::path tmp = target;
  tmp.replace_extension("part");
  remove_unfinished(tmp);
  // A failed copy (a full disk) takes what it wrote along: a backup is as big as the library.
  Status st = vacuum_into_part(db, tmp, target);
  if (!st) remove_unfinished(tmp);
  return st;
}

std::size_t remove_unfinished_backups(const fs::path& library) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(backup_dir(library), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kLibraryPrefix) && !name.starts_with(kSafetyPrefix)) continue;
    if (!name.ends_with(".part") && name.find(".part-") == std::string::npos) continue;
    if (!regular_file_stat(it->path())) continue;
    removed += ::unlink(it->path().c_str()) == 0;
  }
  return removed;
}

Result<BackupEntry> create_backup(LibraryState& state, std::int64_t now) {
  const auto started = std::chrono::steady_clock::now();
  const fs::path dir = backup_dir(state.library);
  if (auto st = make_private_dirs(dir); !st) return std::move(st).take_error();
  std::error_code ec;
  std::string name = fmt::format("library-{}.db", format_local_ms(now, kStampPattern));
  if (auto st = vacuum_into(state.db, dir / name); !st) return std::move(st).take_error();
  prune_backups(state.library, name, now);
  auto size = fs::file_size(dir / name, ec);
  if (ec) return err(ec.message());
  // The entry carries the time the backup was finished.
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - started)
                  .count();
  return BackupEntry{std::move(name), sat_add(now, took), static_cast<std::uint64_t>(size)};
}

std::optional<BackupEntry> auto_backup(LibraryState& state, std::int64_t now) {
  // Recent: made within the interval and not dated more than the slack ahead (a
  // file from a clock that was ahead would otherwise stop backups until then).
  for (const auto& e : read_backups(state.library)) {
    std::int64_t age = sat_sub(now, e.ts);
    if (age < kBackupInterval && age >= -kFutureSlack) return std::nullopt;
  }
  if (state.shots.empty()) return std::nullopt;
  auto made = create_backup(state, now);
  if (!made) {
    append_ocr_log(fmt::format("Резервна копія бази не вдалася: {}", made.error()));
    return std::nullopt;
  }
  return std::move(made).value();
}

Result<std::vector<BackupEntry>> list_backups(const SharedLibrary& lib) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  return read_backups((*guard)->library);
}

Result<BackupEntry> backup_now(const SharedLibrary& lib, std::int64_t now) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  auto made = create_backup(**guard, now);
  if (!made) return err("ERR:backup|" + made.error());
  return made;
}

Status restore_backup(const SharedLibrary& lib, EventSink& events, std::string_view name,
                      std::int64_t now) {
  {
    auto guard = lock_library(lib);
    if (!guard) return std::move(guard).take_error();
    if (auto st = restore_locked(**guard, name, now); !st) return st;
  }
  (void)events.emit("library-changed", "null");
  return {};
}

Status open_backup_folder(const SharedLibrary& lib, Launcher& launcher) {
  fs::path dir;
  {
    auto guard = lock_library(lib);
    if (!guard) return std::move(guard).take_error();
    dir = backup_dir((*guard)->library);
  }
  (void)make_private_dirs(dir);
  return open_with_desktop(launcher, dir);
}

}  // namespace mir
