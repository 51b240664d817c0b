// A streaming JSON writer into one string, for large answers (a list of 100,000
// shots) that must not be built as a tree first. Output matches `dump_compact`:
// no spaces, UTF-8 kept, control characters escaped, invalid UTF-8 as U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mir {

void append_json_string(std::string& out, std::string_view text);
void append_json_number(std::string& out, std::int64_t v);
void append_json_number(std::string& out, std::uint64_t v);

class JsonOut {
 public:
  explicit JsonOut(std::string& out) : out_(out) {}

  JsonOut& begin_object() { return open('{'); }
  JsonOut& end_object() { return close('}'); }
  JsonOut& begin_array() { return open('['); }
  JsonOut& end_array() { return close(']'); }
  JsonOut& key(std::string_view k);

  JsonOut& value(std::string_view s);
  JsonOut& value(const char* s) { return value(std::string_view(s)); }
  JsonOut& value(const std::string& s) { return value(std::string_view(s)); }
  JsonOut& value(std::int64_t v);
  JsonOut& value(std::uint64_t v);
  JsonOut& value(std::uint32_t v) { return value(std::uint64_t{v}); }
  JsonOut& value(bool v);
  JsonOut& null();
  // Already serialised JSON, inserted as one value.
  JsonOut& raw(std::string_view json);

  template <class T>
  JsonOut& value(const std::optional<T>& v) {
    return v ? value(*v) : null();
  }
  template <class T>
  JsonOut& field(std::string_view k, const T& v) {
    key(k);
    return value(v);
  }

 private:
  JsonOut& open(char c);
  JsonOut& close(char c);
  void separate();
  std::string& out_;
  std::vector<bool> first_;  // per open container: nothing written yet
  bool after_key_ = false;
};

}  // namespace mir
