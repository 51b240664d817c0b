/*
 * Checks parse_request, which accepts exactly one JSON value, allowed to be surrounded by white
 * space, and refuses it beyond 128 levels of nesting. Each test then reads top-level string
 * members through string_member, where a repeated key counts with its last value. Most tests build
 * strings of thousands of characters. These must give the same result as short ones, including
 * when such a string holds escapes, non-ASCII text, control bytes or broken UTF-8, or is itself a
 * key.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "request.h"

namespace mir::host {
namespace {

// Opening brackets followed by as many closing ones, e.g. nested(3) is "[[[]]]", so depth equals
// the argument.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// 128 levels is the deepest accepted and 129 the shallowest refused, which pins the limit from
// both sides.
TEST(Request, NestingUpTo128LevelsOnly) {
  const std::string deep = nested(128), deeper = nested(129);
  EXPECT_TRUE(parse_request(deep));
  EXPECT_FALSE(parse_request(deeper));
  // Brackets inside strings are text, not nesting.
  const std::string quoted = "{\"a\":\"" + std::string(500, '[') + "\"}";
  EXPECT_TRUE(parse_request(quoted));
}

TEST(Request, RefusesWhatIsNotOneJsonValue) {
  using namespace std::string_literals;
  // The "s" literals keep the embedded NUL and what follows it; a plain literal would end at the
  // NUL and test only a valid document.
  const std::string bad[] = {"",          "{",           "{\"type\":\"ping\"} x", "{\"a\":[1}",
                             "\"\xFF\"",  "{\"a\":\"\xC3\"}", "[1,]",          "{\"type\":\"ping\"}{}",
                             "nul",       "{\"type\":\"ping\"}\0"s, "{\"type\":\"ping\"}\0{}"s,
                             "{\"type\":\"ping\"}\0 trailing"s};
  for (const std::string& b : bad) EXPECT_FALSE(parse_request(b)) << ::testing::PrintToString(b);
  // Leading and trailing spaces, CR, LF and tab are accepted around the value.
  EXPECT_TRUE(parse_request(" {\"type\":\"ping\"} \r\n\t"));
}

TEST(Request, ARepeatedKeyIsNoFaultAndItsLastValueCounts) {
  struct Case {
    const char* body;
    std::optional<std::string_view> type;
  };
  // A nullopt expectation means the last value for "type" is not a string, so string_member gives
  // nothing even though an earlier value was one.
  const Case cases[] = {
      {R"({"type":"shot","type":"ping"})", "ping"},
      {R"({"type":"ping","type":5})", std::nullopt},
      {R"({"type":{"a":1},"type":"ping"})", "ping"},
      {R"({"a":1,"a":2,"type":"ping"})", "ping"},
      {R"({"x":{"type":"shot","type":"shot"},"type":"ping"})", "ping"},
  };
  for (const auto& c : cases) {
    auto r = parse_request(c.body);
    ASSERT_TRUE(r) << c.body << ": " << r.error();
    EXPECT_EQ(r->string_member("type"), c.type) << c.body;
  }
  // Long strings set aside from the parser follow the same rule.
  const std::string big(10'000, 'Q');
  // Two 10,000-character values for one key; the second ends in "R", so a wrong pick shows in the
  // result.
  const std::string body = "{\"data\":\"" + big + "\",\"data\":\"" + big + "R\"}";
  auto r = parse_request(body);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->string_member("data"), big + "R");
}

TEST(Request, LongStringsReadTheSameAsShortOnes) {
  const std::string big(100'000, 'Q');
  const std::string body = "{\"before\":[\"" + big + "\",{\"k\":\"x\"}],\"data\":\"" + big +
                           "\", \"title\" : \"t\",\"url\":\"" + big + "u\"}";
  auto r = parse_request(body);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->string_member("data"), big);
  EXPECT_EQ(r->string_member("url"), big + "u");
  EXPECT_EQ(r->string_member("title"), "t");
  // "before" holds an array, so string_member yields nothing for it, even though the array holds a
  // long string.
  EXPECT_FALSE(r->string_member("before"));
  EXPECT_FALSE(r->string_member("missing"));
}

TEST(Request, OnlyTopLevelMembersCount) {
  auto r = parse_request(R"({"x":{"type":"shot","data":"AAAA"},"url":"u"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->string_member("type"));
  EXPECT_FALSE(r->string_member("data"));
  EXPECT_EQ(r->string_member("url"), "u");
}

TEST(Request, LongStringsWithEscapesOrNonAsciiGoThroughTheParser) {
  const std::string big(10'000, 'a');
  // The escape \n must decode to one newline byte and the "ж" must survive; both follow a
  // 10,000-character run.
  const std::string body = "{\"data\":\"" + big + "\\n\",\"title\":\"" + big + "ж\"}";
  auto r = parse_request(body);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->string_member("data"), big + "\n");
  EXPECT_EQ(r->string_member("title"), big + "ж");
}

TEST(Request, LongStringsAreCheckedAllTheWay) {
  const std::string head(5'000, 'a'), tail(5'000, 'b');
  // Raw control bytes and broken UTF-8 deep inside must still be refused.
  for (const std::string& inner : {std::string("\t"), std::string("\x01"), std::string("\xC3("),
                                   std::string("\xFF")}) {
    const std::string body = "{\"data\":\"" + head + inner + tail + "\"}";
    EXPECT_FALSE(parse_request(body)) << inner;
  }
  // Escaped quotes do not end the string; DEL and valid UTF-8 are allowed.
  for (const std::string& inner : {std::string("\\\""), std::string("\x7F"), std::string("ї")}) {
    const std::string body = "{\"data\":\"" + head + inner + tail + "\",\"type\":\"shot\"}";
    auto r = parse_request(body);
    ASSERT_TRUE(r) << inner << ": " << r.error();
    EXPECT_EQ(r->string_member("type"), "shot");
    // An escaped quote decodes to one byte, so "data" is 10,001 long; DEL adds 1 byte and "ї" 2
    // bytes, giving 10,001 and 10,002.
    EXPECT_EQ(r->string_member("data")->size(), 10'000 + (inner == "\\\"" ? 1 : inner.size()));
  }
}

TEST(Request, ALongKeyIsStillAKey) {
  // A long key is not taken for a value: the values after it keep their places.
  const std::string key(10'000, 'k');
  // Two 10,000-character keys surround long values; if a key were read as a value, "data" and
  // "title" would shift.
  const std::string body = "{\"" + key + "\":\"v\",\"data\":\"" + std::string(9000, 'Z') +
                           "\",\"" + key + "x\":\"" + std::string(9000, 'Y') + "\",\"title\":\"t\"}";
  auto r = parse_request(body);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->string_member("data"), std::string(9000, 'Z'));
  EXPECT_EQ(r->string_member("title"), "t");
}

TEST(Request, InvalidDocumentsStayInvalidWhenLongStringsAreSetAside) {
  const std::string big(10'000, 'Q');
  // A missing comma, text after the object, and an unterminated string each follow a long string
  // and must still fail.
  for (const std::string& body : {"{\"data\":\"" + big + "\" \"x\":1}",
                                  "{\"data\":\"" + big + "\"} trailing", "{\"data\":\"" + big})
    EXPECT_FALSE(parse_request(body));
}

// Arrays, strings, numbers and null parse successfully, but they have no members, so "type" is
// absent.
TEST(Request, TypeOfNonObjects) {
  for (const char* body : {"[\"ping\"]", "\"ping\"", "5", "null"}) {
    auto r = parse_request(body);
    ASSERT_TRUE(r) << body;
    EXPECT_FALSE(r->string_member("type")) << body;
  }
}

}  // namespace
}  // namespace mir::host
