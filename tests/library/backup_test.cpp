/*
 * Tests the library's backup folder: listing `library-*.db` files newest first, writing compact
 * copies through a `.part` file, pruning to seven, deciding when an automatic backup is due, and
 * restoring a backup while keeping a `before-restore-` copy of the current library. Files are
 * placed with `backup_file` and `set_mtime`, so list order and pruning depend only on the dates
 * the tests give them. `LibraryFixture` supplies the database and in-memory state. `f.share()`
 * wraps them for the command functions, which lock the library themselves. Restore tests check the
 * database and memory together after success and after each kind of broken backup.
 */
#include "library/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <stdexcept>

#include "library/paths.h"
#include "support/file_size_limit.h"
#include "support/fakes.h"
#include "support/library_fixture.h"
#include "support/library_seed.h"

namespace mir {
namespace {
namespace fs = std::filesystem;
using test::db_ids;
using test::kHour;
using test::LibraryFixture;
using test::ocr_log_text;
using test::RecordingSink;
using test::sample_record;

// Shot ids of sixteen characters each; the tests compare them against sorted id lists, so kA < kB
// < kC matters.
const std::string kA = "aaaaaaaaaaaaaaaa";
const std::string kB = "bbbbbbbbbbbbbbbb";
const std::string kC = "cccccccccccccccc";

// Switches the process time zone to UTC for its lifetime, so names built from local time match
// across the library and the test.
class UtcZone {
 public:
  // `tzset` is needed because the C library reads TZ only when asked to; setting the variable
  // alone would not change `localtime`.
  UtcZone() : env_("TZ", "UTC") { tzset(); }
  ~UtcZone() { tzset(); }

 private:
  test::ScopedEnv env_;
};

// Sets both access and modification time to `ms` milliseconds since the epoch, on the link itself
// when `p` is a symlink.
void set_mtime(const fs::path& p, std::int64_t ms) {
  struct timespec t[2];
  // Seconds are rounded toward minus infinity so the nanosecond part stays in [0, 1e9): for -1500
  // ms, tv_sec = -((1500+999)/1000) = -2.
  t[0].tv_sec = t[1].tv_sec = static_cast<time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
  // Continuing the example, (-1500 - (-2000)) * 1'000'000 = 500'000'000 ns.
  t[0].tv_nsec = t[1].tv_nsec = static_cast<long>((ms - t[0].tv_sec * 1000) * 1'000'000);
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Writes a file into the backup folder, dated `ms`.
fs::path backup_file(const fs::path& library, const std::string& name, std::int64_t ms,
                     const std::string& bytes = "x") {
  // Creates the folder first, since `write_text` is not relied on to create parents.
  fs::create_directories(backup_dir(library));
  fs::path p = backup_dir(library) / name;
  test::write_text(p, bytes);
  set_mtime(p, ms);
  return p;
}

// The `error_code` overload makes a missing backup folder yield an empty set instead of throwing.
std::set<std::string> backup_folder_names(const fs::path& library) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(backup_dir(library), ec)) {
    out.insert(e.path().filename().string());
  }
  return out;
}

// Keeps the listing order, so tests can compare the order `read_backups` chose.
std::vector<std::string> names(const std::vector<BackupEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.name);
  return out;
}

// Counts entries whose name begins with `prefix`; used to count `before-restore-` and `library-`
// files.
std::size_t count_prefix(const std::set<std::string>& names, std::string_view prefix) {
  std::size_t n = 0;
  for (const auto& s : names) n += s.starts_with(prefix) ? 1 : 0;
  return n;
}

// Writes the row and its folder and tag links to the database only; memory is updated just when a
// caller runs `load_library`.
void add_shot(LibraryState& s, Record r) {
  ASSERT_TRUE(save_shot_row(s.db, r).ok());
  ASSERT_TRUE(save_shot_links(s.db, r).ok());
}

std::vector<std::string> mem_ids(const LibraryState& s) {
  std::vector<std::string> out;
  for (const auto& r : s.shots) out.push_back(r.id);
  // Sorted so the result compares directly with `db_ids` and expected lists whatever order the
  // shots are stored in.
  std::sort(out.begin(), out.end());
  return out;
}

// Opens a backup read-only and returns its shot ids; an open failure is recorded as a test failure
// and yields an empty list.
std::vector<std::string> ids_in_file(const fs::path& p) {
  auto db = open_database_readonly(p);
  EXPECT_TRUE(db.ok());
  return db ? db_ids(*db) : std::vector<std::string>{};
}

// A library holding shots A (in a folder, tagged) and B.
void fill_ab(LibraryFixture& f) {
  // Folder id 1 named "Work"; restore tests later rename it to check that the folder table comes
  // back too.
  f.sql("INSERT INTO folders VALUES (1, 'Work', '#336699', 1)");
  Record a = sample_record(kA);
  a.folders = {1};
  a.tags = {"bill"};
  add_shot(f.state(), a);
  add_shot(f.state(), sample_record(kB));
  // Reloads memory so it reflects the rows just written through `add_shot`.
  ASSERT_TRUE(load_library(f.state()).ok());
}

// Marks the shared library as poisoned: the guard from `lock_library` is destroyed while the
// exception unwinds, and the assertion checks that this left the poisoned flag set.
void poison(const SharedLibrary& lib) {
  try {
    auto g = lock_library(lib);
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(lib->poisoned());
}

// ---------------------------------------------------------------------------

TEST(ReadBackups, MissingFolderListsEmpty) {
  // A fresh fixture has no backup folder, and listing must not treat that as an error.
  LibraryFixture f;
  EXPECT_TRUE(read_backups(f.library()).empty());
}

TEST(ReadBackups, ListsOnlyLibraryFilesNewestFirst) {
  LibraryFixture f;
  const fs::path& lib = f.library();
  // Base time in milliseconds; the entries differ from it by a few ms so ordering is decided by
  // `ts` and, on ties, by name.
  const std::int64_t t = 1'700'000'000'000;
  backup_file(lib, "library-old.db", t - 5000);
  backup_file(lib, "library-b.db", t);
  backup_file(lib, "library-a.db", t);
  backup_file(lib, "library-a.db.db", t);  // the longer of two names with a common start comes first
  backup_file(lib, "library-new.db", t + 7, "12345");
  // Never listed: safety copies, partial files, other cases, other names.
  backup_file(lib, "before-restore-x.db", t + 100);
  backup_file(lib, "library-x.part", t + 100);
  backup_file(lib, "Library-x.db", t + 100);
  backup_file(lib, "library-x.DB", t + 100);
  backup_file(lib, "notes.db", t + 100);
  // A negative modification time is dropped from the list, as are directories and symlinks even
  // when their names match.
  backup_file(lib, "library-pre1970.db", -2000);
  fs::create_directories(backup_dir(lib) / "library-dir.db");
  fs::create_symlink(backup_dir(lib) / "library-new.db", backup_dir(lib) / "library-link.db");

  auto list = read_backups(lib);
  // Equal timestamps are ordered by name in descending byte order: "library-b.db" before
  // "library-a.db.db" before "library-a.db".
  EXPECT_EQ(names(list), (std::vector<std::string>{"library-new.db", "library-b.db",
                                                   "library-a.db.db", "library-a.db",
                                                   "library-old.db"}));
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].ts, t + 7);
  EXPECT_EQ(list[0].bytes, 5u);

  // Each entry becomes a JSON object with `name`, `ts` and `bytes`, in that key order.
  auto json = backup_entries_json(list);
  EXPECT_EQ(dump_compact(json[0]), R"({"name":"library-new.db","ts":1700000000007,"bytes":5})");
}

TEST(VacuumInto, WritesACompactCopyThroughAPartFile) {
  LibraryFixture f;
  fill_ab(f);
  fs::create_directories(backup_dir(f.library()));
  fs::path target = backup_dir(f.library()) / "library-t.db";
  fs::path part = backup_dir(f.library()) / "library-t.part";
  // A stale `.part` file and an existing target must not block the copy; both are replaced.
  test::write_text(part, "left over from a crash");
  test::write_text(target, "an older copy");
  ASSERT_TRUE(vacuum_into(f.db(), target).ok());
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(ids_in_file(target), (std::vector<std::string>{kA, kB}));
}

TEST(VacuumInto, FailureLeavesNoTarget) {
  LibraryFixture f;
  // The parent folder is absent, so the copy fails; the target must not exist afterwards, not even
  // partly written.
  fs::path target = f.dir() / "no-such-folder" / "library-t.db";
  auto st = vacuum_into(f.db(), target);
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(st.error().empty());
  EXPECT_FALSE(fs::exists(target));
}

// A full disk half-way through the copy: neither the ".part" file nor its
// journal stays (a backup is as big as the library), and the next one works.
TEST(VacuumInto, AFullDiskLeavesNothingBehind) {
  LibraryFixture f;
  fill_ab(f);
  const fs::path dir = backup_dir(f.library());
  fs::create_directories(dir);
  {
    // While this object is alive writes past 2048 bytes fail, which the filled library's copy
    // exceeds; it is scoped so the second backup below runs without it.
    test::FileSizeLimit full(2048);
    auto st = create_backup(f.state(), 1'700'000'000'000);
    ASSERT_FALSE(st.ok());
  }
  // Empty means no `.part` file, no journal and no target were left behind.
  EXPECT_TRUE(fs::is_empty(dir));
  auto made = create_backup(f.state(), 1'700'000'000'000);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(ids_in_file(dir / made->name), (std::vector<std::string>{kA, kB}));
}

TEST(CreateBackup, NamesTheFileAfterLocalTimeAndCreatesTheFolder) {
  // The name comes from local time, so UTC fixes which name is expected.
  UtcZone utc;
  LibraryFixture f;
  fill_ab(f);
  const std::int64_t now = 1'700'000'000'123;  // 2023-11-14 22:13:20 UTC
  auto made = create_backup(f.state(), now);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made->name, "library-2023-11-14_22-13-20.db");
  // `ts` is the file's modification time, not `now`, so it is only bounded: at or after `now` and
  // within a minute.
  EXPECT_GE(made->ts, now);
  EXPECT_LT(made->ts, now + 60'000);
  EXPECT_EQ(made->bytes, fs::file_size(backup_dir(f.library()) / made->name));
  EXPECT_EQ(ids_in_file(backup_dir(f.library()) / made->name), (std::vector<std::string>{kA, kB}));
}

// Two backups in the same second get the same name, so the second overwrites the first.
TEST(CreateBackup, SameSecondReplacesTheEarlierBackup) {
  LibraryFixture f;
  fill_ab(f);
  const std::int64_t now = now_ms();
  ASSERT_TRUE(create_backup(f.state(), now).ok());
  // C is written to the database without reloading memory; the second backup still holds C, which
  // shows the copy is taken from the database.
  add_shot(f.state(), sample_record(kC));
  auto again = create_backup(f.state(), now);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(read_backups(f.library()).size(), 1u);
  EXPECT_EQ(ids_in_file(backup_dir(f.library()) / again->name),
            (std::vector<std::string>{kA, kB, kC}));
}

// Seven old backups plus the new one make eight; one must go, and only `library-*.db` files count
// toward the limit.
TEST(CreateBackup, PruningKeepsTheSevenNewestAndNeverForeignFiles) {
  LibraryFixture f;
  const std::int64_t now = now_ms();
  for (int i = 1; i <= 7; ++i) {
    backup_file(f.library(), "library-old" + std::to_string(i) + ".db", now - i * 24 * kHour);
  }
  backup_file(f.library(), "before-restore-x.db", now - 100 * 24 * kHour);
  backup_file(f.library(), "mine.txt", now - 100 * 24 * kHour);
  auto made = create_backup(f.state(), now);
  ASSERT_TRUE(made.ok());
  auto left = backup_folder_names(f.library());
  EXPECT_TRUE(left.contains(made->name));
  EXPECT_FALSE(left.contains("library-old7.db"));  // the eighth and oldest
  EXPECT_TRUE(left.contains("library-old6.db"));
  EXPECT_TRUE(left.contains("before-restore-x.db"));
  EXPECT_TRUE(left.contains("mine.txt"));
  // `before-restore-x.db` and `mine.txt` are 100 days old but survive because they are not
  // `library-*.db` files.
  EXPECT_EQ(read_backups(f.library()).size(), 7u);
}

TEST(CreateBackup, FilesDatedAheadNeverPushOutTheNewOneOrTheRealOnes) {
  // A clock that was ahead left seven backups dated days in the future.
  LibraryFixture f;
  // Seven future-dated files, one real one and the new one make nine; two are pruned.
  const std::int64_t now = now_ms();
  for (int i = 1; i <= 7; ++i) {
    backup_file(f.library(), "library-ahead" + std::to_string(i) + ".db", now + i * 24 * kHour);
  }
  backup_file(f.library(), "library-real.db", now - 24 * kHour);
  auto made = create_backup(f.state(), now);
  ASSERT_TRUE(made.ok());
  auto left = backup_folder_names(f.library());
  EXPECT_TRUE(left.contains(made->name));
  EXPECT_TRUE(left.contains("library-real.db"));
  // The test expects `ahead1` and `ahead2` gone and `ahead7` kept, alongside the new and the real
  // backup.
  EXPECT_EQ(read_backups(f.library()).size(), 7u);
  // The future-dated ones are the first to go, nearest the present last.
  EXPECT_FALSE(left.contains("library-ahead1.db"));
  EXPECT_FALSE(left.contains("library-ahead2.db"));
  EXPECT_TRUE(left.contains("library-ahead7.db"));
}

TEST(CreateBackup, FolderThatCannotBeCreatedIsAFailure) {
  LibraryFixture f;
  // A regular file at the folder's path makes folder creation fail.
  test::write_text(backup_dir(f.library()), "a file where the folder belongs");
  auto made = create_backup(f.state(), now_ms());
  ASSERT_FALSE(made.ok());
  EXPECT_FALSE(made.error().empty());
}

// One row of the automatic-backup table: the ages of up to two existing backups, whether the
// library holds shots, and whether a backup is expected.
struct AutoCase {
  const char* what;
  std::optional<std::int64_t> newest_age;  // now − newest backup's time; nullopt: no backup
  // Age of a second backup, laid out the same way as `newest_age`; nullopt means no second file.
  std::optional<std::int64_t> second_age;
  bool has_shots;
  // Whether `auto_backup` is expected to create a file for this row.
  bool makes_one;
};

// Lets gtest print a row by its description instead of its bytes.
void PrintTo(const AutoCase& c, std::ostream* os) { *os << c.what; }

class AutoBackup : public ::testing::TestWithParam<AutoCase> {};

TEST_P(AutoBackup, MakesOneOnlyWhenDue) {
  const auto& c = GetParam();
  LibraryFixture f;
  if (c.has_shots) fill_ab(f);
  const std::int64_t now = now_ms();
  if (c.newest_age) backup_file(f.library(), "library-newest.db", now - *c.newest_age);
  if (c.second_age) backup_file(f.library(), "library-second.db", now - *c.second_age);
  // Counting before and after checks that exactly one file is added, and none when none is due.
  const auto before = read_backups(f.library()).size();
  auto made = auto_backup(f.state(), now);
  EXPECT_EQ(made.has_value(), c.makes_one) << c.what;
  EXPECT_EQ(read_backups(f.library()).size(), before + (c.makes_one ? 1 : 0)) << c.what;
  if (c.makes_one) {
    // The next pass finds the backup just made recent, whatever else lies in the folder.
    EXPECT_FALSE(auto_backup(f.state(), now + 30 * 60'000).has_value()) << c.what;
  }
}

// Rows show the rules: an age of 20 h or more is due; less is not; no shots means never. A date up
// to 1 h in the future counts as recent, more than that counts as stale. A stale future date does
// not count when a real recent backup exists.
INSTANTIATE_TEST_SUITE_P(
    Table, AutoBackup,
    ::testing::Values(
        AutoCase{"no backup yet", std::nullopt, std::nullopt, true, true},
        AutoCase{"19 h 59 min ago", 20 * kHour - 60'000, std::nullopt, true, false},
        AutoCase{"exactly 20 h ago", 20 * kHour, std::nullopt, true, true},
        AutoCase{"two days ago", 48 * kHour, std::nullopt, true, true},
        AutoCase{"no shots, never", std::nullopt, std::nullopt, false, false},
        AutoCase{"no shots, old backup", 48 * kHour, std::nullopt, false, false},
        AutoCase{"dated 30 min ahead: clock skew, recent", -kHour / 2, std::nullopt, true, false},
        AutoCase{"dated exactly 1 h ahead: recent", -kHour, std::nullopt, true, false},
        AutoCase{"dated 2 h ahead: stale", -2 * kHour, std::nullopt, true, true},
        AutoCase{"dated a year ahead: stale", -365 * 24 * kHour, std::nullopt, true, true},
        AutoCase{"dated ahead, but a real one 1 h old", -48 * kHour, kHour, true, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The generated test names use the row index because the descriptions contain spaces, which gtest
// does not accept in names.
TEST(AutoBackupFailure, IsLoggedAndNotReturned) {
  LibraryFixture f;
  fill_ab(f);
  // The blocking file makes the backup fail; `auto_backup` reports this through the OCR log text
  // and returns nothing instead of an error.
  test::write_text(backup_dir(f.library()), "a file where the folder belongs");
  EXPECT_FALSE(auto_backup(f.state(), now_ms()).has_value());
  EXPECT_NE(ocr_log_text().find("Резервна копія бази не вдалася: "), std::string::npos);
}

// Checks the command layer, which locks the shared library itself, unlike `create_backup`, which
// takes the state directly.
TEST(BackupCommands, ListAndBackupNow) {
  LibraryFixture f;
  auto lib = f.share();
  auto empty = list_backups(lib);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // Made also when the library holds no shot; the folder is created.
  const std::int64_t before = now_ms();
  auto made = backup_now(lib);
  ASSERT_TRUE(made.ok()) << made.error();
  const std::int64_t after = now_ms();
  EXPECT_GE(made->ts, before);
  EXPECT_LE(made->ts, after);

  // Listed with the file's last-write time, which this test moves back.
  fs::path lib_dir;
  {
    auto g = lock_library(lib);
    lib_dir = (*g)->library;
  }
  // Moving the date shows that the listing takes `ts` from the file's modification time, not from
  // its name.
  set_mtime(backup_dir(lib_dir) / made->name, 1'600'000'000'000);
  auto listed = list_backups(lib);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, made->name);
  EXPECT_EQ((*listed)[0].ts, 1'600'000'000'000);
  EXPECT_EQ((*listed)[0].bytes, made->bytes);
}

TEST(BackupCommands, BackupNowFailureIsPrefixed) {
  LibraryFixture f;
  // Backup failures from the command are reported with the `ERR:backup|` prefix followed by the
  // detail.
  test::write_text(backup_dir(f.library()), "a file where the folder belongs");
  auto lib = f.share();
  auto made = backup_now(lib);
  ASSERT_FALSE(made.ok());
  EXPECT_TRUE(made.error().starts_with("ERR:backup|")) << made.error();
}

TEST(BackupCommands, PoisonedLockAnswersItsText) {
  LibraryFixture f;
  auto lib = f.share();
  // Each command must answer with `kPoisonedLock`'s text and must neither emit an event nor launch
  // anything.
  poison(lib);
  RecordingSink sink;
  test::FakeLauncher launcher;
  const std::string text(kPoisonedLock);
  EXPECT_EQ(list_backups(lib).error(), text);
  EXPECT_EQ(backup_now(lib).error(), text);
  EXPECT_EQ(restore_backup(lib, sink, "library-x.db").error(), text);
  EXPECT_EQ(open_backup_folder(lib, launcher).error(), text);
  EXPECT_TRUE(sink.events.empty());
  EXPECT_TRUE(launcher.opened.empty());
}

TEST(BackupCommands, OpenBackupFolderCreatesItAndOpensItsUri) {
  LibraryFixture f;
  fs::path lib_dir = f.library();
  auto lib = f.share();
  test::FakeLauncher launcher;
  ASSERT_TRUE(open_backup_folder(lib, launcher).ok());
  EXPECT_TRUE(fs::is_directory(backup_dir(lib_dir)));
  ASSERT_EQ(launcher.opened.size(), 1u);
  EXPECT_EQ(launcher.opened[0], "file://" + backup_dir(lib_dir).string());

  // A launcher failure of kind `NoProgram` maps to `ERR:folder|no_program|` plus the folder path.
  launcher.fail = LaunchFailure{LaunchFailure::Why::NoProgram, "no file manager"};
  EXPECT_EQ(open_backup_folder(lib, launcher).error(), "ERR:folder|no_program|" + backup_dir(lib_dir).string());
}

// ---------------------------------------------------------------------------
// Restore

TEST(RestoreBackup, RoundTripReloadsTheLibraryAndKeepsASafetyCopy) {
  LibraryFixture f;
  fill_ab(f);
  // A recognized text is added to both the texts table and the full-text index, so the restore
  // must bring back searchable text as well.
  f.sql("INSERT INTO texts VALUES ('" + kA + "', 'invoice total')");
  f.sql("INSERT INTO texts_fts (id, text) VALUES ('" + kA + "', 'invoice total')");
  const std::int64_t now = now_ms();
  auto made = create_backup(f.state(), now);
  ASSERT_TRUE(made.ok());

  // Later: A deleted for good, C added, a folder renamed.
  f.sql("DELETE FROM shots WHERE id='" + kA + "'; DELETE FROM shot_tags; DELETE FROM shot_folders;"
        "DELETE FROM texts; DELETE FROM texts_fts; UPDATE folders SET name='Other'");
  // After these changes the library holds B and C, the folder is renamed, and A has no tags or
  // text.
  add_shot(f.state(), sample_record(kC));
  ASSERT_TRUE(load_library(f.state()).ok());
  fs::path lib_dir = f.library();
  auto lib = f.share();

  RecordingSink sink;
  // The restore time `now + 1000` names the before-restore copy.
  auto st = restore_backup(lib, sink, made->name, now + 1000);
  ASSERT_TRUE(st.ok()) << st.error();
  ASSERT_EQ(sink.events.size(), 1u);
  // A successful restore emits exactly one `library-changed` event with a `null` payload and no
  // target.
  EXPECT_EQ(sink.events[0].name, "library-changed");
  EXPECT_EQ(sink.events[0].payload, "null");
  EXPECT_EQ(sink.events[0].target, "");

  auto g = lock_library(lib);
  ASSERT_TRUE(g.ok());
  LibraryState& s = **g;
  // Memory and database must both match the backup: A and B, A's tag and folder, and folder
  // "Work".
  EXPECT_EQ(mem_ids(s), (std::vector<std::string>{kA, kB}));
  EXPECT_EQ(db_ids(s.db), (std::vector<std::string>{kA, kB}));
  EXPECT_EQ(s.shots.find(kA)->tags, (std::vector<std::string>{"bill"}));
  EXPECT_EQ(s.shots.find(kA)->folders, (std::vector<std::int64_t>{1}));
  ASSERT_EQ(s.folders.size(), 1u);
  EXPECT_EQ(s.folders[0].name, "Work");
  EXPECT_TRUE(s.shots.has_digest(sample_record(kA).sha256));
  EXPECT_FALSE(s.shots.has_digest(sample_record(kC).sha256));
  // The MATCH finds A's text, so the restored full-text index is usable, not just present.
  auto fts = Stmt::prepare(s.db, "SELECT id FROM texts_fts WHERE texts_fts MATCH 'invoice'");
  ASSERT_TRUE(fts.ok());
  ASSERT_TRUE(*fts->step());
  EXPECT_EQ(*fts->text(0), kA);
  // Still a WAL database at the current schema version.
  EXPECT_EQ(*user_version(s.db), 2);
  // The restored database must come back in WAL mode.
  auto mode = Stmt::prepare(s.db, "PRAGMA journal_mode");
  ASSERT_TRUE(mode.ok() && *mode->step());
  EXPECT_EQ(*mode->text(0), "wal");

  // The safety copy holds the library as it was before.
  auto left = backup_folder_names(lib_dir);
  // The before-restore copy holds B and C, the library just before the restore.
  ASSERT_EQ(count_prefix(left, "before-restore-"), 1u);
  for (const auto& n : left) {
    if (n.starts_with("before-restore-")) {
      EXPECT_EQ(ids_in_file(backup_dir(lib_dir) / n), (std::vector<std::string>{kB, kC}));
    }
  }
  // Only the backup itself is a `library-` file; the before-restore copy is not counted among
  // backups.
  EXPECT_EQ(count_prefix(left, "library-"), 1u);
  // A restore must not leave a transaction open on the live connection.
  EXPECT_FALSE(s.db.in_transaction());
}

// Builds the name that a restore at time `ms` gives its before-restore copy, with second
// resolution.
std::string safety_name(std::int64_t ms) {
  return "before-restore-" + format_local_ms(ms, "%Y-%m-%d_%H-%M-%S") + ".db";
}

TEST(RestoreBackup, TwoRestoresLeaveOneSafetyCopy) {
  LibraryFixture f;
  fill_ab(f);
  const std::int64_t t = now_ms();
  auto made = create_backup(f.state(), t);
  ASSERT_TRUE(made.ok());
  add_shot(f.state(), sample_record(kC));
  ASSERT_TRUE(load_library(f.state()).ok());
  fs::path lib_dir = f.library();
  auto lib = f.share();
  RecordingSink sink;

  // The second restore at a later second replaces the first before-restore copy instead of adding
  // another.
  ASSERT_TRUE(restore_backup(lib, sink, made->name, t + 10'000).ok());
  ASSERT_TRUE(restore_backup(lib, sink, made->name, t + 20'000).ok());
  auto left = backup_folder_names(lib_dir);
  EXPECT_EQ(count_prefix(left, "before-restore-"), 1u);
  EXPECT_TRUE(left.contains(safety_name(t + 20'000)));
  EXPECT_EQ(sink.events.size(), 2u);
}

// Restoring from a before-restore copy must not delete that copy while making a new one.
TEST(RestoreBackup, UndoThroughTheSafetyCopyKeepsIt) {
  LibraryFixture f;
  fill_ab(f);
  const std::int64_t t = now_ms();
  auto made = create_backup(f.state(), t);
  ASSERT_TRUE(made.ok());
  add_shot(f.state(), sample_record(kC));
  ASSERT_TRUE(load_library(f.state()).ok());
  fs::path lib_dir = f.library();
  auto lib = f.share();
  RecordingSink sink;

  ASSERT_TRUE(restore_backup(lib, sink, made->name, t + 10'000).ok());
  const std::string undo = safety_name(t + 10'000);  // holds A, B, C
  auto st = restore_backup(lib, sink, undo, t + 20'000);
  ASSERT_TRUE(st.ok()) << st.error();
  auto left = backup_folder_names(lib_dir);
  // Both copies remain: the one just restored from and the one made by this restore.
  EXPECT_TRUE(left.contains(undo));
  EXPECT_TRUE(left.contains(safety_name(t + 20'000)));
  auto g = lock_library(lib);
  EXPECT_EQ(mem_ids(**g), (std::vector<std::string>{kA, kB, kC}));
}

TEST(RestoreBackup, OldSchemaBackupGainsColumnsAndVersion) {
  LibraryFixture f;
  fill_ab(f);
  fs::path lib_dir = f.library();
  fs::create_directories(backup_dir(lib_dir));
  {
    // Builds a backup that has an older layout: a `shots` table without the newer columns, no
    // folders table and no schema version set.
    auto old = open_database(backup_dir(lib_dir) / "library-old.db");
    ASSERT_TRUE(old.ok());
    ASSERT_TRUE(old->exec(
                       "CREATE TABLE shots (id TEXT PRIMARY KEY, path TEXT NOT NULL, app TEXT NOT NULL, "
                       "source TEXT NOT NULL, sha256 TEXT NOT NULL, width INTEGER NOT NULL, height "
                       "INTEGER NOT NULL, bytes INTEGER NOT NULL DEFAULT 0, ts INTEGER NOT NULL, added "
                       "INTEGER NOT NULL, pinned INTEGER NOT NULL DEFAULT 0, trashed INTEGER, ocr "
                       "INTEGER NOT NULL DEFAULT 0, title TEXT, has_text INTEGER NOT NULL DEFAULT 0, "
                       "receipt INTEGER NOT NULL DEFAULT 0, error INTEGER NOT NULL DEFAULT 0, "
                       "text_file TEXT);"
                       "INSERT INTO shots (id,path,app,source,sha256,width,height,ts,added,ocr) VALUES "
                       "('dddddddddddddddd','/p/d.png','Old','clipboard','dd',1,1,5,5,2);")
                    .ok());
  }
  auto lib = f.share();
  RecordingSink sink;
  // Called without a time argument.
  auto st = restore_backup(lib, sink, "library-old.db");
  ASSERT_TRUE(st.ok()) << st.error();
  auto g = lock_library(lib);
  LibraryState& s = **g;
  // The restore migrated the copy up to version 2.
  EXPECT_EQ(*user_version(s.db), 2);
  ASSERT_EQ(s.shots.size(), 1u);
  EXPECT_EQ(s.shots[0].id, "dddddddddddddddd");
  EXPECT_EQ(s.shots[0].ocr, 0);  // a failed recognition of the old version is retried
  EXPECT_FALSE(s.shots[0].title_user);
  // Columns added by the migration take their defaults: `title_user` false, `keep` empty.
  EXPECT_FALSE(s.shots[0].keep.has_value());
  // Folders come from the backup, which has none, so the library's "Work" folder is gone.
  EXPECT_TRUE(s.folders.empty());
}

TEST(RestoreBackup, PlainCopyOfAWalDatabaseRestores) {
  LibraryFixture f;
  fill_ab(f);
  // The TRUNCATE checkpoint moves every change out of the WAL into the main file, so a byte copy
  // of `library.db` alone holds A and B.
  f.sql("PRAGMA wal_checkpoint(TRUNCATE)");
  fs::path lib_dir = f.library();
  fs::create_directories(backup_dir(lib_dir));
  // A byte-for-byte copy of the main file, not a vacuumed backup, and still in WAL mode.
  fs::copy_file(meta_path(lib_dir, "library.db"), backup_dir(lib_dir) / "library-copy.db");
  f.sql("DELETE FROM shots");
  ASSERT_TRUE(load_library(f.state()).ok());
  auto lib = f.share();
  RecordingSink sink;
  auto st = restore_backup(lib, sink, "library-copy.db");
  ASSERT_TRUE(st.ok()) << st.error();
  auto g = lock_library(lib);
  EXPECT_EQ(mem_ids(**g), (std::vector<std::string>{kA, kB}));
}

TEST(RestoreBackup, BadNamesAreNotFoundAndChangeNothing) {
  LibraryFixture f;
  fill_ab(f);
  fs::path lib_dir = f.library();
  const fs::path dir = backup_dir(lib_dir);
  // The bad names cover a missing file, the wrong case, a wrong extension, path separators of both
  // kinds, parent references, an absolute path, an embedded NUL, and a directory, symlink and FIFO
  // that end in `.db`.
  fs::create_directories(dir / "folder.db");
  fs::create_directories(f.dir() / "outside");
  auto outside = open_database(f.dir() / "outside" / "evil.db");
  ASSERT_TRUE(outside.ok());
  ASSERT_TRUE(run_schema(*outside).ok());
  fs::create_symlink(f.dir() / "outside" / "evil.db", dir / "link.db");
  // A FIFO named like a backup; restore must refuse it with `ERR:not_found`.
  ASSERT_EQ(::mkfifo((dir / "pipe.db").c_str(), 0600), 0);
  backup_file(lib_dir, "upper.DB", now_ms());
  auto lib = f.share();
  RecordingSink sink;

  // Holds NUL bytes, so any code that stops at the first NUL would read the name as
  // "library-x.db".
  const std::string nul_name("library-x.db\0/../../outside/evil.db", 36);
  const std::vector<std::string> bad = {
      "",       ".db" /* no such file */, "nothere.db", "upper.DB", "library-x.db.bak",
      "../outside/evil.db", "..\\outside\\evil.db", "sub/x.db", "/etc/passwd.db", nul_name,
      "folder.db", "link.db", "pipe.db", "..", "."};
  // Each name must fail with exactly `ERR:not_found`, with no event, no before-restore copy and no
  // change to the library.
  for (const auto& name : bad) {
    auto st = restore_backup(lib, sink, name);
    ASSERT_FALSE(st.ok()) << name;
    EXPECT_EQ(st.error(), "ERR:not_found") << name;
  }
  EXPECT_TRUE(sink.events.empty());
  EXPECT_EQ(count_prefix(backup_folder_names(lib_dir), "before-restore-"), 0u);
  auto g = lock_library(lib);
  EXPECT_EQ(mem_ids(**g), (std::vector<std::string>{kA, kB}));
}

// One way of spoiling a backup, paired with its description for printing.
struct BrokenBackup {
  const char* what;
  // Writes the bad backup file at the given path from a good copy at `good`.
  void (*make)(const fs::path& good, const fs::path& target);
};

// 8192 bytes of text: a file of database size that is not a database.
void make_text_file(const fs::path&, const fs::path& target) {
  test::write_text(target, std::string(8192, 'n'));
}

// Needs more than three 4096-byte pages so that cutting it to half plus 100 bytes loses whole
// pages.
void make_truncated(const fs::path& good, const fs::path& target) {
  std::string bytes = test::read_text(good);
  ASSERT_GT(bytes.size(), 4096u * 3);
  test::write_text(target, bytes.substr(0, bytes.size() / 2 + 100));
}

// Creates or opens the database at `target` and runs `sql` on it, failing the test if either step
// fails.
void make_with_sql(const fs::path& target, const char* sql) {
  auto db = open_database(target);
  ASSERT_TRUE(db.ok());
  auto st = db->exec(sql);
  ASSERT_TRUE(st.ok()) << st.error();
}

// `shots` lacks most columns: the migration's update fails after the copy.
void make_missing_columns(const fs::path&, const fs::path& target) {
  make_with_sql(target, "CREATE TABLE shots (id TEXT PRIMARY KEY); INSERT INTO shots VALUES ('x');");
}

// `shots` is a view: the schema batch cannot index it.
void make_view(const fs::path&, const fs::path& target) {
  make_with_sql(target, "CREATE VIEW shots AS SELECT 1 AS id, 0 AS ocr;");
}

// Complete schema and version, but `folders` lacks a column the load reads.
void make_unloadable(const fs::path&, const fs::path& target) {
  // Starts from the full schema, then cuts everything from the folders table onward and puts a
  // one-column folders table in its place.
  std::string sql = std::string(kSchemaSql);
  sql.replace(sql.find("CREATE TABLE IF NOT EXISTS folders"), std::string::npos,
              "CREATE TABLE folders (id INTEGER PRIMARY KEY);");
  // Setting the version to 2 makes the restore accept the file as current.
  sql += "PRAGMA user_version = 2;";
  make_with_sql(target, sql.c_str());
  // Adds the shot columns a current library has, so that only the folders table stops the load.
  make_with_sql(target,
                "ALTER TABLE shots ADD COLUMN ocr_error TEXT; ALTER TABLE shots ADD COLUMN "
                "title_user INTEGER NOT NULL DEFAULT 0; ALTER TABLE shots ADD COLUMN keep INTEGER; "
                "ALTER TABLE shots ADD COLUMN receipt_user INTEGER;");
}

void PrintTo(const BrokenBackup& c, std::ostream* os) { *os << c.what; }

// Each row spoils the backup differently; the library must be unchanged afterwards.
class RestoreFailure : public ::testing::TestWithParam<BrokenBackup> {};

TEST_P(RestoreFailure, LeavesDatabaseAndMemoryOnTheSameLibrary) {
  const auto& c = GetParam();
  LibraryFixture f;
  fill_ab(f);
  // Some bulk, so that a truncated copy loses whole pages.
  for (int i = 0; i < 200; ++i) {
    // 200 rows of 200 bytes make the backup span many pages, which `make_truncated` needs.
    f.sql("INSERT INTO texts VALUES ('t" + std::to_string(i) + "', '" + std::string(200, 'w') + "')");
  }
  // Dated 5 s in the past so its name cannot collide with the before-restore copy made at `now`.
  auto good = create_backup(f.state(), now_ms() - 5000);
  ASSERT_TRUE(good.ok());
  fs::path lib_dir = f.library();
  // Writes the broken file next to the good one under a different name.
  c.make(backup_dir(lib_dir) / good->name, backup_dir(lib_dir) / "library-broken.db");
  auto lib = f.share();
  RecordingSink sink;

  auto st = restore_backup(lib, sink, "library-broken.db");
  ASSERT_FALSE(st.ok()) << c.what;
  EXPECT_TRUE(st.error().starts_with("ERR:backup|")) << c.what << ": " << st.error();
  EXPECT_TRUE(sink.events.empty()) << c.what;
  // The before-restore copy is made before the broken file is tried, so exactly one remains after
  // the failure.
  EXPECT_EQ(count_prefix(backup_folder_names(lib_dir), "before-restore-"), 1u) << c.what;

  auto g = lock_library(lib);
  ASSERT_TRUE(g.ok());
  LibraryState& s = **g;
  EXPECT_EQ(mem_ids(s), (std::vector<std::string>{kA, kB})) << c.what;
  EXPECT_EQ(db_ids(s.db), (std::vector<std::string>{kA, kB})) << c.what;
  EXPECT_EQ(s.shots.find(kA)->tags, (std::vector<std::string>{"bill"})) << c.what;
  EXPECT_EQ(*user_version(s.db), 2) << c.what;
  EXPECT_FALSE(s.db.in_transaction()) << c.what;
  // The library goes on working.
  add_shot(s, sample_record(kC));
  // A write and reload after the failure show the connection and memory still work.
  ASSERT_TRUE(load_library(s).ok()) << c.what;
  EXPECT_EQ(s.shots.size(), 3u) << c.what;
}

// Rows cover a file that is not a database, a truncated copy, missing columns, a view in place of
// `shots`, and a schema that migrates but does not load.
INSTANTIATE_TEST_SUITE_P(Table, RestoreFailure,
                         ::testing::Values(BrokenBackup{"not a database", make_text_file},
                                           BrokenBackup{"truncated", make_truncated},
                                           BrokenBackup{"missing columns", make_missing_columns},
                                           BrokenBackup{"shots is a view", make_view},
                                           BrokenBackup{"cannot be loaded", make_unloadable}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// If the before-restore copy cannot be put in place, restore stops before touching the library.
TEST(RestoreFailure, SafetyCopyThatCannotBeWrittenStopsBeforeTheCopy) {
  LibraryFixture f;
  fill_ab(f);
  auto good = create_backup(f.state(), now_ms() - 5000);
  ASSERT_TRUE(good.ok());
  // B is removed after the backup, so the library differs from it; a restore that went ahead would
  // bring B back.
  f.sql("DELETE FROM shots WHERE id='" + kB + "'");
  ASSERT_TRUE(load_library(f.state()).ok());
  fs::path lib_dir = f.library();
  // A folder in the way of the safety copy's name makes its rename fail.
  UtcZone utc;
  const std::int64_t now = now_ms();
  // A non-empty folder with the before-restore copy's name makes the rename onto that name fail.
  fs::create_directories(backup_dir(lib_dir) /
                         ("before-restore-" + format_local_ms(now, "%Y-%m-%d_%H-%M-%S") + ".db") /
                         "occupied");
  auto lib = f.share();
  RecordingSink sink;
  // The same `now` is passed so the restore picks the blocked name.
  auto st = restore_backup(lib, sink, good->name, now);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().starts_with("ERR:backup|")) << st.error();
  EXPECT_TRUE(sink.events.empty());
  auto g = lock_library(lib);
  // Only A, as before the restore, in both memory and the database.
  EXPECT_EQ(mem_ids(**g), (std::vector<std::string>{kA}));
  EXPECT_EQ(db_ids((*g)->db), (std::vector<std::string>{kA}));
}

}  // namespace
}  // namespace mir
