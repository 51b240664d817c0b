/*
 * Parses JSON text strictly into an ordered_json through a SAX handler, writes JSON back out, and
 * reads typed values from it. parse_with refuses NUL bytes, then drives sax_parse with StrictSax,
 * which keeps a stack of open containers and a slot pointer to the member whose key it read last.
 * A repeated key either fails the parse or, when a list is passed, is recorded and its earlier
 * value cleared, so the later value lands in the first key's place. The json_* getters check a
 * value's kind and range before converting it.
 */
#include "common/json.h"

#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>

namespace mir {

namespace {

using ObjectItems = OrderedJson::object_t::Container;

// Builds an ordered_json like nlohmann's DOM parser does, but decides itself what
// a repeated key means (nlohmann would silently keep the last one) and appends
// members without ordered_map's linear search, so that an object of many keys
// reads in linear time.
class StrictSax {
 public:
  using number_integer_t = OrderedJson::number_integer_t;
  using number_unsigned_t = OrderedJson::number_unsigned_t;
  using number_float_t = OrderedJson::number_float_t;
  using string_t = OrderedJson::string_t;
  using binary_t = OrderedJson::binary_t;

  // With `repeats` null a repeated key fails the parse; otherwise each repeat is appended there.
  // `root` is filled in place by the first value placed.
  StrictSax(OrderedJson& root, std::vector<RepeatedKey>* repeats) : root_(root), repeats_(repeats) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  // The container is placed in its parent first and its frame pushed after, so every value until
  // the matching close goes inside it.
  bool start_object(std::size_t) { return open(OrderedJson::object()); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(OrderedJson::array()); }
  bool end_array() { return close(); }

  // Example: for {"a":1,"a":2} with a list given, the second "a" is found at 0, listed at depth 1,
  // and its slot reset to null, so 2 replaces 1 and "a" stays first.
  bool key(string_t& k) {
    Frame& f = stack_.back();
    auto& items = static_cast<ObjectItems&>(f.node->get_ref<OrderedJson::object_t&>());
    std::size_t at = f.find(items, k);
    if (at == kNone) {
      f.remember(items, k);
      items.emplace_back(std::move(k), nullptr);
      slot_ = &items.back().second;
      return true;
    }
    // The nulled slot keeps its position, so no index entry needs changing.
    if (!repeats_) return fail("duplicate key \"" + k + "\"");
    repeats_->push_back({stack_.size(), k});
    slot_ = &items[at].second;
    *slot_ = nullptr;
    return true;
  }

  // Keeps the first message stored, so a later report cannot overwrite it.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // Small objects are searched directly; past this many keys a hash index is built.
  static constexpr std::size_t kIndexFrom = 16;

  // Arrays get a frame too, with no index; find and remember are only reached from key(), so only
  // for objects.
  struct Frame {
    OrderedJson* node;
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;

    std::size_t find(const ObjectItems& items, const std::string& k) const {
      if (index) {
        auto it = index->find(k);
        return it == index->end() ? kNone : it->second;
      }
      for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].first == k) return i;
      return kNone;
    }
    // Called before `k` is appended at position items.size().
    void remember(const ObjectItems& items, const std::string& k) {
      // With kIndexFrom 16, the index is built when items.size() is 15: the 15 existing keys are
      // entered, then the new key at position 15.
      if (!index && items.size() + 1 >= kIndexFrom) {
        index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
        index->reserve(items.size() * 2);
        for (std::size_t i = 0; i < items.size(); ++i) index->emplace(items[i].first, i);
      }
      if (index) index->emplace(k, items.size());
    }
  };

  // Frames and slot_ point into their parents' storage. While a child frame is open nothing more
  // is appended to its parent, so those pointers stay valid until the child closes.
  OrderedJson* place(OrderedJson&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    OrderedJson* parent = stack_.back().node;
    if (parent->is_array()) {
      parent->push_back(std::move(v));
      return &parent->back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool put(OrderedJson v) {
    place(std::move(v));
    return true;
  }
  bool open(OrderedJson v) {
    OrderedJson* node = place(std::move(v));
    stack_.push_back(Frame{node, nullptr});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

  OrderedJson& root_;
  std::vector<RepeatedKey>* repeats_;
  std::vector<Frame> stack_;
  OrderedJson* slot_ = nullptr;  // the member whose key was read last
  std::string error_;
};

Result<OrderedJson> parse_with(std::string_view text, std::vector<RepeatedKey>* repeats) {
  // nlohmann's lexer takes a NUL byte for the end of the input and would accept
  // whatever follows it. No JSON text holds one (not even inside a string).
  if (auto at = text.find('\0'); at != std::string_view::npos)
    return err("syntax error: NUL byte at offset " + std::to_string(at));
  OrderedJson out;
  StrictSax sax(out, repeats);
  // The last argument makes anything but white space after the value an error.
  bool ok = OrderedJson::sax_parse(text.begin(), text.end(), &sax,
                                   nlohmann::detail::input_format_t::json, true);
  // Stands in when the parse stopped without any message.
  if (!ok) return err(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  return out;
}

template <class J>
std::string dump_with(const J& v, int indent) {
  // ensure_ascii false keeps UTF-8 as is; indent -1 gives one compact line; replace writes U+FFFD
  // for invalid bytes instead of throwing.
  return v.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

Result<OrderedJson> parse_json_strict(std::string_view text) { return parse_with(text, nullptr); }

Result<JsonWithRepeats> parse_json_listing_repeats(std::string_view text) {
  JsonWithRepeats out;
  auto v = parse_with(text, &out.repeated);
  if (!v) return std::move(v).take_error();
  // `out.value` is set only when parsing succeeded; on failure the listed repeats are dropped with
  // it.
  out.value = std::move(v).value();
  return out;
}

std::string dump_pretty(const OrderedJson& v) { return dump_with(v, 2); }
std::string dump_pretty(const Json& v) { return dump_with(v, 2); }
std::string dump_compact(const OrderedJson& v) { return dump_with(v, -1); }
std::string dump_compact(const Json& v) { return dump_with(v, -1); }

Result<std::int64_t> json_i64(const OrderedJson& v) {
  // The parser stores non-negative integers as unsigned, so these are checked first;
  // 9223372036854775808 is unsigned but above the int64 maximum and is refused.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return err("expected i64, found a number out of range");
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  // A number with a fraction or exponent is a float and lands here.
  return err(std::string("expected i64, found ") + v.type_name());
}

Result<std::uint64_t> json_u64(const OrderedJson& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // Past the unsigned check, a parsed signed integer is a negative one.
  if (v.is_number_integer()) return err("expected u64, found a negative number");
  return err(std::string("expected u64, found ") + v.type_name());
}

Result<std::uint32_t> json_u32(const OrderedJson& v) {
  if (v.is_number_integer() && !v.is_number_unsigned())
    return err("expected u32, found a negative number");
  if (!v.is_number_unsigned()) return err(std::string("expected u32, found ") + v.type_name());
  auto u = v.get<std::uint64_t>();
  // Example: 4294967296 passes the unsigned check but exceeds 4294967295 and is refused.
  if (u > std::numeric_limits<std::uint32_t>::max())
    return err("expected u32, found a number out of range");
  return static_cast<std::uint32_t>(u);
}

Result<bool> json_bool(const OrderedJson& v) {
  if (!v.is_boolean()) return err(std::string("expected a boolean, found ") + v.type_name());
  return v.get<bool>();
}

Result<std::string> json_string(const OrderedJson& v) {
  if (!v.is_string()) return err(std::string("expected a string, found ") + v.type_name());
  return v.get<std::string>();
}

Result<std::vector<std::string>> json_string_list(const OrderedJson& v) {
  if (!v.is_array()) return err(std::string("expected a sequence, found ") + v.type_name());
  std::vector<std::string> out;
  out.reserve(v.size());
  // The first element that is not a string ends the read with its error; no partial list is
  // returned.
  for (const auto& e : v) {
    auto s = json_string(e);
    if (!s) return std::move(s).take_error();
    out.push_back(std::move(s).value());
  }
  return out;
}

Result<std::optional<std::int64_t>> json_opt_i64(const OrderedJson& v) {
  // Only null means absent; any other kind must pass json_i64.
  if (v.is_null()) return std::optional<std::int64_t>{};
  auto r = json_i64(v);
  if (!r) return std::move(r).take_error();
  return std::optional<std::int64_t>{*r};
}

Result<std::optional<std::uint32_t>> json_opt_u32(const OrderedJson& v) {
  if (v.is_null()) return std::optional<std::uint32_t>{};
  auto r = json_u32(v);
  if (!r) return std::move(r).take_error();
  return std::optional<std::uint32_t>{*r};
}

}  // namespace mir
