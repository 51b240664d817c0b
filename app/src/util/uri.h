// URIs for paths handed to the desktop or to the page.
#pragma once

#include <string>
#include <string_view>

namespace mir {

// Every UTF-8 byte of `text` percent-encoded ("%" and two upper-case hex
// digits) except the unreserved letters, digits and "-._~": a blank is "%20".
std::string percent_encode(std::string_view text);

// Every byte of `path` percent-encoded except letters, digits, "-._~", "/" and
// the bytes of `also_keep`, so blanks, "#", "?" and "%" survive.
std::string percent_encode_path(std::string_view path, std::string_view also_keep = {});

// Absolute path → "file://" URI.
std::string file_uri(std::string_view absolute_path);

}  // namespace mir
