/*
 * Turns recognised text into cleaned lines, a title and three flags. Input is decoded to code
 * points and noise lines are dropped or merged into single blank lines. The kept lines are
 * rejoined as UTF-8 and lower-cased. Words and money amounts are counted on code points, while the
 * vocabularies are matched as byte substrings of the lower-cased UTF-8. The title is the first of
 * the first 12 kept lines that passes title_from's letter and junk checks; the kept lines are not
 * lower-cased for this.
 */
#include "common/text_analysis.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <vector>

#include "common/unicode.h"

namespace mir {

namespace {

// Matched as plain substrings of the lower-cased text; each counts once.
constexpr std::array<std::string_view, 47> kReceiptWords = {
    "сума",    "разом",   "до сплати", "оплат",    "пдв",      "грн",     "₴",        "uah",
    "чек",     "квитанц", "платіж",    "переказ",  "транзакц", "рахунок", "iban",     "картк",
    "сплачено", "итого",  "сумма",     "оплата",   "receipt",  "total",   "subtotal", "amount",
    "paid",    "invoice", "payment",   "vat",      "importe",  "pagado",  "factura",  "summe",
    "gesamt",  "bezahlt", "rechnung",  "mwst",     "quittung", "montant", "payé",     "facture",
    "reçu",    "tva",     "totale",    "pagato",   "fattura",  "ricevuta", "iva",
};

constexpr std::array<std::string_view, 35> kErrorWords = {
    "помилка",   "помилку",   "помилки",   "не вдалося", "не вдалось",   "відмовлено", "недоступн",
    "збій",      "ошибка",    "не удалось", "error",     "failed",       "failure",    "exception",
    "denied",    "not found", "cannot",    "can't",      "unable to",    "fatal",      "crash",
    "timed out", "timeout",   "traceback", "warning:",   "error:",       "404",        "500 internal",
    "err_",      "fehler",    "fehlgeschlagen", "erreur", "échec",       "errore",     "impossibile",
};

constexpr std::u32string_view kTitleJunk = U"<>|{}[]=~^\\/*_#@$%&+";

constexpr std::array<std::u32string_view, 6> kSymbolWords = {
    U"\u2014", U"\u2013", U"-", U"\u00B7", U"\u2022", U":",
};

constexpr std::size_t kTitleLines = 12;
constexpr std::size_t kTitleMax = 70;

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  // ICU's walker takes an int32_t length; step through longer input in chunks
  // that end on a character boundary.
  std::size_t base = 0;
  // ICU's walker takes an int32_t length, so longer input is walked in chunks of at most 2^30
  // bytes. When a chunk is cut short, its end is moved back past continuation bytes so that no
  // sequence is split between two chunks; malformed sequences come back negative and are stored as
  // U+FFFD.
  while (base < text.size()) {
    std::size_t rest = text.size() - base;
    int32_t len = rest > 0x40000000 ? 0x40000000 : static_cast<int32_t>(rest);
    if (static_cast<std::size_t>(len) < rest) {
      while (len > 0 && U8_IS_TRAIL(s[base + static_cast<std::size_t>(len)])) --len;
    }
    int32_t i = 0;
    while (i < len) {
      UChar32 c;
      U8_NEXT(s + base, i, len, c);
      out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    base += static_cast<std::size_t>(len);
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

bool is_white(char32_t c) { return is_white_space(c); }

// One raw line with its white space collapsed, or nothing when it is noise.
std::optional<std::u32string> clean_line(std::u32string_view line) {
  // A line with fewer than two alphanumeric code points is noise. The count stops at two, so long
  // lines are not scanned twice in full.
  std::size_t alnum = 0;
  for (char32_t c : line) {
    if (is_alnum_cp(c) && ++alnum >= 2) break;
  }
  if (alnum < 2) return std::nullopt;
  std::u32string out;
  out.reserve(line.size());
  bool gap = false;
  for (char32_t c : line) {
    if (is_white(c)) {
      gap = true;
      continue;
    }
    // A space is added only between two non-white characters, so leading and trailing white space
    // vanish and any inner run becomes one U+0020: "  a \t b  " gives "a b".
    if (gap && !out.empty()) out.push_back(U' ');
    gap = false;
    out.push_back(c);
  }
  return out;
}

std::vector<std::u32string> clean_lines(std::u32string_view all) {
  std::vector<std::u32string> kept;
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t nl = all.find(U'\n', pos);
    std::size_t end = nl == std::u32string_view::npos ? all.size() : nl;
    std::u32string_view line = all.substr(pos, end - pos);
    if (!line.empty() && line.back() == U'\r') line.remove_suffix(1);
    if (auto cleaned = clean_line(line)) {
      kept.push_back(std::move(*cleaned));
    } else if (!kept.empty() && !kept.back().empty()) {
      kept.emplace_back();  // a run of noise becomes one empty line
    }
    if (nl == std::u32string_view::npos) break;
    pos = nl + 1;
  }
  while (!kept.empty() && kept.back().empty()) kept.pop_back();
  return kept;
}

// Pieces between non-alphanumeric characters that hold at least 3 letters.
std::size_t count_words(std::u32string_view lower) {
  // Only letters are counted inside an alphanumeric run, and digits neither count nor end it. So
  // "ab1c" is one word with 3 letters, and "a1b2" is none.
  std::size_t words = 0, letters = 0;
  for (char32_t c : lower) {
    if (is_alnum_cp(c)) {
      if (is_letter_cp(c)) ++letters;
    } else {
      if (letters >= 3) ++words;
      letters = 0;
    }
  }
  if (letters >= 3) ++words;
  return words;
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// A money amount such as "12,50" or "99.90".
bool has_amount(std::u32string_view lower) {
  // The pattern is a digit, a dot or comma, then two digits, so "12,50" matches at "2,50". i + 4
  // <= size keeps every index in range and ends the loop at once on input shorter than 4.
  for (std::size_t i = 0; i + 4 <= lower.size(); ++i) {
    if (is_ascii_digit(lower[i]) && (lower[i + 1] == U'.' || lower[i + 1] == U',') &&
        is_ascii_digit(lower[i + 2]) && is_ascii_digit(lower[i + 3])) {
      return true;
    }
  }
  return false;
}

template <std::size_t N>
std::size_t count_hits(std::string_view lower, const std::array<std::string_view, N>& words) {
  // Each vocabulary entry adds at most one hit, however often it occurs. Overlapping entries each
  // count: text containing "оплата" hits both "оплат" and "оплата", 2 hits.
  std::size_t hits = 0;
  for (auto w : words) {
    if (lower.find(w) != std::string_view::npos) ++hits;
  }
  return hits;
}

bool keeps_at_title_edge(char32_t c) {
  return is_alnum_cp(c) || c == U'"' || c == U')' || c == U'\u00AB' || c == U'\u00BB';
}

bool is_junk_word(std::u32string_view word) {
  // Any character from kTitleJunk makes a word junk even beside letters, as in "foo_bar". A word
  // with no alphanumeric character is junk unless it is exactly one of the dash, bullet or colon
  // forms listed.
  bool any_alnum = false;
  for (char32_t c : word) {
    if (kTitleJunk.find(c) != std::u32string_view::npos) return true;
    if (is_alnum_cp(c)) any_alnum = true;
  }
  if (any_alnum) return false;
  for (auto s : kSymbolWords) {
    if (word == s) return false;
  }
  return true;
}

std::optional<std::u32string> title_from(std::u32string_view entry) {
  std::size_t b = 0, e = entry.size();
  while (b < e && !keeps_at_title_edge(entry[b])) ++b;
  while (e > b && !keeps_at_title_edge(entry[e - 1])) --e;
  std::u32string_view cand = entry.substr(b, e - b);

  std::size_t letters = 0;
  for (char32_t c : cand) {
    if (is_letter_cp(c)) ++letters;
  }
  const std::size_t chars = cand.size();

  std::size_t words = 0, long_words = 0, junk_words = 0;
  std::size_t i = 0;
  while (i < cand.size()) {
    while (i < cand.size() && is_white(cand[i])) ++i;
    if (i == cand.size()) break;
    std::size_t start = i, word_letters = 0;
    while (i < cand.size() && !is_white(cand[i])) {
      if (is_letter_cp(cand[i])) ++word_letters;
      ++i;
    }
    ++words;
    if (word_letters >= 2) ++long_words;
    if (is_junk_word(cand.substr(start, i - start))) ++junk_words;
  }

  // The candidate is rejected if it has under 8 letters, fewer than 2 words of 2 or more letters,
  // letters on fewer than half its characters, or junk on more than a quarter of its words. With 4
  // words, 1 junk word passes (4 > 4 is false) and 2 do not.
  if (letters < 8 || long_words < 2 || 2 * letters < chars || 4 * junk_words > words) {
    return std::nullopt;
  }
  if (chars <= kTitleMax) return std::u32string(cand);
  // Longer candidates are cut to 70 code points, then back to the last space in that head, and end
  // in U+2026. A head without a space keeps all 70 characters before the ellipsis.
  std::u32string_view head = cand.substr(0, kTitleMax);
  std::size_t blank = head.rfind(U' ');
  if (blank != std::u32string_view::npos) head = head.substr(0, blank);
  std::u32string title(head);
  title.push_back(U'\u2026');
  return title;
}

}  // namespace

bool is_letter_cp(char32_t cp) { return u_isUAlphabetic(static_cast<UChar32>(cp)); }

bool is_alnum_cp(char32_t cp) {
  if (is_letter_cp(cp)) return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

TextAnalysis analyze_text(std::string_view raw) {
  TextAnalysis out;
  const std::vector<std::u32string> kept = clean_lines(decode(raw));

  std::u32string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) joined.push_back(U'\n');
    joined += kept[i];
  }
  out.text = encode(joined);

  // Lower-casing works on UTF-8 and may change lengths, so the lowered text is decoded again for
  // the code-point counts. The UTF-8 form serves the byte substring search. Receipt and error
  // flags are set only when there are at least 4 words.
  const std::string lower = lower_full(out.text);
  const std::u32string lower32 = decode(lower);
  const std::size_t words = count_words(lower32);
  out.has_text = words >= 4;
  if (out.has_text) {
    const std::size_t hits = count_hits(lower, kReceiptWords);
    out.receipt = hits >= 3 || (hits >= 2 && has_amount(lower32));
    out.error_screen = count_hits(lower, kErrorWords) > 0;
  }

  // Empty separator lines are among the first 12 checked, but they never qualify since they have
  // no letters.
  for (std::size_t i = 0; i < kept.size() && i < kTitleLines; ++i) {
    if (auto t = title_from(kept[i])) {
      out.title = encode(*t);
      break;
    }
  }
  return out;
}

}  // namespace mir
