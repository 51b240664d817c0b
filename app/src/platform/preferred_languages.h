// The desktop's preferred interface languages, from the locale variables as
// gettext reads them: LANGUAGE (a colon-separated list, honoured unless the
// locale is "C") and then the locale itself (LC_ALL, else LC_MESSAGES, else
// LANG). Each is given as a language tag: "uk_UA.UTF-8" becomes "uk-UA".
// The web view exposes only one language of its own, so the page gets these.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace mir {

// `env` answers a variable's value, or nullptr when it is not set.
std::vector<std::string> preferred_languages(const std::function<const char*(const char*)>& env);

}  // namespace mir
