/*
 * Writes JSON text straight into a caller's string without building a tree. Free functions escape
 * strings and format integers, and JsonOut adds nesting on top of them. Every value, key and
 * opening bracket first calls separate. It uses a stack with one flag per open container, plus the
 * after-key flag, to decide whether a comma is due. Callers must pair each begin with its end and
 * give each key exactly one value, because close pops the stack as is.
 */
#include "common/json_out.h"

#include <charconv>

#include "common/utf8.h"

namespace mir {


void append_json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Bytes 0x20 to 0x7F, other than quote and backslash, pass through unchanged, so the inner
    // loop finds the end of such a run and appends it in one call.
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      // Copy a run of plain ASCII at once.
      std::size_t j = i + 1;
      while (j < s.size()) {
        unsigned char d = static_cast<unsigned char>(s[j]);
        if (d < 0x20 || d == '"' || d == '\\' || d >= 0x80) break;
        ++j;
      }
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      default: break;
    }
    if (c < 0x20) {
      out += "\\u00";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
      ++i;
      continue;
    }
    // Here c is at least 0x80. A well-formed sequence is copied whole, while a byte that starts
    // none becomes U+FFFD and only that one byte is skipped, so the following byte gets its own
    // check.
    std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.data() + i, n);
      i += n;
    }
  }
  out.push_back('"');
}

// Example: begin_object, key "a", value 1, key "b" writes {"a":1,"b": and the value after a key
// clears the flag instead of adding a comma. Only the second and later entries of a container get
// one, and a top-level value with no open container gets none.
void JsonOut::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

JsonOut& JsonOut::open(char c) {
  separate();
  out_.push_back(c);
  first_.push_back(true);
  return *this;
}

JsonOut& JsonOut::close(char c) {
  out_.push_back(c);
  first_.pop_back();
  return *this;
}

JsonOut& JsonOut::key(std::string_view k) {
  separate();
  append_json_string(out_, k);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

JsonOut& JsonOut::value(std::string_view s) {
  separate();
  append_json_string(out_, s);
  return *this;
}

void append_json_number(std::string& out, std::int64_t v) {
  char buf[24];
  // 24 bytes hold any 64-bit integer: the longest, the signed minimum, is 20 characters with its
  // sign.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_json_number(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

JsonOut& JsonOut::value(std::int64_t v) {
  separate();
  append_json_number(out_, v);
  return *this;
}

JsonOut& JsonOut::value(std::uint64_t v) {
  separate();
  append_json_number(out_, v);
  return *this;
}

JsonOut& JsonOut::value(bool v) {
  separate();
  out_ += v ? "true" : "false";
  return *this;
}

JsonOut& JsonOut::null() {
  separate();
  out_ += "null";
  return *this;
}

JsonOut& JsonOut::raw(std::string_view json) {
  separate();
  out_.append(json);
  return *this;
}

}  // namespace mir
