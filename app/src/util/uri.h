// file:// URIs for paths handed to the desktop.
#pragma once

#include <string>
#include <string_view>

namespace mir {

// Absolute path → "file://" URI, every byte outside the unreserved set and "/"
// percent-encoded, so blanks, "#", "?" and "%" survive.
std::string file_uri(std::string_view absolute_path);

}  // namespace mir
