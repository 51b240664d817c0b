/*
 * Tests how load_library fills a LibraryState from the shots, link, folder and fingerprint tables.
 * Rows it cannot read are skipped, and a failed load leaves the state as it was. The tests also
 * check that ShotList keeps its id, path and digest lookups pointing at the right positions across
 * push_back and erase_ids. Finally, a library lock that a task held while throwing must stay
 * poisoned for good. LibraryFixture supplies the database and state, and share() turns that state
 * into the SharedLibrary used by the lock-based accessors.
 */
#include "library/state.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <stdexcept>
#include <thread>

#include "support/library_fixture.h"

namespace mir {
namespace {
using test::LibraryFixture;
using test::sample_record;

// Writes the shot row and then its link rows. An ASSERT failing here only returns from this
// helper, so the calling test goes on.
void add_row(LibraryFixture& f, const Record& r) {
  ASSERT_TRUE(save_shot_row(f.db(), r).ok());
  ASSERT_TRUE(save_shot_links(f.db(), r).ok());
}

TEST(LoadLibrary, EmptyDatabaseLoadsEmpty) {
  LibraryFixture f;
  ASSERT_TRUE(load_library(f.state()).ok());
  EXPECT_TRUE(f.state().shots.empty());
  EXPECT_TRUE(f.state().folders.empty());
  EXPECT_TRUE(f.state().fingerprints.empty());
}

TEST(LoadLibrary, SkipsUnreadableRowsAndOrphanLinksAndBadFingerprints) {
  LibraryFixture f;
  add_row(f, sample_record("aaaaaaaaaaaaaaaa"));
  add_row(f, sample_record("bbbbbbbbbbbbbbbb"));
  add_row(f, sample_record("cccccccccccccccc"));
  // A one-byte blob path cannot be read as text, so load_library must drop shot b entirely: no
  // entry and no digest.
  f.sql("UPDATE shots SET path=x'00' WHERE id='bbbbbbbbbbbbbbbb'");
  // A folder link for an id that has no shot row is an orphan and must be ignored.
  f.sql("INSERT INTO shot_folders VALUES ('nobody', 1)");
  f.sql("INSERT INTO shot_tags VALUES ('cccccccccccccccc', 'b'), ('cccccccccccccccc', 'a')");
  // "First" is inserted after "Second" yet must come first. Folder 3 has a blob name and is
  // skipped, leaving two folders.
  f.sql("INSERT INTO folders VALUES (2, 'Second', '#fff', 20), (1, 'First', '#000', 10), "
        "(3, x'00', '#111', 5)");
  // A 32-byte fingerprint is kept and a 31-byte one is rejected, so only a's fingerprint survives.
  f.sql("INSERT INTO phash VALUES ('aaaaaaaaaaaaaaaa', zeroblob(32)), ('cccccccccccccccc', zeroblob(31))");
  auto& s = f.state();
  ASSERT_TRUE(load_library(s).ok());
  ASSERT_EQ(s.shots.size(), 2u);
  EXPECT_EQ(s.shots[0].id, "aaaaaaaaaaaaaaaa");
  EXPECT_EQ(s.shots[1].id, "cccccccccccccccc");
  EXPECT_EQ(s.shots[1].tags, (std::vector<std::string>{"b", "a"}));  // insertion order
  ASSERT_EQ(s.folders.size(), 2u);
  EXPECT_EQ(s.folders[0].name, "First");
  EXPECT_EQ(s.fingerprints.size(), 1u);
  EXPECT_TRUE(s.fingerprints.contains("aaaaaaaaaaaaaaaa"));
  EXPECT_TRUE(s.shots.has_digest(sample_record("cccccccccccccccc").sha256));
  EXPECT_FALSE(s.shots.has_digest(sample_record("bbbbbbbbbbbbbbbb").sha256));  // its row was not read
  EXPECT_TRUE(s.shots.has_path("/pictures/aaaaaaaaaaaaaaaa.png"));
  EXPECT_FALSE(s.shots.has_path("/PICTURES/aaaaaaaaaaaaaaaa.png"));  // exact on Linux
}

// The second load reads a new shot and folder before its phash query fails. The state must still
// hold the first load's one shot and one folder, so the results are only put into the state once
// every step has succeeded.
TEST(LoadLibrary, AFailingStepChangesNothing) {
  LibraryFixture f;
  add_row(f, sample_record("aaaaaaaaaaaaaaaa"));
  f.sql("INSERT INTO folders VALUES (1, 'F', '#000', 1)");
  auto& s = f.state();
  ASSERT_TRUE(load_library(s).ok());
  add_row(f, sample_record("bbbbbbbbbbbbbbbb"));
  f.sql("INSERT INTO folders VALUES (2, 'G', '#000', 2)");
  f.sql("DROP TABLE phash");  // the last query fails
  auto st = load_library(s);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("phash"), std::string::npos);
  EXPECT_EQ(s.shots.size(), 1u);
  EXPECT_EQ(s.folders.size(), 1u);
  EXPECT_TRUE(s.shots.has_digest(sample_record("aaaaaaaaaaaaaaaa").sha256));
  EXPECT_FALSE(s.shots.has_digest(sample_record("bbbbbbbbbbbbbbbb").sha256));
}

// push_back refuses a duplicate id and answers false. Lookups are byte-exact, so upper-case hex
// misses. After an erase the index must give the shifted position.
TEST(FindShot, UsesExactIdsThroughTheIndex) {
  ShotList list;
  EXPECT_TRUE(list.push_back(sample_record("aaaaaaaaaaaaaaaa")));
  EXPECT_FALSE(list.push_back(sample_record("aaaaaaaaaaaaaaaa")));
  EXPECT_TRUE(list.push_back(sample_record("bbbbbbbbbbbbbbbb")));
  EXPECT_NE(find_shot(list, "bbbbbbbbbbbbbbbb"), nullptr);
  EXPECT_EQ(find_shot(list, "BBBBBBBBBBBBBBBB"), nullptr);
  list.erase_ids({"aaaaaaaaaaaaaaaa"});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(find_shot(list, "bbbbbbbbbbbbbbbb"), &list[0]);
  EXPECT_EQ(find_shot(list, "aaaaaaaaaaaaaaaa"), nullptr);
}

// The indexes hold positions: they must follow appends (through their growth)
// and erasures, and a digest shared by two shots stays known until both are gone.
TEST(ShotList, IndexesFollowAppendsAndErasures) {
  ShotList list;
  std::vector<std::string> ids;
  for (int i = 0; i < 300; ++i) {
    // Ids are 16 hex digits, e.g. 0xa000 + 0 gives "000000000000a000"; 300 of them make the
    // indexes grow.
    ids.push_back(fmt::format("{:016x}", 0xa000 + i));
    ASSERT_TRUE(list.push_back(sample_record(ids.back())));
  }
  Record twin = sample_record("f000000000000000");
  twin.sha256 = list[7].sha256;  // the same picture stored twice by an older version
  ASSERT_TRUE(list.push_back(twin));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_EQ(find_shot(list, ids[i]), &list[i]);
    EXPECT_TRUE(list.has_path("/pictures/" + ids[i] + ".png"));
  }
  const std::string shared = twin.sha256.str(), path7 = list[7].path;
  // Erasing positions 0 and 7 shifts every later shot down by two, so ids[8] now sits at 6. The
  // shared digest stays known because the twin still holds it.
  list.erase_ids({ids[7], ids[0]});
  EXPECT_TRUE(list.has_digest(shared));
  EXPECT_FALSE(list.has_path(path7));
  EXPECT_FALSE(list.has_digest(sample_record(ids[0]).sha256));
  EXPECT_EQ(find_shot(list, ids[8]), &list[6]);
  list.erase_ids({twin.id});
  EXPECT_FALSE(list.has_digest(shared));
  // ids[8] is still present and is refused. ids[7] was erased, so it is accepted again and goes to
  // the end.
  EXPECT_FALSE(list.push_back(sample_record(ids[8])));
  EXPECT_TRUE(list.push_back(sample_record(ids[7])));
  EXPECT_EQ(find_shot(list, ids[7]), &list[list.size() - 1]);
}

TEST(LibraryLock, TaskThatThrowsWhileHoldingItPoisonsItForGood) {
  LibraryFixture f;
  f.state().shots.push_back(sample_record("aaaaaaaaaaaaaaaa"));
  SharedLibrary lib = f.share();
  EXPECT_EQ(*shot_path(lib, "aaaaaaaaaaaaaaaa"), "/pictures/aaaaaaaaaaaaaaaa.png");
  EXPECT_EQ(shot_path(lib, "ffffffffffffffff").error(), "ERR:not_found");

  // The guard is still alive when the exception unwinds the lambda, which must poison the lock
  // even though the exception is caught.
  std::thread task([&] {
    try {
      auto guard = lock_library(lib);
      ASSERT_TRUE(guard.ok());
      (*guard)->settings.keep_days = 1;
      throw std::runtime_error("half-way");
    } catch (const std::runtime_error&) {
    }
  });
  task.join();
  EXPECT_TRUE(lib->poisoned());
  // Two rounds show the poison does not wear off after one failed attempt, for the guard and for
  // every accessor.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(lock_library(lib).error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(shot_path(lib, "aaaaaaaaaaaaaaaa").error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(get_settings(lib).error(), "poisoned lock: another task failed inside");
  }
}

// Poisoning must depend only on a guard being unwound by an exception. A guard that ends normally,
// even while an exception is being handled, leaves the lock usable and the default keep_days of 14
// intact.
TEST(LibraryLock, NormalReleaseDoesNotPoison) {
  LibraryFixture f;
  SharedLibrary lib = f.share();
  {
    auto guard = lock_library(lib);
    ASSERT_TRUE(guard.ok());
  }
  try {
    throw std::runtime_error("outside the lock");
  } catch (...) {
    auto guard = lock_library(lib);  // taken and released while an exception is handled
    ASSERT_TRUE(guard.ok());
  }
  EXPECT_FALSE(lib->poisoned());
  EXPECT_EQ(get_settings(lib)->keep_days, 14u);
}

}  // namespace
}  // namespace mir
