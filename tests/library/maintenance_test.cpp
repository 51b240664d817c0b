/*
 * Tests for library maintenance: expiring shots into the program's trash, renewing receipts,
 * deleting trashed shots for good through a system trash, sweeping orphan rows, purge timing,
 * reminder notices, and the periodic pass and loop. Each test builds a Maint, which writes every
 * shot to the fixture database, the in-memory state and the disk, so a result can be checked in
 * memory and again after load_library rereads the database. Failures are forced with temporary
 * SQLite triggers that abort a write, and with a fake trash that refuses chosen paths.
 */
#include "library/maintenance.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/time.h"
#include "library/index_rebuild.h"
#include "library/paths.h"
#include "library/text_index.h"
#include "library/texts.h"
#include "library/thumbnails.h"
#include "support/fakes.h"
#include "support/library_fixture.h"

namespace mir {
namespace {
namespace fs = std::filesystem;
using test::LibraryFixture;
using test::sample_record;
using test::kHour;
using test::kNow;

// Keeps a fixture and a fake trash together so that every added shot exists as a database row, an
// in-memory record and usually a file.
struct Maint {
  LibraryFixture f;
  test::FakeTrash trash;
  // Defaults come first (path in the fixture folder, added at kNow), then setup overrides them. A
  // false file flag leaves the path missing, like a picture deleted outside the program. The row
  // is saved before the record enters memory.
  Record add(const std::string& id, void (*setup)(Record&) = nullptr, bool file = true) {
    Record r = sample_record(id);
    r.path = (f.dir() / (id + ".png")).string();
    r.added = kNow;
    if (setup) setup(r);
    if (file) test::write_text(r.path, "png");
    EXPECT_TRUE(save_shot_row(f.db(), r).ok());
    f.state().shots.push_back(r);
    return r;
  }
  LibraryState& s() { return f.state(); }
  // Answers a null pointer when no shot has that id, which the delete tests rely on.
  const Record* get(const std::string& id) { return find_shot(s().shots, id); }
};

// A 15-day-old unpinned shot expires; the pinned one of the same age must not.
TEST(TrashExpired, MovesExpiredShotsAndKeepsMemoryOnFailedWrite) {
  Maint m;
  m.add("aaaaaaaaaaaaaaaa", [](Record& r) { r.added = kNow - 15 * kDayMs; });
  m.add("bbbbbbbbbbbbbbbb", [](Record& r) { r.added = kNow - 15 * kDayMs; r.pinned = true; });
  m.add("cccccccccccccccc");
  // Aborting every insert into shots makes saving the trash stamp fail; the call must then report
  // zero, leave the record untouched and close its transaction.
  m.f.sql("CREATE TEMP TRIGGER no BEFORE INSERT ON shots BEGIN SELECT RAISE(ABORT, 'x'); END;");
  EXPECT_EQ(trash_expired(m.s(), kNow), 0u);
  EXPECT_FALSE(m.get("aaaaaaaaaaaaaaaa")->trashed.has_value());
  EXPECT_FALSE(m.f.db().in_transaction());
  m.f.sql("DROP TRIGGER no");
  EXPECT_EQ(trash_expired(m.s(), kNow), 1u);
  EXPECT_EQ(m.get("aaaaaaaaaaaaaaaa")->trashed, std::optional<std::int64_t>(kNow));
  EXPECT_FALSE(m.get("bbbbbbbbbbbbbbbb")->trashed.has_value());
  // Rereading from the database shows the stamp was stored, not only set in memory.
  ASSERT_TRUE(load_library(m.s()).ok());
  EXPECT_EQ(m.get("aaaaaaaaaaaaaaaa")->trashed, std::optional<std::int64_t>(kNow));
}

// The receipt is 20 days old, so only the pass with protection on renews it, resetting its added
// time to now.
TEST(RenewReceipts, OnlyWhileProtectionIsOn) {
  Maint m;
  m.add("aaaaaaaaaaaaaaaa", [](Record& r) { r.added = kNow - 20 * kDayMs; r.receipt = true; });
  m.s().settings.protect_receipts = false;
  EXPECT_EQ(renew_unprotected_receipts(m.s(), kNow), 0u);
  m.s().settings.protect_receipts = true;
  EXPECT_EQ(renew_unprotected_receipts(m.s(), kNow), 1u);
  EXPECT_EQ(m.get("aaaaaaaaaaaaaaaa")->added, kNow);
}

// Five ids: two trashed with files, one trashed whose file is gone, one not trashed and one
// unknown; only trashed shots may go.
TEST(DeleteForGood, OnlyTrashedShotsAndPartialFailuresAreReported) {
  Maint m;
  auto a = m.add("aaaaaaaaaaaaaaaa", [](Record& r) { r.trashed = 1; });
  auto b = m.add("bbbbbbbbbbbbbbbb", [](Record& r) { r.trashed = 1; });
  m.add("cccccccccccccccc", [](Record& r) { r.trashed = 1; }, /*file=*/false);  // already gone
  m.add("dddddddddddddddd");                                                       // not in the trash
  test::write_text(*thumbnail_path(m.s().library, "aaaaaaaaaaaaaaaa"), "jpg");
  m.f.sql("INSERT INTO texts VALUES ('aaaaaaaaaaaaaaaa', 't')");
  // The fake trash fails for this path with the permission-denied text checked below, so b must
  // stay in the library.
  m.trash.refuse.insert(b.path);
  DeleteOutcome out = delete_shots_for_good(
      m.s(), m.trash,
      {"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb", "cccccccccccccccc", "dddddddddddddddd", "nobody"});
  // Two deleted: a, and c, whose missing file does not block its delete.
  EXPECT_EQ(out.deleted, 2u);
  EXPECT_EQ(out.failure_text(), "Не вдалося перенести в системний кошик: " + b.path + ": permission denied");
  EXPECT_EQ(out.purge_log_line(), "Кошик програми → системний кошик: " + out.failure_text());
  EXPECT_EQ(m.s().shots.size(), 2u);
  EXPECT_NE(m.get("bbbbbbbbbbbbbbbb"), nullptr);
  EXPECT_NE(m.get("dddddddddddddddd"), nullptr);
  // The digest lookup must forget a, or a later import of the same picture would be treated as a
  // duplicate.
  EXPECT_FALSE(m.s().shots.has_digest(a.sha256));
  EXPECT_FALSE(fs::exists(a.path));
  EXPECT_FALSE(fs::exists(*thumbnail_path(m.s().library, "aaaaaaaaaaaaaaaa")));
  ASSERT_TRUE(load_library(m.s()).ok());
  EXPECT_EQ(m.s().shots.size(), 2u);
}

// Sums one id's rows over six tables, so zero means every trace is gone and an unchanged sum means
// nothing was removed.
std::int64_t rows_of(LibraryFixture& f, const std::string& id) {
  auto q = Stmt::prepare(f.db(),
                         "SELECT (SELECT count(*) FROM shots WHERE id=?1) + (SELECT count(*) FROM texts WHERE id=?1)"
                         " + (SELECT count(*) FROM texts_fts WHERE id=?1) + (SELECT count(*) FROM shot_tags"
                         " WHERE shot_id=?1) + (SELECT count(*) FROM shot_folders WHERE shot_id=?1)"
                         " + (SELECT count(*) FROM phash WHERE id=?1)");
  q->bind(1, std::string_view(id));
  EXPECT_TRUE(*q->step());
  return *q->int64(0);
}

// Gives a shot text, a tag, a folder link and a fingerprint row, each counted by rows_of.
void give_rows(Maint& m, const std::string& id) {
  ASSERT_TRUE(put_text_rows(m.f.db(), id, "квитанція " + id).ok());
  m.f.sql("INSERT INTO shot_tags VALUES ('" + id + "', 't'); INSERT INTO shot_folders VALUES ('" + id +
          "', 1); INSERT INTO phash VALUES ('" + id + "', zeroblob(32))");
}

// A delete that fails part way leaves every row of every shot, so the text of a
// shot is never left searchable without the shot.
TEST(DeleteForGood, AllRowsGoInOneTransactionOrNone) {
  Maint m;
  auto a = m.add("aaaaaaaaaaaaaaaa", [](Record& r) { r.trashed = 1; });
  auto b = m.add("bbbbbbbbbbbbbbbb", [](Record& r) { r.trashed = 1; });
  give_rows(m, a.id);
  give_rows(m, b.id);
  // Both shots get identical rows, so this one count serves as the expected total for a and for b.
  const std::int64_t all = rows_of(m.f, a.id);
  // Deleting b's fingerprint row aborts, after a's rows could already have been removed; the test
  // expects a's rows back too, so the delete of both is one transaction.
  m.f.sql("CREATE TEMP TRIGGER no BEFORE DELETE ON phash WHEN OLD.id='bbbbbbbbbbbbbbbb' "
          "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  DeleteOutcome out = delete_shots_for_good(m.s(), m.trash, {a.id, b.id});
  EXPECT_EQ(out.deleted, 0u);
  // The abort message is reported as the only failure.
  EXPECT_EQ(out.failures, std::vector<std::string>{"disk full"});
  EXPECT_EQ(rows_of(m.f, a.id), all);
  EXPECT_EQ(rows_of(m.f, b.id), all);
  EXPECT_EQ(m.s().shots.size(), 2u);
  EXPECT_FALSE(m.f.db().in_transaction());

  m.f.sql("DROP TRIGGER no");
  // With the trigger gone, the same call deletes both shots completely.
  out = delete_shots_for_good(m.s(), m.trash, {a.id, b.id});
  EXPECT_EQ(out.deleted, 2u);
  EXPECT_EQ(rows_of(m.f, a.id), 0);
  EXPECT_EQ(rows_of(m.f, b.id), 0);
}

// What a delete cut short by a kill left behind before it was one transaction
// goes at the next start.
TEST(DeleteForGood, RowsOfShotsThatAreGoneAreDroppedAtStart) {
  // b's rows have no shots row; the sweep must drop them and leave the kept shot's rows and search
  // hits.
  Maint m;
  auto kept = m.add("aaaaaaaaaaaaaaaa");
  give_rows(m, kept.id);
  give_rows(m, "bbbbbbbbbbbbbbbb");  // no shots row: an interrupted delete
  const std::int64_t before = rows_of(m.f, kept.id);
  ASSERT_TRUE(drop_orphan_rows(m.f.db()).ok());
  EXPECT_EQ(rows_of(m.f, "bbbbbbbbbbbbbbbb"), 0);
  EXPECT_EQ(rows_of(m.f, kept.id), before);
  SharedLibrary lib = m.f.share();
  // Search then finds only the kept shot, so b's text is no longer searchable.
  EXPECT_EQ(*search_text(lib, "квитанція"), std::vector<std::string>{kept.id});
}

// The sweep reads every link and fingerprint row, so a database is swept once;
// one whose text index is not aligned yet is swept after its realignment.
TEST(DeleteForGood, OrphanRowsAreSweptOncePerDatabase) {
  Maint m;
  // The database's application_id serves as the mark of how far upkeep has gone.
  auto mark = [&] { return *application_id(m.f.db()); };
  // A fresh fixture starts aligned, the state in which the sweep may run.
  ASSERT_EQ(mark(), kTextIndexAligned);
  give_rows(m, "bbbbbbbbbbbbbbbb");
  ASSERT_TRUE(drop_orphan_rows(m.f.db()).ok());
  EXPECT_EQ(rows_of(m.f, "bbbbbbbbbbbbbbbb"), 0);
  // After a sweep the mark moves on, so later calls skip the scan.
  EXPECT_EQ(mark(), kOrphanRowsSwept);
  give_rows(m, "cccccccccccccccc");
  ASSERT_TRUE(drop_orphan_rows(m.f.db()).ok());
  EXPECT_GT(rows_of(m.f, "cccccccccccccccc"), 0);  // not looked for again
  ASSERT_TRUE(align_text_index(m.f.db()).ok());
  EXPECT_EQ(mark(), kOrphanRowsSwept);  // the mark also says aligned

  // Zero is neither mark; a sweep must wait for the realignment, which then sweeps and sets the
  // swept mark.
  m.f.sql("PRAGMA application_id=0");
  ASSERT_TRUE(drop_orphan_rows(m.f.db()).ok());
  EXPECT_GT(rows_of(m.f, "cccccccccccccccc"), 0);
  EXPECT_EQ(mark(), 0);
  SharedLibrary lib = m.f.share();
  ASSERT_TRUE(realign_text_index_beside(lib));
  auto g = lock_library(lib);
  EXPECT_EQ(*application_id((*g)->db), kOrphanRowsSwept);
  // Texts and fingerprints of the shotless id are counted straight from the database, so only the
  // sweep run by the realignment can have removed them.
  auto left = Stmt::prepare((*g)->db, "SELECT (SELECT count(*) FROM texts WHERE id='cccccccccccccccc') + "
                                       "(SELECT count(*) FROM phash WHERE id='cccccccccccccccc')");
  ASSERT_TRUE(left.ok() && *left->step());
  EXPECT_EQ(*left->int64(0), 0);
}

TEST(PurgeTrash, ThirtyDaysExactly) {
  Maint m;
  // 2'592'000'000 ms is 30 × 86'400'000, thirty days exactly; the shot trashed that long ago is
  // purged, the one trashed a millisecond later is not.
  m.add("aaaaaaaaaaaaaaaa", [](Record& r) { r.trashed = kNow - 2'592'000'000; });
  m.add("bbbbbbbbbbbbbbbb", [](Record& r) { r.trashed = kNow - 2'592'000'000 + 1; });
  EXPECT_EQ(purge_trash(m.s(), m.trash, kNow).deleted, 1u);
  EXPECT_EQ(m.get("aaaaaaaaaaaaaaaa"), nullptr);
  EXPECT_NE(m.get("bbbbbbbbbbbbbbbb"), nullptr);
}

// A refused move turns the whole call into an error carrying the failure text, yet the other shot
// is still deleted, leaving one.
TEST(PurgeShots, AnswersTheFailureTextButDeletesTheRest) {
  Maint m;
  auto a = m.add("aaaaaaaaaaaaaaaa", [](Record& r) { r.trashed = 1; });
  m.add("bbbbbbbbbbbbbbbb", [](Record& r) { r.trashed = 1; });
  m.trash.refuse.insert(a.path);
  SharedLibrary lib = m.f.share();
  auto r = purge_shots(lib, m.trash, {"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb"});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Не вдалося перенести в системний кошик: "));
  auto g = lock_library(lib);
  EXPECT_EQ((*g)->shots.size(), 1u);
}

TEST(Notices, ExpiryWindowSpacingAndFutureStamps) {
  Maint m;
  // Ends exactly 24 h from now: counts. Ends now: does not.
  m.add("aaaaaaaaaaaaaaaa", [](Record& r) { r.added = kNow - 13 * kDayMs; });
  // Fourteen days old, its time ends now, so it is not announced.
  m.add("bbbbbbbbbbbbbbbb", [](Record& r) { r.added = kNow - 14 * kDayMs; });
  // Receipts are left out of the count.
  m.add("cccccccccccccccc", [](Record& r) { r.added = kNow - 13 * kDayMs; r.receipt = true; });
  // A shot whose file is missing is left out too.
  m.add("dddddddddddddddd", [](Record& r) { r.added = kNow - 13 * kDayMs; }, /*file=*/false);
  EXPECT_EQ(expiry_notice(m.s(), kNow), std::optional<std::uint64_t>(1));
  // The stamp is kept in memory and written to settings.json.
  EXPECT_EQ(m.s().settings.expiry_notice, kNow);
  EXPECT_NE(test::read_text(meta_path(m.s().library, "settings.json")).find(std::to_string(kNow)),
            std::string::npos);
  EXPECT_FALSE(expiry_notice(m.s(), kNow + 19 * kHour).has_value());   // 20 h spacing
  EXPECT_TRUE(expiry_notice(m.s(), kNow + 20 * kHour).has_value());  // due again
  EXPECT_EQ(m.s().settings.expiry_notice, kNow + 20 * kHour);
  m.s().settings.expiry_notice = kNow + 30 * kDayMs;  // stamped by a clock that was ahead
  // A stamp in the future does not hold back the notice.
  EXPECT_TRUE(expiry_notice(m.s(), kNow).has_value());
  // With notices off, none comes even though the stamp of zero would make one due.
  m.s().settings.expiry_notify = false;
  m.s().settings.expiry_notice = 0;
  EXPECT_FALSE(expiry_notice(m.s(), kNow).has_value());
}

TEST(Notices, CleanupOnItsDayOnlyAndOnlyWithCandidates) {
  Maint m;
  m.s().settings.cleanup_day = 3;
  // Without a candidate no notice comes and the stamp stays zero, so a later candidate is still
  // announced that day.
  EXPECT_FALSE(cleanup_notice(m.s(), kNow, 3).has_value());  // no candidate: stamp stays
  EXPECT_EQ(m.s().settings.cleanup_notice, 0);
  // A 10-day-old shot becomes the first candidate.
  m.add("aaaaaaaaaaaaaaaa", [](Record& r) { r.added = kNow - 10 * kDayMs; });
  EXPECT_FALSE(cleanup_notice(m.s(), kNow, 4).has_value());
  EXPECT_EQ(cleanup_notice(m.s(), kNow, 3), std::optional<std::uint64_t>(1));
  // An hour later, with the stamp set, the reminder does not repeat.
  EXPECT_FALSE(cleanup_notice(m.s(), kNow + kHour, 3).has_value());
  m.s().settings.cleanup_day = 0;
  m.s().settings.cleanup_notice = 0;
  // A cleanup_day of zero switches the reminder off whatever day is passed.
  for (unsigned d = 0; d <= 7; ++d) EXPECT_FALSE(cleanup_notice(m.s(), kNow, d).has_value());
}

TEST(MaintenancePass, EventsAfterTheLockAndPoisonedLockSkipsWork) {
  Maint m;
  // The 20-day-old shot expires and the 13-day-old one is announced, giving one change event and a
  // notice with count 1.
  m.add("aaaaaaaaaaaaaaaa", [](Record& r) { r.added = kNow - 20 * kDayMs; });
  m.add("bbbbbbbbbbbbbbbb", [](Record& r) { r.added = kNow - 13 * kDayMs; });
  SharedLibrary lib = m.f.share();
  test::RecordingSink sink;
  int backups = 0;
  // The clock always answers kNow, the fourth dependency answers 1 for any input, and the last
  // counts its calls.
  MaintenanceDeps deps{m.trash, sink, [] { return kNow; }, [](std::int64_t) { return 1u; },
                       [&](LibraryState&, std::int64_t) { ++backups; }};
  maintenance_pass(lib, deps);
  EXPECT_EQ(backups, 1);
  ASSERT_EQ(sink.events.size(), 2u);
  // Events reach the sink after the lock is released, change first with a null payload.
  EXPECT_EQ(sink.events[0].name, "library-changed");
  EXPECT_EQ(sink.events[0].payload, "null");
  EXPECT_EQ(sink.events[1].name, "expiry-notice");
  EXPECT_EQ(sink.events[1].payload, "1");

  // The guard is destroyed while an exception unwinds; the next pass must then skip its work, so
  // the count stays at one.
  std::thread([&] {
    try {
      auto g = lock_library(lib);
      throw std::runtime_error("x");
    } catch (...) {
    }
  }).join();
  maintenance_pass(lib, deps);
  EXPECT_EQ(backups, 1);
}

// Defaults standing in for an unreadable settings file must not decide what
// expires: nothing expires, is purged or announced until a save replaces the file.
TEST(MaintenancePass, NothingExpiresWhileTheSettingsFileIsUnreadable) {
  Maint m;
  m.add("aaaaaaaaaaaaaaaa", [](Record& r) { r.added = kNow - 20 * kDayMs; });
  m.add("bbbbbbbbbbbbbbbb", [](Record& r) { r.added = kNow - 13 * kDayMs; });
  m.add("cccccccccccccccc", [](Record& r) { r.trashed = kNow - 40 * kDayMs; });
  const fs::path file = meta_path(m.s().library, "settings.json");
  // This file does not parse, as for an unreadable settings file.
  test::write_text(file, R"({"keep_days": "forever"})");
  m.s().settings_unreadable = true;
  m.s().settings.cleanup_day = 1;
  SharedLibrary lib = m.f.share();
  test::RecordingSink sink;
  // No fifth dependency here; the pass must run without it.
  MaintenanceDeps deps{m.trash, sink, [] { return kNow; }, [](std::int64_t) { return 1u; }, nullptr};
  // A second pass shows the skip holds on every pass, not only the first.
  for (int pass = 0; pass < 2; ++pass) maintenance_pass(lib, deps);
  {
    auto g = lock_library(lib);
    // Only c, trashed beforehand, is in the trash; a, though 20 days old, was not expired.
    for (const Record& r : (*g)->shots) EXPECT_EQ(r.trashed.has_value(), r.id == "cccccccccccccccc") << r.id;
    EXPECT_EQ((*g)->shots.size(), 3u);
  }
  // Nothing went to the system trash, so c was not purged though trashed 40 days ago.
  EXPECT_TRUE(m.trash.trashed.empty());
  // The clean-up reminder may still come, but its stamp does not replace the file.
  for (const auto& e : sink.events) EXPECT_NE(e.name, "expiry-notice");
  EXPECT_EQ(test::read_text(file), R"({"keep_days": "forever"})");

  {
    auto g = lock_library(lib);
    ASSERT_TRUE(save_settings(**g).ok());  // the user saves the settings
    EXPECT_FALSE((*g)->settings_unreadable);
  }
  // With the flag cleared, the same pass expires a and purges c.
  maintenance_pass(lib, deps);
  auto g = lock_library(lib);
  EXPECT_TRUE(find_shot((*g)->shots, "aaaaaaaaaaaaaaaa")->trashed.has_value());
  EXPECT_EQ(find_shot((*g)->shots, "cccccccccccccccc"), nullptr);
}

TEST(MaintenanceLoop, RunsPassesUntilStopped) {
  Maint m;
  SharedLibrary lib = m.f.share();
  test::RecordingSink sink;
  std::atomic<int> passes{0};
  // Both durations are tiny, so passes follow each other quickly; the last dependency counts them.
  MaintenanceLoop loop(lib,
                       MaintenanceDeps{m.trash, sink, [] { return kNow; }, [](std::int64_t) { return 1u; },
                                       [&](LibraryState&, std::int64_t) { ++passes; }},
                       std::chrono::milliseconds(0), std::chrono::milliseconds(1));
  std::thread t([&] { loop.run(); });
  while (passes < 3) std::this_thread::yield();
  // stop must make run return so the thread can be joined.
  loop.stop();
  t.join();
  EXPECT_GE(passes.load(), 3);
}

}  // namespace
}  // namespace mir
