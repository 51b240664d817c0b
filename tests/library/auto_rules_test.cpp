/*
 * Tests for the automatic rules that tag shots, file them into folders and set keep times.
 * rule_terms splits a rule value into lower-cased terms, and apply_rules_to_shot or RuleMatcher
 * match them against a record's app, source or text. Matching rules add folders and tags and set
 * keep times, reusing tag spellings already present in the library. save_rules checks and
 * normalises a list before writing it to memory and to the rules file. apply_rules runs the rules
 * over shots already stored and writes the changes in one all-or-nothing step. The last tests
 * force failures: database triggers, a file size limit and a poisoned lock.
 */
#include "library/auto_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "library/paths.h"
#include "library/rules.h"
#include "support/fakes.h"
#include "support/file_size_limit.h"
#include "support/library_seed.h"
#include "support/temp_dir.h"

namespace mir {
namespace {
using test::LibraryFixture;
using test::read_back;
using test::RecordingSink;
using test::seed_folder;
using test::seed_shot;
using test::shot_with_file;
using test::sorted_shots;
using test::with_state;
using Terms = std::vector<std::string>;
using Tags = std::vector<std::string>;
using Ids = std::vector<std::int64_t>;
using test::A;
using test::B;
using test::C;
using test::D;
using test::kNow;

// Builds a Rule in field order id, on, when, value, folder, tag, keep; by default it is enabled
// and has no folder, tag, keep time or id.
Rule rule(std::string when, std::string value, std::optional<std::int64_t> folder = std::nullopt,
          std::string tag = "", std::optional<std::uint32_t> keep = std::nullopt, bool on = true,
          std::string id = "") {
  return Rule{std::move(id), on, std::move(when), std::move(value), folder, std::move(tag), keep};
}

// Terms are split on commas, semicolons and line breaks, trimmed of any whitespace including
// no-break and ideographic spaces, and lower-cased across scripts. Capital sigma folds to σ, not
// to final ς, and a value with only separators gives no terms.
TEST(RuleTerms, SplitTrimLowerAndDropEmptyPieces) {
  struct Case {
    std::string value;
    Terms terms;
  } cases[] = {
      {"Chrome, Edge;  firefox\n", {"chrome", "edge", "firefox"}},
      {" ,; \n ;", {}},
      {"", {}},
      {"Visual Studio Code", {"visual studio code"}},
      {"ТЕЛЕГРАМ\r\nΟΔΟΣ", {"телеграм", "οδος"}},
      {"\u00a0a\u3000;b", {"a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(rule_terms(c.value), c.terms) << c.value;
}

// Covered here: app terms match as case-folded substrings and source must equal the value exactly.
// Text rules need non-blank text, and only_text skips every non-text kind. Disabled rules, unknown
// kinds and values with no terms never match.
TEST(RuleMatching, EachKindLooksAtItsOwnProperty) {
  struct Case {
    const char* what;
    Rule r;
    std::string app, source;
    std::optional<std::string> text;
    bool only_text, matches;
  } cases[] = {
      {"app substring", rule("app", "Chrome, Edge;  firefox\n", {}, "t"), "Google Chrome", "clipboard", {}, false, true},
      {"app folded", rule("app", "телеграм", {}, "t"), "ТЕЛЕГРАМ Desktop", "clipboard", {}, false, true},
      {"empty app", rule("app", "chrome", {}, "t"), "", "clipboard", {}, false, false},
      {"app elsewhere", rule("app", "chrome", {}, "t"), "Firefox", "clipboard", {}, false, false},
      {"source exact", rule("source", "browser", {}, "t"), "x", "browser", {}, false, true},
      {"source not a substring", rule("source", "browser", {}, "t"), "x", "browsers", {}, false, false},
      {"source other", rule("source", "clipboard", {}, "t"), "x", "import", {}, false, false},
      {"text substring", rule("text", "uah", {}, "t"), "x", "clipboard", "Разом: 100 UAH", false, true},
      {"text absent", rule("text", "uah", {}, "t"), "x", "clipboard", std::nullopt, false, false},
      {"text blank", rule("text", " ", {}, "t"), "x", "clipboard", " \n ", false, false},
      {"text only_text", rule("text", "err", {}, "t"), "x", "clipboard", "ERROR 42", true, true},
      {"app skipped by only_text", rule("app", "x", {}, "t"), "x", "clipboard", "x", true, false},
      {"disabled", rule("app", "x", {}, "t", {}, false), "x", "clipboard", {}, false, false},
      {"unknown kind", rule("title", "x", {}, "t"), "x", "clipboard", "x", false, false},
      {"no terms", rule("app", ";", {}, "t"), "x", "clipboard", {}, false, false},
  };
  for (const auto& c : cases) {
    LibraryState s;
    s.rules = {c.r};
    // Each case uses a fresh state and record so that tags from earlier cases cannot leak in.
    Record r = test::sample_record(A);
    r.app = c.app;
    r.source = c.source;
    std::optional<std::string_view> text;
    // The optional string_view points into the case's string, which outlives the call.
    if (c.text) text = *c.text;
    auto note = apply_rules_to_shot(s, r, text, c.only_text);
    EXPECT_EQ(note.has_value(), c.matches) << c.what;
    EXPECT_EQ(r.tags, c.matches ? Tags{"t"} : Tags{}) << c.what;
  }
}

TEST(RuleMatching, NoRulesOrNoTextAtAddingTime) {
  LibraryState s;
  Record r = test::sample_record(A);
  EXPECT_FALSE(apply_rules_to_shot(s, r, std::nullopt, false));
  s.rules = {rule("text", "firefox", {}, "t")};
  r.app = "firefox";
  EXPECT_FALSE(apply_rules_to_shot(s, r, std::nullopt, false));  // a new shot has no text yet
  // With text present and only_text set, the text rule now matches and reports the tag in its
  // note.
  EXPECT_EQ(*apply_rules_to_shot(s, r, "firefox crashed", true), "тег t");
}

TEST(RuleActions, FolderTagAndKeepInOrderAccumulatingOverRules) {
  LibraryState s;
  s.folders = {{5, "Five", "#3c78d8"}, {6, "Six", "#3c78d8"}};
  Record other = test::sample_record(B);
  other.tags = {"WORK"};
  // Being in the trash does not stop B from supplying the stored spelling WORK.
  other.trashed = 1;  // forms are taken from the trash as well
  ASSERT_TRUE(s.shots.push_back(other));
  s.rules = {
      rule("app", "fire", 5, "work", 7u),
      rule("app", "fox", 9, "", 14u),       // folder 9 was deleted meanwhile
      rule("source", "clipboard", 6, "Work", 7u),
      rule("app", "firefox", 5, "work", 7u),  // everything in place already
  };
  Record r = test::sample_record(A);
  r.app = "Firefox";
  // Traced step by step. Rule 1 matches "fire": it adds folder 5, tag work (stored as WORK, the
  // library's existing spelling) and keep 7. Rule 2 skips missing folder 9 but sets keep 14. Rule
  // 3 adds folder 6, finds Work already present, and sets keep 7 again. Rule 4 finds everything in
  // place.
  auto note = apply_rules_to_shot(s, r, std::nullopt, false);
  ASSERT_TRUE(note);
  EXPECT_EQ(*note, "папка 5, тег work, термін 7, термін 14, папка 6, термін 7");
  EXPECT_EQ(r.folders, (Ids{5, 6}));
  EXPECT_EQ(r.tags, Tags{"WORK"});
  EXPECT_EQ(r.keep, std::optional<std::uint32_t>(7));
  // Folders and tags are in place; only the conflicting keep times change again.
  EXPECT_EQ(*apply_rules_to_shot(s, r, std::nullopt, false), "термін 14, термін 7");
}

TEST(RuleActions, TagAlreadyCarriedInAnotherCaseAddsNothing) {
  LibraryState s;
  s.rules = {rule("app", "x", {}, "work")};
  Record r = test::sample_record(A);
  r.app = "x";
  r.tags = {"Work"};
  // Tags are compared case-folded, so work against Work and οδος against ΟΔΟΣ add nothing and give
  // no note.
  EXPECT_FALSE(apply_rules_to_shot(s, r, std::nullopt, false));
  EXPECT_EQ(r.tags, Tags{"Work"});
  s.rules = {rule("app", "x", {}, "οδος")};
  r.tags = {"ΟΔΟΣ"};
  EXPECT_FALSE(apply_rules_to_shot(s, r, std::nullopt, false));
}

TEST(RuleMatcherTest, IndexedTagFormsAgreeWithTheScan) {
  LibraryState s;
  for (int i = 0; i < 5; ++i) {
    Record r = test::sample_record(std::string(15, 'a') + char('0' + i));
    r.tags = {i == 3 ? "İzmir" : "x" + std::to_string(i), i == 4 ? "Later" : "y"};
    ASSERT_TRUE(s.shots.push_back(r));
  }
  // i followed by U+0307 is the full lower case of İ, so the first rule must find the stored
  // İzmir. "new" has no stored form and is kept as the rule spells it.
  s.rules = {rule("app", "fox", {}, "i\u0307zmir"), rule("app", "fox", {}, "later"),
             rule("app", "fox", {}, "new")};
  for (bool indexed : {false, true}) {
    // The indexed and scanning forms of the matcher must give the same note and the same tags.
    RuleMatcher m(s.rules, s.folders, s.shots, indexed);
    Record r = test::sample_record(B);
    auto note = m.apply(r, std::nullopt, false);
    ASSERT_TRUE(note);
    EXPECT_EQ(*note, "тег i\u0307zmir, тег later, тег new");
    EXPECT_EQ(r.tags, (Tags{"İzmir", "Later", "new"})) << indexed;
  }
}

// Errors come back as "ERR:rule_bad|" plus a code. Checks run in this order: kind (case-sensitive,
// so App fails), source (a single known value; lists and import are rejected), value, folder
// existence, keep, then the need for a folder or tag. The 51-rule case fails as too_many even
// though every kind is bad, so the count is checked first. Disabled rules are checked too.
TEST(SaveRules, ValidationInItsOrderWithEachErrorText) {
  struct Case {
    const char* what;
    std::vector<Rule> rules;
    std::string error;
  } cases[] = {
      {"kind", {rule("title", "x", {}, "t")}, "ERR:rule_bad|kind"},
      {"kind before value", {rule("App", "", {}, "")}, "ERR:rule_bad|kind"},
      {"source list", {rule("source", "clipboard, browser", {}, "t")}, "ERR:rule_bad|source"},
      {"source import", {rule("source", "import", {}, "t")}, "ERR:rule_bad|source"},
      {"source before value", {rule("source", "", {}, "t")}, "ERR:rule_bad|source"},
      {"value", {rule("app", " ,; ;\n", {}, "t")}, "ERR:rule_bad|value"},
      {"value before folder", {rule("text", "", 99, "t")}, "ERR:rule_bad|value"},
      {"folder", {rule("app", "x", 99, "t")}, "ERR:rule_bad|folder"},
      {"folder before keep", {rule("app", "x", 99, "t", 5u)}, "ERR:rule_bad|folder"},
      {"keep", {rule("app", "x", {}, "t", 5u)}, "ERR:rule_bad|keep"},
      {"keep before action", {rule("app", "x", {}, "", 1u)}, "ERR:rule_bad|keep"},
      {"action", {rule("app", "x", {}, "#")}, "ERR:rule_bad|action"},
      {"action of blank tag", {rule("app", "x", {}, "  ## ")}, "ERR:rule_bad|action"},
      {"disabled rules are checked too", {rule("app", "x", {}, "", {}, false)}, "ERR:rule_bad|action"},
      {"first failing rule wins", {rule("app", "x", {}, "t", 5u), rule("bad", "x")}, "ERR:rule_bad|keep"},
      {"too many", std::vector<Rule>(51, rule("title", "x")), "ERR:rule_bad|too_many"},
  };
  for (const auto& c : cases) {
    LibraryFixture f;
    seed_folder(f, 1, "One");
    f.state().rules = {rule("app", "old", 1, "", {}, true, "r1")};
    auto lib = f.share();
    auto saved = save_rules(lib, c.rules, kNow);
    ASSERT_FALSE(saved.ok()) << c.what;
    EXPECT_EQ(saved.error(), c.error) << c.what;
    with_state(lib, [](LibraryState& s) {
      // A rejected save leaves the old list in memory and writes no rules file.
      EXPECT_EQ(s.rules, (std::vector<Rule>{rule("app", "old", 1, "", {}, true, "r1")}));
      EXPECT_FALSE(std::filesystem::exists(rules_file_path(s.library)));
    });
  }
}

TEST(SaveRules, NormalisesValuesTagsAndIds) {
  LibraryFixture f;
  seed_folder(f, 1, "One");
  auto lib = f.share();
  std::string long_value = "  " + std::string(120, 'v') + "  ";
  // Source values are trimmed and lower-cased, and values are cut to 100 characters after
  // trimming. Tags lose leading # and outer spaces but keep inner ones, and are cut to 40
  // characters. A blank id becomes "r" plus kNow plus the rule's position, so the third rule gets
  // kNow+2; a non-blank id such as " keep me " is kept unchanged.
  std::vector<Rule> in = {
      rule("source", "  Browser \n", {}, "  ##Work"),
      rule("app", long_value, 1),
      rule("text", "total", {}, "", 0u, false, "   "),
      rule("app", "x", {}, std::string(45, 't'), 90u, true, " keep me "),
      rule("app", "y", {}, "# a  b "),
  };
  auto saved = save_rules(lib, in, kNow);
  ASSERT_TRUE(saved.ok()) << saved.error();
  std::vector<Rule> expected = {
      rule("source", "browser", {}, "Work", {}, true, "r" + std::to_string(kNow)),
      rule("app", std::string(100, 'v'), 1, "", {}, true, "r" + std::to_string(kNow + 1)),
      rule("text", "total", {}, "", 0u, false, "r" + std::to_string(kNow + 2)),
      rule("app", "x", {}, std::string(40, 't'), 90u, true, " keep me "),
      rule("app", "y", {}, "a  b", {}, true, "r" + std::to_string(kNow + 4)),
  };
  EXPECT_EQ(*saved, expected);
  with_state(lib, [&](LibraryState& s) {
    EXPECT_EQ(s.rules, expected);
    EXPECT_EQ(load_rules_file(s.library), expected);
  });
  auto listed = list_rules(lib);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(*listed, expected);
  // An empty list still serialises with its rules key.
  EXPECT_EQ(rule_list_json({}).dump(), R"({"rules":[]})");
  EXPECT_NE(test::read_text(ocr_log_path()).find("Правила збережено: 5 (увімкнено 4)"),
            std::string::npos);
}

TEST(SaveRules, FiftyAreAllowedAndAnEmptyListToo) {
  LibraryFixture f;
  auto lib = f.share();
  auto fifty = save_rules(lib, std::vector<Rule>(50, rule("app", "x", {}, "t")), kNow);
  ASSERT_TRUE(fifty.ok());
  EXPECT_EQ(fifty->size(), 50u);
  // The last of fifty rules gets id kNow+49 from its position.
  EXPECT_EQ((*fifty)[49].id, "r" + std::to_string(kNow + 49));
  auto none = save_rules(lib, {}, kNow);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // Saving no rules writes an empty JSON array, not an absent file.
  EXPECT_EQ(test::read_text(rules_file_path(f.dir().path() / "lib")), "[]");
}

TEST(SaveRules, AFileErrorKeepsTheRulesInMemory) {
  LibraryFixture f;
  f.state().rules = {rule("app", "old", {}, "t", {}, true, "r1")};
  auto lib = f.share();
  // With an 8-byte limit the rules file cannot be written, so the in-memory list must stay as it
  // was.
  test::FileSizeLimit full(8);  // the new file cannot be written
  auto saved = save_rules(lib, {rule("app", "new", {}, "t")}, kNow);
  full.lift();
  ASSERT_FALSE(saved.ok());
  // The message must start with "ERR:rules|" and carry some detail after it.
  EXPECT_EQ(saved.error().rfind("ERR:rules|", 0), 0u) << saved.error();
  EXPECT_GT(saved.error().size(), std::string("ERR:rules|").size());
  with_state(lib, [](LibraryState& s) { EXPECT_EQ(s.rules[0].value, "old"); });
}

class ApplyRules : public ::testing::Test {
 protected:
  // A: Firefox; B: Chrome, in the trash; C: Firefox, file gone; D: Telegram, stored text.
  void SetUp() override {
    seed_folder(f, 1, "One");
    Record a = shot_with_file(f, A);
    Record b = shot_with_file(f, B);
    b.app = "Chrome";
    b.tags = {"WORK"};
    b.trashed = 1;
    Record c = shot_with_file(f, C);
    std::filesystem::remove(c.path);
    Record d = shot_with_file(f, D);
    d.app = "Telegram";
    // The shots are written to the database only after the changes to b, c and d are made, so the
    // stored rows carry the trashed flag, the removed file and the apps.
    for (const auto& r : {a, b, c, d}) seed_shot(f, r);
    f.sql("INSERT INTO texts (id, text) VALUES ('" + D + "', 'Квитанція: сплачено 100 грн')");
    f.state().rules = {
        rule("app", "firefox, chrome", 1, "", {}, true, "fox"),
        rule("text", "КВИТАНЦІЯ", {}, "work", 90u, true, "receipt"),
        rule("app", "telegram", {}, "chat", {}, false, "off"),
    };
  }
  std::vector<Rule> rules_before() { return f.state().rules; }
  LibraryFixture f;
  RecordingSink sink;
};

// Only A (folder 1 from fox) and D (tag and keep from the receipt text) change. B is skipped
// because it is trashed and C because its file is gone, giving 2. One library-changed event is
// sent with a null payload and no target.
TEST_F(ApplyRules, AllRulesOverLiveShotsWithFiles) {
  auto before = rules_before();
  auto lib = f.share();
  auto n = apply_rules(lib, sink, std::nullopt);
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 2u);
  with_state(lib, [&](LibraryState& s) {
    EXPECT_EQ(s.shots.find(A)->folders, Ids{1});
    EXPECT_TRUE(s.shots.find(B)->folders.empty());  // in the trash
    EXPECT_TRUE(s.shots.find(C)->folders.empty());  // file gone
    EXPECT_EQ(s.shots.find(D)->tags, Tags{"WORK"});  // the stored form, found in the trash
    EXPECT_EQ(s.shots.find(D)->keep, std::optional<std::uint32_t>(90));
    EXPECT_EQ(s.rules, before);
    EXPECT_FALSE(s.db.in_transaction());
    EXPECT_EQ(sorted_shots(s), read_back(s.library).shots);
  });
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].name, "library-changed");
  EXPECT_EQ(sink.events[0].payload, "null");
  EXPECT_EQ(sink.events[0].target, "");
  EXPECT_NE(test::read_text(ocr_log_path()).find("Правила: застосовано до наявних — змінено 2 скрінів"),
            std::string::npos);
  // A second run finds everything in place.
  EXPECT_EQ(*apply_rules(lib, sink, std::nullopt), 0u);
  EXPECT_EQ(sink.events.size(), 1u);
}

TEST_F(ApplyRules, OneRuleByIdLeavesTheStateListAlone) {
  auto before = rules_before();
  auto lib = f.share();
  struct Case {
    std::optional<std::string> id;
    std::uint64_t changed;
  } cases[] = {{"nobody", 0}, {"off", 0}, {"FOX", 0}, {"receipt", 1}, {"fox", 1}};
  for (const auto& c : cases) {
    auto n = apply_rules(lib, sink, c.id);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, c.changed) << *c.id;
    with_state(lib, [&](LibraryState& s) { EXPECT_EQ(s.rules, before); });
  }
  with_state(lib, [&](LibraryState& s) {
    EXPECT_EQ(s.shots.find(A)->folders, Ids{1});
    EXPECT_TRUE(s.shots.find(D)->folders.empty());
  });
  EXPECT_EQ(sink.events.size(), 2u);
  const std::string log = test::read_text(ocr_log_path());
  EXPECT_NE(log.find("змінено 0 скрінів"), std::string::npos);
}

TEST_F(ApplyRules, AFailingWriteChangesNothing) {
  // Tag inserts abort, so the whole run must roll back, including A's folder that was written
  // before D's tag.
  f.sql("CREATE TEMP TRIGGER forced BEFORE INSERT ON shot_tags BEGIN SELECT RAISE(ABORT, 'forced'); END;");
  const auto shots_before = sorted_shots(f.state());
  const auto stored_before = read_back(f.library());
  auto before = rules_before();
  auto lib = f.share();
  auto n = apply_rules(lib, sink, std::nullopt);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error(), "forced");
  with_state(lib, [&](LibraryState& s) {
    EXPECT_EQ(sorted_shots(s), shots_before);  // A's folder, written first, is not kept either
    EXPECT_EQ(s.rules, before);
    EXPECT_FALSE(s.db.in_transaction());
    EXPECT_EQ(read_back(s.library).shots, stored_before.shots);
  });
  EXPECT_TRUE(sink.events.empty());
}

TEST_F(ApplyRules, UnreadableTextsCountAsNone) {
  // Without the texts table, D's text counts as missing, so the receipt rule changes nothing and
  // no error is raised.
  f.sql("DROP TABLE texts");
  auto lib = f.share();
  auto n = apply_rules(lib, sink, std::string("receipt"));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);
}

TEST(ApplyRulesLock, PoisonedLockIsAnswered) {
  LibraryFixture f;
  auto lib = f.share();
  // The throwing callback poisons the lock, and every later call must return kPoisonedLock instead
  // of running.
  EXPECT_THROW(with_state(lib, [](LibraryState&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  RecordingSink sink;
  const std::string poisoned(kPoisonedLock);
  EXPECT_EQ(apply_rules(lib, sink, std::nullopt).error(), poisoned);
  EXPECT_EQ(save_rules(lib, {}, kNow).error(), poisoned);
  EXPECT_EQ(list_rules(lib).error(), poisoned);
  EXPECT_TRUE(sink.events.empty());
}

}  // namespace
}  // namespace mir
