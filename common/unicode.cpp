/*
 * Unicode helpers that walk UTF-8 through ICU's U8_NEXT and report each code point with its byte
 * range. That lets trimming, splitting and cutting slice the original bytes rather than re-encode
 * them. Lower- and upper-casing convert to ICU strings and apply the root locale's full mappings.
 * Malformed input reads as U+FFFD throughout.
 */
#include "common/unicode.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/utf8.h>

namespace mir {

namespace {

// Walks UTF-8, giving U+FFFD for malformed sequences (which ICU's macros yield as <0).
template <class F>
void for_each_cp(std::string_view text, F&& f) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t len = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0) c = 0xFFFD;
    f(static_cast<char32_t>(c), static_cast<std::size_t>(start), static_cast<std::size_t>(i));
  }
}

}  // namespace

std::string lower_full(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the mapping free of language-specific rules, so the same bytes
  // lower-case the same way on every machine.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for_each_cp(text, [&](char32_t c, std::size_t begin, std::size_t end) {
    // A U+FFFD from the walker is either a real encoded U+FFFD, which is copied as is, or a
    // malformed sequence as ICU delimits it, which becomes one encoded U+FFFD.
    if (c == 0xFFFD && text.substr(begin, end - begin) != "\xEF\xBF\xBD") out += "\xEF\xBF\xBD";
    else out.append(text.substr(begin, end - begin));
  });
  return out;
}

bool equal_ignore_case(std::string_view a, std::string_view b) {
  return lower_full(a) == lower_full(b);
}

bool is_white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }

std::vector<std::string> split_white(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t piece_start = std::string_view::npos;
  for_each_cp(text, [&](char32_t c, std::size_t begin, std::size_t) {
    if (is_white_space(c)) {
      if (piece_start != std::string_view::npos) {
        pieces.emplace_back(text.substr(piece_start, begin - piece_start));
        piece_start = std::string_view::npos;
      }
    } else if (piece_start == std::string_view::npos) {
      piece_start = begin;
    }
  });
  if (piece_start != std::string_view::npos) pieces.emplace_back(text.substr(piece_start));
  return pieces;
}

std::string collapse_white(std::string_view text) {
  std::string out;
  for (const auto& p : split_white(text)) {
    if (!out.empty()) out.push_back(' ');
    out += p;
  }
  return out;
}

std::string trim_white(std::string_view text) {
  // first and last are byte offsets of the first non-white code point's start and the last one's
  // end. If first never moves, the text is all white space or empty, and the result is empty.
  std::size_t first = text.size(), last = 0;
  for_each_cp(text, [&](char32_t c, std::size_t begin, std::size_t end) {
    if (is_white_space(c)) return;
    if (first == text.size()) first = begin;
    last = end;
  });
  if (first == text.size()) return {};
  return std::string(text.substr(first, last - first));
}

std::size_t cp_count(std::string_view text) {
  std::size_t n = 0;
  for_each_cp(text, [&](char32_t, std::size_t, std::size_t) { ++n; });
  return n;
}

std::string cp_take(std::string_view text, std::size_t n) {
  std::size_t count = 0, cut = text.size();
  bool done = false;
  // cut becomes the byte start of code point n + 1, so n = 2 on "héllo" yields "hé", 3 bytes. With
  // n = 0 the cut is at 0, and text with n or fewer code points is returned whole.
  for_each_cp(text, [&](char32_t, std::size_t begin, std::size_t) {
    if (done) return;
    if (count == n) {
      cut = begin;
      done = true;
      return;
    }
    ++count;
  });
  return std::string(text.substr(0, cut));
}

std::string clamp_name(std::string_view text, std::size_t limit) {
  return cp_take(collapse_white(text), limit);
}

std::string upper_full(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string upper_first(std::string_view text) {
  std::size_t first_end = 0;
  // first_end is the byte end of the first code point, or 0 for empty text. The prefix may grow
  // when upper-cased ("ß" becomes "SS") while the rest is appended untouched.
  for_each_cp(text, [&](char32_t, std::size_t, std::size_t end) {
    if (first_end == 0) first_end = end;
  });
  return upper_full(text.substr(0, first_end)) + std::string(text.substr(first_end));
}

}  // namespace mir
