/*
 * Tests the folder commands on a shared library: creating, renaming, colouring and deleting
 * folders, and adding shots to or removing them from a folder. Each command takes the
 * SharedLibrary, changes the LibraryState reached through with_state and writes the database.
 * expect_in_sync compares that state with a fresh read_back of the database and checks that no
 * transaction is left open. The tests seed folders, shots and rules straight into the fixture and
 * only then call share(), so the commands see the seeded state. Failure cases use temporary
 * triggers that abort one write, and a throw inside with_state that leaves the lock poisoned.
 */
#include "library/folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "common/unicode.h"
#include "library/rules.h"
#include "support/library_seed.h"

namespace mir {
namespace {
using test::LibraryFixture;
using test::read_back;
using test::seed_folder;
using test::seed_shot;
using test::shot_with_file;
using test::sorted_shots;
using test::with_state;
using test::A;
using test::B;
using test::C;
using test::kNow;

// Builds names of a known character count: repeat("ж", 60) is 60 characters but 120 bytes.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Memory and a fresh read of the database agree, and no transaction is left open.
std::filesystem::path library_of(const SharedLibrary& lib) {
  // Copies the library path out of the state so read_back can open the database on its own.
  return with_state(lib, [](LibraryState& s) { return s.library; });
}

// read_back runs first, and the in-memory state is then compared with it inside with_state. Shots
// go through sorted_shots; folders are compared in their stored order.
void expect_in_sync(const SharedLibrary& lib) {
  auto stored = read_back(library_of(lib));
  with_state(lib, [&](LibraryState& s) {
    EXPECT_EQ(sorted_shots(s), stored.shots);
    EXPECT_EQ(s.folders, stored.folders);
    EXPECT_FALSE(s.db.in_transaction());
  });
}

std::vector<Folder> folders_of(const SharedLibrary& lib) {
  return with_state(lib, [](LibraryState& s) { return s.folders; });
}

// Drops a Result's value so commands returning Result<T> and those returning Status fit the one
// table of failing cases further down.
template <class T>
Status status_of(Result<T> r) {
  if (r) return {};
  return std::move(r).take_error();
}

// Returns a copy taken under the state, and dereferences find, so the id must exist.
Record shot_of(const SharedLibrary& lib, const std::string& id) {
  return with_state(lib, [&](LibraryState& s) { return *s.shots.find(id); });
}

// Names are trimmed and each run of white space becomes one ASCII space; the result is then cut to
// 60 characters, not bytes. 70 'ж' keep 60 (120 bytes). 59 'a' plus " bcd" becomes the 59 letters
// and one space, so the cut comes after collapsing and a trailing space left by the cut stays.
TEST(FolderNames, AreCollapsedAndCutByCharacters) {
  const std::string cyr70 = repeat("ж", 70);
  const std::string lat59 = repeat("a", 59);
  struct Case {
    std::string given, stored;
  } cases[] = {
      {"  Work\t  Docs  ", "Work Docs"},
      {"\u00a0Line\nbreak\u3000here\u2003", "Line break here"},
      {cyr70, repeat("ж", 60)},
      {lat59 + " bcd", lat59 + " "},
      {repeat("b", 60), repeat("b", 60)},
  };
  for (const auto& c : cases) {
    LibraryFixture f;
    auto lib = f.share();
    auto made = create_folder(lib, c.given, "", kNow);
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(made->name, c.stored) << c.given;
    EXPECT_EQ(made->count, 0u);
    EXPECT_EQ(folders_of(lib).back().name, c.stored);
  }
  // cp_count counts code points, so 60 two-byte letters count as 60 and the limit is in
  // characters.
  EXPECT_EQ(cp_count(repeat("ж", 60)), 60u);
  EXPECT_EQ(repeat("ж", 60).size(), 120u);
}

// Empty names and names made only of white space, including no-break, ideographic and
// line-separator characters, fail with ERR:folder_name and add no folder.
TEST(FolderNames, WhiteSpaceOnlyIsRefused) {
  for (std::string name : {"", "   ", "\t\n", "\u00a0\u3000\u2028"}) {
    LibraryFixture f;
    auto lib = f.share();
    auto made = create_folder(lib, name, "", kNow);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), "ERR:folder_name");
    EXPECT_TRUE(folders_of(lib).empty());
  }
}

TEST(FolderNames, UniqueIgnoringCaseWithFullLowerCaseMapping) {
  struct Case {
    std::string existing, wanted;
    bool taken;
  } cases[] = {
      {"work", "WORK", true},
      {"Звіти", "ЗВІТИ", true},
      {"οδος", "ΟΔΟΣ", true},    // capital sigma at a word end is the final small sigma
      {"οδοσ", "ΟΔΟΣ", false},   // ...so the medial form is another name
      {"ΣΟΦΙΑ", "σοφια", true},  // at the start it is the medial one
      {"i\u0307stanbul", "İstanbul", true},  // İ maps to i + combining dot above
      {"istanbul", "İstanbul", false},
      {"Ärger", "ärger", true},
      {"Arger", "Ärger", false},  // no accent stripping
      {"Work Docs", "work  docs", true},  // compared after normalising the new name
  };
  for (const auto& c : cases) {
    LibraryFixture f;
    auto lib = f.share();
    ASSERT_TRUE(create_folder(lib, c.existing, "", kNow).ok());
    auto made = create_folder(lib, c.wanted, "", kNow);
    if (c.taken) {
      ASSERT_FALSE(made.ok()) << c.wanted;
      // The error carries the wanted name after normalising and clamping to 60, not the name of
      // the existing folder.
      EXPECT_EQ(made.error(), "ERR:folder_exists|" + clamp_name(c.wanted, 60));
      EXPECT_EQ(folders_of(lib).size(), 1u);
    } else {
      EXPECT_TRUE(made.ok()) << c.existing << " vs " << c.wanted;
    }
  }
}

// Renaming a folder to its own name in another case is allowed, since the folder does not clash
// with itself. " Work " onto docs is trimmed to Work and then clashes with WORK; the error shows
// the trimmed name. An unknown id returns ok and changes nothing.
TEST(FolderNames, RenameToOwnNameInOtherCaseIsAllowedButNotOntoAnother) {
  LibraryFixture f;
  auto lib = f.share();
  auto work = create_folder(lib, "work", "", kNow);
  auto docs = create_folder(lib, "docs", "", kNow);
  ASSERT_TRUE(work.ok() && docs.ok());
  EXPECT_TRUE(rename_folder(lib, work->id, "WORK").ok());
  EXPECT_EQ(folders_of(lib)[0].name, "WORK");
  auto clash = rename_folder(lib, docs->id, " Work ");
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error(), "ERR:folder_exists|Work");
  auto empty = rename_folder(lib, docs->id, " \t ");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "ERR:folder_name");
  EXPECT_TRUE(rename_folder(lib, 999, "Nobody").ok());  // unknown id: null, nothing changes
  EXPECT_EQ(folders_of(lib)[1].name, "docs");
  expect_in_sync(lib);
}

// The given colour is kept only when it is exactly a lower-case palette entry; otherwise the
// palette entry at the current folder count is used, wrapping around. With 0 folders that is
// #3c78d8, with 1 #038387 and with 4 #ca5010. 9 wraps back to #3c78d8 and 10 to #038387. Upper
// case, a leading space or a colour name fall back to the count.
TEST(FolderColors, PaletteColourOrTheOneAtTheFolderCount) {
  struct Case {
    int existing;
    std::string given, expected;
  } cases[] = {
      {0, "", "#3c78d8"},        {1, "", "#038387"},         {4, "", "#ca5010"},
      {4, "#107c10", "#107c10"}, {4, "#107C10", "#ca5010"},  {4, " #107c10", "#ca5010"},
      {4, "red", "#ca5010"},     {9, "", "#3c78d8"},         {10, "", "#038387"},
      {0, "#69797e", "#69797e"},
  };
  for (const auto& c : cases) {
    LibraryFixture f;
    // Folder ids run from 1 to existing, so the count before create is exactly existing.
    for (int i = 0; i < c.existing; ++i) seed_folder(f, i + 1, "f" + std::to_string(i));
    auto lib = f.share();
    auto made = create_folder(lib, "new", c.given, kNow);
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(made->color, c.expected) << c.existing << " " << c.given;
    expect_in_sync(lib);
  }
}

// Colours outside the palette, in upper case, in short form, empty or without '#', return ok but
// leave the colour as it was. An unknown id also returns ok.
TEST(FolderColors, SetColourOutsideThePaletteChangesNothing) {
  LibraryFixture f;
  seed_folder(f, 7, "F", "#3c78d8");
  auto lib = f.share();
  for (std::string bad : {"#D13438", "#fff", "", "d13438"}) {
    EXPECT_TRUE(set_folder_color(lib, 7, bad).ok());
    EXPECT_EQ(folders_of(lib)[0].color, "#3c78d8");
  }
  EXPECT_TRUE(set_folder_color(lib, 7, "#d13438").ok());
  EXPECT_EQ(folders_of(lib)[0].color, "#d13438");
  EXPECT_TRUE(set_folder_color(lib, 8, "#d13438").ok());  // unknown id: null
  expect_in_sync(lib);
}

// Ids come from the table and differ. B is the second folder, so it takes palette entry 1,
// #038387, and the JSON keys come in the order id, name, color, count.
TEST(FolderCreate, OrderAndIdsFollowTheTable) {
  LibraryFixture f;
  auto lib = f.share();
  auto a = create_folder(lib, "A", "", kNow);
  auto b = create_folder(lib, "B", "", kNow + 1);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(folder_summary_json(*b).dump(),
            R"({"id":)" + std::to_string(b->id) + R"(,"name":"B","color":"#038387","count":0})");
  expect_in_sync(lib);
}

// Shot A is in folder 1; B is in folders 1 and 2 and in the trash; C is in no folder. All three
// are seeded before any test calls share().
class FolderShots : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_folder(f, 1, "One");
    seed_folder(f, 2, "Two");
    Record a = shot_with_file(f, A);
    a.folders = {1};
    Record b = shot_with_file(f, B);
    b.folders = {1, 2};
    b.trashed = 1'700'000'500'000;
    Record c = shot_with_file(f, C);
    seed_shot(f, a);
    seed_shot(f, b);
    seed_shot(f, c);
  }
  LibraryFixture f;
};

// The list names C twice and one unknown id, and B is already in folder 2. Only C joins, so the
// count is 1: repeats, unknown ids and shots already in the folder add nothing. Joining takes a
// shot out of the trash and keeps its added time. B is not changed, so it stays in the trash.
TEST_F(FolderShots, AddToFolderTakesShotsOutOfTheTrashWithoutTouchingAdded) {
  auto lib = f.share();
  auto n = add_to_folder(lib, {C, B, C, "nope"}, 2);  // B already in 2
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(shot_of(lib, C).folders, (std::vector<std::int64_t>{2}));
  EXPECT_EQ(shot_of(lib, C).added, 1'700'000'000'000);
  auto m = add_to_folder(lib, {B, A}, 2);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(*m, 1u);  // A joined; B unchanged, so it stays in the trash
  EXPECT_TRUE(shot_of(lib, B).trashed.has_value());
  auto t = add_to_folder(lib, {B}, 1);
  // A shot already in the folder counts 0 even when it is in the trash.
  EXPECT_EQ(*t, 0u);  // every listed shot already in it
  expect_in_sync(lib);
}

TEST_F(FolderShots, AddToTrashedShotLeavesTheTrash) {
  // D is in the trash and in no folder. Adding it to folder 1 clears trashed and keeps added.
  Record d = shot_with_file(f, "dddddddddddddddd");
  d.trashed = 5;
  seed_shot(f, d);
  auto lib = f.share();
  EXPECT_EQ(*add_to_folder(lib, {"dddddddddddddddd"}, 1), 1u);
  auto shot = shot_of(lib, "dddddddddddddddd");
  EXPECT_FALSE(shot.trashed.has_value());
  EXPECT_EQ(shot.added, 1'700'000'000'000);
  expect_in_sync(lib);
}

// The folder is checked before the ids, so even an empty list answers ERR:not_found, and A's
// folders stay as they were.
TEST_F(FolderShots, AddToUnknownFolderIsNotFoundEvenWithoutIds) {
  auto lib = f.share();
  for (auto ids : {std::vector<std::string>{}, std::vector<std::string>{A}}) {
    auto n = add_to_folder(lib, ids, 99);
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error(), "ERR:not_found");
  }
  EXPECT_EQ(shot_of(lib, A).folders, (std::vector<std::int64_t>{1}));
}

// Removing a shot from folder 1 sets added to kNow only when nothing else protects it: not pinned,
// in no other folder and with no tag. A folder listed twice still counts as one, so both entries
// go and the shot becomes unprotected. trashed is never touched here.
TEST(FolderRemove, LosingTheLastProtectionRestartsTheKeepTime) {
  struct Case {
    const char* what;
    bool pinned;
    std::vector<std::int64_t> folders;
    std::vector<std::string> tags;
    bool restarts;
  } cases[] = {
      {"only folder", false, {1}, {}, true},
      {"listed twice", false, {1, 1}, {}, true},
      {"pinned", true, {1}, {}, false},
      {"another folder", false, {1, 2}, {}, false},
      {"a tag", false, {1}, {"x"}, false},
  };
  for (const auto& c : cases) {
    LibraryFixture f;
    seed_folder(f, 1, "One");
    seed_folder(f, 2, "Two");
    Record a = shot_with_file(f, A);
    a.pinned = c.pinned;
    a.folders = c.folders;
    a.tags = c.tags;
    a.trashed = 42;  // untouched by removing
    seed_shot(f, a);
    auto lib = f.share();
    auto n = remove_from_folder(lib, {A}, 1, kNow);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 1u) << c.what;
    auto shot = shot_of(lib, A);
    EXPECT_EQ(shot.added, c.restarts ? kNow : a.added) << c.what;
    // Every entry of folder 1 is gone, including a repeated one.
    EXPECT_EQ(std::count(shot.folders.begin(), shot.folders.end(), 1), 0) << c.what;
    EXPECT_EQ(shot.trashed, std::optional<std::int64_t>(42));
    expect_in_sync(lib);
  }
}

// An unknown folder gives 0, and so does removing C from folder 1, which it is not in.
TEST_F(FolderShots, RemoveFromUnknownFolderGivesZero) {
  auto lib = f.share();
  EXPECT_EQ(*remove_from_folder(lib, {A, B, C}, 77, kNow), 0u);
  EXPECT_EQ(*remove_from_folder(lib, {C}, 1, kNow), 0u);
}

// Folder 1 holds A, B (in the trash) and the pinned D, and the count of 3 includes the one in the
// trash. Rules that point at folder 1 lose that folder. "only", whose other targets are empty, is
// switched off; "tagged" and "kept" stay on; the rule for folder 2 keeps it. The rules file on
// disk matches memory. Only A has its added time reset, since B is still in folder 2 and D is
// pinned.
TEST_F(FolderShots, DeleteFolderCountsTrashedShotsAndClearsRules) {
  Record d = shot_with_file(f, "dddddddddddddddd");
  d.folders = {1};
  d.pinned = true;
  seed_shot(f, d);
  f.state().rules = {
      Rule{"only", true, "app", "x", 1, "", std::nullopt},
      Rule{"tagged", true, "app", "x", 1, "T", std::nullopt},
      Rule{"kept", true, "app", "x", 1, "", 7u},
      Rule{"other", true, "app", "x", 2, "", std::nullopt},
  };
  auto lib = f.share();
  auto n = delete_folder(lib, 1, kNow);
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 3u);  // A, B (in the trash) and D
  with_state(lib, [&](LibraryState& s) {
    ASSERT_EQ(s.folders.size(), 1u);
    EXPECT_EQ(s.folders[0].id, 2);
    EXPECT_EQ(s.shots.find(A)->added, kNow);                  // lost its only protection
    EXPECT_EQ(s.shots.find(B)->added, 1'700'000'000'000);     // still in folder 2
    EXPECT_EQ(s.shots.find("dddddddddddddddd")->added, 1'700'000'000'000);  // pinned
    EXPECT_EQ(s.rules[0], (Rule{"only", false, "app", "x", std::nullopt, "", std::nullopt}));
    EXPECT_EQ(s.rules[1], (Rule{"tagged", true, "app", "x", std::nullopt, "T", std::nullopt}));
    EXPECT_EQ(s.rules[2], (Rule{"kept", true, "app", "x", std::nullopt, "", 7u}));
    EXPECT_EQ(s.rules[3].folder, std::optional<std::int64_t>(2));
    EXPECT_EQ(load_rules_file(s.library), s.rules);
  });
  expect_in_sync(lib);
}

// The rules file is written only when a rule changed. Deleting folder 1 (A and B, count 2) leaves
// the folder-2 rule alone and no file appears. Deleting folder 2 (B, count 1) changes that rule,
// so the file is written.
TEST_F(FolderShots, DeleteFolderRewritesRulesOnlyWhenOneChanged) {
  f.state().rules = {Rule{"r", true, "app", "x", 2, "", std::nullopt}};
  auto lib = f.share();
  ASSERT_EQ(*delete_folder(lib, 1, kNow), 2u);
  EXPECT_FALSE(std::filesystem::exists(rules_file_path(library_of(lib))));
  ASSERT_EQ(*delete_folder(lib, 2, kNow), 1u);
  EXPECT_TRUE(std::filesystem::exists(rules_file_path(library_of(lib))));
}

// A shot counts toward a folder only when it is not in the trash and its file exists, and only
// once even if the folder is listed twice. Folder One has the trashed A and the missing B, so 0;
// Two has the missing B and C twice, so 1. Folder id 9 has no folder row and gives no summary.
TEST(FolderSummaries, CountOnlyLiveShotsWhoseFileExists) {
  LibraryFixture f;
  seed_folder(f, 1, "One");
  seed_folder(f, 2, "Two");
  seed_folder(f, 3, "Empty");
  Record trashed = shot_with_file(f, A);
  trashed.folders = {1};
  trashed.trashed = 1;
  Record gone = shot_with_file(f, B);
  gone.folders = {1, 2};
  std::filesystem::remove(gone.path);
  Record twice = shot_with_file(f, C);
  twice.folders = {2, 2};
  Record unknown = shot_with_file(f, "dddddddddddddddd");
  unknown.folders = {9};
  for (const auto& r : {trashed, gone, twice, unknown}) seed_shot(f, r);
  auto lib = f.share();
  auto list = list_folders(lib);
  ASSERT_TRUE(list.ok());
  std::vector<FolderSummary> expected = {
      {1, "One", "#3c78d8", 0}, {2, "Two", "#3c78d8", 1}, {3, "Empty", "#3c78d8", 0}};
  EXPECT_EQ(*list, expected);
  EXPECT_EQ(folder_summaries_json(*list).dump(),
            R"([{"id":1,"name":"One","color":"#3c78d8","count":0},)"
            R"({"id":2,"name":"Two","color":"#3c78d8","count":1},)"
            R"({"id":3,"name":"Empty","color":"#3c78d8","count":0}])");
}

// A write refused by the database inside the transaction leaves memory and the
// database as they were, and no transaction open.
TEST(FolderFailures, AFailingWriteChangesNothing) {
  // Each trigger aborts one stage of a command; the marked ones fire after earlier writes, so the
  // rollback must undo those too. The seeded rule points at folder 1, so a delete that got through
  // would rewrite it. The missing rules file afterwards shows a failure writes no file.
  struct Case {
    const char* trigger;
    std::function<Status(const SharedLibrary&)> run;
  } cases[] = {
      {"BEFORE INSERT ON shot_folders",
       [](const SharedLibrary& l) { return status_of(add_to_folder(l, {A, C}, 2)); }},
      {"BEFORE DELETE ON shot_folders",
       [](const SharedLibrary& l) { return status_of(remove_from_folder(l, {A}, 1, kNow)); }},
      {"BEFORE INSERT ON shots",  // the row write, after the links
       [](const SharedLibrary& l) { return status_of(remove_from_folder(l, {A}, 1, kNow)); }},
      {"BEFORE DELETE ON folders",  // the links are already rewritten by then
       [](const SharedLibrary& l) { return status_of(delete_folder(l, 1, kNow)); }},
      {"BEFORE INSERT ON folders",
       [](const SharedLibrary& l) { return status_of(create_folder(l, "New", "", kNow)); }},
      {"BEFORE UPDATE ON folders",
       [](const SharedLibrary& l) { return rename_folder(l, 1, "Renamed"); }},
      {"BEFORE UPDATE OF color ON folders",
       [](const SharedLibrary& l) { return set_folder_color(l, 1, "#d13438"); }},
  };
  for (const auto& c : cases) {
    LibraryFixture f;
    seed_folder(f, 1, "One");
    seed_folder(f, 2, "Two");
    Record a = shot_with_file(f, A);
    a.folders = {1};
    seed_shot(f, a);
    seed_shot(f, shot_with_file(f, C));
    f.state().rules = {Rule{"r", true, "app", "x", 1, "", std::nullopt}};
    // TEMP triggers exist only on this connection and fire inside the command's own transaction.
    f.sql(std::string("CREATE TEMP TRIGGER forced ") + c.trigger +
          " BEGIN SELECT RAISE(ABORT, 'forced'); END;");
    // Snapshots of memory and of the database are taken before share(), for the comparison after
    // the failure.
    const auto shots_before = sorted_shots(f.state());
    const auto folders_before = f.state().folders;
    const auto rules_before = f.state().rules;
    const auto stored_before = read_back(f.library());
    auto lib = f.share();
    auto st = c.run(lib);
    ASSERT_FALSE(st.ok()) << c.trigger;
    EXPECT_EQ(st.error(), "forced") << c.trigger;
    with_state(lib, [&](LibraryState& s) {
      EXPECT_EQ(sorted_shots(s), shots_before) << c.trigger;
      EXPECT_EQ(s.folders, folders_before) << c.trigger;
      EXPECT_EQ(s.rules, rules_before) << c.trigger;
      EXPECT_FALSE(s.db.in_transaction()) << c.trigger;
    });
    auto stored = read_back(library_of(lib));
    EXPECT_EQ(stored.shots, stored_before.shots) << c.trigger;
    EXPECT_EQ(stored.folders, stored_before.folders) << c.trigger;
    EXPECT_FALSE(std::filesystem::exists(rules_file_path(library_of(lib))));
  }
}

// A throw inside with_state poisons the lock. After that every folder command answers with the
// kPoisonedLock text, even with empty id lists.
TEST(FolderFailures, PoisonedLockIsAnsweredByEveryCommand) {
  LibraryFixture f;
  seed_folder(f, 1, "One");
  auto lib = f.share();
  EXPECT_THROW(with_state(lib, [](LibraryState&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  const std::string poisoned(kPoisonedLock);
  EXPECT_EQ(list_folders(lib).error(), poisoned);
  EXPECT_EQ(create_folder(lib, "x", "", kNow).error(), poisoned);
  EXPECT_EQ(rename_folder(lib, 1, "x").error(), poisoned);
  EXPECT_EQ(set_folder_color(lib, 1, "#d13438").error(), poisoned);
  EXPECT_EQ(delete_folder(lib, 1, kNow).error(), poisoned);
  EXPECT_EQ(add_to_folder(lib, {}, 1).error(), poisoned);
  EXPECT_EQ(remove_from_folder(lib, {}, 1, kNow).error(), poisoned);
}

}  // namespace
}  // namespace mir
