// Unicode text helpers on ICU. Lengths and cuts count code points (Unicode scalar
// values), never bytes; "white space" is the White_Space property; lower-casing
// is the full, context-free mapping (one character may become several; a capital
// sigma ending a word becomes the final small sigma).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"

namespace mir {

std::string lower_full(std::string_view text);
// The text with every malformed UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);
bool equal_ignore_case(std::string_view a, std::string_view b);

bool is_white_space(char32_t cp);
std::string trim_white(std::string_view text);
// The pieces between runs of white space, empty pieces dropped.
std::vector<std::string> split_white(std::string_view text);
// Pieces of `split_white` joined with one U+0020 each.
std::string collapse_white(std::string_view text);

std::size_t cp_count(std::string_view text);
// The first `n` code points of `text`.
std::string cp_take(std::string_view text, std::size_t n);

// White space collapsed, then the first `limit` characters (folder names 60,
// tags 40, titles 120). May end in a space when the cut falls on one; may be empty.
std::string clamp_name(std::string_view text, std::size_t limit);

// Full, context-free upper-casing ("ß" becomes "SS").
std::string upper_full(std::string_view text);
// The first character upper-cased (full mapping), the rest unchanged.
std::string upper_first(std::string_view text);

}  // namespace mir
