#include "util/uri.h"

namespace mir {

namespace {

// Letters, digits and "-._~" stay, and the bytes of `keep`; every other byte
// becomes "%" and two upper-case hex digits.
std::string encode(std::string_view text, std::string_view keep) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~' ||
                 keep.find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string percent_encode(std::string_view text) { return encode(text, {}); }

std::string percent_encode_path(std::string_view path, std::string_view also_keep) {
  std::string keep = "/";
  keep += also_keep;
  return encode(path, keep);
}

std::string file_uri(std::string_view path) { return "file://" + percent_encode_path(path); }

}  // namespace mir
