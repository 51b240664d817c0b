/*
 * Tests the shot commands on a library of three shots, held both in memory and in the database:
 * pin, trash, untrash, restore, keep, restore_state, rename, open, reveal, full image and list.
 * The Lib helper reads a shot back from memory or from its stored row, so each test can check that
 * both agree after a command. fail_writes makes every insert into shots abort, which checks that a
 * failed command leaves memory unchanged and no transaction open. A command's count includes each
 * known id once; repeats and unknown ids are not counted.
 */
#include "library/shot_commands.h"

#include <gtest/gtest.h>

#include "common/time.h"
#include "support/fakes.h"
#include "support/library_fixture.h"

namespace mir {
namespace {
using test::LibraryFixture;
using test::sample_record;

// Every Lib holds exactly these three shots.
constexpr const char* A = "aaaaaaaaaaaaaaaa";
constexpr const char* B = "bbbbbbbbbbbbbbbb";
constexpr const char* C = "cccccccccccccccc";

// Three shots in memory and in the database; the lock-shared library.
struct Lib {
  LibraryFixture f;
  SharedLibrary lib;
  // setup, when given, changes each record before it is stored and receives its index 0 to 2.
  // added is first set to 1000, so a restarted keep time can be told apart.
  explicit Lib(void (*setup)(Record&, int) = nullptr) {
    int i = 0;
    for (const char* id : {A, B, C}) {
      Record r = sample_record(id);
      r.added = 1000;
      if (setup) setup(r, i++);
      EXPECT_TRUE(save_shot_row(f.db(), r).ok());
      f.state().shots.push_back(r);
    }
    library = f.library();
    // lib is taken last, once every record is both in memory and in the database.
    lib = f.share();
  }
  std::filesystem::path library;
  // Returns a copy of the in-memory record, taken under the lock.
  Record get(const char* id) {
    auto g = lock_library(lib);
    return *find_shot((*g)->shots, id);
  }
  Record stored(const char* id) {
    auto g = lock_library(lib);
    // Reads the row straight from the database, with the column list the library itself uses.
    auto q = Stmt::prepare((*g)->db, std::string("SELECT ") + kShotColumns + " FROM shots WHERE id=?1");
    q->bind(1, std::string_view(id));
    EXPECT_TRUE(*q->step());
    return *read_shot_row(*q);
  }
  void fail_writes() {
    auto g = lock_library(lib);
    // The temporary trigger aborts each insert into shots with "disk says no", and the commands
    // pass that text on as their error.
    ASSERT_TRUE((*g)->db.exec("CREATE TEMP TRIGGER no_write BEFORE INSERT ON shots "
                              "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;").ok());
  }
};

TEST(StateCommands, PinUnpinTrashRestoreUntrashKeep) {
  Lib l([](Record& r, int i) {
    if (i == 0) r.pinned = true;
    if (i == 1) { r.pinned = true; r.folders = {1}; }
    if (i == 2) r.trashed = 5;
  });
  std::int64_t before = now_ms();
  // A is unpinned and counted once and the unknown id is skipped, which gives 2.
  EXPECT_EQ(*set_pinned(l.lib, {A, B, A, "nobody"}, false), 2u);
  EXPECT_GE(l.get(A).added, before);   // lost its last protection: keep time restarts
  EXPECT_EQ(l.get(B).added, 1000);     // still in a folder
  EXPECT_EQ(l.stored(A), l.get(A));

  // Pinning C, which is in the trash, also takes it out of the trash.
  EXPECT_EQ(*set_pinned(l.lib, {C}, true), 1u);
  EXPECT_FALSE(l.get(C).trashed.has_value());
  EXPECT_TRUE(l.get(C).pinned);

  // Trashing clears the pin. untrash_shots, given C in both lists, brings the pin back and leaves
  // added as it was.
  EXPECT_EQ(*trash_shots(l.lib, {C}), 1u);
  EXPECT_FALSE(l.get(C).pinned);
  ASSERT_TRUE(l.get(C).trashed.has_value());
  EXPECT_EQ(*untrash_shots(l.lib, {C}, {C}), 1u);
  EXPECT_TRUE(l.get(C).pinned);
  EXPECT_FALSE(l.get(C).trashed.has_value());
  EXPECT_EQ(l.get(C).added, 1000);

  EXPECT_EQ(*trash_shots(l.lib, {B}), 1u);
  before = now_ms();
  EXPECT_EQ(*keep_shots(l.lib, {A, B}), 2u);  // the trashed one is counted but unchanged
  EXPECT_GE(l.get(A).added, before);
  EXPECT_EQ(l.get(B).added, 1000);
  // Unlike untrash_shots, restore_shots restarts the keep time.
  EXPECT_EQ(*restore_shots(l.lib, {B}), 1u);
  EXPECT_FALSE(l.get(B).trashed.has_value());
  EXPECT_GE(l.get(B).added, before);
  Record in_memory = l.get(B);
  in_memory.folders.clear();  // links are not part of the row
  EXPECT_EQ(l.stored(B), in_memory);
  // An empty list changes nothing and answers 0.
  EXPECT_EQ(*keep_shots(l.lib, {}), 0u);
}

TEST(StateCommands, FailedWriteChangesNothingAndLeavesNoTransaction) {
  Lib l;
  l.fail_writes();
  // Each command, restore_state included, must answer with the trigger's message and leave memory
  // as it was seeded.
  for (auto result : {set_pinned(l.lib, {A, B}, true), trash_shots(l.lib, {A}), keep_shots(l.lib, {A}),
                      restore_state(l.lib, {ShotState{A, true, 7, 8}})}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "disk says no");
  }
  EXPECT_FALSE(l.get(A).pinned);
  EXPECT_FALSE(l.get(A).trashed.has_value());
  EXPECT_EQ(l.get(A).added, 1000);
  auto g = lock_library(l.lib);
  // The failed commands must have rolled back, or a later write would join their open transaction.
  EXPECT_FALSE((*g)->db.in_transaction());
}

TEST(RestoreState, ItemsInOrderSkippingUnknownIds) {
  Lib l([](Record& r, int) { r.trashed = 3; });
  // Items apply in order, so A ends with the second A item's values. The unknown id is skipped and
  // not counted, which gives 2.
  std::vector<ShotState> items{{A, true, std::nullopt, 11}, {"nobody", false, 1, 1}, {A, false, 9, 12}};
  EXPECT_EQ(*restore_state(l.lib, items), 2u);
  EXPECT_FALSE(l.get(A).pinned);
  EXPECT_EQ(l.get(A).trashed, std::optional<std::int64_t>(9));
  EXPECT_EQ(l.get(A).added, 12);
  EXPECT_EQ(l.stored(A), l.get(A));
}

TEST(ShotStateJson, ReadAndWrite) {
  auto p = [](const char* t) { return parse_json_strict(t).value(); };
  // An unknown key is ignored and a missing trashed reads as none. Writing puts trashed back as
  // null, in a fixed key order.
  auto s = read_shot_state(p(R"({"id":"a","pinned":true,"added":5,"x":1})"));
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s->trashed.has_value());
  EXPECT_EQ(dump_compact(shot_state_json(*s)), R"({"id":"a","pinned":true,"trashed":null,"added":5})");
  // A non-boolean pinned, a missing pinned, a fractional added and a non-object each fail.
  for (const char* bad : {R"({"id":"a","pinned":1,"added":5})", R"({"id":"a","added":5})",
                          R"({"id":"a","pinned":true,"added":5.5})", R"([])"}) {
    EXPECT_FALSE(read_shot_state(p(bad)).ok()) << bad;
  }
}

TEST(RenameShot, NormalisesDerivesAndAnswersNullForUnknown) {
  Lib l;
  {
    auto g = lock_library(l.lib);
    // A is given stored text, so an empty title can fall back to one derived from that text.
    ASSERT_TRUE((*g)->db.exec("INSERT INTO texts VALUES ('aaaaaaaaaaaaaaaa', "
                              "'Рахунок за квітень\nСума 120 грн')").ok());
  }
  // White space at the ends is dropped and inner runs become single spaces. The title is then
  // marked as the user's.
  auto v = rename_shot(l.lib, A, "  Мій \t  скрін \n");
  ASSERT_TRUE(v.ok() && v->has_value());
  EXPECT_EQ((*v)->title, std::optional<std::string>("Мій скрін"));
  EXPECT_TRUE(l.get(A).title_user);
  EXPECT_EQ(l.stored(A).title, std::optional<std::string>("Мій скрін"));

  // The no-break space counts as white space, so this title is empty: the user mark is dropped and
  // the title is derived again.
  v = rename_shot(l.lib, A, " \u00A0 ");
  ASSERT_TRUE(v.ok() && v->has_value());
  EXPECT_FALSE(l.get(A).title_user);
  EXPECT_TRUE(l.get(A).title.has_value());  // derived from the stored text
  v = rename_shot(l.lib, B, "");
  EXPECT_FALSE(l.get(B).title.has_value());  // no stored text: no title

  std::string long_title(200, 'x');
  // A title of 200 characters is cut to 120.
  v = rename_shot(l.lib, C, long_title);
  EXPECT_EQ(l.get(C).title, std::optional<std::string>(std::string(120, 'x')));

  // An unknown id answers ok with no value, not an error.
  EXPECT_FALSE(rename_shot(l.lib, "nobody", "x")->has_value());
  l.fail_writes();
  EXPECT_EQ(rename_shot(l.lib, A, "new").error(), "disk says no");
  // The failed rename leaves the user mark as it was.
  EXPECT_FALSE(l.get(A).title_user);
}

TEST(PictureCommands, OpenRevealFullImageAndNotFound) {
  Lib l([](Record& r, int i) {
    r.path = "/pics/a b#1.png";
    if (i == 2) r.trashed = 1;
  });
  test::FakeLauncher launcher;
  test::FakeFileScope scope;
  // Opening uses a file URL with the space and # percent-escaped, while revealing gets the plain
  // path.
  ASSERT_TRUE(open_shot(l.lib, launcher, C).ok());  // a shot in the trash works too
  EXPECT_EQ(launcher.opened.back(), "file:///pics/a%20b%231.png");
  ASSERT_TRUE(reveal_shot(l.lib, launcher, A).ok());
  EXPECT_EQ(launcher.revealed.back(), "/pics/a b#1.png");
  EXPECT_EQ(*full_image(l.lib, scope, B), "/pics/a b#1.png");
  EXPECT_EQ(scope.files.size(), 1u);
  // Unknown ids answer ERR:not_found. A launcher failure answers ERR:, then the action, "failed"
  // and the path.
  for (auto st : {open_shot(l.lib, launcher, "x"), reveal_shot(l.lib, launcher, "x")})
    EXPECT_EQ(st.error(), "ERR:not_found");
  EXPECT_EQ(full_image(l.lib, scope, "x").error(), "ERR:not_found");
  // A refusal by the file scope is passed on as its own message.
  scope.fail = "scope refused";
  EXPECT_EQ(full_image(l.lib, scope, A).error(), "scope refused");
  launcher.fail = LaunchFailure{LaunchFailure::Why::Failed, "no handler"};
  EXPECT_EQ(open_shot(l.lib, launcher, A).error(), "ERR:file|failed|/pics/a b#1.png");
  EXPECT_EQ(reveal_shot(l.lib, launcher, A).error(), "ERR:reveal|failed|/pics/a b#1.png");
  EXPECT_EQ(*library_dir(l.lib), l.library.string());
}

TEST(ListShots, AnswersTheJsonArray) {
  Lib l;
  auto json = list_shots(l.lib);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(*json, "[]");  // none of the sample paths exist on disk
}

}  // namespace
}  // namespace mir
