// JSON for files, wire messages and page commands.
//
// Reading is strict: one value and only white space after it, no key twice in an
// object, valid UTF-8. Typed getters refuse a value of the wrong kind: an integer
// must be written as an integer (no fraction, no exponent, no quotes) and fit.
// Unknown keys are the caller's to ignore.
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
