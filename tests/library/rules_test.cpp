/*
 * Tests the rules list. read_rules_text parses a JSON array of rule objects, fills missing keys
 * with defaults, and rejects the whole input on a wrong type, a repeated rule key or trailing
 * text. save_rules_file, load_rules_file and serialize_rules cover the pretty file form, the
 * compact form, and the fallback to no rules when the file cannot be used. Each file test builds
 * its own LibraryFixture, so no test sees another's files.
 */
#include "library/rules.h"

#include <gtest/gtest.h>

#include "library/paths.h"
#include "support/library_fixture.h"

namespace mir {
namespace {
using test::LibraryFixture;
using test::read_text;
using test::write_text;

TEST(Rules, MissingKeysTakeDefaultsUnknownKeysAreIgnored) {
  // The first object has only value and an unknown key, so the checks below show the defaults (on
  // true, when "app", no folder). The second object sets keep to 0, which must stay a present zero
  // and not become no value.
  auto rules = read_rules_text(R"([{"value": "Firefox", "extra": 1}, {"when": "colour", "keep": 0}])");
  ASSERT_TRUE(rules.ok()) << rules.error();
  ASSERT_EQ(rules->size(), 2u);
  EXPECT_TRUE((*rules)[0].on);
  EXPECT_EQ((*rules)[0].when, "app");
  EXPECT_EQ((*rules)[0].value, "Firefox");
  EXPECT_FALSE((*rules)[0].folder.has_value());
  EXPECT_EQ((*rules)[1].when, "colour");  // unknown kinds load unchanged
  EXPECT_EQ((*rules)[1].keep, std::optional<std::uint32_t>(0));
}

TEST(Rules, WrongTypesAndRepeatsFailTheWholeInput) {
  // Each text breaks one rule: a folder as a string, on as a number, a negative keep, a repeated
  // id, an object where an array is expected, text after the array, and keep of 4294967296 = 2^32,
  // one past the largest 32-bit unsigned value.
  const char* bad[] = {
      R"([{"folder": "3"}])", R"([{"on": 1}])",        R"([{"keep": -1}])",
      R"([{"id": "a", "id": "b"}])", R"({"id": "r1"})", R"([] x)",
      R"([{"keep": 4294967296}])",
  };
  for (const char* text : bad) EXPECT_FALSE(read_rules_text(text).ok()) << text;
}

TEST(Rules, OnlyARuleKeyGivenTwiceFailsTheInput) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Only a key that Rule itself reads counts as repeated. A repeat of an unknown key, a repeat
  // inside an unknown member, and the same key in two different rules are all accepted.
  const Case cases[] = {
      {R"([{"tag": "a", "tag": "b"}])", false},
      {R"([{"value": "x", "note": 1, "note": 2}])", true},
      {R"([{"value": "x", "extra": {"tag": 1, "tag": 2}}])", true},
      {R"([{"tag": "a"}, {"tag": "b"}])", true},
  };
  for (const auto& c : cases) EXPECT_EQ(read_rules_text(c.text).ok(), c.ok) << c.text;
  // The accepted repeat of an unknown key must not disturb the known key read before it.
  auto read = read_rules_text(R"([{"value": "x", "note": 1, "note": 2}])");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ((*read)[0].value, "x");
}

TEST(RulesFile, PrettyFormAndEmptyList) {
  LibraryFixture f;
  ASSERT_TRUE(save_rules_file(f.library(), {}).ok());
  EXPECT_EQ(read_text(rules_file_path(f.library())), "[]");

  // The fields go in the order id, on, when, value, folder, tag, keep, which is also the key order
  // of the pretty text. Rule b leaves folder and keep empty, so both are written as null.
  Rule a{"r1", true, "app", "Firefox", 3, "work", 7};
  Rule b{"r2", false, "text", "чек", std::nullopt, "", std::nullopt};
  ASSERT_TRUE(save_rules_file(f.library(), {a, b}).ok());
  std::string text = read_text(rules_file_path(f.library()));
  EXPECT_EQ(text,
            "[\n  {\n    \"id\": \"r1\",\n    \"on\": true,\n    \"when\": \"app\",\n    \"value\": "
            "\"Firefox\",\n    \"folder\": 3,\n    \"tag\": \"work\",\n    \"keep\": 7\n  },\n  {\n"
            "    \"id\": \"r2\",\n    \"on\": false,\n    \"when\": \"text\",\n    \"value\": "
            "\"чек\",\n    \"folder\": null,\n    \"tag\": \"\",\n    \"keep\": null\n  }\n]");
  // The save leaves no temporary file beside rules.json.
  EXPECT_FALSE(std::filesystem::exists(meta_path(f.library(), "rules.json.tmp")));
  EXPECT_EQ(load_rules_file(f.library()), (std::vector<Rule>{a, b}));
  EXPECT_EQ(serialize_rules({b}),
            R"([{"id":"r2","on":false,"when":"text","value":"чек","folder":null,"tag":"","keep":null}])");
}

TEST(RulesFile, UnusableFileGivesNoRulesAndIsKeptAsBadCopy) {
  LibraryFixture f;
  EXPECT_TRUE(load_rules_file(f.library()).empty());  // missing: nothing logged or copied
  EXPECT_FALSE(std::filesystem::exists(meta_path(f.library(), "rules.json.bad")));

  // A file that fails to parse gives an empty list. Its bytes are copied to rules.json.bad, and
  // the original stays where it is.
  write_text(rules_file_path(f.library()), R"([{"folder": "3"}])");
  EXPECT_TRUE(load_rules_file(f.library()).empty());
  EXPECT_EQ(read_text(meta_path(f.library(), "rules.json.bad")), R"([{"folder": "3"}])");
  EXPECT_EQ(read_text(rules_file_path(f.library())), R"([{"folder": "3"}])");  // left as it lies
}

}  // namespace
}  // namespace mir
