/*
 * Turns the gettext locale variables into a list of language tags with no duplicates. The first
 * non-empty of LC_ALL, LC_MESSAGES and LANG decides whether LANGUAGE is read at all, and its own
 * tag comes last.
 */
#include "platform/preferred_languages.h"

#include <algorithm>
#include <string_view>

namespace mir {

namespace {

// "uk_UA.UTF-8@euro" -> "uk-UA"; "C" and "POSIX" name no language.
std::string language_tag(std::string_view locale) {
  // Codeset and modifier are cut off before the check, so "C.UTF-8" also names no language.
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  std::string tag(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

}  // namespace

std::vector<std::string> preferred_languages(const std::function<const char*(const char*)>& env) {
  auto value = [&](const char* name) -> std::string_view {
    const char* v = env(name);
    return v ? std::string_view(v) : std::string_view();
  };
  std::string_view locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = value(name);
    if (!locale.empty()) break;
  }
  std::vector<std::string> out;
  auto add = [&](std::string tag) {
    if (!tag.empty() && std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(std::move(tag));
  };
  std::string locale_tag = language_tag(locale);
  // With LANGUAGE="de::fr" and LANG="uk_UA.UTF-8" the result is de, fr, uk-UA; the empty entry
  // between the colons is skipped by add.
  if (!locale_tag.empty()) {
    std::string_view list = value("LANGUAGE");
    while (!list.empty()) {
      std::size_t colon = list.find(':');
      add(language_tag(list.substr(0, colon)));
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
  }
  add(locale_tag);
  return out;
}

}  // namespace mir
