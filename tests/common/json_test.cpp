/*
 * Tests the strict JSON reader and the JSON writers. parse_json_strict must refuse duplicate keys
 * at any depth, trailing text, empty input, invalid UTF-8, trailing commas and raw NUL bytes
 * anywhere in the input. parse_json_listing_repeats accepts repeats instead, keeps the last value
 * and reports each repeat with its depth. The typed getters are checked for both kind and exact
 * numeric range. The dump functions are checked for key order, spacing, escaping and how they
 * handle bad UTF-8.
 */
#include "common/json.h"

#include <gtest/gtest.h>

namespace mir {
namespace {

// Each input is paired with whether parsing must succeed. Sibling objects that share a key are the
// one repeat that passes, which shows that duplicates are checked per object and not across the
// whole document.
TEST(StrictJson, RefusesWhatALenientParserAccepts) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"a":1})", true},
      {"  [1, 2]  \n", true},
      {R"({"a":1,"a":2})", false},          // duplicate key
      {R"({"o":{"k":1,"k":1}})", false},    // duplicate in a nested object
      {R"([{"k":1},{"k":1}])", true},       // same key in sibling objects is fine
      {R"({"a":1} x)", false},              // trailing text
      {R"({"a":1}{})", false},
      {"", false},
      {"\"\xff\"", false},                  // invalid UTF-8 inside a string
      {R"({"a":1,})", false},
  };
  for (const auto& c : cases) {
    // Only ok() is compared, and the input is streamed so that a failing case names itself.
    EXPECT_EQ(parse_json_strict(c.text).ok(), c.ok) << c.text;
  }
}

TEST(StrictJson, DuplicateKeyErrorNamesTheKey) {
  auto r = parse_json_strict(R"({"keep_days":1,"keep_days":2})");
  ASSERT_FALSE(r.ok());
  // The error text must carry the repeated key, so that a user can find it in the file.
  EXPECT_NE(r.error().find("keep_days"), std::string::npos);
}

TEST(StrictJson, TheWholeInputCountsNotTheTextBeforeANul) {
  using namespace std::string_literals;
  // The inputs use the s suffix, so each embedded NUL stays inside the std::string. A reader that
  // stopped at the first NUL would see valid JSON in most of these.
  for (std::string text : {"{\"a\":1}\0garbage"s, "{\"a\":1}\0"s, "\0"s, "[\"a\0b\"]"s, " \0 {}"s}) {
    auto r = parse_json_strict(text);
    EXPECT_FALSE(r.ok()) << testing::PrintToString(text);
  }
  // In "{}\0x" the stray NUL sits right after the two-byte object, so the error must point at
  // offset 2.
  EXPECT_NE(parse_json_strict("{}\0x"s).error().find("offset 2"), std::string::npos);
  EXPECT_TRUE(parse_json_strict("[\"a\\u0000b\"]").ok());  // an escaped NUL is text
}

TEST(StrictJson, RepeatsAreFoundInLargeObjectsAndSmallOnes) {
  // Past a few keys the reader indexes the object; both ways must agree.
  for (int n : {3, 20, 5000}) {
    // Keys k0 to k(n-1) each carry a trailing comma. The unique text then closes with "last", and
    // the repeat text closes by reusing the middle key, e.g. k10 when n is 20.
    std::string text = "{";
    for (int i = 0; i < n; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    std::string unique = text + "\"last\":0}";
    std::string repeat = text + "\"k" + std::to_string(n / 2) + "\":0}";
    auto ok = parse_json_strict(unique);
    ASSERT_TRUE(ok.ok()) << n;
    // The n numbered keys plus "last" give n+1 members.
    EXPECT_EQ(ok->size(), static_cast<std::size_t>(n + 1));
    // The first key is k0 and not a sorted one, so the parsed object keeps insertion order.
    EXPECT_EQ(ok->begin().key(), "k0");  // file order kept
    EXPECT_EQ((*ok)["k" + std::to_string(n - 1)], n - 1);
    EXPECT_FALSE(parse_json_strict(repeat).ok()) << n;
  }
}

TEST(StrictJson, ListingRepeatsKeepsTheLastValueAndTellsTheDepth) {
  auto r = parse_json_listing_repeats(R"({"a":1,"b":{"c":1,"c":2},"a":3,"d":[{"e":1,"e":[2]}]})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(dump_compact(r->value), R"({"a":3,"b":{"c":2},"d":[{"e":[2]}]})");
  // Each pair is depth then key, listed in the order the second occurrence is met. "c" inside "b"
  // is at depth 2, the repeated "a" is at depth 1, and "e" in an object inside the array under "d"
  // is at depth 3, so an array counts as a level.
  EXPECT_EQ(r->repeated, (std::vector<RepeatedKey>{{2, "c"}, {1, "a"}, {3, "e"}}));
  // The lenient mode still refuses trailing text.
  EXPECT_FALSE(parse_json_listing_repeats("{\"a\":1} x").ok());
}

TEST(StrictJson, TypedGettersCheckKindAndRange) {
  auto v = [](const char* t) { return parse_json_strict(t).value(); };
  // 4294967295 is the largest 32-bit unsigned value. One more, a negative, 1.0, 1e2 and a quoted
  // number all fail, so only plain in-range integer literals pass.
  EXPECT_EQ(*json_u32(v("4294967295")), 4294967295u);
  EXPECT_FALSE(json_u32(v("4294967296")).ok());
  EXPECT_FALSE(json_u32(v("-1")).ok());
  EXPECT_FALSE(json_u32(v("1.0")).ok());
  EXPECT_FALSE(json_u32(v("1e2")).ok());
  EXPECT_FALSE(json_u32(v("\"5\"")).ok());
  // INT64_MIN itself is accepted, while 9223372036854775808, one past INT64_MAX, is refused.
  EXPECT_EQ(*json_i64(v("-9223372036854775808")), INT64_MIN);
  EXPECT_FALSE(json_i64(v("9223372036854775808")).ok());
  EXPECT_FALSE(json_bool(v("null")).ok());
  EXPECT_FALSE(json_string_list(v(R"(["a",1])")).ok());
  // null becomes an empty optional inside an ok result rather than an error.
  EXPECT_FALSE(json_opt_i64(v("null"))->has_value());
}

TEST(JsonWriters, PrettyKeepsOrderCompactHasNoSpacesAndUtf8StaysRaw) {
  // OrderedJson dumps in insertion order (z, a, p). Non-ASCII text is written as raw bytes, and a
  // backslash is escaped as two.
  OrderedJson o;
  o["z"] = "Міреланта";
  o["a"] = OrderedJson::array();
  o["p"] = "C:\\x";
  EXPECT_EQ(dump_pretty(o), "{\n  \"z\": \"Міреланта\",\n  \"a\": [],\n  \"p\": \"C:\\\\x\"\n}");
  EXPECT_EQ(dump_compact(o), R"({"z":"Міреланта","a":[],"p":"C:\\x"})");
  // Plain Json sorts its keys, so "a" is written before "b" even though "b" was set first.
  Json sorted;
  sorted["b"] = 1;
  sorted["a"] = 2;
  EXPECT_EQ(dump_compact(sorted), R"({"a":2,"b":1})");
}

TEST(JsonWriters, InvalidUtf8IsReplacedNotThrown) {
  // 0xFF can never appear in UTF-8. dump_compact writes U+FFFD (EF BF BD) in its place instead of
  // throwing.
  OrderedJson o = std::string("a\xff");
  EXPECT_EQ(dump_compact(o), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace mir
