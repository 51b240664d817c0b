#include "request.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

namespace mir::host {

namespace {

// Strings at least this long that need no unescaping bypass the JSON parser.
constexpr std::size_t kRawMin = 4096;

struct Cut {
  std::size_t value_index;  // among the value strings, in document order
  std::size_t begin, end;   // the literal's content in the body
};

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

// Whether some byte of `w` equals `b` / is below `limit` (limit at most 0x80).
constexpr std::uint64_t has_byte(std::uint64_t w, unsigned char b) {
  std::uint64_t v = w ^ (kOnes * b);
  return (v - kOnes) & ~v & kHigh;
}
constexpr std::uint64_t has_below(std::uint64_t w, unsigned char limit) {
  return (w - kOnes * limit) & ~w & kHigh;
}

// A quote, backslash, control byte, DEL or non-ASCII byte among 64 bytes.
bool block_has_special(const char* p) {
  unsigned char acc = 0;
  for (int k = 0; k < 64; ++k) {
    unsigned char b = static_cast<unsigned char>(p[k]);
    acc |= static_cast<unsigned char>((b == '"') | (b == '\\') | (b < 0x20) | (b >= 0x7F));
  }
  return acc != 0;
}

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Walks the string tokens of `body` the way a JSON lexer does. Only string
// contents are replaced, by the empty string, so the document parses exactly as
// before wherever it is valid; where it is not, the parser still refuses it.
Result<std::vector<Cut>> find_cuts(std::string_view body) {
  std::vector<Cut> cuts;
  std::size_t depth = 0, values = 0;
  const std::size_t n = body.size();
  for (std::size_t i = 0; i < n; ++i) {
    char c = body[i];
    if (c == '{' || c == '[') {
      if (++depth > kMaxDepth)
        return err("nesting deeper than " + std::to_string(kMaxDepth) + " levels at byte " +
                   std::to_string(i));
      continue;
    }
    if (c == '}' || c == ']') {
      if (depth > 0) --depth;
      continue;
    }
    if (c != '"') continue;
    const std::size_t begin = i + 1;
    bool plain = true;
    std::size_t j = begin;
    // Whole blocks of plain text first (the compiler turns this into vector code),
    while (j + 64 <= n && !block_has_special(body.data() + j)) j += 64;
    while (j < n) {
      // then eight bytes at a time through the long stretches without quote or backslash.
      for (; j + 8 <= n; j += 8) {
        std::uint64_t w;
        std::memcpy(&w, body.data() + j, 8);
        if (has_byte(w, '"') | has_byte(w, '\\')) break;
        if (plain && (has_below(w, 0x20) | has_byte(w, 0x7F) | (w & kHigh))) plain = false;
      }
      if (j >= n) break;
      unsigned char b = static_cast<unsigned char>(body[j]);
      if (b == '"') break;
      if (b == '\\') {
        plain = false;
        j += 2;  // the escaped byte cannot end the string
        continue;
      }
      if (b < 0x20 || b >= 0x7F) plain = false;
      ++j;
    }
    if (j >= n) break;  // unterminated: the parser reports it
    std::size_t k = j + 1;
    while (k < n && json_space(body[k])) ++k;
    bool is_key = k < n && body[k] == ':';
    if (!is_key) {
      if (plain && j - begin >= kRawMin) cuts.push_back({values, begin, j});
      ++values;
    }
    i = j;
  }
  return cuts;
}

}  // namespace

// Follows the parser's events and keeps only the top-level string members the
// host reads. A member given twice takes its last value, whatever its kind.
class RequestSax {
 public:
  using string_t = std::string;

  RequestSax(Request& req, std::string_view body, const std::vector<Cut>& cuts)
      : req_(req), body_(body), cuts_(cuts) {}

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(std::int64_t) { return scalar(); }
  bool number_unsigned(std::uint64_t) { return scalar(); }
  bool number_float(double, const string_t&) { return scalar(); }
  bool binary(std::vector<std::uint8_t>&) { return false; }

  bool string(string_t& v) {
    const std::size_t index = values_++;
    while (next_cut_ < cuts_.size() && cuts_[next_cut_].value_index < index) ++next_cut_;
    Request::Member* m = take_member();
    if (!m) return true;
    m->is_string = true;
    if (next_cut_ < cuts_.size() && cuts_[next_cut_].value_index == index) {
      const Cut& c = cuts_[next_cut_];
      m->raw = body_.substr(c.begin, c.end - c.begin);
    } else {
      m->text = std::move(v);
    }
    return true;
  }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    member_ = kNone;
    if (depth_ != 1 || !root_is_object_) return true;
    for (std::size_t i = 0; i < kRequestKeys.size(); ++i)
      if (k == kRequestKeys[i]) member_ = i;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The member the value now read belongs to, emptied; null when it is none the
  // host reads.
  Request::Member* take_member() {
    if (member_ == kNone) return nullptr;
    Request::Member* m = &req_.members_[member_];
    *m = Request::Member{};
    member_ = kNone;
    return m;
  }
  bool scalar() {
    take_member();
    return true;
  }
  bool open(bool object) {
    take_member();
    if (depth_++ == 0) root_is_object_ = object;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  Request& req_;
  std::string_view body_;
  const std::vector<Cut>& cuts_;
  std::size_t values_ = 0, next_cut_ = 0, depth_ = 0;
  std::size_t member_ = kNone;
  bool root_is_object_ = false;
  std::string error_;
};

std::optional<std::string_view> Request::string_member(std::string_view key) const {
  for (std::size_t i = 0; i < kRequestKeys.size(); ++i) {
    if (key != kRequestKeys[i]) continue;
    const Member& m = members_[i];
    if (!m.is_string) return std::nullopt;
    if (m.raw) return *m.raw;
    return std::string_view(m.text);
  }
  return std::nullopt;
}

Result<Request> parse_request(std::string_view body) {
  // nlohmann's lexer would end the input at a NUL byte; no JSON text holds one.
  if (auto at = body.find('\0'); at != std::string_view::npos)
    return err("syntax error: NUL byte at offset " + std::to_string(at));
  auto cuts = find_cuts(body);
  if (!cuts) return std::move(cuts).take_error();
  std::string slim;
  if (!cuts->empty()) {
    std::size_t cut = 0;
    for (const auto& c : *cuts) cut += c.end - c.begin;
    slim.reserve(body.size() - cut);
    std::size_t at = 0;
    for (const auto& c : *cuts) {
      slim.append(body.substr(at, c.begin - at));
      at = c.end;
    }
    slim.append(body.substr(at));
  }
  const std::string_view text = cuts->empty() ? body : std::string_view(slim);
  Request req;
  RequestSax sax(req, body, *cuts);
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &sax,
                                      nlohmann::detail::input_format_t::json, true);
  if (!ok) return err(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  return req;
}

}  // namespace mir::host
