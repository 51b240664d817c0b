// Encoding of RGBA pictures into file bytes held in memory. The bytes come back
// in a std::string so that they go straight to the file helpers of common/.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/result.h"
#include "image/image.h"

namespace mir {

inline constexpr int kJpegQuality = 75;

// An 8-bit RGBA PNG of exactly the view's width × height pixels, with the
// encoder's default compression and filters and no extra chunks.
Result<std::string> encode_png(ImageView picture);

// An 8-bit gray PNG of width × height bytes (at least that many), with the
// fastest zlib level and adaptive row filters: for pictures that live only
// for a moment (handed to another program).
Result<std::string> encode_png_gray_fast(uint32_t width, uint32_t height, std::span<const uint8_t> pixels);

// A baseline 8-bit RGB JPEG; alpha is dropped, not blended with a background.
// On the usual quality scale 75 halves the standard quantisation tables.
Result<std::string> encode_jpeg(ImageView picture, int quality = kJpegQuality);

}  // namespace mir
