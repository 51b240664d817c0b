// UTF-8 checks without ICU, so that the host can use them too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mir {

// Length of the well-formed UTF-8 sequence that starts at s[i] (1 to 4), or 0 when
// the bytes there are not one (overlong forms and surrogates included).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

bool is_valid_utf8(std::string_view text);

// `bytes` as UTF-8 text, each byte that starts no well-formed sequence
// replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace mir
