/*
 * Tests the tag commands against libraries seeded through the fixture. Each change is checked in
 * memory and against what read_back finds stored, and that no transaction stays open. library_with
 * seeds shots A to D with given tags and rules before sharing. shot_of and with_state read the
 * state under the lock. Failure cases force database errors with temporary triggers and require
 * that nothing changes: shots, rules, stored rows or the rules file. A poisoned lock must be
 * answered by every command.
 */
#include "library/tags.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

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
using Tags = std::vector<std::string>;
using test::A;
using test::B;
using test::C;
using test::D;
using test::kNow;
// The added time the tests expect a shot to keep whenever its keep time is not restarted; restarts
// must set it to kNow instead.
constexpr std::int64_t kAdded = 1'700'000'000'000;

// Drops the value so commands with different result types fit one std::function<Status> in the
// failure table.
template <class T>
Status status_of(Result<T> r) {
  if (r) return {};
  return std::move(r).take_error();
}

std::filesystem::path library_of(const SharedLibrary& lib) {
  return with_state(lib, [](LibraryState& s) { return s.library; });
}

// Stored rows must match the in-memory shots, compared sorted, and no transaction may be left open
// after a command.
void expect_in_sync(const SharedLibrary& lib) {
  auto stored = read_back(library_of(lib));
  with_state(lib, [&](LibraryState& s) {
    EXPECT_EQ(sorted_shots(s), stored.shots);
    EXPECT_FALSE(s.db.in_transaction());
  });
}

// Dereferences the lookup unchecked, so the id must exist; the record is copied out while the lock
// is held.
Record shot_of(const SharedLibrary& lib, const std::string& id) {
  return with_state(lib, [&](LibraryState& s) { return *s.shots.find(id); });
}

// Shots A..D with the given tags (empty entries: no shot).
SharedLibrary library_with(LibraryFixture& f, const std::vector<Tags>& tags,
                           std::vector<Rule> rules = {}) {
  // Only four ids exist, so tags may hold at most four entries. Each entry seeds one shot with a
  // file.
  const std::string ids[] = {A, B, C, D};
  for (std::size_t i = 0; i < tags.size(); ++i) {
    Record r = shot_with_file(f, ids[i]);
    r.tags = tags[i];
    seed_shot(f, r);
  }
  // Rules are set on the fixture state before share() so the shared library carries them.
  f.state().rules = std::move(rules);
  return f.share();
}

// Normalising drops the leading run of "#", trims and collapses whitespace runs (a no-break space
// counts), and caps at 40 characters. For example, "##  three   word \t tag " loses "##" and
// becomes "three word tag". A result that comes out empty is an ERR:tag_name failure.
TEST(TagNames, AreNormalisedBeforeStoring) {
  struct Case {
    std::string given, stored;
  } cases[] = {
      {"##  three   word \t tag ", "three word tag"},
      {" #x", "#x"},  // the "#" is not at the very start
      {"#", ""},
      {"###   ", ""},
      {"  \u00a0", ""},
      {"# #", "#"},  // only the leading run of "#" goes
      {std::string(41, 'q'), std::string(40, 'q')},
      {std::string(40, 'q'), std::string(40, 'q')},
  };
  for (const auto& c : cases) {
    auto t = normalize_tag(c.given);
    // An empty expected value marks a case that must fail.
    if (c.stored.empty()) {
      ASSERT_FALSE(t.ok()) << c.given;
      EXPECT_EQ(t.error(), "ERR:tag_name");
    } else {
      ASSERT_TRUE(t.ok()) << c.given;
      EXPECT_EQ(*t, c.stored);
    }
  }
  std::string cyr41;
  for (int i = 0; i < 41; ++i) cyr41 += "ї";
  EXPECT_EQ(normalize_tag(cyr41)->size(), 80u);  // 40 letters of two bytes
}

TEST(TagCompare, CaseFoldingFollowsTheFullMapping) {
  struct Case {
    std::string stored, added;
    bool same;
  } cases[] = {
      {"ΟΔΟΣ", "οδος", true},   // final sigma at the word end
      {"ΟΔΟΣ", "οδοσ", false},  // medial sigma is another letter then
      {"ΟΔΟΣ ΚΑΙ", "οδος και", true},
      {"İzmir", "i\u0307zmir", true},
      {"İzmir", "izmir", false},
      {"Звіт", "ЗВІТ", true},
      {"Ёлка", "ёлка", true},
      {"Straße", "STRASSE", false},  // lower-casing only, no case folding of ß
  };
  for (const auto& c : cases) {
    LibraryFixture f;
    auto lib = library_with(f, {{c.stored}, {}});
    // B has no tags. When the added text matches A's form, B gets A's form; otherwise B gets the
    // added text as given.
    auto form = add_tag(lib, {B}, c.added);
    ASSERT_TRUE(form.ok()) << form.error();
    EXPECT_EQ(*form, c.same ? c.stored : c.added) << c.added;
    EXPECT_EQ(shot_of(lib, B).tags, Tags{*form});
  }
}

// The first existing form wins even when only a trashed shot (A) carries it. B already has "WORK",
// which is the same tag, and stays as it is. C is listed twice and trashed; it gains the tag once
// and leaves the trash, but keeps its added time. The unknown id is ignored.
TEST(AddTag, TakesTheFirstExistingFormEvenFromTheTrash) {
  LibraryFixture f;
  Record t = shot_with_file(f, A);
  t.tags = {"Work"};
  t.trashed = 99;
  seed_shot(f, t);
  Record b = shot_with_file(f, B);
  b.tags = {"WORK"};
  seed_shot(f, b);
  Record c = shot_with_file(f, C);
  c.trashed = 5;
  seed_shot(f, c);
  auto lib = f.share();
  auto form = add_tag(lib, {B, C, C, "zzzz"}, "  work ");
  ASSERT_TRUE(form.ok());
  EXPECT_EQ(*form, "Work");
  EXPECT_EQ(shot_of(lib, B).tags, Tags{"WORK"});  // already carries it
  auto shot_c = shot_of(lib, C);
  EXPECT_EQ(shot_c.tags, Tags{"Work"});
  EXPECT_FALSE(shot_c.trashed.has_value());  // left the trash
  EXPECT_EQ(shot_c.added, kAdded);
  EXPECT_EQ(shot_of(lib, A).trashed, std::optional<std::int64_t>(99));  // not listed
  expect_in_sync(lib);
}

// "#X" normalises to "X". Both shots already carry that tag, so nothing is written, yet A's form
// "x" is still the answer.
TEST(AddTag, NothingToDoStillAnswersTheForm) {
  LibraryFixture f;
  auto lib = library_with(f, {{"x"}, {"X"}});
  auto form = add_tag(lib, {A, B}, "#X");
  ASSERT_TRUE(form.ok());
  EXPECT_EQ(*form, "x");
  EXPECT_EQ(shot_of(lib, B).tags, Tags{"X"});
  auto bad = add_tag(lib, {A}, "## ");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "ERR:tag_name");
}

// The text is matched as sent, not normalised, so "#tag" removes nothing and counts 0. "tAg"
// removes both "Tag" and "TAG" from A, which counts as one shot despite the duplicate id. A keeps
// its added time because "keep" still tags it.
TEST(RemoveTag, RemovesEveryFormAndMatchesTheTextAsSent) {
  LibraryFixture f;
  auto lib = library_with(f, {{"Tag", "keep", "TAG"}, {"tag"}});
  auto hashed = remove_tag(lib, {B}, "#tag", kNow);
  ASSERT_TRUE(hashed.ok());
  EXPECT_EQ(*hashed, 0u);
  EXPECT_EQ(shot_of(lib, B).tags, Tags{"tag"});
  auto n = remove_tag(lib, {A, A, "nope"}, "tAg", kNow);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(shot_of(lib, A).tags, Tags{"keep"});
  EXPECT_EQ(shot_of(lib, A).added, kAdded);  // still tagged
  expect_in_sync(lib);
}

// The keep time restarts only when removing the tag leaves the shot unpinned, in no folder and
// with no tag. The trash time is never touched.
TEST(RemoveTag, LosingTheLastProtectionRestartsTheKeepTime) {
  struct Case {
    const char* what;
    bool pinned;
    std::vector<std::int64_t> folders;
    Tags tags;
    bool restarts;
  } cases[] = {
      {"only tag", false, {}, {"t"}, true},
      {"two forms of it", false, {}, {"t", "T"}, true},
      {"pinned", true, {}, {"t"}, false},
      {"in a folder", false, {1}, {"t"}, false},
      {"another tag", false, {}, {"t", "u"}, false},
  };
  for (const auto& c : cases) {
    LibraryFixture f;
    seed_folder(f, 1, "One");
    Record a = shot_with_file(f, A);
    a.pinned = c.pinned;
    a.folders = c.folders;
    a.tags = c.tags;
    a.trashed = 7;
    seed_shot(f, a);
    auto lib = f.share();
    ASSERT_EQ(*remove_tag(lib, {A}, "T", kNow), 1u) << c.what;
    auto shot = shot_of(lib, A);
    EXPECT_EQ(shot.added, c.restarts ? kNow : kAdded) << c.what;
    EXPECT_EQ(shot.trashed, std::optional<std::int64_t>(7)) << c.what;
    expect_in_sync(lib);
  }
}

// Renaming onto "BETA" takes the existing form "Beta". B's "ALPHA" is the same tag as "alpha" and
// is replaced. Rules tagged with any form of alpha follow the rename; the empty rule tag and
// "other" stay. The rules file is rewritten to match.
TEST(RenameTag, MergesOntoAnExistingOtherForm) {
  LibraryFixture f;
  auto lib = library_with(f, {{"alpha"}, {"x", "ALPHA"}, {"Beta"}},
                          {Rule{"r1", true, "app", "v", std::nullopt, "Alpha", std::nullopt},
                           Rule{"r2", true, "app", "v", std::nullopt, "other", std::nullopt},
                           Rule{"r3", true, "app", "v", 1, "", std::nullopt}});
  auto form = rename_tag(lib, "alpha", "BETA");
  ASSERT_TRUE(form.ok());
  EXPECT_EQ(*form, "Beta");
  EXPECT_EQ(shot_of(lib, A).tags, Tags{"Beta"});
  EXPECT_EQ(shot_of(lib, B).tags, (Tags{"x", "Beta"}));
  EXPECT_EQ(shot_of(lib, C).tags, Tags{"Beta"});  // did not carry alpha: untouched
  with_state(lib, [](LibraryState& s) {
    EXPECT_EQ(s.rules[0].tag, "Beta");
    EXPECT_EQ(s.rules[1].tag, "other");
    EXPECT_EQ(s.rules[2].tag, "");
    EXPECT_EQ(load_rules_file(s.library), s.rules);
  });
  expect_in_sync(lib);
}

// When the new name is the same tag as the old one, the new letters replace every form, B's "Beta"
// included, and the rule's "BeTa".
TEST(RenameTag, CaseOnlyRenameTakesTheNewLetters) {
  LibraryFixture f;
  auto lib = library_with(f, {{"beta", "z"}, {"Beta"}},
                          {Rule{"r1", true, "app", "v", std::nullopt, "BeTa", std::nullopt}});
  auto form = rename_tag(lib, "beta", "BETA");
  ASSERT_TRUE(form.ok());
  EXPECT_EQ(*form, "BETA");
  EXPECT_EQ(shot_of(lib, A).tags, (Tags{"z", "BETA"}));
  EXPECT_EQ(shot_of(lib, B).tags, Tags{"BETA"});
  with_state(lib, [](LibraryState& s) { EXPECT_EQ(s.rules[0].tag, "BETA"); });
  expect_in_sync(lib);
}

// A, B, C renamed b to D gives A, C, D: the old form is removed and the new one appended.
TEST(RenameTag, RenamedFormGoesToTheEnd) {
  LibraryFixture f;
  auto lib = library_with(f, {{"A", "B", "C"}});
  ASSERT_EQ(*rename_tag(lib, "b", "D"), "D");
  EXPECT_EQ(shot_of(lib, A).tags, (Tags{"A", "C", "D"}));
  // Renaming onto a form the shot carries already leaves one copy of it.
  ASSERT_EQ(*rename_tag(lib, "a", "c"), "C");
  // Both A and the existing C are dropped and the chosen form C is appended once, so C ends up
  // after D.
  EXPECT_EQ(shot_of(lib, A).tags, (Tags{"D", "C"}));
  expect_in_sync(lib);
}

// With no shot carrying the old tag, nothing is stored and no rules file appears. The answer is
// still the normalised new name, or an existing form of it ("gamma" answers "Gamma"). An invalid
// new name still fails.
TEST(RenameTag, UnknownTagChangesNothingAndAnswersTheChosenForm) {
  LibraryFixture f;
  auto lib = library_with(f, {{"Gamma"}},
                          {Rule{"r", true, "app", "v", std::nullopt, "", 7u}});
  EXPECT_EQ(*rename_tag(lib, "nothing", "##  new   one "), "new one");
  EXPECT_EQ(*rename_tag(lib, "nothing", "gamma"), "Gamma");
  EXPECT_EQ(shot_of(lib, A).tags, Tags{"Gamma"});
  // A rule's empty tag means "no tag": renaming "" never gives it one.
  EXPECT_EQ(*rename_tag(lib, "", "x"), "x");
  with_state(lib, [](LibraryState& s) { EXPECT_EQ(s.rules[0].tag, ""); });
  EXPECT_FALSE(std::filesystem::exists(rules_file_path(library_of(lib))));
  auto bad = rename_tag(lib, "Gamma", "#");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "ERR:tag_name");
}

// The count includes the trashed shot A. A loses its only tag, so its keep time restarts at kNow.
// Rules are left alone and keep "old".
TEST(DeleteTag, CountsShotsInTheTrashAndKeepsRules) {
  LibraryFixture f;
  Record a = shot_with_file(f, A);
  a.tags = {"old"};
  a.trashed = 3;
  seed_shot(f, a);
  Record b = shot_with_file(f, B);
  b.tags = {"OLD", "new"};
  seed_shot(f, b);
  seed_shot(f, shot_with_file(f, C));
  f.state().rules = {Rule{"r", true, "app", "v", std::nullopt, "old", std::nullopt}};
  auto lib = f.share();
  auto n = delete_tag(lib, "Old", kNow);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 2u);
  EXPECT_TRUE(shot_of(lib, A).tags.empty());
  EXPECT_EQ(shot_of(lib, A).added, kNow);
  EXPECT_EQ(shot_of(lib, B).tags, Tags{"new"});
  with_state(lib, [](LibraryState& s) { EXPECT_EQ(s.rules[0].tag, "old"); });
  expect_in_sync(lib);
}

// Counts only non-trashed shots but list every tag form seen. B's "BANANA" and "banana" both
// count, giving 3 with A's "Banana", the first form met. Trash-only tags appear with 0. Order
// compares lower-cased UTF-8 bytes, so "ґанок" sorts after "яблуко".
TEST(ListTags, SortedByLowerCasedBytesNamedByFirstFormMet) {
  LibraryFixture f;
  Record a = shot_with_file(f, A);
  a.tags = {"яблуко", "Banana", "apple"};
  Record b = shot_with_file(f, B);
  b.tags = {"BANANA", "banana", "9lives"};  // two forms of one tag add two
  Record c = shot_with_file(f, C);
  c.tags = {"Ґанок", "only-trash"};
  c.trashed = 1;
  for (const auto& r : {a, b, c}) seed_shot(f, r);
  auto lib = f.share();
  auto list = list_tags(lib);
  ASSERT_TRUE(list.ok());
  std::vector<TagSummary> expected = {
      {"9lives", 1}, {"apple", 1}, {"Banana", 3}, {"only-trash", 0}, {"яблуко", 1}, {"Ґанок", 0}};
  EXPECT_EQ(*list, expected);
  // Each summary becomes an object with "name" and "count" fields.
  EXPECT_EQ(tag_summaries_json({{"Banana", 3}}).dump(), R"([{"name":"Banana","count":3}])");
}

// A temporary trigger aborts the first write of the kind named. The command must fail with the
// trigger's message and leave state, rules, stored rows and the rules file as they were. The last
// case fails on writing a shots row, which delete_tag needs because A loses its only tag.
TEST(TagFailures, AFailingWriteChangesNothing) {
  struct Case {
    const char* trigger;
    std::function<Status(const SharedLibrary&)> run;
  } cases[] = {
      {"BEFORE INSERT ON shot_tags",
       [](const SharedLibrary& l) { return status_of(add_tag(l, {B, C}, "work")); }},
      {"BEFORE INSERT ON shot_tags",
       [](const SharedLibrary& l) { return status_of(rename_tag(l, "work", "job")); }},
      {"BEFORE DELETE ON shot_tags",
       [](const SharedLibrary& l) { return status_of(remove_tag(l, {A}, "work", kNow)); }},
      {"BEFORE DELETE ON shot_tags",
       [](const SharedLibrary& l) { return status_of(delete_tag(l, "WORK", kNow)); }},
      {"BEFORE INSERT ON shots",
       [](const SharedLibrary& l) { return status_of(delete_tag(l, "WORK", kNow)); }},
  };
  for (const auto& c : cases) {
    LibraryFixture f;
    Record a = shot_with_file(f, A);
    a.tags = {"Work"};
    Record b = shot_with_file(f, B);
    b.tags = {"work", "x"};
    b.trashed = 4;
    seed_shot(f, a);
    seed_shot(f, b);
    seed_shot(f, shot_with_file(f, C));
    f.state().rules = {Rule{"r", true, "app", "v", std::nullopt, "work", std::nullopt}};
    // A TEMP trigger lives only on this connection, so each case gets it fresh from its own
    // fixture.
    f.sql(std::string("CREATE TEMP TRIGGER forced ") + c.trigger +
          " BEGIN SELECT RAISE(ABORT, 'forced'); END;");
    const auto shots_before = sorted_shots(f.state());
    const auto rules_before = f.state().rules;
    const auto stored_before = read_back(f.library());
    auto lib = f.share();
    auto st = c.run(lib);
    ASSERT_FALSE(st.ok()) << c.trigger;
    EXPECT_EQ(st.error(), "forced");
    with_state(lib, [&](LibraryState& s) {
      EXPECT_EQ(sorted_shots(s), shots_before) << c.trigger;
      EXPECT_EQ(s.rules, rules_before);
      EXPECT_FALSE(s.db.in_transaction());
    });
    EXPECT_EQ(read_back(library_of(lib)).shots, stored_before.shots) << c.trigger;
    EXPECT_FALSE(std::filesystem::exists(rules_file_path(library_of(lib))));
  }
}

// with_state lets the exception escape while it holds the lock, which poisons it. Every tag
// command must then answer kPoisonedLock before doing anything else.
TEST(TagFailures, PoisonedLockIsAnsweredByEveryCommand) {
  LibraryFixture f;
  auto lib = f.share();
  EXPECT_THROW(with_state(lib, [](LibraryState&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  const std::string poisoned(kPoisonedLock);
  EXPECT_EQ(list_tags(lib).error(), poisoned);
  EXPECT_EQ(add_tag(lib, {A}, "x").error(), poisoned);
  EXPECT_EQ(remove_tag(lib, {A}, "x", kNow).error(), poisoned);
  EXPECT_EQ(rename_tag(lib, "x", "y").error(), poisoned);
  EXPECT_EQ(delete_tag(lib, "x", kNow).error(), poisoned);
}

}  // namespace
}  // namespace mir
