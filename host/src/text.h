// Text helpers of the host, without ICU: the host links nothing beyond the
// standard library, nlohmann-json and OpenSSL. Input is UTF-8; "characters" are
// Unicode scalar values and "white space" is the Unicode White_Space property.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace mir::host {

bool is_white_space(char32_t cp);

// `text` without white space at either end. Only the ends are looked at, so this
// is cheap on a picture's base64 text.
std::string_view trim_white(std::string_view text);

// The first `n` characters of `text`.
std::string_view take_chars(std::string_view text, std::size_t n);

// The text as a quoted debug literal: "a\"b\n" for a"b and a line feed.
std::string debug_quoted(std::string_view text);

}  // namespace mir::host
