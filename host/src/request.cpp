#include "request.h"

#include <cstdint>
#include <cstring>
#include <vector>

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

// Visits the string values of `v` in document order (ordered_json keeps it).
template <class F>
void each_string_value(const OrderedJson& v, std::size_t& index, F&& f) {
  if (v.is_string()) {
    f(index++, v);
  } else if (v.is_structured()) {
    for (const auto& child : v) each_string_value(child, index, f);
  }
}

}  // namespace

std::optional<std::string_view> Request::string_member(std::string_view key) const {
  if (auto it = raw_.find(key); it != raw_.end()) return it->second;
  if (!value_.is_object()) return std::nullopt;
  auto it = value_.find(key);
  if (it == value_.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

bool Request::has_member(std::string_view key) const {
  return value_.is_object() && value_.contains(key);
}

Result<Request> parse_request(std::string_view body) {
  auto cuts = find_cuts(body);
  if (!cuts) return std::move(cuts).take_error();
  Request req;
  if (cuts->empty()) {
    auto parsed = parse_json_strict(body);
    if (!parsed) return std::move(parsed).take_error();
    req.value_ = std::move(parsed).value();
    return req;
  }
  std::string slim;
  slim.reserve(body.size() - [&] {
    std::size_t cut = 0;
    for (const auto& c : *cuts) cut += c.end - c.begin;
    return cut;
  }());
  std::size_t at = 0;
  for (const auto& c : *cuts) {
    slim.append(body.substr(at, c.begin - at));
    at = c.end;
  }
  slim.append(body.substr(at));
  auto parsed = parse_json_strict(slim);
  if (!parsed) return std::move(parsed).take_error();
  req.value_ = std::move(parsed).value();

  // Only top-level members are ever read; nested cut strings stay empty.
  if (req.value_.is_object()) {
    std::size_t index = 0, next_cut = 0;
    for (auto it = req.value_.begin(); it != req.value_.end(); ++it) {
      each_string_value(*it, index, [&](std::size_t idx, const OrderedJson& node) {
        while (next_cut < cuts->size() && (*cuts)[next_cut].value_index < idx) ++next_cut;
        if (next_cut < cuts->size() && (*cuts)[next_cut].value_index == idx && &node == &*it) {
          const Cut& c = (*cuts)[next_cut];
          req.raw_.emplace(it.key(), body.substr(c.begin, c.end - c.begin));
        }
      });
    }
  }
  return req;
}

}  // namespace mir::host
