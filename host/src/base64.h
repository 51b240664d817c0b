// Strict base64 (RFC 4648 standard alphabet): the length is a multiple of 4 with
// "=" padding as required, nothing else inside (no line breaks, no blanks), and
// the unused low bits of the last symbol are zero. Decoding itself is OpenSSL's.
//
// Errors: "Invalid symbol {byte}, offset {pos}.", "Invalid input length: {n}",
// "Invalid padding", "Invalid last symbol {byte}, offset {pos}.".
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace mir::host {

Result<std::string> decode_base64_strict(std::string_view text);

}  // namespace mir::host
