/*
 * Decodes UTF-8 one scalar value at a time and builds the host's text helpers on that one step:
 * trimming white space from both ends, cutting to a number of characters, and quoting text for
 * debug output. decode_at returns a code point and its byte length, or kBad with length 1 for any
 * malformed byte, so every loop moves forward at least one byte and cannot stall. start_before
 * finds where the last character begins, so trim_white can walk backwards from the right end.
 * trim_white and take_chars return views into their input; debug_quoted builds a new string.
 */
#include "text.h"

#include <cstdio>

namespace mir::host {

namespace {

// Marks a malformed sequence. It lies above every scalar value, so no decoded character can ever
// equal it.
constexpr char32_t kBad = 0xFFFFFFFF;

// Decodes the character at `i`; a malformed sequence counts as one byte of kBad.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c < 0x80) return c;
  std::size_t need;
  char32_t cp;
  // Lead bytes 0xC0 and 0xC1 fall to the else branch, which refuses two-byte overlong forms here.
  // Three- and four-byte overlong forms are caught after the loop.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    cp = c & 0x07;
  } else {
    return kBad;
  }
  // A sequence cut off by the end of the view is malformed. len stays 1, so the caller moves past
  // one byte only.
  if (s.size() - i < need) return kBad;
  for (std::size_t k = 1; k < need; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return kBad;
    // Example: E2 80 83 starts as 0x2, becomes 0x80, then 0x2003, which is_white_space accepts.
    cp = (cp << 6) | (cc & 0x3F);
  }
  if ((need == 3 && cp < 0x800) || (need == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return kBad;
  len = need;
  return cp;
}

// Start of the character that ends just before `end`.
std::size_t start_before(std::string_view s, std::size_t end) {
  // Needs end > 0. At most three continuation bytes are stepped over, the most a four-byte
  // character has.
  std::size_t i = end - 1;
  std::size_t steps = 0;
  while (i > 0 && steps < 3 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
    --i;
    ++steps;
  }
  std::size_t len = 0;
  decode_at(s, i, len);
  // If no complete character ends exactly at end, the last byte alone is taken, which matches
  // decode_at's one-byte rule for malformed input.
  return i + len == end ? i : end - 1;
}

}  // namespace

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_white(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    char32_t cp = decode_at(text, begin, len);
    // An invalid byte stops trimming, so malformed bytes at either end stay in the result.
    if (cp == kBad || !is_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = start_before(text, end);
    std::size_t len = 0;
    char32_t cp = decode_at(text, start, len);
    if (cp == kBad || start + len != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view take_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  // A malformed byte counts as one character. For "жx" with n = 1 the result is the two bytes of
  // ж; with n = 0 it is empty.
  for (std::size_t count = 0; i < text.size() && count < n; ++count) {
    std::size_t len = 0;
    decode_at(text, i, len);
    i += len;
  }
  return text.substr(0, i);
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    char32_t cp = decode_at(text, i, len);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp == kBad || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}",
                        cp == kBad ? 0xFFFDu : static_cast<unsigned>(cp));
          out += buf;
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace mir::host
