#include "common/json.h"

#include <gtest/gtest.h>

namespace mir {
namespace {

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
    EXPECT_EQ(parse_json_strict(c.text).ok(), c.ok) << c.text;
  }
}

TEST(StrictJson, DuplicateKeyErrorNamesTheKey) {
  auto r = parse_json_strict(R"({"keep_days":1,"keep_days":2})");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("keep_days"), std::string::npos);
}

TEST(StrictJson, TypedGettersCheckKindAndRange) {
  auto v = [](const char* t) { return parse_json_strict(t).value(); };
  EXPECT_EQ(*json_u32(v("4294967295")), 4294967295u);
  EXPECT_FALSE(json_u32(v("4294967296")).ok());
  EXPECT_FALSE(json_u32(v("-1")).ok());
  EXPECT_FALSE(json_u32(v("1.0")).ok());
  EXPECT_FALSE(json_u32(v("1e2")).ok());
  EXPECT_FALSE(json_u32(v("\"5\"")).ok());
  EXPECT_EQ(*json_i64(v("-9223372036854775808")), INT64_MIN);
  EXPECT_FALSE(json_i64(v("9223372036854775808")).ok());
  EXPECT_FALSE(json_bool(v("null")).ok());
  EXPECT_FALSE(json_string_list(v(R"(["a",1])")).ok());
  EXPECT_FALSE(json_opt_i64(v("null"))->has_value());
}

TEST(JsonWriters, PrettyKeepsOrderCompactHasNoSpacesAndUtf8StaysRaw) {
  OrderedJson o;
  o["z"] = "Міреланта";
  o["a"] = OrderedJson::array();
  o["p"] = "C:\\x";
  EXPECT_EQ(dump_pretty(o), "{\n  \"z\": \"Міреланта\",\n  \"a\": [],\n  \"p\": \"C:\\\\x\"\n}");
  EXPECT_EQ(dump_compact(o), R"({"z":"Міреланта","a":[],"p":"C:\\x"})");
  Json sorted;
  sorted["b"] = 1;
  sorted["a"] = 2;
  EXPECT_EQ(dump_compact(sorted), R"({"a":2,"b":1})");
}

TEST(JsonWriters, InvalidUtf8IsReplacedNotThrown) {
  OrderedJson o = std::string("a\xff");
  EXPECT_EQ(dump_compact(o), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace mir
