// Text analysis of a recognised text: drops noise lines, picks a short title
// from the first plausible line and sets three flags (real text, payment
// receipt, error screen) from fixed vocabularies in Ukrainian, Russian, English,
// German, Spanish, French and Italian. Pure and stateless; never fails.
// Lengths count code points. Malformed UTF-8 in the input reads as U+FFFD, so
// the results are always valid UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mir {

struct TextAnalysis {
  std::string text;                  // the kept lines joined with "\n"
  std::optional<std::string> title;  // at most 70 characters, or a cut plus "…"
  bool has_text = false;             // at least 4 words of 3 or more letters
  bool receipt = false;
  bool error_screen = false;

  bool operator==(const TextAnalysis&) const = default;
};

TextAnalysis analyze_text(std::string_view raw);

// The character classes of recognition and analysis: a letter has the Unicode
// property Alphabetic; alphanumeric is a letter or general category Nd, Nl, No.
bool is_letter_cp(char32_t cp);
bool is_alnum_cp(char32_t cp);

}  // namespace mir
