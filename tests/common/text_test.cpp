/*
 * Tests the Unicode and time helpers. These cover full case mapping (final sigma, one character
 * becoming two, no accent folding), clamp_name, trimming, and code-point counting and cutting.
 * They also cover UTF-8 checking and repair, saturating int64 arithmetic and local time
 * formatting.
 */
#include <gtest/gtest.h>

#include <limits>

#include "common/time.h"
#include "common/unicode.h"

namespace mir {
namespace {

TEST(Unicode, LowerFullUsesFullMappingAndFinalSigma) {
  EXPECT_EQ(lower_full("ΟΔΟΣ"), "οδος");  // capital sigma at a word end → final sigma
  EXPECT_EQ(lower_full("İ"), "i̇");        // one character becomes two
  EXPECT_EQ(lower_full("ПРИВІТ Ґ"), "привіт ґ");
  EXPECT_TRUE(equal_ignore_case("Робота", "РОБОТА"));
  EXPECT_FALSE(equal_ignore_case("é", "e"));  // no accent folding
}

TEST(Unicode, UpperCasingIsFullAndUpperFirstKeepsTheRest) {
  EXPECT_EQ(upper_full("straße f05"), "STRASSE F05");
  // "ß" upper-cases to "SS", so upper_first can make a string longer; the rest of the string is
  // left as it was.
  EXPECT_EQ(upper_first("ßtool"), "SStool");
  EXPECT_EQ(upper_first("myTool"), "MyTool");
  EXPECT_EQ(upper_first("їжак"), "Їжак");
  EXPECT_EQ(upper_first(""), "");
}

TEST(Unicode, ClampNameCollapsesWhiteSpaceThenCutsInCodePoints) {
  struct Case {
    const char* in;
    std::size_t limit;
    const char* out;
  };
  const Case cases[] = {
      {"  a \t b\n\nc  ", 60, "a b c"},
      {"\u00A0x\u3000y\u2003", 60, "x y"},  // no-break, ideographic and em spaces
      {"   ", 60, ""},
      {"", 60, ""},
      {"ab cd", 3, "ab "},                  // the cut may end in a joining space
      {"їжак їжак", 4, "їжак"},             // characters, not bytes
  };
  for (const auto& c : cases) EXPECT_EQ(clamp_name(c.in, c.limit), c.out) << c.in;
}

TEST(Unicode, TrimLengthAndValidity) {
  EXPECT_EQ(trim_white("\u00A0 a b \n"), "a b");
  EXPECT_EQ(cp_count("ґанок"), 5u);
  EXPECT_EQ(cp_take("ґанок", 2), "ґа");
  EXPECT_EQ(cp_take("ab", 5), "ab");
  EXPECT_TRUE(is_valid_utf8("ґ"));
  EXPECT_FALSE(is_valid_utf8("\xd0"));
}

TEST(Time, SaturatingArithmeticNeverWraps) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(sat_add(kMax, 1), kMax);
  EXPECT_EQ(sat_add(kMin, -1), kMin);
  EXPECT_EQ(sat_sub(kMin, 1), kMin);
  // 0 minus INT64_MIN would be INT64_MAX + 1, so the result saturates at the maximum.
  EXPECT_EQ(sat_sub(0, kMin), kMax);
  EXPECT_EQ(sat_mul(kMax / 2, 3), kMax);
  // The true product is 1.6e25 and negative, far below the int64 range, so it clamps to the
  // minimum.
  EXPECT_EQ(sat_mul(-4'000'000'000'000, 4'000'000'000'000), kMin);
  EXPECT_EQ(sat_mul(14, kDayMs), 14 * kDayMs);
}

TEST(Time, LocalFormatting) {
  // TZ is set to UTC and tzset is called, so local time equals UTC and the result does not depend
  // on the host's zone. The -1 case is one millisecond before the epoch.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(format_local_ms(1741356309000, "%Y-%m-%d %H:%M:%S"), "2025-03-07 14:05:09");
  EXPECT_EQ(format_local_ms(-1, "%Y"), "1969");
}

TEST(Unicode, MalformedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in, out;
  };
  // A valid U+FFFD passes through unchanged, and a lead byte cut off at the end becomes a single
  // U+FFFD.
  for (const Case& c : {Case{"Знімок", "Знімок"}, Case{"a\xff" "b", "a\xEF\xBF\xBD" "b"},
                        Case{"\xEF\xBF\xBD", "\xEF\xBF\xBD"}, Case{"end\xD0", "end\xEF\xBF\xBD"},
                        Case{"", ""}})
    EXPECT_EQ(valid_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace mir
