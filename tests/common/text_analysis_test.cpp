/*
 * Tests analyze_text, which cleans raw text, picks a title and sets the has_text, receipt and
 * error_screen flags. Cleaning collapses white space, turns each run of noise or blank lines into
 * at most one empty line, and replaces malformed UTF-8. The title is the first qualifying entry
 * among the first twelve, cut to at most 70 code points plus an ellipsis. The flags come from
 * keyword vocabularies matched on the cleaned text. Every result is passed through expect_stable,
 * which analyses the cleaned text again and demands an identical result.
 */
#include "common/text_analysis.h"

#include <gtest/gtest.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <optional>
#include <string>
#include <vector>

#include "common/unicode.h"

namespace mir {
namespace {

// The input is upper-cased with ICU's root locale, so no language-specific casing applies. The
// vocabulary tests use this to show that keywords match in either case.
std::string upper(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Builds the very long single-line input, e.g. "Привіт світ " repeated 200000 times.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Stored texts are analysed again when a user clears a title; the second pass
// must give back the same text, title and flags.
void expect_stable(const TextAnalysis& a) {
  EXPECT_EQ(analyze_text(a.text), a) << a.text;
}

// ---- cleaning -------------------------------------------------------------

struct CleanCase {
  // name labels the case in failure output, raw is the input, and text is the expected cleaned
  // text.
  const char* name;
  std::string raw;
  std::string text;
};

TEST(TextAnalysisClean, Table) {
  // A line holding fewer than two alphanumeric code points is noise. For example, in
  // "x\nHello\n7\nyo" the "x" and "7" lines are noise: the leading one vanishes and the inner one
  // leaves a single empty line. CRLF ends a line while a lone CR is white space. Circled digits
  // count as alphanumerics, but a lone Roman numeral twelve is one code point and so is noise.
  const std::vector<CleanCase> cases = {
      {"empty", "", ""},
      {"only line feeds", "\n\n\n", ""},
      {"white space only", " \t \n \r\n\u00A0\u3000\n  ", ""},
      {"dialog with noise runs", "Файл\n|\n--\nЗберегти зміни?\n\n\nОК",
       "Файл\n\nЗберегти зміни?\n\nОК"},
      {"trailing noise leaves no empty line", "Hello world\n--\n|\n", "Hello world"},
      {"leading noise leaves nothing", "==\n..\n\nHello", "Hello"},
      {"crlf line ends", "First line\r\nSecond line\r\n", "First line\nSecond line"},
      {"last line without line feed", "ab\ncd", "ab\ncd"},
      {"collapse white space", "  a  b\tc\u00A0\u00A0d\u3000e  ", "a b c d e"},
      {"carriage return inside a line is white space", "ab\rcd", "ab cd"},
      {"two carriage returns at the end", "ab\r\r\ncd", "ab\ncd"},
      {"one alphanumeric is noise", "x\nHello\n7\nyo", "Hello\n\nyo"},
      {"two alphanumerics are kept", "a b", "a b"},
      {"other numbers count", "\u2460\u2461", "\u2460\u2461"},
      {"a single letter number is noise", "Hi\n\u216B\nyo", "Hi\n\nyo"},
      {"symbols only", "₴ $ € — • …", ""},
      {"cyrillic and latin mixed", "  Ціна:   12 UAH  \n\n\n  Total  ", "Ціна: 12 UAH\n\nTotal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = analyze_text(c.raw);
    EXPECT_EQ(a.text, c.text);
    expect_stable(a);
  }
}

// Input that cleans to nothing compares equal to a value-initialised TextAnalysis, so no title or
// flag is left set.
TEST(TextAnalysisClean, EmptyTextHasNothing) {
  for (std::string raw : {"", " ", "\n", "\r\n\t", "|\n--\n=="}) {
    SCOPED_TRACE(raw);
    auto a = analyze_text(raw);
    EXPECT_EQ(a, TextAnalysis{});
  }
}

TEST(TextAnalysisClean, MalformedUtf8GivesValidText) {
  // Each malformed sequence becomes one U+FFFD: a lone FF, a C3 lead byte alone on its line, a
  // truncated E2 82, and a final F0. The line holding only the replaced C3 has no alphanumeric, so
  // it is noise and leaves an empty line.
  auto a = analyze_text("Hello \xFF world program\n\xC3\nSecond \xE2\x82 line here\xF0");
  EXPECT_TRUE(is_valid_utf8(a.text));
  ASSERT_TRUE(a.title.has_value());
  EXPECT_TRUE(is_valid_utf8(*a.title));
  EXPECT_EQ(a.text, "Hello \uFFFD world program\n\nSecond \uFFFD line here\uFFFD");
  expect_stable(a);
}

// ---- titles ---------------------------------------------------------------

struct TitleCase {
  // title is nullopt when no entry qualifies.
  const char* name;
  std::string raw;
  std::optional<std::string> title;
};

TEST(TextAnalysisTitle, Table) {
  // Despite its name, lat90 is 87 code points long, as the next test asserts. cyr checks that the
  // 70-character cut counts code points, not bytes.
  const std::string lat90 =
      "The quick brown fox jumps over the lazy dog while seven wizards quietly brew hot coffee";
  const std::string cyr =
      "Налаштування резервного копіювання бібліотеки знімків екрана та інших важливих файлів";
  // A title needs at least eight letters, and letters must make up at least half of all code
  // points: 8 of 16 passes, 8 of 17 fails. A second word of one letter fails where two letters
  // pass. One junk word among four passes, but one among three fails. Leading bullets, "[" and "("
  // are trimmed, as are trailing "?", "!" and "...". Quotes, guillemets and closing brackets are
  // kept.
  const std::vector<TitleCase> cases = {
      {"bullet and blank trimmed", "• Налаштування програми", "Налаштування програми"},
      {"dash is an allowed symbol word", "Налаштування програми — Загальні",
       "Налаштування програми — Загальні"},
      {"too few letters", "### ERROR ###", std::nullopt},
      {"four junk words of five", "a/b c/d e/f g/h ijklmnop", std::nullopt},
      {"one junk word of four", "a/b cdef ghij klmn", "a/b cdef ghij klmn"},
      {"exactly eight letters", "abcd efgh", "abcd efgh"},
      {"seven letters", "abcd efg", std::nullopt},
      {"one long word", "abcdefgh x", std::nullopt},
      {"two long words", "abcdefgh xy", "abcdefgh xy"},
      {"letters exactly half", "abcd efgh 123456", "abcd efgh 123456"},
      {"letters under half", "abcd efgh 1234567", std::nullopt},
      {"question mark trimmed", "Зберегти зміни?", "Зберегти зміни"},
      {"quotes kept", "\"Hello world\"", "\"Hello world\""},
      {"guillemets kept", "«Привіт, світе»!", "«Привіт, світе»"},
      {"opening parenthesis trimmed", "(Beta) Settings page", "Beta) Settings page"},
      {"closing parenthesis kept", "Settings (advanced)...", "Settings (advanced)"},
      {"bracket word is junk", "[Draft] Quarterly report", std::nullopt},
      {"bracket word among four", "[Draft] Quarterly annual report",
       "Draft] Quarterly annual report"},
      {"symbol run is junk", "Hello ... world ... again", std::nullopt},
      {"middle dot allowed", "Головна · Налаштування · Мова", "Головна · Налаштування · Мова"},
      {"first qualifying line wins", "OK\nFile Edit View\nSecond candidate line",
       "File Edit View"},
      {"exactly 70 characters", std::string(35, 'a') + " " + std::string(34, 'b'),
       std::string(35, 'a') + " " + std::string(34, 'b')},
      {"71 characters cut at the last blank",
       std::string(35, 'a') + " " + std::string(35, 'b'), std::string(35, 'a') + "…"},
      {"90 latin characters", lat90,
       "The quick brown fox jumps over the lazy dog while seven wizards…"},
      {"cyrillic cut counts characters", cyr,
       "Налаштування резервного копіювання бібліотеки знімків екрана та інших…"},
      {"no blank in the first 70", std::string(80, 'x') + " tail", std::string(70, 'x') + "…"},
      {"noise only", "|\n--\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = analyze_text(c.raw);
    EXPECT_EQ(a.title, c.title);
    if (a.title) {
      // The cut keeps at most 70 code points and adds "…", so 71 is the longest possible title.
      EXPECT_LE(cp_count(*a.title), 71u);
    }
    expect_stable(a);
  }
}

TEST(TextAnalysisTitle, NinetyCharacterLineIsCutToSeventyThenBlank) {
  const std::string line =
      "The quick brown fox jumps over the lazy dog while seven wizards quietly brew hot coffee";
  ASSERT_EQ(cp_count(line), 87u);
  const std::string line90 = line + " no";
  ASSERT_EQ(cp_count(line90), 90u);
  auto a = analyze_text(line90);
  ASSERT_TRUE(a.title);
  // The expected title is built by the rule itself: the first 70 code points, cut back to the last
  // blank, then "…".
  std::string first70 = cp_take(line90, 70);
  std::string expect = first70.substr(0, first70.rfind(' ')) + "…";
  EXPECT_EQ(*a.title, expect);
}

TEST(TextAnalysisTitle, OnlyTheFirstTwelveEntriesAreLookedAt) {
  // Entries "ab", "" alternate; a noise line between two short lines gives one
  // empty entry, and empty entries count towards the twelve.
  auto build = [](int short_entries_before) {
    // "ab" lines are kept but have too few letters for a title. Each "|" line is noise and becomes
    // an empty entry. For 11 entries this writes six "ab" lines and five "|" lines, so the title
    // line is entry 12.
    std::string raw;
    int entries = 0;
    while (entries < short_entries_before) {
      raw += "ab\n";
      ++entries;
      if (entries < short_entries_before) {
        raw += "|\n";
        ++entries;
      }
    }
    return raw + "Window title here\n";
  };
  // 11 entries before: the title is entry 12.
  auto at12 = analyze_text(build(11));
  EXPECT_EQ(at12.title, "Window title here");
  // 12 entries before: the title would be entry 13.
  auto at13 = analyze_text(build(12));
  // Counting newlines plus one confirms that cleaning kept all twelve entries ahead of the title,
  // so the title really is entry 13.
  std::size_t lines = 1;
  for (char c : at13.text) lines += c == '\n';
  ASSERT_EQ(lines, 13u) << at13.text;
  EXPECT_EQ(at13.title, std::nullopt);
}

// ---- flags ----------------------------------------------------------------

struct FlagCase {
  const char* name;
  std::string raw;
  bool has_text;
  bool receipt;
  // has_text gates both other flags. In the "single receipt line" and "Error 404 page" cases the
  // keywords are present, yet both flags stay false.
  bool error_screen;
};

TEST(TextAnalysisFlags, Table) {
  // A receipt needs two keyword hits plus an amount with two decimals, or three hits without one.
  // "99,9" and Arabic-Indic digits are no amount. A keyword counts once however often it appears,
  // but "Subtotal" also holds "total" and so gives two hits. Keywords match as substrings, so
  // "14045" holds "404". They are searched after cleaning, so a "₴" alone on a noise line is gone,
  // and the tab run inside "до сплати" collapses so that keyword matches.
  const std::vector<FlagCase> cases = {
      {"single receipt line has three words", "Сума до сплати 125,00 грн", false, false, false},
      {"receipt with its heading", "Квитанція про оплату №12\nСума до сплати 125,00 грн", true,
       true, false},
      {"two keywords and an amount", "Invoice payment for the service 99.90", true, true, false},
      {"two keywords without an amount", "Invoice payment for the service", true, false, false},
      {"two keywords and a short amount", "Invoice payment for the service 99,9", true, false,
       false},
      {"three keywords without an amount", "Total amount paid today thanks", true, true, false},
      {"error 404 with three words", "Error 404 page missing here", true, false, true},
      {"error with too few words", "Error 404 page", false, false, false},
      {"ukrainian error", "Не вдалося зберегти файл на диск", true, false, true},
      {"ukrainian error upper case", "ПОМИЛКА ЗАВАНТАЖЕННЯ СТОРІНКИ СЕРВЕРА", true, false, true},
      {"russian error", "Ошибка при загрузке страницы", true, false, true},
      {"german error", "Speichern der Datei fehlgeschlagen", true, false, true},
      {"french error", "Échec de la connexion au serveur distant", true, false, true},
      {"italian error", "Impossibile aprire il file richiesto", true, false, true},
      {"spanish receipt", "Factura importe total pagado", true, true, false},
      {"german receipt", "Rechnung Summe Gesamt MwSt 19%", true, true, false},
      {"french receipt", "Reçu de paiement montant TVA 20,00", true, true, false},
      {"italian receipt", "Ricevuta fiscale totale pagato", true, true, false},
      {"russian receipt", "Итого к оплате сумма заказа", true, true, false},
      {"mixed script receipt", "Оплата карткою: payment approved, total 250,00 UAH", true, true,
       false},
      {"collapsed blanks join a keyword", "Квитанція разом до\t\tсплати сьогодні", true, true,
       false},
      {"digits are not letters", "123 4567 89 000 abc", false, false, false},
      {"letters and digits in one word", "abc1def ghi2jkl mno3pqr stu4vwx", true, false, false},
      {"apostrophe splits words", "Can't open the file", true, false, true},
      {"underscore splits words", "ERR_CONNECTION_REFUSED while loading page", true, false, true},
      {"number containing 404", "Page 14045 loaded fine today", true, false, true},
      {"keyword on a noise line is gone", "Card payment for coffee 50,00\n₴", true, false, false},
      {"same keyword on a kept line", "Card payment for coffee ₴ 50,00", true, true, false},
      {"receipt and error at once", "Payment failed: total amount 12,00 declined", true, true,
       true},
      {"keyword counts once", "Total total total total", true, false, false},
      {"overlapping keywords count apart", "Subtotal for these items today", true, false,
       false},
      {"subtotal and amount", "Subtotal for these items 10.00", true, true, false},
      {"arabic digits are no amount", "Invoice payment for the service ٩٩,٩٠", true, false,
       false},
      {"plain prose", "The weather is lovely today in the park", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = analyze_text(c.raw);
    EXPECT_EQ(a.has_text, c.has_text);
    EXPECT_EQ(a.receipt, c.receipt);
    EXPECT_EQ(a.error_screen, c.error_screen);
    expect_stable(a);
  }
}

// The vocabularies as the program shows them; each word must count on its own.
const std::vector<std::string> kReceipt = {
    "сума",    "разом",   "до сплати", "оплат",    "пдв",      "грн",      "₴",        "uah",
    "чек",     "квитанц", "платіж",    "переказ",  "транзакц", "рахунок",  "iban",     "картк",
    "сплачено", "итого",  "сумма",     "оплата",   "receipt",  "total",    "subtotal", "amount",
    "paid",    "invoice", "payment",   "vat",      "importe",  "pagado",   "factura",  "summe",
    "gesamt",  "bezahlt", "rechnung",  "mwst",     "quittung", "montant",  "payé",     "facture",
    "reçu",    "tva",     "totale",    "pagato",   "fattura",  "ricevuta", "iva",
};
// The error words are matched the same way as the receipt words, case-insensitively and as
// substrings.
const std::vector<std::string> kError = {
    "помилка",   "помилку",   "помилки",   "не вдалося", "не вдалось",   "відмовлено", "недоступн",
    "збій",      "ошибка",    "не удалось", "error",     "failed",       "failure",    "exception",
    "denied",    "not found", "cannot",    "can't",      "unable to",    "fatal",      "crash",
    "timed out", "timeout",   "traceback", "warning:",   "error:",       "404",        "500 internal",
    "err_",      "fehler",    "fehlgeschlagen", "erreur", "échec",       "errore",     "impossibile",
};

// Four keyword-free words supply enough text for has_text, so only the appended word can set a
// flag.
const std::string kFiller = "alpha bravo charlie delta ";

TEST(TextAnalysisFlags, EveryReceiptWordCounts) {
  // The count assertions make any edit to a vocabulary list show up here as well.
  ASSERT_EQ(kReceipt.size(), 47u);
  for (const auto& word : kReceipt) {
    // The partner keyword must differ from the word under test, since a repeated keyword counts
    // once. When "invoice" itself is tested, "rechnung" takes its place.
    const std::string other = word == "invoice" ? "rechnung" : "invoice";
    for (const auto& form : {word, upper(word)}) {
      SCOPED_TRACE(form);
      // One other keyword and an amount: the word under test makes the second hit.
      EXPECT_TRUE(analyze_text(kFiller + other + " " + form + " 12,50").receipt);
    }
  }
  // One keyword plus an amount is not enough, so in the loop above it is the tested word that
  // makes the second hit.
  EXPECT_FALSE(analyze_text(kFiller + "invoice 12,50").receipt);
  EXPECT_FALSE(analyze_text(kFiller + "rechnung 12,50").receipt);
}

TEST(TextAnalysisFlags, EveryErrorWordCounts) {
  ASSERT_EQ(kError.size(), 35u);
  // The filler alone raises no error, so any error flag in the loop comes from the appended word.
  EXPECT_FALSE(analyze_text(kFiller).error_screen);
  for (const auto& word : kError) {
    for (const auto& form : {word, upper(word)}) {
      SCOPED_TRACE(form);
      EXPECT_TRUE(analyze_text(kFiller + form).error_screen);
      // No error word may also count as a receipt keyword.
      EXPECT_FALSE(analyze_text(kFiller + form).receipt);
    }
  }
}

TEST(TextAnalysisFlags, WordsOutsideTheVocabularyDoNotCount) {
  // These are near misses: other inflections, bare prefixes and spellings that no vocabulary entry
  // is a substring of.
  for (std::string w : {"ошибки", "errno", "warning", "fail", "помил", "quittance", "oplata"}) {
    SCOPED_TRACE(w);
    auto a = analyze_text(kFiller + w);
    EXPECT_FALSE(a.error_screen);
    EXPECT_FALSE(a.receipt);
  }
}

// ---- large input ----------------------------------------------------------

TEST(TextAnalysisLarge, ManyLines) {
  std::string raw;
  // After every third line a noise line is added, and each one between two kept lines becomes one
  // empty line.
  for (int i = 0; i < 200000; ++i) {
    raw += "Line number " + std::to_string(i) + " with some words\r\n";
    if (i % 3 == 0) raw += "|\n";
  }
  auto a = analyze_text(raw);
  EXPECT_EQ(a.title, "Line number 0 with some words");
  EXPECT_TRUE(a.has_text);
  EXPECT_FALSE(a.receipt);
  EXPECT_TRUE(a.error_screen);  // line numbers such as 404 hold an error keyword
  // The first 31 characters are the 29-character first line, its newline, and the empty line left
  // by the "|" after it.
  EXPECT_EQ(a.text.substr(0, 31), "Line number 0 with some words\n\n");
  // Line ends and trailing noise leave no final newline.
  EXPECT_NE(a.text.back(), '\n');
}

TEST(TextAnalysisLarge, OneHugeLine) {
  // This is one line of 2.4 million code points. Cleaning only trims the final blank, and the
  // title is still cut to at most 71 code points.
  const std::string raw = repeat("Привіт світ ", 200000);
  auto a = analyze_text(raw);
  ASSERT_TRUE(a.title);
  EXPECT_LE(cp_count(*a.title), 71u);
  EXPECT_EQ(a.text, trim_white(raw));
  EXPECT_TRUE(a.has_text);
}

// Letters follow the Alphabetic property, so the Roman numeral counts. Alphanumerics add digits
// and other numbers, but not "_", the hryvnia sign or U+FFFD.
TEST(TextAnalysisClasses, LettersAndAlphanumerics) {
  EXPECT_TRUE(is_letter_cp(U'a'));
  EXPECT_TRUE(is_letter_cp(U'Ї'));
  EXPECT_TRUE(is_letter_cp(U'\u216B'));  // Roman numeral twelve: Alphabetic
  EXPECT_FALSE(is_letter_cp(U'7'));
  EXPECT_TRUE(is_alnum_cp(U'7'));
  EXPECT_TRUE(is_alnum_cp(U'\u0669'));  // Arabic-Indic nine: Nd
  EXPECT_TRUE(is_alnum_cp(U'\u00BD'));  // one half: No
  EXPECT_FALSE(is_alnum_cp(U'_'));
  EXPECT_FALSE(is_alnum_cp(U'\u20B4'));
  EXPECT_FALSE(is_alnum_cp(U'\uFFFD'));
}

}  // namespace
}  // namespace mir
