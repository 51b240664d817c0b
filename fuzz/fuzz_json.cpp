// Any bytes into the strict JSON reader: no crash, no hang, linear time and
// memory. What it accepts is JSON to nlohmann's own parser too (one value, no
// NUL), and reads back the same after writing; the two ways of reading differ
// only in what they do with a repeated key.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto strict = mir::parse_json_strict(text);
  auto listed = mir::parse_json_listing_repeats(text);
  // Refusing repeats is the only difference between the two.
  if (strict && (!listed || !listed->repeated.empty())) __builtin_trap();
  if (listed && listed->repeated.empty() && !strict) __builtin_trap();
  if (strict) {
    if (text.find('\0') != std::string_view::npos) __builtin_trap();
    if (!nlohmann::json::accept(text)) __builtin_trap();
    auto again = mir::parse_json_strict(mir::dump_compact(*strict));
    // Invalid UTF-8 never gets this far, so the text written is the value read.
    if (!again || *again != *strict) __builtin_trap();
  }
  return 0;
}
