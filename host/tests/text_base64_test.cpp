/*
 * Tests the strict base64 decoder against OpenSSL's encoder, and checks its exact error messages.
 * It covers short inputs and long ones that go through a faster path. Also covers the UTF-8
 * helpers: white-space trimming, cutting by character count, and debug-style quoting.
 */
#include <openssl/evp.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "base64.h"
#include "text.h"

namespace mir::host {
namespace {

// EVP_EncodeBlock writes 4 characters per started 3-byte group, plus a terminating NUL, and
// returns the count without it. For example, 5 bytes need 8 characters in a 9-byte buffer.
std::string encode(const std::string& raw) {
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()),
                          static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

struct Good {
  std::string in, out;
};

TEST(Base64, DecodesCanonicalText) {
  // Includes '+' and '/' and both padding lengths; an empty input decodes to an empty output.
  const Good cases[] = {{"", ""}, {"QUJD", "ABC"}, {"QUI=", "AB"}, {"QQ==", "A"},
                        {"/9j/", "\xFF\xD8\xFF"}, {"+/+/", "\xFB\xFF\xBF"}};
  for (const auto& c : cases) {
    auto r = decode_base64_strict(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error();
    EXPECT_EQ(*r, c.out) << c.in;
  }
}

TEST(Base64, RoundTripsLongRandomData) {
  std::mt19937 rng(7);
  // The sizes sit around 3-byte groups and 64-byte boundaries. The fixed seed makes every run test
  // the same bytes.
  for (std::size_t size : {1u, 2u, 3u, 63u, 64u, 65u, 10'000u, 100'001u}) {
    std::string raw(size, '\0');
    for (auto& ch : raw) ch = static_cast<char>(rng());
    auto r = decode_base64_strict(encode(raw));
    ASSERT_TRUE(r) << size << ": " << r.error();
    EXPECT_EQ(*r, raw) << size;
  }
}

struct Bad {
  std::string in, error;
};

TEST(Base64, RefusesEverythingNotCanonical) {
  // Messages give the byte's decimal value and its offset. Trailing '=' are left out of the length
  // count, so "QUJDR===" reports 5.
  const Bad cases[] = {
      {"QUJ\nD", "Invalid symbol 10, offset 3."},
      {"QU D", "Invalid symbol 32, offset 2."},
      {"QUJD-_==", "Invalid symbol 45, offset 4."},
      {"\xC3\xA9QUJD", "Invalid symbol 195, offset 0."},
      {"QQ=A", "Invalid symbol 61, offset 2."},
      {"QQ==\n", "Invalid symbol 10, offset 4."},
      {"Q", "Invalid input length: 1"},
      {"QUJDR", "Invalid input length: 5"},
      {"QUJDR===", "Invalid input length: 5"},
      {"QQ", "Invalid padding"},
      {"QUJDRA", "Invalid padding"},
      {"QQ=", "Invalid padding"},
      {"QQ===", "Invalid padding"},
      {"QUJD====", "Invalid padding"},
      {"QUJD=", "Invalid padding"},
      {"====", "Invalid padding"},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUJ=", "Invalid last symbol 74, offset 2."},
  };
  for (const auto& c : cases) {
    auto r = decode_base64_strict(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error(), c.error) << c.in;
  }
}

TEST(Base64, FindsABadSymbolDeepInLongText) {
  std::string text(40'000, 'A');
  // A carriage return at offset 25,001 must be reported at that exact offset.
  text[25'001] = '\r';
  auto r = decode_base64_strict(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid symbol 13, offset 25001.");
}

TEST(Base64, LongTextIsAsStrictAsShortText) {
  // Long valid runs take a faster road; every fault must still be found on it.
  const std::string run(40'000, 'A');
  struct Case {
    std::string in, error;
  };
  // Faults are placed at the start, at the end, and in the middle, and mixed with padding. This
  // checks that the faster path misses none of them.
  const Case cases[] = {
      {run.substr(0, 20'000) + "=" + run.substr(0, 19'999), "Invalid symbol 61, offset 20000."},
      {"-" + run.substr(1), "Invalid symbol 45, offset 0."},
      {run.substr(1) + "-", "Invalid symbol 45, offset 39999."},
      {" " + run.substr(1), "Invalid symbol 32, offset 0."},
      {run.substr(1) + "\n", "Invalid symbol 10, offset 39999."},
      {run.substr(4) + "AA=A", "Invalid symbol 61, offset 39998."},
      {run.substr(4) + "A=A=", "Invalid symbol 61, offset 39997."},
      {run.substr(4) + "====", "Invalid padding"},
      {run.substr(3) + "A=", "Invalid padding"},
      {run.substr(4) + "AR==", "Invalid last symbol 82, offset 39997."},
  };
  for (const auto& c : cases) {
    auto r = decode_base64_strict(c.in);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Base64, EveryByteOutsideTheAlphabetIsRefusedInside) {
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int b = 0; b < 256; ++b) {
    // Every byte value is placed at offset 100; only the 64 alphabet characters pass, and '='
    // there fails as well.
    std::string text = std::string(100, 'A') + static_cast<char>(b) + std::string(99, 'A');
    auto r = decode_base64_strict(text);
    EXPECT_EQ(bool(r), alphabet.find(static_cast<char>(b)) != std::string::npos) << b;
  }
}

TEST(Text, TrimsUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white("  \t a b \n"), "a b");
  // No-break space, ideographic space, thin space and NEL all count as white space.
  EXPECT_EQ(trim_white("\u00A0\u3000x y\u2009\u0085"), "x y");
  EXPECT_EQ(trim_white(" \u2028 "), "");
  EXPECT_EQ(trim_white(""), "");
  EXPECT_EQ(trim_white("\u200Bx"), "\u200Bx");  // zero-width space is not White_Space
  // An incomplete UTF-8 sequence at the end is kept rather than dropped.
  EXPECT_EQ(trim_white("x\xE2\x80"), "x\xE2\x80");  // a cut sequence is kept, not read past
}

TEST(Text, CutsByCharactersNotBytes) {
  std::string cyr;
  for (int i = 0; i < 350; ++i) cyr += "ж";
  auto cut = take_chars(cyr, 300);
  // 300 characters of two bytes each come to 600 bytes.
  EXPECT_EQ(cut.size(), 600u);
  // A four-byte character counts as one, so two characters end right after it.
  EXPECT_EQ(take_chars("a\U0001F600b", 2), "a\U0001F600");
  EXPECT_EQ(take_chars("ab", 5), "ab");
}

TEST(Text, QuotesLikeADebugLiteral) {
  EXPECT_EQ(debug_quoted("PING"), "\"PING\"");
  EXPECT_EQ(debug_quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(debug_quoted("\n\t\r"), "\"\\n\\t\\r\"");
  EXPECT_EQ(debug_quoted(std::string("\x01", 1)), "\"\\u{1}\"");
  EXPECT_EQ(debug_quoted("тип"), "\"тип\"");
}

}  // namespace
}  // namespace mir::host
