// JSON for files, wire messages and page commands.
//
// Reading is strict: the whole text by its length (a NUL byte is a stray byte like
// any other) is one value with only white space after it, valid UTF-8; a leading
// UTF-8 byte-order mark is skipped. By default no key may stand twice in an
// object; formats that refuse only some repeated keys read with
// `parse_json_listing_repeats` and judge the repeats themselves. Reading stays
// linear in the input however many keys an object has. Typed getters refuse a
// value of the wrong kind: an integer must be written as an integer (no
// fraction, no exponent, no quotes) and fit. Unknown keys are the caller's to ignore.
//
// Writing: records keep their field order (OrderedJson), free-form objects sort
// their keys (Json); files are pretty with two spaces, wire text is compact; text
// that is not valid UTF-8 is written with U+FFFD instead of failing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace mir {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

Result<OrderedJson> parse_json_strict(std::string_view text);

// A key met again in the same object; `depth` is the nesting depth of that object
// (the top-level value is depth 1).
struct RepeatedKey {
  std::size_t depth = 0;
  std::string key;
  bool operator==(const RepeatedKey&) const = default;
};
struct JsonWithRepeats {
  OrderedJson value;
  std::vector<RepeatedKey> repeated;  // in the order met
};
// As `parse_json_strict`, but a repeated key keeps its last value and is listed.
Result<JsonWithRepeats> parse_json_listing_repeats(std::string_view text);

std::string dump_pretty(const OrderedJson& v);
std::string dump_pretty(const Json& v);
std::string dump_compact(const OrderedJson& v);
std::string dump_compact(const Json& v);

// Typed reads of one value; the error names what was expected.
Result<std::int64_t> json_i64(const OrderedJson& v);
Result<std::uint32_t> json_u32(const OrderedJson& v);
Result<std::uint64_t> json_u64(const OrderedJson& v);
Result<bool> json_bool(const OrderedJson& v);
Result<std::string> json_string(const OrderedJson& v);
Result<std::vector<std::string>> json_string_list(const OrderedJson& v);
// null → nullopt; otherwise as above.
Result<std::optional<std::int64_t>> json_opt_i64(const OrderedJson& v);
Result<std::optional<std::uint32_t>> json_opt_u32(const OrderedJson& v);

}  // namespace mir
