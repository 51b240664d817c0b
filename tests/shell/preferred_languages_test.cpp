#include "platform/preferred_languages.h"

#include <map>

#include <gtest/gtest.h>

namespace mir {
namespace {

std::vector<std::string> langs(std::map<std::string, std::string> vars) {
  return preferred_languages([&](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  });
}

using List = std::vector<std::string>;

TEST(PreferredLanguages, FollowsTheLocaleVariablesInGettextOrder) {
  struct Case {
    std::map<std::string, std::string> vars;
    List expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{{"LANG", "uk_UA.UTF-8"}}, {"uk-UA"}},
      // LC_ALL wins over LC_MESSAGES, which wins over LANG.
      {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "de_AT.UTF-8"}}, {"de-AT"}},
      {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "de_AT"}, {"LC_ALL", "fr_FR@euro"}}, {"fr-FR"}},
      {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", ""}}, {"en-US"}},
      // LANGUAGE comes first, without repeats, empty pieces skipped.
      {{{"LANGUAGE", "pt_BR::ru:uk_UA"}, {"LANG", "uk_UA.UTF-8"}}, {"pt-BR", "ru", "uk-UA"}},
      // ...but counts for nothing under the C locale.
      {{{"LANGUAGE", "de"}, {"LANG", "C.UTF-8"}}, {}},
      {{{"LANGUAGE", "de"}}, {}},
      {{{"LANG", "POSIX"}}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(langs(c.vars), c.expected);
  }
}

}  // namespace
}  // namespace mir
