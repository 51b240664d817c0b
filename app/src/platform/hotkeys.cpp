/*
 * Parses accelerator text such as "ctrl + shift + f05" into an Accelerator. parse_accelerator
 * splits the text on '+', lowers and trims each part with ascii_lower_trimmed, and sets a modifier
 * flag for each modifier name. It hands the single non-modifier part to read_key, which fills in
 * the key.
 */
#include "platform/hotkeys.h"

#include <cctype>
#include <string>

namespace mir {

namespace {

std::string ascii_lower_trimmed(std::string_view part) {
  while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front()))) part.remove_prefix(1);
  while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) part.remove_suffix(1);
  std::string out;
  for (char c : part) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

// Writes into `a` only on success, so a rejected part leaves the key fields untouched. A single
// letter or digit becomes upper case. "f1" to "f24" becomes a function key, with leading zeros
// allowed ("f05" is 5), and a lone "f" is the letter F.
bool read_key(const std::string& part, Accelerator& a) {
  if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) {
    a.kind = Accelerator::Kind::Character;
    a.character = static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
    return true;
  }
  if (part == "space") {
    a.kind = Accelerator::Kind::Space;
    return true;
  }
  if (part.size() >= 2 && part.size() <= 4 && part[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < part.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(part[i]))) return false;
      n = n * 10 + (part[i] - '0');
    }
    if (n < 1 || n > 24) return false;
    a.kind = Accelerator::Kind::Function;
    a.function = n;
    return true;
  }
  return false;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator a;
  bool have_key = false;
  std::size_t start = 0;
  // Using <= lets the part after the last '+' be read; empty parts, as from "Ctrl++V" or a
  // trailing '+', are skipped.
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) plus = text.size();
    std::string part = ascii_lower_trimmed(text.substr(start, plus - start));
    start = plus + 1;
    if (part.empty()) continue;
    if (part == "ctrl" || part == "control") {
      a.ctrl = true;
    } else if (part == "alt") {
      a.alt = true;
    } else if (part == "shift") {
      a.shift = true;
    } else if (have_key || !read_key(part, a)) {
      return err("not an accelerator: " + std::string(text));
    } else {
      have_key = true;
    }
  }
  if (!have_key) return err("not an accelerator: " + std::string(text));
  return a;
}

}  // namespace mir
